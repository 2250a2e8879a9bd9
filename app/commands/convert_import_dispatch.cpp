// The commands that make new files from other files: one file to PDF, a
// batch into one format, and a web page captured as PDF.
#include "app/commands/dispatch_support.h"

#include <optional>
#include <string>
#include <vector>

#include "app/commands/batch_convert.h"
#include "app/commands/convert_import.h"
#include "app/commands/webpage_capture.h"

namespace parvela::app::dispatch_detail {

template <>
struct IsRecordAnswer<BatchResult> : std::true_type {};

CommandList convert_import_command_entries() {
  return legacy({
      {"convert_file_to_pdf",
       {false, [](Context& c) {
          PV_ARG(input, std::string, "inputPath");
          PV_ARG(output, std::optional<std::string>, "outputPath");
          return reply(convert_file_to_pdf(*input, *output));
        }}},
      {"batch_convert",
       {false, [](Context& c) {
          PV_ARG(paths, std::vector<std::string>, "paths");
          PV_ARG(format, std::string, "format");
          PV_ARG(output_dir, std::optional<std::string>, "outputDir");
          return reply(batch_convert(handle_of(c), c.state.services, *paths, *format, *output_dir));
        }}},
      {"webpage_to_pdf",
       {false, [](Context& c) {
          PV_ARG(url, std::string, "url");
          PV_ARG(output, std::optional<std::string>, "outputPath");
          return reply(capture_webpage_pdf(*url, *output, c.state.services.capture));
        }}},
  });
}

}  // namespace parvela::app::dispatch_detail
