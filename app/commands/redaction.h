// The redaction commands: marking a rectangle, applying the marks of a page
// or of all pages, counting pending marks, and the start-up wiring that
// makes saving apply pending marks first.
#pragma once

#include <cstdint>
#include <string>

#include "app/commands/state.h"
#include "app/records/records.h"

namespace parvela::app {

CommandResult<void> add_redaction(AppState& state, std::uint64_t page_index, double x1, double y1, double x2,
                                  double y2);
CommandResult<RedactionReport> apply_redactions(AppState& state, std::uint64_t page_index);
CommandResult<RedactionReport> apply_all_redactions(AppState& state);
CommandResult<std::uint64_t> pending_redaction_total(AppState& state);
// Marks every occurrence of `query` (case ignored, overlapping ones too) on
// every page and applies the marks of those pages; the number marked.
CommandResult<std::uint64_t> redact_all_matches(AppState& state, const std::string& query);

// Saving and byte export apply pending marks through these.
void install_redaction_services(AppServices& services);

}  // namespace parvela::app
