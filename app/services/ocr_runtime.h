// The OCR engine an OCR run uses, chosen anew from the settings for every
// run, and the setup status the OCR dialogs show before they offer a run.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ocr/ocr.h"
#include "engine/ocr/tesseract.h"

namespace parvela::app {

// How long one page's recognition may take before the run gives up on it.
inline constexpr std::chrono::minutes kTesseractPageWait{10};
// How long the "--version" probe may take.
inline constexpr std::chrono::seconds kTesseractProbeWait{30};

// Runs the Tesseract program on one page image. Its working files live in
// a private folder made for the call and removed on every way out.
class TesseractEngine final : public engine::ocr::OcrEngine {
 public:
  TesseractEngine() = default;
  explicit TesseractEngine(engine::ocr::TesseractSettings settings) : settings_(std::move(settings)) {}

  // Encodes the page as a PNG, once (the program reads image files), and recognises that.
  engine::Result<std::vector<engine::ocr::OcrWord>> recognize(const engine::RenderedPage& image,
                                                              std::uint32_t dpi) override;
  // `png` is a PNG image `height` pixels high rendered at `dpi`.
  engine::Result<std::vector<engine::ocr::OcrWord>> recognize_png(engine::ByteSpan png, std::uint32_t width,
                                                                  std::uint32_t height, std::uint32_t dpi);
  std::vector<std::string> languages() const override;

  const engine::ocr::TesseractSettings& settings() const { return settings_; }

 private:
  engine::ocr::TesseractSettings settings_;
};

// The engine of one run, with the name of the setting that chose it.
struct OcrBackend {
  std::string engine_name;
  std::unique_ptr<engine::ocr::OcrEngine> engine;
};

// A usable Tesseract: first the copies under `resource_folder`/vendor
// (when a resource folder is known), then the program on PATH. The error
// is the text shown to the user.
std::expected<TesseractEngine, std::string> find_tesseract(const std::optional<std::filesystem::path>& resource_folder);

// The engine the settings choose, ready to run. A setup that is not
// complete fails with a text alone (kind Other); an engine that does not
// load keeps the engine's error.
engine::Result<OcrBackend> create_ocr_backend();
// The same for the headless batch: no resource folder is searched, and the
// texts of an incomplete setup name no dialog.
engine::Result<OcrBackend> create_ocr_backend_headless();

struct OcrSetupStatus {
  bool available = false;
  std::string engine;
  std::optional<std::string> binary_path;
  std::optional<std::string> version;
  std::optional<std::string> tessdata_dir;
  bool paddle_installed = false;
  std::optional<std::string> paddle_models_dir;
  bool azure_configured = false;
  std::string message;
};

// Whether the chosen engine can run now, and why not; never fails.
OcrSetupStatus check_ocr_setup();
std::string ocr_setup_status_json(const OcrSetupStatus& status);

}  // namespace parvela::app
