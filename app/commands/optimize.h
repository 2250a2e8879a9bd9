// Making the open document smaller (into a new file, or in place as an
// undoable edit) and the two read-only checks, PDF/A and accessibility.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/commands/state.h"
#include "engine/checks/accessibility.h"
#include "engine/checks/pdfa.h"
#include "engine/optimize/optimize.h"

namespace parvela::app {

// Writes an optimised copy to `save_path`; the open document, its history
// and its dirty mark stay as they were. Pending redactions are applied to
// the copy, never left readable in it. The copy carries no signatures; the
// report counts those taken out. Its original size is the size of the
// document's file on disk (of the document saved in memory when it has
// none). A copy of an unedited document whose rewrite would come out larger
// than its file, with nothing applied, removed or brought down, is the file
// itself.
CommandResult<engine::OptimizeReport> compress_pdf(AppState& state, const std::string& save_path,
                                                   std::optional<double> target_dpi,
                                                   std::optional<bool> remove_metadata);
// Optimises the open document itself; one undo brings it back. A signed
// document is refused unless `invalidate_signatures` says the user agreed.
CommandResult<engine::OptimizeReport> optimize_pdf(AppState& state, std::optional<double> target_dpi,
                                                   bool invalidate_signatures = false);

CommandResult<engine::PdfaReport> validate_pdfa(AppState& state, const std::string& level);
CommandResult<std::vector<engine::AccessibilityIssue>> check_accessibility(AppState& state);

// The options both commands build: every lossless step on, images brought
// down only for a positive target.
engine::OptimizeOptions optimize_options(std::optional<double> target_dpi, bool remove_metadata);

}  // namespace parvela::app
