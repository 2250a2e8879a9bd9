// The export commands: their argument readers.
#include <cstdint>
#include <string>

#include "app/commands/convert_export.h"
#include "app/commands/dispatch_support.h"

namespace parvela::app::dispatch_detail {

namespace {

// Builds the handlers that join each export command's name to the function doing the work. The
// whole-document entries differ only in name and format, so one helper makes them: it reads
// savePath and captures the format by value, because the handler outlives this call.
Command export_command(std::string_view name, ExportFormat format) {
  return command(name, request(key<std::string>("savePath")),
                 [format](Context& c, std::string path) { return convert_document(c.state, format, path); });
}

}  // namespace

// Names must be unique across the groups that table() gathers, since it keeps the first entry and
// only logs a repeat. They must also be 4 to 24 characters long, or dispatch_command turns the
// call away unseen.
CommandList convert_export_command_entries() {
  return {
      export_command("convert_to_docx", ExportFormat::Docx),
      export_command("convert_to_xlsx", ExportFormat::Xlsx),
      export_command("convert_to_pptx", ExportFormat::Pptx),
      export_command("convert_to_html", ExportFormat::Html),
      export_command("convert_to_json", ExportFormat::Json),
      export_command("convert_to_csv", ExportFormat::Csv),
      export_command("convert_to_ofd", ExportFormat::Ofd),
      export_command("convert_to_rtf", ExportFormat::Rtf),
      export_command("convert_to_txt", ExportFormat::Text),
      export_command("convert_to_markdown", ExportFormat::Markdown),
      command(
          "export_page_tables", request(key<std::uint64_t>("pageIndex"), key<std::string>("savePath")),
          [](Context& c, std::uint64_t index, std::string path) { return export_page_tables(c.state, index, path); }),
  };
}

}  // namespace parvela::app::dispatch_detail
