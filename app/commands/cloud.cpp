/*
 * Lists, downloads, opens and uploads PDF files kept with a cloud provider, and tracks which cloud
 * file a tab came from. That origin, a CloudSource, is installed with the tab on opening, read by
 * cloud_save_pdf to find the upload's target, and refreshed after the upload. An upload runs as a
 * posted job: the command answers at once, and the outcome reaches the window as an event. The
 * save_in_progress flag is taken before the job is posted and is cleared when the job ends.
 */
#include "app/commands/cloud.h"

#include <fmt/format.h>

#include "app/commands/open.h"
#include "app/commands/save.h"
#include "app/commands/tabs.h"
#include "app/services/cloud_drive.h"
#include "engine/syntax/file_io.h"
#include "engine/syntax/log.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

constexpr std::uint64_t kDefaultListLimit = 50;
constexpr std::string_view kLog = "parvela::app::cloud";

// The parameters start with the provider but the record ends with it. All three are strings, so a
// swapped order would still compile.
audit::CloudFile origin_details(std::string_view provider, std::string_view file_id, std::string_view file_name) {
  return {std::string(file_id), std::string(file_name), std::string(provider)};
}

// Both provider and file id have to agree, as an id has meaning only within its provider. A tab
// without an origin matches nothing.
bool same_cloud_file(const std::optional<CloudSource>& origin, const CloudUploadResult& done) {
  return origin && origin->provider == done.provider && origin->file_id == done.file_id;
}

void emit(const std::shared_ptr<Shell>& handle, std::string_view event, std::string payload) {
  if (!handle) return;
  try {
    handle->emit(event, std::move(payload));
  } catch (...) {
    // A window that is gone cannot be told; the upload's outcome stands.
  }
}

// The steps after a successful upload started by cloud_save_pdf.
void finish_upload(const std::shared_ptr<Shell>& handle, AppState& state, const std::optional<std::string>& tab_id,
                   const std::string& local_path, const CloudUploadResult& done) {
  // The origin is refreshed before the event goes out, so a window that asks for it on hearing of
  // the upload gets the new one.
  record_uploaded_origin(state, tab_id, done);
  if (state.services.audit) {
    try {
      state.services.audit("cloud_uploaded", local_path, origin_details(done.provider, done.file_id, done.file_name));
    } catch (...) {
      // The file is already uploaded at this point, so a failing audit store is logged and the
      // success is still reported.
      log::warn(kLog, "audit entry could not be written");
    }
  }
  auto payload = to_json(done);
  emit(handle, "cloud-upload-done", payload ? *payload : "null");
}

}  // namespace

void record_uploaded_origin(AppState& state, const std::optional<std::string>& tab_id, const CloudUploadResult& done) {
  const CloudSource updated{done.provider, done.file_id, done.file_name, done.remote_modified};
  // A tab switch may run meanwhile; whichever side of it this lands on, the
  // origin is only refreshed where it still names the uploaded file.
  // The stashed tabs first, as the lock order has it: a switch holds them.
  auto tabs = state.tabs.lock();
  // The tabs lock is held across both branches, so the tab cannot move between active and stashed
  // after this test. If the tab is active but its origin now names another file, nothing is
  // changed and the stash is not searched.
  if (*state.active_tab.lock() == tab_id) {
    auto origin = state.cloud_source->lock();
    if (same_cloud_file(*origin, done)) *origin = updated;
    return;
  }
  if (!tab_id) return;
  auto it = tabs->find(*tab_id);
  // A tab closed during the upload is no longer in the map, and the new origin is then simply
  // dropped.
  if (it != tabs->end() && same_cloud_file(it->second.cloud_source, done)) it->second.cloud_source = updated;
}

CommandResult<std::vector<CloudFileEntry>> cloud_list_pdfs(const AppState& state, const std::string& provider,
                                                           const std::optional<std::string>& query,
                                                           std::optional<std::uint64_t> limit) {
  return list_cloud_pdfs(provider, query, limit.value_or(kDefaultListLimit), state.services.endpoints.cloud);
}

CommandResult<DocInfo> cloud_open_pdf(AppState& state, const std::string& provider, const std::string& file_id,
                                      const std::string& file_name, std::optional<bool> force_refresh) {
  // The cached copy is bypassed unless the caller passes false, so opening fetches the current
  // remote file by default.
  auto downloaded = download_cloud_file(provider, file_id, file_name, force_refresh.value_or(true),
                                        state.services.endpoints.cloud);
  if (!downloaded) return std::unexpected(std::move(downloaded).error());
  CloudSource source{downloaded->provider, downloaded->file_id, downloaded->file_name, downloaded->remote_modified};
  // Written once the download has succeeded and before the file is read or parsed, so the entry is
  // there even when the PDF then fails to open.
  audit_current_document(state, "cloud_opened", origin_details(source.provider, source.file_id, source.file_name));
  auto bytes = engine::read_file(platform::path_from_utf8(downloaded->path));
  if (!bytes) {
    const engine::PdfError& e = bytes.error();
    return std::unexpected(engine_error(
        e, fmt::format("Failed to read cloud file: {}", e.kind == engine::PdfErrorKind::Io ? e.message : e.display())));
  }
  auto doc = engine::Document::open(*bytes);
  if (!doc) {
    return std::unexpected(
        engine_error(doc.error(), fmt::format("Failed to parse PDF: {}", engine_error_text(doc.error()))));
  }
  // Both this test and the NotDecrypted case below answer with the same code and text, so the
  // caller has one condition to handle when a password is needed.
  if (!open_without_asking(*doc)) return command_error(ErrorCode::kPasswordRequired, "PASSWORD_REQUIRED");
  // Run before the tab is installed: a document whose pages cannot be reached is reported as an
  // error, and the current tab stays as it is.
  if (auto access = doc->check_content_access(); !access) {
    if (access.error().kind == engine::PdfErrorKind::NoPages)
      return std::unexpected(engine_error(access.error(), "This PDF has no pages or its page tree is corrupted."));
    if (access.error().kind == engine::PdfErrorKind::NotDecrypted)
      return command_error(ErrorCode::kPasswordRequired, "PASSWORD_REQUIRED");
    return std::unexpected(
        engine_error(access.error(), fmt::format("Cannot display this PDF: {}", engine_error_text(access.error()))));
  }
  // The origin belongs to the new tab: installed with it, so the tab
  // stashed on the way keeps its own.
  return install_document_tab(state, std::move(*doc), downloaded->path, std::move(source));
}

