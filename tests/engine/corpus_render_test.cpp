// Renders the first page of every file of the public corpus at 72 dpi and
// holds it against poppler's pdftoppm: a file agrees when both images have
// the same size and a PSNR over RGB of at least kMinPsnr. Every file that
// differs must be on the list of known differences, with its kind and PSNR
// band, and every file listed must still differ as listed.
#include <gtest/gtest.h>

#include <fmt/format.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/document/document.h"
#include "engine/document/encryption.h"
#include "engine/render/renderer.h"
#include "tests/support/known_differences.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

namespace fs = std::filesystem;

constexpr double kDpi = 72;
constexpr double kMinPsnr = 25;
// PSNR of identical images, as scripts/render-psnr reports them.
constexpr double kIdentical = 99;
constexpr int kBandWidth = 5;
// Wall-clock seconds one render may take, ours or pdftoppm's: far above any
// file's need even on a loaded machine, so only a hang reaches it.
constexpr int kTimeoutSeconds = 120;
constexpr std::size_t kThreads = 4;
constexpr const char* kKnownDifferences = "tests/engine/corpus/known-differences-render.tsv";

struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgb;
};

struct Rendering {
  std::optional<Raster> image;
  std::string failed_step;  // when there is no image: "open", "render", "timeout"
  std::string error;
};

struct FileResult {
  Rendering ours;
  Rendering poppler;
  double our_cpu_seconds = 0;
};

Rendering failure(std::string step, std::string error) { return {std::nullopt, std::move(step), std::move(error)}; }

Rendering render_ours(const fs::path& path) {
  auto doc = open_with_password(test::read_file(path), "");
  if (!doc) return failure("open", doc.error().display());
  RenderOptions options;
  options.dpi = kDpi;
  auto page = catch_render(*doc, 0, options);
  if (!page) return failure("render", page.error().display());
  // RGB of the RGBA pixels: the page is painted on opaque white.
  Raster r{page->width, page->height, Bytes(page->pixels.size() / 4 * 3)};
  for (std::size_t p = 0, q = 0; q < r.rgb.size(); p += 4, q += 3) {
    r.rgb[q] = page->pixels[p];
    r.rgb[q + 1] = page->pixels[p + 1];
    r.rgb[q + 2] = page->pixels[p + 2];
  }
  return {std::move(r), "", ""};
}

// A binary PPM (P6, maxval 255), as pdftoppm writes it.
std::optional<Raster> read_ppm(const Bytes& data) {
  std::size_t pos = 0;
  std::vector<std::string> fields;
  while (fields.size() < 4 && pos < data.size()) {
    const char c = static_cast<char>(data[pos]);
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      ++pos;
    } else if (c == '#') {
      while (pos < data.size() && data[pos] != '\n') ++pos;
    } else {
      std::string field;
      while (pos < data.size() && data[pos] > ' ') field += static_cast<char>(data[pos++]);
      fields.push_back(field);
    }
  }
  if (fields.size() != 4 || fields[0] != "P6" || fields[3] != "255") return std::nullopt;
  Raster r;
  r.width = static_cast<std::uint32_t>(std::strtoul(fields[1].c_str(), nullptr, 10));
  r.height = static_cast<std::uint32_t>(std::strtoul(fields[2].c_str(), nullptr, 10));
  const std::size_t size = std::size_t{r.width} * r.height * 3;
  ++pos;  // the one white-space byte before the samples
  if (pos > data.size() || data.size() - pos < size) return std::nullopt;
  r.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(pos), data.begin() + static_cast<std::ptrdiff_t>(pos + size));
  return r;
}

Rendering render_poppler(const fs::path& path, const fs::path& out_prefix) {
  const auto r = test::run_command(fmt::format("timeout -k 5 {} pdftoppm -q -r {} -cropbox -f 1 -l 1 -singlefile {} {}",
                                               kTimeoutSeconds, kDpi, test::shell_quote(path.string()),
                                               test::shell_quote(out_prefix.string())));
  const fs::path ppm = out_prefix.string() + ".ppm";
  if (r.exit_code == 124 || r.exit_code == 137) return failure("timeout", r.output);
  if (r.exit_code != 0 || !fs::exists(ppm)) return failure("render", r.output);
  auto image = read_ppm(test::read_file(ppm));
  fs::remove(ppm);
  if (!image) return failure("render", "unreadable PPM");
  return {std::move(image), "", ""};
}

