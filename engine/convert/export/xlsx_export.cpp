/*
 * Turns pages into a spreadsheet workbook, a zip package of XML parts. pdf_to_xlsx takes the cells
 * of each page from page_cells, which falls back to one paragraph a row when table detection is on
 * but the cells read as prose, and puts them on a sheet per page or all on one. write_xlsx_package
 * then joins cells that share a position, collects the fonts and strings of all sheets, and writes
 * the parts. The parts refer to each other by position, so the order of sheets, fonts, strings and
 * styles must agree between the functions that write them.
 */
#include "engine/convert/export/xlsx_export.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "engine/content/interpreter.h"
#include "engine/convert/layout/text_flow.h"
#include "engine/convert/layout/text_runs.h"
#include "engine/convert/package/xml_text.h"
#include "engine/convert/package/zip_writer.h"
#include "engine/document/document.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::convert {
namespace {

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kPackageRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kOfficeRelsNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kDefaultFontName = "Calibri";
constexpr std::uint32_t kDefaultFontSize = 110;
// The built-in "0.00%" format.
constexpr int kPercentFormat = 10;
// Column widths in characters: 1.1 per character of the longest line,
// kept readable for short texts and bounded for long ones.
constexpr double kWidthPerChar = 1.1;
constexpr double kMinColumnWidth = 6.0;
constexpr double kMaxColumnWidth = 60.0;
// Whole numbers below this are written without a fraction.
constexpr double kIntegerLimit = 1e15;
// Cells of a table found by alignment alone are short: when the cells of
// the rows with two or more of them hold more words than this (the
// median), they are the lines of text columns, and the page is prose.
constexpr std::size_t kMaxTableCellWords = 6;
// Longer than a line of a table cell.
constexpr std::size_t kLongCellBytes = 80;

// ---- fonts and shared strings ----

FontKey font_of(const TableCell& cell) {
  FontKey key;
  key.name = cell.font_name;
  // Sizes are kept in whole tenths, cut off rather than rounded, so sizes that differ by less can
  // share one font: 10.57 becomes 105, which font_size_text writes as 10.5.
  double tenths = cell.font_size * 10;
  if (!(tenths > 0)) tenths = 0;  // NaN and negatives
  // The cap comes before the cast because converting a double outside the integer's range is
  // undefined.
  key.size = tenths >= 4294967295.0 ? 0xFFFF'FFFFu : static_cast<std::uint32_t>(tenths);
  key.bold = cell.bold;
  key.italic = cell.italic;
  key.color = cell.color;
  return key;
}

// Hash for the font table. The two flags are packed into two bits and the colour into 24, so
// different combinations give different values to mix in.
struct FontKeyHash {
  std::size_t operator()(const FontKey& k) const {
    std::size_t h = std::hash<std::string>{}(k.name);
    auto mix = [&](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(k.size);
    mix((std::size_t{k.bold} << 1) | std::size_t{k.italic});
    mix((std::size_t{k.color[0]} << 16) | (std::size_t{k.color[1]} << 8) | k.color[2]);
    return h;
  }
};

// The fonts and strings of the whole workbook, each stored once. A map's value is the position of
// its key in the vector beside it, and the XML refers to that position, so entries may be appended
// but not reordered or removed.
struct StyleTables {
  std::vector<FontKey> fonts;
  std::unordered_map<FontKey, std::size_t, FontKeyHash> font_index;
  std::vector<std::string> strings;
  std::unordered_map<std::string, std::size_t> string_index;
};

// Gives each distinct font and text a number in order of first appearance. The default font goes
// in first and so is font 0, the one the base cell style uses.
StyleTables collect_styles(const std::vector<SheetGrid>& grids) {
  StyleTables t;
  FontKey base;
  base.name = kDefaultFontName;
  base.size = kDefaultFontSize;
  t.fonts.push_back(base);
  t.font_index.emplace(base, 0);
  for (const SheetGrid& grid : grids) {
    for (const auto& [key, entry] : grid.entries) {
      // The size before the push is the position the new element will get; emplace leaves a known
      // key and its number alone.
      if (t.font_index.emplace(entry.font, t.fonts.size()).second) t.fonts.push_back(entry.font);
      if (t.string_index.emplace(entry.text, t.strings.size()).second) t.strings.push_back(entry.text);
    }
  }
  return t;
}

// ---- numbers ----

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_ascii_digit);
}

