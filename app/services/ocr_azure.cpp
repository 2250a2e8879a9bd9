/*
 * Recognises the text of one page image with the Azure document service and gives words placed in
 * PDF points. create checks and tidies the endpoint and key; recognize encodes a rendered page as
 * PNG and hands it to recognize_png, which submits it, takes a poll address from the reply headers
 * and asks there until the analysis succeeds, fails or the attempts run out. azure_page_unit and
 * azure_words then turn the final reply into words. The key travels with each request, so a poll
 * address is compared with the endpoint before it is used.
 */
#include "app/services/ocr_azure.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/records/json_value.h"
#include "engine/fonts/text_string.h"
#include "engine/render/renderer.h"
#include "engine/syntax/strings.h"
#include "platform/http.h"

namespace parvela::app {

namespace {

using engine::PdfError;
using engine::ocr::OcrWord;

constexpr std::string_view kAnalyzePath =
    "/documentintelligence/documentModels/prebuilt-read:analyze?api-version=2024-11-30";
constexpr std::string_view kKeyHeader = "Ocp-Apim-Subscription-Key";
constexpr std::string_view kNoPollAddress = "Azure OCR returned no Operation-Location header.";

std::unexpected<PdfError> fail(std::string text) { return std::unexpected(PdfError::service(std::move(text))); }

// The scheme and the authority (host and port) of an address, lower-cased;
// none when the address has user information or no host.
struct Origin {
  std::string scheme;
  std::string authority;
};

std::optional<Origin> origin_of(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  Origin o;
  o.scheme = engine::ascii_lowercase(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.empty() || rest.find('@') != std::string_view::npos) return std::nullopt;
  o.authority = engine::ascii_lowercase(rest);
  return o;
}

// The key goes only where the endpoint is: the same host and port, over
// https (plain http only when the endpoint itself is a local one).
bool poll_address_allowed(std::string_view poll, std::string_view endpoint) {
  const auto p = origin_of(poll);
  const auto e = origin_of(endpoint);
  if (!p || !e || p->authority != e->authority) return false;
  if (p->scheme == "https") return true;
  return p->scheme == "http" && e->scheme == "http" && !platform::url_refusal(poll).has_value();
}

// The first `n` characters of a reply, never the key.
std::string error_body(std::string_view body, std::string_view key) {
  std::string text = engine::utf8_lossy(body);
  // A body that is not valid UTF-8 changes in the lossy conversion, and then none of it is shown.
  if (text != body) return {};
  std::size_t pos = 0;
  // Counts whole characters, not bytes, so the cut cannot split a multi-byte sequence.
  for (std::size_t chars = 0; pos < text.size() && chars < kAzureErrorBodyChars; ++chars) {
    engine::read_utf8_char(text, pos);
  }
  text.resize(pos);
  if (!key.empty()) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      text.replace(at, key.size(), "***");
    }
  }
  return text;
}

// Accepts tab and printable ASCII. Line breaks, other control bytes and bytes above 126 make the
// value unusable as an address.
bool header_value_usable(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 32 && u <= 126);
  });
}

}  // namespace

engine::Result<AzureOcrEngine> AzureOcrEngine::create(std::string_view endpoint, std::string_view key) {
  std::string_view e = engine::trim_ascii_space(endpoint);
  while (!e.empty() && e.back() == '/') e.remove_suffix(1);
  const std::string_view k = engine::trim_ascii_space(key);
  if (e.empty() || k.empty())
    return std::unexpected(PdfError::invalid_argument("Azure OCR endpoint and API key are required."));
  return AzureOcrEngine(std::string(e), std::string(k));
}

std::optional<std::string> azure_page_unit(std::string_view body) {
  const auto reply = json::Value::parse(body);
  if (!reply) return std::nullopt;
  const json::Value& pages = reply->member("analyzeResult").member("pages");
  if (pages.size() == 0 || !pages.is_array()) return std::nullopt;
  // The last page, because azure_words takes its words from the last page too; the two must stay
  // in step or the unit would belong to another page. The size test above keeps the subtraction
  // from wrapping.
  const json::Value& unit = pages.element(pages.size() - 1).member("unit");
  if (!unit.is_string()) return std::nullopt;
  return *unit.as_string();
}

