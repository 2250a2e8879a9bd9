/*
 * Turns PNG and JPEG bytes into PDF pages, one page per picture in the order given, and reads the
 * result back through page geometry and placed images. The good pictures are encoded on the spot
 * by png_of, so no fixture files are needed, and refusals are told apart by their exact error
 * messages.
 */
#include "engine/convert/import/image_import.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/render/images.h"
#include "engine/render/png.h"

namespace parvela::engine::convert {
namespace {

// The picture is a flat fill of four bytes per pixel. If encoding fails the test is marked failed,
// but empty bytes are still returned and the caller runs on.
Bytes png_of(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0x80);
  auto png = encode_png_rgba(width, height, pixels);
  EXPECT_TRUE(png);
  return png ? *png : Bytes{};
}

TEST(ImageToPdf, SizesPagesFromPicturesInOrder) {
  auto doc = images_to_pdf({png_of(1000, 500), png_of(20, 30), png_of(7, 9)}, ImageToPdfOptions{});
  ASSERT_TRUE(doc) << doc.error().display();
  ASSERT_EQ(doc->page_count(), 3u);
  const double want[3][2] = {{1000, 500}, {20, 30}, {7, 9}};
  for (std::size_t i = 0; i < 3; ++i) {
    auto g = doc->page_geometry(i);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, want[i][0]);
    EXPECT_EQ(g->height, want[i][1]);
    auto placed = list_placed_images(*doc, i);
    ASSERT_TRUE(placed);
    ASSERT_EQ(placed->size(), 1u);
    EXPECT_EQ((*placed)[0].width, want[i][0]);
  }
  // At 144 dpi a pixel is half a point: 100 by 50 pixels become 50 by 25 points, and a margin of
  // 10 on both sides makes the page 70 by 45.
  ImageToPdfOptions framed;
  framed.dpi = 144;
  framed.margin = 10;
  auto small = image_to_pdf(png_of(100, 50), framed);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->page_geometry(0)->width, 70);
  EXPECT_EQ(small->page_geometry(0)->height, 45);
}

TEST(ImageToPdf, RefusesWhatItCannotRead) {
  const std::string gif = "GIF89a\x01\x00\x01\x00";
  auto unsupported = image_to_pdf(Bytes(gif.begin(), gif.end()), {});
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().message, "Unsupported image format. Only JPEG and PNG are supported.");
  EXPECT_EQ(image_to_pdf(Bytes{0xFF}, {}).error().message, unsupported.error().message);
  // Three bytes of a JPEG start go to the JPEG reader, whose error stands.
  auto truncated = image_to_pdf(Bytes{0xFF, 0xD8, 0xFF}, {});
  ASSERT_FALSE(truncated);
  EXPECT_NE(truncated.error().message, unsupported.error().message);
  EXPECT_EQ(images_to_pdf({}, {}).error().message, "No images provided");
  // The second entry has only the first half of a PNG signature; one unreadable picture fails the
  // whole batch, even between two good ones.
  auto broken_second = images_to_pdf({png_of(2, 2), Bytes{0x89, 'P', 'N', 'G', 0, 0, 0, 0}, png_of(2, 2)}, {});
  EXPECT_FALSE(broken_second);
}

}  // namespace
}  // namespace parvela::engine::convert
