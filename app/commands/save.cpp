#include "app/commands/save.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "app/commands/cloud.h"
#include "app/commands/tabs.h"
#include "app/commands/undo.h"
#include "app/services/cloud_drive.h"
#include "engine/syntax/file_io.h"
#include "engine/document/writer.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

constexpr std::string_view kSaveInProgress = "Save already in progress";

// Where a save goes, and the tab it saves: read together, so a tab switch
// cannot send one tab's document to another's file.
struct SaveTarget {
  std::string path;
  std::optional<std::string> tab_id;
};

// A file that another tab holds is not saved over: the two tabs would then
// hold one file, and each save of one would overwrite the other's. A path
// that names the tab's own file, by whatever name, saves to the file as the
// tab has it, so a link or another hard link is written through, not
// replaced by a file of its own.
CommandResult<SaveTarget> resolve_target(AppState& state, const std::optional<std::string>& path) {
  // Compared with the files on disk before the locks are taken.
  const std::optional<TabFile> holder = path ? tab_holding_file(state, *path) : std::nullopt;
  auto current = state.file_path->lock();
  auto tab = state.active_tab.lock();
  if (holder && *tab != holder->id) {
    const std::string asked = platform::utf8_path(platform::path_from_utf8(*path).filename());
    const std::string held = platform::utf8_path(platform::path_from_utf8(holder->path).filename());
    // Named as asked, and by the tab's own name where that differs.
    const std::string tab_name = asked == held ? "another tab" : fmt::format("another tab as {}", held);
    return command_error(ErrorCode::kInvalidArgument,
                         fmt::format("{} is open in {}; close it first or choose another name.", asked, tab_name));
  }
  // The tab's own file.
  if (holder && *current) return SaveTarget{**current, *tab};
  if (path) return SaveTarget{*path, *tab};
  if (*current) return SaveTarget{**current, *tab};
  return command_error(ErrorCode::kInvalidArgument, std::string("No save path \u2014 use Save As"));
}

// Releases the save flag however the job ends.
class SaveFlagRelease {
 public:
  explicit SaveFlagRelease(AppState& state) : state_(state) {}
  ~SaveFlagRelease() { state_.save_in_progress->clear(); }
  SaveFlagRelease(const SaveFlagRelease&) = delete;
  SaveFlagRelease& operator=(const SaveFlagRelease&) = delete;

 private:
  AppState& state_;
};

void emit(const std::shared_ptr<Shell>& handle, std::string_view event, std::string payload) {
  if (handle) handle->emit(event, std::move(payload));
}

// Event payloads are flat records: writing them cannot fail.
template <class T>
std::string payload_of(const T& record) {
  auto text = to_json(record);
  return text ? std::move(*text) : std::string("null");
}

void audit(AppState& state, std::string_view action, const std::string& path, const AuditDetails& details) {
  if (!state.services.audit) return;
  try {
    state.services.audit(action, path, details);
  } catch (...) {
    // Audit failures never change a save's outcome.
  }
}

}  // namespace

std::string message_payload(std::string_view message) { return payload_of(EventMessage{std::string(message)}); }

namespace {

// The job's document, while the caller holds the document lock: refused when
// no document is open or another tab is live by now.
template <class Guard>
CommandResult<void> check_job_document(const SaveJob& job, const Guard& doc) {
  if (!*doc) return no_document_error();
  if (*job.state->active_tab.lock() != job.tab_id)
    return std::unexpected(std::string("The document was switched or closed before it could be saved"));
  return {};
}

// Applies the pending redactions before anything is written: redacted
// content must leave the file, so the file is written in full and its
// signatures cannot survive. The number applied.
CommandResult<std::uint64_t> apply_pending_redactions(const SaveJob& job) {
  AppState& state = *job.state;
  const AppServices& services = state.services;
  {
    // Most saves have none; they change nothing and take no write lock.
    auto doc = state.document->read();
    PV_CHECK(check_job_document(job, doc));
    if (!services.pending_redaction_count || !services.apply_all_redactions ||
        services.pending_redaction_count(**doc) == 0)
      return 0;
  }
  auto doc = state.document->lock();
  PV_CHECK(check_job_document(job, doc));
  if (services.pending_redaction_count(**doc) == 0) return 0;
  const SignatureGuard guard{kApplyingRedactions, job.invalidate_signatures};
  if (auto refusal = refuse_signature_loss(**doc, guard)) return std::unexpected(std::move(*refusal));
  auto applied = services.apply_all_redactions(**doc);
  if (!applied) return std::unexpected(redactions_not_applied(applied.error()));
  if (*applied > 0) state.render_cache->lock()->clear();
  return *applied;
}

CommandError write_failure(const engine::PdfError& e) {
  return engine_error(
      e, fmt::format("Failed to write to file: {}", e.kind == engine::PdfErrorKind::Io ? e.message : e.display()));
}

CommandError replace_failure(const SaveJob& job, const engine::ReplaceError& e) {
  if (auto refusal = replace_refusal(job.path, e.refusal)) return std::move(*refusal);
  return write_failure(e.error);
}

}  // namespace