CommandResult<CloudDownloadResult> cloud_download_pdf(AppState& state, const std::string& provider,
                                                      const std::string& file_id, const std::string& file_name,
                                                      std::optional<bool> force_refresh) {
  auto downloaded = download_cloud_file(provider, file_id, file_name, force_refresh.value_or(true),
                                        state.services.endpoints.cloud);
  if (!downloaded) return std::unexpected(std::move(downloaded).error());
  // The copy is not opened, so it has no document to belong to: only a
  // document already open from this very copy takes the (newer) origin.
  {
    // The document lock is held while path and origin are used, so both belong to the same open
    // document. The paths are compared as plain text.
    auto doc = state.document->lock();
    const std::optional<std::string> path = *state.file_path->lock();
    if (*doc && path && *path == downloaded->path) {
      *state.cloud_source->lock() =
          CloudSource{downloaded->provider, downloaded->file_id, downloaded->file_name, downloaded->remote_modified};
    }
  }
  audit_current_document(state, "cloud_opened",
                         origin_details(downloaded->provider, downloaded->file_id, downloaded->file_name));
  return downloaded;
}

std::optional<CloudSource> get_cloud_source(AppState& state) { return *state.cloud_source->lock(); }

std::string upload_failure_text(const CloudSource& source, std::string_view why) {
  return source.file_name.empty() ? std::string(why) : fmt::format("{} \u2014 {}", source.file_name, why);
}

// Returns before the upload has run, so a good answer means only that it was queued;
// cloud-upload-done or cloud-upload-error brings the result. The job holds a reference to the
// state, which therefore has to outlive it.
CommandResult<CloudUploadResult> cloud_save_pdf(const std::shared_ptr<Shell>& handle, AppState& state,
                                                Runtime& runtime) {
  std::optional<CloudSource> source;
  std::optional<std::string> path;
  std::optional<std::string> tab_id;
  {
    // One view of the active document: its origin, its file and its tab.
    auto doc = state.document->lock();
    source = *state.cloud_source->lock();
    path = *state.file_path->lock();
    tab_id = *state.active_tab.lock();
  }
  if (!source) return std::unexpected(std::string("This document was not opened from the cloud."));
  if (!path) return std::unexpected(std::string("Save the document locally before uploading."));
  CloudUploadResult answer{source->provider, source->file_id, source->file_name, source->remote_modified, ""};
  // try_set tests and takes the flag in one step, so of two calls at once only one goes on. The
  // other gets an ordinary answer with a message, not an error.
  if (!state.save_in_progress->try_set()) {
    answer.message = "Upload already in progress\u2026";
    return answer;
  }
  answer.message = fmt::format("Uploading to {}\u2026", cloud_connection_text(*source));
  auto flag = state.save_in_progress;
  try {
    // Source, path and tab id are copied into the job, so a tab switch while it waits does not
    // change what is uploaded. The document lock is already released by now and is not held during
    // the transfer.
    runtime.saves().post([handle, &state, source = *source, path = *path, tab_id, flag,
                          endpoints = state.services.endpoints.cloud] {
      // Clears the flag on each way out of the job, an exception included. It is declared first
      // and so destroyed last, which keeps a second upload out until the new origin has been
      // recorded.
      struct Release {
        std::shared_ptr<SaveFlag> flag;
        ~Release() { flag->clear(); }
      } release{flag};
      std::expected<CloudUploadResult, std::string> uploaded = std::unexpected(std::string());
      try {
        uploaded = upload_cloud_file(source, path, endpoints);
      } catch (const std::exception& e) {
        // An exception from the transfer becomes an ordinary failure text, so the window still
        // receives its error event.
        uploaded = std::unexpected(internal_error_text(e.what()).message);
      }
      if (!uploaded) {
        emit(handle, "cloud-upload-error", message_payload(upload_failure_text(source, uploaded.error())));
        return;
      }
      finish_upload(handle, state, tab_id, path, *uploaded);
    });
  } catch (...) {
    // The job was not queued, so its own release will not run and the flag has to be cleared here.
    // Otherwise later uploads would be told that one is still in progress.
    flag->clear();
    return command_error(ErrorCode::kInternal, "The upload could not be started");
  }
  return answer;
}

// Puts the upload behind a function in AppServices, so callers can reach it through the services,
// or have another put in its place, without naming this module.
void install_cloud_services(AppServices& services) {
  services.upload_cloud_file = [](const CloudSource& source, const std::string& path, const CloudEndpoints& endpoints) {
    return upload_cloud_file(source, path, endpoints);
  };
}

}  // namespace parvela::app
