// Opens every file of the public corpus and compares page counts, boxes and
// rotation with poppler's pdfinfo.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/document/document.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

namespace fs = std::filesystem;
using test::corpus_dir;
using test::run_command;
using test::shell_quote;

// Pages whose geometry is compared with pdfinfo, from the first.
constexpr int kPagesCompared = 5;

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
  auto r = run_command(fmt::format("pdfinfo -box -f 1 -l {} {} 2>/dev/null", kPagesCompared, shell_quote(path)));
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
  auto doc = Document::open(bytes);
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

std::vector<fs::path> corpus_files() {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(corpus_dir())) {
    if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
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

TEST(Corpus, OpensEveryFileAndAgreesWithPdfinfo) {
  if (!test::corpus_or_skip() || !test::programs_or_skip({"pdfinfo"})) return;
  // Damaged files are the point of the corpus; their warnings are noise here.
  ::setenv("PARVELA_LOG", "off", 1);

  std::vector<FileResult> results = examine_all(corpus_files());
  std::size_t agree = 0, differ = 0, we_fail = 0, poppler_fails = 0, both_open = 0;
  std::size_t pages_compared = 0, box_mismatch = 0, rotation_mismatch = 0;
  for (const FileResult& r : results) {
    std::string name = fs::relative(r.path, corpus_dir()).string();
    EXPECT_LT(r.seconds, 5.0) << name << " took " << r.seconds << " s";
    if (!r.poppler.ok) {
      ++poppler_fails;
      continue;
    }
    if (!r.our_pages) {
      ++we_fail;
      std::printf("we fail: %s (pdfinfo %zu pages): %s\n", name.c_str(), r.poppler.pages, r.our_error.c_str());
      continue;
    }
    ++both_open;
    if (*r.our_pages == r.poppler.pages) {
      ++agree;
    } else {
      ++differ;
      std::printf("count differs: %s ours %zu, pdfinfo %zu\n", name.c_str(), *r.our_pages, r.poppler.pages);
    }
    std::size_t n = std::min(r.geometry.size(), r.poppler.page.size());
    for (std::size_t i = 0; i < n; ++i) {
      const PageGeometry& g = r.geometry[i];
      const PopplerPage& p = r.poppler.page[i];
      ++pages_compared;
      PageBox crop = clipped(g.crop_box.value_or(g.media_box), g.media_box);
      if (!near(normalised(g.media_box), p.media) || !near(crop, p.crop)) {
        ++box_mismatch;
        std::printf("box differs: %s page %zu\n", name.c_str(), i + 1);
      }
      if (g.rotation() != p.rotation) {
        ++rotation_mismatch;
        std::printf("rotation differs: %s page %zu ours %lld, pdfinfo %d\n", name.c_str(), i + 1,
                    static_cast<long long>(g.rotation()), p.rotation);
      }
    }
  }
  std::size_t poppler_opens = results.size() - poppler_fails;
  std::printf(
      "corpus: %zu files; pdfinfo fails on %zu; of the %zu it opens: %zu agree, %zu differ, %zu fail with us\n"
      "geometry: %zu pages compared, %zu box and %zu rotation mismatches\n",
      results.size(), poppler_fails, poppler_opens, agree, differ, we_fail, pages_compared, box_mismatch,
      rotation_mismatch);
  ASSERT_GT(poppler_opens, 0u);
  EXPECT_GE(static_cast<double>(agree), 0.97 * static_cast<double>(poppler_opens));
  // Measured: the first five pages of every file both open agree in boxes
  // and rotation; 1% leaves room for a few odd files, not for a fault.
  EXPECT_LE(static_cast<double>(box_mismatch + rotation_mismatch), 0.01 * static_cast<double>(pages_compared));
}

}  // namespace
}  // namespace parvela::engine