CommandResult<WrittenDocument> write_for_job(const SaveJob& job) {
  AppState& state = *job.state;
  WrittenDocument out;
  PV_TRY(applied, apply_pending_redactions(job));
  out.redactions_applied = applied;
  // The document only has to stay as it is while it is written, so page
  // renders go on beside the write; edits wait for it.
  auto doc = state.document->read();
  PV_CHECK(check_job_document(job, doc));
  out.generation = state.edit_generation->load();
  // The file goes to a temporary file beside the target a piece at a time
  // and replaces the target once complete; a failed write leaves it as it
  // was.
  bool write_failed = false;
  std::optional<CommandError> serialize_error;
  auto written = engine::replace_file_streamed(platform::path_from_utf8(job.path), [&](const engine::ByteSink& sink) {
    const engine::ByteSink watched = [&](engine::ByteSpan piece) -> engine::Result<void> {
      auto put = sink(piece);
      if (!put) write_failed = true;
      return put;
    };
    auto saved = engine::write(**doc, engine::default_write_options(**doc), watched);
    if (!saved && !write_failed)
      serialize_error =
          engine_error(saved.error(), fmt::format("Failed to serialize PDF: {}", engine_error_text(saved.error())));
    return saved;
  }, engine::ReplaceOptions{job.expect_file});
  if (serialize_error) return std::unexpected(std::move(*serialize_error));
  if (!written) return std::unexpected(replace_failure(job, written.error()));
  out.file = *written;
  return out;
}

void mark_saved(const SaveJob& job, std::uint64_t generation) {
  AppState& state = *job.state;
  auto doc = state.document->lock();
  if (*state.active_tab.lock() != job.tab_id) return;
  if (state.edit_generation->load() != generation) return;
  state.dirty->store(false);
}

namespace {

// A Save As that fails leaves the tab on its old file, so the next plain
// Save still goes there.
void adopt_saved_path(const SaveJob& job, const engine::FileIdentity& file) {
  AppState& state = *job.state;
  auto doc = state.document->lock();
  // The next save over this path compares against the file just written,
  // whichever tab is in view by now.
  const bool in_view = *state.active_tab.lock() == job.tab_id;
  if (job.tab_id) {
    auto files = state.opened_files.lock();
    const auto it = files->find(*job.tab_id);
    const bool same_file = it != files->end() && it->second.path == job.path;
    if (same_file || in_view) (*files)[*job.tab_id] = OpenedFile{job.path, file};
  }
  if (!in_view) return;
  *state.file_path->lock() = job.path;
}

void upload_after_save(const std::shared_ptr<Shell>& handle, const SaveJob& job) {
  AppState& state = *job.state;
  CommandResult<CloudUploadResult> uploaded =
      state.services.upload_cloud_file
          ? state.services.upload_cloud_file(*job.cloud_snapshot, job.path, state.services.endpoints.cloud)
          : command_error(ErrorCode::kUnsupported, std::string("Cloud upload is not available in this build"));
  if (!uploaded) {
    emit(handle, "cloud-upload-error",
         message_payload(upload_failure_text(*job.cloud_snapshot, uploaded.error().message)));
    return;
  }
  record_uploaded_origin(state, job.tab_id, *uploaded);
  audit(state, "cloud_uploaded", job.path,
        audit::CloudFile{uploaded->file_id, uploaded->file_name, uploaded->provider});
  emit(handle, "cloud-upload-done", payload_of(*uploaded));
}

CommandResult<SaveResult> save_steps(const std::shared_ptr<Shell>& handle, const SaveJob& job) {
  AppState& state = *job.state;
  PV_TRY(written, write_for_job(job));
  adopt_saved_path(job, written.file);
  mark_saved(job, written.generation);
  SaveResult result{job.path, job.cloud_snapshot.has_value(), written.redactions_applied};
  audit(state, "document_saved", job.path,
        audit::DocumentSaved{
            .cloud_sync = result.cloud_pending, .path = result.path, .redactions_applied = result.redactions_applied});
  emit(handle, "document-save-done", payload_of(result));
  emit(handle, "document-changed", "null");
  if (job.cloud_snapshot) upload_after_save(handle, job);
  return result;
}

}  // namespace

