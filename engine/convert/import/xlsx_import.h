// Spreadsheet workbooks (XLSX) as PDF: every worksheet printed as a plain
// table with a light grid on landscape Letter pages, the cells' stored values
// shown through a small subset of their number formats.
//
// The package parts are scanned for the few elements the layout needs; there
// is no general XML parser, so the matching rules below decide what is seen.
// Names are matched as the worksheet namespace spells them without a
// prefix: parts written with one are respelled first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/convert/import/import_fonts.h"
#include "engine/convert/package/ooxml.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/syntax/error.h"

namespace parvela::engine::convert {

// Fails only when the bytes are not a readable ZIP archive.
// A package with neither a workbook part nor a worksheet is no workbook:
// "XLSX file contains no worksheets".
Result<Document> xlsx_to_pdf(ByteSpan bytes, const ImportFontSource& fonts = {});

namespace xlsx_import {

// Work on any input stays bounded by these; what lies beyond them is left
// out and said so under the sheet's table.
inline constexpr std::size_t kMaxSheetRows = 5000;
inline constexpr std::size_t kMaxSheetColumns = 40;
// Lines wrap_cell_text keeps of a cell; the sheet layout keeps them all.
inline constexpr std::size_t kMaxCellLines = 8;
// XFD, the last column a workbook can have: column ranges are cut there, so
// a range written up to 2^32 allocates nothing large.
inline constexpr std::uint64_t kMaxColumnIndex = 16383;
inline constexpr double kDefaultColumnWidth = 8.43;

// One element found by `find_elements`: views into the scanned text.
struct XmlElement {
  std::string_view attributes;
  std::string_view inner;
};

enum class HorizontalAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };

struct CellFont {
  bool bold = false;
  bool italic = false;
};

struct CellFormat {
  std::uint64_t font_id = 0;
  std::uint32_t num_fmt_id = 0;
  HorizontalAlign horizontal = HorizontalAlign::Left;
  // The cell wraps its text inside its width; otherwise the text stays on
  // one line and runs on over empty neighbours.
  bool wrap = false;
};

// Never empty lists: an empty one read from a file is replaced by the single
// default entry.
struct SheetStyles {
  std::vector<CellFont> fonts{CellFont{}};
  std::vector<CellFormat> cell_formats{CellFormat{}};
  std::map<std::uint32_t, std::string> number_formats;
};

struct SheetCell {
  bool has_style = false;
  std::uint64_t style = 0;
  std::string text;
};
using SheetRow = std::vector<SheetCell>;

// Corners ordered: first never exceeds last on either axis.
struct MergeRange {
  std::uint32_t first_row = 0;
  std::uint32_t first_col = 0;
  std::uint32_t last_row = 0;
  std::uint32_t last_col = 0;
};

struct ParsedSheet {
  std::string name;
  // Index = 0-based row; missing rows are empty.
  std::vector<SheetRow> rows;
  // Character units; index = 0-based column.
  std::vector<double> column_widths;
  // Points; as long as `rows`.
  std::vector<std::optional<double>> row_heights;
  std::vector<MergeRange> merges;
  // Columns and rows marked hidden, which are not printed; indices past the
  // end are shown.
  std::vector<bool> hidden_columns;
  std::vector<bool> hidden_rows;
  // Rows past kMaxSheetRows, or cells past kMaxSheetColumns, held values.
  bool rows_cut = false;
  bool columns_cut = false;
};

struct Workbook {
  std::vector<ParsedSheet> sheets;
  SheetStyles styles;
};

std::vector<XmlElement> find_elements(std::string_view text, std::string_view tag);
// `xml` with every element and attribute name whose prefix is declared for
// a namespace the reader knows spelled the way find_elements and
// attribute_value look for it: the worksheet namespace without a prefix,
// the relationship namespace as "r:". `<x:c>` under
// xmlns:x="...spreadsheetml/2006/main" becomes `<c>`. Declarations follow
// their element's scope; a part that needs no change comes back as it is.
std::string with_expected_prefixes(std::string xml);
// The double-quoted value after `name=`; not unescaped.
std::optional<std::string_view> attribute_value(std::string_view attributes, std::string_view name);
std::string xml_unescape(std::string_view text);
// 0-based (column, row) of a reference such as "B12".
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cell_ref(std::string_view ref);

ParsedSheet parse_worksheet(std::string name, std::string_view xml, const std::vector<std::string>& shared_strings,
                            const SheetStyles& styles);
// Nothing when the entry cannot be read.
std::optional<ParsedSheet> read_sheet_entry(const ZipArchive& archive, const std::string& entry,
                                            const std::vector<std::string>& shared_strings,
                                            const SheetStyles& styles);
std::vector<ParsedSheet> collect_parsed_sheets(const std::vector<std::string>& entries, const ZipArchive& archive,
                                               const std::vector<std::string>& shared_strings,
                                               const SheetStyles& styles);
std::vector<std::vector<std::string>> collect_cloned_string_lists(const std::vector<std::string>& list,
                                                                  std::size_t count);
// Grows `row` with copies of `filler`, or shortens it, to `length` cells.
void extend_cell_records(SheetRow& row, std::size_t length, const SheetCell& filler);

Result<Workbook> read_workbook(ByteSpan bytes);

// The display text of a numeric cell under number format `id`.
std::string format_cell_number(double value, std::uint32_t id, const std::map<std::uint32_t, std::string>& formats);
// The 0 and # right after the first full stop of `code`.
std::size_t decimal_places(std::string_view code);

// Width in points at 9 pt, measured per UTF-8 byte.
double text_width(std::string_view text, StandardFont font);

struct CellLines {
  std::vector<std::string> lines;
  // More lines than kMaxCellLines: the last kept one ends in "…".
  bool cut = false;
};
CellLines wrap_cell_text(std::string_view text, double width, StandardFont font);
// The same measured with the fonts the text is drawn in, every line kept:
// the layout lets a tall row run on over further pages.
CellLines wrap_cell_text(std::string_view text, double width, StandardFont font, ImportText& painter);

// The printed extent of a sheet: up to the last row and the last column
// (at most kMaxSheetColumns) that hold a value, widened by the merged
// ranges that start inside it. Column widths set further right print
// nothing.
std::size_t used_rows(const ParsedSheet& sheet);
std::size_t used_columns(const ParsedSheet& sheet);

struct MergeSpan {
  bool covered = false;
  std::size_t span = 0;
};
// Column -> span for the merged ranges that lie within row `row` alone.
std::map<std::size_t, MergeSpan> row_merge_spans(std::size_t row, const std::vector<MergeRange>& merges,
                                                 std::size_t columns);

}  // namespace xlsx_import
}  // namespace parvela::engine::convert
