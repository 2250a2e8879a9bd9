/*
 * Checks which model files of the Paddle pack are in a folder and downloads them over HTTP. A
 * download takes its sources from the table built by pack_sources, walks the files in pack order,
 * and hands each source to fetch, which requests, measures, hashes and writes the file. The status
 * functions look at file names on disk alone, not at contents, so the digest is checked just once,
 * at download time. The pack list and the source table are joined by index, so both must keep the
 * same order.
 */
#include "app/services/ocr_pack.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/records/json.h"
#include "app/records/record_name.h"
#include "app/stores/settings.h"
#include "engine/fonts/text_string.h"
#include "engine/ocr/paddle.h"
#include "engine/crypto/crypto.h"
#include "engine/syntax/file_io.h"
#include "engine/syntax/strings.h"
#include "platform/http.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace fs = std::filesystem;

namespace json {
PV_RECORD(PaddleOcrStatus, field("installed", &PaddleOcrStatus::installed),
          field("models_dir", &PaddleOcrStatus::models_dir), field("missing", &PaddleOcrStatus::missing),
          field("message", &PaddleOcrStatus::message));
}  // namespace json
PV_NAMED_RECORD(PaddleOcrStatus);

namespace {

constexpr std::string_view kUserAgent = "Parvela/1.0 (Paddle OCR pack downloader)";

// The body of one source, or why it cannot be used; `fatal` ends the file
// without trying its other source.
struct Fetched {
  std::string body;
  std::string error;
  // Set when the write fails. Both sources of a file write to the same destination, so a second
  // download would most likely meet the same obstacle.
  bool fatal = false;
};

// Success is told by an empty error, so each early return has to fill it in. The checks run from
// cheap to costly, and the destination is touched only after the digest has matched.
Fetched fetch(const PackSource& source, const fs::path& destination) {
  Fetched out;
  if (!source.sha256) {
    out.error = fmt::format("No verified download is known for {}", source.url);
    return out;
  }
  platform::HttpRequest request;
  request.url = source.url;
  request.headers.push_back({"User-Agent", std::string(kUserAgent)});
  request.timeout = kPackRequestLimit;
  request.max_body_bytes = kPackMaxBytes;
  auto response = platform::http_request(request);
  if (!response) {
    out.error = fmt::format("Request failed for {}: {}", source.url, response.error());
    return out;
  }
  if (response->status < 200 || response->status > 299) {
    out.error = fmt::format("HTTP {} from {}", platform::http_status_text(response->status), source.url);
    return out;
  }
  // A short error page sent with status 200 is reported here by its size, which tells more than a
  // digest mismatch would. 1023 bytes are refused, 1024 go on to the digest.
  if (response->body.size() < kPackMinBytes) {
    out.error = fmt::format("Download from {} was too small ({} bytes)", source.url, response->body.size());
    return out;
  }
  const engine::ByteSpan body(reinterpret_cast<const std::uint8_t*>(response->body.data()), response->body.size());
  // If hashing fails, the empty bytes give an empty text, which differs from the pinned digests,
  // so the file is refused. The comparison is of text, so pins must be in lower case.
  const std::string digest = engine::hex_lower(engine::crypto::sha256(body).value_or(engine::Bytes{}));
  if (digest != *source.sha256) {
    out.error = fmt::format("Download from {} does not match its published SHA-256 digest", source.url);
    return out;
  }
  // A temporary file beside the destination, renamed over it once written:
  // a failed or interrupted write never leaves a half file under the name.
  if (auto written = engine::write_file_atomic(destination, body); !written) {
    out.error = fmt::format("Failed to write {}: {}", platform::utf8_path(destination), written.error().display());
    out.fatal = true;
    return out;
  }
  out.body = std::move(response->body);
  return out;
}

}  // namespace

bool paddle_file_missing(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  const bool there = fs::exists(folder / platform::path_from_utf8(name), ec);
  // The error is tested first: a folder that may not be read counts as lacking the file.
  return ec || !there;
}

