#include "app/commands/tabs.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/commands/metadata.h"

namespace parvela::app {

namespace {

// A stashed tab's document, parsed and checked but not yet live. Switching
// and closing parse the tab they go to before they take the session, so the
// slow part runs without it, and a record that no longer parses leaves
// everything as it was.
struct ParsedTab {
  std::string id;
  std::optional<engine::Bytes> bytes;
  std::optional<engine::Document> doc;
};

CommandResult<std::optional<engine::Document>> parse_record(const std::optional<engine::Bytes>& bytes) {
  if (!bytes) return std::optional<engine::Document>{};
  auto doc = engine::Document::open(*bytes);
  if (!doc) return std::unexpected(fmt::format("Failed to restore tab: {}", engine_error_text(doc.error())));
  if (auto access = doc->check_content_access(); !access) {
    switch (access.error().kind) {
      case engine::PdfErrorKind::NoPages: return std::unexpected(std::string("This restored document has no pages."));
      case engine::PdfErrorKind::NotDecrypted: return command_error(ErrorCode::kPasswordRequired, "PASSWORD_REQUIRED");
      default:
        return std::unexpected(
            fmt::format("Cannot restore this document: {}", engine_error_text(access.error())));
    }
  }
  return std::optional<engine::Document>{std::move(*doc)};
}

CommandResult<ParsedTab> parse_tab(AppState& state, const std::string& tab_id) {
  ParsedTab out;
  out.id = tab_id;
  {
    auto tabs = state.tabs.lock();
    auto it = tabs->find(tab_id);
    if (it == tabs->end()) return std::unexpected(std::string("Tab not found"));
    out.bytes = it->second.document_bytes;
  }
  auto doc = parse_record(out.bytes);
  if (!doc) return std::unexpected(std::move(doc).error());
  out.doc = std::move(*doc);
  return out;
}

// With the session held: the record of `tab_id` as it is now, with `parsed`
// holding its document. A parse made beforehand stands while the record
// still holds the bytes parsed; when a switch in between stashed the tab
// again, its record is parsed anew.
CommandResult<const TabState*> settle(SessionLocks& session, const std::string& tab_id,
                                      std::optional<ParsedTab>& parsed) {
  auto it = session.tabs->find(tab_id);
  if (it == session.tabs->end()) return std::unexpected(std::string("Tab not found"));
  const TabState& record = it->second;
  if (!parsed || parsed->id != tab_id || parsed->bytes != record.document_bytes) {
    auto doc = parse_record(record.document_bytes);
    if (!doc) return std::unexpected(std::move(doc).error());
    parsed = ParsedTab{tab_id, std::nullopt, std::move(*doc)};
  }
  if (parsed->doc) {
    parsed->doc->permissions = record.permissions;
    parsed->doc->owner_authenticated = record.owner_authenticated;
    parsed->doc->kept_encryption = record.encryption;
  }
  return &record;
}

DocInfo make_live(AppState& state, SessionLocks& session, const std::string& tab_id,
                  std::optional<engine::Document> doc, const TabState& record) {
  DocInfo info;
  if (doc) {
    info = build_doc_info(*doc, record.file_path, tab_id);
  } else {
    info.file_path = record.file_path;
    info.tab_id = tab_id;
  }
  *session.document = std::move(doc);
  *session.file_path = record.file_path;
  *session.undo_stack = record.undo_stack;
  *session.redo_stack = record.redo_stack;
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

// With the session held: serialises the live tab into its record.
CommandResult<void> stash_live_tab(AppState& state, SessionLocks& session) {
  if (!*session.active_tab) return {};
  TabState record;
  if (*session.document) {
    const engine::Document& doc = **session.document;
    auto bytes = doc.save_decrypted();
    if (!bytes) return std::unexpected(engine_error(bytes.error()));
    record.document_bytes = std::move(*bytes);
    record.permissions = doc.permissions;
    record.owner_authenticated = doc.owner_authenticated;
    record.encryption = doc.kept_encryption;
    record.title = info_title(doc);
    record.page_count = doc.page_count();
  }
  record.file_path = *session.file_path;
  record.undo_stack = std::exchange(*session.undo_stack, {});
  record.redo_stack = std::exchange(*session.redo_stack, {});
  record.image_signatures = *session.image_signatures;
  record.dirty = state.dirty->load();
  record.cloud_source = *session.cloud_source;
  (*session.tabs)[**session.active_tab] = std::move(record);
  return {};
}

// Closes the active tab `closing`, with the session held; `parsed` is its
// successor as parsed beforehand, if it was known then.
CommandResult<std::optional<DocInfo>> close_active(AppState& state, SessionLocks& session, const std::string& closing,
                                                   std::optional<ParsedTab> parsed) {
  auto next = successor_of(*session.tab_order, closing);
  if (!next) {
    forget_tab(session, closing);
    clear_live_state(state, session);
    return std::optional<DocInfo>{};
  }
  // The closing tab stays open until its successor is known to load, so a
  // failure here loses neither document.
  auto record = settle(session, *next, parsed);
  if (!record) return std::unexpected(std::move(record).error());
  // Made live before the closing tab's record goes: `record` lives in the
  // same map, and forgetting the closing tab leaves it where it is.
  DocInfo info = make_live(state, session, *next, std::move(parsed->doc), **record);
  forget_tab(session, closing);
  return std::optional<DocInfo>{std::move(info)};
}

// The successor of `closing` parsed without the session, when `closing` is
// the active tab and has one.
CommandResult<std::optional<ParsedTab>> parse_successor(AppState& state, const std::string& closing) {
  std::optional<std::string> next = successor_of(*state.tab_order.lock(), closing);
  if (!next) return std::optional<ParsedTab>{};
  auto parsed = parse_tab(state, *next);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  return std::optional<ParsedTab>{std::move(*parsed)};
}

}  // namespace

CommandResult<void> stash_active_tab(AppState& state) {
  auto session = lock_session(state);
  return stash_live_tab(state, session);
}

CommandResult<DocInfo> restore_tab(AppState& state, const std::string& tab_id) {
  auto parsed = parse_tab(state, tab_id);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  std::optional<ParsedTab> early = std::move(*parsed);
  auto session = lock_session(state);
  auto record = settle(session, tab_id, early);
  if (!record) return std::unexpected(std::move(record).error());
  return make_live(state, session, tab_id, std::move(early->doc), **record);
}

CommandResult<DocInfo> install_document_tab(AppState& state, engine::Document doc, std::optional<std::string> path,
                                            std::optional<CloudSource> origin) {
  auto session = lock_session(state);
  if (auto stashed = stash_live_tab(state, session); !stashed) return std::unexpected(std::move(stashed).error());
  std::string id = fmt::format("tab-{}", *session.next_tab_number);
  ++*session.next_tab_number;
  DocInfo info = build_doc_info(doc, path, id);
  *session.document = std::move(doc);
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

CommandResult<DocInfo> switch_tab(AppState& state, const std::string& tab_id) {
  std::optional<std::string> active = *state.active_tab.lock();
  if (active && *active == tab_id) return get_doc_info(state);
  auto parsed = parse_tab(state, tab_id);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  std::optional<ParsedTab> early = std::move(*parsed);
  auto session = lock_session(state);
  // Another switch may have got there first.
  if (*session.active_tab == tab_id) return live_doc_info(session);
  auto record = settle(session, tab_id, early);
  if (!record) return std::unexpected(std::move(record).error());
  if (auto stashed = stash_live_tab(state, session); !stashed) return std::unexpected(std::move(stashed).error());
  return make_live(state, session, tab_id, std::move(early->doc), **record);
}

CommandResult<std::optional<DocInfo>> close_tab(AppState& state, const std::string& tab_id) {
  std::optional<ParsedTab> successor;
  if (*state.active_tab.lock() == tab_id) {
    auto parsed = parse_successor(state, tab_id);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    successor = std::move(*parsed);
  }
  auto session = lock_session(state);
  if (*session.active_tab == tab_id) return close_active(state, session, tab_id, std::move(successor));
  forget_tab(session, tab_id);
  auto info = live_doc_info(session);
  if (!info) return std::unexpected(std::move(info).error());
  return std::optional<DocInfo>{std::move(*info)};
}

CommandResult<std::optional<DocInfo>> close_document(AppState& state) {
  std::optional<ParsedTab> successor;
  if (std::optional<std::string> active = *state.active_tab.lock()) {
    auto parsed = parse_successor(state, *active);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    successor = std::move(*parsed);
  }
  auto session = lock_session(state);
  if (!*session.active_tab) {
    clear_live_state(state, session);
    return std::optional<DocInfo>{};
  }
  const std::string active = **session.active_tab;
  return close_active(state, session, active, std::move(successor));
}

namespace {

// What the tab bar shows, read in the lock order: a switch holds all of
// these, so the live entry is one whole tab.
struct TabBarLocks {
  Locked<std::map<std::string, TabState>>::Guard tabs;
  Locked<std::vector<std::string>>::Guard tab_order;
  Locked<std::optional<engine::Document>>::Guard document;
  Locked<std::optional<std::string>>::Guard file_path;
  Locked<std::optional<std::string>>::Guard active_tab;
};

TabBarLocks lock_tab_bar(AppState& state) {
  return TabBarLocks{state.tabs.lock(), state.tab_order.lock(), state.document->lock(), state.file_path->lock(),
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
