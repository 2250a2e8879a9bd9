// The AI assistant's commands. All four run on the task pool: they wait on
// an outside service and must not hold up the commands queued behind them.
#include <cstdint>
#include <optional>
#include <string>

#include "app/commands/ai.h"
#include "app/commands/dispatch_support.h"

namespace parvela::app::dispatch_detail {

CommandList ai_command_entries() {
  return legacy({
      {"ai_chat",
       {true, [](Context& c) {
          PV_ARG(question, std::string, "question");
          PV_ARG(from, std::optional<std::uint64_t>, "pageFrom");
          PV_ARG(to, std::optional<std::uint64_t>, "pageTo");
          return reply(ai_chat(c.state, *question, *from, *to));
        }}},
      {"ai_summarize",
       {true, [](Context& c) {
          PV_ARG(prompt, std::string, "prompt");
          return reply(ai_summarize(c.state, *prompt));
        }}},
      {"ai_generate_image",
       {true, [](Context& c) {
          PV_ARG(prompt, std::string, "prompt");
          return reply(ai_generate_image(c.state, *prompt));
        }}},
      {"ai_text_to_speech",
       {true, [](Context& c) {
          PV_ARG(text, std::string, "text");
          PV_ARG(path, std::string, "savePath");
          return reply(ai_text_to_speech(c.state, *text, *path));
        }}},
  });
}

}  // namespace parvela::app::dispatch_detail
