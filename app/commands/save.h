// Saving the active document (in the background, or waiting for the end)
// and handing its bytes to the front end. One save runs at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/state.h"
#include "app/runtime.h"

namespace parvela::app {

// One save request. It is bound to the tab it was started for: a job whose
// tab is no longer active when it gets to the document saves nothing,
// rather than writing another tab's document under this path.
struct SaveJob {
  std::string path;
  std::optional<CloudSource> cloud_snapshot;
  std::optional<std::string> tab_id;
  AppState* state = nullptr;
  // The user agreed that applying pending redactions may invalidate the
  // document's signatures (the redacted file is written in full).
  bool invalidate_signatures = false;
  // The file the path must still hold: what the tab read or last saved
  // there. None when the user agreed to overwrite whatever is there now,
  // or when the path is not the tab's file.
  std::optional<engine::FileIdentity> expect_file;
};

CommandResult<SaveJob> prepare_save_job(AppState& state, const std::string& path);

// What a job's write did: the edit count the file was taken at and the
// pending redactions it applied.
struct WrittenDocument {
  std::uint64_t generation = 0;
  std::uint64_t redactions_applied = 0;
  engine::FileIdentity file;
};
// Applies the pending redactions, then streams the document into the job's
// file (replaced only once complete) under a read lock of the document.
CommandResult<WrittenDocument> write_for_job(const SaveJob& job);
// After the file is written: clears the dirty mark, unless the job's tab is
// no longer active or the document changed since `generation`.
void mark_saved(const SaveJob& job, std::uint64_t generation);
// The whole save; reports through events as well as its result.
CommandResult<SaveResult> run_save_job(const std::shared_ptr<Shell>& handle, const SaveJob& job);

// What the user agreed to when asked.
struct SaveConsent {
  // Pending redactions may invalidate the document's signatures.
  bool invalidate_signatures = false;
  // The tab's file may be overwritten although another program changed it.
  bool overwrite_changed = false;
};

// A signed document with pending redactions is refused ("signed") unless
// the consent says the user agreed; a save over the tab's own file that
// another program changed since the tab read it is refused
// ("changed_on_disk") unless the consent says to overwrite it.
CommandResult<std::string> save_pdf(const std::shared_ptr<Shell>& handle, AppState& state, Runtime& runtime,
                                    const std::optional<std::string>& path, SaveConsent consent = {});
// Runs on a task; the save itself runs on the blocking pool.
CommandResult<SaveResult> save_pdf_and_wait(const std::shared_ptr<Shell>& handle, AppState& state, Runtime& runtime,
                                            const std::optional<std::string>& path, SaveConsent consent = {});

// Records what the tab's file is, from the content the tab read from it.
// An opened file that cannot be examined is recorded as nothing, and is
// then saved over without the check.
void remember_opened_file(AppState& state, const std::optional<std::string>& tab, const std::string& path,
                          engine::ByteSpan content);
// Records the tab's file as a command wrote it: `written` is what the write
// gave back.
void remember_written_file(AppState& state, const std::optional<std::string>& tab, const std::string& path,
                           const engine::FileIdentity& written);
// What the tab's file `path` was when the tab last read or wrote it: the
// identity a write over it must still find; nothing when the tab holds
// another file or none was recorded.
std::optional<engine::FileIdentity> recorded_file(AppState& state, const std::optional<std::string>& tab,
                                                 const std::string& path);
// The error of a write the checked replace refused ("changed_on_disk" for a
// file another program changed, "permission" for a read-only one); nothing
// for a plain failure.
std::optional<CommandError> replace_refusal(const std::string& path, engine::ReplaceRefusal refusal);

inline constexpr std::string_view kReadOnlyFile = "This file is read-only; use Save As";
// "<path> was changed by another program since you opened it"
std::string changed_on_disk_text(const std::string& path);
CommandResult<engine::Bytes> export_bytes(AppState& state);

// The payload of an event that carries one message: {"message": ...}.
std::string message_payload(std::string_view message);

// How long save_pdf_and_wait waits for a running save or upload to end.
inline constexpr std::chrono::seconds kSaveWait{30};

}  // namespace parvela::app
