/*
 * Checks the parts of WIA scanning that need no scanner: the entry listed when there is no device,
 * the path a transfer is written to, and the conversion of a BMP scan to PNG. The BMP input is
 * built in memory, field by field, so each case controls its row order, depth and palette.
 * Converted pictures are decoded again with engine::read_png, so the tests compare pixels rather
 * than PNG bytes.
 */
#include "platform/scanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/render/images.h"

namespace parvela::platform {
namespace {

TEST(WiaScanning, TheStandInEntryOnlyWhenWiaListsNoScanner) {
  const auto none = wia_devices_or_default({});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].name, "wia-default");
  EXPECT_EQ(none[0].vendor, "Default Scanner (WIA)");
  EXPECT_EQ(none[0].model, "");

  const std::vector<SaneDevice> two = {{"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000", "Flatbed", ""},
                                       {"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001", "Feeder", ""}};
  const auto listed = wia_devices_or_default(two);
  ASSERT_EQ(listed.size(), 2u);
  // The backslash and the number after it belong to the id and must come through unchanged.
  EXPECT_EQ(listed[1].name, two[1].name);
  EXPECT_EQ(listed[1].vendor, "Feeder");
}

TEST(WiaScanning, ABmpTransferLandsBesideThePngAndBecomesIt) {
  const std::filesystem::path png = std::filesystem::path("scans") / "scan_001.png";
  EXPECT_EQ(wia_transfer_path(png, WiaScanFormat::kPng), png);
  EXPECT_EQ(wia_transfer_path(png, WiaScanFormat::kBmp), std::filesystem::path("scans") / "scan_001.bmp");
}

// Low byte first, as BMP stores its fields; the casts drop anything above 16 bits.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The low half goes first, so 54 is stored as 36 00 00 00.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A BMP file as scanners write them: a 40-byte header, rows from the
// bottom, each padded to four bytes; `palette` for 8-bit pictures.
std::vector<std::uint8_t> bmp(std::int32_t width, std::int32_t height, std::uint16_t bits,
                              const std::vector<std::uint8_t>& palette, const std::vector<std::uint8_t>& rows) {
  std::vector<std::uint8_t> out = {'B', 'M'};
  // Pixels follow the file header (14), the picture header (40) and the palette: at 54 for colour,
  // at 62 with a palette of two entries.
  const std::uint32_t pixels_at = 14 + 40 + static_cast<std::uint32_t>(palette.size());
  put32(out, pixels_at + static_cast<std::uint32_t>(rows.size()));
  put32(out, 0);
  put32(out, pixels_at);
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(width));
  // A negative height marks rows stored from the top; the cast keeps its bits, so -2 becomes FE FF
  // FF FF.
  put32(out, static_cast<std::uint32_t>(height));
  put16(out, 1);
  put16(out, bits);
  put32(out, 0);  // no compression
  put32(out, static_cast<std::uint32_t>(rows.size()));
  put32(out, 11811);  // 300 dpi
  put32(out, 11811);
  put32(out, static_cast<std::uint32_t>(palette.size() / 4));
  put32(out, 0);
  out.insert(out.end(), palette.begin(), palette.end());
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

TEST(WiaScanning, BmpScansBecomePngWithTheirPixels) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    std::uint32_t width, height;
    std::vector<std::uint8_t> rgb;  // rows from the top
  };
  // The top-down case keeps its row order and only turns blue-green-red round. The grey case
  // stores the palette indexes 1 and 0, which give 200 and then 0.
  const std::vector<Case> cases = {
      // Blue, green, red on disk; the bottom row first; 3 * 3 bytes padded to 12.
      {"colour, bottom-up",
       bmp(3, 2, 24, {},
           {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0,  //
            255, 255, 255, 0, 0, 0, 128, 128, 128, 0, 0, 0}),
       3, 2, {255, 255, 255, 0, 0, 0, 128, 128, 128, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
      {"colour, top-down", bmp(1, -2, 24, {}, {10, 20, 30, 0, 40, 50, 60, 0}), 1, 2, {30, 20, 10, 60, 50, 40}},
      {"grey levels", bmp(2, 1, 8, {0, 0, 0, 0, 200, 200, 200, 0}, {1, 0, 0, 0}), 2, 1, {200, 200, 200, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto png = bmp_as_png(c.file);
    ASSERT_TRUE(png.has_value()) << png.error();
    auto image = engine::read_png(*png);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    ASSERT_EQ(image->kind, engine::SourceImageKind::Rgb);
    EXPECT_EQ(image->data, c.rgb);
    // Alpha is optional in the decoded picture, but where present it must be opaque throughout.
    if (image->alpha) {
      EXPECT_EQ(*image->alpha, std::vector<std::uint8_t>(std::size_t{c.width} * c.height, 0xFF));
    }
  }

  // A transfer cut short: the header promises rows that are not there.
  std::vector<std::uint8_t> cut = bmp(3, 2, 24, {}, std::vector<std::uint8_t>(24, 0));
  // Two rows of 12 bytes were written; this removes one, while the header still gives the full
  // size.
  cut.resize(cut.size() - 12);
  auto refused = bmp_as_png(cut);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "BMP: truncated pixels");
}

}  // namespace
}  // namespace parvela::platform
