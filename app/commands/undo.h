// The active document's history: records of the document at each step,
// each holding only what the steps after it changed, grouped into one step
// between begin_undo_group and end_undo_group.
//
// The top entry of each stack records every change of the live document
// from its step on, so bringing it back gives exactly the state it began
// with, whatever changed in between (a save that applied redactions, the
// document replaced by its encrypted form). Entries beneath the tops keep
// what they held when the next entry began.
#pragma once

#include "app/commands/state.h"

namespace parvela::app {

void reset_undo_group(AppState& state);

CommandResult<DocInfo> undo(AppState& state);
CommandResult<DocInfo> redo(AppState& state);
void begin_undo_group(AppState& state);
void end_undo_group(AppState& state);
bool can_undo(AppState& state);
bool can_redo(AppState& state);

// Keeps the history of `doc` within state.history_limit: drops its oldest
// undo steps (the newest always stays), then its farthest redo steps, and
// logs what went. Called with `document` and both stacks locked.
void bound_history(const AppState& state, const engine::Document& doc, std::vector<Snapshot>& undo_stack,
                   std::vector<Snapshot>& redo_stack);

}  // namespace parvela::app
