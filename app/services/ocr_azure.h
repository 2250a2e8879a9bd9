// The cloud recognition engine: one page image sent to the Azure Document
// Intelligence read model, the analysis polled until it ends, and its words
// turned into points of the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "app/records/azure_records.h"
#include "engine/ocr/ocr.h"

namespace parvela::app {

inline constexpr std::chrono::milliseconds kAzurePollWait{750};
inline constexpr int kAzurePollAttempts = 60;
inline constexpr std::chrono::seconds kAzureRequestLimit{120};
// Characters of an error reply shown to the user.
inline constexpr std::size_t kAzureErrorBodyChars = 300;

class AzureOcrEngine final : public engine::ocr::OcrEngine {
 public:
  // The endpoint is trimmed of white space and trailing "/", the key of white
  // space; either empty is refused.
  static engine::Result<AzureOcrEngine> create(std::string_view endpoint, std::string_view key);

  // Encodes the page as a PNG, once (the service takes image files), and recognises that.
  engine::Result<std::vector<engine::ocr::OcrWord>> recognize(const engine::RenderedPage& image,
                                                              std::uint32_t dpi) override;
  // `png` is a PNG image `height` pixels high rendered at `dpi`.
  engine::Result<std::vector<engine::ocr::OcrWord>> recognize_png(engine::ByteSpan png, std::uint32_t width,
                                                                  std::uint32_t height, std::uint32_t dpi);
  std::vector<std::string> languages() const override { return {"auto"}; }

  const std::string& endpoint() const { return endpoint_; }
  // Tests shorten the wait between polls.
  void set_poll_wait(std::chrono::milliseconds wait) { poll_wait_ = wait; }

 private:
  AzureOcrEngine(std::string endpoint, std::string key) : endpoint_(std::move(endpoint)), key_(std::move(key)) {}

  std::string endpoint_;
  std::string key_;
  std::chrono::milliseconds poll_wait_ = kAzurePollWait;
};

// The `unit` of the reply's last page ("pixel" for images, "inch" for
// documents), read beside the poll record, whose form stays as it is.
std::optional<std::string> azure_page_unit(std::string_view body);

// The words of a finished analysis, in points of the image: a page measured
// in pixels is scaled by 72/dpi, one in inches by 72; y is turned upwards.
engine::Result<std::vector<engine::ocr::OcrWord>> azure_words(const AzurePollBody& body,
                                                              const std::optional<std::string>& unit,
                                                              std::uint32_t image_height, std::uint32_t dpi);

}  // namespace parvela::app