// Digits of an integer part, commas removed when they group by three.
std::optional<std::string> integer_digits(std::string_view part) {
  // A leading zero is accepted only in "0" itself, so a code such as "007" stays text and keeps
  // its zeros, while "0.5" still reads as a number.
  if (part.empty() || (part.size() > 1 && part.front() == '0')) return std::nullopt;
  if (part.find(',') == std::string_view::npos) {
    if (!all_digits(part)) return std::nullopt;
    return std::string(part);
  }
  std::string digits;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    std::size_t comma = part.find(',', start);
    std::string_view group = part.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Only the first group may be shorter than three digits: "1,234,567" gives "1234567", while
    // "12,34" and ",123" are refused.
    bool sized = first ? (group.size() >= 1 && group.size() <= 3) : group.size() == 3;
    if (!sized || !all_digits(group)) return std::nullopt;
    digits += group;
    first = false;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return digits;
}

// Writes a number as plain decimal digits, without an exponent, with at most ten places after the
// point.
std::string format_number(double value) {
  if (value == std::trunc(value) && std::abs(value) < kIntegerLimit) {
    if (value == 0) return "0";  // also negative zero
    return fmt::format("{:.0f}", value);
  }
  // Ten places are written and the trailing zeros cut: 0.125 goes through "0.1250000000" to
  // "0.125". The zeros stop at the point, so those of a large whole number survive, and the point
  // is then removed on its own.
  std::string text = fmt::format("{:.10f}", value);
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// ---- XML text ----

std::string escaped(std::string_view text) { return xml_escape(text); }

// Declares the type of each part. The sheet names here must match the paths write_xlsx_package
// stores the worksheets under, which count from 1.
std::string content_types_part(std::size_t sheet_count) {
  std::string x(kXmlDeclaration);
  x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n";
  x += "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n";
  x += "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n";
  x += "  <Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>\n";
  x += "  <Override PartName=\"/xl/sharedStrings.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>\n";
  x += "  <Override PartName=\"/xl/styles.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>\n";
  for (std::size_t n = 1; n <= sheet_count; ++n)
    x += fmt::format(
        "  <Override PartName=\"/xl/worksheets/sheet{}.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>\n",
        n);
  x += "</Types>";
  return x;
}

std::string package_rels_part() {
  std::string x(kXmlDeclaration);
  x += fmt::format("<Relationships xmlns=\"{}\">\n", kPackageRelsNs);
  x += fmt::format("  <Relationship Id=\"rId1\" Type=\"{}/officeDocument\" Target=\"xl/workbook.xml\"/>\n",
                   kOfficeRelsNs);
  x += "</Relationships>";
  return x;
}

std::string shared_strings_part(const std::vector<std::string>& strings) {
  std::string x(kXmlDeclaration);
  x += fmt::format("<sst xmlns=\"{}\" count=\"{}\" uniqueCount=\"{}\">\n", kMainNs, strings.size(), strings.size());
  for (const std::string& s : strings) {
    x += "  <si><t>";
    append_xml_escaped(x, s);
    x += "</t></si>\n";
  }
  x += "</sst>";
  return x;
}

// Built from integers, so 105 gives "10.5" and 110 gives "11" with no rounding.
std::string font_size_text(std::uint32_t tenths) {
  if (tenths % 10 == 0) return fmt::format("{}", tenths / 10);
  return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

void append_fonts(std::string& x, const std::vector<FontKey>& fonts) {
  x += fmt::format("  <fonts count=\"{}\">\n", fonts.size());
  for (const FontKey& f : fonts) {
    x += "    <font>\n";
    if (f.bold) x += "      <b/>\n";
    if (f.italic) x += "      <i/>\n";
    x += fmt::format("      <sz val=\"{}\"/>\n", font_size_text(f.size));
    // Black, the all-zero colour, is left out and so falls to the application's default text
    // colour.
    if (f.color != std::array<std::uint8_t, 3>{})
      x += fmt::format("      <color rgb=\"FF{:02X}{:02X}{:02X}\"/>\n", f.color[0], f.color[1], f.color[2]);
    x += fmt::format("      <name val=\"{}\"/>\n", escaped(f.name));
    x += "    </font>\n";
  }
  x += "  </fonts>\n";
}

// Writes the fonts, borders and cell styles. The cell styles are laid out in blocks: without
// borders, then with thin ones if has_grids is set; in each block the general format comes before
// the percent format, and under each format there is one style per font. worksheet_part computes
// its style numbers from this layout, so the two must change together.
std::string styles_part(const std::vector<FontKey>& fonts, bool has_grids) {
  std::string x(kXmlDeclaration);
  x += fmt::format("<styleSheet xmlns=\"{}\">\n", kMainNs);
  append_fonts(x, fonts);
  // Spreadsheet applications reserve the first two fills for these patterns, so both are written
  // although the cells use only fill 0.
  x += "  <fills count=\"2\">\n";
  x += "    <fill><patternFill patternType=\"none\"/></fill>\n";
  x += "    <fill><patternFill patternType=\"gray125\"/></fill>\n";
  x += "  </fills>\n";
  x += fmt::format("  <borders count=\"{}\">\n", has_grids ? 2 : 1);
  x += "    <border><left/><right/><top/><bottom/><diagonal/></border>\n";
  if (has_grids) {
    x += "    <border>\n";
    for (std::string_view side : {"left", "right", "top", "bottom"})
      x += fmt::format("      <{0} style=\"thin\"><color rgb=\"FF000000\"/></{0}>\n", side);
    x += "      <diagonal/>\n";
    x += "    </border>\n";
  }
  x += "  </borders>\n";
  x += "  <cellStyleXfs count=\"1\">\n";
  x += "    <xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>\n";
  x += "  </cellStyleXfs>\n";
  std::size_t blocks = has_grids ? 2 : 1;
  // Two formats per block: three fonts make 6 styles without borders and 12 with them.
  x += fmt::format("  <cellXfs count=\"{}\">\n", blocks * 2 * fonts.size());
  for (std::size_t b = 0; b < blocks; ++b) {
    for (int format : {0, kPercentFormat}) {
      for (std::size_t f = 0; f < fonts.size(); ++f) {
        x += fmt::format("    <xf numFmtId=\"{}\" fontId=\"{}\" fillId=\"0\" borderId=\"{}\" xfId=\"0\"", format, f, b);
        if (f != 0) x += " applyFont=\"1\"";
        if (format == kPercentFormat) x += " applyNumberFormat=\"1\"";
        if (b == 1) x += " applyBorder=\"1\"";
        x += " applyAlignment=\"1\">\n";
        x += "      <alignment vertical=\"center\" wrapText=\"1\"/>\n";
        x += "    </xf>\n";
      }
    }
  }
  x += "  </cellXfs>\n";
  x += "</styleSheet>";
  return x;
}

// Lists the sheets in order. The r:id of sheet n is rId(n + 1), because workbook_rels_part gives
// rId1 to the shared strings; the first sheet is therefore rId2 in both parts.
std::string workbook_part(const std::vector<SheetGrid>& grids) {
  std::string x(kXmlDeclaration);
  x += fmt::format("<workbook xmlns=\"{}\"\n          xmlns:r=\"{}\">\n", kMainNs, kOfficeRelsNs);
  x += "  <sheets>\n";
  for (std::size_t n = 1; n <= grids.size(); ++n)
    x += fmt::format("    <sheet name=\"{}\" sheetId=\"{}\" r:id=\"rId{}\"/>\n", escaped(grids[n - 1].name), n,
                     n + 1);
  x += "  </sheets>\n";
  x += "</workbook>";
  return x;
}

std::string workbook_rels_part(std::size_t sheet_count) {
  std::string x(kXmlDeclaration);
  x += fmt::format("<Relationships xmlns=\"{}\">\n", kPackageRelsNs);
  x += fmt::format("  <Relationship Id=\"rId1\" Type=\"{}/sharedStrings\" Target=\"sharedStrings.xml\"/>\n",
                   kOfficeRelsNs);
  x += fmt::format("  <Relationship Id=\"rIdStyles\" Type=\"{}/styles\" Target=\"styles.xml\"/>\n", kOfficeRelsNs);
  for (std::size_t n = 1; n <= sheet_count; ++n)
    x += fmt::format("  <Relationship Id=\"rId{}\" Type=\"{}/worksheet\" Target=\"worksheets/sheet{}.xml\"/>\n",
                     n + 1, kOfficeRelsNs, n);
  x += "</Relationships>";
  return x;
}

// ---- worksheets ----

std::size_t longest_line(std::string_view text) {
  std::size_t longest = 0;
  std::size_t start = 0;
  // Using <= lets a text that ends in a line feed run one more, empty round; substr at exactly the
  // size is valid and gives an empty view.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Counts the bytes that do not continue a UTF-8 sequence, which gives code points: "é" takes
    // two bytes but counts once.
    std::size_t chars = static_cast<std::size_t>(
        std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    longest = std::max(longest, chars);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return longest;
}

// Width per column, taken from the widest entry in it. A longest line of 20 characters gives 22.0,
// one of 3 is raised to 6.0 and one of 100 is held at 60.0. Columns without entries get no width.
std::map<std::uint32_t, double> column_widths(const SheetGrid& grid) {
  std::map<std::uint32_t, double> widths;
  for (const auto& [key, entry] : grid.entries) {
    double width = std::clamp(kWidthPerChar * static_cast<double>(longest_line(entry.text)), kMinColumnWidth,
                              kMaxColumnWidth);
    auto [it, added] = widths.emplace(key.second, width);
    if (!added) it->second = std::max(it->second, width);
  }
  return widths;
}

// A merged rectangle, 0-based, with both corners included.
struct MergeArea {
  std::uint32_t row0, col0, row1, col1;
};

bool intersects(const MergeArea& a, const MergeArea& b) {
  return a.row0 <= b.row1 && b.row0 <= a.row1 && a.col0 <= b.col1 && b.col0 <= a.col1;
}

// Whether the row holds a cell between the two columns, both included. The entries are sorted by
// row and then column, so the first one at or after col0 settles it without a scan.
bool entry_in(const std::map<GridKey, GridEntry>& entries, std::uint32_t row, std::uint32_t col0, std::uint32_t col1) {
  auto it = entries.lower_bound({row, col0});
  return it != entries.end() && it->first.first == row && it->first.second <= col1;
}

std::uint32_t last_index(std::uint32_t start, std::uint32_t span) {
  // Added in 64 bits so that a large span cannot wrap round to a small index; an end past the
  // largest index is held there.
  std::uint64_t last = std::uint64_t{start} + span - 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(last, 0xFFFF'FFFFu));
}

// Merged areas in grid order. Spans from detection can reach over other
// cells or over each other, which spreadsheet applications treat as a
// damaged file: an area is cut short before the first cell or earlier area
// in its way, first along its row, then downwards, and dropped when only
// its own cell is left.
std::vector<MergeArea> merge_areas(const std::map<GridKey, GridEntry>& entries) {
  std::vector<MergeArea> areas;
  for (const auto& [key, entry] : entries) {
    if (entry.row_span <= 1 && entry.col_span <= 1) continue;
    auto [row, col] = key;
    MergeArea area{row, col, last_index(row, entry.row_span), last_index(col, entry.col_span)};
    if (area.col1 > col) {
      // The next entry in grid order is the nearest cell to the right, if it is in the same row. A
      // cell at column 0 spanning four columns, with another at column 2, is cut to columns 0 and
      // 1.
      auto next = entries.upper_bound({row, col});
      if (next != entries.end() && next->first.first == row && next->first.second <= area.col1)
        area.col1 = next->first.second - 1;
    }
    // An earlier area that covers this row but starts further right comes from a row above. Those
    // starting to the left need no test: they were already cut short before this cell.
    for (const MergeArea& other : areas)
      if (other.row0 <= row && row <= other.row1 && other.col0 > col && other.col0 <= area.col1)
        area.col1 = other.col0 - 1;
    // Visit only the rows below that hold cells.
    for (auto it = entries.upper_bound({row, 0xFFFF'FFFFu}); it != entries.end() && it->first.first <= area.row1;) {
      std::uint32_t r = it->first.first;
      // The check uses the width as already cut, so the columns must be settled first. A 3 by 3
      // span at row 0, column 0 with a cell at row 2, column 1 ends at row 1, which is A1:C2.
      if (entry_in(entries, r, col, area.col1)) {
        area.row1 = r - 1;
        break;
      }
      // On the largest row r + 1 would wrap to 0 and send the search back to the top of the grid.
      if (r == 0xFFFF'FFFFu) break;
      it = entries.lower_bound({r + 1, 0});
    }
    for (const MergeArea& other : areas)
      if (other.row0 > row && intersects(other, area)) area.row1 = std::min(area.row1, other.row0 - 1);
    if (area.row1 == row && area.col1 == col) continue;
    areas.push_back(area);
  }
  return areas;
}

// Turns 0-based positions into a reference such as AB5 for row 4, column 27. The row is widened
// first so that adding 1 cannot overflow.
std::string cell_reference(std::uint32_t row, std::uint32_t col) {
  return column_letters(col) + std::to_string(std::uint64_t{row} + 1);
}

// Writes one sheet. The tables must come from collect_styles over grids that include this one,
// since every font and text is looked up with at(), which throws on a missing key. The format
// fixes the order of the sections: columns, then the cells, then the merged areas.
std::string worksheet_part(const SheetGrid& grid, const StyleTables& tables, bool ruled) {
  std::string x;
  x.reserve(512 + 120 * grid.entries.size());
  x += kXmlDeclaration;
  x += fmt::format("<worksheet xmlns=\"{}\">\n", kMainNs);
  if (!grid.entries.empty()) {
    x += "  <cols>\n";
    for (const auto& [col, width] : column_widths(grid))
      x += fmt::format("    <col min=\"{0}\" max=\"{0}\" width=\"{1:.1f}\" customWidth=\"1\"/>\n",
                       std::uint64_t{col} + 1, width);
    x += "  </cols>\n";
  }
  x += "  <sheetData>\n";
  const std::size_t font_count = tables.fonts.size();
  // Skips the two formats of the block without borders. With three fonts, a bordered percent cell
  // in font 1 has style 6 + 3 + 1 = 10. A ruled sheet needs styles written with has_grids set.
  const std::size_t block = ruled ? 2 * font_count : 0;
  std::optional<std::uint32_t> open_row;
  for (const auto& [key, entry] : grid.entries) {
    // The entries come sorted by row and then column, so a change of row closes the open one, and
    // both rows and cells are written in ascending order as the format requires.
    if (open_row != key.first) {
      if (open_row) x += "    </row>\n";
      x += fmt::format("    <row r=\"{}\">\n", std::uint64_t{key.first} + 1);
      open_row = key.first;
    }
    std::size_t font = tables.font_index.at(entry.font);
    std::string ref = cell_reference(key.first, key.second);
    // The text is read as a number only here. A number's value is written into the cell itself,
    // other text as its position in the shared strings; style 0 is the default and its attribute
    // is left out.
    if (auto number = read_cell_number(entry.text)) {
      std::size_t style = block + (number->percent ? font_count : 0) + font;
      x += fmt::format("      <c r=\"{}\" t=\"n\"{}><v>{}</v></c>\n", ref,
                       style ? fmt::format(" s=\"{}\"", style) : std::string(), number->text);
    } else {
      std::size_t style = block + font;
      x += fmt::format("      <c r=\"{}\" t=\"s\"{}><v>{}</v></c>\n", ref,
                       style ? fmt::format(" s=\"{}\"", style) : std::string(), tables.string_index.at(entry.text));
    }
  }
  if (open_row) x += "    </row>\n";
  x += "  </sheetData>\n";
  std::vector<MergeArea> areas = merge_areas(grid.entries);
  if (!areas.empty()) {
    x += fmt::format("  <mergeCells count=\"{}\">\n", areas.size());
    for (const MergeArea& a : areas)
      x += fmt::format("    <mergeCell ref=\"{}:{}\"/>\n", cell_reference(a.row0, a.col0), cell_reference(a.row1, a.col1));
    x += "  </mergeCells>\n";
  }
  x += "</worksheet>";
  return x;
}

// ---- pages ----

std::uint32_t max_row_offset(const std::vector<TableCell>& cells) {
  // The row at which the next page may start on a shared sheet: with a last row of 7 it is 9,
  // leaving row 8 empty. A page without cells still takes up two rows.
  if (cells.empty()) return 2;
  std::uint32_t top = 0;
  for (const TableCell& c : cells) top = std::max(top, c.row);
  return top + 2;
}

// Counts runs of characters between ASCII blanks; a no-break space does not end a word.
std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (!blank && !in_word) ++words;
    in_word = !blank;
  }
  return words;
}

// Whether most of the cells' text lies in cells longer than a table's:
// the text of the page runs in paragraphs around what the grid or the
// alignment found (a figure's boxes or labels beside columns of text).
bool mostly_long(const std::vector<TableCell>& cells) {
  std::size_t bytes = 0, long_bytes = 0;
  for (const TableCell& c : cells) {
    bytes += c.text.size();
    if (c.text.size() > kLongCellBytes) long_bytes += c.text.size();
  }
  // Weighs bytes rather than cells, so a few paragraphs outweigh many labels: 50 labels of 4 bytes
  // and two paragraphs of 150 give 600 > 500. Cells without text give false.
  return 2 * long_bytes > bytes;
}

// Whether cells found by alignment on a page without a drawn grid make a
// table: two rows or more of two cells or more, short cells in them, and
// most of the text in short cells.
bool holds_table(const std::vector<TableCell>& cells) {
  if (mostly_long(cells)) return false;
  std::map<std::uint32_t, std::vector<const TableCell*>> rows;
  for (const TableCell& c : cells) rows[c.row].push_back(&c);
  std::vector<std::size_t> words;
  std::size_t wide_rows = 0;
  for (const auto& [row, members] : rows) {
    // A row with one cell, such as a title or a note, says nothing about columns and is left out
    // of the count and the median.
    if (members.size() < 2) continue;
    ++wide_rows;
    for (const TableCell* c : members) words.push_back(word_count(c->text));
  }
  if (wide_rows < 2) return false;
  // Two wide rows hold at least four cells, so the middle element exists. For an even count it is
  // the upper of the two middle ones: 1, 2, 3 and 9 words give 3, which passes as a table.
  std::nth_element(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(words.size() / 2), words.end());
  return words[words.size() / 2] <= kMaxTableCellWords;
}

// A page of prose: its paragraphs as the text flow reads them (columns one
// after the other), one a row in the first column, each in the style most
// of its text has. A word a hyphen breaks at a line end is joined again
// without it, as the page's plain text reads.
std::vector<TableCell> paragraph_cells(const std::vector<FlowParagraph>& paragraphs) {
  std::vector<TableCell> cells;
  for (const FlowParagraph& paragraph : paragraphs) {
    std::string text;
    // Each style with the bytes of text in it; a paragraph has few.
    std::vector<std::pair<FlowStyle, std::size_t>> share;
    for (std::size_t l = 0; l < paragraph.lines.size(); ++l) {
      const FlowLine& line = paragraph.lines[l];
      // Lines are joined with one space, unless the line before ended in a broken word or the text
      // already ends in a space.
      if (l > 0 && !paragraph.lines[l - 1].hyphenated && !text.empty() && text.back() != ' ') text += ' ';
      for (const FlowRun& run : line.runs) {
        text += run.text;
        // A linear search also keeps the styles in order of first use, which decides ties below.
        auto it = std::find_if(share.begin(), share.end(), [&](const auto& s) { return s.first == run.style; });
        if (it == share.end()) share.emplace_back(run.style, run.text.size());
        else it->second += run.text.size();
      }
      // Takes off one hyphen, and any spaces after it, so that "exam-" and "ple" join as
      // "example". The last line of a paragraph keeps its hyphen, as nothing follows to join it
      // to.
      if (line.hyphenated && l + 1 < paragraph.lines.size()) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (!text.empty() && text.back() == '-') text.pop_back();
      }
    }
    const std::string_view trimmed = trim_unicode_white_space(text);
    if (trimmed.empty()) continue;
    TableCell cell;
    cell.text = std::string(trimmed);
    // The row is the number of cells kept so far, so skipped blank paragraphs leave no gap.
    cell.row = static_cast<std::uint32_t>(cells.size());
    // max_element returns the first of equal values, so on a tie the style that appears first
    // wins.
    const auto main = std::max_element(share.begin(), share.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    if (main != share.end()) {
      const FlowStyle& style = main->first;
      cell.font_name = style.font_family;
      cell.font_size = style.font_size;
      cell.bold = style.bold;
      cell.italic = style.italic;
      cell.color = style.color;
    }
    cells.push_back(std::move(cell));
  }
  return cells;
}

// Reads one page as cells. Where ruled is given, it receives whether the cells come from a drawn
// grid, which later decides their borders.
Result<std::vector<TableCell>> page_cells(const Document& document, std::size_t page, const TableExportOptions& options,
                                          const std::shared_ptr<FontObjectCache>& fonts, bool* ruled) {
  PV_TRY(runs, extract_text_runs(document, page, fonts));
  std::optional<RulingGrid> grid;
  if (options.detect_tables) grid = detect_ruling_grid(document, page);
  if (ruled) *ruled = grid.has_value();
  std::vector<TableCell> cells = table_cells_from_runs(std::move(runs), grid, options);
  // The table cells stand when detection is off, when there are none, or when they pass the test
  // for their kind: with a drawn grid most text must not lie in long cells, without one they must
  // also look like a table. Otherwise the page is read a second time, as glyphs, for its
  // paragraphs.
  if (!options.detect_tables || cells.empty() || (grid ? !mostly_long(cells) : holds_table(cells))) return cells;
  PV_TRY(glyphs, page_styled_glyphs(document, page, fonts));
  std::vector<TableCell> prose = paragraph_cells(flow_paragraphs(glyphs));
  // The flow reads no text where the runs had some: keep what they gave.
  if (prose.empty()) return cells;
  // Paragraphs do not follow the drawn grid, so they must not get its borders.
  if (ruled) *ruled = false;
  return prose;
}

}  // namespace

// Turns each sheet's list of cells into a map ordered by row and column, the order in which the
// worksheet is written and merged areas are found.
std::vector<SheetGrid> build_sheet_grid(const std::vector<XlsxSheet>& sheets) {
  std::vector<SheetGrid> grids;
  grids.reserve(sheets.size());
  for (const XlsxSheet& sheet : sheets) {
    SheetGrid grid;
    grid.name = sheet.name;
    for (const TableCell& cell : sheet.cells) {
      auto [it, added] = grid.entries.try_emplace({cell.row, cell.col});
      GridEntry& entry = it->second;
      if (added) {
        entry.text = cell.text;
        entry.font = font_of(cell);
        entry.row_span = cell.row_span;
        entry.col_span = cell.col_span;
      } else {
        // Cells at the same position become one: the texts are joined with a space, the first
        // cell's font stays and the larger spans win. "12" and "34" become "12 34", which
        // read_cell_number then leaves as text.
        entry.text += ' ';
        entry.text += cell.text;
        entry.row_span = std::max(entry.row_span, cell.row_span);
        entry.col_span = std::max(entry.col_span, cell.col_span);
      }
    }
    grids.push_back(std::move(grid));
  }
  return grids;
}

std::optional<CellNumber> read_cell_number(std::string_view text) {
  // Trim Unicode white space (spaces, no-break spaces, line feeds...).
  std::string_view s = trim_unicode_white_space(text);
  if (s.empty()) return std::nullopt;
  bool percent = false;
  // The percent sign is taken off before the minus sign, and neither may stand alone. In "-12.5%"
  // this leaves "12.5" for the digits; "12 %" stays text because of the space left behind.
  if (s.back() == '%') {
    percent = true;
    s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
  }
  bool negative = false;
  if (s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
  }
  std::size_t point = s.find('.');
  // With no point, find gives npos and substr takes the whole text. The integer part may not be
  // empty, so ".5" stays text, and so does "1.234.567", whose fraction holds a second point.
  std::string_view integer = s.substr(0, point);
  std::optional<std::string_view> fraction;
  if (point != std::string_view::npos) fraction = s.substr(point + 1);
  auto digits = integer_digits(integer);
  if (!digits) return std::nullopt;
  if (fraction && (fraction->empty() || !all_digits(*fraction))) return std::nullopt;
  std::string literal = (negative ? "-" : "") + *digits;
  if (fraction) literal += "." + std::string(*fraction);
  double value = 0;
  // from_chars ignores the locale, so the point is the decimal sign on every system.
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  // Digits past the range of a double stay text rather than becoming "inf".
  if (ec != std::errc() || end != literal.data() + literal.size() || !std::isfinite(value)) return std::nullopt;
  // A percent cell stores the fraction and leaves the display to its format: "12.5%" is written as
  // 0.125.
  if (percent) value /= 100;
  return CellNumber{format_number(value), percent};
}

std::string column_letters(std::uint32_t col) {
  std::string letters;
  std::uint64_t c = col;
  while (true) {
    letters.insert(letters.begin(), static_cast<char>('A' + c % 26));
    if (c < 26) break;
    // There is no letter for zero, so each carry is one less than in plain base 26: 25 is Z, 26 is
    // AA, 701 is ZZ and 702 is AAA.
    c = c / 26 - 1;
  }
  return letters;
}

// Builds the package from finished cells. ruled runs parallel to sheets, and a sheet past its end
// counts as not ruled. The position in grids numbers a sheet in the content types, the workbook,
// its relationships and the file name alike.
Result<Bytes> write_xlsx_package(const std::vector<XlsxSheet>& sheets, const std::vector<std::uint8_t>& ruled) {
  std::vector<SheetGrid> grids = build_sheet_grid(sheets);
  // A workbook without a worksheet is refused by spreadsheet applications.
  if (grids.empty()) grids.push_back({"Sheet1", {}});
  auto is_ruled = [&](std::size_t i) { return i < ruled.size() && ruled[i] != 0; };
  // The bordered styles are written once for the workbook if any sheet needs them; the other
  // sheets keep to the first block.
  bool has_grids = std::any_of(ruled.begin(), ruled.end(), [](std::uint8_t f) { return f != 0; });
  StyleTables tables = collect_styles(grids);

  PendingZipEntries parts;
  add_zip_entry(parts, "[Content_Types].xml", content_types_part(grids.size()));
  add_zip_entry(parts, "_rels/.rels", package_rels_part());
  add_zip_entry(parts, "xl/sharedStrings.xml", shared_strings_part(tables.strings));
  add_zip_entry(parts, "xl/styles.xml", styles_part(tables.fonts, has_grids));
  add_zip_entry(parts, "xl/workbook.xml", workbook_part(grids));
  add_zip_entry(parts, "xl/_rels/workbook.xml.rels", workbook_rels_part(grids.size()));
  for (std::size_t i = 0; i < grids.size(); ++i)
    add_zip_entry(parts, fmt::format("xl/worksheets/sheet{}.xml", i + 1),
                  worksheet_part(grids[i], tables, has_grids && is_ruled(i)));
  return write_zip(std::move(parts));
}

Result<Bytes> pdf_to_xlsx(const Document& document, const TableExportOptions& options) {
  std::size_t page_count = document.page_count();
  std::size_t first = options.first_page.value_or(0);
  std::size_t last = page_count == 0 ? 0 : page_count - 1;
  // The end is held to the last page. A first page beyond it runs no round of the loop, and the
  // workbook then gets one empty sheet.
  if (options.last_page && *options.last_page < last) last = *options.last_page;

  std::vector<XlsxSheet> sheets;
  std::vector<std::uint8_t> ruled;
  // With a single page there is nothing to merge, so its sheet keeps its page name.
  const bool merged = !options.sheet_per_page && first < last;
  const auto fonts = std::make_shared<FontObjectCache>(document);
  // The row offset the next page of the merged sheet starts at, kept as
  // pages join it rather than found again from all its cells.
  std::optional<std::uint32_t> merged_offset;
  for (std::size_t p = first; p <= last; ++p) {
    if (merged && p > first) {
      // All pages on one sheet: each page starts two rows below the last
      // row so far, leaving one empty row between pages.
      PV_TRY(cells, page_cells(document, p, options, fonts, nullptr));
      // The first round did not take this branch and has put its sheet in place, so front() is
      // valid here.
      if (!merged_offset) merged_offset = max_row_offset(sheets.front().cells);
      // A copy, since merged_offset moves on while this page's rows are still being shifted. If
      // the first page ends at row 9, the offset is 11; a cell at row 4 lands on row 15 and the
      // next page starts at 17 or later.
      const std::uint32_t offset = *merged_offset;
      for (TableCell& c : cells) {
        c.row += offset;
        merged_offset = std::max(*merged_offset, c.row + 2);
        sheets.front().cells.push_back(std::move(c));
      }
      continue;
    }
    bool page_ruled = false;
    PV_TRY(cells, page_cells(document, p, options, fonts, &page_ruled));
    sheets.push_back({fmt::format("Page {}", p + 1), std::move(cells)});
    ruled.push_back(page_ruled ? 1 : 0);
  }
  if (merged) sheets.front().name = "Sheet1";
  return write_xlsx_package(sheets, ruled);
}

Result<Bytes> to_xlsx(const Document& document, const TableExportOptions& options) {
  return pdf_to_xlsx(document, options);
}

}  // namespace parvela::engine::convert
