// The application state every command body reaches the open documents
// through, and the helpers the bodies share: locking, error texts, the
// change event, audit entries, permission gates and the editing template.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/lib/render_cache.h"
#include "app/records/audit_details.h"
#include "app/records/cloud_source.h"
#include "app/records/records.h"
#include "app/services/service_endpoints.h"
#include "app/shell.h"
#include "engine/document/document.h"
#include "engine/syntax/file_io.h"

namespace parvela::app {

inline constexpr std::string_view kCommandsLog = "parvela_desktop_lib::commands";
inline constexpr std::string_view kNoDocumentOpen = "No document open";
inline constexpr std::size_t kMaxUndoEntries = 30;
// What the undo and redo history of one tab may hold beyond its live
// document; past it the oldest steps go, the newest always stays.
inline constexpr std::uint64_t kMaxHistoryBytes = std::uint64_t{512} << 20;

// What a command body gives: its value or the error (code and text).
template <class T>
using CommandResult = std::expected<T, CommandError>;

// An error result with its code.
inline std::unexpected<CommandError> command_error(ErrorCode code, std::string text) {
  return std::unexpected(CommandError(code, std::move(text)));
}

// The "No document open" error.
inline std::unexpected<CommandError> no_document_error() {
  return std::unexpected(CommandError(ErrorCode::kNoDocument, std::string(kNoDocumentOpen)));
}

// The lock order. Every lock of the application state has a rank, and a
// thread takes locks only in rising rank: no lock is taken while one of a
// later rank is held. Locks taken alone may be taken at any time.
//
//    1 tabs                  the stashed tabs
//    2 tab_order
//    3 next_tab_number
//    4 header_footer_added
//    5 header_footer_mark
//    6 document              the live tab: document first, then what
//    7 file_path               belongs to it (file, tab id, origin,
//    8 active_tab              image signatures, history, rendered pages)
//    9 cloud_source
//   10 image_signatures
//   11 undo_group
//   12 undo_stack
//   13 redo_stack
//   14 render_cache          page-image tasks take document, then this
//   15 compare_document
//   16 compare_path
//   17 compare_render_cache
//   18 startup_request
//   19 opened_files          what each tab's file was when read or saved
//   20 app_handle            the shell emits with this held; its own locks
//                            (and the save flag's, and the engine's) are
//                            taken last and hold nothing of ours
//
// A tab switch (install, restore, stash, close) holds all of ranks 1 to 14
// but the header-footer marks (lock_session), so whoever holds `document`
// sees one whole tab until it lets go, and changes it counts (`dirty`,
// `edit_generation`) land on that tab. The editing template empties the
// render cache and lets go of it before it takes `document`.
// With PARVELA_LOCK_ORDER_CHECK (on unless configured off) every lock taken
// is checked against the ranks its thread holds.
enum class LockRank : std::uint8_t {
  kUnranked = 0,  // not checked: locks outside the application state
  kTabs,
  kTabOrder,
  kNextTabNumber,
  kHeaderFooterAdded,
  kHeaderFooterMark,
  kDocument,
  kFilePath,
  kActiveTab,
  kCloudSource,
  kImageSignatures,
  kUndoGroup,
  kUndoStack,
  kRedoStack,
  kRenderCache,
  kCompareDocument,
  kComparePath,
  kCompareRenderCache,
  kStartupRequest,
  kOpenedFiles,
  kAppHandle,
};

std::string_view lock_rank_name(LockRank rank);

// Called with the rank a thread already held and the one it went on to take.
using LockOrderHook = void (*)(LockRank held, LockRank taken);
// Tests observe violations here instead of the abort (debug builds) or the
// logged error (other builds); the previous hook is given back.
LockOrderHook set_lock_order_hook(LockOrderHook hook);

namespace lock_order {
#if PARVELA_LOCK_ORDER_CHECK
// Checks `rank` against the ranks this thread holds, then records it.
void acquire(LockRank rank);
void release(LockRank rank);
#else
inline void acquire(LockRank) {}
inline void release(LockRank) {}
#endif
}  // namespace lock_order

// A value with its own lock and its rank in the lock order. Guards are
// scoped, so an exception thrown while a guard is held releases the lock on
// the way out; there is no poisoned state to recover from. `lock` gives the
// value alone; `read` gives it const, beside other readers, for work that
// only looks (page renders).
template <class T>
class Locked {
  template <class Lock, class V>
  class BasicGuard {
   public:
    BasicGuard(std::shared_mutex& m, V& v, LockRank rank) : value_(&v), rank_(rank) {
      lock_order::acquire(rank_);
      try {
        lock_ = Lock(m);
      } catch (...) {
        lock_order::release(rank_);
        throw;
      }
    }
    BasicGuard(BasicGuard&& other) noexcept : lock_(std::move(other.lock_)), value_(other.value_), rank_(other.rank_) {}
    BasicGuard& operator=(BasicGuard&&) = delete;
    ~BasicGuard() {
      if (!lock_.owns_lock()) return;
      lock_.unlock();
      lock_order::release(rank_);
    }
    V& operator*() const { return *value_; }
    V* operator->() const { return value_; }

