#include "app/commands/tabs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/commands/metadata.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

// A stashed tab's document is checked before it goes live: one that cannot
// be shown leaves every tab as it was.
CommandResult<void> check_restorable(const engine::Document& doc) {
  auto access = doc.check_content_access();
  if (access) return {};
  switch (access.error().kind) {
    case engine::PdfErrorKind::NoPages:
      return command_error(ErrorCode::kDamaged, "This restored document has no pages.");
    case engine::PdfErrorKind::NotDecrypted: return command_error(ErrorCode::kPasswordRequired, "PASSWORD_REQUIRED");
    default:
      return std::unexpected(engine_error(
          access.error(), fmt::format("Cannot restore this document: {}", engine_error_text(access.error()))));
  }
}

// With the session held: the record of `tab_id`, its document checked.
CommandResult<TabState*> settle(SessionLocks& session, const std::string& tab_id) {
  auto it = session.tabs->find(tab_id);
  if (it == session.tabs->end()) return command_error(ErrorCode::kInvalidArgument, "Tab not found");
  if (it->second.document) {
    if (auto ok = check_restorable(*it->second.document); !ok) return std::unexpected(std::move(ok).error());
  }
  return &it->second;
}

// The stashed document goes live as it is, its history with it: nothing is
// written or read again.
DocInfo make_live(AppState& state, SessionLocks& session, const std::string& tab_id, TabState& record) {
  DocInfo info;
  if (record.document) {
    info = build_doc_info(*record.document, record.file_path, tab_id);
  } else {
    info.file_path = record.file_path;
    info.tab_id = tab_id;
  }
  session.document->reset();
  if (record.document) session.document->emplace(std::move(*record.document));
  record.document.reset();
  *session.file_path = record.file_path;
  *session.undo_stack = std::move(record.undo_stack);
  *session.redo_stack = std::move(record.redo_stack);
  record.undo_stack.clear();
  record.redo_stack.clear();
  *session.image_signatures = record.image_signatures;
  *session.cloud_source = record.cloud_source;
  state.dirty->store(record.dirty);
  state.edit_generation->fetch_add(1);
  *session.undo_group = UndoGroupState{};
  session.render_cache->clear();
  *session.active_tab = tab_id;
  return info;
}

void clear_live_state(AppState& state, SessionLocks& session) {
  *session.document = std::nullopt;
  *session.file_path = std::nullopt;
  session.render_cache->clear();
  session.undo_stack->clear();
  session.redo_stack->clear();
  session.image_signatures->clear();
  state.dirty->store(false);
  state.edit_generation->fetch_add(1);
  *session.undo_group = UndoGroupState{};
  *session.active_tab = std::nullopt;
}

void forget_tab(SessionLocks& session, const std::string& tab_id) {
  std::erase(*session.tab_order, tab_id);
  session.tabs->erase(tab_id);
}

// The tab that becomes active when `closing` closes: the last of the others.
std::optional<std::string> successor_of(const std::vector<std::string>& order, const std::string& closing) {
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (*it != closing) return *it;
  }
  return std::nullopt;
}

CommandResult<DocInfo> live_doc_info(const SessionLocks& session) {
  if (!*session.document) return no_document_error();
  return build_doc_info(**session.document, *session.file_path, *session.active_tab);
}

// With the session held: moves the live tab, its document and history as
// they are, into its record.
void stash_live_tab(AppState& state, SessionLocks& session) {
  if (!*session.active_tab) return;
  TabState record;
  if (*session.document) {
    const engine::Document& doc = **session.document;
    record.title = info_title(doc);
    record.page_count = doc.page_count();
    record.document.emplace(std::move(**session.document));
    session.document->reset();
  }
  record.file_path = *session.file_path;
  record.undo_stack = std::exchange(*session.undo_stack, {});
  record.redo_stack = std::exchange(*session.redo_stack, {});
  record.image_signatures = *session.image_signatures;
  record.dirty = state.dirty->load();
  record.cloud_source = *session.cloud_source;
  (*session.tabs)[**session.active_tab] = std::move(record);
}

