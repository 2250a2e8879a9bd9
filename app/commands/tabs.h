// Documents in tabs: only the active tab is live in the application state;
// the others are kept as serialised records and rebuilt when switched to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/commands/state.h"

namespace parvela::app {

// Makes `doc` the active document in a new tab, stashing the one that was
// active; `origin` is the new tab's cloud origin, if it came from the cloud.
// Each of these changes runs whole under the session locks.
CommandResult<DocInfo> install_document_tab(AppState& state, engine::Document doc, std::optional<std::string> path,
                                            std::optional<CloudSource> origin);
CommandResult<void> stash_active_tab(AppState& state);
CommandResult<DocInfo> restore_tab(AppState& state, const std::string& tab_id);

CommandResult<DocInfo> switch_tab(AppState& state, const std::string& tab_id);
// A tab with the path of its file, as the tab list has it.
struct TabFile {
  std::string id;
  std::string path;
};
// The tab that holds the file at `path`, the active one included, whatever
// name the file was opened by: a link to it, another spelling of its folder
// or another hard link name the same file. Nothing when no tab holds it, or
// when `path` names no file.
std::optional<TabFile> tab_holding_file(AppState& state, const std::string& path);
// Makes the tab that holds the file at `path` (as tab_holding_file finds it)
// active, as switch_tab does. Nothing when no tab holds it.
std::optional<CommandResult<DocInfo>> switch_to_file_tab(AppState& state, const std::string& path);
CommandResult<std::optional<DocInfo>> close_tab(AppState& state, const std::string& tab_id);
CommandResult<std::optional<DocInfo>> close_document(AppState& state);
std::vector<TabInfo> get_tabs(AppState& state);
std::vector<UnsavedTabInfo> get_unsaved_tabs(AppState& state);
bool is_document_dirty(AppState& state);

}  // namespace parvela::app