// With no folder, models_dir stays empty and each pack file is listed as missing. The message
// joins the names with commas, as in "det.onnx, dict.txt".
PaddleOcrStatus paddle_ocr_status(const std::optional<fs::path>& folder) {
  PaddleOcrStatus status;
  if (folder) status.models_dir = engine::utf8_lossy(platform::utf8_path(*folder));
  for (std::string_view name : engine::ocr::kPaddlePackFiles) {
    if (!folder || paddle_file_missing(*folder, name)) status.missing.emplace_back(name);
  }
  status.installed = status.missing.empty();
  if (status.installed) {
    status.message = "Paddle OCR engine pack is installed.";
  } else {
    std::string names;
    for (const std::string& n : status.missing) names += (names.empty() ? "" : ", ") + n;
    status.message = "Missing Paddle OCR files: " + names;
  }
  return status;
}

PaddleOcrStatus get_paddle_ocr_status() { return paddle_ocr_status(paddle_models_dir()); }

std::string paddle_ocr_status_json(const PaddleOcrStatus& s) { return json::write(s).value_or("null"); }

// Row n must belong to pack file n. If two rows were swapped, each digest would still match, and a
// model would be stored under the other's name.
PackSourceTable pack_sources(const OcrPackEndpoints& endpoints) {
  // Each file's two sources are the same published file on two hosts, so
  // one digest pins both and either can stand in for the other; the models
  // and the dictionary always belong together.
  constexpr std::string_view kDet = "/PP-OCRv4/ch_PP-OCRv4_det_infer.onnx";
  constexpr std::string_view kRec = "/PP-OCRv4/ch_PP-OCRv4_rec_infer.onnx";
  constexpr std::string_view kDict = "/ppocr/utils/ppocr_keys_v1.txt";
  const std::string det_digest = "30a86f5731181461d08021402766601e4302a9b9b9666be8aff402696339cdff";
  const std::string rec_digest = "06b3e6af6c59a1ba5d53790ed8c2e4b2de389870b6cf5a97f349f3412cb269c0";
  const std::string dict_digest = "28b2362ad4ab2dc38769aa72feb535e3a9ddb3fd2a7585a05920e6393b1dc7f7";
  const auto both = [](const std::string& first, const std::string& second, std::string_view path,
                       const std::string& digest) {
    // The address is plain concatenation. The path brings its own leading "/", so an endpoint is
    // expected without a trailing one.
    return std::array<PackSource, 2>{PackSource{first + std::string(path), digest},
                                     PackSource{second + std::string(path), digest}};
  };
  return {{
      both(endpoints.model_hub, endpoints.model_hub_mirror, kDet, det_digest),
      both(endpoints.model_hub, endpoints.model_hub_mirror, kRec, rec_digest),
      both(endpoints.repo, endpoints.repo_mirror, kDict, dict_digest),
  }};
}

// Fetches the whole pack anew, including files already present. The first file that fails from
// both sources ends the job, and the files written before it stay in the folder.
std::expected<void, std::string> download_paddle_pack(const PackDownload& job) {
  std::error_code ec;
  fs::create_directories(job.folder, ec);
  if (ec) return std::unexpected(ec.message());
  // The callback is optional, and calling an empty std::function would throw.
  const auto report = [&](const BatchProgress& p) {
    if (job.progress) job.progress(p);
  };
  constexpr std::uint64_t kTotal = engine::ocr::kPaddlePackFiles.size();
  for (std::size_t n = 0; n < engine::ocr::kPaddlePackFiles.size(); ++n) {
    const std::string name(engine::ocr::kPaddlePackFiles[n]);
    // Files are counted from 1 for the user, so the first of three is reported as 1 of 3.
    report(BatchProgress::downloading(n + 1, kTotal, name));
    const fs::path destination = job.folder / platform::path_from_utf8(name);
    std::string last_error;
    bool done = false;
    for (std::size_t k = 0; k < 2 && !done; ++k) {
      Fetched got = fetch(job.sources[n][k], destination);
      if (got.error.empty()) {
        done = true;
      } else {
        // A later failure overwrites the earlier one, so the final text gives the reason of the
        // last source tried.
        last_error = std::move(got.error);
        if (got.fatal) break;
      }
    }
    if (!done) return std::unexpected(fmt::format("Failed to download {}: {}", name, last_error));
  }
  report(BatchProgress::done());
  return {};
}

std::expected<void, std::string> download_paddle_ocr_pack(const OcrPackEndpoints& endpoints,
                                             std::function<void(const BatchProgress&)> progress) {
  auto folder = paddle_models_dir();
  if (!folder) return std::unexpected(std::string("No settings folder is available for the Paddle OCR pack."));
  return download_paddle_pack({*folder, pack_sources(endpoints), std::move(progress)});
}

}  // namespace parvela::app
