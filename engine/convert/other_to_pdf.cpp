/*
 * Turns plain text, CSV, HTML and RTF into pages of text lines. HTML and RTF are first reduced to
 * one string with newlines, which text_to_pdf hands to append_text_pages; that wraps it to the
 * page width and draws line after line, adding a page whenever the last is full. CSV takes its own
 * path: parse_csv yields rows of cells, and csv_to_pdf draws each cell from its column's left
 * edge. Widths are estimated, not measured: one byte counts as half the font size.
 */
#include "engine/convert/other_to_pdf.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "engine/fonts/encodings.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::convert {

namespace {

// A non-negative count from a figure: negative or NaN gives 0, too large
// the largest count.
std::size_t count_of(double value) {
  // The negated comparison also catches NaN, for which `value >= 0` is false.
  if (!(value >= 0)) return 0;
  // With a 64-bit size_t the largest count rounds up to 2^64 as a double, so ">=" rather than ">"
  // is needed to keep the cast below in range. An infinite quotient, as from a font size of 0,
  // ends here too.
  if (value >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
    return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(std::floor(value));
}

// The words of `piece`, split at white space, as byte ranges of it.
std::vector<std::string_view> words_of(std::string_view piece) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::optional<std::size_t> start;
  while (pos < piece.size()) {
    std::size_t at = pos;
    char32_t c = read_utf8_char(piece, pos);
    // A malformed byte is not white space, whatever it was replaced by.
    bool white = is_unicode_white_space(c) && !(c == 0xFFFD && pos - at == 1);
    if (white) {
      if (start) words.push_back(piece.substr(*start, at - *start));
      start.reset();
    } else if (!start) {
      start = at;
    }
  }
  if (start) words.push_back(piece.substr(*start));
  return words;
}

// Greedy wrapping: a word joins the line while the line, one space and the word stay within
// `capacity` bytes. With capacity 10, "aaaa bbbb cccc" gives "aaaa bbbb" (9 bytes) and "cccc",
// since 9 + 1 + 4 is 14. Runs of white space shrink to one space, and a word longer than the
// capacity gets a line to itself, uncut. Empty text still gives one empty line.
std::vector<std::string> wrap_lines(std::string_view text, std::size_t capacity) {
  std::vector<std::string> lines;
  if (capacity == 0) {
    lines.emplace_back(text);
    return lines;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::vector<std::string_view> words = words_of(piece);
    if (words.empty()) {
      // A blank source line stays as an empty line, which keeps paragraphs apart on the page.
      lines.emplace_back();
    } else {
      std::string line(words.front());
      for (std::size_t i = 1; i < words.size(); ++i) {
        if (line.size() + 1 + words[i].size() <= capacity) {
          line += ' ';
          line += words[i];
        } else {
          lines.push_back(std::move(line));
          line.assign(words[i]);
        }
      }
      lines.push_back(std::move(line));
    }
    if (end == std::string_view::npos) break;
    // After a final newline `start` equals the text's size, which substr accepts; the result then
    // ends in an empty line.
    start = end + 1;
  }
  return lines;
}

}  // namespace

Result<Document> text_to_pdf(std::string_view text, const TextPageOptions& options) {
  Document doc = Document::new_document();
  PV_CHECK(append_text_pages(doc, text, options));
  return doc;
}

Result<void> append_text_pages(Document& doc, std::string_view text, const TextPageOptions& o) {
  // With the default options, 468 points of width at 6 points a byte give a capacity of 78, and
  // 648 points of height at 14.4 points a line give 45 lines per page.
  const std::size_t capacity = count_of((o.page_width - 2 * o.margin) / (0.5 * o.font_size));
  const std::vector<std::string> lines = wrap_lines(text, capacity);
  const std::size_t per_page = count_of((o.page_height - 2 * o.margin) / (o.font_size * o.line_spacing));
  // Must come before the loop: with no lines per page `next` would not advance and pages would be
  // added without end. At this point `doc` is still unchanged.
  if (per_page == 0) return std::unexpected(PdfError::invalid_argument("Page too small for text"));
  std::size_t next = 0;
  while (next < lines.size()) {
    PV_TRY(page, doc.add_page(o.page_width, o.page_height));
    (void)page;
    // `doc` may have held pages before the call, so the index comes from the page count and not
    // from a counter of our own.
    const std::size_t index = doc.page_ids().size() - 1;
    // PDF's y axis points up. The first baseline lies one font size below the top margin, by
    // default at 792 - 72 - 12 = 708.
    double y = o.page_height - o.margin - o.font_size;
    for (std::size_t n = 0; n < per_page && next < lines.size(); ++n, ++next) {
      PV_CHECK(doc.add_text_line(index, o.margin, y, lines[next], o.font_size));
      y -= o.font_size * o.line_spacing;
    }
  }
  return {};
}

