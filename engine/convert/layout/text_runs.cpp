/*
 * Reads a PDF page into text runs, each with its place, size, font family, style, colour and link.
 * load_page_source checks the page and finds its resources, interpret_page runs the content into
 * items, and make_run turns each readable text item into a run with the help of two per-page
 * lookups, the font table and the link areas. The name helpers at the end work on strings alone
 * and turn a base font name into a family and style flags. Errors come from loading the page; a
 * page with no dictionary or no content gives an empty result instead.
 */
#include "engine/convert/layout/text_runs.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/content/interpreter.h"
#include "engine/convert/package/xml_text.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::convert {

namespace {

// What one page needs for interpretation. `resources` is a copy: inherited
// resources come out of a dictionary built for the call.
struct PageSource {
  // Stays null when the page object has no dictionary. The callers test this and has_contents
  // before interpreting. It is borrowed from the document, so a PageSource must not outlive that.
  const Object* page = nullptr;
  bool has_contents = false;
  Object resources;
  bool has_resources = false;
};

// The checks run in a fixed order: page index, then encryption, then the page object, so an index
// past the end is reported as such even for an encrypted document. A page object that is no
// dictionary is no error but gives a source with a null page.
Result<PageSource> load_page_source(const Document& document, std::size_t page_index) {
  PV_TRY(page_id, document.page_at(page_index));
  // Strings and streams of a document still encrypted read as noise.
  if (document.is_encrypted()) return std::unexpected(PdfError::not_decrypted());
  const Object* page = document.object_opt(page_id);
  if (page == nullptr) return std::unexpected(PdfError::object_not_found(page_id));
  PageSource source;
  if (page->dict_of() == nullptr) return source;
  source.page = page;
  source.has_contents = page->dict_get("Contents") != nullptr;
  // The page's own entry wins whatever it holds; the page tree is asked only when the key is
  // absent.
  if (const Object* own = page->dict_get("Resources")) {
    source.resources = *own;
    source.has_resources = true;
  } else {
    // Many writers put one resource dictionary on the /Pages node for all
    // pages; without it every font would be unknown.
    const Dictionary inherited = inherited_page_attributes(document, *page);
    if (const Object* from_tree = inherited.get("Resources")) {
      source.resources = *from_tree;
      source.has_resources = true;
    }
  }
  return source;
}

// The caller must have seen a non-null page and has_contents, since both are dereferenced here
// unchecked. The context gets a pointer into source, which has to stay alive while the content is
// interpreted.
std::vector<ContentItem> interpret_page(const Document& document, const PageSource& source,
                                        const std::shared_ptr<FontObjectCache>& fonts = nullptr) {
  const Bytes content = content::page_content_bytes(document, *source.page->dict_get("Contents"));
  InterpreterContext context(&document, source.has_resources ? &source.resources : nullptr, {}, fonts);
  return interpret_with_default_state(context, content);
}

struct FontEntry {
  std::string name;
  bool bold = false;
  bool italic = false;
};

// Keyed by resource name, as text items name their font. A font left out here is not lost:
// make_run then falls back to the resource name itself.
std::unordered_map<std::string, FontEntry> page_font_table(const Document& document, const PageSource& source) {
  std::unordered_map<std::string, FontEntry> table;
  if (!source.has_resources) return table;
  const Object* font_ref = document.resolve(source.resources).dict_get("Font");
  const Dictionary* dict = font_ref ? document.resolve(*font_ref).as_dictionary() : nullptr;
  if (dict == nullptr) return table;
  for (const auto& [key, value] : *dict) {
    const Object& font = document.resolve(value);
    if (font.dict_of() == nullptr) continue;
    const std::string* base = font.dict_get("BaseFont") ? font.dict_get("BaseFont")->as_name() : nullptr;
    if (base == nullptr) continue;  // Type 3 fonts have none
    FontEntry entry;
    // The prefix goes before the style is read, because the style search ignores case:
    // "ABOLDC+Arial" would otherwise count as bold.
    entry.name = strip_subset_prefix(*base);
    std::tie(entry.bold, entry.italic) = font_style_from_name(entry.name);
    table.emplace(key, std::move(entry));
  }
  return table;
}

// A rectangle entry that is not a number counts as 0 and does not drop the link.
double rect_number(const Object& value) { return value.as_number().value_or(0.0); }

std::optional<LinkArea> link_area(const Document& document, const Object& annot_ref) {
  const Object& annot = document.resolve(annot_ref);
  if (annot.dict_of() == nullptr || annot.dict_get_name("Subtype") != "Link") return std::nullopt;
  const Object* action_ref = annot.dict_get("A");
  if (action_ref == nullptr) return std::nullopt;
  const Object& action = document.resolve(*action_ref);
  if (action.dict_of() == nullptr || action.dict_get_name("S") != "URI") return std::nullopt;
  const Object* uri_ref = action.dict_get("URI");
  const std::string* uri = uri_ref ? document.resolve(*uri_ref).as_string() : nullptr;
  // A URI that the UTF-8 conversion would change is dropped with its link, so a run's uri is
  // either the string exactly as the page has it or nothing.
  if (uri == nullptr || utf8_lossy(*uri) != *uri) return std::nullopt;
  const Object* rect_ref = annot.dict_get("Rect");
  const Array* rect = rect_ref ? document.resolve(*rect_ref).as_array() : nullptr;
  if (rect == nullptr || rect->size() < 4) return std::nullopt;
  const double e0 = rect_number((*rect)[0]), e1 = rect_number((*rect)[1]);
  const double e2 = rect_number((*rect)[2]), e3 = rect_number((*rect)[3]);
  // The corners may come in either order: [300 200 100 50] becomes x0 100, y0 50, x1 300, y1 200,
  // which the range tests in link_at rely on.
  return LinkArea{std::min(e0, e2), std::min(e1, e3), std::max(e0, e2), std::max(e1, e3), *uri};
}

std::vector<LinkArea> page_link_areas(const Document& document, const Object& page) {
  std::vector<LinkArea> areas;
  const Object* annots_ref = page.dict_get("Annots");
  const Array* annots = annots_ref ? document.resolve(*annots_ref).as_array() : nullptr;
  if (annots == nullptr) return areas;
  for (const Object& a : *annots) {
    if (auto area = link_area(document, a)) areas.push_back(std::move(*area));
  }
  return areas;
}

// True for empty text too, as the loop never runs. One readable character is enough to make it
// false, so partly readable strings are kept.
bool only_replacement_characters(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (read_utf8_char(text, pos) != 0xFFFD) return false;
  }
  return true;
}

