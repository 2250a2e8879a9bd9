/*
 * Produces RGBA pages from two sources, a PDF drawn by the engine and a binary PPM decoded here.
 */
#include "tests/support/rendered_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "engine/document/document.h"
#include "tests/support/test_support.h"

namespace parvela::test {

engine::RenderedPage render_first_page(std::string_view text) {
  auto doc = engine::Document::open(engine::as_bytes(text));
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().display());
  // EXPECT does not stop the function, so this return keeps *doc from being read after a failed
  // open.
  if (!doc) return {};
  auto page = engine::rasterize_page(*doc, 0, {});
  EXPECT_TRUE(page.has_value()) << (page ? "" : page.error().display());
  return page ? std::move(*page) : engine::RenderedPage{};
}

std::optional<engine::RenderedPage> read_ppm(const std::filesystem::path& path) {
  const engine::Bytes data = read_file(path);
  std::string head(data.begin(), data.begin() + std::min<std::size_t>(data.size(), 64));
  unsigned w = 0, h = 0, maxval = 0;
  int used = 0;
  // %n is not counted in sscanf's result, so three matches mean the whole header was read.
  if (std::sscanf(head.c_str(), "P6 %u %u %u%n", &w, &h, &maxval, &used) != 3 || maxval != 255) return std::nullopt;
  // One whitespace byte separates the header from the pixels. "P6 2 2 255" gives used 10 and start
  // 11, so 23 bytes are needed.
  const std::size_t start = static_cast<std::size_t>(used) + 1;
  if (data.size() < start + std::size_t{w} * h * 3) return std::nullopt;
  // Filling with 255 sets alpha; the loop overwrites only the three colours.
  engine::RenderedPage page{engine::Bytes(std::size_t{w} * h * 4, 255), w, h};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    for (std::size_t k = 0; k < 3; ++k) page.pixels[i * 4 + k] = data[start + i * 3 + k];
  }
  return page;
}

}  // namespace parvela::test
