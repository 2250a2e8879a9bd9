// The redaction commands: their argument readers and answers.
#include "app/commands/dispatch_support.h"

#include <cstdint>

#include "app/commands/redaction.h"

namespace parvela::app::dispatch_detail {

template <>
struct IsRecordAnswer<RedactionReport> : std::true_type {};

CommandList redaction_command_entries() {
  return legacy({
      {"add_redaction",
       {false, [](Context& c) {
          PV_ARG(index, std::uint64_t, "pageIndex");
          PV_ARG(x1, double, "x1");
          PV_ARG(y1, double, "y1");
          PV_ARG(x2, double, "x2");
          PV_ARG(y2, double, "y2");
          return reply(add_redaction(c.state, *index, *x1, *y1, *x2, *y2));
        }}},
      {"apply_redactions",
       {false, [](Context& c) {
          PV_ARG(index, std::uint64_t, "pageIndex");
          PV_ARG(consent, std::optional<bool>, "invalidateSignatures");
          return reply(apply_redactions(c.state, *index, consent->value_or(false)));
        }}},
      {"apply_all_redactions",
       {false, [](Context& c) {
          PV_ARG(consent, std::optional<bool>, "invalidateSignatures");
          return reply(apply_all_redactions(c.state, consent->value_or(false)));
        }}},
      {"redact_all_matches",
       {false, [](Context& c) {
          PV_ARG(query, std::string, "query");
          PV_ARG(consent, std::optional<bool>, "invalidateSignatures");
          return reply(redact_all_matches(c.state, *query, consent->value_or(false)));
        }}},
      {"pending_redaction_total", {false, [](Context& c) { return reply(pending_redaction_total(c.state)); }}},
  });
}

}  // namespace parvela::app::dispatch_detail