std::uint8_t color_byte(double component) {
  // NaN has to be caught first: it passes through clamp unchanged, and converting it to an integer
  // is undefined. Other values round to nearest, so 0.5 gives 128 and 1.0 gives 255.
  if (std::isnan(component)) return 0;
  const double scaled = std::clamp(std::clamp(component, 0.0, 1.0) * 255.0 + 0.5, 0.0, 255.0);
  return static_cast<std::uint8_t>(scaled);
}

TextRun make_run(const ContentItem::Text& item, const std::unordered_map<std::string, FontEntry>& fonts,
                 const std::vector<LinkArea>& links) {
  TextRun run;
  FontEntry font;
  if (item.source_stream && !item.type3 && !item.base_font.empty()) {
    // A form's resource names are its own: the page's /F1 may be another
    // font, so a string shown by a form is named by the font it drew with.
    font.name = strip_subset_prefix(item.base_font);
    std::tie(font.bold, font.italic) = font_style_from_name(font.name);
  } else if (auto it = fonts.find(item.font_name); it != fonts.end()) {
    font = it->second;
  } else {
    // With no entry in the table, the resource name stands in for the font name, so an unknown
    // "F1" gives the family "F1".
    font.name = item.font_name;
    std::tie(font.bold, font.italic) = font_style_from_name(font.name);
  }
  const Matrix& m = item.ctm;
  const Matrix& t = item.text_matrix;
  // The text matrix's translation mapped through the CTM. With t = [12 0 0 12 100 200] and m =
  // [0.5 0 0 0.5 10 20] the run starts at (60, 120).
  run.x = m[0] * t[4] + m[2] * t[5] + m[4];
  run.y = m[1] * t[4] + m[3] * t[5] + m[5];
  const double scale = std::sqrt(t[0] * t[0] + t[1] * t[1]);
  // A scale near zero would make the size vanish, so the item's own size is kept then.
  run.font_size = scale > 0.01 ? item.font_size * scale : item.font_size;
  // The text matrix's first row goes through the CTM without its translation, as this is a length
  // and not a point. The matrices above give 6 here, while a 1 unit font gets font_size 12.
  const double ux = t[0] * m[0] + t[1] * m[2];
  const double uy = t[0] * m[1] + t[1] * m[3];
  const double unit = std::hypot(ux, uy);
  // An overflowing or NaN unit becomes 0, so the advances cover no distance and do not spread bad
  // numbers to later positions.
  run.advance_scale = std::isfinite(unit) ? unit : 0.0;
  // The point tested lies a little above the baseline, inside the letters: size 10 at y 100 tests
  // y 103. Only the start of the string is tested, so the whole run gets that link or none.
  if (const std::string* uri = link_at(links, run.x, run.y + 0.3 * run.font_size)) run.uri = *uri;
  run.font_family = font_family_from_name(strip_subset_prefix(font.name));
  run.bold = font.bold;
  run.italic = font.italic;
  run.color = {color_byte(item.fill_color.r), color_byte(item.fill_color.g), color_byte(item.fill_color.b)};
  run.text = item.text;
  run.advances = item.advances;
  return run;
}

}  // namespace

