#include "app/host/batch_cli.h"

#include <algorithm>
#include <expected>
#include <filesystem>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "app/host/command_caller.h"
#include "app/records/json_value.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/file_io.h"
#include "platform/file_probe.h"
#include "platform/private_files.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultTarget = "docx";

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

// Whether `path` names a regular file the batch can read, in the words the
// batch line has always used: the system's text alone, without the path
// the commands add for the window's list of failures.
Step check_input(const std::string& path) {
  const auto probe = platform::probe_file(platform::path_from_utf8(path));
  if (!probe) return std::unexpected(probe.error().message());
  if (!probe->regular) return std::unexpected(std::string("Not a regular file"));
  if (probe->size > engine::kMaxReadFileBytes) {
    return std::unexpected(std::string("File too large"));
  }
  return {};
}

// What the batch commands said of the one file of a call: its "error"
// progress event carries the failure's text alone.
class ProgressListener {
 public:
  void heard(std::string_view event, const std::string& payload) {
    if (event != "batch-progress" && event != "batch-ocr-progress") return;
    const auto progress = json::Value::parse(payload);
    if (!progress) return;
    const std::string* status = progress->member("status").as_string();
    const std::string* message = progress->member("message").as_string();
    if (!status || *status != "error" || !message) return;
    std::lock_guard lock(mutex_);
    failure_ = *message;
  }
  std::optional<std::string> take_failure() {
    std::lock_guard lock(mutex_);
    return std::exchange(failure_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> failure_;
};

// The file a batch command wrote for its one input, or the text of why it
// wrote none.
std::expected<std::string, std::string> one_output(const Answer& answer, ProgressListener& progress) {
  std::optional<std::string> failure = progress.take_failure();
  if (!answer.ok) return std::unexpected(answer.text);
  const auto result = json::Value::parse(answer.text);
  const json::Value* outputs = result ? result->find("outputs") : nullptr;
  if (outputs && outputs->size() == 1) {
    if (const std::string* path = outputs->element(0).as_string()) return *path;
  }
  if (failure) return std::unexpected(std::move(*failure));
  return std::unexpected(fmt::format("unexpected answer: {}", answer.text));
}

void print_line(std::FILE* out, const std::string& path) {
  fmt::print(out, "{}\n", path);
  std::fflush(out);
}

// The folder an input names, as given: empty for a bare name. Outputs are
// printed under it, so a line reads as the input was written.
fs::path given_folder(const std::string& input) { return platform::path_from_utf8(input).parent_path(); }

// The commands take absolute paths only. Should the working folder be gone,
// the path goes as given and the command refuses it.
json::Value absolute_path(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return json::Value(platform::utf8_path(ec ? path : absolute));
}

// The window's batch OCR of one file.
Step ocr_one(CommandCaller& commands, ProgressListener& progress, const BatchArgs& batch, const std::string& input,
             std::FILE* out) {
  if (auto readable = check_input(input); !readable) return readable;
  const json::Value args = json::Value::object({
      {"paths", json::Value::array({absolute_path(platform::path_from_utf8(input))})},
      {"editable", json::Value(batch.editable)},
      {"outputDir", batch.out_dir ? absolute_path(platform::path_from_utf8(*batch.out_dir)) : json::Value(nullptr)},
      {"enhance", json::Value(true)},
  });
  auto written = one_output(commands.call("batch_ocr", args), progress);
  if (!written) return std::unexpected(std::move(written).error());
  const fs::path folder = batch.out_dir ? platform::path_from_utf8(*batch.out_dir) : given_folder(input);
  print_line(out, platform::utf8_path(folder / platform::path_from_utf8(*written).filename()));
  return {};
}

// A folder of its own beside the outputs, removed with what it holds.
class StagingFolder {
 public:
  static std::expected<StagingFolder, std::string> make(const fs::path& beside) {
    auto folder = platform::create_private_folder(beside, ".parvela-batch-");
    if (!folder) return std::unexpected(folder.error().message());
    return StagingFolder(std::move(*folder));
  }
  StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Renames `staged` over the file of the same name in `folder` (through a
// symbolic link to the file it names), in one step.
Step move_into(const fs::path& staged, const fs::path& folder) {
  auto target = engine::resolve_write_target(folder / staged.filename());
  if (!target) return std::unexpected(target.error().message());
  std::error_code ec;
  fs::rename(staged, *target, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// The window's Batch Convert of one file, into the input's folder. The
// command never replaces a file, and the batch always has: it writes into
// a folder of its own beside the input, and its files are renamed over
// those of the same name, the first (the answer's) first.
Step convert_one(CommandCaller& commands, ProgressListener& progress, const BatchArgs& batch,
                 const std::string& input, std::FILE* out) {
  if (auto readable = check_input(input); !readable) return readable;
  if (batch.target != "png" && batch.target != "docx") {
    return std::unexpected(fmt::format("Unsupported --to format: {}", batch.target));
  }
  const fs::path folder = given_folder(input);
  auto staging = StagingFolder::make(folder.empty() ? fs::path(".") : folder);
  if (!staging) return std::unexpected(std::move(staging).error());
  const json::Value args = json::Value::object({
      {"paths", json::Value::array({absolute_path(platform::path_from_utf8(input))})},
      {"format", json::Value(batch.target)},
      {"outputDir", absolute_path(staging->path())},
  });
  auto written = one_output(commands.call("batch_convert", args), progress);
  if (!written) return std::unexpected(std::move(written).error());
  const fs::path first = staging->path() / platform::path_from_utf8(*written).filename();
  if (auto moved = move_into(first, folder); !moved) return moved;
  print_line(out, platform::utf8_path(folder / first.filename()));
  // The images of a document's further pages, "NAME-2.png" on: by length
  // first, so page 10 follows page 9.
  std::vector<std::string> rest;
  std::error_code ec;
  for (fs::directory_iterator it(staging->path(), ec), end; !ec && it != end; it.increment(ec)) {
    rest.push_back(platform::utf8_path(it->path().filename()));
  }
  if (ec) return std::unexpected(ec.message());
  std::sort(rest.begin(), rest.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  for (const std::string& name : rest) {
    if (auto moved = move_into(staging->path() / platform::path_from_utf8(name), folder); !moved) return moved;
    print_line(out, platform::utf8_path(folder / platform::path_from_utf8(name)));
  }
  return {};
}

// One call a file, so the batch stops at the first file that fails.
Step run(const BatchArgs& batch, std::FILE* out) {
  ProgressListener progress;
  CommandCaller commands(
      [&progress](std::string_view event, const std::string& payload) { progress.heard(event, payload); });
  for (const std::string& input : batch.inputs) {
    Step done = batch.mode == Mode::Ocr ? ocr_one(commands, progress, batch, input, out)
                                        : convert_one(commands, progress, batch, input, out);
    if (!done) return done;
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