// ---- CSV ----

std::vector<std::vector<std::string>> parse_csv(std::string_view text) {
  // One pass in which `quoted` decides whether commas and newlines are data or separators. A quote
  // switches the state wherever it stands in a field, so a"b,c"d is the single cell ab,cd.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        // A doubled quote inside quotes stands for one quote.
        field += '"';
        // Steps over the second quote, which would otherwise be read as the closing one.
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        quoted = true;
        break;
      case ',':
        row.push_back(std::move(field));
        field.clear();
        break;
      case '\n':
        // The field is pushed even when empty, so a blank line becomes a row with one empty cell
        // and no row is without cells.
        row.push_back(std::move(field));
        field.clear();
        rows.push_back(std::move(row));
        row.clear();
        break;
      // Dropped outside quotes, so CRLF and LF files give the same rows; inside quotes it is kept
      // as data.
      case '\r':
        break;
      default:
        field += c;
    }
  }
  // A last line without a newline still counts. After a final newline both are empty, and no extra
  // row appears.
  if (!field.empty() || !row.empty()) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<Document> csv_to_pdf(std::string_view text, const TextPageOptions& o) {
  const auto rows = parse_csv(text);
  if (rows.empty()) return std::unexpected(PdfError::invalid_argument("CSV file has no rows"));
  std::size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  // Each row has at least one cell, so `columns` is not 0 here. Rows shorter than the longest
  // leave their right-hand columns blank.
  const double column_width = (o.page_width - 2 * o.margin) / static_cast<double>(columns);
  const double pitch = o.line_spacing * o.font_size;
  const std::size_t per_page = count_of((o.page_height - 2 * o.margin) / pitch);
  if (per_page == 0) return std::unexpected(PdfError::invalid_argument("Page too small for CSV table"));
  const std::size_t limit = count_of(column_width / (0.5 * o.font_size));

  Document doc = Document::new_document();
  std::size_t next = 0;
  while (next < rows.size()) {
    PV_TRY(page, doc.add_page(o.page_width, o.page_height));
    (void)page;
    const std::size_t index = doc.page_ids().size() - 1;
    double y = o.page_height - o.margin - o.font_size;
    for (std::size_t n = 0; n < per_page && next < rows.size() && y >= o.margin; ++n, ++next) {
      const auto& row = rows[next];
      for (std::size_t i = 0; i < row.size(); ++i) {
        std::string cell = row[i];
        // With default options and 3 columns, a column is 156 points wide and the limit is 26, so
        // a 40-byte ASCII cell keeps 23 bytes and the dots. The cut moves back while it points at
        // a UTF-8 continuation byte, so no character is split. A limit of 3 or less leaves no room
        // for text beside the dots, and the cell is drawn whole.
        if (limit > 3 && cell.size() > limit) {
          std::size_t cut = limit - 3;
          while (cut > 0 && (static_cast<unsigned char>(cell[cut]) & 0xC0) == 0x80) --cut;
          cell = cell.substr(0, cut) + "...";
        }
        PV_CHECK(doc.add_text_line(index, o.margin + static_cast<double>(i) * column_width, y, cell, o.font_size));
      }
      y -= pitch;
    }
  }
  return doc;
}

// ---- HTML ----