// Closes the active tab `closing`, with the session held.
CommandResult<std::optional<DocInfo>> close_active(AppState& state, SessionLocks& session, const std::string& closing) {
  auto next = successor_of(*session.tab_order, closing);
  if (!next) {
    forget_tab(session, closing);
    clear_live_state(state, session);
    return std::optional<DocInfo>{};
  }
  // The closing tab stays open until its successor is known to load, so a
  // failure here loses neither document.
  auto record = settle(session, *next);
  if (!record) return std::unexpected(std::move(record).error());
  // Made live before the closing tab's record goes: `record` lives in the
  // same map, and forgetting the closing tab leaves it where it is.
  DocInfo info = make_live(state, session, *next, **record);
  forget_tab(session, closing);
  return std::optional<DocInfo>{std::move(info)};
}

}  // namespace

CommandResult<void> stash_active_tab(AppState& state) {
  auto session = lock_session(state);
  stash_live_tab(state, session);
  return {};
}

CommandResult<DocInfo> restore_tab(AppState& state, const std::string& tab_id) {
  auto session = lock_session(state);
  auto record = settle(session, tab_id);
  if (!record) return std::unexpected(std::move(record).error());
  return make_live(state, session, tab_id, **record);
}

CommandResult<DocInfo> install_document_tab(AppState& state, engine::Document doc, std::optional<std::string> path,
                                            std::optional<CloudSource> origin) {
  auto session = lock_session(state);
  stash_live_tab(state, session);
  std::string id = fmt::format("tab-{}", *session.next_tab_number);
  ++*session.next_tab_number;
  DocInfo info = build_doc_info(doc, path, id);
  session.document->reset();
  session.document->emplace(std::move(doc));
  *session.file_path = std::move(path);
  session.render_cache->clear();
  session.undo_stack->clear();
  session.redo_stack->clear();
  session.image_signatures->clear();
  state.dirty->store(false);
  state.edit_generation->fetch_add(1);
  *session.undo_group = UndoGroupState{};
  *session.cloud_source = std::move(origin);
  session.tab_order->push_back(id);
  *session.active_tab = id;
  return info;
}

namespace {

CommandResult<DocInfo> switch_held(AppState& state, SessionLocks& session, const std::string& tab_id) {
  if (*session.active_tab == tab_id) return live_doc_info(session);
  auto record = settle(session, tab_id);
  if (!record) return std::unexpected(std::move(record).error());
  stash_live_tab(state, session);
  return make_live(state, session, tab_id, **record);
}

const std::optional<std::string>* path_of_tab(const SessionLocks& session, const std::string& id) {
  if (*session.active_tab == id) return &*session.file_path;
  auto it = session.tabs->find(id);
  return it == session.tabs->end() ? nullptr : &it->second.file_path;
}

// The tabs that have a file, read without waiting for the document: the
// files are compared once the locks are let go.
std::vector<TabFile> tab_files(AppState& state) {
  auto tabs = state.tabs.lock();
  auto order = state.tab_order.lock();
  auto path = state.file_path->lock();
  auto active = state.active_tab.lock();
  std::vector<TabFile> out;
  for (const auto& id : *order) {
    if (*active == id) {
      if (*path) out.push_back(TabFile{id, **path});
      continue;
    }
    auto it = tabs->find(id);
    if (it != tabs->end() && it->second.file_path) out.push_back(TabFile{id, *it->second.file_path});
  }
  return out;
}

// The same file: the system's identity of both, so links and other
// spellings of a path count, and a path that names nothing matches nothing.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  const bool same = std::filesystem::equivalent(platform::path_from_utf8(a), platform::path_from_utf8(b), ec);
  return !ec && same;
}

}  // namespace

std::optional<TabFile> tab_holding_file(AppState& state, const std::string& path) {
  for (TabFile& tab : tab_files(state))
    if (same_file(tab.path, path)) return std::move(tab);
  return std::nullopt;
}

