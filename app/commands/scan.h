// Scanning a page from a scanner and turning scanned or other image files
// into a PDF that opens in a new tab. Every image is cleaned up (background,
// contrast, specks, margins, skew) before it becomes a page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/state.h"
#include "app/records/listing_records.h"
#include "app/records/records.h"
#include "app/services/scanner.h"
#include "engine/ocr/ocr.h"

namespace parvela::app {

inline constexpr std::uint32_t kDefaultScanDpi = 300;
inline constexpr std::string_view kScanFileName = "scan_001.png";
inline constexpr std::string_view kNoImagesSelected = "No images selected";

// Scans one page, builds a PDF of it and opens it as the active tab. The
// device id is looked up among the listed scanners; one that matches none
// (the fallback entry's included) takes the first.
CommandResult<ScanResult> scan_from_device(AppState& state, const std::optional<std::string>& device_id,
                                           std::optional<std::uint32_t> dpi,
                                           const std::optional<std::string>& save_path);
// Builds a PDF of the image files, one page each, opens it as the active
// tab and answers the path it was written to.
CommandResult<std::string> import_scans_as_pdf(AppState& state, const std::vector<std::string>& paths,
                                               const std::optional<std::string>& save_path);

// One image file read and cleaned up, as PNG bytes.
CommandResult<engine::Bytes> load_scan_image(const std::string& path, const engine::ocr::OcrEnhanceOptions& options,
                                             bool follow_links = true);

}  // namespace parvela::app
