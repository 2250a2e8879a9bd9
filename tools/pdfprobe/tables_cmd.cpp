// pdfprobe tables FILE PAGE
//   The page's drawn table grid as JSON (null when it has none), then one
//   JSON line per detected table cell, with the export's tolerances.
// pdfprobe export xlsx FILE OUT.xlsx [--first N] [--last N]
//   Writes the workbook the spreadsheet export makes (pages count from 0;
//   without bounds the whole document). Nothing is written on failure.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/convert/layout/tables.h"
#include "engine/convert/layout/text_runs.h"
#include "engine/convert/export/xlsx_export.h"
#include "engine/syntax/file_io.h"
#include "tools/pdfprobe/commands.h"

namespace engine = parvela::engine;
namespace convert = parvela::engine::convert;

namespace {

int tables_usage() {
  std::fputs(
      "usage: pdfprobe tables FILE PAGE | pdfprobe export xlsx FILE OUT.xlsx [--first N] [--last N]"
      "   (pages count from 0)\n",
      stderr);
  return 2;
}

bool parse_index(std::string_view text, std::size_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string number(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : "null";
}

std::string number_list(const std::vector<double>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + number(values[i]);
  return out + "]";
}

}  // namespace

int probe_tables(int argc, char** argv) {
  std::size_t page = 0;
  if (argc != 2 || !parse_index(argv[1], page)) return tables_usage();
  auto doc = probe_open(argv[0]);
  if (!doc) return probe_fail(doc.error());
  auto runs = convert::extract_text_runs(*doc, page);
  if (!runs) return probe_fail(runs.error());
  auto grid = convert::detect_ruling_grid(*doc, page);
  if (grid)
    std::printf("{\"vertical_rules\":%s,\"horizontal_rules\":%s}\n", number_list(grid->vertical_rules).c_str(),
                number_list(grid->horizontal_rules).c_str());
  else
    std::puts("null");
  for (const convert::TableCell& c : convert::detect_table_cells(*doc, page, std::move(*runs), {})) {
    std::string line = fmt::format(
        R"({{"text":{},"font_name":{},"row":{},"col":{},"row_span":{},"col_span":{},"font_size":{},"bold":{},"italic":{},"color":[{},{},{}]}})",
        json_string(c.text), json_string(c.font_name), c.row, c.col, c.row_span, c.col_span, number(c.font_size),
        c.bold, c.italic, c.color[0], c.color[1], c.color[2]);
    std::puts(line.c_str());
  }
  return 0;
}

int probe_export_xlsx(int argc, char** argv) {
  if (argc < 3 || std::string_view(argv[0]) != "xlsx") return tables_usage();
  convert::TableExportOptions options;  // the export commands' values
  for (int i = 3; i < argc; i += 2) {
    std::string_view flag = argv[i];
    std::size_t value = 0;
    if (i + 1 >= argc || !parse_index(argv[i + 1], value)) return tables_usage();
    if (flag == "--first")
      options.first_page = value;
    else if (flag == "--last")
      options.last_page = value;
    else
      return tables_usage();
  }
  auto doc = probe_open(argv[1]);
  if (!doc) return probe_fail(doc.error());
  auto bytes = convert::pdf_to_xlsx(*doc, options);
  return probe_write(argv[2], bytes);
}
