#include "engine/syntax/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/document/document.h"
#include "engine/render/renderer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/rendered_pages.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

struct Counter final : ContextPart {
  std::size_t kept = 0;
  int clears = 0;
  void clear() override {
    kept = 0;
    ++clears;
  }
  std::size_t entries() const override { return kept; }
};

struct OtherCounter final : ContextPart {
  std::size_t kept = 0;
  void clear() override { kept = 0; }
  std::size_t entries() const override { return kept; }
};

TEST(EngineContext, OnePartPerTypeEmptiedInPlace) {
  Context context;
  Counter& counter = context.part<Counter>();
  EXPECT_EQ(&context.part<Counter>(), &counter);
  context.part<OtherCounter>().kept = 2;
  counter.kept = 3;
  EXPECT_EQ(context.entries(), 5u);
  context.clear();
  EXPECT_EQ(context.entries(), 0u);
  EXPECT_EQ(counter.clears, 1);
  EXPECT_EQ(&context.part<Counter>(), &counter);
}

// Text in a standard font (a built-in face), in a name only the installed
// fonts can answer, and in a non-embedded Japanese font read through a
// predefined CMap: every cache the renderer keeps gets filled.
std::string text_page() {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Font << "
        "/F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
        "/F2 << /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans >> "
        "/F3 << /Type /Font /Subtype /Type0 /BaseFont /MS-Mincho /Encoding /UniJIS-UCS2-H "
        "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /MS-Mincho "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >> >>] >> >> >> >>");
  b.add_stream(4, "",
               "BT /F1 18 Tf 10 170 Td (Hamburgefonstiv) Tj 0 -40 Td /F2 18 Tf (Hamburgefonstiv) Tj "
               "0 -60 Td /F3 40 Tf <65E5672C> Tj ET");
  b.finish_table("/Root 1 0 R");
  return b.text();
}

using test::render_first_page;

TEST(EngineContext, ResetEmptiesTheCachesAndRenderAfterItGivesTheSamePixels) {
  const std::string pdf = text_page();
  reset_context();
  const RenderedPage first = render_first_page(pdf);
  ASSERT_EQ(first.width, 200u);
  EXPECT_GT(default_context().entries(), 0u);
  reset_context();
  EXPECT_EQ(default_context().entries(), 0u);
  const RenderedPage again = render_first_page(pdf);
  EXPECT_GT(default_context().entries(), 0u);
  EXPECT_TRUE(again.pixels == first.pixels);
}

// A document opened with a context of its own fills that one, and so do its
// copies and the documents made from its pages; the program's stays empty.
TEST(EngineContext, ADocumentDrawsWithTheContextItWasOpenedWith) {
  const std::string pdf = text_page();
  const RenderedPage want = render_first_page(pdf);
  Context own;
  auto doc = Document::open(as_bytes(pdf), own);
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(&doc->context(), &own);
  reset_context();
  const Document copy = *doc;
  auto page = rasterize_page(copy, 0, {});
  ASSERT_TRUE(page) << page.error().display();
  EXPECT_TRUE(page->pixels == want.pixels);
  EXPECT_GT(own.entries(), 0u);
  EXPECT_EQ(default_context().entries(), 0u);
  auto extracted = doc->extract_pages({0});
  ASSERT_TRUE(extracted);
  EXPECT_EQ(&extracted->context(), &own);
  EXPECT_EQ(&Document::open(as_bytes(pdf))->context(), &default_context());
}

// Renders on other threads keep drawing the same page while the caches are
// emptied under them.
TEST(EngineContext, ResetWhileRenderingOnOtherThreads) {
  const std::string pdf = text_page();
  const RenderedPage want = render_first_page(pdf);
  std::atomic<int> running{3};
  std::atomic<int> differing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        if (render_first_page(pdf).pixels != want.pixels) ++differing;
      }
      --running;
    });
  }
  while (running > 0) {
    reset_context();
    std::this_thread::yield();
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace parvela::engine
