// The OCR commands: recognising the open document page by page (one undo
// step, cancellable between pages), one page for text editing, and files
// on disk, each written as a new file; and the scanned-page queries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/state.h"
#include "app/records/records.h"
#include "app/shell.h"
#include "engine/ocr/ocr.h"

namespace parvela::app {

// Pages are rendered for recognition at this resolution.
inline constexpr std::uint32_t kOcrDpi = 300;
inline constexpr std::string_view kNoTextRecognized =
    "OCR finished but no text was recognized. Try disabling scan enhancement, switching OCR engine, or using a "
    "higher-resolution scan.";

// Each command builds the engine the settings choose; the run_* forms take
// the engine, so callers (and tests) can hand in their own. Events go to
// `window` when there is one.
CommandResult<OcrResult> ocr_document(const std::shared_ptr<Shell>& window, AppState& state, bool editable,
                                      std::optional<bool> enhance);
CommandResult<OcrResult> run_ocr_document(const std::shared_ptr<Shell>& window, AppState& state,
                                          engine::ocr::OcrEngine& engine, bool editable, bool enhance);

CommandResult<std::uint64_t> ocr_page_for_editing(AppState& state, std::uint64_t page_index);
CommandResult<std::uint64_t> run_ocr_page_for_editing(AppState& state, engine::ocr::OcrEngine& engine,
                                                      std::uint64_t page_index);

CommandResult<BatchResult> batch_ocr(const std::shared_ptr<Shell>& window, const std::vector<std::string>& paths,
                                     bool editable, const std::optional<std::string>& output_dir,
                                     std::optional<bool> enhance);
CommandResult<BatchResult> run_batch_ocr(const std::shared_ptr<Shell>& window, engine::ocr::OcrEngine& engine,
                                         const std::vector<std::string>& paths, bool editable,
                                         const std::optional<std::string>& output_dir, bool enhance);

CommandResult<bool> is_scanned_page(AppState& state, std::uint64_t page_index);
CommandResult<std::vector<std::uint64_t>> detect_scanned_pages(AppState& state);

}  // namespace parvela::app
