// The first-page load: only what page 1 draws is read, the picture is the
// full open's, and files that need repair are left to the full open.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/document/document.h"
#include "engine/document/first_page.h"
#include "engine/document/pdf_file.h"
#include "engine/document/xref.h"
#include "engine/render/renderer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

using test::PdfBuilder;

// Two pages in a nested tree (an empty /Pages node first), page 1 drawing
// a filled square through an inherited resource, page 2 its own content;
// an outline that points at page 2.
PdfBuilder two_page_file() {
  PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [9 0 R 3 0 R] /Count 2 /MediaBox [0 0 200 100] /Resources 8 0 R >>");
  b.add(9, "<< /Type /Pages /Kids [] /Count 0 /Parent 2 0 R >>");
  b.add(3, "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 /Parent 2 0 R >>");
  b.add(4, "<< /Type /Page /Parent 3 0 R /Contents 6 0 R /Annots [12 0 R] >>");
  b.add(5, "<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>");
  b.add_stream(6, "", "/G0 gs 0.2 0.4 0.8 rg 20 20 60 60 re f");
  b.add_stream(7, "", "1 0 0 rg 0 0 200 100 re f");
  b.add(8, "<< /ExtGState << /G0 10 0 R >> >>");
  b.add(10, "<< /Type /ExtGState /CA 1 >>");
  b.add(12, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [5 0 R /Fit] >>");
  b.add(20, "<< /Type /Outlines /First 21 0 R /Count 1 >>");
  b.add(21, "<< /Title (two) /Parent 20 0 R /Dest [5 0 R /Fit] >>");
  return b;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(FirstPage, ReadsOnlyWhatPageOneDrawsAndDrawsItAsTheFullOpen) {
  PdfBuilder b = two_page_file();
  b.finish_table("/Root 1 0 R");
  const Bytes file = bytes_of(b.text());
  auto first = load_first_page_document(file);
  ASSERT_TRUE(first) << first.error().display();
  // The link's target page is read, but nothing it refers to.
  ASSERT_FALSE(first->page_ids().empty());
  EXPECT_EQ(first->page_ids()[0], (ObjectId{4, 0}));
  EXPECT_TRUE(first->object_opt({10, 0}));  // inherited resources are followed
  EXPECT_FALSE(first->object_opt({7, 0}));  // page 2's content is not
  EXPECT_FALSE(first->object_opt({21, 0}));  // nor is the outline

  auto full = Document::open(file);
  ASSERT_TRUE(full);
  RenderOptions options;
  options.dpi = 72;
  auto want = rasterize_page(*full, 0, options);
  auto got = open_and_render_first_page(file, options);
  ASSERT_TRUE(want && got);
  EXPECT_EQ(got->width, want->width);
  EXPECT_EQ(got->height, want->height);
  EXPECT_EQ(got->pixels, want->pixels);
}

TEST(FirstPage, ObjectStreamMembersAreUnpackedOnRequest) {
  PdfBuilder b;
  b.add_stream(4, "", "0 0 1 rg 0 0 10 10 re f");
  b.add_object_stream(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                           {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                           {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>"}});
  b.finish_xref_stream(11, "/Root 1 0 R");
  auto first = load_first_page_document(bytes_of(b.text()));
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_EQ(first->page_ids().size(), 1u);
  EXPECT_TRUE(first->object_opt({4, 0}));
}

TEST(FirstPage, FilesThatNeedRepairTakeTheFullOpen) {
  // Page 1's entry points at page 2; a reference that no entry lists; no
  // cross-reference data at all.
  PdfBuilder moved = two_page_file();
  std::string text = moved.text();
  moved.finish_table("/Root 1 0 R");
  std::string wrong = moved.text();
  const std::string row = fmt::format("{:010} 00000 n", moved.offset_of(4));
  const std::string other = fmt::format("{:010} 00000 n", moved.offset_of(5));
  wrong.replace(wrong.find(row), row.size(), other);

  PdfBuilder unlisted = two_page_file();
  unlisted.add(30, "<< /Type /Page /Parent 3 0 R >>");
  unlisted.finish_table("/Root 1 0 R");
  std::string missing = unlisted.text();
  missing.replace(missing.find("/Contents 6 0 R "), 16, "/Contents 66 0 R");

  for (const std::string& damaged : {wrong, missing, text}) {
    const Bytes file = bytes_of(damaged);
    EXPECT_FALSE(load_first_page_document(file));
    RenderOptions options;
    options.dpi = 36;
    auto page = open_and_render_first_page(file, options);
    EXPECT_TRUE(page) << page.error().display();
  }
}

// An update appended to a linearized file that gives page 1 new content,
// as an editor saving incrementally writes it.
std::string with_page_one_update(const std::string& linear, std::string_view content) {
  const Bytes bytes = bytes_of(linear);
  auto doc = Document::open(bytes);
  EXPECT_TRUE(doc) << doc.error().display();
  if (!doc) return linear;
  const auto contents = doc->object_opt(doc->page_ids().at(0))->dict_get("Contents")->as_reference();
  EXPECT_TRUE(contents);
  if (!contents) return linear;
  const std::size_t prev = linear.rfind("startxref");
  std::string out = linear;
  if (out.back() != '\n') out += '\n';
  const std::size_t at = out.size();
  out += fmt::format("{} 0 obj\n<< /Length {} >>\nstream\n{}\nendstream\nendobj\n", contents->id, content.size(),
                     content);
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 1\n0000000000 65535 f \n{} 1\n{:010} 00000 n \n", contents->id, at);
  out += fmt::format("trailer\n<< /Size {} /Root {} 0 R /Prev {} >>\nstartxref\n{}\n%%EOF\n",
                     doc->trailer.get("Size")->as_integer().value_or(0), doc->root.id,
                     std::stoull(linear.substr(prev + 9)), xref);
  return out;
}

// A linearized file's first-page section is the file only until it is
// updated: after an update, every first-page route draws the update.
TEST(FirstPage, LinearizedFileUpdatedLaterDrawsTheUpdate) {
  if (!test::have_program("qpdf")) GTEST_SKIP() << "qpdf not installed";
  test::TempDir dir("first-page-updated");
  PdfBuilder b = two_page_file();
  b.finish_table("/Root 1 0 R");
  test::write_file(dir.path() / "in.pdf", b.text());
  auto made = test::run_command(fmt::format("qpdf --linearize {} {}",
                                            test::shell_quote((dir.path() / "in.pdf").string()),
                                            test::shell_quote((dir.path() / "lin.pdf").string())));
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const Bytes lin = test::read_file(dir.path() / "lin.pdf");
  ASSERT_TRUE(looks_linearized(lin));
  EXPECT_TRUE(load_linearized_structure(lin)) << "the linearized route is taken while nothing was added";
  const Bytes updated =
      bytes_of(with_page_one_update(std::string(lin.begin(), lin.end()), "0 1 0 rg 0 0 200 100 re f"));
  EXPECT_FALSE(load_linearized_structure(updated));

  RenderOptions options;
  options.dpi = 36;
  auto full = Document::open(updated);
  ASSERT_TRUE(full) << full.error().display();
  auto want = rasterize_page(*full, 0, options);
  auto before = open_and_render_first_page(lin, options);
  ASSERT_TRUE(want && before);
  ASSERT_NE(before->pixels, want->pixels) << "the update does not change page 1";
  auto fast = Document::open_fast(updated);
  ASSERT_TRUE(fast) << fast.error().display();
  auto fast_page = rasterize_page(*fast, 0, options);
  auto rendered = open_and_render_first_page(updated, options);
  auto only = render_first_page_only(updated, options);
  for (const auto* got : {&fast_page, &rendered, &only}) {
    ASSERT_TRUE(*got) << (*got).error().display();
    EXPECT_EQ((*got)->pixels, want->pixels);
  }
}

// Over the public corpus: wherever the first-page open reads a file, page 1
// is the full open's page 1, pixel for pixel; so is the fast open's of a
// linearized file. Files the first-page open refuses (repair, a password)
// are the full open's alone.
TEST(Corpus, FirstPageOpenDrawsAsTheFullOpen) {
  if (!test::corpus_or_skip()) return;
  const test::LogThresholdGuard quiet(std::nullopt);
  const std::vector<std::filesystem::path> files = test::corpus_files();
  RenderOptions options;
  options.dpi = 18;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> read{0};
  std::mutex mutex;
  std::vector<std::string> differ;
  auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      auto file = read_pdf_file_shared(files[i]);
      if (!file) continue;
      std::vector<std::pair<std::string_view, Result<RenderedPage>>> got;
      if (auto first = open_first_page(*file)) {
        ++read;
        got.emplace_back("first-page open", catch_render(*first, 0, options));
      }
      if (looks_linearized(file->bytes)) {
        auto fast = Document::open_fast(file->bytes);
        if (fast && !fast->is_encrypted()) got.emplace_back("fast open", catch_render(*fast, 0, options));
      }
      if (got.empty()) continue;
      auto full = Document::open(*file);
      Result<RenderedPage> want = full ? catch_render(*full, 0, options) : std::unexpected(full.error());
      for (const auto& [route, page] : got) {
        if (page.has_value() == want.has_value() && (!page || page->pixels == want->pixels)) continue;
        const std::lock_guard lock(mutex);
        differ.push_back(fmt::format("{} ({})", test::corpus_name(files[i]), route));
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  std::printf("first page: %zu files, %zu read through the first-page open\n", files.size(), read.load());
  EXPECT_GT(read.load(), files.size() / 2);
  EXPECT_TRUE(differ.empty()) << fmt::format("page 1 differs from the full open's: {}", fmt::join(differ, ", "));
}

}  // namespace
}  // namespace parvela::engine
