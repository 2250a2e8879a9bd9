/*
 * Picks the OCR engine named in the settings, runs Tesseract as a child process, and reports
 * whether the chosen engine is set up. Both create functions first ask build_other_engine for
 * Paddle or Azure and turn to Tesseract when it has no answer. For Tesseract, a page travels as a
 * file: a grey PNG goes into a private folder, the program writes its results beside it, and these
 * are read and parsed before the folder is removed. Settings are read afresh on each call, so no
 * engine choice is kept between runs.
 */
#include "app/services/ocr_runtime.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "app/records/json.h"
#include "app/records/record_name.h"
#include "app/services/ocr_azure.h"
#include "app/services/ocr_pack.h"
#include "app/stores/settings.h"
#include "engine/fonts/text_string.h"
#include "engine/render/renderer.h"
#include "engine/ocr/paddle.h"
#include "engine/syntax/file_io.h"
#include "engine/syntax/log.h"
#include "engine/syntax/strings.h"
#include "platform/private_files.h"
#include "platform/process.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace fs = std::filesystem;
using engine::PdfError;

namespace {

constexpr std::string_view kOcrLog = "parvela_desktop_lib::ocr_runtime";
// The working folder's name: "tamsel_ocr-" and six random characters.
constexpr std::string_view kWorkFolderPrefix = "tamsel_ocr-";
// This text reaches the user both as the error of a run and as the message of the setup status,
// since both take it from find_tesseract.
constexpr std::string_view kTesseractMissing =
    "Tesseract OCR is not installed or not found in system PATH. Please install Tesseract to use this feature.";
constexpr std::string_view kTesseractReady = "Tesseract OCR is ready.";

// Wraps a plain text as an error of kind Other, the form in which recognize_png reports its own
// failures.
engine::Result<std::vector<engine::ocr::OcrWord>> fail(std::string text) {
  return std::unexpected(PdfError::other(std::move(text)));
}

// A folder readable by this user alone, made for one call and removed with
// everything in it when the call ends, however it ends.
class WorkFolder {
 public:
  static std::expected<WorkFolder, std::string> create() {
    auto folder = platform::create_private_folder(platform::temporary_folder(), kWorkFolderPrefix);
    if (!folder) return std::unexpected(folder.error().message());
    return WorkFolder(std::move(*folder));
  }
  // The moved-from object is left with an empty path. Without that, its destructor would delete
  // the folder while the new owner is still using it.
  WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, fs::path())) {}
  // Assigning over a live object would have to remove the folder it already holds, so only
  // construction can move one.
  WorkFolder& operator=(WorkFolder&&) = delete;
  WorkFolder(const WorkFolder&) = delete;
  ~WorkFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code form is used because a filesystem exception leaving a destructor would end
    // the program. A folder that cannot be removed is logged, and the call's result stands.
    fs::remove_all(path_, ec);
    if (ec) log::warn(kOcrLog, "an OCR working folder could not be removed");
  }
  const fs::path& path() const { return path_; }

 private:
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Writes a new file; an existing file or link at the path is refused.
std::expected<void, std::string> write_new_file(const fs::path& path, engine::ByteSpan bytes) {
  auto written = platform::write_new_private_file(path, bytes);
  if (!written) return std::unexpected(written.error().message());
  return {};
}

// A negative code stands for a process that ended without an exit status of its own: 1 gives "1",
// -1 gives "terminated by a signal".
std::string status_text(int exit_code) {
  return exit_code >= 0 ? std::to_string(exit_code) : std::string("terminated by a signal");
}

// Runs `program --version`; false when it cannot be started.
std::expected<platform::ProcessOutcome, std::string> probe(const std::string& program,
                                                           std::optional<std::string> working_folder) {
  platform::ProcessSetup setup;
  setup.working_folder = std::move(working_folder);
  setup.wait = kTesseractProbeWait;
  return platform::run_program({program, "--version"}, setup);
}

// A setting made up of spaces alone counts as not filled in.
bool blank(std::string_view text) { return engine::trim_ascii_space(text).empty(); }

// These two texts point to the Settings dialog and serve the interactive commands. The headless
// path passes its own.
constexpr std::string_view kPaddleMissingCommand =
    "Paddle OCR engine pack is not installed. Open Settings \u2192 OCR and download the pack.";
constexpr std::string_view kAzureMissingCommand =
    "Azure OCR is not configured. Open Settings and enter your Document Intelligence endpoint and API key.";

