// Pending redactions are Redact annotations stored in the document, so they
// travel with saves and undo snapshots like any other annotation.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/content/content_tokenizer.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/fonts/text_string.h"
#include "engine/redaction/redaction.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::redaction {

namespace {

Object real_array(std::initializer_list<double> values) {
  Array a;
  for (double v : values) a.push_back(Object::real(v));
  return Object::array(std::move(a));
}

// A null pointer and a non-numeric object both read as 0, so a malformed /Rect or /IC entry gives
// a usable number instead of an error.
double number_or_zero(const Object* o) {
  if (!o) return 0;
  return o->as_number().value_or(0.0);
}

// Covers three shapes of /Annots: an array held in the page itself, a reference to an array
// object, which is extended where it lives so that the page keeps its reference, and anything
// else, which is replaced. Nothing happens when the page object is absent or has no dictionary.
void attach_annotation(Document& document, ObjectId page, ObjectId annotation) {
  auto it = document.objects.find(page);
  if (it == document.objects.end()) return;
  Dictionary* dict = it->second.dict_of_mut();
  if (!dict) return;
  Object* annots = dict->get_mut("Annots");
  if (annots) {
    if (Array* direct = annots->as_array_mut()) {
      direct->push_back(Object::reference(annotation));
      return;
    }
    if (auto ref = annots->as_reference()) {
      auto target = document.objects.find(*ref);
      if (target != document.objects.end()) {
        if (Array* shared = target->second.as_array_mut()) {
          shared->push_back(Object::reference(annotation));
          return;
        }
      }
    }
  }
  // No /Annots, or one that holds no array: a mark left unattached would
  // never be applied while the command reported it placed, so the entry
  // becomes a new array. What it held was no usable annotation list.
  dict->set("Annots", Object::array(Array{Object::reference(annotation)}));
}

}  // namespace

// Only stores the mark; the page content stays as it is until apply_redactions runs. The rectangle
// is written with its corners as given, since areas_from_redact_annotations puts them in order
// when it reads them back.
Result<ObjectId> add_redaction(Document& document, std::size_t page_index, const RedactionArea& area) {
  PV_TRY(page, page_id(document, page_index));
  Dictionary annot;
  annot.set("Type", Object::name("Annot"));
  annot.set("Subtype", Object::name("Redact"));
  annot.set("Rect", real_array({area.rect[0], area.rect[1], area.rect[2], area.rect[3]}));
  annot.set("P", Object::reference(page));
  annot.set("IC", real_array({area.interior_color[0], area.interior_color[1], area.interior_color[2]}));
  // /DA goes in only together with overlay text. A mark without text therefore reads back with the
  // fallback size and colour, which nothing then paints.
  if (area.overlay_text) {
    annot.set("OverlayText", Object::string(*area.overlay_text));
    // The font size and text colour survive a save only through this string, so the operators
    // written here must stay the ones that default_appearance_operands is asked for, `Tf` and
    // `rg`.
    ContentWriter appearance(NumberFormat::rounded(4), ' ');
    appearance.font("Helv", area.font_size).fill_rgb(area.text_color[0], area.text_color[1], area.text_color[2]);
    annot.set("DA", Object::string(appearance.take_spliced()));
  }
  annot.set("F", Object::integer(4));
  // The page refers to the annotation by id, so the object has to exist before it is attached; a
  // failure here returns with the page untouched.
  PV_TRY(id, content::add_object(document, Object::dictionary(std::move(annot))));
  attach_annotation(document, page, id);
  return id;
}

// Returns copies of the dictionaries, so a caller can change or delete the annotations while it
// works through the list. A missing page is an error, while a page without a usable /Annots gives
// an empty list. Elements that are not references are skipped, as they have no id to report.
Result<std::vector<std::pair<ObjectId, Dictionary>>> page_redact_annotations(const Document& document,
                                                                             ObjectId page) {
  const Object* page_object = document.object_opt(page);
  if (!page_object) return std::unexpected(PdfError::object_not_found(page));
  std::vector<std::pair<ObjectId, Dictionary>> out;
  const Object* annots = page_object->dict_get("Annots");
  if (!annots) return out;
  const Array* list = document.resolve(*annots).as_array();
  if (!list) return out;
  const Array copy = *list;
  for (const Object& element : copy) {
    auto ref = element.as_reference();
    if (!ref) continue;
    const Object* annotation = document.object_opt(*ref);
    if (!annotation || !annotation->dict_of()) continue;
    if (annotation->dict_get_name("Subtype") != std::optional<std::string_view>("Redact")) continue;
    out.emplace_back(*ref, *annotation->dict_of());
  }
  return out;
}

