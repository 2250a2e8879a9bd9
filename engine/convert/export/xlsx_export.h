// PDF pages to a spreadsheet workbook: the table cells detected on each page
// (on a page without a table, its paragraphs one a row) become a worksheet
// of an XLSX package, with shared strings, one font per
// distinct text style, numbers for cells that read as plain decimals or
// percentages, thin borders on pages that draw a grid, column widths from
// the longest line and merged areas for spanning cells.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/convert/layout/tables.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::convert {

struct XlsxSheet {
  std::string name;
  std::vector<TableCell> cells;
};

// One font of the style table; cells share a font when all fields match.
struct FontKey {
  std::string name;
  // Tenths of a point.
  std::uint32_t size = 110;
  bool bold = false;
  bool italic = false;
  std::array<std::uint8_t, 3> color{};
  auto operator<=>(const FontKey&) const = default;
};

struct GridEntry {
  std::string text;
  FontKey font;
  std::uint32_t row_span = 1;
  std::uint32_t col_span = 1;
};

using GridKey = std::pair<std::uint32_t, std::uint32_t>;  // (row, column)

struct SheetGrid {
  std::string name;
  std::map<GridKey, GridEntry> entries;
};

// Cells that land on the same (row, column) are joined with a space.
std::vector<SheetGrid> build_sheet_grid(const std::vector<XlsxSheet>& sheets);

struct CellNumber {
  // The value as written into the cell.
  std::string text;
  bool percent = false;
};
// A cell text that reads as a plain decimal ("1,234.50", "-3", "12.5%"),
// else nothing: signs other than a leading minus, exponents, currency,
// leading zeros ("007") and grouping that is not by three stay text.
std::optional<CellNumber> read_cell_number(std::string_view text);

// Bijective base-26 column letters: 0 is "A", 26 is "AA".
std::string column_letters(std::uint32_t col);

// The XLSX bytes. `ruled` flags, by position, the worksheets whose cells
// get borders. A workbook needs a sheet: with none given it holds one empty
// "Sheet1". Fails only when the package passes the ZIP format's bounds.
Result<Bytes> write_xlsx_package(const std::vector<XlsxSheet>& sheets, const std::vector<std::uint8_t>& ruled);

// One worksheet "Page N" per page of the options' range (or all pages on
// one "Sheet1" with sheet_per_page off). A page whose text cannot be read
// fails the export with its error.
Result<Bytes> pdf_to_xlsx(const Document& document, const TableExportOptions& options);
Result<Bytes> to_xlsx(const Document& document, const TableExportOptions& options);

}  // namespace parvela::engine::convert
