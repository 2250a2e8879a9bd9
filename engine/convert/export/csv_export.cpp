/*
 * Turns each page of the chosen range into CSV text. For every page the text runs are extracted,
 * handed to the table detection, and the cells found are laid out on a grid by row and column
 * number. Fields are escaped as they enter the grid, so the writing step only adds commas and line
 * ends.
 */
#include "engine/convert/export/csv_export.h"

#include <algorithm>
#include <map>
#include <optional>

#include "engine/content/interpreter.h"
#include "engine/convert/export/export_helpers.h"
#include "engine/convert/layout/text_runs.h"
#include "engine/document/document.h"

namespace parvela::engine::convert {
namespace {

// Quotes inside a quoted field are doubled: a "b", c becomes "a ""b"", c".
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

namespace csv {

std::string write_tables(const std::vector<TableCell>& cells) {
  // Leaving here also guarantees at least one column below, where columns - 1 would otherwise wrap
  // around.
  if (cells.empty()) return {};
  std::size_t rows = 0, columns = 0;
  for (const TableCell& cell : cells) {
    rows = std::max<std::size_t>(rows, std::size_t{cell.row} + 1);
    columns = std::max<std::size_t>(columns, std::size_t{cell.col} + 1);
  }
  // Rows by number, so only rows that hold cells take memory; the others
  // are written as runs of commas.
  std::map<std::uint32_t, std::vector<std::optional<std::string>>> grid;
  for (const TableCell& cell : cells) {
    auto& fields = grid[cell.row];
    if (fields.size() <= cell.col) fields.resize(std::size_t{cell.col} + 1);
    fields[cell.col] = csv_field(cell.text);
  }
  std::string out;
  const std::string empty_row = std::string(columns - 1, ',') + '\n';
  for (std::size_t row = 0; row < rows; ++row) {
    auto it = grid.find(static_cast<std::uint32_t>(row));
    if (it == grid.end()) {
      out += empty_row;
      continue;
    }
    const auto& fields = it->second;
    for (std::size_t c = 0; c < columns; ++c) {
      if (c) out += ',';
      // Rows are only as long as their last cell, so missing fields are left empty up to the
      // common width.
      if (c < fields.size() && fields[c]) out += *fields[c];
    }
    out += '\n';
  }
  return out;
}

}  // namespace csv

Result<std::string> pdf_to_csv(const Document& document, const TableExportOptions& options) {
  ExportPageRange range = export_page_range(document.page_count(), options.first_page, options.last_page);
  std::string out;
  if (range.empty) return out;
  TableExportOptions detection = options;
  // The loop below already picks the pages, so the range is cleared for the detection.
  detection.first_page.reset();
  detection.last_page.reset();
  detection.sheet_per_page = true;
  const auto fonts = std::make_shared<FontObjectCache>(document);
  for (std::size_t i = range.first; i <= range.last; ++i) {
    // Added even when a page has no tables, so the separators still count the pages.
    if (i != range.first) out += "\n\n";
    PV_TRY(runs, extract_text_runs(document, i, fonts));
    out += csv::write_tables(detect_table_cells(document, i, std::move(runs), detection));
  }
  return out;
}

}  // namespace parvela::engine::convert