CommandResult<DocInfo> switch_tab(AppState& state, const std::string& tab_id) {
  auto session = lock_session(state);
  return switch_held(state, session, tab_id);
}

std::optional<CommandResult<DocInfo>> switch_to_file_tab(AppState& state, const std::string& path) {
  auto tab = tab_holding_file(state, path);
  if (!tab) return std::nullopt;
  auto session = lock_session(state);
  // Closed or saved under another name since the list was read: the file
  // is opened as a new tab, as it would have been a moment later.
  const std::optional<std::string>* now = path_of_tab(session, tab->id);
  if (!now || *now != tab->path || std::ranges::find(*session.tab_order, tab->id) == session.tab_order->end())
    return std::nullopt;
  return switch_held(state, session, tab->id);
}

CommandResult<std::optional<DocInfo>> close_tab(AppState& state, const std::string& tab_id) {
  auto session = lock_session(state);
  if (*session.active_tab == tab_id) return close_active(state, session, tab_id);
  forget_tab(session, tab_id);
  auto info = live_doc_info(session);
  if (!info) return std::unexpected(std::move(info).error());
  return std::optional<DocInfo>{std::move(*info)};
}

CommandResult<std::optional<DocInfo>> close_document(AppState& state) {
  auto session = lock_session(state);
  if (!*session.active_tab) {
    clear_live_state(state, session);
    return std::optional<DocInfo>{};
  }
  const std::string active = **session.active_tab;
  return close_active(state, session, active);
}

namespace {

// What the tab bar shows, read in the lock order: a switch holds all of
// these, so the live entry is one whole tab. The document is only read, beside
// the renders that read it, so that the tab list of a file just opened does
// not wait for its first page to be drawn.
struct TabBarLocks {
  Locked<std::map<std::string, TabState>>::Guard tabs;
  Locked<std::vector<std::string>>::Guard tab_order;
  Locked<std::optional<engine::Document>>::ReadGuard document;
  Locked<std::optional<std::string>>::Guard file_path;
  Locked<std::optional<std::string>>::Guard active_tab;
};

TabBarLocks lock_tab_bar(AppState& state) {
  return TabBarLocks{state.tabs.lock(), state.tab_order.lock(), state.document->read(), state.file_path->lock(),
                     state.active_tab.lock()};
}

}  // namespace

std::vector<TabInfo> get_tabs(AppState& state) {
  auto bar = lock_tab_bar(state);
  const std::optional<std::string>& active = *bar.active_tab;
  std::optional<std::string> title;
  std::uint64_t page_count = 0;
  if (*bar.document) {
    title = info_title(**bar.document);
    page_count = (*bar.document)->page_count();
  }
  std::vector<TabInfo> out;
  for (const auto& id : *bar.tab_order) {
    if (active && id == *active) {
      out.push_back(TabInfo{id, title, *bar.file_path, page_count, true, state.dirty->load()});
      continue;
    }
    auto it = bar.tabs->find(id);
    if (it == bar.tabs->end()) continue;
    const TabState& r = it->second;
    out.push_back(TabInfo{id, r.title, r.file_path, r.page_count, false, r.dirty});
  }
  return out;
}

std::vector<UnsavedTabInfo> get_unsaved_tabs(AppState& state) {
  auto bar = lock_tab_bar(state);
  const std::optional<std::string>& active = *bar.active_tab;
  std::vector<UnsavedTabInfo> out;
  for (const auto& id : *bar.tab_order) {
    if (active && id == *active) {
      if (!state.dirty->load()) continue;
      std::optional<std::string> title;
      if (*bar.document) title = info_title(**bar.document);
      out.push_back(UnsavedTabInfo{id, title, *bar.file_path, true});
      continue;
    }
    auto it = bar.tabs->find(id);
    if (it == bar.tabs->end() || !it->second.dirty) continue;
    out.push_back(UnsavedTabInfo{id, it->second.title, it->second.file_path, false});
  }
  return out;
}

bool is_document_dirty(AppState& state) {
  auto doc = state.document->lock();
  return doc->has_value() && state.dirty->load();
}

}  // namespace parvela::app
