// The export commands: their argument readers.
#include <cstdint>
#include <string>

#include "app/commands/convert_export.h"
#include "app/commands/dispatch_support.h"

namespace parvela::app::dispatch_detail {

namespace {

Entry export_entry(ExportFormat format) {
  return {false, [format](Context& c) {
            PV_ARG(path, std::string, "savePath");
            return reply(convert_document(c.state, format, *path));
          }};
}

}  // namespace

CommandList convert_export_command_entries() {
  return legacy({
      {"convert_to_docx", export_entry(ExportFormat::Docx)},
      {"convert_to_xlsx", export_entry(ExportFormat::Xlsx)},
      {"convert_to_pptx", export_entry(ExportFormat::Pptx)},
      {"convert_to_html", export_entry(ExportFormat::Html)},
      {"convert_to_json", export_entry(ExportFormat::Json)},
      {"convert_to_csv", export_entry(ExportFormat::Csv)},
      {"convert_to_ofd", export_entry(ExportFormat::Ofd)},
      {"convert_to_rtf", export_entry(ExportFormat::Rtf)},
      {"convert_to_txt", export_entry(ExportFormat::Text)},
      {"convert_to_markdown", export_entry(ExportFormat::Markdown)},
      {"export_page_tables",
       {false, [](Context& c) {
          PV_ARG(index, std::uint64_t, "pageIndex");
          PV_ARG(path, std::string, "savePath");
          return reply(export_page_tables(c.state, *index, *path));
        }}},
  });
}

}  // namespace parvela::app::dispatch_detail