engine::Result<std::vector<OcrWord>> azure_words(const AzurePollBody& body, const std::optional<std::string>& unit,
                                                 std::uint32_t image_height, std::uint32_t dpi) {
  if (!body.analyze_result || !body.analyze_result->pages || body.analyze_result->pages->empty()) {
    return fail("Azure OCR returned no pages.");
  }
  const AzurePage& page = body.analyze_result->pages->back();
  // Images are measured in pixels; reading them as inches would put the
  // words hundreds of pages away.
  const bool pixels = unit && *unit == "pixel";
  // Factor from the reply's unit to points, 72 to the inch. Pixels at 300 dpi give 72 / 300 =
  // 0.24, so a height of 3300 pixels becomes 792 points. A dpi of 0 is read as 72, a factor of 1,
  // which avoids dividing by zero. A missing unit is treated as inches.
  const double scale = pixels ? 72.0 / static_cast<double>(dpi == 0 ? 72 : dpi) : 72.0;
  double page_height = 792;
  if (page.height) {
    page_height = *page.height * scale;
  } else if (pixels) {
    // The image's own height stands in for a missing page height only when the unit is pixels;
    // otherwise the default of 792 points, 11 inches, remains.
    page_height = image_height * scale;
  }
  std::vector<OcrWord> words;
  if (!page.words) return words;
  for (const AzureWord& w : *page.words) {
    if (!w.content || engine::trim_ascii_space(*w.content).empty()) continue;
    // Four corners as x, y pairs make eight numbers; with fewer the word is skipped.
    if (!w.polygon || w.polygon->size() < 8) continue;
    const auto& poly = *w.polygon;
    double min_x = poly[0], max_x = poly[0], min_y = poly[1], max_y = poly[1];
    // Takes the smallest upright box around the corners, so a slanted word gets a box larger than
    // its outline.
    for (std::size_t i = 0; i + 1 < poly.size(); i += 2) {
      min_x = std::min(min_x, poly[i]);
      max_x = std::max(max_x, poly[i]);
      min_y = std::min(min_y, poly[i + 1]);
      max_y = std::max(max_y, poly[i + 1]);
    }
    OcrWord word;
    word.text = *w.content;
    word.x = min_x * scale;
    // The reply measures y downwards from the top, while the word's y runs upwards from the
    // bottom, so the lower edge, max_y, is subtracted. With the 792-point page above, a max_y of
    // 300 pixels gives 792 - 72 = 720.
    word.y = page_height - max_y * scale;
    // The minimums of 1 and 8 points keep a flat or collapsed polygon from giving a word without
    // extent.
    word.width = std::max((max_x - min_x) * scale, 1.0);
    word.height = std::max((max_y - min_y) * scale, 8.0);
    word.confidence = w.confidence.value_or(0.9);
    words.push_back(std::move(word));
  }
  return words;
}

engine::Result<std::vector<OcrWord>> AzureOcrEngine::recognize(const engine::RenderedPage& image,
                                                               std::uint32_t dpi) {
  PV_TRY(png, engine::ocr::page_png(image));
  return recognize_png(png, image.width, image.height, dpi);
}

engine::Result<std::vector<OcrWord>> AzureOcrEngine::recognize_png(engine::ByteSpan image, std::uint32_t /*width*/,
                                                                   std::uint32_t height, std::uint32_t dpi) {
  platform::HttpRequest submit;
  submit.method = "POST";
  submit.url = endpoint_ + std::string(kAnalyzePath);
  submit.headers = {{std::string(kKeyHeader), key_}, {"Content-Type", "application/octet-stream"}};
  submit.body.assign(reinterpret_cast<const char*>(image.data()), image.size());
  submit.timeout = kAzureRequestLimit;
  auto submitted = platform::http_request(submit);
  if (!submitted) return fail(fmt::format("Azure OCR request failed: {}", submitted.error()));
  if (submitted->status < 200 || submitted->status > 299) {
    return fail(fmt::format("Azure OCR HTTP {}: {}", platform::http_status_text(submitted->status),
                            error_body(submitted->body, key_)));
  }
  const auto location = submitted->header("Operation-Location");
  // Checked before the first poll, because that request carries the key. A missing, unusable or
  // foreign address gives the same message.
  if (!location || !header_value_usable(*location) || !poll_address_allowed(*location, endpoint_)) {
    return fail(std::string(kNoPollAddress));
  }
  platform::HttpRequest poll;
  poll.url = std::string(*location);
  poll.headers = {{std::string(kKeyHeader), key_}};
  poll.timeout = kAzureRequestLimit;
  // Blocks the calling thread, pausing before every poll, the first included. A poll that gets no
  // answer or cannot be parsed ends the work at once; any status other than "succeeded" or
  // "failed", or none, leads to another round.
  for (int attempt = 0; attempt < kAzurePollAttempts; ++attempt) {
    std::this_thread::sleep_for(poll_wait_);
    auto reply = platform::http_request(poll);
    if (!reply) return fail(fmt::format("Azure OCR poll failed: {}", reply.error()));
    auto body = parse_azure_poll(reply->body);
    if (!body) return fail(azure_poll_error(body.error()));
    if (body->status && *body->status == "succeeded") {
      return azure_words(*body, azure_page_unit(reply->body), height, dpi);
    }
    if (body->status && *body->status == "failed") return fail("Azure OCR analysis failed.");
  }
  return fail("Azure OCR timed out.");
}

}  // namespace parvela::app
