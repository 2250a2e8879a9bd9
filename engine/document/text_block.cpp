// Text in the 14 standard fonts: font resources on pages and the operators
// of a block of text.
#include "engine/document/content.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "engine/document/document.h"
#include "engine/fonts/encodings.h"
#include "engine/fonts/fonts.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/log.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"

namespace parvela::engine {

namespace {

constexpr std::string_view kLog = "parvela::engine::content";

struct StandardFontNames {
  std::string_view base_font;
  std::string_view resource;
};

constexpr std::array<StandardFontNames, 14> kStandardFonts = {{
    {"Helvetica", "F1"},
    {"Helvetica-Bold", "F2"},
    {"Helvetica-Oblique", "F3"},
    {"Helvetica-BoldOblique", "F4"},
    {"Times-Roman", "F5"},
    {"Times-Bold", "F6"},
    {"Times-Italic", "F7"},
    {"Times-BoldItalic", "F8"},
    {"Courier", "F9"},
    {"Courier-Bold", "F10"},
    {"Courier-Oblique", "F11"},
    {"Courier-BoldOblique", "F12"},
    {"Symbol", "F13"},
    {"ZapfDingbats", "F14"},
}};

const StandardFontNames& names_of(StandardFont font) {
  const auto index = static_cast<std::size_t>(font);
  return index < kStandardFonts.size() ? kStandardFonts[index] : kStandardFonts[0];
}

// Tried after the preferred name is taken; a page that uses all of them
// is not something a real document has.
constexpr int kMaxFallbackFontNames = 100;

// ---- Font resources -------------------------------------------------------

// The /Resources a page inherits from its ancestors, resolved.
const Dictionary* inherited_resources(const Document& doc, const Object& page) {
  const Object* node = &page;
  for (int examined = 0; examined < kMaxInheritanceNodes; ++examined) {
    const Object* parent = node->dict_get("Parent");
    if (parent == nullptr) return nullptr;
    node = &doc.resolve(*parent);
    if (node->dict_of() == nullptr) return nullptr;
    if (const Object* resources = node->dict_get("Resources")) return doc.resolve(*resources).dict_of();
  }
  return nullptr;
}

// The resource dictionary the page's content sees: its own, else the one
// it inherits.
const Dictionary* effective_resources(const Document& doc, const Object& page) {
  if (page.dict_of() == nullptr) return nullptr;
  if (const Object* own = page.dict_get("Resources")) return doc.resolve(*own).dict_of();
  return inherited_resources(doc, page);
}

const Dictionary* font_dict_of(const Document& doc, const Dictionary* resources) {
  if (resources == nullptr) return nullptr;
  const Object* fonts = resources->get("Font");
  return fonts != nullptr ? doc.resolve(*fonts).dict_of() : nullptr;
}

bool holds_font(const Document& doc, const Dictionary* fonts, std::string_view name, std::string_view base_font) {
  if (fonts == nullptr) return false;
  const Object* entry = fonts->get(name);
  if (entry == nullptr) return false;
  const Dictionary* font = doc.resolve(*entry).dict_of();
  if (font == nullptr) return false;
  const Object* base = font->get("BaseFont");
  return base != nullptr && base->as_name() != nullptr && *base->as_name() == base_font;
}

Result<std::string> free_font_name(const Dictionary* fonts, std::string_view preferred) {
  if (fonts == nullptr || !fonts->contains(preferred)) return std::string(preferred);
  for (int n = 1; n <= kMaxFallbackFontNames; ++n) {
    std::string name = fmt::format("PF{}", n);
    if (!fonts->contains(name)) return name;
  }
  return std::unexpected(PdfError::invalid_structure("Could not find unused font resource name"));
}

// A copy of inherited resources for a page that gets its own: the font
// dictionary is copied too, so a font added for this page does not appear
// on every page that shares the ancestor's fonts.
Dictionary own_copy_of(const Document& doc, const Dictionary* inherited) {
  if (inherited == nullptr) return {};
  Dictionary copy = *inherited;
  if (const Dictionary* fonts = font_dict_of(doc, inherited)) {
    copy.set("Font", Object::dictionary(*fonts));
  } else {
    // A /Font that leads nowhere holds no font the content could use.
    copy.erase("Font");
  }
  return copy;
}

// One object to store when every check has passed.
struct Edit {
  ObjectId id;
  Object value;
};

// Puts `name` -> `font` into the /Font of `resources`. When /Font is an
// object of its own, that object is the edit and the result holds it;
// otherwise `resources` itself was changed and the result is empty.
Result<std::optional<Edit>> set_font_entry(const Document& doc, Dictionary& resources, const std::string& name,
                                           ObjectId font) {
  Object* fonts = resources.get_mut("Font");
  if (fonts == nullptr) {
    resources.set("Font", Object::dictionary({}));
    fonts = resources.get_mut("Font");
  }
  if (auto ref = fonts->as_reference()) {
    const Object* target = doc.object_opt(*ref);
    if (target == nullptr) return std::unexpected(PdfError::object_not_found(*ref));
    if (target->dict_of() == nullptr) {
      return std::unexpected(PdfError::invalid_structure("Font sub-dictionary is not a dictionary"));
    }
    Edit edit{*ref, *target};
    edit.value.dict_of_mut()->set(name, Object::reference(font));
    return edit;
  }
  Dictionary* dict = fonts->as_dictionary_mut();
  if (dict == nullptr) return std::unexpected(PdfError::invalid_structure("Font not a dict"));
  dict->set(name, Object::reference(font));
  return std::nullopt;
}

// The one object to store for the new font entry: the page, its resource
// object or its font object, changed.
Result<Edit> font_resource_edit(const Document& doc, ObjectId page_id, const Object& page, const std::string& name,
                                ObjectId font) {
  const Object* resources = page.dict_get("Resources");
  if (resources != nullptr) {
    if (auto ref = resources->as_reference()) {
      const Object* target = doc.object_opt(*ref);
      if (target == nullptr) return std::unexpected(PdfError::object_not_found(*ref));
      if (target->dict_of() == nullptr) {
        return std::unexpected(PdfError::invalid_structure("Resources indirect object is not a dictionary"));
      }
      Edit holder{*ref, *target};
      PV_TRY(font_edit, set_font_entry(doc, *holder.value.dict_of_mut(), name, font));
      return font_edit ? std::move(*font_edit) : std::move(holder);
    }
  }
  if (page.dict_of() == nullptr) return std::unexpected(PdfError::invalid_structure("Page is not a dictionary"));
  Edit holder{page_id, page};
  Dictionary& page_dict = *holder.value.dict_of_mut();
  if (resources == nullptr) {
    page_dict.set("Resources", Object::dictionary(own_copy_of(doc, inherited_resources(doc, page))));
  }
  Dictionary* dict = page_dict.get_mut("Resources")->dict_of_mut();
  if (dict == nullptr) return std::unexpected(PdfError::invalid_structure("Resources not a dict"));
  PV_TRY(font_edit, set_font_entry(doc, *dict, name, font));
  return font_edit ? std::move(*font_edit) : std::move(holder);
}

// ---- Encoding the text ----------------------------------------------------

using CodeMap = std::map<char32_t, std::uint8_t>;

// Characters that glyph names give in one form and users type in another.
constexpr std::array<std::pair<char32_t, char32_t>, 4> kCharAliases = {{
    {0x2206, 0x0394},  // increment / Greek capital delta
    {0x2126, 0x03A9},  // ohm / Greek capital omega
    {0x00B5, 0x03BC},  // micro / Greek small mu
    {0x00A0, 0x0020},  // no-break space
}};

void add_aliases(CodeMap& map) {
  for (auto [a, b] : kCharAliases) {
    if (auto it = map.find(a); it != map.end()) map.emplace(b, it->second);
    if (auto it = map.find(b); it != map.end()) map.emplace(a, it->second);
  }
}

CodeMap code_map_of(const EncodingTable& table) {
  CodeMap map;
  for (std::size_t code = 0; code < table.names.size(); ++code) {
    if (table.names[code].empty()) continue;
    // The lowest code wins: WinAnsi lists "space" and "hyphen" twice.
    if (auto c = glyph_name_to_char(table.names[code])) map.emplace(*c, static_cast<std::uint8_t>(code));
  }
  add_aliases(map);
  return map;
}

// The dingbat glyph names are not in the glyph list; the Unicode Dingbats
// block follows the font's order, with the glyphs Unicode already had
// elsewhere left out of the block.
std::optional<char32_t> dingbat_char(std::uint8_t code) {
  static constexpr std::array<std::pair<std::uint8_t, char32_t>, 22> kElsewhere = {{
      {0x25, 0x260E}, {0x2A, 0x261B}, {0x2B, 0x261E}, {0x48, 0x2605}, {0x6C, 0x25CF}, {0x6E, 0x25A0},
      {0x73, 0x25B2}, {0x74, 0x25BC}, {0x75, 0x25C6}, {0x77, 0x25D7}, {0xA8, 0x2663}, {0xA9, 0x2666},
      {0xAA, 0x2665}, {0xAB, 0x2660}, {0xD5, 0x2192}, {0xD6, 0x2194}, {0xD7, 0x2195}, {0x20, 0x0020},
      {0xAC, 0x2460}, {0xF0, 0},      {0x7F, 0},      {0xA0, 0},
  }};
  for (auto [c, u] : kElsewhere) {
    if (c == code) return u != 0 ? std::optional<char32_t>(u) : std::nullopt;
  }
  if (code >= 0xAD && code <= 0xB5) return static_cast<char32_t>(0x2461 + (code - 0xAD));  // circled 2..10
  if (code >= 0x21 && code <= 0x7E) return static_cast<char32_t>(0x2700 + (code - 0x20));
  if (code >= 0xA1 && code <= 0xFE) return static_cast<char32_t>(0x2700 + (code - 0x40));
  return std::nullopt;
}

CodeMap dingbat_code_map() {
  CodeMap map;
  const EncodingTable& table = zapf_dingbats_encoding();
  for (std::size_t code = 0; code < table.names.size(); ++code) {
    if (table.names[code].empty()) continue;
    if (auto c = dingbat_char(static_cast<std::uint8_t>(code))) map.emplace(*c, static_cast<std::uint8_t>(code));
  }
  return map;
}

bool is_symbolic(StandardFont font) { return font == StandardFont::Symbol || font == StandardFont::ZapfDingbats; }

const CodeMap& code_map_for(StandardFont font) {
  static const CodeMap win_ansi = code_map_of(win_ansi_encoding());
  static const CodeMap symbol = code_map_of(symbol_encoding());
  static const CodeMap dingbats = dingbat_code_map();
  if (font == StandardFont::Symbol) return symbol;
  if (font == StandardFont::ZapfDingbats) return dingbats;
  return win_ansi;
}

const EncodingTable& encoding_for(StandardFont font) {
  if (font == StandardFont::Symbol) return symbol_encoding();
  if (font == StandardFont::ZapfDingbats) return zapf_dingbats_encoding();
  return win_ansi_encoding();
}

// One line of text in the font's codes, one byte per character.
struct EncodedLine {
  Bytes codes;
  std::vector<bool> space;
};

class LineEncoder {
 public:
  explicit LineEncoder(StandardFont font) : font_(font), map_(code_map_for(font)) {}

