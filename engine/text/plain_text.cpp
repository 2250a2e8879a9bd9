#include "engine/text/plain_text.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "engine/content/font_info.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/fonts/text_string.h"
#include "engine/render/renderer.h"
#include "engine/syntax/strings.h"

namespace parvela::engine {

namespace {

// Text of at most this many bytes leaves a page with a large image counted
// as scanned: a page number or a stamp, not a text layer.
constexpr std::size_t kMaxScannedPageTextBytes = 20;

std::string_view as_chars(ByteSpan bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

void append_u32(std::string& out, std::u32string_view text) {
  for (char32_t c : text) append_utf8(out, c);
}

// ---- Decoders ----

const Object* dict_entry_resolved(const Document& doc, const Object& dict, std::string_view key) {
  const Object* v = dict.dict_get(key);
  if (v == nullptr) return nullptr;
  const Object& r = doc.resolve(*v);
  return r.is_null() ? nullptr : &r;
}

void read_differences(const Array& diffs, TextFontDecoder& decoder) {
  std::uint8_t code = 0;
  for (const Object& item : diffs) {
    if (auto n = item.as_integer()) {
      code = static_cast<std::uint8_t>(*n & 0xFF);
    } else if (const std::string* name = item.as_name()) {
      decoder.differences[code] = *name;
      code = static_cast<std::uint8_t>(code + 1);
    }
  }
}

void read_encoding(const Document& doc, const Object& font, TextFontDecoder& decoder) {
  const Object* enc = dict_entry_resolved(doc, font, "Encoding");
  if (enc == nullptr) return;
  if (const std::string* name = enc->as_name()) {
    if (const EncodingTable* table = encoding_table(*name)) decoder.encoding = table;
    return;
  }
  if (enc->dict_of() == nullptr) return;
  if (const Object* base = dict_entry_resolved(doc, *enc, "BaseEncoding"); base && base->as_name()) {
    if (const EncodingTable* table = encoding_table(*base->as_name())) decoder.encoding = table;
  }
  const Object* diffs = dict_entry_resolved(doc, *enc, "Differences");
  if (diffs == nullptr || diffs->as_array() == nullptr) return;
  read_differences(*diffs->as_array(), decoder);
  if (decoder.encoding == nullptr) decoder.encoding = &standard_encoding();
}

TextFontDecoder make_decoder(const Document& doc, const Object& font) {
  TextFontDecoder decoder;
  decoder.composite = font.dict_get_name("Subtype") == std::optional<std::string_view>("Type0");
  if (auto base = font.dict_get_name("BaseFont")) decoder.encoding = builtin_encoding_for_font(*base);
  read_encoding(doc, font, decoder);
  // The interpreter's ToUnicode reader: one reader keeps entries that a
  // line-based reading would lose (several per line, CR line ends, array
  // destinations).
  if (const Object* tu = dict_entry_resolved(doc, font, "ToUnicode"); tu && tu->as_stream()) {
    FontInfo scratch;
    // Two-byte codes of composite fonts must survive the reader's clamp to
    // what a font's strings can hold.
    scratch.is_composite = decoder.composite;
    read_tounicode(&doc, *tu, scratch);
    // Ranges give single characters, bfchar entries whole texts.
    std::unordered_map<std::uint32_t, std::u32string> map;
    for (const auto& [code, c] : scratch.unicode_chars) map.emplace(code, std::u32string(1, c));
    for (auto& [code, text] : scratch.unicode_texts) map.insert_or_assign(code, std::move(text));
    if (!map.empty()) decoder.to_unicode = std::move(map);
  }
  return decoder;
}

// ---- The scanner ----

class TextScanner {
 public:
  TextScanner(ByteSpan in, const TextFontDecoders& decoders) : in_(in), decoders_(decoders) {}

  std::string run() {
    while (pos_ < in_.size()) step();
    return std::string(trim_unicode_white_space(out_));
  }

 private:
  void step() {
    switch (in_[pos_]) {
      case '(': literal(); return;
      case '<':
        if (at(pos_ + 1) == '<') {
          dictionary();
        } else {
          hex();
        }
        return;
      case '/': font_selection(); return;
      case '[': array(); return;
      case 'T': line_move(); return;
      case 'B': begin_marked(); return;
      case 'E': end_marked(); return;
      default: ++pos_; return;
    }
  }

  int at(std::size_t i) const { return i < in_.size() ? in_[i] : -1; }
  bool follows(std::size_t i, std::string_view word) const {
    return i + word.size() <= in_.size() && as_chars(in_.subspan(i, word.size())) == word;
  }
  void skip_white() {
    while (pos_ < in_.size() && is_pdf_whitespace_except_nul(in_[pos_])) ++pos_;
  }
  void emit(std::string_view text) {
    if (actual_text_open_ == 0) out_ += text;
  }
  std::string decoded(std::string_view bytes) const { return decode_shown_string(bytes, current_); }
  bool quote_at(std::size_t i) const { return at(i) == '\'' || at(i) == '"'; }

  void literal() {
    const std::string s = read_literal_string(in_, pos_);
    skip_white();
    if (pos_ >= in_.size()) return;
    if (quote_at(pos_)) {
      emit("\n");
      emit(decoded(s));
      ++pos_;
    } else if (follows(pos_, "Tj")) {
      emit(decoded(s));
      pos_ += 2;
    } else {
      emit(decoded(s));
    }
  }

  void hex() {
    const std::string s = read_hex_string(in_, pos_);
    skip_white();
    if (follows(pos_, "Tj")) {
      emit(decoded(s));
      pos_ += 2;
    } else if (quote_at(pos_)) {
      emit("\n");
      emit(decoded(s));
      ++pos_;
    }
  }

  // "<< ... >>": an inline property list; with BDC after it, a marked
  // content level that may carry an /ActualText.
  void dictionary() {
    const std::size_t open = pos_;
    pos_ += 2;
    std::size_t depth = 1;
    std::optional<std::string> actual;
    while (pos_ < in_.size() && depth > 0) {
      if (follows(pos_, "<<")) {
        ++depth;
        pos_ += 2;
      } else if (follows(pos_, ">>")) {
        --depth;
        pos_ += 2;
      } else if (in_[pos_] == '(') {
        read_literal_string(in_, pos_);
      } else if (follows(pos_, "/ActualText")) {
        pos_ += 11;
        skip_white();
        if (at(pos_) == '(') {
          actual = decode_text_string(read_literal_string(in_, pos_));
        } else if (at(pos_) == '<' && at(pos_ + 1) != '<') {
          actual = decode_text_string(read_hex_string(in_, pos_));
        }
      } else {
        ++pos_;
      }
    }
    skip_white();
    if (!follows(pos_, "BDC")) {
      pos_ = open + 2;
      return;
    }
    pos_ += 3;
    if (actual) emit(*actual);
    marked_.push_back(actual.has_value());
    if (actual) ++actual_text_open_;
  }

  void font_selection() {
    std::size_t p = pos_ + 1;
    while (p < in_.size() && !is_pdf_whitespace_except_nul(in_[p]) && in_[p] != '/' && in_[p] != '<') ++p;
    const std::string name(as_chars(in_.subspan(pos_ + 1, p - pos_ - 1)));
    const std::size_t name_end = p;
    while (p < in_.size() && is_pdf_whitespace_except_nul(in_[p])) ++p;
    const std::size_t number = p;
    while (p < in_.size() && (is_ascii_digit(in_[p]) || in_[p] == '-' || in_[p] == '.')) ++p;
    const bool has_number = p > number;
    while (p < in_.size() && is_pdf_whitespace_except_nul(in_[p])) ++p;
    if (has_number && follows(p, "Tf")) {
      auto it = decoders_.find(name);
      current_ = it != decoders_.end() ? &it->second : nullptr;
      pos_ = p + 2;
    } else {
      pos_ = name_end;
    }
  }

  // A number inside a TJ array; below -200 thousandths it reads as a gap
  // between words.
  std::optional<double> array_number() {
    const std::size_t start = pos_;
    if (at(pos_) == '-') ++pos_;
    while (pos_ < in_.size() && (is_ascii_digit(in_[pos_]) || in_[pos_] == '.')) ++pos_;
    double v = 0;
    const char* first = reinterpret_cast<const char*>(in_.data()) + start;
    auto [end, ec] = std::from_chars(first, reinterpret_cast<const char*>(in_.data()) + pos_, v);
    if (ec != std::errc{} || pos_ == start) {
      if (pos_ == start) ++pos_;
      return std::nullopt;
    }
    (void)end;
    return v;
  }

  void array() {
    ++pos_;
    std::string collected;
    while (pos_ < in_.size() && in_[pos_] != ']') {
      const std::uint8_t b = in_[pos_];
      if (b == '(') {
        collected += decoded(read_literal_string(in_, pos_));
      } else if (b == '<') {
        collected += decoded(read_hex_string(in_, pos_));
      } else if (is_ascii_digit(b) || b == '.' || (b == '-' && (is_ascii_digit(at(pos_ + 1)) || at(pos_ + 1) == '.'))) {
        if (auto v = array_number(); v && *v < -200) collected += ' ';
      } else {
        ++pos_;
      }
    }
    if (pos_ < in_.size()) ++pos_;
    skip_white();
    if (follows(pos_, "TJ")) {
      emit(collected);
      pos_ += 2;
    }
  }

  void line_move() {
    const int next = at(pos_ + 1);
    if (next == '*' || next == 'D' || next == 'd') {
      emit("\n");
      pos_ += 2;
    } else {
      ++pos_;
    }
  }

  bool word_bounded(std::string_view word, bool after_slash_ok, bool before_gt_ok) const {
    if (!follows(pos_, word)) return false;
    const int before = pos_ == 0 ? -2 : in_[pos_ - 1];
    const bool start_ok = before == -2 || is_pdf_whitespace_except_nul(static_cast<std::uint8_t>(before)) ||
                          (before_gt_ok && before == '>');
    const int after = at(pos_ + word.size());
    const bool end_ok = after == -1 || is_pdf_whitespace_except_nul(static_cast<std::uint8_t>(after)) ||
                        (after_slash_ok && after == '/');
    return start_ok && end_ok;
  }

  void begin_marked() {
    if (word_bounded("BMC", true, true) || word_bounded("BDC", true, true)) {
      marked_.push_back(false);
      pos_ += 3;
      return;
    }
    ++pos_;
  }

  void end_marked() {
    if (word_bounded("EMC", true, false)) {
      if (!marked_.empty()) {
        if (marked_.back()) --actual_text_open_;
        marked_.pop_back();
      }
      pos_ += 3;
      return;
    }
    ++pos_;
  }

  ByteSpan in_;
  const TextFontDecoders& decoders_;
  const TextFontDecoder* current_ = nullptr;
  std::size_t pos_ = 0;
  std::string out_;
  // One entry per open marked-content level: whether it carries an
  // /ActualText, which replaces the text it encloses.
  std::vector<bool> marked_;
  std::size_t actual_text_open_ = 0;
};

void append_code_text(std::string& out, const TextFontDecoder& d, std::uint8_t code) {
  if (d.to_unicode) {
    if (auto it = d.to_unicode->find(code); it != d.to_unicode->end()) {
      append_u32(out, it->second);
      return;
    }
  }
  if (auto it = d.differences.find(code); it != d.differences.end()) {
    if (auto text = glyph_name_text(it->second)) {
      out += *text;
      return;
    }
  }
  if (d.encoding != nullptr) {
    if (auto name = d.encoding->glyph_name(code)) {
      if (auto text = glyph_name_text(*name)) out += *text;
    }
    return;
  }
  append_utf8(out, static_cast<char32_t>(code));
}

const Object* page_object_at(const Document& document, std::size_t index, ObjectId& id) {
  const std::vector<ObjectId> pages = document.page_ids();
  if (index >= pages.size()) return nullptr;
  id = pages[index];
  return document.object_opt(id);
}

}  // namespace

std::string read_literal_string(ByteSpan content, std::size_t& pos) {
  std::string out;
  if (pos >= content.size()) return out;
  ++pos;
  std::size_t depth = 1;
  while (pos < content.size()) {
    const std::uint8_t b = content[pos++];
    if (b == '(') {
      ++depth;
    } else if (b == ')') {
      if (--depth == 0) return out;
    } else if (b == '\\') {
      if (pos >= content.size()) break;
      const std::uint8_t e = content[pos++];
      switch (e) {
        case 'n': out += '\n'; continue;
        case 'r': out += '\r'; continue;
        case 't': out += '\t'; continue;
        case 'b': out += '\b'; continue;
        case 'f': out += '\f'; continue;
        case '\r':
          if (pos < content.size() && content[pos] == '\n') ++pos;
          continue;
        case '\n': continue;
        default: break;
      }
      if (e >= '0' && e <= '7') {
        unsigned v = e - '0';
        for (int i = 0; i < 2 && pos < content.size() && content[pos] >= '0' && content[pos] <= '7'; ++i) {
          v = v * 8 + (content[pos++] - '0');
        }
        out += static_cast<char>(v & 0xFF);
        continue;
      }
      out += static_cast<char>(e);
      continue;
    }
    out += static_cast<char>(b);
  }
  return out;
}

std::string read_hex_string(ByteSpan content, std::size_t& pos) {
  std::string digits;
  if (pos < content.size()) ++pos;
  while (pos < content.size() && content[pos] != '>') {
    const std::uint8_t b = content[pos++];
    if (!is_pdf_whitespace_except_nul(b)) digits += static_cast<char>(b);
  }
  if (pos < content.size()) ++pos;
  if (digits.size() % 2 != 0) digits += '0';
  std::string out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = std::max(hex_digit_value(static_cast<std::uint8_t>(digits[i])), 0);
    const int lo = std::max(hex_digit_value(static_cast<std::uint8_t>(digits[i + 1])), 0);
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string decode_shown_string(std::string_view bytes, const TextFontDecoder* decoder) {
  if (decoder == nullptr || (decoder->composite && !decoder->to_unicode)) return decode_text_string(bytes);
  std::string out;
  if (decoder->composite) {
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
      std::uint32_t code = static_cast<std::uint8_t>(bytes[i]);
      if (i + 1 < bytes.size()) code = code << 8 | static_cast<std::uint8_t>(bytes[i + 1]);
      if (auto it = decoder->to_unicode->find(code); it != decoder->to_unicode->end()) append_u32(out, it->second);
    }
    return out;
  }
  for (char c : bytes) append_code_text(out, *decoder, static_cast<std::uint8_t>(c));
  return out;
}

TextFontDecoders text_font_decoders(const Document& document, const Object& page) {
  TextFontDecoders decoders;
  const Object* resources = page_resources(document, page);
  if (resources == nullptr) return decoders;
  const Object& res = document.resolve(*resources);
  if (res.dict_of() == nullptr) return decoders;
  const Object* fonts = dict_entry_resolved(document, res, "Font");
  if (fonts == nullptr || fonts->dict_of() == nullptr) return decoders;
  for (const auto& [name, value] : *fonts->dict_of()) {
    const Object& font = document.resolve(value);
    if (font.dict_of() == nullptr) continue;
    decoders.emplace(name, make_decoder(document, font));
  }
  return decoders;
}

std::string scan_text_content(ByteSpan content, const TextFontDecoders& decoders) {
  return TextScanner(content, decoders).run();
}

std::string extract_page_text(const Object& page, const Document& document) {
  if (page.dict_of() == nullptr) return {};
  const Object* contents = page.dict_get("Contents");
  if (contents == nullptr) return {};
  const TextFontDecoders decoders = text_font_decoders(document, page);
  const Bytes bytes = content::page_content_bytes(document, *contents);
  return scan_text_content(bytes, decoders);
}

Result<std::string> page_text(const Document& document, std::size_t index) {
  ObjectId id;
  const Object* page = page_object_at(document, index, id);
  if (page == nullptr) {
    const std::size_t count = document.page_count();
    if (index >= count) return std::unexpected(PdfError::page_index(index, count));
    return std::string();
  }
  return extract_page_text(*page, document);
}

Result<std::string> page_text_for_export(const Document& document, std::size_t index) {
  ObjectId id;
  const Object* page = page_object_at(document, index, id);
  if (page == nullptr) {
    const std::size_t count = document.page_count();
    if (index >= count) return std::unexpected(PdfError::page_index(index, count));
    return std::unexpected(PdfError::object_not_found(id));
  }
  return extract_page_text(*page, document);
}

Result<bool> is_scanned_page(const Document& document, std::size_t index) {
  const std::vector<ObjectId> pages = document.page_ids();
  if (index >= pages.size()) return std::unexpected(PdfError::page_index(index, pages.size()));
  const Object& page = document.object(pages[index]);
  const PageGeometry geometry = page_geometry_of(page, document);
  const double page_area = std::abs(geometry.media_box[2] - geometry.media_box[0]) *
                           std::abs(geometry.media_box[3] - geometry.media_box[1]);
  auto text = page_text(document, index);
  const std::size_t text_bytes = text ? trim_unicode_white_space(*text).size() : 0;
  const Object* resources = page_resources(document, page);
  if (resources == nullptr) return false;
  const Object* xobjects = dict_entry_resolved(document, document.resolve(*resources), "XObject");
  if (xobjects == nullptr || xobjects->dict_of() == nullptr) return false;
  for (const auto& [name, value] : *xobjects->dict_of()) {
    const Object& x = document.resolve(value);
    if (x.dict_get_name("Subtype") != std::optional<std::string_view>("Image")) continue;
    auto dimension = [&](std::string_view key) {
      const Object* v = dict_entry_resolved(document, x, key);
      return v != nullptr ? v->as_number().value_or(0.0) : 0.0;
    };
    if (dimension("Width") * dimension("Height") > 2 * page_area) return text_bytes <= kMaxScannedPageTextBytes;
  }
  return false;
}

}  // namespace parvela::engine
