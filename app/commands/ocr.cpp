/*
 * Recognises text in the open document, in one of its pages, or in a list of files on disk. The
 * public commands create an OCR backend and hand its engine to the run_* forms, which do the work.
 * In the open document each page is an edit of its own; a full run gathers these in one undo
 * group, looks at the cancel flag between pages and is audited once it has found text. A batch
 * works on files alone, and a file that fails is recorded while the others go on.
 */
#include "app/commands/ocr.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/commands/undo.h"
#include "app/services/ocr_runtime.h"
#include "app/stores/settings.h"
#include "engine/document/document.h"
#include "engine/syntax/file_io.h"
#include "engine/text/plain_text.h"
#include "engine/document/writer.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace fs = std::filesystem;

namespace {

// Progress is best effort: without a window, or when the record cannot be turned into JSON, the
// event is dropped and the run continues.
template <class Record>
void emit(const std::shared_ptr<Shell>& window, std::string_view event, const Record& record) {
  if (!window) return;
  auto text = to_json(record);
  if (text) window->emit(event, std::move(*text));
}

// Ends the run's undo group however the run ends.
class UndoGroupScope {
 public:
  explicit UndoGroupScope(AppState& state) : state_(state) { begin_undo_group(state_); }
  ~UndoGroupScope() { end_undo_group(state_); }
  // A copy would end the same undo group a second time.
  UndoGroupScope(const UndoGroupScope&) = delete;
  UndoGroupScope& operator=(const UndoGroupScope&) = delete;

