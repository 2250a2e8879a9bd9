#include "app/commands/undo.h"

#include <fmt/format.h>

namespace parvela::app {

namespace {

void append_bounded(std::vector<Snapshot>& stack, Snapshot snapshot) {
  stack.push_back(std::move(snapshot));
  if (stack.size() > kMaxUndoEntries) stack.erase(stack.begin());
}

enum class Direction { kUndo, kRedo };

// Undo and redo are mirror images: take from one stack, park the current
// document on the other, make the taken entry the document.
CommandResult<DocInfo> step(AppState& state, Direction direction) {
  auto& from = direction == Direction::kUndo ? state.undo_stack : state.redo_stack;
  auto& to = direction == Direction::kUndo ? state.redo_stack : state.undo_stack;
  for (;;) {
    // The entry is parsed without the document locked, and taken only if it
    // is still on top of the same tab's history afterwards; a tab switch or
    // another step in between sends this one round again.
    Snapshot entry;
    std::uint64_t generation = 0;
    {
      auto doc = state.document->lock();
      auto stack = from->lock();
      if (stack->empty())
        return command_error(ErrorCode::kHistoryEmpty, direction == Direction::kUndo ? "Nothing to undo" : "Nothing to redo");
      entry = stack->back();
      generation = state.edit_generation->load();
    }
    auto parsed = load_snapshot(entry);
    DocInfo info;
    {
      auto doc = state.document->lock();
      if (state.edit_generation->load() != generation) continue;
      {
        auto stack = from->lock();
        if (stack->empty() || stack->back().bytes != entry.bytes) continue;
        stack->pop_back();
      }
      // An entry that cannot be read is reported before the current
      // document is parked, so neither stack gains a stray entry.
      if (!parsed) {
        return std::unexpected(fmt::format("{} failed: {}", direction == Direction::kUndo ? "Undo" : "Redo",
                                           engine_error_text(parsed.error())));
      }
      if (*doc) {
        if (auto current = take_snapshot(**doc)) {
          current->image_signatures = *state.image_signatures->lock();
          auto stack = to->lock();
          if (direction == Direction::kUndo) {
            stack->push_back(std::move(*current));
          } else {
            append_bounded(*stack, std::move(*current));
          }
        }
      }
      {
        auto path = state.file_path->lock();
        auto tab = state.active_tab.lock();
        info = build_doc_info(*parsed, *path, *tab);
      }
      *doc = std::move(*parsed);
      *state.image_signatures->lock() = std::move(entry.image_signatures);
      state.render_cache->lock()->clear();
      note_document_change(state);
    }
    if (direction == Direction::kUndo) *state.header_footer_added->lock() = false;
    emit_document_changed(state);
    return info;
  }
}

}  // namespace

void push_undo_snapshot(AppState& state, Snapshot snapshot) {
  {
    auto group = state.undo_group.lock();
    if (group->depth > 0) {
      if (group->snapshot_taken) return;
      group->snapshot_taken = true;
    }
  }
  // The list as it stands before the edit: an edit that places an image
  // signature adds its entry only after the push.
  snapshot.image_signatures = *state.image_signatures->lock();
  auto undo_stack = state.undo_stack->lock();
  append_bounded(*undo_stack, std::move(snapshot));
  state.redo_stack->lock()->clear();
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
