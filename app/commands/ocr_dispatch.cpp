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

template <>
struct IsRecordAnswer<OcrResult> : std::true_type {};
template <>
struct IsRecordAnswer<BatchResult> : std::true_type {};

CommandList ocr_command_entries() {
  using U64 = std::uint64_t;
  return legacy({
      {"ocr_document",
       {false, [](Context& c) {
          PV_ARG(editable, bool, "editable");
          PV_ARG(enhance, std::optional<bool>, "enhance");
          return reply(ocr_document(handle_of(c), c.state, *editable, *enhance));
        }}},
      {"ocr_page_for_editing",
       {false, [](Context& c) {
          PV_ARG(index, U64, "pageIndex");
          return reply(ocr_page_for_editing(c.state, *index));
        }}},
      {"batch_ocr",
       {false, [](Context& c) {
          PV_ARG(paths, std::vector<std::string>, "paths");
          PV_ARG(editable, bool, "editable");
          PV_ARG(output_dir, std::optional<std::string>, "outputDir");
          PV_ARG(enhance, std::optional<bool>, "enhance");
          return reply(batch_ocr(handle_of(c), *paths, *editable, *output_dir, *enhance));
        }}},
      {"check_ocr_setup", {false, [](Context&) { return Answer::value(ocr_setup_status_json(check_ocr_setup())); }}},
      {"is_scanned_page",
       {false, [](Context& c) {
          PV_ARG(index, U64, "pageIndex");
          return reply(is_scanned_page(c.state, *index));
        }}},
      {"detect_scanned_pages", {false, [](Context& c) { return reply(detect_scanned_pages(c.state)); }}},
  });
}

}  // namespace parvela::app::dispatch_detail