CommandResult<SaveJob> prepare_save_job(AppState& state, const std::string& path) {
  if (!state.save_in_progress->try_set()) return command_error(ErrorCode::kBusy, std::string(kSaveInProgress));
  SaveJob job;
  job.path = path;
  job.state = &state;
  auto tab = state.active_tab.lock();
  job.tab_id = *tab;
  job.cloud_snapshot = *state.cloud_source->lock();
  return job;
}

CommandResult<SaveResult> run_save_job(const std::shared_ptr<Shell>& handle, const SaveJob& job) {
  SaveFlagRelease release(*job.state);
  CommandResult<SaveResult> result;
  try {
    result = save_steps(handle, job);
  } catch (const std::exception& e) {
    result = std::unexpected(internal_error_text(e.what()));
  }
  if (!result) emit(handle, "document-save-error", message_payload(result.error().message));
  return result;
}

namespace {

// The refusal of a save that would apply pending redactions to a signed
// document without the user's consent: answered at once, so that the front
// end can ask and save again.
std::optional<CommandError> redaction_signature_refusal(AppState& state, bool consent) {
  auto doc = state.document->lock();
  if (!*doc || !state.services.pending_redaction_count) return std::nullopt;
  if (state.services.pending_redaction_count(**doc) == 0) return std::nullopt;
  return refuse_signature_loss(**doc, SignatureGuard{kApplyingRedactions, consent});
}

// What the target must still be: the tab's record, when the save goes to
// the tab's own file and the user did not agree to overwrite it.
std::optional<engine::FileIdentity> expected_file(AppState& state, const SaveTarget& target, bool overwrite) {
  if (overwrite) return std::nullopt;
  return recorded_file(state, target.tab_id, target.path);
}

// The refusal of a save over a file another program changed, answered at
// once so that the front end can ask. The write checks again just before it
// replaces the file; a file gone or unreadable is left to the write.
// Bytes the document still reads from that were lost with the change are
// said first: no answer of the user's can make a save of them whole.
std::optional<CommandError> changed_on_disk_refusal(AppState& state, const SaveTarget& target,
                                                    const std::optional<engine::FileIdentity>& expect) {
  {
    auto doc = state.document->lock();
    if (*doc) {
      if (auto intact = source_intact(**doc); !intact) return std::move(intact).error();
    }
  }
  if (!expect) return std::nullopt;
  auto now = engine::file_identity(platform::path_from_utf8(target.path));
  if (!now || *now == *expect) return std::nullopt;
  return CommandError(ErrorCode::kChangedOnDisk, changed_on_disk_text(target.path));
}

}  // namespace

std::string changed_on_disk_text(const std::string& path) {
  return fmt::format("{} was changed by another program since you opened it", path);
}

void remember_opened_file(AppState& state, const std::optional<std::string>& tab, const std::string& path,
                          engine::ByteSpan content) {
  if (!tab) return;
  auto identity = engine::file_identity(platform::path_from_utf8(path), content);
  const std::vector<std::string> open_tabs = *state.tab_order.lock();
  auto files = state.opened_files.lock();
  // Records of closed tabs go here, where no other lock is held.
  std::erase_if(*files, [&](const auto& entry) { return std::ranges::find(open_tabs, entry.first) == open_tabs.end(); });
  if (identity) {
    (*files)[*tab] = OpenedFile{path, *identity};
  } else {
    files->erase(*tab);
  }
}

std::optional<engine::FileIdentity> recorded_file(AppState& state, const std::optional<std::string>& tab,
                                                 const std::string& path) {
  if (!tab) return std::nullopt;
  auto files = state.opened_files.lock();
  auto it = files->find(*tab);
  if (it == files->end() || it->second.path != path) return std::nullopt;
  return it->second.identity;
}

std::optional<CommandError> replace_refusal(const std::string& path, engine::ReplaceRefusal refusal) {
  switch (refusal) {
    case engine::ReplaceRefusal::kChangedOnDisk:
      return CommandError{ErrorCode::kChangedOnDisk, changed_on_disk_text(path)};
    case engine::ReplaceRefusal::kReadOnly: return CommandError{ErrorCode::kPermission, std::string(kReadOnlyFile)};
    case engine::ReplaceRefusal::kNone: break;
  }
  return std::nullopt;
}

