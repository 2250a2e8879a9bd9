// The offline OCR engine's model pack in the settings folder: which files
// are there, and downloading them. Every downloaded file must match the
// SHA-256 digest pinned for its source before it replaces anything.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/records/records.h"
#include "app/services/service_endpoints.h"

namespace parvela::app {

struct PaddleOcrStatus {
  bool installed = false;
  std::string models_dir;
  std::vector<std::string> missing;
  std::string message;
};

// The status of the pack in `folder` (none: every file missing).
PaddleOcrStatus paddle_ocr_status(const std::optional<std::filesystem::path>& folder);
// The same for the user's pack folder.
PaddleOcrStatus get_paddle_ocr_status();
std::string paddle_ocr_status_json(const PaddleOcrStatus& status);
// True when folder/name does not exist (an error asking counts as missing).
bool paddle_file_missing(const std::filesystem::path& folder, std::string_view name);

// One place a pack file can be fetched from. A source without a digest is
// never fetched: nothing could tell its bytes from someone else's.
struct PackSource {
  std::string url;
  std::optional<std::string> sha256;  // lower-case hex
};

// The two sources of each pack file, in pack order (det.onnx, rec.onnx,
// dict.txt), tried in order: the second is taken when the first cannot be
// fetched or does not match its digest.
using PackSourceTable = std::array<std::array<PackSource, 2>, 3>;

// The sources at `endpoints` (the application's, see service_endpoints.h).
// The pinned digests hold whatever the address.
PackSourceTable pack_sources(const OcrPackEndpoints& endpoints);

// A body shorter than this is not a model file.
inline constexpr std::size_t kPackMinBytes = 1024;
// The models are a few megabytes; anything this large is not one of them.
inline constexpr std::size_t kPackMaxBytes = std::size_t{512} << 20;
inline constexpr std::chrono::seconds kPackRequestLimit{600};

struct PackDownload {
  std::filesystem::path folder;
  PackSourceTable sources;
  std::function<void(const BatchProgress&)> progress;
};

// Fetches det.onnx, rec.onnx and dict.txt into the folder, reporting before
// each file and once at the end.
std::expected<void, std::string> download_paddle_pack(const PackDownload& job);

// The command: the user's pack folder and the sources at `endpoints`.
std::expected<void, std::string> download_paddle_ocr_pack(const OcrPackEndpoints& endpoints,
                                             std::function<void(const BatchProgress&)> progress);

}  // namespace parvela::app
