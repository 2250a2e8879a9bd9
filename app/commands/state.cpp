/*
 * Gives commands one way to change the live document and keeps the locks around it in order. An
 * edit empties the render cache, locks the document, checks permissions, begins a history step,
 * runs the operation and compares signature counts; it then commits or rolls back, and after a
 * success the change event goes out. Locks carry ranks, and where the check is built in, a
 * per-thread record of held ranks reports one taken out of order. The remaining helpers turn
 * engine errors, permission bits and signature counts into the errors that commands return.
 */
#include "app/commands/state.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "app/commands/metadata.h"
#include "app/commands/open.h"
#include "app/commands/undo.h"
#include "engine/syntax/log.h"

namespace parvela::app {

std::string_view lock_rank_name(LockRank rank) {
  switch (rank) {
    case LockRank::kUnranked: return "unranked";
    case LockRank::kTabs: return "tabs";
    case LockRank::kTabOrder: return "tab_order";
    case LockRank::kNextTabNumber: return "next_tab_number";
    case LockRank::kHeaderFooterAdded: return "header_footer_added";
    case LockRank::kHeaderFooterMark: return "header_footer_mark";
    case LockRank::kDocument: return "document";
    case LockRank::kFilePath: return "file_path";
    case LockRank::kActiveTab: return "active_tab";
    case LockRank::kCloudSource: return "cloud_source";
    case LockRank::kImageSignatures: return "image_signatures";
    case LockRank::kUndoGroup: return "undo_group";
    case LockRank::kUndoStack: return "undo_stack";
    case LockRank::kRedoStack: return "redo_stack";
    case LockRank::kRenderCache: return "render_cache";
    case LockRank::kCompareDocument: return "compare_document";
    case LockRank::kComparePath: return "compare_path";
    case LockRank::kCompareRenderCache: return "compare_render_cache";
    case LockRank::kStartupRequest: return "startup_request";
    case LockRank::kOpenedFiles: return "opened_files";
    case LockRank::kAppHandle: return "app_handle";
  }
  return "unknown";
}

namespace {

// Atomic because a thread taking a lock may read it while a test swaps it; null means the built-in
// report.
std::atomic<LockOrderHook> lock_order_hook{nullptr};

}  // namespace

LockOrderHook set_lock_order_hook(LockOrderHook hook) { return lock_order_hook.exchange(hook); }

#if PARVELA_LOCK_ORDER_CHECK
namespace lock_order {

namespace {

// Relies on kAppHandle being the last enumerator: it is 20, which makes 21 ranks with kUnranked
// and room for 42 held entries. A rank added after it would index past the end of logged_pairs.
constexpr std::size_t kRanks = static_cast<std::size_t>(LockRank::kAppHandle) + 1;

// The ranks this thread holds, in the order taken. Ranks are distinct while
// the order is kept; after a violation a rank may appear twice.
struct HeldRanks {
  std::array<LockRank, 2 * kRanks> ranks{};
  std::size_t count = 0;
};

thread_local HeldRanks held_ranks;

#ifdef NDEBUG
// Which pairs (held, taken) were logged already: each is logged once.
std::array<std::atomic<std::uint32_t>, kRanks> logged_pairs{};
#endif

void report(LockRank held, LockRank taken) {
  // A hook replaces both the log entry and the abort, so once it returns the thread goes on to
  // take the lock.
  if (LockOrderHook hook = lock_order_hook.load()) {
    hook(held, taken);
    return;
  }
  const std::string text = fmt::format("lock order violated: {} taken while {} is held", lock_rank_name(taken),
                                       lock_rank_name(held));
#ifndef NDEBUG
  log::error(kCommandsLog, text);
  std::abort();
#else
  // One bit per taken rank, in the word of the held rank: taking tabs (1) while document (6) is
  // held sets bit 1 of word 6. The highest rank is 20, so 32 bits are enough.
  const std::uint32_t bit = 1u << static_cast<std::uint32_t>(taken);
  // fetch_or gives the word as it was before, so when several threads meet the same pair at once,
  // one of them logs it.
  if (logged_pairs[static_cast<std::size_t>(held)].fetch_or(bit) & bit) return;
  log::error(kCommandsLog, text);
#endif
}

}  // namespace

// A guard calls this before it waits for its mutex, so a wrong order is reported even where the
// wait itself would deadlock.
void acquire(LockRank rank) {
  if (rank == LockRank::kUnranked) return;
  HeldRanks& held = held_ranks;
  LockRank highest = LockRank::kUnranked;
  for (std::size_t i = 0; i < held.count; ++i) highest = std::max(highest, held.ranks[i]);
  // An equal rank is a violation too, since a thread that locks the same mutex twice would wait
  // for itself. With file_path (7) held, active_tab (8) passes and document (6) is reported.
  if (highest >= rank) report(highest, rank);
  // Past the record's room (only after many violations) the rank goes
  // unrecorded rather than overflow.
  if (held.count < held.ranks.size()) held.ranks[held.count++] = rank;
}

void release(LockRank rank) {
  if (rank == LockRank::kUnranked) return;
  HeldRanks& held = held_ranks;
  // Guards may end in any order, so the rank is looked for from the newest entry back, and the
  // entries after it move down: document, file_path, active_tab without file_path becomes
  // document, active_tab. A rank that was not recorded changes nothing.
  for (std::size_t i = held.count; i > 0; --i) {
    if (held.ranks[i - 1] != rank) continue;
    for (std::size_t j = i; j < held.count; ++j) held.ranks[j - 1] = held.ranks[j];
    --held.count;
    return;
  }
}

}  // namespace lock_order
#endif

// Tests and sets under one lock, so when two saves start together, one gets true and the other
// false.
bool SaveFlag::try_set() {
  std::lock_guard lock(mutex_);
  if (set_) return false;
  set_ = true;
  return true;
}

void SaveFlag::clear() {
  {
    std::lock_guard lock(mutex_);
    set_ = false;
  }
  // Notified once the mutex is free, so a woken waiter does not block on it again straight away.
  cleared_.notify_all();
}

bool SaveFlag::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool SaveFlag::wait_until_clear(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting and after each wake-up: a clear flag gives true even
  // past the deadline, and a stray wake-up goes back to waiting. The wait releases the mutex,
  // which lets clear() in.
  return cleared_.wait_until(lock, deadline, [this] { return !set_; });
}

// Members behind a shared pointer can outlive this object in a background job that kept its
// reference; the others end with it. Each rank here must be the one of that member's place in the
// lock order, because the check knows a lock by its rank alone.
AppState::AppState()
    : startup_request(make_shared_locked<std::optional<FileOpenRequest>>(LockRank::kStartupRequest)),
      document(make_shared_locked<std::optional<engine::Document>>(LockRank::kDocument)),
      file_path(make_shared_locked<std::optional<std::string>>(LockRank::kFilePath)),
      image_signatures(make_shared_locked<std::vector<ImageSignatureRecord>>(LockRank::kImageSignatures)),
      render_cache(make_shared_locked<RenderCache>(LockRank::kRenderCache)),
      undo_stack(make_shared_locked<std::vector<Snapshot>>(LockRank::kUndoStack)),
      redo_stack(make_shared_locked<std::vector<Snapshot>>(LockRank::kRedoStack)),
      tabs(LockRank::kTabs, {}),
      tab_order(LockRank::kTabOrder, {}),
      active_tab(LockRank::kActiveTab, {}),
      next_tab_number(LockRank::kNextTabNumber, 1),
      compare_document(make_shared_locked<std::optional<engine::Document>>(LockRank::kCompareDocument)),
      compare_path(make_shared_locked<std::optional<std::string>>(LockRank::kComparePath)),
      compare_render_cache(make_shared_locked<RenderCache>(LockRank::kCompareRenderCache)),
      header_footer_added(make_shared_locked<bool>(LockRank::kHeaderFooterAdded, false)),
      header_footer_mark(make_shared_locked<HeaderFooterMark>(LockRank::kHeaderFooterMark)),
      ocr_cancel(std::make_shared<std::atomic<bool>>(false)),
      cloud_source(make_shared_locked<std::optional<CloudSource>>(LockRank::kCloudSource)),
      save_in_progress(std::make_shared<SaveFlag>()),
      dirty(std::make_shared<std::atomic<bool>>(false)),
      app_handle(LockRank::kAppHandle, nullptr),
      undo_group(LockRank::kUndoGroup, {}),
      opened_files(LockRank::kOpenedFiles, {}),
      edit_generation(std::make_shared<std::atomic<std::uint64_t>>(0)) {
  services.render_first_page = render_first_page_preview;
}

// The caller must hold no ranked lock of the state, since this starts at tabs (1). The
// header-footer marks (4 and 5) cannot be held beside the result: taken later they come below
// render_cache (14), taken earlier they come above tabs. The guards end in reverse order,
// render_cache first.
SessionLocks lock_session(AppState& state) {
  // Braced initialisation runs in the order written, which is the rank order.
  return SessionLocks{state.tabs.lock(),
                      state.tab_order.lock(),
                      state.next_tab_number.lock(),
                      state.document->lock(),
                      state.file_path->lock(),
                      state.active_tab.lock(),
                      state.cloud_source->lock(),
                      state.image_signatures->lock(),
                      state.undo_group.lock(),
                      state.undo_stack->lock(),
                      state.redo_stack->lock(),
                      state.render_cache->lock()};
}

void set_app_handle(AppState& state, std::shared_ptr<Shell> handle) { *state.app_handle.lock() = std::move(handle); }

// The copy is made before the temporary guard ends, so the caller's shell stays alive even if
// set_app_handle replaces it meanwhile.
std::shared_ptr<Shell> app_handle(AppState& state) { return *state.app_handle.lock(); }

std::string engine_error_text(const engine::PdfError& error) { return error.display(); }

CommandError redactions_not_applied(const engine::PdfError& error) {
  return engine_error(error, fmt::format("Failed to apply pending redactions: {}", engine_error_text(error)));
}

ErrorCode engine_error_code(const engine::PdfError& error) {
  using engine::PdfErrorKind;
  // Io is decided by the operating system's error number, the others by their kind alone:
  // UnsupportedEncryption is unsupported, Encryption counts as damage, and a missing or wrong
  // password has a code of its own.
  switch (error.kind) {
    case PdfErrorKind::Io:
      return os_error_code(error.os_error);
    case PdfErrorKind::Parse:
    case PdfErrorKind::InvalidHeader:
    case PdfErrorKind::XrefCorrupted:
    case PdfErrorKind::ObjectNotFound:
    case PdfErrorKind::TypeMismatch:
    case PdfErrorKind::Decompression:
    case PdfErrorKind::Encryption:
    case PdfErrorKind::InvalidStructure:
    case PdfErrorKind::NoPages:
    case PdfErrorKind::Malformed: return ErrorCode::kDamaged;
    case PdfErrorKind::UnsupportedFilter:
    case PdfErrorKind::UnsupportedEncryption:
    case PdfErrorKind::Unsupported: return ErrorCode::kUnsupported;
    case PdfErrorKind::PageIndex:
    case PdfErrorKind::InvalidArgument: return ErrorCode::kInvalidArgument;
    case PdfErrorKind::InvalidPassword:
    case PdfErrorKind::EncryptedNeedsPassword:
    case PdfErrorKind::NotDecrypted: return ErrorCode::kPassword;
    case PdfErrorKind::LimitExceeded: return ErrorCode::kTooLarge;
    case PdfErrorKind::Service: return ErrorCode::kNetwork;
    case PdfErrorKind::Render:
    case PdfErrorKind::Other: break;
  }
  return ErrorCode::kError;
}

CommandError engine_error(const engine::PdfError& error) { return {engine_error_code(error), error.display()}; }

CommandError engine_error(const engine::PdfError& error, std::string text) {
  return {engine_error_code(error), std::move(text)};
}

CommandResult<void> source_intact(const engine::Document& doc) {
  auto checked = doc.check_source();
  // Its own words, which say what happened, without the I/O prefix.
  if (!checked) return std::unexpected(engine_error(checked.error(), checked.error().message));
  return {};
}

void note_document_change(AppState& state) {
  state.dirty->store(true);
  state.edit_generation->fetch_add(1);
}

void emit_document_changed(AppState& state) {
  // The handle stays locked during the emit and has the last rank, so nothing the shell runs
  // directly from here may take a ranked lock of the state.
  auto handle = state.app_handle.lock();
  if (*handle) (*handle)->emit("document-changed", "null");
}

void mark_dirty(AppState& state) {
  note_document_change(state);
  emit_document_changed(state);
}

void audit_current_document(AppState& state, std::string_view action, const AuditDetails& details) {
  if (!state.services.audit) return;
  // The guard ends with this line, so the audit service runs with file_path unlocked. A caller may
  // hold document (6), but not file_path (7) or a later rank.
  std::optional<std::string> path = *state.file_path->lock();
  try {
    state.services.audit(action, std::move(path), details);
  } catch (...) {
    // The audit log is a record of what happened; failing to write it never
    // fails the command that happened.
    log::warn(kCommandsLog, "audit entry could not be written");
  }
}

// Without a permission value nothing is refused; otherwise a clear bit withholds the right. For
// -12, which is 0xFFFFFFF4 unsigned, bit 0x8 is clear and 0x4 is set: modifying is refused,
// printing allowed.
std::optional<CommandError> gate_refusal(std::optional<std::int32_t> permissions, Gate gate) {
  if (!permissions) return std::nullopt;
  const auto p = static_cast<std::uint32_t>(*permissions);
  auto clear = [p](std::uint32_t bit) { return (p & bit) == 0; };
  auto refused = [](const char* text) { return CommandError(ErrorCode::kPermission, text); };
  switch (gate) {
    case Gate::kModify:
      if (clear(0x8)) return refused("This document does not allow content modification.");
      break;
    case Gate::kAnnotate:
      if (clear(0x20)) return refused("This document does not allow adding annotations.");
      break;
    case Gate::kAssemble:
      if (clear(0x400)) return refused("This document does not allow page assembly (insert/remove/reorder pages).");
      break;
    case Gate::kExtract:
      // Either bit is enough here. With 0x10 clear and 0x200 set this gate lets the text be read,
      // while copy_out_refusal still refuses to have it written elsewhere.
      if (clear(0x10) && clear(0x200)) return refused("This document does not allow copying or extracting content.");
      break;
    case Gate::kFill:
      if (clear(0x100)) return refused("This document does not allow filling form fields.");
      break;
    case Gate::kPrint:
      if (clear(0x4)) return refused("This document does not allow printing.");
      break;
  }
  return std::nullopt;
}

std::optional<CommandError> copy_out_refusal(const engine::Document& doc, CopyOut kind) {
  if (!doc.permissions) return std::nullopt;
  // Assembly is asked first, so when both rights are withheld the refusal carries the assembly
  // text.
  if (kind == CopyOut::kPages) {
    if (auto refusal = gate_refusal(doc.permissions, Gate::kAssemble)) return refusal;
  }
  // Extraction for accessibility (0x200) lets assistive tools read the
  // text; it does not let anyone write the content elsewhere.
  if ((static_cast<std::uint32_t>(*doc.permissions) & 0x10u) == 0)
    return CommandError(ErrorCode::kPermission, "This document does not allow copying or extracting content.");
  return std::nullopt;
}

CommandResult<void> check_doc_permission(std::optional<std::int32_t> permissions, std::string_view name) {
  std::optional<CommandError> refusal;
  if (name == "annotate") refusal = gate_refusal(permissions, Gate::kAnnotate);
  if (name == "assemble") refusal = gate_refusal(permissions, Gate::kAssemble);
  if (refusal) return std::unexpected(std::move(*refusal));
  return {};
}

DocInfo build_doc_info(const engine::Document& doc, std::optional<std::string> path,
                       std::optional<std::string> tab_id) {
  DocInfo info;
  info.page_count = doc.page_count();
  info.version = doc.version;
  info.title = info_title(doc);
  info.author = info_author(doc);
  info.file_path = std::move(path);
  info.is_encrypted = doc.is_protected();
  info.tab_id = std::move(tab_id);
  return info;
}

CommandError signature_refusal(std::string_view action, std::size_t count) {
  return {ErrorCode::kSigned, fmt::format("This document is digitally signed. {} will invalidate {} signature{}.", action,
                                          count, count == 1 ? "" : "s")};
}

// Counts up front, before any work is done, and so refuses on the mere presence of valid
// signatures; edit_active_document instead measures what the operation really cost.
std::optional<CommandError> refuse_signature_loss(const engine::Document& doc, const SignatureGuard& guard) {
  if (guard.consent) return std::nullopt;
  const std::size_t count = doc.intact_signature_count();
  if (count == 0) return std::nullopt;
  return signature_refusal(guard.action, count);
}

CommandError internal_error_text(std::string_view what) {
  return {ErrorCode::kInternal, fmt::format("Internal error: {}", what)};
}

namespace {

// Turns an exception into an error result, so an operation that throws is rolled back by the same
// path as one that fails, and the caller gets a CommandError.
CommandResult<void> run_op(const std::function<CommandResult<void>(engine::Document&)>& op, engine::Document& doc) {
  try {
    return op(doc);
  } catch (const std::exception& e) {
    return std::unexpected(internal_error_text(e.what()));
  } catch (...) {
    return std::unexpected(internal_error_text("unknown exception"));
  }
}

}  // namespace

CommandResult<void> edit_active_document(AppState& state, const EditOptions& options,
                                         const std::function<CommandResult<void>(engine::Document&)>& op) {
  // The guard is a temporary that ends here: render_cache (14) still held at the next lock would
  // break the order against document (6).
  state.render_cache->lock()->clear();
  CommandResult<void> outcome;
  {
    auto doc = state.document->lock();
    if (!*doc) return no_document_error();
    // A refused edit has changed nothing, so there is nothing to put back.
    if (options.gate) {
      if (auto refusal = gate_refusal((*doc)->permissions, *options.gate)) return std::unexpected(std::move(*refusal));
    }
    // Every edit is measured: one that names no guard has no way to ask, so
    // it is refused whenever it would invalidate a signature.
    const SignatureGuard guard = options.signatures.value_or(SignatureGuard{kChangingIt});
    const std::size_t signed_before = (*doc)->intact_signature_count();
    // Begun before the operation, so the history has the state to return to. An unsettled step
    // rolls back in its destructor, so an exception from `audit` undoes the edit too; being
    // declared after `doc`, it does so with the document still locked.
    HistoryStep step(state, **doc);
    outcome = run_op(op, **doc);
    // An edit that read bytes of a file changed on disk may hold them.
    if (outcome) outcome = source_intact(**doc);
    if (outcome && signed_before > 0) {
      const std::size_t signed_after = (*doc)->intact_signature_count();
      // Only a loss matters: going from 3 valid signatures to 2 with consent reports 1 through
      // `invalidated`, while an edit that keeps all 3 passes without consent.
      if (signed_after < signed_before) {
        if (!guard.consent) {
          outcome = std::unexpected(signature_refusal(guard.action, signed_before));
        } else if (guard.invalidated) {
          *guard.invalidated = signed_before - signed_after;
        }
      }
    }
    if (!outcome) {
      // Whatever part of its change the operation made goes: the document
      // is as it was, with its permission value.
      step.roll_back();
      return outcome;
    }
    if (options.audit) options.audit(state);
    // `finish` has to follow the commit: the undo entry keeps the image signatures as they stand
    // now, so one added earlier would survive its own undo.
    step.commit();
    if (options.finish) options.finish(state);
    // A page render that raced with this edit may have stored an image
    // of the old content after the first clear.
    state.render_cache->lock()->clear();
    // Counted before the document is let go, so a tab switch cannot come
    // between the change and the tab it marks.
    note_document_change(state);
  }
  // Sent once the document is unlocked, so a command run in answer to the event can lock it.
  emit_document_changed(state);
  return outcome;
}

}  // namespace parvela::app

namespace parvela::app {

CommandResult<DocInfo> get_doc_info(AppState& state) {
  // The three locks are taken in rank order (6, 7, 8) and held until the summary is built. A tab
  // switch needs all of them, so the path and tab id belong to the document described.
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  auto path = state.file_path->lock();
  auto tab = state.active_tab.lock();
  return build_doc_info(**doc, *path, *tab);
}

}  // namespace parvela::app