  EncodedLine encode(std::string_view utf8) {
    EncodedLine line;
    for (std::size_t pos = 0; pos < utf8.size();) {
      const char32_t c = read_utf8_char(utf8, pos);
      line.codes.push_back(code_of(c));
      line.space.push_back(is_unicode_white_space(c));
    }
    return line;
  }

  std::size_t replaced() const { return replaced_; }

 private:
  std::uint8_t code_of(char32_t c) {
    // A tab has no glyph; it stands for the space it makes.
    if (c == '\t') c = ' ';
    if (auto it = map_.find(c); it != map_.end()) return it->second;
    // Text for the symbolic fonts has long been written as the ASCII codes
    // of their glyphs ("4" for a check mark); keep such text working.
    if (is_symbolic(font_) && c > 0x20 && c < 0x7F) return static_cast<std::uint8_t>(c);
    ++replaced_;
    return '?';
  }

  StandardFont font_;
  const CodeMap& map_;
  std::size_t replaced_ = 0;
};

// ---- Measuring and wrapping -----------------------------------------------

class Measure {
 public:
  explicit Measure(StandardFont font)
      : metrics_(standard14_metrics(base_font_name(font))), table_(encoding_for(font)) {}

  // In 1/1000 of the text size.
  double width(ByteSpan codes) const {
    double sum = 0;
    for (std::uint8_t code : codes) sum += code_width(code);
    return sum;
  }