// The two engines beside Tesseract, the same for the commands and the
// headless batch but for the texts of an incomplete setup.
std::optional<engine::Result<OcrBackend>> build_other_engine(const AppSettings& settings,
                                                             std::string_view paddle_missing,
                                                             std::string_view azure_missing) {
  // An incomplete pack is caught before loading so that the user is told to download it. A
  // complete pack that does not load passes on the engine's own error instead.
  if (settings.ocr_engine == "paddle") {
    const std::optional<fs::path> folder = paddle_models_dir();
    if (!folder || !engine::ocr::paddle::pack_complete(*folder)) {
      return std::unexpected(PdfError::other(std::string(paddle_missing)));
    }
    auto loaded = engine::ocr::PaddleOcrEngine::load(*folder);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    return OcrBackend{settings.ocr_engine, std::make_unique<engine::ocr::PaddleOcrEngine>(std::move(*loaded))};
  }
  if (settings.ocr_engine == "azure") {
    // This catches fields left empty; create checks further. An endpoint of "/" is not blank, but
    // trimming leaves nothing of it, and create refuses it.
    if (blank(settings.azure_ocr_endpoint) || blank(settings.azure_ocr_key)) {
      return std::unexpected(PdfError::other(std::string(azure_missing)));
    }
    auto azure = AzureOcrEngine::create(settings.azure_ocr_endpoint, settings.azure_ocr_key);
    if (!azure) return std::unexpected(std::move(azure).error());
    return OcrBackend{settings.ocr_engine, std::make_unique<AzureOcrEngine>(std::move(*azure))};
  }
  // No value means the setting names neither engine, and the caller goes on to Tesseract. That
  // covers unknown names too. An error, by contrast, is a value and ends the choice.
  return std::nullopt;
}

}  // namespace

// An encoding failure returns here, before a folder is made or a process started.
engine::Result<std::vector<engine::ocr::OcrWord>> TesseractEngine::recognize(const engine::RenderedPage& image,
                                                                             std::uint32_t dpi) {
  // Tesseract reads grey: it is handed no colour and no alpha to write,
  // compress and turn back into grey.
  PV_TRY(png, engine::ocr::page_png_gray(image));
  return recognize_png(png, image.width, image.height, dpi);
}

// One call is one complete run: folder, input file, process, results. The folder object is a
// local, so it outlives the reading of the results and is removed on each return, failed ones
// included.
engine::Result<std::vector<engine::ocr::OcrWord>> TesseractEngine::recognize_png(engine::ByteSpan image,
                                                                                 std::uint32_t /*width*/,
                                                                                 std::uint32_t height,
                                                                                 std::uint32_t dpi) {
  auto folder = WorkFolder::create();
  if (!folder) return fail(fmt::format("Failed to create OCR temp dir: {}", folder.error()));
  const fs::path input = folder->path() / "input.png";
  // Given without an extension because Tesseract adds one for each result format. The names
  // output.tsv and output.hocr read below depend on this base.
  const fs::path output_base = folder->path() / "output";
  const fs::path tsv_path = folder->path() / "output.tsv";
  if (auto written = write_new_file(input, image); !written) {
    return fail(fmt::format("Failed to write OCR input: {}", written.error()));
  }
  // The program comes first, as the child's argument zero, followed by the recognition arguments.
  std::vector<std::string> argv = {settings_.program};
  for (std::string& a :
       engine::ocr::tesseract_arguments(settings_, platform::utf8_path(input), platform::utf8_path(output_base), dpi)) {
    argv.push_back(std::move(a));
  }
  // The hOCR result beside the TSV: the baselines of its lines lay the
  // words of a tilted scan along them.
  argv.push_back("-c");
  argv.emplace_back(engine::ocr::kTesseractHocrSetting);
  platform::ProcessSetup setup;
  setup.wait = kTesseractPageWait;
  // Tesseract's OpenMP threads spin while they wait; on a busy machine one
  // page can then take many times as long as with a single thread.
  setup.environment.emplace_back("OMP_THREAD_LIMIT", "1");
  // Set only when the settings name a data folder; otherwise Tesseract looks for its language data
  // in its own way.
  if (settings_.tessdata) {
    setup.environment.emplace_back("TESSDATA_PREFIX", engine::ocr::tessdata_folder_text(*settings_.tessdata));
  }
  auto ran = platform::run_program(argv, setup);
  if (!ran) return fail(fmt::format("Failed to run tesseract: {}", ran.error()));
  // Prepared before the checks because two of the failure texts below quote it. The program's
  // output may hold invalid UTF-8, which is replaced here.
  const std::string stderr_text(engine::trim_ascii_space(engine::utf8_lossy(ran->stderr_text)));
  // Tested before the exit code, so that a run stopped by the limit is reported as too slow and
  // not as an odd status. The text says minutes, and count() is right only while the constant is
  // in minutes: 10 now.
  if (ran->timed_out) {
    return fail(fmt::format("Tesseract did not finish within {} minutes.", kTesseractPageWait.count()));
  }
  if (ran->exit_code != 0) {
    return fail(fmt::format("Tesseract exited with status: {}. {}", status_text(ran->exit_code), stderr_text));
  }
  // A zero exit status does not prove that the file was written, so a failed read gets its own
  // message with the expected path and what the program said.
  auto tsv = engine::read_file(tsv_path);
  if (!tsv) {
    return fail(fmt::format("Failed to read OCR output: {} (expected {}). Tesseract stderr: {}", tsv.error().display(),
                            platform::utf8_path(tsv_path), stderr_text));
  }
  // A view into the bytes of tsv, not a copy; tsv has to live until parsing is over.
  const std::string_view text(reinterpret_cast<const char*>(tsv->data()), tsv->size());
  // Without it the words keep their boxes alone.
  const auto hocr = engine::read_file(folder->path() / "output.hocr");
  const std::string_view lines =
      hocr ? std::string_view(reinterpret_cast<const char*>(hocr->data()), hocr->size()) : std::string_view();
  return engine::ocr::parse_tesseract_tsv(text, height, dpi, lines);
}

