/*
 * Turns the bytes of an XLSX package into a Workbook of sheets whose cells already hold display
 * text. read_workbook opens the archive, refuses oversized parts, then loads shared strings and
 * styles before the worksheets, because cell_text resolves both while a cell is being read. Sheets
 * come in the order the workbook part lists them, or from the worksheet entries themselves when
 * that route yields none. Parsing is plain text scanning: find_elements and attribute_value return
 * views into a decoded string, so that string has to outlive them, while the finished sheets own
 * their text. Unusable references are mostly skipped or replaced by defaults, and row and column
 * limits are checked before storage grows.
 */
#include "engine/convert/import/xlsx_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/convert/layout/collect.h"
#include "engine/convert/import/import_strings.h"
#include "engine/fonts/encodings.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/log.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::convert::xlsx_import {
namespace {

constexpr std::string_view kWorksheetFolder = "xl/worksheets/";
// Floor for widths read from the file, so a column written with width 0 or a negative width still
// has a positive width.
constexpr double kMinColumnWidth = 0.1;
constexpr std::string_view kLog = "parvela::convert::xlsx_import";

// A part that is there but cannot be read is left out, and the log says why.
std::optional<Bytes> read_part(const ZipArchive& archive, std::string_view name) {
  // An absent part and an unreadable one both give nothing. The entry list is searched only after
  // a failure, to tell the two apart: optional parts may be absent without a log line.
  auto bytes = archive.read_file(name);
  if (bytes) return std::move(*bytes);
  const bool present = std::any_of(archive.entries().begin(), archive.entries().end(),
                                   [&](const ZipEntry& e) { return e.name == name; });
  if (present) log::warn(kLog, fmt::format("{} left out: {}", name, bytes.error().display()));
  return std::nullopt;
}

// A part past the size cap is refused for the whole workbook with the
// reader's own error, rather than printing the workbook without it.
std::optional<PdfError> oversized_part(const ZipArchive& archive) {
  for (const ZipEntry& e : archive.entries()) {
    // The size the archive lists picks the candidates, and only entries under "xl/" count, so a
    // large part elsewhere in the package does not stop the import.
    if (e.uncompressed_size <= kMaxZipEntryBytes || !e.name.starts_with("xl/")) continue;
    // The read is attempted to obtain the reader's own error. If it succeeds after all, the entry
    // is no reason to refuse the workbook.
    auto refused = archive.read_file(e.name);
    if (!refused) return refused.error();
  }
  return std::nullopt;
}

// The part's text, its names spelled as the scan looks for them whatever
// prefixes the writer chose.
std::string decode(const Bytes& bytes) {
  // Invalid UTF-8 is replaced before the prefixes are respelled. The result owns its text and must
  // be kept in a variable while elements found in it are in use.
  return with_expected_prefixes(
      utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

// An XML boolean attribute that says yes.
bool is_true(std::optional<std::string_view> v) { return v == "1" || v == "true"; }

// Characters that may follow a tag name. Without this test a search for "c" would also stop at
// "<col" and "<cols", and one for "font" at "<fonts".
bool ends_name(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>'; }

// A missing attribute and one that does not parse give the same empty result, so callers settle
// both with a single default.
std::optional<std::uint64_t> unsigned_attr(std::string_view attrs, std::string_view name, std::uint64_t max) {
  auto v = attribute_value(attrs, name);
  return v ? parse_plain_unsigned(*v, max) : std::nullopt;
}

std::optional<double> double_attr(std::string_view attrs, std::string_view name) {
  auto v = attribute_value(attrs, name);
  return v ? parse_finite_double(*v) : std::nullopt;
}

// The unescaped texts of every `t` inside `xml`, joined.
std::string joined_t_texts(std::string_view xml) {
  std::string out;
  // Rich text splits one string over several runs: "<r><t>Hel</t></r><r><t>lo</t></r>" gives
  // "Hello". Nothing is trimmed here, since a space at the edge of a run may separate two words.
  for (const XmlElement& t : find_elements(xml, "t")) out += xml_unescape(t.inner);
  return out;
}

// Cells refer to these strings by position. Without the part the list is empty, and cells of type
// "s" then come out as empty text.
std::vector<std::string> read_shared_strings(const ZipArchive& archive) {
  std::vector<std::string> strings;
  auto bytes = read_part(archive, "xl/sharedStrings.xml");
  if (!bytes) return strings;
  const std::string text = decode(*bytes);
  // An `si` without text still adds an empty string. Skipping it would shift every later index and
  // give cells the wrong text.
  for (const XmlElement& si : find_elements(text, "si")) strings.push_back(joined_t_texts(si.inner));
  return strings;
}

SheetStyles read_styles(const ZipArchive& archive) {
  SheetStyles styles;
  auto bytes = read_part(archive, "xl/styles.xml");
  if (!bytes) return styles;
  const std::string text = decode(*bytes);
  // The default entries have to go before reading, or the file's first font and first cell format
  // would land at index 1 instead of 0.
  styles.fonts.clear();
  styles.cell_formats.clear();
  // Fonts are taken from inside `fonts` only. Differential formats in the same part have `font`
  // elements too, and counting those would break the positions fontId refers to.
  for (const XmlElement& fonts : find_elements(text, "fonts")) {
    for (const XmlElement& font : find_elements(fonts.inner, "font")) {
      styles.fonts.push_back(
          CellFont{!find_elements(font.inner, "b").empty(), !find_elements(font.inner, "i").empty()});
    }
  }
  // A cell's `s` attribute is an index into `cellXfs`. The `xf` elements under `cellStyleXfs` form
  // a separate list and must not be mixed in.
  for (const XmlElement& xfs : find_elements(text, "cellXfs")) {
    for (const XmlElement& xf : find_elements(xfs.inner, "xf")) {
      CellFormat format;
      format.font_id = unsigned_attr(xf.attributes, "fontId", std::numeric_limits<std::uint64_t>::max()).value_or(0);
      // The limit given to the parser is the largest 32-bit value, so the cast cannot drop bits. A
      // missing or unusable id becomes 0.
      format.num_fmt_id = static_cast<std::uint32_t>(
          unsigned_attr(xf.attributes, "numFmtId", std::numeric_limits<std::uint32_t>::max()).value_or(0));
      auto alignments = find_elements(xf.inner, "alignment");
      if (!alignments.empty()) {
        auto h = attribute_value(alignments.front().attributes, "horizontal");
        // Other alignments, "left" and "general" among them, keep the default Left.
        if (h == "right") format.horizontal = HorizontalAlign::Right;
        else if (h == "center" || h == "centerContinuous") format.horizontal = HorizontalAlign::Center;
        format.wrap = is_true(attribute_value(alignments.front().attributes, "wrapText"));
      }
      // Pushed even when the `xf` has no usable attributes, because the position in the list is
      // what cells refer to.
      styles.cell_formats.push_back(format);
    }
  }
  for (const XmlElement& list : find_elements(text, "numFmts")) {
    for (const XmlElement& f : find_elements(list.inner, "numFmt")) {
      auto id = unsigned_attr(f.attributes, "numFmtId", std::numeric_limits<std::uint32_t>::max());
      auto code = attribute_value(f.attributes, "formatCode");
      // Format codes are stored unescaped, since they often contain quotes written as "&quot;". If
      // an id occurs twice, the later code replaces the earlier.
      if (id && code) styles.number_formats[static_cast<std::uint32_t>(*id)] = xml_unescape(*code);
    }
  }
  // Restores the rule that neither list is empty, for a part that has no fonts or no cell formats.
  if (styles.fonts.empty()) styles.fonts.emplace_back();
  if (styles.cell_formats.empty()) styles.cell_formats.emplace_back();
  return styles;
}

// The part a workbook relationship target names.
std::string target_entry(std::string_view target) {
  // Three spellings lead to the same entry: "xl/worksheets/sheet1.xml" stays as it is,
  // "/xl/worksheets/sheet1.xml" loses its slash, and "worksheets/sheet1.xml" gains the "xl/"
  // folder.
  if (target.starts_with("xl/")) return std::string(target);
  if (target.starts_with("/")) return std::string(target.substr(1));
  return "xl/" + std::string(target);
}

// Follows each `sheet` of the workbook part through its r:id to a relationship target and on to
// the worksheet part. A sheet with a broken link in that chain is skipped and the rest keep their
// order.
std::vector<ParsedSheet> sheets_in_print_order(const ZipArchive& archive, const std::vector<std::string>& shared,
                                               const SheetStyles& styles) {
  std::vector<ParsedSheet> sheets;
  auto workbook = read_part(archive, "xl/workbook.xml");
  auto rels = read_part(archive, "xl/_rels/workbook.xml.rels");
  // Names and order are in one part and targets in the other, so neither is enough alone. The
  // empty result makes read_workbook fall back to the worksheet entries.
  if (!workbook || !rels) return sheets;
  const std::string book = decode(*workbook);
  const std::string links = decode(*rels);
  std::map<std::string, std::string> targets;
  for (const XmlElement& r : find_elements(links, "Relationship")) {
    auto id = attribute_value(r.attributes, "Id");
    auto target = attribute_value(r.attributes, "Target");
    if (id && target) targets[std::string(*id)] = std::string(*target);
  }
  for (const XmlElement& list : find_elements(book, "sheets")) {
    for (const XmlElement& sheet : find_elements(list.inner, "sheet")) {
      auto name = attribute_value(sheet.attributes, "name");
      auto rid = attribute_value(sheet.attributes, "r:id");
      if (!name || !rid) continue;
      auto target = targets.find(std::string(*rid));
      if (target == targets.end()) continue;
      auto part = read_part(archive, target_entry(target->second));
      if (!part) continue;
      // The decoded text is a temporary that lives until this call returns. That is long enough
      // because parse_worksheet copies what it keeps into the sheet.
      sheets.push_back(parse_worksheet(xml_unescape(*name), decode(*part), shared, styles));
    }
  }
  return sheets;
}

// ---- worksheet ----

void read_merges(std::string_view xml, ParsedSheet& sheet) {
  for (const XmlElement& list : find_elements(xml, "mergeCells")) {
    for (const XmlElement& m : find_elements(list.inner, "mergeCell")) {
      auto ref = attribute_value(m.attributes, "ref");
      if (!ref) continue;
      const std::size_t colon = ref->find(':');
      auto a = parse_cell_ref(ref->substr(0, colon));
      // A reference without a colon is a single cell and serves as both corners; the substr above
      // already took it whole.
      auto b = parse_cell_ref(colon == std::string_view::npos ? *ref : ref->substr(colon + 1));
      if (!a || !b) continue;
      // parse_cell_ref returns (column, row), so `second` is the row. Taking the minimum and
      // maximum orders the corners: "B2:D4" and "D4:B2" both give rows 1 to 3 and columns 1 to 3.
      sheet.merges.push_back(MergeRange{std::min(a->second, b->second), std::min(a->first, b->first),
                                        std::max(a->second, b->second), std::max(a->first, b->first)});
    }
  }
}

// Spreads each `col` range over single columns. The file counts from 1 with both ends included:
// min="2" max="4" sets indices 1, 2 and 3. Columns no range mentions keep the default width, and
// where ranges overlap the later width wins.
void read_column_widths(std::string_view xml, ParsedSheet& sheet) {
  constexpr std::uint64_t kAny = std::numeric_limits<std::uint64_t>::max();
  for (const XmlElement& cols : find_elements(xml, "cols")) {
    for (const XmlElement& col : find_elements(cols.inner, "col")) {
      auto min = unsigned_attr(col.attributes, "min", kAny);
      auto max = unsigned_attr(col.attributes, "max", kAny);
      std::uint64_t first = min && *min > 0 ? *min - 1 : 0;
      // Without `max` the range is the one column `first`. The zero checks keep the unsigned
      // subtraction from wrapping round to a huge index.
      std::uint64_t last = max ? (*max > 0 ? *max - 1 : 0) : first;
      // Both ends are cut before the resize below, which would otherwise take its length straight
      // from the file.
      first = std::min(first, kMaxColumnIndex);
      last = std::min(last, kMaxColumnIndex);
      const double width = std::max(double_attr(col.attributes, "width").value_or(kDefaultColumnWidth),
                                    kMinColumnWidth);
      // Has to come before the loop, which writes by index up to and including `last`.
      if (sheet.column_widths.size() <= last) sheet.column_widths.resize(last + 1, kDefaultColumnWidth);
      for (std::uint64_t i = first; i <= last; ++i) sheet.column_widths[i] = width;
      if (is_true(attribute_value(col.attributes, "hidden")) && first <= last) {
        if (sheet.hidden_columns.size() <= last) sheet.hidden_columns.resize(last + 1, false);
        for (std::uint64_t i = first; i <= last; ++i) sheet.hidden_columns[i] = true;
      }
    }
  }
}

// 0-based column of a cell reference's letters; none past `limit`.
std::uint64_t column_of(std::string_view ref) {
  std::uint64_t column = 0;
  for (char c : ref) {
    if (!is_ascii_letter(c)) break;
    // Letters are digits 1 to 26 in base 26: for "AB12", A gives 1 and B gives 1 * 26 + 2 = 28, so
    // the result is index 27.
    column = column * 26 + static_cast<std::uint64_t>(ascii_upper(c) - 'A' + 1);
    // Any reference this long lies far past every limit; stop before overflow.
    if (column > kMaxColumnIndex + 1) break;
  }
  return column > 0 ? column - 1 : 0;
}

// Decides whether something left out was worth reporting: only text in a `v` or an inline `t`
// counts. Rows and cells that carry just formatting do not raise the cut flags.
bool holds_value(std::string_view cell_inner) {
  for (std::string_view tag : {"v", "t"})
    for (const XmlElement& e : find_elements(cell_inner, tag))
      if (!trim_unicode_white_space(e.inner).empty()) return true;
  return false;
}

// Chooses the display text by the cell's `t` attribute. Inline, shared and "str" strings bypass
// number formatting; a value that is not a finite number, such as the error "#N/A", is shown as
// written.
std::string cell_text(const XmlElement& c, const std::vector<std::string>& shared, const SheetStyles& styles,
                      bool has_style, std::uint64_t style) {
  const std::optional<std::string_view> type = attribute_value(c.attributes, "t");
  auto first_v = [&]() -> std::optional<std::string_view> {
    auto vs = find_elements(c.inner, "v");
    if (vs.empty()) return std::nullopt;
    return vs.front().inner;
  };
  if (type == "inlineStr") return joined_t_texts(c.inner);
  if (type == "s") {
    auto v = first_v();
    if (!v) return {};
    auto index = parse_plain_unsigned(trim_unicode_white_space(*v), std::numeric_limits<std::uint64_t>::max());
    // The index comes from the file, so it is checked against the list; an unusable one gives an
    // empty cell.
    return index && *index < shared.size() ? shared[*index] : std::string();
  }
  auto v = first_v();
  const std::string text = v ? xml_unescape(trim_unicode_white_space(*v)) : std::string();
  if (type == "str") return text;
  // Trimmed a second time because unescaping can bring out white space that was written as a
  // character reference, such as "&#32;".
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (type == "b") return trimmed == "1" ? "TRUE" : "FALSE";
  auto number = parse_finite_double(trimmed);
  if (!number) return text;
  std::uint32_t id = 0;
  // A style number past the end of the list falls back to number format 0 instead of reading
  // outside it.
  if (has_style && style < styles.cell_formats.size()) id = styles.cell_formats[style].num_fmt_id;
  return format_cell_number(*number, id, styles.number_formats);
}

// Places rows and cells by their references, which may leave gaps. With r="3" on the first row,
// index 2 is filled and rows 0 and 1 stay empty.
void read_rows(std::string_view xml, ParsedSheet& sheet, const std::vector<std::string>& shared,
               const SheetStyles& styles) {
  constexpr std::uint64_t kAny = std::numeric_limits<std::uint64_t>::max();
  for (const XmlElement& row : find_elements(xml, "row")) {
    auto r = unsigned_attr(row.attributes, "r", kAny);
    // A row without a usable `r` goes right after the last row stored so far.
    const std::uint64_t index = r ? (*r > 0 ? *r - 1 : 0) : sheet.rows.size();
    // Tested before any resize, so a huge row number allocates nothing. Row 5001 has index 5000
    // and is the first to be left out.
    if (sheet.rows.size() >= kMaxSheetRows || index >= kMaxSheetRows) {
      if (holds_value(row.inner)) sheet.rows_cut = true;
      continue;
    }
    // The three lists grow together, because the lines below index all of them with the same row
    // number.
    if (sheet.rows.size() <= index) {
      sheet.rows.resize(index + 1);
      sheet.row_heights.resize(index + 1);
      sheet.hidden_rows.resize(index + 1, false);
    }
    if (is_true(attribute_value(row.attributes, "hidden"))) sheet.hidden_rows[index] = true;
    // A row without `ht` keeps an empty height, which stays distinct from a height of 0; negative
    // values are raised to 0.
    if (auto ht = double_attr(row.attributes, "ht")) sheet.row_heights[index] = std::max(*ht, 0.0);
    // This reference stays valid through the inner loop, which grows only this row and never
    // `sheet.rows`.
    SheetRow& cells = sheet.rows[index];
    for (const XmlElement& c : find_elements(row.inner, "c")) {
      auto ref = attribute_value(c.attributes, "r");
      // A cell without a reference goes after the last cell stored in this row.
      const std::uint64_t column = !ref ? cells.size() : column_of(*ref);
      if (column >= kMaxSheetColumns) {
        if (holds_value(c.inner)) sheet.columns_cut = true;
        continue;
      }
      // Columns skipped by the file are filled with empty, unstyled cells, so the index in the row
      // remains the column number.
      if (cells.size() <= column) extend_cell_records(cells, column + 1, SheetCell{});
      SheetCell cell;
      auto s = unsigned_attr(c.attributes, "s", kAny);
      cell.has_style = s.has_value();
      cell.style = s.value_or(0);
      cell.text = cell_text(c, shared, styles, cell.has_style, cell.style);
      // The whole record is replaced, so if a reference occurs twice in a row the later cell wins.
      cells[column] = std::move(cell);
    }
  }
}

}  // namespace

// Returns matches in document order as views into `text`. The scan resumes after each closing tag,
// so an element nested in a match is not listed by itself; callers reach it by scanning `inner`.
// An element that is never closed ends the scan, and the matches before it are kept.
std::vector<XmlElement> find_elements(std::string_view text, std::string_view tag) {
  std::vector<XmlElement> out;
  const std::string open = "<" + std::string(tag);
  const std::string close = "</" + std::string(tag) + ">";
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = text.find(open, pos);
    if (at == std::string_view::npos) break;
    const std::size_t after = at + open.size();
    // A tag name that ends the text has no following character, so the read of text[after] below
    // would be out of range.
    if (after >= text.size()) break;
    if (!ends_name(text[after])) {
      pos = after;
      continue;
    }
    const std::size_t gt = text.find('>', after);
    if (gt == std::string_view::npos) break;
    // A self-closing element such as `<c r="A1"/>` has no closing tag to look for. It is reported
    // with empty `inner`, and the slash is removed from its attributes.
    if (text[gt - 1] == '/') {
      std::string_view attrs = text.substr(after, gt - after);
      while (!attrs.empty() && attrs.back() == '/') attrs.remove_suffix(1);
      out.push_back(XmlElement{trim_unicode_white_space(attrs), {}});
      pos = gt + 1;
      continue;
    }
    const std::size_t end = text.find(close, gt + 1);
    if (end == std::string_view::npos) break;
    out.push_back(
        XmlElement{trim_unicode_white_space(text.substr(after, gt - after)), text.substr(gt + 1, end - gt - 1)});
    pos = end + close.size();
  }
  return out;
}

// Returns the raw text between the quotes as a view into `attributes`. Callers that need
// references decoded pass it to xml_unescape themselves.
std::optional<std::string_view> attribute_value(std::string_view attributes, std::string_view name) {
  const std::string pattern = std::string(name) + "=\"";
  const std::size_t at = attributes.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + pattern.size();
  const std::size_t end = attributes.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return attributes.substr(start, end - start);
}

namespace {

// Decimal and hexadecimal character references ("&#922;", "&#x39A;") as
// their characters; references to no Unicode scalar value stay as written.
std::string decode_numeric_references(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = text.find("&#", pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    const std::size_t semi = text.find(';', at + 2);
    // Without a semicolon the body is empty, which the validity test below turns down, so "&#"
    // stays as ordinary text.
    std::string_view body = semi == std::string_view::npos ? std::string_view() : text.substr(at + 2, semi - at - 2);
    const bool hex = !body.empty() && (body.front() == 'x' || body.front() == 'X');
    if (hex) body.remove_prefix(1);
    std::uint32_t value = 0;
    // Eight digits are the most that cannot overflow 32 bits: eight hexadecimal digits reach
    // exactly 0xFFFFFFFF, and eight decimal ones stay below 100 million.
    bool valid = !body.empty() && body.size() <= 8;
    for (char c : body) {
      const int d = digit_value_in_base(c, hex ? 16 : 10);
      if (!valid || d < 0) {
        valid = false;
        break;
      }
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    // For "&#x39A;" the body "39A" gives 3 * 256 + 9 * 16 + 10 = 922, the same character as
    // "&#922;". Zero, surrogates and values past the Unicode range are turned down.
    if (valid && value != 0 && is_unicode_scalar(value)) {
      append_utf8(out, static_cast<char32_t>(value));
      pos = semi + 1;
    } else {
      // Only the two opening characters are copied and the scan goes on right after them, so a
      // valid reference further along is still decoded.
      out += "&#";
      pos = at + 2;
    }
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string xml_unescape(std::string_view text) {
  std::string out(text);
  if (text.find('&') == std::string_view::npos) return out;
  // The order matters: the ampersand comes last, so "&amp;lt;" becomes the literal text "&lt;" and
  // not "<".
  static constexpr std::pair<std::string_view, std::string_view> kSteps[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"", ""}, {"&amp;", "&"}};
  for (const auto& [from, to] : kSteps) {
    if (from.empty()) {
      // Character references before the ampersand, so "&amp;#65;" stays
      // "&#65;".
      out = decode_numeric_references(out);
      continue;
    }
    std::string next;
    std::size_t pos = 0;
    while (true) {
      const std::size_t at = out.find(from, pos);
      if (at == std::string::npos) break;
      next.append(out, pos, at - pos);
      next += to;
      pos = at + from.size();
    }
    next.append(out, pos, std::string::npos);
    out = std::move(next);
  }
  return out;
}

// Letters build the column and digits the row, and other characters are passed over, so "$B$12"
// reads like "B12": column 2 and row 12, returned as (1, 11). Without a letter there is no result.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cell_ref(std::string_view ref) {
  std::uint64_t column = 0;
  bool letter = false;
  std::string digits;
  for (char c : ref) {
    if (is_ascii_letter(c)) {
      letter = true;
      column = column * 26 + static_cast<std::uint64_t>(ascii_upper(c) - 'A' + 1);
      // Checked at every letter, which keeps the 64-bit sum from overflowing on long input and
      // makes the narrowing to 32 bits below lossless.
      if (column > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      digits += c;
    }
  }
  if (!letter) return std::nullopt;
  auto row = parse_plain_unsigned(digits, std::numeric_limits<std::uint32_t>::max());
  if (!row) return std::nullopt;
  const auto col0 = static_cast<std::uint32_t>(column > 0 ? column - 1 : 0);
  const auto row0 = static_cast<std::uint32_t>(*row > 0 ? *row - 1 : 0);
  return std::pair{col0, row0};
}

// Makes three separate passes over the same text, each filling its own fields of the sheet. The
// strings and styles must be complete by now, since cell text is settled here and not looked up
// again.
ParsedSheet parse_worksheet(std::string name, std::string_view xml, const std::vector<std::string>& shared_strings,
                            const SheetStyles& styles) {
  ParsedSheet sheet;
  sheet.name = std::move(name);
  read_merges(xml, sheet);
  read_column_widths(xml, sheet);
  read_rows(xml, sheet, shared_strings, styles);
  return sheet;
}

// Used when the workbook part gives no sheet, so the name has to come from the entry:
// "xl/worksheets/sheet1.xml" becomes "sheet1".
std::optional<ParsedSheet> read_sheet_entry(const ZipArchive& archive, const std::string& entry,
                                            const std::vector<std::string>& shared_strings,
                                            const SheetStyles& styles) {
  auto bytes = read_part(archive, entry);
  if (!bytes) return std::nullopt;
  std::string_view name = entry;
  if (name.starts_with(kWorksheetFolder)) name.remove_prefix(kWorksheetFolder.size());
  while (name.ends_with(".xml")) name.remove_suffix(4);
  return parse_worksheet(std::string(name), decode(*bytes), shared_strings, styles);
}

// Keeps the order of `entries`; one that cannot be read is left out without stopping the others.
std::vector<ParsedSheet> collect_parsed_sheets(const std::vector<std::string>& entries, const ZipArchive& archive,
                                               const std::vector<std::string>& shared_strings,
                                               const SheetStyles& styles) {
  std::vector<ParsedSheet> sheets;
  for (const std::string& entry : entries) {
    if (auto sheet = read_sheet_entry(archive, entry, shared_strings, styles)) sheets.push_back(std::move(*sheet));
  }
  return sheets;
}

std::vector<std::vector<std::string>> collect_cloned_string_lists(const std::vector<std::string>& list,
                                                                  std::size_t count) {
  return std::vector<std::vector<std::string>>(count, list);
}

void extend_cell_records(SheetRow& row, std::size_t length, const SheetCell& filler) { row.resize(length, filler); }

Result<Workbook> read_workbook(ByteSpan bytes) {
  PV_TRY(archive, ZipArchive::open(bytes));
  // Done before any part is read, because read_part would only log an oversized part and carry on
  // without it.
  if (auto refused = oversized_part(archive)) return std::unexpected(*refused);
  Workbook book;
  const std::vector<std::string> shared = read_shared_strings(archive);
  book.styles = read_styles(archive);
  book.sheets = sheets_in_print_order(archive, shared, book.styles);
  // Reached when the workbook part or its relationships are missing, or when none of the listed
  // sheets could be read. Sorting makes the result independent of the order of entries in the
  // archive.
  if (book.sheets.empty()) {
    std::vector<std::string> names = collect_worksheet_entries(archive.entries());
    std::sort(names.begin(), names.end());
    book.sheets = collect_parsed_sheets(names, archive, shared, book.styles);
  }
  // May hold no sheets at all, which is not an error here; the caller has to check for it.
  return book;
}

}  // namespace parvela::engine::convert::xlsx_import