double psnr(const Raster& a, const Raster& b) {
  std::uint64_t se = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) {
    const int d = int{a.rgb[i]} - int{b.rgb[i]};
    se += static_cast<std::uint64_t>(d * d);
  }
  if (se == 0) return kIdentical;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.rgb.size()) / static_cast<double>(se));
}

std::string band(double db) {
  const int low = static_cast<int>(std::floor(db / kBandWidth)) * kBandWidth;
  return fmt::format("{}-{} dB", low, low + kBandWidth);
}

// Our renders run in this process, where a hang cannot be cut short: the
// test thread watches them, and one past the time limit ends the run with
// a failure that names its file.
class Watchdog {
 public:
  explicit Watchdog(std::size_t slots) : running_(slots) {}

  void start(std::size_t slot, std::size_t file) {
    std::lock_guard lock(mu_);
    running_[slot] = Running{file, std::chrono::steady_clock::now()};
  }
  void stop(std::size_t slot) {
    std::lock_guard lock(mu_);
    running_[slot].reset();
  }
  void finished() {
    std::lock_guard lock(mu_);
    ++finished_;
    done_.notify_all();
  }
  // Returns when `workers` have finished, or reports the first file over
  // the limit and ends the process.
  void wait(std::size_t workers, const std::vector<fs::path>& files) {
    std::unique_lock lock(mu_);
    while (!done_.wait_for(lock, std::chrono::seconds(1), [&] { return finished_ == workers; })) {
      const auto now = std::chrono::steady_clock::now();
      for (const auto& r : running_) {
        if (!r || now - r->since < std::chrono::seconds(kTimeoutSeconds)) continue;
        ADD_FAILURE() << test::corpus_name(files[r->file]) << ": our render still runs after " << kTimeoutSeconds
                      << " s; ending the sweep";
        std::fflush(stdout);
        std::_Exit(1);
      }
    }
  }

 private:
  struct Running {
    std::size_t file;
    std::chrono::steady_clock::time_point since;
  };
  std::mutex mu_;
  std::condition_variable done_;
  std::vector<std::optional<Running>> running_;
  std::size_t finished_ = 0;
};

std::vector<FileResult> render_all(const std::vector<fs::path>& files, const fs::path& scratch) {
  std::vector<FileResult> results(files.size());
  std::atomic<std::size_t> next{0};
  Watchdog watchdog(kThreads);
  std::vector<std::thread> workers;
  for (std::size_t slot = 0; slot < kThreads; ++slot) {
    workers.emplace_back([&, slot] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        watchdog.start(slot, i);
        const double start = test::thread_cpu_seconds();
        results[i].ours = render_ours(files[i]);
        results[i].our_cpu_seconds = test::thread_cpu_seconds() - start;
        watchdog.stop(slot);
        results[i].poppler = render_poppler(files[i], scratch / std::to_string(i));
      }
      watchdog.finished();
    });
  }
  watchdog.wait(kThreads, files);
  for (auto& w : workers) w.join();
  return results;
}

// What a file's two pictures say: nothing when they agree, or the
// difference; `compared` tells whether there was anything to compare.
std::optional<test::Difference> classify(const std::string& name, const FileResult& r, bool& compared) {
  compared = true;
  if (r.poppler.failed_step == "timeout") return test::Difference{name, "timeout", "pdftoppm", fmt::format("over {} s", kTimeoutSeconds)};
  if (!r.poppler.image) {
    // Without pdftoppm's picture there is nothing to hold ours against;
    // both failing is agreement.
    compared = !r.ours.image;
    return std::nullopt;
  }
  if (!r.ours.image) return test::Difference{name, "we-fail", r.ours.failed_step, r.ours.error};
  if (r.ours.image->width != r.poppler.image->width || r.ours.image->height != r.poppler.image->height) {
    return test::Difference{name, "size",
                            fmt::format("ours {}x{}, pdftoppm {}x{}", r.ours.image->width, r.ours.image->height,
                                        r.poppler.image->width, r.poppler.image->height),
                            ""};
  }
  if (const double db = psnr(*r.ours.image, *r.poppler.image); db < kMinPsnr)
    return test::Difference{name, "psnr", band(db), fmt::format("{:.2f} dB", db)};
  return std::nullopt;
}