   private:
    Lock lock_;
    V* value_;
    LockRank rank_;
  };

 public:
  using Guard = BasicGuard<std::unique_lock<std::shared_mutex>, T>;
  using ReadGuard = BasicGuard<std::shared_lock<std::shared_mutex>, const T>;

  Locked() = default;
  explicit Locked(T initial) : value_(std::move(initial)) {}
  Locked(LockRank rank, T initial) : rank_(rank), value_(std::move(initial)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  Guard lock() { return Guard(mutex_, value_, rank_); }
  ReadGuard read() { return ReadGuard(mutex_, value_, rank_); }
  LockRank rank() const { return rank_; }

 private:
  std::shared_mutex mutex_;
  LockRank rank_ = LockRank::kUnranked;
  T value_{};
};

// Marks the one save (or upload) that may run at a time. Whoever starts one
// sets it and clears it when done; others may wait for it to clear.
class SaveFlag {
 public:
  // Sets the flag; false when it was set already.
  bool try_set();
  void clear();
  bool is_set() const;
  // True once the flag is clear; false when it was still set at `deadline`.
  bool wait_until_clear(std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cleared_;
  bool set_ = false;
};

// A member that background jobs keep their own reference to.
template <class T>
using Shared = std::shared_ptr<Locked<T>>;

template <class T>
Shared<T> make_shared_locked(T initial = T{}) {
  return std::make_shared<Locked<T>>(std::move(initial));
}

template <class T>
Shared<T> make_shared_locked(LockRank rank, T initial = T{}) {
  return std::make_shared<Locked<T>>(rank, std::move(initial));
}

struct ImageSignatureRecord {
  std::string signer_name;
  std::vector<std::uint64_t> page_indices;
  std::string signed_at;
};

// One undo or redo entry: the record of the document as it was at that
// step, from which the document is brought back. It holds the objects the
// steps after it changed, never a copy of the document; the permission
// value, the owner's authentication and the kept protection travel in it
// with the document's other fields.
struct Snapshot {
  std::shared_ptr<engine::EditRecord> record;
  // The image signatures placed when the entry was taken: they are not in
  // the document, and undoing a placement must take its entry out of the
  // list.
  std::vector<ImageSignatureRecord> image_signatures;
  // What the entry holds beyond the document after it, measured when it
  // stopped recording; an entry still recording is measured when asked.
  std::uint64_t footprint = 0;
};

// The tab and the edit count that adding headers and footers left behind:
// removing them undoes that edit only while it is still the newest.
struct HeaderFooterMark {
  std::optional<std::string> tab;
  std::uint64_t generation = 0;
};

struct UndoGroupState {
  std::uint32_t depth = 0;
  bool snapshot_taken = false;
};

// A stashed tab: its document as it was live, with its history still
// recording it, and what belongs to the document beside it.
struct TabState {
  std::optional<engine::Document> document;
  std::optional<std::string> file_path;
  std::optional<std::string> title;
  std::uint64_t page_count = 0;
  std::vector<Snapshot> undo_stack;
  std::vector<Snapshot> redo_stack;
  std::vector<ImageSignatureRecord> image_signatures;
  bool dirty = false;
  std::optional<CloudSource> cloud_source;
};

// A tab's file as it was when the tab read it or last saved it: a save over
// that path first checks that no other program changed it since.
struct OpenedFile {
  std::string path;
  engine::FileIdentity identity;
};

struct PreviewImage {
  engine::Bytes png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The work of subsystems that are wired in at start-up. Each is optional;
// an empty one means the feature is not there and the step is skipped.
// The state starts with the engine's first-page renderer and nothing else.
struct AppServices {
  // Appends one audit entry.
  std::function<void(std::string_view action, std::optional<std::string> document, const AuditDetails& details)>
      audit;
  std::function<std::uint64_t(const engine::Document&)> pending_redaction_count;
  // Applies the pending redactions; the number applied.
  std::function<engine::Result<std::uint64_t>(engine::Document&)> apply_all_redactions;
  std::function<CommandResult<CloudUploadResult>(const CloudSource&, const std::string& path,
                                                 const CloudEndpoints& endpoints)>
      upload_cloud_file;
  // Renders page 0 of a file's bytes at 150 dpi on white and encodes it as
  // PNG: the first-page preview of the progressive open.
  std::function<engine::Result<PreviewImage>(engine::ByteSpan)> render_first_page;
  // Where the outside services are reached, which browsers capture web
  // pages and which program asks for a password: the built-in ones, unless
  // the test hooks replaced them.
  ServiceEndpoints endpoints = built_in_service_endpoints();
  CaptureSetup capture = built_in_capture_setup();
  // The program that asks for the certificate store's password.
  std::string pinentry = built_in_pinentry();
};

class AppState {
 public:
  AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  Shared<std::optional<FileOpenRequest>> startup_request;
  Shared<std::optional<engine::Document>> document;
  Shared<std::optional<std::string>> file_path;
  Shared<std::vector<ImageSignatureRecord>> image_signatures;
  // Rendered pages of the active document. Whoever changes or replaces
  // the document empties it once the change is made (with the document
  // still locked, or after); an emptying only before the change would let
  // a render that starts in between store the old page.
  Shared<RenderCache> render_cache;
  Shared<std::vector<Snapshot>> undo_stack;
  Shared<std::vector<Snapshot>> redo_stack;
  Locked<std::map<std::string, TabState>> tabs;
  Locked<std::vector<std::string>> tab_order;
  Locked<std::optional<std::string>> active_tab;
  Locked<std::uint64_t> next_tab_number;
  Shared<std::optional<engine::Document>> compare_document;
  Shared<std::optional<std::string>> compare_path;
  Shared<RenderCache> compare_render_cache;
  Shared<bool> header_footer_added;
  Shared<HeaderFooterMark> header_footer_mark;
  std::shared_ptr<std::atomic<bool>> ocr_cancel;
  Shared<std::optional<CloudSource>> cloud_source;
  std::shared_ptr<SaveFlag> save_in_progress;
  std::shared_ptr<std::atomic<bool>> dirty;
  Locked<std::shared_ptr<Shell>> app_handle;
  Locked<UndoGroupState> undo_group;
  // By tab id; a tab without a file, or whose file could not be examined,
  // has none.
  Locked<std::map<std::string, OpenedFile>> opened_files;

