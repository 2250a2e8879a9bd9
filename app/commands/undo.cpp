#include "app/commands/undo.h"

#include <fmt/format.h>

#include "engine/syntax/log.h"

namespace parvela::app {

namespace {

void append_bounded(std::vector<Snapshot>& stack, Snapshot snapshot) {
  stack.push_back(std::move(snapshot));
  if (stack.size() > kMaxUndoEntries) stack.erase(stack.begin());
}

// The top of a stack stops recording: from here on it keeps what it holds,
// measured now, against the document it was the last step before.
void close_top(engine::Document& doc, std::vector<Snapshot>& stack) {
  if (stack.empty()) return;
  Snapshot& top = stack.back();
  doc.pause_record(*top.record);
  top.footprint = doc.record_footprint(*top.record);
}

void reopen_top(engine::Document& doc, std::vector<Snapshot>& stack) {
  if (!stack.empty()) doc.resume_record(stack.back().record);
}

enum class Direction { kUndo, kRedo };

// Undo and redo are mirror images: take the top of one stack, start a
// record of the current document on the other, and bring the taken entry
// back, which the new record notes as it goes.
CommandResult<DocInfo> step(AppState& state, Direction direction) {
  DocInfo info;
  {
    auto doc = state.document->lock();
    auto path = state.file_path->lock();
    auto tab = state.active_tab.lock();
    auto signatures = state.image_signatures->lock();
    auto undo_stack = state.undo_stack->lock();
    auto redo_stack = state.redo_stack->lock();
    std::vector<Snapshot>& from = direction == Direction::kUndo ? *undo_stack : *redo_stack;
    std::vector<Snapshot>& to = direction == Direction::kUndo ? *redo_stack : *undo_stack;
    if (from.empty())
      return command_error(ErrorCode::kHistoryEmpty, direction == Direction::kUndo ? "Nothing to undo" : "Nothing to redo");
    if (!*doc) return no_document_error();
    engine::Document& live = **doc;
    Snapshot entry = std::move(from.back());
    from.pop_back();
    close_top(live, to);
    Snapshot current{live.begin_record(), *signatures, 0};
    live.restore(*entry.record);
    reopen_top(live, from);
    if (direction == Direction::kUndo) {
      to.push_back(std::move(current));
    } else {
      append_bounded(to, std::move(current));
    }
    *signatures = std::move(entry.image_signatures);
    bound_history(state, live, *undo_stack, *redo_stack);
    info = build_doc_info(live, *path, *tab);
    state.render_cache->lock()->clear();
    note_document_change(state);
  }
  if (direction == Direction::kUndo) *state.header_footer_added->lock() = false;
  emit_document_changed(state);
  return info;
}

std::uint64_t held(const engine::Document& doc, const Snapshot& entry) {
  return doc.is_recording(*entry.record) ? doc.record_footprint(*entry.record) : entry.footprint;
}

std::string megabytes(std::uint64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6); }

}  // namespace

void bound_history(const AppState& state, const engine::Document& doc, std::vector<Snapshot>& undo_stack,
                   std::vector<Snapshot>& redo_stack) {
  std::uint64_t total = 0;
  for (const Snapshot& s : undo_stack) total += held(doc, s);
  for (const Snapshot& s : redo_stack) total += held(doc, s);
  if (total <= state.history_limit) return;
  const std::uint64_t before = total;
  std::size_t dropped = 0;
  // The bottom entries never record: only a stack's top does.
  while (total > state.history_limit && undo_stack.size() > 1) {
    total -= held(doc, undo_stack.front());
    undo_stack.erase(undo_stack.begin());
    ++dropped;
  }
  while (total > state.history_limit && redo_stack.size() > 1) {
    total -= held(doc, redo_stack.front());
    redo_stack.erase(redo_stack.begin());
    ++dropped;
  }
  // Over the bound with nothing left to drop: the newest step stays.
  if (dropped == 0) return;
  log::warn(kCommandsLog, fmt::format("the undo history held {} beyond the document, over its bound of {}: "
                                      "its {} oldest steps were dropped, {} kept",
                                      megabytes(before), megabytes(state.history_limit), dropped, megabytes(total)));
}

HistoryStep::HistoryStep(AppState& state, engine::Document& doc) : state_(state), doc_(doc) {
  {
    auto group = state_.undo_group.lock();
    new_entry_ = !(group->depth > 0 && group->snapshot_taken);
  }
  if (new_entry_) {
    // The tops stop recording while the step runs: a new step closes the
    // undo top where it stands, and clears the redo stack. A step rolled
    // back opens them again on the same document.
    close_top(doc_, *state_.undo_stack->lock());
    close_top(doc_, *state_.redo_stack->lock());
  }
  record_ = doc_.begin_record();
}

HistoryStep::~HistoryStep() {
  if (!settled_) roll_back();
}

void HistoryStep::commit() {
  settled_ = true;
  if (!new_entry_) {
    // The group's step has recorded this change all along.
    doc_.pause_record(*record_);
    return;
  }
  // The list as it stands before the edit: an edit that places an image
  // signature adds its entry only after the commit.
  std::vector<ImageSignatureRecord> signatures = *state_.image_signatures->lock();
  {
    auto group = state_.undo_group.lock();
    if (group->depth > 0) group->snapshot_taken = true;
  }
  auto undo_stack = state_.undo_stack->lock();
  auto redo_stack = state_.redo_stack->lock();
  redo_stack->clear();
  append_bounded(*undo_stack, Snapshot{record_, std::move(signatures), 0});
  bound_history(state_, doc_, *undo_stack, *redo_stack);
}

void HistoryStep::roll_back() {
  settled_ = true;
  doc_.restore(*record_);
  if (new_entry_) {
    reopen_top(doc_, *state_.undo_stack->lock());
    reopen_top(doc_, *state_.redo_stack->lock());
  }
}

void reset_undo_group(AppState& state) { *state.undo_group.lock() = UndoGroupState{}; }

CommandResult<DocInfo> undo(AppState& state) { return step(state, Direction::kUndo); }
CommandResult<DocInfo> redo(AppState& state) { return step(state, Direction::kRedo); }

void begin_undo_group(AppState& state) { ++state.undo_group.lock()->depth; }

void end_undo_group(AppState& state) {
  auto group = state.undo_group.lock();
  if (group->depth <= 1) group->snapshot_taken = false;
  if (group->depth > 0) --group->depth;
}

bool can_undo(AppState& state) { return !state.undo_stack->lock()->empty(); }
bool can_redo(AppState& state) { return !state.redo_stack->lock()->empty(); }

}  // namespace parvela::app
