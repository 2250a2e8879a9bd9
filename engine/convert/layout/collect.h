// Selection steps the spreadsheet import and the table detection run over
// lists; each keeps the input order.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/convert/package/ooxml.h"

namespace parvela::engine::convert {

// Names of the worksheet parts of an XLSX package: "xl/worksheets/…xml",
// sub-folders included, compared as bytes.
std::vector<std::string> collect_worksheet_entries(const std::vector<ZipEntry>& entries);

// Each name through `render_sheet`; names it gives no sheet for (an entry
// that cannot be read) are skipped.
template <typename Sheet>
std::vector<Sheet> collect_sheet_cells(std::vector<std::string> names,
                                       const std::function<std::optional<Sheet>(std::string)>& render_sheet) {
  std::vector<Sheet> sheets;
  for (std::string& name : names) {
    std::optional<Sheet> sheet = render_sheet(std::move(name));
    if (sheet) sheets.push_back(std::move(*sheet));
  }
  return sheets;
}

// Clustered ruling positions as (position, weight). Rows keep weights of at
// least 0.4 × the largest, columns 0.25 ×; a NaN weight never passes.
std::vector<double> collect_row_positions(const std::vector<std::pair<double, double>>& clusters, double max_weight);
std::vector<double> collect_column_positions(const std::vector<std::pair<double, double>>& clusters,
                                             double max_weight);

}  // namespace parvela::engine::convert