namespace {

// Counted after the "&" with the ";" included: "#x10FFFF;", the highest code point in hexadecimal,
// just fits.
constexpr std::size_t kMaxReferenceLength = 9;

// Compares exactly, so the caller must pass the tag name in lower case.
bool breaks_line(std::string_view tag) {
  static constexpr std::array<std::string_view, 12> kBreaking = {"p",  "div", "br", "li", "tr", "h1",
                                                                 "h2", "h3",  "h4", "h5", "h6", "hr"};
  return std::find(kBreaking.begin(), kBreaking.end(), tag) != kBreaking.end();
}

// `ref` runs from after "&" to its ";" included. Nothing when it is to be
// kept as written.
std::optional<std::string> decode_reference(std::string_view ref) {
  // The caller passes a reference only after finding its ";", so `ref` has at least one byte to
  // remove.
  std::string_view body = ref.substr(0, ref.size() - 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kNamed = {{
      {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "},
      {"copy", "\u00A9"}, {"reg", "\u00AE"},
  }};
  for (const auto& [name, text] : kNamed)
    if (body == name) return std::string(text);
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  bool hex = body[1] == 'x' || body[1] == 'X';
  std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = digit_value_in_base(c, hex ? 16 : 10);
    if (d < 0) return std::nullopt;
    // Cannot overflow: the length limit in html_to_text leaves at most 7 digits.
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
  }
  std::string out;
  // Zero, surrogates and values past the Unicode range become U+FFFD; "&#xD800;" is one such case,
  // while "&#233;" gives U+00E9.
  bool valid = value != 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
  append_utf8(out, valid ? static_cast<char32_t>(value) : char32_t{0xFFFD});
  return out;
}

// Skips the raw text of a script or style element: from `pos`, the index
// of the "<" of its end tag, or the end of the input.
std::size_t skip_raw_text(std::string_view html, std::size_t pos, std::string_view tag) {
  const std::string closing = "</" + std::string(tag);
  while (pos < html.size()) {
    std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) return html.size();
    // Ignores case, so "</SCRIPT" ends a script too. Near the end of the input substr returns
    // fewer bytes, which cannot match.
    if (ascii_lowercase(html.substr(lt, closing.size())) == closing) return lt;
    pos = lt + 1;
  }
  return html.size();
}

// Trims each line and reduces a run of blank lines to a single one. Block tags that follow each
// other leave several newlines in a row, which would otherwise show as large gaps.
std::string clean_lines(std::string_view text) {
  std::string out;
  bool in_blank_run = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string trimmed(trim_unicode_white_space(line));
    if (!trimmed.empty()) {
      out += trimmed;
      out += '\n';
      in_blank_run = false;
    } else if (!in_blank_run) {
      out += '\n';
      in_blank_run = true;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

// Because "/" ends a name, a closing tag such as "</p>" has an empty name and adds no newline; the
// opening tag alone breaks the line. "<br/>" still yields "br".
bool ends_tag_name(char c) { return c == ' ' || c == '/' || c == '>' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

// A single pass with `i` as the cursor; `in_tag` is set while attributes are being skipped up to
// the ">". For "<p>One<p>Two" the loop collects "\nOne\nTwo", and clean_lines ends the last line
// with a newline.
std::string html_to_text(std::string_view html) {
  std::string out;
  std::string last_tag;
  bool in_tag = false;
  std::size_t i = 0;
  // Expects `i` on the ">" and moves past it.
  auto end_tag = [&] {
    std::string tag = ascii_lowercase(last_tag);
    if (breaks_line(tag)) out += '\n';
    in_tag = false;
    ++i;
    // Script and style hold code, not text.
    if (tag == "script" || tag == "style") {
      // Leaves `i` on the "<" of the end tag, which the main loop then reads like any other tag.
      i = skip_raw_text(html, i, tag);
      last_tag.clear();
    }
  };
  while (i < html.size()) {
    char c = html[i];
    if (c == '<') {
      std::size_t j = i + 1;
      while (j < html.size() && !ends_tag_name(html[j])) ++j;
      // A tag name cut off by the end of the input is dropped.
      if (j >= html.size()) break;
      last_tag.assign(html.substr(i + 1, j - i - 1));
      if (html[j] == '>') {
        i = j;
        end_tag();
      } else {
        in_tag = true;
        i = j;
      }
    } else if (c == '>') {
      end_tag();
    } else if (in_tag) {
      ++i;
    } else if (c == '&') {
      std::size_t j = i + 1;
      std::size_t stop = std::min(html.size(), i + 1 + kMaxReferenceLength);
      while (j < stop && html[j] != ';') ++j;
      if (j < stop) {
        std::string_view ref = html.substr(i + 1, j + 1 - (i + 1));
        auto decoded = decode_reference(ref);
        if (decoded) out += *decoded;
        else out.append(html.substr(i, j + 1 - i));
        i = j + 1;
      } else {
        out.append(html.substr(i, j - i));
        i = j;
      }
    } else {
      out += c;
      ++i;
    }
  }
  return clean_lines(out);
}

Result<Document> html_to_pdf(std::string_view html, const TextPageOptions& options) {
  return text_to_pdf(html_to_text(html), options);
}

// ---- RTF ----

namespace {

constexpr int kDefaultCodePage = 1252;
// Caps a parameter while its digits are read, so a long run of digits cannot overflow, and the
// result still fits the int used for the code page.
constexpr std::int64_t kMaxParameter = 1'000'000'000;

// Bytes 0x80..0x9F of Windows-1252; 0 where the code page has no character.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The characters of a single-byte code page's bytes 0x80..0xFF.
std::array<char32_t, 128> code_page_table(int code_page) {
  // Filled with Windows-1252 first, which is also the answer when iconv does not know the
  // requested code page.
  std::array<char32_t, 128> table{};
  for (int b = 0x80; b <= 0xFF; ++b) {
    char32_t c = b < 0xA0 ? char32_t{kCp1252High[b - 0x80]} : static_cast<char32_t>(b);
    table[b - 0x80] = c == 0 ? char32_t{0xFFFD} : c;
  }
  if (code_page == kDefaultCodePage) return table;
  const std::string name = "CP" + std::to_string(code_page);
  iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return table;
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in = static_cast<char>(b);
    std::array<unsigned char, 8> outbuf{};
    char* inp = &in;
    std::size_t inleft = 1;
    char* outp = reinterpret_cast<char*>(outbuf.data());
    std::size_t outleft = outbuf.size();
    // Returns the converter to its initial state, so that a byte that failed does not affect the
    // next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Each byte is converted alone and must give exactly one UTF-32 unit, 4 of the 8 output bytes.
    // The lead byte of a multi-byte code page fails this and becomes U+FFFD.
    if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<std::size_t>(-1) || outleft != 4) {
      table[b - 0x80] = 0xFFFD;
      continue;
    }
    table[b - 0x80] = static_cast<char32_t>(outbuf[0] | (outbuf[1] << 8) | (outbuf[2] << 16) | (outbuf[3] << 24));
  }
  iconv_close(cd);
  return table;
}

// Words that open a group of tables, properties or pictures instead of body text; such a group is
// skipped up to its closing brace.
bool is_destination(std::string_view word) {
  static constexpr std::array<std::string_view, 9> kDestinations = {
      "fonttbl", "colortbl", "stylesheet", "info", "pict", "listtable", "listoverridetable", "revtbl", "rsidtbl"};
  return std::find(kDestinations.begin(), kDestinations.end(), word) != kDestinations.end();
}

struct RtfGroup {
  bool skip = false;
  std::int64_t unicode_fallback = 1;
};

}  // namespace

// Reads braces, plain bytes, control symbols and control words in one pass and sends the
// characters through `emit`. Nothing is emitted before \rtf, so input without that word gives an
// empty string.
std::string rtf_to_text(std::string_view rtf) {
  std::string out;
  bool emitting = false;
  long depth = 0;
  RtfGroup group;
  std::vector<RtfGroup> saved;
  int code_page = kDefaultCodePage;
  std::array<char32_t, 128> table = code_page_table(code_page);
  std::int64_t fallback_left = 0;
  std::optional<char32_t> high_surrogate;

  auto emit = [&](char32_t c) {
    if (!emitting || group.skip) return;
    if (high_surrogate && !(c >= 0xDC00 && c <= 0xDFFF)) {
      append_utf8(out, 0xFFFD);
      high_surrogate.reset();
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      high_surrogate = c;
      return;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) {
      c = high_surrogate ? 0x10000 + ((*high_surrogate - 0xD800) << 10) + (c - 0xDC00) : char32_t{0xFFFD};
      high_surrogate.reset();
    }
    append_utf8(out, c);
  };
  auto emit_byte = [&](unsigned char b) { emit(b < 0x80 ? char32_t{b} : table[b - 0x80]); };

  std::size_t i = 0;
  while (i < rtf.size()) {
    char c = rtf[i];
    if (c == '{' || c == '}') {
      // A fallback does not reach across a brace, so a pending count is dropped here.
      fallback_left = 0;
      if (c == '{') {
        ++depth;
        saved.push_back(group);
      } else {
        --depth;
        if (!saved.empty()) {
          group = saved.back();
          saved.pop_back();
        }
        // The outermost group has closed; whatever follows it is not read.
        if (depth <= 0) break;
      }
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {
      // Line ends in the source carry no meaning; \par and \line do.
      ++i;
      continue;
    }
    if (c != '\\') {
      if (fallback_left > 0) --fallback_left;
      else emit_byte(static_cast<unsigned char>(c));
      ++i;
      continue;
    }
    // A control word or symbol.
    ++i;
    if (i >= rtf.size()) break;
    char d = rtf[i];
    if (d == '\'') {
      int hi = i + 1 < rtf.size() ? hex_digit_value(rtf[i + 1]) : -1;
      int lo = i + 2 < rtf.size() ? hex_digit_value(rtf[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        ++i;
        continue;
      }
      i += 3;
      if (fallback_left > 0) --fallback_left;
      else emit_byte(static_cast<unsigned char>(hi * 16 + lo));
      continue;
    }
    if (!is_ascii_letter(d)) {
      ++i;
      if (fallback_left > 0) {
        --fallback_left;
        continue;
      }
      switch (d) {
        // Marks a destination that a reader may ignore; none is interpreted here, so the rest of
        // the group is skipped.
        case '*': group.skip = true; break;
        case '\\': case '{': case '}': emit(static_cast<char32_t>(d)); break;
        case '~': emit(0xA0); break;
        case '_': emit('-'); break;
        // A backslash before a line end means the same as \par.
        case '\n': case '\r': emit('\n'); break;
        default: break;
      }
      continue;
    }
    std::size_t start = i;
    while (i < rtf.size() && is_ascii_letter(rtf[i])) ++i;
    std::string_view word = rtf.substr(start, i - start);
    std::optional<std::int64_t> param;
    if (i < rtf.size() && (rtf[i] == '-' || is_ascii_digit(rtf[i]))) {
      bool negative = rtf[i] == '-';
      if (negative) ++i;
      std::int64_t value = 0;
      while (i < rtf.size() && is_ascii_digit(rtf[i])) {
        value = std::min<std::int64_t>(value * 10 + (rtf[i] - '0'), kMaxParameter);
        ++i;
      }
      param = negative ? -value : value;
    }
    // One space after a control word is its delimiter and not text; a second space would be text.
    if (i < rtf.size() && rtf[i] == ' ') ++i;
    if (word == "u" && param) {
      std::int64_t v = *param < 0 ? *param + 65536 : *param;
      emit(v >= 0 && v <= 0x10FFFF ? static_cast<char32_t>(v) : char32_t{0xFFFD});
      fallback_left = group.unicode_fallback;
      continue;
    }
    if (fallback_left > 0) {
      --fallback_left;
      continue;
    }
    if (word == "rtf") emitting = true;
    else if (word == "par" || word == "line") emit('\n');
    else if (word == "tab") emit('\t');
    else if (word == "uc" && param) group.unicode_fallback = std::max<std::int64_t>(0, *param);
    else if (word == "ansicpg" && param && *param != code_page) {
      code_page = static_cast<int>(*param);
      table = code_page_table(code_page);
    } else if (is_destination(word)) group.skip = true;
  }
  // The text ended on a high surrogate that `emit` was still holding back.
  if (high_surrogate && emitting) append_utf8(out, 0xFFFD);
  return out;
}

Result<Document> rtf_to_pdf(std::string_view rtf, const TextPageOptions& options) {
  return text_to_pdf(rtf_to_text(rtf), options);
}

}  // namespace parvela::engine::convert
