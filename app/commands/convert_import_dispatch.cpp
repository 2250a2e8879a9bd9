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

CommandList convert_import_command_entries() {
  return {
      command("convert_file_to_pdf",
              request(key<std::string>("inputPath"), key<std::optional<std::string>>("outputPath")),
              [](Context&, std::string input, std::optional<std::string> output) {
                return convert_file_to_pdf(input, output);
              }),
      command(
          "batch_convert",
          request(key<std::vector<std::string>>("paths"), key<std::string>("format"),
                  key<std::optional<std::string>>("outputDir")),
          [](Context& c, std::vector<std::string> paths, std::string format, std::optional<std::string> output_dir) {
            return batch_convert(handle_of(c), c.state.services, paths, format, output_dir);
          }),
      command("webpage_to_pdf", request(key<std::string>("url"), key<std::optional<std::string>>("outputPath")),
              [](Context& c, std::string url, std::optional<std::string> output) {
                return capture_webpage_pdf(url, output, c.state.services.capture);
              }),
  };
}

}  // namespace parvela::app::dispatch_detail
