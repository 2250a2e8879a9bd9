/*
 * Filters two kinds of list by fixed criteria: package entries by the start and end of their
 * names, and weighted positions by a share of the largest weight. The row and column filters share
 * one helper and differ only in that share; the caller supplies the largest weight.
 */
#include "engine/convert/layout/collect.h"

#include <string_view>

namespace parvela::engine::convert {
namespace {

constexpr std::string_view kWorksheetFolder = "xl/worksheets/";
constexpr std::string_view kXmlSuffix = ".xml";
// With a largest weight of 200, a row position needs at least 80 and a column position at least
// 50.
constexpr double kRowWeightShare = 0.4;
constexpr double kColumnWeightShare = 0.25;

std::vector<double> positions_with_weight(const std::vector<std::pair<double, double>>& clusters, double floor) {
  std::vector<double> kept;
  for (const auto& [position, weight] : clusters)
    if (weight >= floor) kept.push_back(position);
  return kept;
}

}  // namespace

std::vector<std::string> collect_worksheet_entries(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> names;
  for (const ZipEntry& e : entries) {
    std::string_view name = e.name;
    // The suffix test drops relationship parts in the same folder, such as
    // "xl/worksheets/_rels/sheet1.xml.rels".
    if (name.size() > 13 && name.starts_with(kWorksheetFolder) && name.ends_with(kXmlSuffix))
      names.push_back(e.name);
  }
  return names;
}

std::vector<double> collect_row_positions(const std::vector<std::pair<double, double>>& clusters, double max_weight) {
  return positions_with_weight(clusters, kRowWeightShare * max_weight);
}

std::vector<double> collect_column_positions(const std::vector<std::pair<double, double>>& clusters,
                                             double max_weight) {
  return positions_with_weight(clusters, kColumnWeightShare * max_weight);
}

}  // namespace parvela::engine::convert
