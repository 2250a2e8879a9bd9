// The active document's history as whole serialised snapshots, grouped into
// one step between begin_undo_group and end_undo_group.
#pragma once

#include "app/commands/state.h"

namespace parvela::app {

// Called with `document` locked, after a successful edit.
void push_undo_snapshot(AppState& state, Snapshot snapshot);
void reset_undo_group(AppState& state);

CommandResult<DocInfo> undo(AppState& state);
CommandResult<DocInfo> redo(AppState& state);
void begin_undo_group(AppState& state);
void end_undo_group(AppState& state);
bool can_undo(AppState& state);
bool can_redo(AppState& state);

}  // namespace parvela::app
