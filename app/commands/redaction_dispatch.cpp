// The redaction commands: their requests and answers.
#include "app/commands/dispatch_support.h"

#include <cstdint>
#include <optional>
#include <string>

#include "app/commands/redaction.h"

namespace parvela::app::dispatch_detail {

// Maps the redaction command names to handlers that unpack the request and pass the context's
// state on to the redaction functions, whose result is the answer. Marks can be placed one by one
// and applied later, while redact_all_matches does both in one call.
CommandList redaction_command_entries() {
  return {
      command("add_redaction",
              request(key<std::uint64_t>("pageIndex"), key<double>("x1"), key<double>("y1"), key<double>("x2"),
                      key<double>("y2")),
              [](Context& c, std::uint64_t page, double x1, double y1, double x2, double y2) {
                // No consent key here: add_redaction passes no signature guard, unlike the
                // applying commands.
                return add_redaction(c.state, page, x1, y1, x2, y2);
              }),
      command("apply_redactions",
              request(key<std::uint64_t>("pageIndex"), key<std::optional<bool>>("invalidateSignatures")),
              [](Context& c, std::uint64_t page, std::optional<bool> consent) {
                // An absent invalidateSignatures counts as false, so a signed document is refused
                // until the request carries true.
                return apply_redactions(c.state, page, consent.value_or(false));
              }),
      command("apply_all_redactions", request(key<std::optional<bool>>("invalidateSignatures")),
              [](Context& c, std::optional<bool> consent) {
                return apply_all_redactions(c.state, consent.value_or(false));
              }),
      command("redact_all_matches",
              request(key<std::string>("query"), key<std::optional<bool>>("invalidateSignatures")),
              [](Context& c, std::string query, std::optional<bool> consent) {
                // A blank query is refused before the document is edited; otherwise the answer is
                // the number of matches.
                return redact_all_matches(c.state, query, consent.value_or(false));
              }),
      command("pending_redaction_total", [](Context& c) { return pending_redaction_total(c.state); }),
  };
}

}  // namespace parvela::app::dispatch_detail
