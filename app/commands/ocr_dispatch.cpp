// The OCR commands: the open document, one page for editing, files on
// disk, the engine's setup status and the scanned-page queries.
#include "app/commands/dispatch_support.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/ocr.h"
#include "app/services/ocr_runtime.h"

namespace parvela::app::dispatch_detail {

// Ties the OCR command names and their JSON argument keys to the functions, with the keys in the
// order of each lambda's parameters after the context. The two commands that report progress also
// get handle_of(c), the window their events go to. The setup check uses neither the window nor the
// state, so it can be asked without an open document.
CommandList ocr_command_entries() {
  return {
      command("ocr_document", request(key<bool>("editable"), key<std::optional<bool>>("enhance")),
              [](Context& c, bool editable, std::optional<bool> enhance) {
                // An omitted enhance arrives as an empty optional and becomes true inside
                // ocr_document, so the default is kept there and not in this table.
                return ocr_document(handle_of(c), c.state, editable, enhance);
              }),
      command("ocr_page_for_editing", request(key<std::uint64_t>("pageIndex")),
              [](Context& c, std::uint64_t index) { return ocr_page_for_editing(c.state, index); }),
      command(
          "batch_ocr",
          request(key<std::vector<std::string>>("paths"), key<bool>("editable"),
                  key<std::optional<std::string>>("outputDir"), key<std::optional<bool>>("enhance")),
          [](Context& c, std::vector<std::string> paths, bool editable, std::optional<std::string> output_dir,
             std::optional<bool> enhance) { return batch_ocr(handle_of(c), paths, editable, output_dir, enhance); }),
      command("check_ocr_setup", [](Context&) { return Answer::value(ocr_setup_status_json(check_ocr_setup())); })
          .answers<OcrSetupStatus>(),
      command("is_scanned_page", request(key<std::uint64_t>("pageIndex")),
              [](Context& c, std::uint64_t index) { return is_scanned_page(c.state, index); }),
      command("detect_scanned_pages", [](Context& c) { return detect_scanned_pages(c.state); }),
  };
}

}  // namespace parvela::app::dispatch_detail