std::vector<std::string> TesseractEngine::languages() const {
  return engine::ocr::tesseract_languages(settings_.language);
}

// Candidates are tried in the order listed, and the first that exists and starts is taken. If none
// does, the default program name is tried, and only its failure is reported.
std::expected<TesseractEngine, std::string> find_tesseract(const std::optional<fs::path>& resource_folder) {
  if (resource_folder) {
    struct Candidate {
      std::string_view program;
      std::string_view tessdata;
    };
    // Paths are relative to the resource folder. Each program is paired with its own data folder
    // because the layouts differ between the bundles.
    static constexpr Candidate kCandidates[] = {
        {"vendor/tesseract-mac/tesseract", "vendor/tesseract-mac/share/tessdata"},
        {"vendor/tesseract-win/tesseract.exe", "vendor/tesseract-win/tessdata"},
        {"vendor/tesseract/tesseract.exe", "vendor/tesseract/tessdata"},
        {"vendor/tesseract/tesseract", "vendor/tesseract/share/tessdata"},
    };
    for (const Candidate& c : kCandidates) {
      std::error_code ec;
      const fs::path program = *resource_folder / c.program;
      // An error while asking also counts as absent, and the search moves on.
      if (!fs::exists(program, ec)) continue;
      const fs::path data = *resource_folder / c.tessdata;
      // A file that exists but cannot be started, such as a build for another system, is passed
      // over in favour of the next candidate.
      if (!probe(platform::utf8_path(program), platform::utf8_path(program.parent_path()))) continue;
      engine::ocr::TesseractSettings settings;
      settings.program = engine::utf8_lossy(platform::utf8_path(program));
      // A copy without its data folder is still accepted; tessdata then keeps its default and the
      // path is not claimed.
      if (fs::exists(data, ec)) settings.tessdata = engine::utf8_lossy(platform::utf8_path(data));
      return TesseractEngine(std::move(settings));
    }
  }
  TesseractEngine fallback;
  if (!probe(fallback.settings().program, std::nullopt)) return std::unexpected(std::string(kTesseractMissing));
  return fallback;
}

// Errors from find_tesseract are plain texts and are turned into PdfError here, so callers see one
// error type whichever engine was chosen.
engine::Result<OcrBackend> create_ocr_backend() {
  const AppSettings settings = get_app_settings();
  // The condition tests the optional, not the result inside it. A failed Paddle or Azure setup
  // therefore returns its error here and does not fall back to Tesseract.
  if (auto other = build_other_engine(settings, kPaddleMissingCommand, kAzureMissingCommand)) return std::move(*other);
  // No resource folder is bundled on this platform: the program on PATH.
  auto tesseract = find_tesseract(std::nullopt);
  if (!tesseract) return std::unexpected(PdfError::other(std::move(tesseract).error()));
  // The name is the setting's text as stored, so an unknown engine name that led to Tesseract is
  // kept unchanged.
  return OcrBackend{settings.ocr_engine, std::make_unique<TesseractEngine>(std::move(*tesseract))};
}