// Fewer than three components give black, so a single grey value such as [0.5] is not spread over
// the channels.
Rgb annotation_interior_color(const Dictionary& annotation) {
  const Object* ic = annotation.get("IC");
  const Array* a = ic ? ic->as_array() : nullptr;
  if (!a || a->size() < 3) return {0, 0, 0};
  return {number_or_zero(&(*a)[0]), number_or_zero(&(*a)[1]), number_or_zero(&(*a)[2])};
}

namespace {

// The operands of the first `word` operator of the annotation's /DA; none
// when it has none.
std::optional<std::vector<ContentToken>> default_appearance_operands(const Dictionary& annotation,
                                                                    std::string_view word) {
  const Object* da = annotation.get("DA");
  const std::string* bytes = da ? da->as_string() : nullptr;
  if (!bytes) return std::nullopt;
  ContentOperationReader reader(as_bytes(*bytes));
  while (reader.next()) {
    if (reader.is(word)) return reader.operands();
  }
  return std::nullopt;
}

}  // namespace

// The size is the last operand, after the font name: "/Helv 9 Tf" gives 9. A missing operator, a
// non-number or a size of 0 or less gives 12.
double default_appearance_font_size(const Dictionary& annotation) {
  const auto operands = default_appearance_operands(annotation, "Tf");
  if (!operands || operands->empty()) return 12;
  const auto size = operands->back().number();
  return size && *size > 0 ? *size : 12;
}

// Reads the last three operands, so surplus leading ones are ignored. One operand that is no
// number discards the whole colour for white, rather than mixing read and default channels.
Rgb default_appearance_text_color(const Dictionary& annotation) {
  const auto operands = default_appearance_operands(annotation, "rg");
  if (!operands || operands->size() < 3) return {1, 1, 1};
  Rgb out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto v = (*operands)[operands->size() - 3 + i].number();
    if (!v) return {1, 1, 1};
    out[i] = *v;
  }
  return out;
}

std::vector<RedactionArea> areas_from_redact_annotations(const std::vector<std::pair<ObjectId, Dictionary>>& marks) {
  std::vector<RedactionArea> areas;
  for (const auto& [id, dict] : marks) {
    RedactionArea area;
    std::array<double, 4> e{0, 0, 0, 0};
    if (const Object* rect = dict.get("Rect"); rect && rect->as_array()) {
      const Array& a = *rect->as_array();
      for (std::size_t i = 0; i < 4 && i < a.size(); ++i) e[i] = number_or_zero(&a[i]);
    }
    // Sorting the corners lets later code rely on left <= right and bottom <= top: [200 50 100 80]
    // becomes {100, 50, 200, 80}. A missing /Rect leaves an empty area at the origin, so the
    // result still has one area per mark, in the same order.
    area.rect = {std::min(e[0], e[2]), std::min(e[1], e[3]), std::max(e[0], e[2]), std::max(e[1], e[3])};
    area.interior_color = annotation_interior_color(dict);
    if (const Object* text = dict.get("OverlayText"); text && text->as_string()) {
      area.overlay_text = utf8_lossy(*text->as_string());
    }
    area.font_size = default_appearance_font_size(dict);
    area.text_color = default_appearance_text_color(dict);
    area.match_background = false;
    areas.push_back(std::move(area));
  }
  return areas;
}

std::uint64_t pending_redaction_count(const Document& document) {
  std::uint64_t total = 0;
  for (ObjectId page : document.page_ids()) {
    // A page whose annotations cannot be read adds nothing, instead of failing the whole count.
    if (auto marks = page_redact_annotations(document, page)) total += marks->size();
  }
  return total;
}

}  // namespace parvela::engine::redaction