bool same_picture(const Rendering& a, const Rendering& b) {
  if (!a.image || !b.image) return !a.image && !b.image && a.failed_step == b.failed_step;
  return a.image->width == b.image->width && a.image->height == b.image->height && a.image->rgb == b.image->rgb;
}

// A file whose result is not the one listed is drawn again before it is
// reported: by pdftoppm twice more, since poppler draws some files
// differently on every run (kind "peer-varies"), and by us once more, where
// two different pictures of one page are a fault of ours.
std::optional<test::Difference> confirm(const std::string& name, const fs::path& file, const FileResult& first,
                                        std::optional<test::Difference> seen, const fs::path& scratch) {
  const Rendering ours = render_ours(file);
  EXPECT_TRUE(same_picture(ours, first.ours)) << name << ": our two renders of page 1 differ";
  std::vector<double> dbs;
  bool varies = false;
  for (int again = 0; again < 2; ++again) {
    const Rendering poppler = render_poppler(file, scratch / ("again-" + std::to_string(again)));
    varies = varies || !same_picture(poppler, first.poppler);
    if (poppler.image && first.ours.image && poppler.image->width == first.ours.image->width &&
        poppler.image->height == first.ours.image->height)
      dbs.push_back(psnr(*first.ours.image, *poppler.image));
  }
  if (!varies) return seen;
  std::string note = "pdftoppm draws it differently on each run";
  if (!dbs.empty())
    note += fmt::format(" ({:.2f} to {:.2f} dB)", *std::min_element(dbs.begin(), dbs.end()),
                        *std::max_element(dbs.begin(), dbs.end()));
  return test::Difference{name, "peer-varies", "pdftoppm", note};
}

TEST(Corpus, FirstPagesRenderLikePdftoppm) {
  if (!test::corpus_or_skip() || !test::programs_or_skip({"pdftoppm", "timeout"})) return;
  const test::LogThresholdGuard quiet(std::nullopt);
  const test::TempDir scratch("render-corpus");
  const std::vector<fs::path> files = test::corpus_files();
  const double children_before = test::children_cpu_seconds();
  const std::vector<FileResult> results = render_all(files, scratch.path());
  const double poppler_cpu = test::children_cpu_seconds() - children_before;

  const test::KnownDifferenceList listed = [] {
    const Bytes bytes = test::read_file(test::source_dir() / kKnownDifferences);
    return test::parse_known_differences(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                         kKnownDifferences);
  }();
  std::map<std::string, std::pair<std::string, std::string>> listed_as;
  for (const auto& e : listed.entries) listed_as[e.file] = {e.kind, e.detail};

  std::vector<test::Difference> differences;
  std::set<std::string> compared;
  std::map<std::string, std::size_t> kinds;
  double our_cpu = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileResult& r = results[i];
    const std::string name = test::corpus_name(files[i]);
    our_cpu += r.our_cpu_seconds;
    bool was_compared = false;
    std::optional<test::Difference> d = classify(name, r, was_compared);
    const auto known = listed_as.find(name);
    const bool as_listed = known == listed_as.end()
                               ? !d
                               : d && known->second == std::pair{d->kind, d->detail};
    if (!as_listed && r.poppler.failed_step != "timeout") {
      d = confirm(name, files[i], r, std::move(d), scratch.path());
      was_compared = was_compared || d.has_value();
    }
    if (!was_compared) continue;
    compared.insert(name);
    if (!d) continue;
    ++kinds[d->kind];
    differences.push_back(std::move(*d));
  }
  std::string by_kind;
  for (const auto& [kind, n] : kinds) by_kind += fmt::format(", {} {}", n, kind);
  std::printf("render: %zu files, %zu compared, %zu differ%s; CPU: ours %.1f s, pdftoppm %.1f s\n", files.size(),
              compared.size(), differences.size(), by_kind.c_str(), our_cpu, poppler_cpu);
  ASSERT_FALSE(compared.empty()) << "pdftoppm rendered no file";
  test::expect_known_differences(test::source_dir() / kKnownDifferences, differences, compared);
}

}  // namespace
}  // namespace parvela::engine