engine::Result<OcrBackend> create_ocr_backend_headless() {
  const AppSettings settings = get_app_settings();
  if (auto other = build_other_engine(settings, engine::ocr::kPaddlePackMissing,
                                      "Azure OCR is not configured. Set endpoint and API key in Settings.")) {
    return std::move(*other);
  }
  // The same last step as in find_tesseract, written out here to give the shorter headless text.
  TesseractEngine fallback;
  if (!probe(fallback.settings().program, std::nullopt)) {
    return std::unexpected(PdfError::other("Tesseract OCR is not installed."));
  }
  return OcrBackend{settings.ocr_engine, std::make_unique<TesseractEngine>(std::move(fallback))};
}

// Builds the status without creating an OcrBackend. Paddle's installed flag is filled in whichever
// engine is chosen; the other details depend on the branch taken, and available stays false until
// a branch sets it.
OcrSetupStatus check_ocr_setup() {
  const AppSettings settings = get_app_settings();
  const std::optional<fs::path> models = paddle_models_dir();
  const PaddleOcrStatus pack = paddle_ocr_status(models);
  OcrSetupStatus status;
  status.engine = settings.ocr_engine;
  status.paddle_installed = pack.installed;
  // With no folder, the pack status holds an empty text. It becomes no value here, so that a
  // reader can tell an unknown folder from a path.
  const std::optional<std::string> models_text =
      models ? std::optional<std::string>(pack.models_dir) : std::nullopt;
  if (settings.ocr_engine == "paddle") {
    status.available = pack.installed;
    status.version = "PaddleOCR PP-OCRv4 (ONNX)";
    status.paddle_models_dir = models_text;
    status.message = pack.installed ? "Paddle OCR is ready." : pack.message;
    return status;
  }
  if (settings.ocr_engine == "azure") {
    // Only the two texts are looked at and no request is sent, so a wrong key still shows as
    // configured.
    status.azure_configured = !blank(settings.azure_ocr_endpoint) && !blank(settings.azure_ocr_key);
    status.available = status.azure_configured;
    status.version = "Azure Document Intelligence (cloud)";
    status.message = status.azure_configured ? "Azure cloud OCR is configured."
                                             : "Enter Azure Document Intelligence endpoint and API key in Settings.";
    return status;
  }
  status.paddle_models_dir = models_text;
  auto found = find_tesseract(std::nullopt);
  // The search error becomes the message, and available keeps its default of false.
  if (!found) {
    status.message = found.error();
    return status;
  }
  status.available = true;
  status.binary_path = found->settings().program;
  status.tessdata_dir = found->settings().tessdata;
  status.message = std::string(kTesseractReady);
  // find_tesseract drops the output of its own probe, so the program is run again for its version.
  // If this second run fails, the version stays unset and the engine still counts as available.
  if (auto ran = probe(found->settings().program, std::nullopt)) {
    const std::string_view out = ran->stdout_text;
    // Replacing invalid bytes changes the text, so equality means the output was valid UTF-8.
    // Otherwise the version is left out.
    if (engine::utf8_lossy(out) == out) {
      // Without a line break, find gives npos and substr takes the whole text. "abc\r\ndef" gives
      // "abc\r" here, and the next step drops the carriage return.
      std::string_view first = out.substr(0, out.find('\n'));
      if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
      status.version = std::string(first);
    }
  }
  return status;
}

namespace json {
PV_RECORD(OcrSetupStatus, field("available", &OcrSetupStatus::available), field("engine", &OcrSetupStatus::engine),
          field("binary_path", &OcrSetupStatus::binary_path), field("version", &OcrSetupStatus::version),
          field("tessdata_dir", &OcrSetupStatus::tessdata_dir),
          field("paddle_installed", &OcrSetupStatus::paddle_installed),
          field("paddle_models_dir", &OcrSetupStatus::paddle_models_dir),
          field("azure_configured", &OcrSetupStatus::azure_configured), field("message", &OcrSetupStatus::message));
}  // namespace json
PV_NAMED_RECORD(OcrSetupStatus);

// If the record cannot be written, the reader gets the JSON value null, so the text is still valid
// JSON.
std::string ocr_setup_status_json(const OcrSetupStatus& s) { return json::write(s).value_or("null"); }

}  // namespace parvela::app