Result<std::vector<ContentItem>> page_content_items(const Document& document, std::size_t page_index,
                                                    const std::shared_ptr<FontObjectCache>& fonts) {
  PV_TRY(source, load_page_source(document, page_index));
  if (source.page == nullptr || !source.has_contents) return std::vector<ContentItem>{};
  return interpret_page(document, source, fonts);
}

Result<std::vector<TextRun>> extract_text_runs(const Document& document, std::size_t page_index,
                                               const std::shared_ptr<FontObjectCache>& font_objects) {
  PV_TRY(source, load_page_source(document, page_index));
  std::vector<TextRun> runs;
  if (source.page == nullptr || !source.has_contents) return runs;
  const std::vector<ContentItem> items = interpret_page(document, source, font_objects);
  const auto fonts = page_font_table(document, source);
  const std::vector<LinkArea> links = page_link_areas(document, *source.page);
  for (const ContentItem& item : items) {
    const auto* text = item.get_if<ContentItem::Text>();
    // Strings with nothing readable give no run, so there can be fewer runs than text items.
    if (text == nullptr || text->text.empty() || only_replacement_characters(text->text)) continue;
    runs.push_back(make_run(*text, fonts, links));
  }
  return runs;
}

// Here a bad index or a missing page gives an empty list, where extract_text_runs returns an
// error.
std::vector<LinkArea> page_link_areas(const Document& document, std::size_t page_index) {
  auto page_id = document.page_at(page_index);
  if (!page_id) return {};
  const Object* page = document.object_opt(*page_id);
  if (page == nullptr || page->dict_of() == nullptr) return {};
  return page_link_areas(document, *page);
}

// The pointer leads into `links` and holds only while that vector is unchanged; make_run copies
// the string at once.
const std::string* link_at(const std::vector<LinkArea>& links, double x, double y) {
  for (const LinkArea& link : links) {
    if (link.x0 - 0.5 <= x && x <= link.x1 + 0.5 && link.y0 - 0.5 <= y && y <= link.y1 + 0.5) return &link.uri;
  }
  return nullptr;
}

std::string strip_subset_prefix(std::string_view name) {
  // Longer than 7, so that a bare "ABCDEF+" stays whole and does not become an empty name. The
  // length test also guards the read of name[6].
  if (name.size() > 7 && name[6] == '+' &&
      std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return std::string(name.substr(7));
  }
  return std::string(name);
}

