// Opens every file of the public corpus and compares page counts, boxes and
// rotation with poppler's pdfinfo; every file that differs must be on the
// list of known differences, and every file listed must still differ.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/document/document.h"
#include "engine/document/encryption.h"
#include "tests/support/known_differences.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

namespace fs = std::filesystem;
using test::run_command;
using test::shell_quote;

// Pages whose geometry is compared with pdfinfo, from the first.
constexpr int kPagesCompared = 5;
// CPU seconds one file may take to open and give its first pages' boxes.
constexpr double kMaxSeconds = 5.0;
// What is known to differ from pdfinfo, and why.
constexpr const char* kKnownDifferences = "tests/engine/corpus/known-differences-pdfinfo.tsv";

struct PopplerPage {
  int rotation = 0;
  PageBox media{};
  PageBox crop{};
};

struct PopplerInfo {
  bool ok = false;
  std::size_t pages = 0;
  std::vector<PopplerPage> page;
};

struct FileResult {
  fs::path path;
  std::optional<std::size_t> our_pages;
  std::string our_error;
  double seconds = 0;
  std::vector<PageGeometry> geometry;
  PopplerInfo poppler;
};

std::optional<PageBox> read_box(std::istringstream& in) {
  PageBox b{};
  for (double& v : b) {
    if (!(in >> v)) return std::nullopt;
  }
  return b;
}

PopplerInfo run_pdfinfo(const fs::path& path) {
  PopplerInfo info;
  auto r = run_command(fmt::format("pdfinfo -box -f 1 -l {} {} 2>/dev/null", kPagesCompared, shell_quote(path.string())));
  if (r.exit_code != 0) return info;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "Pages:") {
      in >> info.pages;
      info.ok = true;
    } else if (word == "Page") {
      std::size_t n = 0;
      std::string what;
      in >> n >> what;
      if (n == 0 || n > kPagesCompared) continue;
      if (info.page.size() < n) info.page.resize(n);
      PopplerPage& p = info.page[n - 1];
      if (what == "rot:") {
        in >> p.rotation;
      } else if (what == "MediaBox:") {
        if (auto b = read_box(in)) p.media = *b;
      } else if (what == "CropBox:") {
        if (auto b = read_box(in)) p.crop = *b;
      }
    }
  }
  return info;
}

PageBox normalised(const PageBox& b) {
  return {std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]), std::max(b[1], b[3])};
}

// Poppler shows the crop box clipped to the media box.
PageBox clipped(const PageBox& crop, const PageBox& media) {
  PageBox c = normalised(crop);
  PageBox m = normalised(media);
  PageBox out{std::max(c[0], m[0]), std::max(c[1], m[1]), std::min(c[2], m[2]), std::min(c[3], m[3])};
  if (out[0] >= out[2] || out[1] >= out[3]) return m;
  return out;
}

bool near(const PageBox& a, const PageBox& b) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (std::abs(a[i] - b[i]) > 0.011) return false;
  }
  return true;
}

FileResult examine(const fs::path& path) {
  FileResult r;
  r.path = path;
  Bytes bytes = test::read_file(path);
  // CPU time of this thread: the check is about our work, and must not
  // fail because the machine is busy with other builds.
  double start = test::thread_cpu_seconds();
  // As the application opens it: encrypted files with the empty password.
  auto doc = open_with_password(bytes, "");
  if (doc) {
    r.our_pages = doc->page_count();
    for (int i = 0; i < kPagesCompared && static_cast<std::size_t>(i) < *r.our_pages; ++i) {
      if (auto g = doc->page_geometry(static_cast<std::size_t>(i))) r.geometry.push_back(*g);
    }
  } else {
    r.our_error = doc.error().display();
  }
  r.seconds = test::thread_cpu_seconds() - start;
  r.poppler = run_pdfinfo(path);
  return r;
}

std::vector<FileResult> examine_all(const std::vector<fs::path>& files) {
  std::vector<FileResult> results(files.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) results[i] = examine(files[i]);
    });
  }
  for (auto& w : workers) w.join();
  return results;
}

// Page boxes of the first kPagesCompared pages: the pages whose media or
// crop box differs from pdfinfo's, and those whose rotation does.
void compare_geometry(const FileResult& r, const std::string& name, std::vector<test::Difference>& out) {
  std::string boxes, first_boxes, rotations;
  const std::size_t n = std::min(r.geometry.size(), r.poppler.page.size());
  for (std::size_t i = 0; i < n; ++i) {
    const PageGeometry& g = r.geometry[i];
    const PopplerPage& p = r.poppler.page[i];
    const PageBox media = normalised(g.media_box);
    const PageBox crop = clipped(g.crop_box.value_or(g.media_box), g.media_box);
    if (!near(media, p.media) || !near(crop, p.crop)) {
      if (boxes.empty()) {
        first_boxes = fmt::format("page {}: ours media [{}] crop [{}], pdfinfo media [{}] crop [{}]", i + 1,
                                  fmt::join(media, " "), fmt::join(crop, " "), fmt::join(p.media, " "),
                                  fmt::join(p.crop, " "));
      }
      boxes += fmt::format("{}{}", boxes.empty() ? "pages " : " ", i + 1);
    }
    if (g.rotation() != p.rotation) {
      rotations += fmt::format("{}page {} ours {}, pdfinfo {}", rotations.empty() ? "" : "; ", i + 1, g.rotation(),
                               p.rotation);
    }
  }
  if (!boxes.empty()) out.push_back({name, "box", boxes, first_boxes});
  if (!rotations.empty()) out.push_back({name, "rotation", rotations, ""});
}

TEST(Corpus, OpensEveryFileAndAgreesWithPdfinfo) {
  if (!test::corpus_or_skip() || !test::programs_or_skip({"pdfinfo"})) return;
  // Damaged files are the point of the corpus; their warnings are noise here.
  const test::LogThresholdGuard quiet(std::nullopt);

  const std::vector<FileResult> results = examine_all(test::corpus_files());
  std::vector<test::Difference> differences;
  std::set<std::string> compared;
  std::size_t poppler_fails = 0;
  for (const FileResult& r : results) {
    const std::string name = test::corpus_name(r.path);
    if (r.seconds >= kMaxSeconds) {
      differences.push_back({name, "slow", fmt::format("over {} s", kMaxSeconds), fmt::format("{:.1f} s", r.seconds)});
    }
    // Without pdfinfo's answer there is nothing to hold ours against.
    if (!r.poppler.ok) {
      ++poppler_fails;
      continue;
    }
    compared.insert(name);
    if (!r.our_pages) {
      differences.push_back(
          {name, "we-fail", fmt::format("pdfinfo {} page{}", r.poppler.pages, r.poppler.pages == 1 ? "" : "s"),
           r.our_error});
      continue;
    }
    if (*r.our_pages != r.poppler.pages) {
      differences.push_back({name, "pages", fmt::format("ours {}, pdfinfo {}", *r.our_pages, r.poppler.pages), ""});
    }
    compare_geometry(r, name, differences);
  }
  std::printf("corpus: %zu files; pdfinfo fails on %zu; %zu differences (list: %s)\n", results.size(), poppler_fails,
              differences.size(), kKnownDifferences);
  ASSERT_GT(results.size(), poppler_fails) << "pdfinfo opened no file";
  test::expect_known_differences(test::source_dir() / kKnownDifferences, differences, compared);
}

}  // namespace
}  // namespace parvela::engine
