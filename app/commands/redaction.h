// The redaction commands: marking a rectangle, applying the marks of a page
// or of all pages, counting pending marks, and the start-up wiring that
// makes saving apply pending marks first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/state.h"
#include "app/records/records.h"
#include "engine/redaction/redaction.h"
#include "engine/text/plain_text.h"

namespace parvela::app {

CommandResult<void> add_redaction(AppState& state, std::uint64_t page_index, double x1, double y1, double x2,
                                  double y2);
// Applying marks to a signed document invalidates its signatures: refused
// ("signed") unless `invalidate_signatures` carries the user's consent.
CommandResult<RedactionReport> apply_redactions(AppState& state, std::uint64_t page_index,
                                                bool invalidate_signatures = false);
CommandResult<RedactionReport> apply_all_redactions(AppState& state, bool invalidate_signatures = false);
CommandResult<std::uint64_t> pending_redaction_total(AppState& state);
// Marks every occurrence of `query` (case and white space ignored,
// overlapping ones too) in the text of every page and applies the marks of those pages; the number marked. As
// apply_redactions on a signed document.
CommandResult<std::uint64_t> redact_all_matches(AppState& state, const std::string& query,
                                                bool invalidate_signatures = false);

// The occurrences of `key` (a query folded by fold_query) that
// redact_all_matches marks on a page read with PageReach::Everything, each
// as its boxes in page space (one per line the occurrence runs over),
// already grown by the margin a mark adds.
std::vector<std::vector<engine::redaction::Rect>> redaction_match_boxes(const engine::PageReading& page,
                                                                        const std::string& key);

// Saving and byte export apply pending marks through these.
void install_redaction_services(AppServices& services);

}  // namespace parvela::app
