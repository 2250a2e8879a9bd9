// The AI assistant's commands. All four run on the task pool: they wait on
// an outside service and must not hold up the commands queued behind them.
#include <cstdint>
#include <optional>
#include <string>

#include "app/commands/ai.h"
#include "app/commands/dispatch_support.h"

namespace parvela::app::dispatch_detail {

CommandList ai_command_entries() {
  return {
      command(
          "ai_chat",
          request(key<std::string>("question"), key<std::optional<std::uint64_t>>("pageFrom"),
                  key<std::optional<std::uint64_t>>("pageTo")),
          [](Context& c, std::string question, std::optional<std::uint64_t> from, std::optional<std::uint64_t> to) {
            return ai_chat(c.state, question, from, to);
          },
          Run::kTask),
      command(
          "ai_summarize", request(key<std::string>("prompt")),
          [](Context& c, std::string prompt) { return ai_summarize(c.state, prompt); }, Run::kTask),
      command(
          "ai_generate_image", request(key<std::string>("prompt")),
          [](Context& c, std::string prompt) { return ai_generate_image(c.state, prompt); }, Run::kTask),
      command(
          "ai_text_to_speech", request(key<std::string>("text"), key<std::string>("savePath")),
          [](Context& c, std::string text, std::string path) { return ai_text_to_speech(c.state, text, path); },
          Run::kTask),
  };
}

}  // namespace parvela::app::dispatch_detail