  // Counts changes of the live document: every edit and every replacement
  // of it. A save clears `dirty` only when the count is the one it
  // serialised, so an edit made while the file was being written stays
  // unsaved.
  std::shared_ptr<std::atomic<std::uint64_t>> edit_generation;

  // The bound on the history's memory (kMaxHistoryBytes); tests lower it.
  std::uint64_t history_limit = kMaxHistoryBytes;

  // Set once at start-up, before any command runs.
  AppServices services;
};

// Every lock of the tab list and the live tab, taken in the lock order (ranks
// 1 to 3 and 6 to 14). A change that spans several of them (installing, restoring,
// stashing or closing a tab, and `dirty` and `edit_generation` with them)
// holds all of them from its start to its end, so no command sees half a
// tab. Whoever reads only some of them takes those in the same order.
struct SessionLocks {
  Locked<std::map<std::string, TabState>>::Guard tabs;
  Locked<std::vector<std::string>>::Guard tab_order;
  Locked<std::uint64_t>::Guard next_tab_number;
  Locked<std::optional<engine::Document>>::Guard document;
  Locked<std::optional<std::string>>::Guard file_path;
  Locked<std::optional<std::string>>::Guard active_tab;
  Locked<std::optional<CloudSource>>::Guard cloud_source;
  Locked<std::vector<ImageSignatureRecord>>::Guard image_signatures;
  Locked<UndoGroupState>::Guard undo_group;
  Locked<std::vector<Snapshot>>::Guard undo_stack;
  Locked<std::vector<Snapshot>>::Guard redo_stack;
  Locked<RenderCache>::Guard render_cache;
};

SessionLocks lock_session(AppState& state);

void set_app_handle(AppState& state, std::shared_ptr<Shell> handle);
// The stored handle, if any (a copy, so callers emit without the lock).
std::shared_ptr<Shell> app_handle(AppState& state);

std::string engine_error_text(const engine::PdfError& error);
// The command error code of an engine error's kind.
ErrorCode engine_error_code(const engine::PdfError& error);
// An engine error as a command error: its code, and `text` (when given) or
// else engine_error_text's words.
CommandError engine_error(const engine::PdfError& error);
CommandError engine_error(const engine::PdfError& error, std::string text);

// Applying the pending redactions to what is about to be written failed.
CommandError redactions_not_applied(const engine::PdfError& error);

// An engine result as a command result, its error in engine_error_text's words.
template <class T>
CommandResult<T> from_engine(engine::Result<T> r) {
  if (!r) return std::unexpected(engine_error(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// The "file_changed" error when another program changed the document's
// file under the bytes it still reads from (engine::Document::check_source).
CommandResult<void> source_intact(const engine::Document& doc);

// Runs `read` on the active document while holding its lock. A read that
// met its file changed on disk, before or while it ran, answers that.
template <class T, class Read>
CommandResult<T> with_document(AppState& state, Read read) {
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  if (auto intact = source_intact(**doc); !intact) return std::unexpected(std::move(intact).error());
  CommandResult<T> result = read(**doc);
  if (auto intact = source_intact(**doc); !intact) return std::unexpected(std::move(intact).error());
  return result;
}

// Sets `dirty` and counts the change. Called with `document` still locked,
// so the change is counted on the tab it was made in.
void note_document_change(AppState& state);
// Emits "document-changed".
void emit_document_changed(AppState& state);
// Both of the above.
void mark_dirty(AppState& state);

// Appends an audit entry naming the current file; never fails.
void audit_current_document(AppState& state, std::string_view action, const AuditDetails& details);

enum class Gate : std::uint8_t { kModify, kAnnotate, kAssemble, kExtract, kFill, kPrint };

// The refusal (a "permission" error) when a document with `permissions`
// may not do `gate`.
std::optional<CommandError> gate_refusal(std::optional<std::int32_t> permissions, Gate gate);
// The named gates "annotate" and "assemble"; any other name is allowed.
CommandResult<void> check_doc_permission(std::optional<std::int32_t> permissions, std::string_view name);

// Writing pages or text of a document to another file (extracting and
// splitting pages, taking pages into another document, the exports, saving
// its text, an unprotected e-mail copy): refused when the permissions it was
// opened with withhold copying (bit 0x10), and for documents made of its
// pages also when they withhold page assembly.
enum class CopyOut : std::uint8_t { kContent, kPages };
std::optional<CommandError> copy_out_refusal(const engine::Document& doc, CopyOut kind);

// One change of the live document on its way into the history, made with
// `document` locked. Begun before the change; then committed, as a new undo
// step (or as part of the open undo group's step), or rolled back, which
// brings the document back as it was begun, its permission value with it.
class HistoryStep {
 public:
  HistoryStep(AppState& state, engine::Document& doc);
  HistoryStep(const HistoryStep&) = delete;
  HistoryStep& operator=(const HistoryStep&) = delete;
  // An unsettled step is rolled back.
  ~HistoryStep();
  // The new undo entry keeps the image signatures as they stand when it is
  // committed: an edit that places one adds it after the commit.
  void commit();
  void roll_back();

 private:
  AppState& state_;
  engine::Document& doc_;
  std::shared_ptr<engine::EditRecord> record_;
  // A step of its own, not part of an undo group's step begun earlier.
  bool new_entry_ = true;
  bool settled_ = false;
};

DocInfo build_doc_info(const engine::Document& doc, std::optional<std::string> path,
                       std::optional<std::string> tab_id);

// The editing template every command that changes the active document runs:
// clears the render cache, refuses a gated edit, takes the undo snapshot,
// runs `op`, and then either pushes the snapshot and marks the document
// dirty, or puts the snapshot back. `audit` (when set) runs after a success
// with the document still locked; `finish` (when set) too, once the undo
// entry is pushed: for what the edit adds beside the document, which then
// lands in the same tab.
// An edit that would leave fewer of the document's signatures valid than
// it found is refused ("signed") unless the user agreed to it.
struct SignatureGuard {
  // What the command does, as the subject of the refusal: "Encrypting it".
  std::string_view action;
  bool consent = false;
  // Set after a success: how many valid signatures the edit removed.
  std::size_t* invalidated = nullptr;
};
// The action of an edit that names no guard of its own.
inline constexpr std::string_view kChangingIt = "Changing it";
// Of everything that applies redaction marks: a save, the redaction
// commands, the e-mail copy.
inline constexpr std::string_view kApplyingRedactions = "Applying the pending redactions";
inline constexpr std::string_view kFlatteningIt = "Flattening it";
// "This document is digitally signed. {action} will invalidate N signatures."
CommandError signature_refusal(std::string_view action, std::size_t count);
// The refusal when the document has valid signatures and consent is not
// given; nothing otherwise.
std::optional<CommandError> refuse_signature_loss(const engine::Document& doc, const SignatureGuard& guard);

struct EditOptions {
  std::optional<Gate> gate;
  std::function<void(AppState&)> audit;
  std::function<void(AppState&)> finish = {};
  // Without one, an edit that would invalidate a signature is refused with
  // kChangingIt as its action.
  std::optional<SignatureGuard> signatures = {};
};
CommandResult<void> edit_active_document(AppState& state, const EditOptions& options,
                                         const std::function<CommandResult<void>(engine::Document&)>& op);

// The error ("internal") of an exception caught by a command wrapper.
CommandError internal_error_text(std::string_view what);

}  // namespace parvela::app

namespace parvela::app {

// The summary of the active document, with its path and tab id.
CommandResult<DocInfo> get_doc_info(AppState& state);

}  // namespace parvela::app
