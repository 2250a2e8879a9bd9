#include "app/host/batch_cli.h"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "app/commands/ocr.h"
#include "app/services/ocr_runtime.h"
#include "engine/convert/docx_export.h"
#include "engine/document/document.h"
#include "engine/fonts/text_string.h"
#include "engine/ocr/ocr.h"
#include "engine/render/renderer.h"
#include "engine/syntax/file_io.h"
#include "platform/scanner.h"

namespace parvela::app {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kBatchOcrDpi = 300;
constexpr double kBatchPngDpi = 150.0;
constexpr std::string_view kDefaultTarget = "docx";
// Output files are ordinary user documents.
constexpr fs::perms kOutputMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read;

enum class Mode { Ocr, Convert };

struct BatchArgs {
  Mode mode = Mode::Ocr;
  std::vector<std::string> inputs;
  std::optional<std::string> out_dir;
  bool editable = false;
  std::string target = std::string(kDefaultTarget);
};

using Step = std::expected<void, std::string>;

bool is_flag(std::string_view a) { return a.size() >= 2 && a.starts_with("--"); }

std::expected<BatchArgs, std::string> parse(const std::vector<std::string>& args, Mode mode) {
  BatchArgs parsed;
  parsed.mode = mode;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (mode == Mode::Ocr && a == "--out") {
      // A trailing --out has no folder: it clears an earlier one.
      parsed.out_dir = i + 1 < args.size() ? std::optional<std::string>(args[++i]) : std::nullopt;
    } else if (mode == Mode::Ocr && a == "--editable") {
      parsed.editable = true;
    } else if (mode == Mode::Convert && a == "--to") {
      parsed.target = i + 1 < args.size() ? args[++i] : std::string(kDefaultTarget);
    } else if (is_flag(a)) {
      return std::unexpected(fmt::format("Unknown flag: {}", a));
    } else {
      parsed.inputs.push_back(a);
    }
  }
  if (parsed.inputs.empty()) {
    return std::unexpected(std::string(mode == Mode::Ocr ? "No input PDFs specified." : "No input files specified."));
  }
  return parsed;
}

// The input's bytes; the error is the system's text alone, without the path.
std::expected<engine::Document, std::string> open_input(const std::string& path) {
  auto bytes = platform::read_regular_file(path, true, engine::kMaxReadFileBytes);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  auto doc = engine::Document::open(*bytes);
  if (!doc) return std::unexpected(doc.error().display());
  return std::move(*doc);
}

// The file name without its last extension ("scan.final" of
// "scan.final.pdf"; a name whose only dot leads stays whole), or "output".
std::string output_stem(const fs::path& input) {
  const fs::path name = input.filename();
  if (name.empty() || name == "." || name == "..") return "output";
  std::string stem = input.stem().string();
  return stem.empty() ? std::string("output") : stem;
}

// The input's folder: empty for a bare name, so the output lands in the
// current folder.
fs::path input_folder(const fs::path& input) {
  if (!input.has_relative_path()) return ".";
  return input.parent_path();
}

Step ocr_one(engine::ocr::OcrEngine& engine, const BatchArgs& batch, const std::string& input, std::FILE* out) {
  auto doc = open_input(input);
  if (!doc) return std::unexpected(std::move(doc).error());
  const auto options = engine::ocr::OcrEnhanceOptions::all(true);
  for (std::size_t i = 0; i < doc->page_count(); ++i) {
    auto page = engine::ocr::ocr_page(*doc, i, engine, kBatchOcrDpi, options);
    if (!page) return std::unexpected(page.error().display());
  }
  const fs::path folder = batch.out_dir ? fs::path(*batch.out_dir) : input_folder(input);
  const fs::path target =
      folder / fmt::format("{}{}.pdf", output_stem(input), batch.editable ? "_ocr_editable" : "_ocr");
  auto saved = doc->save();
  if (!saved) return std::unexpected(saved.error().display());
  // Written beside and renamed over: a failed write leaves no partial file.
  if (auto written = engine::write_file_atomic(target, *saved); !written) {
    return std::unexpected(written.error().display());
  }
  fmt::print(out, "{}\n", target.string());
  std::fflush(out);
  return {};
}

Step convert_one(const BatchArgs& batch, const std::string& input, std::FILE* out) {
  auto doc = open_input(input);
  if (!doc) return std::unexpected(std::move(doc).error());
  const fs::path target = input_folder(input) / fmt::format("{}.{}", output_stem(input), batch.target);
  engine::Result<engine::Bytes> bytes;
  if (batch.target == "png") {
    engine::RenderOptions render;
    render.dpi = kBatchPngDpi;
    render.background = {1, 1, 1, 1};
    render.supersample = false;
    bytes = engine::render_page_to_png(*doc, 0, render);
  } else if (batch.target == "docx") {
    engine::convert::DocxExportOptions docx;  // the values the export command uses
    bytes = engine::convert::pdf_to_docx(*doc, docx);
  } else {
    return std::unexpected(fmt::format("Unsupported --to format: {}", batch.target));
  }
  if (!bytes) return std::unexpected(bytes.error().display());
  if (auto written = engine::write_file_atomic(target, *bytes, kOutputMode); !written) {
    return std::unexpected(written.error().message());
  }
  fmt::print(out, "{}\n", target.string());
  std::fflush(out);
  return {};
}

Step run(const BatchArgs& batch, std::FILE* out) {
  if (batch.mode == Mode::Ocr) {
    auto backend = create_ocr_backend();
    if (!backend) return std::unexpected(std::move(backend).error());
    for (const std::string& input : batch.inputs) {
      if (auto done = ocr_one(*backend->engine, batch, input, out); !done) return done;
    }
    return {};
  }
  for (const std::string& input : batch.inputs) {
    if (auto done = convert_one(batch, input, out); !done) return done;
  }
  return {};
}

}  // namespace

std::optional<int> run_batch_cli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.size() < 2) return std::nullopt;
  const std::string& first = args[1];
  if (first == "--batch-help" || first == "--help-batch") {
    std::fwrite(kBatchUsage.data(), 1, kBatchUsage.size(), err);
    std::fflush(err);
    return 0;
  }
  Mode mode;
  if (first == "--batch-ocr") {
    mode = Mode::Ocr;
  } else if (first == "--batch-convert") {
    mode = Mode::Convert;
  } else {
    return std::nullopt;
  }
  const std::string_view label = mode == Mode::Ocr ? "batch-ocr" : "batch-convert";
  Step done;
  if (auto parsed = parse(args, mode)) {
    done = run(*parsed, out);
  } else {
    done = std::unexpected(std::move(parsed).error());
  }
  if (!done) {
    fmt::print(err, "{} error: {}\n", label, done.error());
    std::fflush(err);
    return 1;
  }
  return 0;
}

std::optional<int> run_batch_cli(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(engine::utf8_lossy(argv[i]));
  return run_batch_cli(args, stdout, stderr);
}

}  // namespace parvela::app
