#include "app/commands/tabs.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/commands/metadata.h"
#include "app/commands/undo.h"

namespace parvela::app {

namespace {

// A stashed tab read back and checked, not yet made live. Switching and
// closing load the tab they go to before they touch the live state, so a
// record that no longer parses leaves everything as it was.
struct LoadedTab {
  std::string id;
  TabState record;
  std::optional<engine::Document> doc;
};

CommandResult<LoadedTab> load_tab(AppState& state, const std::string& tab_id) {
  LoadedTab out;
  out.id = tab_id;
  {
    auto tabs = state.tabs.lock();
    auto it = tabs->find(tab_id);
    if (it == tabs->end()) return std::unexpected(std::string("Tab not found"));
    out.record = it->second;
  }
  if (!out.record.document_bytes) return out;
  auto doc = engine::Document::open(*out.record.document_bytes);
  if (!doc) return std::unexpected(fmt::format("Failed to restore tab: {}", engine_error_text(doc.error())));
  if (auto access = doc->check_content_access(); !access) {
    switch (access.error().kind) {
      case engine::PdfErrorKind::NoPages: return std::unexpected(std::string("This restored document has no pages."));
      case engine::PdfErrorKind::NotDecrypted: return command_error(ErrorCode::kPassword, "PASSWORD_REQUIRED");
      default:
        return std::unexpected(
            fmt::format("Cannot restore this document: {}", engine_error_text(access.error())));
    }
  }
  doc->permissions = out.record.permissions;
  doc->owner_authenticated = out.record.owner_authenticated;
  doc->kept_encryption = out.record.encryption;
  out.doc = std::move(*doc);
  return out;
}

DocInfo make_live(AppState& state, LoadedTab tab) {
  DocInfo info;
  if (tab.doc) {
    info = build_doc_info(*tab.doc, tab.record.file_path, tab.id);
  } else {
    info.file_path = tab.record.file_path;
    info.tab_id = tab.id;
  }
  *state.document->lock() = std::move(tab.doc);
  *state.file_path->lock() = tab.record.file_path;
  *state.undo_stack->lock() = std::move(tab.record.undo_stack);
  *state.redo_stack->lock() = std::move(tab.record.redo_stack);
  *state.image_signatures->lock() = std::move(tab.record.image_signatures);
  *state.cloud_source->lock() = std::move(tab.record.cloud_source);
  state.dirty->store(tab.record.dirty);
  state.edit_generation->fetch_add(1);
  reset_undo_group(state);
  state.render_cache->lock()->clear();
  *state.active_tab.lock() = tab.id;
  return info;
}

void clear_live_state(AppState& state) {
  *state.document->lock() = std::nullopt;
  *state.file_path->lock() = std::nullopt;
  state.render_cache->lock()->clear();
  state.undo_stack->lock()->clear();
  state.redo_stack->lock()->clear();
  state.image_signatures->lock()->clear();
  state.dirty->store(false);
  state.edit_generation->fetch_add(1);
  reset_undo_group(state);
  *state.active_tab.lock() = std::nullopt;
}

void forget_tab(AppState& state, const std::string& tab_id) {
  {
    auto order = state.tab_order.lock();
    std::erase(*order, tab_id);
  }
  state.tabs.lock()->erase(tab_id);
}

// The tab that becomes active when `closing` closes: the last of the others.
std::optional<std::string> successor_of(AppState& state, const std::string& closing) {
  auto order = state.tab_order.lock();
  for (auto it = order->rbegin(); it != order->rend(); ++it) {
    if (*it != closing) return *it;
  }
  return std::nullopt;
}

CommandResult<std::optional<DocInfo>> close_active(AppState& state, const std::string& tab_id) {
  auto next = successor_of(state, tab_id);
  if (!next) {
    forget_tab(state, tab_id);
    clear_live_state(state);
    return std::optional<DocInfo>{};
  }
  // The closing tab stays open until its successor is known to load, so a
  // failure here loses neither document.
  auto loaded = load_tab(state, *next);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  forget_tab(state, tab_id);
  return std::optional<DocInfo>{make_live(state, std::move(*loaded))};
}

}  // namespace

CommandResult<void> stash_active_tab(AppState& state) {
  std::optional<std::string> id = *state.active_tab.lock();
  if (!id) return {};
  TabState record;
  {
    auto doc = state.document->lock();
    if (*doc) {
      auto bytes = (*doc)->save_decrypted();
      if (!bytes) return std::unexpected(engine_error(bytes.error()));
      record.document_bytes = std::move(*bytes);
      record.permissions = (*doc)->permissions;
      record.owner_authenticated = (*doc)->owner_authenticated;
      record.encryption = (*doc)->kept_encryption;
      record.title = info_title(**doc);
      record.page_count = (*doc)->page_count();
    }
  }
  record.file_path = *state.file_path->lock();
  record.undo_stack = std::exchange(*state.undo_stack->lock(), {});
  record.redo_stack = std::exchange(*state.redo_stack->lock(), {});
  record.image_signatures = *state.image_signatures->lock();
  record.dirty = state.dirty->load();
  record.cloud_source = *state.cloud_source->lock();
  (*state.tabs.lock())[*id] = std::move(record);
  return {};
}

CommandResult<DocInfo> restore_tab(AppState& state, const std::string& tab_id) {
  auto loaded = load_tab(state, tab_id);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  return make_live(state, std::move(*loaded));
}

CommandResult<DocInfo> install_document_tab(AppState& state, engine::Document doc, std::optional<std::string> path,
                                            bool keep_cloud_source) {
  if (auto stashed = stash_active_tab(state); !stashed) return std::unexpected(std::move(stashed).error());
  std::string id;
  {
    auto counter = state.next_tab_number.lock();
    id = fmt::format("tab-{}", *counter);
    ++*counter;
  }
  DocInfo info = build_doc_info(doc, path, id);
  *state.document->lock() = std::move(doc);
  *state.file_path->lock() = std::move(path);
  state.render_cache->lock()->clear();
  state.undo_stack->lock()->clear();
  state.redo_stack->lock()->clear();
  state.image_signatures->lock()->clear();
  state.dirty->store(false);
  state.edit_generation->fetch_add(1);
  reset_undo_group(state);
  if (!keep_cloud_source) *state.cloud_source->lock() = std::nullopt;
  state.tab_order.lock()->push_back(id);
  *state.active_tab.lock() = id;
  return info;
}

CommandResult<DocInfo> switch_tab(AppState& state, const std::string& tab_id) {
  std::optional<std::string> active = *state.active_tab.lock();
  if (active && *active == tab_id) return get_doc_info(state);
  auto loaded = load_tab(state, tab_id);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  if (auto stashed = stash_active_tab(state); !stashed) return std::unexpected(std::move(stashed).error());
  return make_live(state, std::move(*loaded));
}

CommandResult<std::optional<DocInfo>> close_tab(AppState& state, const std::string& tab_id) {
  std::optional<std::string> active = *state.active_tab.lock();
  if (active && *active == tab_id) return close_active(state, tab_id);
  forget_tab(state, tab_id);
  auto info = get_doc_info(state);
  if (!info) return std::unexpected(std::move(info).error());
  return std::optional<DocInfo>{std::move(*info)};
}

CommandResult<std::optional<DocInfo>> close_document(AppState& state) {
  std::optional<std::string> active = *state.active_tab.lock();
  if (!active) {
    clear_live_state(state);
    return std::optional<DocInfo>{};
  }
  return close_active(state, *active);
}

std::vector<TabInfo> get_tabs(AppState& state) {
  std::optional<std::string> active = *state.active_tab.lock();
  std::vector<std::string> order = *state.tab_order.lock();
  std::optional<std::string> title;
  std::uint64_t page_count = 0;
  {
    auto doc = state.document->lock();
    if (*doc) {
      title = info_title(**doc);
      page_count = (*doc)->page_count();
    }
  }
  std::optional<std::string> path = *state.file_path->lock();
  std::vector<TabInfo> out;
  auto tabs = state.tabs.lock();
  for (const auto& id : order) {
    if (active && id == *active) {
      out.push_back(TabInfo{id, title, path, page_count, true, state.dirty->load()});
      continue;
    }
    auto it = tabs->find(id);
    if (it == tabs->end()) continue;
    const TabState& r = it->second;
    out.push_back(TabInfo{id, r.title, r.file_path, r.page_count, false, r.dirty});
  }
  return out;
}

std::vector<UnsavedTabInfo> get_unsaved_tabs(AppState& state) {
  std::optional<std::string> active = *state.active_tab.lock();
  std::vector<std::string> order = *state.tab_order.lock();
  std::vector<UnsavedTabInfo> out;
  auto tabs = state.tabs.lock();
  for (const auto& id : order) {
    if (active && id == *active) {
      if (!state.dirty->load()) continue;
      std::optional<std::string> title;
      {
        auto doc = state.document->lock();
        if (*doc) title = info_title(**doc);
      }
      out.push_back(UnsavedTabInfo{id, title, *state.file_path->lock(), true});
      continue;
    }
    auto it = tabs->find(id);
    if (it == tabs->end() || !it->second.dirty) continue;
    out.push_back(UnsavedTabInfo{id, it->second.title, it->second.file_path, false});
  }
  return out;
}

bool is_document_dirty(AppState& state) {
  auto doc = state.document->lock();
  return doc->has_value() && state.dirty->load();
}

}  // namespace parvela::app
