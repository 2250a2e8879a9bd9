#include <gtest/gtest.h>

#include <string>

#include "engine/render/images.h"

namespace parvela::engine {
namespace {

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// GIF: a 2 x 1 image of two colours, the second transparent; and files whose
// sizes or data are broken, refused without reading past them or asking for
// memory their few bytes cannot fill.
TEST(PictureFiles, GifFirstImageAndBrokenFiles) {
  // Screen 2 x 1, a two-colour table (red, blue), a graphic control
  // extension making index 1 transparent, one 2 x 1 image: LZW with code
  // size 2 of clear, 0, 1, end.
  const std::string header = std::string("GIF89a") + std::string("\x02\x00\x01\x00\x80\x00\x00", 7) +
                             std::string("\xFF\x00\x00\x00\x00\xFF", 6);
  const std::string control = std::string("\x21\xF9\x04\x01\x00\x00\x01\x00", 8);
  const std::string image = std::string("\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x00", 10);
  // Codes (3 bits each, LSB first): 4 (clear), 0, 1, 5 (end).
  const std::string data = std::string("\x02\x02\x44\x0A\x00", 5);
  auto gif = read_gif(bytes_of(header + control + image + data + "\x3B"));
  ASSERT_TRUE(gif) << gif.error().display();
  EXPECT_EQ(gif->width, 2u);
  EXPECT_EQ(gif->height, 1u);
  ASSERT_EQ(gif->data.size(), 6u);
  EXPECT_EQ(gif->data[0], 0xFF);
  EXPECT_EQ(gif->data[1], 0);
  ASSERT_TRUE(gif->alpha);
  EXPECT_EQ((*gif->alpha)[0], 255);
  EXPECT_EQ((*gif->alpha)[1], 0);

  // A 1 x 1 screen whose frame says 65535 x 65535.
  const std::string huge_frame = std::string("\x2C\x00\x00\x00\x00\xFF\xFF\xFF\xFF\x00", 10);
  const std::string small_screen = std::string("GIF89a") + std::string("\x01\x00\x01\x00\x80\x00\x00", 7) +
                                   std::string("\xFF\x00\x00\x00\x00\xFF", 6);
  EXPECT_FALSE(read_gif(bytes_of(small_screen + huge_frame + data + "\x3B")));
  EXPECT_FALSE(read_gif(bytes_of(header + image)));  // cut before its data
  EXPECT_FALSE(read_gif(bytes_of("GIF89a")));
}

TEST(PictureFiles, BmpRowsBottomUpAndBrokenFiles) {
  // 2 x 2, 24 bits: rows bottom-up, each padded to 8 bytes; BGR order.
  std::string bmp = "BM";
  const auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const auto u16 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8)}; };
  const std::string pixels = std::string("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8) +  // bottom: red, green
                             std::string("\xFF\x00\x00\xFF\xFF\xFF\x00\x00", 8);   // top: blue, white
  bmp += u32(54 + 16) + u32(0) + u32(54);
  bmp += u32(40) + u32(2) + u32(2) + u16(1) + u16(24) + u32(0) + u32(16) + u32(0) + u32(0) + u32(0) + u32(0);
  auto image = read_bmp(bytes_of(bmp + pixels));
  ASSERT_TRUE(image) << image.error().display();
  ASSERT_EQ(image->data.size(), 12u);
  // Top row first: blue, white; then red, green.
  EXPECT_EQ(std::string(image->data.begin(), image->data.end()),
            std::string("\x00\x00\xFF\xFF\xFF\xFF\xFF\x00\x00\x00\xFF\x00", 12));
  EXPECT_FALSE(read_bmp(bytes_of(bmp + pixels.substr(0, 10))));  // rows cut short
  EXPECT_FALSE(read_bmp(bytes_of("BM")));
}

}  // namespace
}  // namespace parvela::engine
