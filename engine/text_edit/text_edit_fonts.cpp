/*
 * Puts text on a PDF page in a font that can show it. add_replacement_text drives the work: it
 * copies the page's fonts into a PageFontTable, has choose_show_font pick a font and encode the
 * text, works out the position, and appends a content stream with the show operators. The choice
 * may change both the document and the table as it goes. Helvetica is only flagged by the choice,
 * so the caller must enter it in the resources. Dictionaries are edited by copying an object,
 * changing the copy and storing it with replace_object.
 */
#include "engine/text_edit/text_edit_fonts.h"

#include <cmath>
#include <utility>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/fonts/fonts.h"
#include "engine/text/text_codecs.h"

namespace parvela::engine::text_edit {

namespace {

// Stand in when standard14_metrics knows no font of the wanted name; only their ratio to the full
// height matters.
constexpr double kHelveticaAscent = 718;
constexpr double kHelveticaDescent = -207;

// Gives a page that inherits its resources a copy of them, so that adding
// an entry does not hide the inherited fonts and images.
void own_inherited_resources(Document& document, ObjectId target) {
  const Object* object = document.object_opt(target);
  if (object == nullptr || object->dict_of() == nullptr || object->dict_get("Resources") != nullptr) return;
  // Only pages inherit resources here; a form stream without /Resources passes through unchanged
  // and gets an empty dictionary later in enter_font_resource.
  if (object->dict_get_name("Type") != std::optional<std::string_view>("Page")) return;
  const Dictionary inherited = inherited_page_attributes(document, *object);
  const Object* resources = inherited.get("Resources");
  if (resources == nullptr) return;
  // Resolving first gives the page a direct dictionary of its own, so a new entry does not reach
  // other pages under the same parent. A /Font that is itself a reference stays one and is still
  // shared.
  Object copy = document.resolve(*resources);
  if (copy.as_dictionary() == nullptr) return;
  Object changed = *object;
  changed.dict_of_mut()->set("Resources", std::move(copy));
  document.replace_object(target, std::move(changed));
}

// Sets name = reference in the dictionary of the object `id`, when it has one.
void set_in_object(Document& document, ObjectId id, std::string_view name, const Object& font) {
  const Object* object = document.object_opt(id);
  if (object == nullptr || object->dict_of() == nullptr) return;
  Object changed = *object;
  changed.dict_of_mut()->set(std::string(name), font);
  document.replace_object(id, std::move(changed));
}

// Sets the entry in `resources`' /Font: a referenced /Font is followed,
// a missing one is made; anything else is left alone.
Result<void> set_in_resources(Document& document, Object& resources, std::string_view name, const Object& font,
                              bool& changed) {
  // `changed` tells the caller whether `resources` itself was altered and must be stored. When
  // /Font is a reference, the font dictionary is stored here as its own object and `changed` stays
  // false.
  Dictionary* dict = resources.dict_of_mut();
  if (dict == nullptr) return {};
  Object* fonts = dict->get_mut("Font");
  if (fonts != nullptr) {
    if (const auto ref = fonts->as_reference()) {
      if (document.object_opt(*ref) == nullptr) return std::unexpected(PdfError::object_not_found(*ref));
      set_in_object(document, *ref, name, font);
      return {};
    }
  } else {
    dict->set("Font", Object::dictionary({}));
    fonts = dict->get_mut("Font");
  }
  if (Dictionary* font_dict = fonts->as_dictionary_mut()) {
    font_dict->set(std::string(name), font);
    changed = true;
  }
  return {};
}

bool is_right_to_left_text(std::string_view text) { return has_right_to_left(text); }

}  // namespace

PageFontTable font_table(const FontCache& cache) {
  PageFontTable out;
  for (const auto& [name, font] : cache) {
    if (font) out.emplace(name, *font);
  }
  return out;
}

Result<void> add_helv_font_resource(Document& document, ObjectId target, std::string_view name) {
  // The strings written for this font hold WinAnsi codes, the encoding the
  // standard font gets.
  PV_TRY(font, content::add_object(document, Object::dictionary(content::standard_font_dict(StandardFont::Helvetica))));
  return enter_font_resource(document, target, name, Object::reference(font));
}

Result<void> enter_font_resource(Document& document, ObjectId target, std::string_view name, const Object& font) {
  if (document.object_opt(target) == nullptr) return std::unexpected(PdfError::object_not_found(target));
  own_inherited_resources(document, target);
  // Looked up only now because own_inherited_resources may have replaced the object; a pointer
  // taken before that call could miss the new /Resources.
  const Object* object = document.object_opt(target);
  if (object->dict_of() == nullptr) return {};
  const Object* resources = object->dict_get("Resources");
  if (resources != nullptr) {
    // A referenced /Resources is changed in place, so every object that shares it gains the font
    // too.
    if (const auto ref = resources->as_reference()) {
      const Object* held = document.object_opt(*ref);
      if (held == nullptr) return std::unexpected(PdfError::object_not_found(*ref));
      Object copy = *held;
      bool changed = false;
      PV_CHECK(set_in_resources(document, copy, name, font, changed));
      if (changed) document.replace_object(*ref, std::move(copy));
      return {};
    }
  }
  // The edit goes to a copy of the whole target, because /Resources is stored inside it or is
  // still missing. The copy also stays valid while set_in_resources replaces a referenced /Font
  // object.
  Object copy = *object;
  Dictionary* dict = copy.dict_of_mut();
  if (dict->get("Resources") == nullptr) dict->set("Resources", Object::dictionary({}));
  bool changed = false;
  PV_CHECK(set_in_resources(document, *dict->get_mut("Resources"), name, font, changed));
  if (changed) document.replace_object(target, std::move(copy));
  return {};
}

std::string page_font_base_font(const Document& document, std::size_t page_index, std::string_view resource_name) {
  const std::vector<ObjectId> pages = document.page_ids();
  if (page_index >= pages.size()) return "Helvetica";
  const Object* page = document.object_opt(pages[page_index]);
  if (page == nullptr) return "Helvetica";
  const Object* resources = page->dict_get("Resources");
  // Declared outside the branch because `resources` may point into it for the rest of the
  // function.
  Dictionary inherited;
  if (resources == nullptr) {
    inherited = inherited_page_attributes(document, *page);
    resources = inherited.get("Resources");
  }
  if (resources == nullptr) return "Helvetica";
  const Object* fonts = document.resolve(*resources).dict_get("Font");
  if (fonts == nullptr) return "Helvetica";
  const Object* font = document.resolve(*fonts).dict_get(resource_name);
  if (font == nullptr) return "Helvetica";
  const auto base = document.resolve(*font).dict_get_name("BaseFont");
  return base ? std::string(*base) : std::string("Helvetica");
}

Result<EmbeddedCidFont> embed_unicode_system_font(Document& document, const EditServices& services,
                                                  std::string_view text, std::size_t page_index,
                                                  std::optional<std::string_view> base_font,
                                                  std::optional<ObjectId> target) {
  if (!services.unicode_font) return std::unexpected(PdfError::unsupported(std::string(kNoUnicodeFont)));
  // The same code points select the font program and form the subset, so the embedded font is
  // built for exactly this text.
  const std::u32string chars = utf8_to_u32(text);
  const auto program = services.unicode_font(base_font, chars);
  if (!program) return std::unexpected(PdfError::unsupported(std::string(kNoUnicodeFont)));
  return embed_subset_font(document, *program, chars, page_index, target);
}

FontInfo edit_cid_font_record(const EmbeddedCidFont& font) {
  FontInfo info;
  info.is_composite = true;
  info.default_width = 1000;
  // Turns the character-to-code map round into code-to-character. Code 0 is the missing glyph, so
  // it is left out and its character does not count as encodable.
  for (const auto& [c, cid] : font.cid_for_char) {
    if (cid == 0) continue;
    // Surrogates and values above 0x10FFFF are not valid characters; 0xD801, for example, is
    // recorded as U+FFFD.
    const bool scalar = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    info.unicode_chars[cid] = scalar ? static_cast<char32_t>(c) : U'\uFFFD';
  }
  return info;
}

// Each stage counts only if the whole text can be encoded; a failed extension or embedding is not
// reported but leads to the next stage. `shown_text` must already be in visual order, as the codes
// are written in the order given.
Result<ChosenShow> choose_show_font(Document& document, const EditServices& services, std::size_t page_index,
                                    std::string_view shown_text, std::string_view requested, PageFontTable& fonts,
                                    std::optional<ObjectId> target) {
  // Captures `fonts` by reference, so it sees entries added by later stages. The resource name and
  // the Helvetica flag come from the encoder's answer, not from the name asked for.
  const auto operand_for = [&](std::string_view name) -> std::optional<ChosenShow> {
    const ShowOperand op = encode_show_operand(shown_text, name, fonts);
    if (op.unencodable > 0) return std::nullopt;
    return ChosenShow{op.font, op.operand, op.font == kHelveticaFallbackFont};
  };
  // True when all code points are at most 0xFF, empty text included. With Helvetica requested, "é"
  // (U+00E9) is tried in Helvetica at once, while "€" (U+20AC) first goes to an embedded font and
  // reaches Helvetica only at the end.
  const bool latin = [&] {
    for (char32_t c : utf8_to_u32(shown_text)) {
      if (c > 0xFF) return false;
    }
    return true;
  }();
  if (requested == kHelveticaFallbackFont && latin) {
    if (auto chosen = operand_for(kHelveticaFallbackFont)) return *chosen;
  }
  if (requested != kHelveticaFallbackFont && (shown_text.empty() || page_font_can_encode(requested, shown_text, fonts))) {
    if (auto chosen = operand_for(requested)) return *chosen;
  }
  // A composite page font made from an installed font can take the new
  // characters itself.
  if (const auto it = fonts.find(requested); it != fonts.end() && it->second.is_composite && services.font_for_name) {
    const FontInfo record = it->second;
    auto extended =
        embed_cid_font(document, page_index, requested, utf8_to_u32(shown_text), record, services.font_for_name);
    if (extended && *extended) {
      // The table still describes the font before the extension, so it is read again from the
      // document, and the text is checked again before the font is used.
      fonts = font_table(page_font_cache(document, page_index));
      if (page_font_can_encode(requested, shown_text, fonts)) {
        if (auto chosen = operand_for(requested)) return *chosen;
      }
    }
  }
  std::optional<std::string> base;
  // Gives the installed-font search a style to match; for the Helvetica edit font no base name is
  // passed.
  if (requested != kHelveticaFallbackFont) base = page_font_base_font(document, page_index, requested);
  if (requested != kHelveticaFallbackFont || !latin) {
    auto embedded = embed_unicode_system_font(document, services, shown_text, page_index,
                                              base ? std::optional<std::string_view>(*base) : std::nullopt, target);
    if (embedded) {
      // The record must be in the table before operand_for runs, since the encoder looks the new
      // font up there.
      fonts[embedded->resource_name] = edit_cid_font_record(*embedded);
      if (auto chosen = operand_for(embedded->resource_name)) return *chosen;
    }
  }
  if (auto chosen = operand_for(kHelveticaFallbackFont)) return *chosen;
  return std::unexpected(PdfError::unsupported(std::string(kNoFontCanShow)));
}

void write_show_operators(ContentWriter& out, std::string_view logical_text, std::string_view operand) {
  // Decided on the logical text, while the operand holds codes in visual order; ActualText lets
  // readers recover the logical order. The caller must already have opened a text object and set
  // the font.
  const bool marked = is_right_to_left_text(logical_text);
  if (marked) {
    out.name("Span").operand("<<").name("ActualText").hex(utf16be_bytes(logical_text)).operand(">>");
    out.op("BDC");
  }
  out.operand(operand).op(show_operator_for(operand));
  if (marked) out.end_marked();
}

Result<bool> add_replacement_text(Document& document, const EditServices& services, std::size_t page_index,
                                  double x, double y, double /*width*/, double height, std::string_view text,
                                  double font_size, std::optional<std::string_view> font_name,
                                  std::optional<std::array<double, 3>> color, double raw_x, double raw_y) {
  const std::vector<ObjectId> pages = document.page_ids();
  if (page_index >= pages.size()) return std::unexpected(PdfError::page_index(page_index, pages.size()));
  const ObjectId page = pages[page_index];
  const std::array<double, 3> rgb = color.value_or(std::array<double, 3>{0, 0, 0});
  // Only the encoding uses this reordered copy; write_show_operators later gets the original
  // `text`.
  const std::string shown = has_right_to_left(text) ? visual_order_text(text) : std::string(text);
  PageFontTable fonts = font_table(page_font_cache(document, page_index));
  const std::string requested(font_name.value_or(kHelveticaFallbackFont));
  PV_TRY(chosen, choose_show_font(document, services, page_index, shown, requested, fonts));

  // The metrics follow the font asked for, even if choose_show_font settled on another one.
  const std::string base =
      font_name ? page_font_base_font(document, page_index, *font_name) : std::string("Helvetica");
  double ascent = kHelveticaAscent;
  double descent = kHelveticaDescent;
  if (const Standard14Metrics* m = standard14_metrics(base)) {
    ascent = m->ascent;
    descent = m->descent;
  }
  // Raises the box bottom by the descent's share of the height. With 718 and -207, y = 100 and
  // height = 18.5 give 100 + 207 / 925 * 18.5 = 104.14. The lower limit of 1 prevents division by
  // zero.
  const double baseline = y - descent / std::max(ascent - descent, 1.0) * height;
  const double tolerance = 0.15 * std::max(font_size, 1.0);
  double px = raw_x;
  double py = raw_y;
  // One axis out of tolerance moves both coordinates to the box. At size 12 the tolerance is 1.8,
  // so with a baseline of 104.14 a raw_y of 105 is kept and 107 is not. A box without height
  // always keeps the raw point.
  if (height > 0 && (std::fabs(baseline - raw_y) > tolerance || std::fabs(x - raw_x) > tolerance)) {
    px = x;
    py = baseline;
  }
  constexpr NumberFormat kPosition = NumberFormat::snapped(4);
  ContentWriter content;
  // Save and restore keep the colour and font from leaking into other content of the page; render
  // mode 0 fills the glyphs even if another mode was set before.
  content.save().fill_rgb(rgb[0], rgb[1], rgb[2]).begin_text().render_mode(0).font(chosen.resource, font_size);
  content.number(1).number(0).number(0).number(1).number(px, kPosition).number(py, kPosition).op("Tm");
  write_show_operators(content, text, chosen.operand);
  content.end_text().restore();
  // Entered before the content is appended, so a failure here leaves no stream on the page that
  // names a missing font.
  if (chosen.helvetica) PV_CHECK(add_helv_font_resource(document, page, kHelveticaFallbackFont));
  PV_CHECK(document.append_page_content(page.id, page.gen, content.take_bytes()));
  return true;
}

}  // namespace parvela::engine::text_edit