 private:
  AppState& state_;
};

// The caller passes the total number of recognised words as regions.
audit::OcrCompleted ocr_audit_details(bool editable, std::uint64_t pages, std::uint64_t regions) {
  return {editable, pages, regions};
}

// Recognises one page of the active document in the editing template: a
// failure puts the page back as it was.
CommandResult<std::uint64_t> ocr_active_page(AppState& state, engine::ocr::OcrEngine& engine, std::uint64_t index,
                                             const engine::ocr::OcrEnhanceOptions& options) {
  // Filled from inside the edit, whose own result carries no value; it is meaningful only when the
  // edit succeeded.
  std::uint64_t words = 0;
  auto done = edit_active_document(state, {}, [&](engine::Document& doc) -> CommandResult<void> {
    auto page = engine::ocr::ocr_page(doc, index, engine, kOcrDpi, options);
    if (!page) return std::unexpected(engine_error(page.error()));
    words = page->words.size();
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  return words;
}

// For /scans/a.pdf this gives /scans/a_ocr.pdf, or /scans/a_ocr_editable.pdf when editable is set.
// A given output_dir replaces the folder and leaves the name alone.
fs::path output_path_for(const fs::path& input, const std::optional<std::string>& output_dir, bool editable) {
  fs::path folder = output_dir ? platform::path_from_utf8(*output_dir) : input.parent_path();
  // A bare name such as a.pdf has no parent folder, and an empty output_dir gives an empty path
  // too; both then mean the current folder.
  if (folder.empty()) folder = ".";
  std::string stem = platform::utf8_path(input.stem());
  if (stem.empty()) stem = "output";
  return folder / platform::path_from_utf8(fmt::format("{}{}.pdf", stem, editable ? "_ocr_editable" : "_ocr"));
}

// Reads, recognises every page and writes one file; the error text of the
// first step that fails.
CommandResult<std::string> ocr_file(engine::ocr::OcrEngine& engine, const std::string& path, bool editable,
                                    const std::optional<std::string>& output_dir,
                                    const engine::ocr::OcrEnhanceOptions& options) {
  auto bytes = engine::read_file(platform::path_from_utf8(path));
  if (!bytes) {
    // The system's own text for a file it could not give us; the reader's
    // for a file it refused (not a regular file, too large). The reader
    // gives an errno value on every system.
    const engine::PdfError& e = bytes.error();
    if (e.os_error != 0) {
      return std::unexpected(engine_error(e, os_error_text(std::error_code(e.os_error, std::generic_category()))));
    }
    return std::unexpected(engine_error(e, e.message));
  }
  auto doc = engine::Document::open(*bytes);
  if (!doc) return std::unexpected(engine_error(doc.error()));
  const std::size_t pages = doc->page_count();
  // All pages are recognised in memory before anything is written, so a page that fails leaves no
  // output for this file.
  for (std::size_t i = 0; i < pages; ++i) {
    auto page = engine::ocr::ocr_page(*doc, i, engine, kOcrDpi, options);
    if (!page) return std::unexpected(engine_error(page.error()));
  }
  auto saved = engine::write(*doc, engine::default_write_options(*doc));
  if (!saved) return std::unexpected(engine_error(saved.error()));
  const fs::path out = output_path_for(platform::path_from_utf8(path), output_dir, editable);
  // Written beside and renamed over: a failed write leaves no partial file.
  if (auto written = engine::write_file_atomic(out, *saved); !written) {
    return std::unexpected(engine_error(written.error()));
  }
  return platform::utf8_path(out);
}

}  // namespace

CommandResult<OcrResult> ocr_document(const std::shared_ptr<Shell>& window, AppState& state, bool editable,
                                      std::optional<bool> enhance) {
  // Cleared before the engine is created, so a cancel left over from an earlier run does not stop
  // this one, while a cancel that arrives during the setup still does. run_ocr_document does not
  // clear the flag, so code that calls it directly has to do so.
  state.ocr_cancel->store(false);
  auto backend = create_ocr_backend();
  if (!backend) return std::unexpected(engine_error(backend.error()));
  // The engine is passed by reference out of backend, which therefore has to stay in scope until
  // the run returns.
  return run_ocr_document(window, state, *backend->engine, editable, enhance.value_or(true));
}

CommandResult<OcrResult> run_ocr_document(const std::shared_ptr<Shell>& window, AppState& state,
                                          engine::ocr::OcrEngine& engine, bool editable, bool enhance) {
  // Read once, before the loop, so n fixes both the page range and the totals in the progress
  // events. A failure here ends the run before an undo group is opened or an event is sent.
  auto count = with_document<std::uint64_t>(state, [](engine::Document& doc) -> CommandResult<std::uint64_t> {
    return doc.page_count();
  });
  if (!count) return std::unexpected(std::move(count).error());
  const std::uint64_t n = *count;
  const auto options = engine::ocr::OcrEnhanceOptions::all(enhance);
  std::uint64_t total = 0;
  {
    // The inner block sets the group's extent: it closes on each early return and, after a full
    // run, before the audit entry is made.
    UndoGroupScope group(state);
    for (std::uint64_t i = 0; i < n; ++i) {
      // The flag is read only between pages, so a page already being recognised is finished first.
      // Nothing here takes back the pages done before the cancel. Since i counts from zero, a
      // cancel seen at i = 3 means three pages were completed.
      if (state.ocr_cancel->load()) {
        emit(window, "ocr-progress", OcrProgress::cancelled(i, n));
        return command_error(ErrorCode::kCancelled, std::string(kOcrCancelled));
      }
      emit(window, "ocr-progress", OcrProgress::processing(i, n));
      auto words = ocr_active_page(state, engine, i, options);
      if (!words) {
        emit(window, "ocr-progress", OcrProgress::error(i, n, words.error().message));
        return std::unexpected(std::move(words).error());
      }
      total += *words;
    }
    emit(window, "ocr-progress", OcrProgress::done(n));
    // The done event has already gone out, so a run without a single word reports done and then
    // fails with this text, without an audit entry. A document with no pages ends here as well.
    if (total == 0) return std::unexpected(std::string(kNoTextRecognized));
  }
  audit_current_document(state, "ocr_completed", ocr_audit_details(editable, n, total));
  return OcrResult{total, n};
}

CommandResult<std::uint64_t> ocr_page_for_editing(AppState& state, std::uint64_t page_index) {
  auto backend = create_ocr_backend();
  if (!backend) return std::unexpected(engine_error(backend.error()));
  return run_ocr_page_for_editing(state, *backend->engine, page_index);
}

CommandResult<std::uint64_t> run_ocr_page_for_editing(AppState& state, engine::ocr::OcrEngine& engine,
                                                      std::uint64_t page_index) {
  // Enhancement is fixed on for a single page, and unlike a full run there are no progress events,
  // no cancel check and no audit entry here.
  return ocr_active_page(state, engine, page_index, engine::ocr::OcrEnhanceOptions::all(true));
}

CommandResult<BatchResult> batch_ocr(const std::shared_ptr<Shell>& window, const std::vector<std::string>& paths,
                                     bool editable, const std::optional<std::string>& output_dir,
                                     std::optional<bool> enhance) {
  auto backend = create_ocr_backend();
  if (!backend) return std::unexpected(engine_error(backend.error()));
  return run_batch_ocr(window, *backend->engine, paths, editable, output_dir, enhance.value_or(true));
}

CommandResult<BatchResult> run_batch_ocr(const std::shared_ptr<Shell>& window, engine::ocr::OcrEngine& engine,
                                         const std::vector<std::string>& paths, bool editable,
                                         const std::optional<std::string>& output_dir, bool enhance) {
  if (paths.empty()) return command_error(ErrorCode::kInvalidArgument, "No files selected");
  const auto options = engine::ocr::OcrEnhanceOptions::all(enhance);
  const std::uint64_t n = paths.size();
  BatchResult result;
  // Counts from 1 because k goes into the progress events as the file's position: three files are
  // reported as 1, 2 and 3, and paths is indexed with k - 1.
  for (std::uint64_t k = 1; k <= n; ++k) {
    const std::string& path = paths[k - 1];
    const std::string name = batch_file_label(path);
    emit(window, "batch-ocr-progress", BatchOcrProgress::converting(k, n, name, std::string(kRunningOcr)));
    auto written = ocr_file(engine, path, editable, output_dir, options);
    // A failed file does not end the batch, so the command succeeds even when no file could be
    // converted; callers have to look at failed and errors. outputs holds the successful files
    // only, so its positions need not match those in paths.
    if (written) {
      ++result.succeeded;
      result.outputs.push_back(*written);
      emit(window, "batch-ocr-progress", BatchOcrProgress::done(k, n, name, *written));
    } else {
      ++result.failed;
      result.errors.push_back(BatchResult::error_entry(name, written.error().message));
      emit(window, "batch-ocr-progress", BatchOcrProgress::error(k, n, name, written.error().message));
    }
  }
  return result;
}

CommandResult<bool> is_scanned_page(AppState& state, std::uint64_t page_index) {
  return with_document<bool>(state, [&](engine::Document& doc) {
    return from_engine(engine::is_scanned_page(doc, page_index));
  });
}

CommandResult<std::vector<std::uint64_t>> detect_scanned_pages(AppState& state) {
  return with_document<std::vector<std::uint64_t>>(state, [](engine::Document& doc) {
    std::vector<std::uint64_t> out;
    // Copied one by one into the fixed-width index type that the answer uses.
    for (std::size_t i : engine::ocr::scanned_pages(doc)) out.push_back(i);
    return CommandResult<std::vector<std::uint64_t>>(std::move(out));
  });
}

}  // namespace parvela::app