std::pair<bool, bool> font_style_from_name(std::string_view name) {
  const std::string lower = ascii_lowercase(name);
  const bool bold = lower.find("bold") != std::string::npos;
  const bool italic = lower.find("italic") != std::string::npos || lower.find("oblique") != std::string::npos;
  return {bold, italic};
}

namespace {

// Neither member owns its characters or names. That works for rows at namespace scope built from
// literals; a row built inside a function must not be handed out.
struct FamilyNames {
  std::string_view family;
  std::initializer_list<std::string_view> names;
};

// Matched exactly, case included, before any splitting. The rows cover names the splitting would
// not resolve: "Arial-BoldMT" would come out as "Arial BoldMT", since "BoldMT" is no style word.
const FamilyNames kFamilyNames[] = {
    {"Arial",
     {"Arial", "ArialMT", "Helvetica", "Arial,Bold", "Arial-BoldMT", "Arial,Italic", "Arial-ItalicMT",
      "Helvetica-Bold", "Arial,BoldItalic", "Helvetica-Italic", "Helvetica-Oblique", "Arial-BoldItalicMT",
      "Helvetica-BoldItalic", "Helvetica-BoldOblique"}},
    {"Times New Roman",
     {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic", "TimesNewRoman", "TimesNewRomanPSMT",
      "TimesNewRoman,Bold", "TimesNewRoman-Bold", "TimesNewRoman,Italic", "TimesNewRoman-Italic",
      "TimesNewRomanPS-BoldMT", "TimesNewRomanPS-ItalicMT", "TimesNewRomanPS-BoldItalicMT"}},
    {"Courier New",
     {"Courier", "CourierNew", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique", "CourierNewPSMT",
      "CourierNew,Bold", "CourierNew,Italic", "CourierNewPS-BoldMT", "CourierNewPS-ItalicMT"}},
    {"Calibri",
     {"Calibri-Bold", "Calibri,Bold", "Calibri-Italic", "Calibri,Italic", "Calibri-BoldItalic",
      "Calibri,BoldItalic"}},
    {"Calibri Light", {"Calibri-Light"}},
    {"Cambria Math", {"CambriaMath"}},
    {"Segoe UI", {"SegoeUI", "SegoeUI-Bold", "SegoeUI-Italic", "SegoeUI-BoldItalic"}},
    {"Trebuchet MS", {"TrebuchetMS", "TrebuchetMS-Bold", "TrebuchetMS-Italic", "TrebuchetMS-BoldItalic"}},
};

bool is_style_word(std::string_view word) {
  static constexpr std::string_view kStyleWords[] = {"bold",   "thin",    "light",   "black",    "italic",
                                                     "medium", "narrow",  "oblique", "regular",  "semibold",
                                                     "condensed"};
  const std::string lower = ascii_lowercase(word);
  return std::find(std::begin(kStyleWords), std::end(kStyleWords), lower) != std::end(kStyleWords);
}

}  // namespace

std::string font_family_from_name(std::string_view name) {
  for (const FamilyNames& row : kFamilyNames) {
    for (std::string_view n : row.names) {
      if (n == name) return std::string(row.family);
    }
  }
  // Words split at white space, with "," and "-" counting as spaces.
  std::vector<std::string> words;
  std::string word;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t start = pos;
    const char32_t c = read_utf8_char(name, pos);
    if (c == ',' || c == '-' || is_unicode_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has unspecified content, so it is cleared before the next word is
      // collected.
      word.clear();
    } else {
      word.append(name.substr(start, pos - start));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  std::string family;
  for (const std::string& w : words) {
    // Everything from the first style word on is dropped: "Open-Sans-Light-Extra" gives "Open
    // Sans".
    if (is_style_word(w)) break;
    if (!family.empty()) family += ' ';
    family += w;
  }
  // A name that starts with a style word, such as "Black-Ops", leaves no family words and is
  // returned whole, so only an empty name gives an empty family.
  return family.empty() ? std::string(name) : family;
}

}  // namespace parvela::engine::convert
