// The offline OCR model pack's commands. The download runs on the task pool:
// it waits on the network for minutes and must not hold up other commands.
#include <memory>

#include "app/commands/dispatch_support.h"
#include "app/records/json_record.h"
#include "app/services/ocr_pack.h"
#include "app/shell.h"

namespace parvela::app::dispatch_detail {

CommandList ocr_pack_command_entries() {
  return {
      command("get_paddle_ocr_status",
              [](Context&) { return Answer::value(paddle_ocr_status_json(get_paddle_ocr_status())); })
          .answers<PaddleOcrStatus>(),
      command(
          "download_paddle_ocr_pack",
          [](Context& c) {
            std::shared_ptr<Shell> window = handle_of(c);
            auto progress = [window](const BatchProgress& p) {
              if (!window) return;
              if (auto text = to_json(p)) window->emit("paddle-ocr-download", std::move(*text));
            };
            return download_paddle_ocr_pack(c.state.services.endpoints.ocr_pack, std::move(progress));
          },
          Run::kTask),
  };
}

}  // namespace parvela::app::dispatch_detail