void remember_written_file(AppState& state, const std::optional<std::string>& tab, const std::string& path,
                           const engine::FileIdentity& written) {
  if (!tab) return;
  (*state.opened_files.lock())[*tab] = OpenedFile{path, written};
}

CommandResult<std::string> save_pdf(const std::shared_ptr<Shell>& handle, AppState& state, Runtime& runtime,
                                    const std::optional<std::string>& path, SaveConsent consent) {
  auto resolved = resolve_target(state, path);
  if (!resolved) return std::unexpected(std::move(resolved).error());
  if (auto refusal = redaction_signature_refusal(state, consent.invalidate_signatures))
    return std::unexpected(std::move(*refusal));
  const auto expect = expected_file(state, *resolved, consent.overwrite_changed);
  if (auto refusal = changed_on_disk_refusal(state, *resolved, expect)) return std::unexpected(std::move(*refusal));
  const std::string& target = resolved->path;
  auto job = prepare_save_job(state, target);
  if (!job) return fmt::format("{}\nSave already in progress\u2026", target);
  // Bound to the tab the path was found for: if another is live by now,
  // the job refuses rather than write it there.
  job->tab_id = resolved->tab_id;
  job->invalidate_signatures = consent.invalidate_signatures;
  job->expect_file = expect;
  std::string answer = fmt::format("{}\nSaving\u2026", target);
  if (job->cloud_snapshot) {
    answer = fmt::format("{}\nSaving\u2026 changes will upload to {} when ready.", target,
                         cloud_connection_text(*job->cloud_snapshot));
  }
  // The runtime keeps track of the job, so shutting down can wait for it.
  runtime.saves().post([handle, job = std::move(*job)] { (void)run_save_job(handle, job); });
  return answer;
}

CommandResult<SaveResult> save_pdf_and_wait(const std::shared_ptr<Shell>& handle, AppState& state, Runtime& runtime,
                                            const std::optional<std::string>& path, SaveConsent consent) {
  auto resolved = resolve_target(state, path);
  if (!resolved) return std::unexpected(std::move(resolved).error());
  if (auto refusal = redaction_signature_refusal(state, consent.invalidate_signatures))
    return std::unexpected(std::move(*refusal));
  const auto expect = expected_file(state, *resolved, consent.overwrite_changed);
  if (auto refusal = changed_on_disk_refusal(state, *resolved, expect)) return std::unexpected(std::move(*refusal));
  CommandResult<SaveResult> result = command_error(ErrorCode::kBusy, std::string(kSaveInProgress));
  auto ran = runtime.run_blocking([&] {
    // A save or upload already running is waited for; this one starts as
    // soon as it ends (another waiter may take the turn first).
    const auto deadline = std::chrono::steady_clock::now() + kSaveWait;
    for (;;) {
      auto job = prepare_save_job(state, resolved->path);
      if (job) {
        job->tab_id = resolved->tab_id;
        job->invalidate_signatures = consent.invalidate_signatures;
        job->expect_file = expect;
        result = run_save_job(handle, *job);
        return;
      }
      if (!state.save_in_progress->wait_until_clear(deadline)) return;
    }
  });
  if (!ran) return std::unexpected(std::move(ran).error());
  return result;
}

CommandResult<engine::Bytes> export_bytes(AppState& state) {
  const AppServices& services = state.services;
  std::uint64_t pending = 0;
  {
    auto doc = state.document->lock();
    if (!*doc) return no_document_error();
    if (services.pending_redaction_count) pending = services.pending_redaction_count(**doc);
  }
  if (pending == 0 || !services.apply_all_redactions) {
    auto doc = state.document->lock();
    if (!*doc) return no_document_error();
    auto bytes = engine::write(**doc, engine::default_write_options(**doc));
    if (!bytes) return std::unexpected(engine_error(bytes.error()));
    return std::move(*bytes);
  }
  std::optional<engine::Bytes> out;
  auto edited = edit_active_document(state, {}, [&](engine::Document& doc) -> CommandResult<void> {
    if (services.pending_redaction_count(doc) > 0) {
      auto applied = services.apply_all_redactions(doc);
      if (!applied) return std::unexpected(redactions_not_applied(applied.error()));
    }
    auto bytes = engine::write(doc, engine::default_write_options(doc));
    if (!bytes) return std::unexpected(engine_error(bytes.error()));
    out = std::move(*bytes);
    return {};
  });
  if (!edited) return std::unexpected(std::move(edited).error());
  return std::move(*out);
}

}  // namespace parvela::app
