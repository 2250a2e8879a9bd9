#include "engine/text_edit/text_edit_forms.h"

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/content/content_tokenizer.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/render/images.h"
#include "engine/render/renderer.h"
#include "engine/text/page_spans.h"

namespace parvela::engine::text_edit {

namespace {

// Nesting of arrays and dictionaries the reference count looks into; file
// objects are far shallower.
constexpr int kMaxCountDepth = 64;

// One "/Name Do" of the form in a page content stream: where its name is.
struct Placement {
  ObjectId stream;
  std::size_t name_start = 0;
  std::size_t name_end = 0;
};

std::uint64_t references_in(const Object& object, ObjectId id, int depth) {
  if (depth > kMaxCountDepth) return 0;
  if (auto ref = object.as_reference()) return *ref == id ? 1 : 0;
  std::uint64_t n = 0;
  if (const Array* items = object.as_array()) {
    for (const Object& item : *items) n += references_in(item, id, depth + 1);
  } else if (const Dictionary* d = object.dict_of()) {
    for (const auto& [key, value] : *d) n += references_in(value, id, depth + 1);
  }
  return n;
}

std::uint64_t references_to(const Document& doc, ObjectId id) {
  std::uint64_t n = 0;
  for (const auto& [key, object] : doc.objects) {
    if (key != id) n += references_in(object, id, 0);
  }
  return n;
}

// The names under which the page's resources hold the form, and whether
// those resources are the page's own direct dictionary (else other pages
// may draw through them too).
struct FormNames {
  std::set<std::string> names;
  bool own_resources = false;
};

FormNames names_of(const Document& doc, const Object& page, ObjectId form) {
  FormNames out;
  const Object* own = page.dict_get("Resources");
  out.own_resources = own != nullptr && own->dict_of() != nullptr;
  const Object* resources = page_resources(doc, page);
  const Object* xobjects = resources != nullptr ? resources->dict_get("XObject") : nullptr;
  const Dictionary* entries = xobjects != nullptr ? doc.resolve(*xobjects).dict_of() : nullptr;
  if (entries == nullptr) return out;
  if (xobjects->as_reference()) out.own_resources = false;
  for (const auto& [name, value] : *entries) {
    if (value.as_reference() == form) out.names.insert(name.str());
  }
  return out;
}

std::vector<Placement> page_placements(const Document& doc, ObjectId page, const std::set<std::string>& names) {
  std::vector<Placement> out;
  for (ObjectId id : doc.page_content_ids(page.id, page.gen)) {
    auto data = doc.stream_data(id.id, id.gen);
    if (!data) continue;
    ContentLexer lexer(*data);
    ContentToken token;
    std::optional<Placement> pending;
    std::string pending_name;
    std::size_t before = 0;
    while (lexer.next(token) && out.size() <= kMaxFormPlacements) {
      if (token.is_name()) {
        std::size_t start = before;
        while (start < data->size() && (*data)[start] != '/') ++start;
        pending = Placement{id, start, lexer.position()};
        pending_name = token.bytes;
      } else if (token.kind == ContentToken::Kind::Operator && token.word == "Do" && pending &&
                 names.contains(pending_name)) {
        out.push_back(*pending);
        pending.reset();
      } else {
        pending.reset();
      }
      before = lexer.position();
    }
  }
  return out;
}

// Which of the m placements shows the text nearest `near`: the page draws
// the form's text once per placement, so its spans come in m equal runs.
std::size_t nearest_placement(const Document& doc, std::size_t page_index, ObjectId form, std::size_t m,
                              std::optional<Point> near) {
  if (!near || m < 2) return 0;
  auto spans = collect_page_text_spans(doc, page_index);
  if (!spans) return 0;
  std::vector<const TextSpan*> own;
  for (const TextSpan& s : *spans) {
    if (s.source_stream == form) own.push_back(&s);
  }
  if (own.empty() || own.size() % m != 0) return 0;
  const std::size_t per = own.size() / m;
  std::size_t best = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < own.size(); ++i) {
    const double d = std::hypot(own[i]->x - near->x, own[i]->y - near->y);
    if (d < best_distance) {
      best_distance = d;
      best = i / per;
    }
  }
  return best;
}

// Whether anything but this page draws the form: another object refers to
// it, or another page draws it through resources it shares with this one.
bool drawn_elsewhere(const Document& doc, ObjectId page, ObjectId form, const FormNames& names) {
  if (references_to(doc, form) > names.names.size()) return true;
  if (names.own_resources) return false;
  for (ObjectId other : doc.page_ids()) {
    if (other == page) continue;
    const Object* other_page = doc.object_opt(other);
    if (other_page == nullptr) continue;
    const FormNames theirs = names_of(doc, *other_page, form);
    if (!theirs.names.empty() && !page_placements(doc, other, theirs.names).empty()) return true;
  }
  return false;
}

}  // namespace

Result<ObjectId> form_for_placement(Document& document, std::size_t page_index, ObjectId form,
                                    std::optional<Point> near) {
  const std::vector<ObjectId> pages = document.page_ids();
  if (page_index >= pages.size()) return std::unexpected(PdfError::page_index(page_index, pages.size()));
  const ObjectId page = pages[page_index];
  const Object* page_object = document.object_opt(page);
  const Object* original = document.object_opt(form);
  if (page_object == nullptr || original == nullptr || original->as_stream() == nullptr) return form;
  const FormNames names = names_of(document, *page_object, form);
  if (names.names.empty()) return form;
  const std::vector<Placement> placements = page_placements(document, page, names.names);
  if (placements.empty() || placements.size() > kMaxFormPlacements) return form;
  if (placements.size() < 2 && !drawn_elsewhere(document, page, form, names)) return form;

  const Placement& chosen = placements[nearest_placement(document, page_index, form, placements.size(), near)];
  // A content stream that other pages share would carry the change to them.
  if (references_to(document, chosen.stream) > 1) return form;
  PV_TRY(copy, content::add_object(document, *original));
  const std::string name = fmt::format("TamselFm{}", copy.id);
  PV_CHECK(add_xobject_resource(document, page, name, copy));
  PV_TRY(data, document.stream_data(chosen.stream.id, chosen.stream.gen));
  if (chosen.name_end > data.size() || chosen.name_start > chosen.name_end) return form;
  Bytes rewritten(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(chosen.name_start));
  const std::string token = "/" + name;
  rewritten.insert(rewritten.end(), token.begin(), token.end());
  rewritten.insert(rewritten.end(), data.begin() + static_cast<std::ptrdiff_t>(chosen.name_end), data.end());
  PV_CHECK(document.set_stream_data(chosen.stream.id, chosen.stream.gen, std::move(rewritten)));
  return copy;
}

}  // namespace parvela::engine::text_edit