  double code_width(std::uint8_t code) const {
    // Without metrics, half an em per character.
    if (metrics_ == nullptr) return 500;
    return metrics_->width_in(table_, code);
  }

 private:
  const Standard14Metrics* metrics_;
  const EncodingTable& table_;
};

// The lines of the text: split at LF, a CR before it dropped with it, no
// empty line after a final LF.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::vector<Bytes> words_of(const EncodedLine& line) {
  std::vector<Bytes> words;
  Bytes word;
  for (std::size_t i = 0; i < line.codes.size(); ++i) {
    if (!line.space[i]) {
      word.push_back(line.codes[i]);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Fills words greedily into lines no wider than `limit` (in 1/1000 of the
// text size times the size); a word wider than that stands alone.
void wrap_words(const std::vector<Bytes>& words, const Measure& measure, double font_size, double limit,
                std::vector<Bytes>& out) {
  const double space = measure.code_width(' ') * font_size;
  Bytes line;
  double line_width = 0;
  for (const Bytes& word : words) {
    const double w = measure.width(word) * font_size;
    if (!line.empty() && line_width + space + w <= limit) {
      line.push_back(' ');
      line.insert(line.end(), word.begin(), word.end());
      line_width += space + w;
      continue;
    }
    if (!line.empty()) out.push_back(std::move(line));
    line = word;
    line_width = w;
  }
  if (!line.empty()) out.push_back(std::move(line));
}

std::vector<Bytes> block_lines(const TextBlockSpec& spec, LineEncoder& encoder) {
  std::vector<Bytes> out;
  const bool wrap = spec.max_width > 0;
  const Measure measure(spec.font);
  const double limit = spec.max_width * 1000;
  for (std::string_view text : split_lines(spec.text)) {
    EncodedLine line = encoder.encode(text);
    if (!wrap || measure.width(line.codes) * spec.font_size <= limit) {
      out.push_back(std::move(line.codes));
      continue;
    }
    wrap_words(words_of(line), measure, spec.font_size, limit, out);
  }
  if (wrap && out.empty()) out.emplace_back();
  return out;
}

}  // namespace

std::string_view base_font_name(StandardFont font) { return names_of(font).base_font; }

std::string_view preferred_resource_name(StandardFont font) { return names_of(font).resource; }

void append_escaped_literal(ByteSpan bytes, std::string& out) {
  append_literal_body(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out);
}

std::string escape_literal_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_literal_body(text, out, LiteralEscape::Delimiters);
  return out;
}

namespace content {

std::string format_number(double value) { return format_content_number(value); }

Dictionary standard_font_dict(StandardFont font) {
  Dictionary dict;
  dict.set("Type", Object::name("Font"));
  dict.set("Subtype", Object::name("Type1"));
  dict.set("BaseFont", Object::name(std::string(base_font_name(font))));
  if (!is_symbolic(font)) dict.set("Encoding", Object::name("WinAnsiEncoding"));
  return dict;
}

Result<std::string> add_font_resource(Document& document, std::uint64_t page_id, std::uint16_t page_gen,
                                      StandardFont font) {
  const ObjectId page_ref{page_id, page_gen};
  const Object* page = document.object_opt(page_ref);
  if (page == nullptr) return std::unexpected(PdfError::object_not_found(page_ref));
  const std::string_view preferred = preferred_resource_name(font);
  const Dictionary* fonts = font_dict_of(document, effective_resources(document, *page));
  if (holds_font(document, fonts, preferred, base_font_name(font))) return std::string(preferred);
  PV_TRY(name, free_font_name(fonts, preferred));

  // Every check runs before anything is stored, so a failure changes nothing.
  if (document.next_object_number == UINT64_MAX) {
    return std::unexpected(PdfError::invalid_structure("No object number left for a new object"));
  }
  const ObjectId font_id{document.next_object_number, 0};
  PV_TRY(edit, font_resource_edit(document, page_ref, *page, name, font_id));
  PV_CHECK(add_object(document, Object::dictionary(standard_font_dict(font))));
  document.replace_object(edit.id, std::move(edit.value));
  return name;
}

Bytes text_block_operators(const TextBlockSpec& spec, std::string_view resource_name) {
  LineEncoder encoder(spec.font);
  const std::vector<Bytes> lines = block_lines(spec, encoder);
  if (encoder.replaced() > 0) {
    log::warn(kLog, fmt::format("{} characters that {} cannot show were written as \"?\"", encoder.replaced(),
                                base_font_name(spec.font)));
  }
  ContentWriter out;
  out.save().fill_rgb(spec.color[0], spec.color[1], spec.color[2]).begin_text();
  out.font(resource_name, spec.font_size).leading(spec.line_height * spec.font_size).text_move(spec.x, spec.y);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The first line where the text starts, each further one on the next
    // line down.
    out.literal(as_text(lines[i])).op(i == 0 ? "Tj" : "'");
  }
  out.end_text().restore();
  return out.take_bytes();
}

}  // namespace content
}  // namespace parvela::engine
