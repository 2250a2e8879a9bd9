#include "engine/content/image.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/content/color.h"
#include "engine/document/document.h"
#include "engine/syntax/filters.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

Object image(std::string_view dict_text, Bytes data) {
  const Object dict = test::parse_object_text(dict_text);
  return Object::stream(*dict.as_dictionary(), std::move(data));
}

std::optional<DecodedImage> decode(const Document& doc, std::string_view dict_text, Bytes data,
                                   const Object* resources = nullptr) {
  return decode_image(doc, image(dict_text, std::move(data)), resources, 0);
}

TEST(ImageDecode, DeclaredSizeLimits) {
  Document doc;
  struct Case {
    std::string_view dict;
    std::optional<std::uint32_t> width;
  };
  const Case cases[] = {
      {"<< /Width 1000 /Height 80001 /ColorSpace /DeviceGray >>", std::nullopt},
      {"<< /Width 100000 /Height 100000 /ColorSpace /DeviceRGB >>", std::nullopt},
      {"<< /Width 0 /Height 1 /ColorSpace /DeviceGray >>", std::nullopt},
      {"<< /Width -5 /Height -5 /ColorSpace /DeviceGray >>", std::nullopt},
      {"<< /Height 1 /ColorSpace /DeviceGray >>", std::nullopt},
      {"<< /Width 10.9 /Height 1 /ColorSpace /DeviceGray >>", 10},
  };
  const double start = test::thread_cpu_seconds();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dict);
    auto out = decode(doc, c.dict, Bytes(4, 0x80));
    ASSERT_EQ(out.has_value(), c.width.has_value());
    if (out) {
      EXPECT_EQ(out->width, *c.width);
    }
  }
  // Refused from the dictionary alone, before any buffer is sized from it.
  EXPECT_LT(test::thread_cpu_seconds() - start, 0.2);
  // A bare dictionary has no data.
  EXPECT_FALSE(decode_image(doc, test::parse_object_text("<< /Width 1 /Height 1 >>"), nullptr, 0));
}

TEST(ImageDecode, InlineAbbreviationsReadLikeFullKeys) {
  Document doc;
  const std::string_view text = "FF0000 00FF00>";
  const Bytes hex(text.begin(), text.end());
  auto full = decode(doc, "<< /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /ASCIIHexDecode >>", hex);
  auto inline_image = decode(doc, "<< /W 2 /H 1 /BPC 8 /CS /RGB /F /AHx >>", hex);
  ASSERT_TRUE(full && inline_image);
  EXPECT_EQ(full->samples, (Bytes{255, 0, 0, 0, 255, 0}));
  EXPECT_EQ(inline_image->samples, full->samples);
}

TEST(ImageDecode, TruncatedFlateKeepsItsReadableRows) {
  Document doc;
  // 64 x 64 gray of poorly compressible values: cut the stream in half.
  Bytes raw;
  for (std::uint32_t i = 0; i < 64 * 64; ++i) raw.push_back(static_cast<std::uint8_t>((i * 7919u + i / 64 * 31u) % 251u + 1));
  auto packed = flate_encode(raw);
  ASSERT_TRUE(packed);
  Bytes cut(packed->begin(), packed->begin() + static_cast<std::ptrdiff_t>(packed->size() / 2));
  auto out = decode(doc, "<< /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode >>", cut);
  ASSERT_TRUE(out);
  for (std::size_t x = 0; x < 64; ++x) ASSERT_EQ(out->samples[3 * x], raw[x]);
  // The bottom row was never reached and reads as black.
  EXPECT_EQ(out->samples.back(), 0);
}

// Nine-bit LZW codes, most significant bit first: a clear, the given
// literals, the end code. Few enough literals that the width never grows.
Bytes lzw_literals(const Bytes& plain) {
  std::vector<unsigned> codes{256};
  codes.insert(codes.end(), plain.begin(), plain.end());
  codes.push_back(257);
  Bytes out;
  std::uint32_t bits = 0;
  int held = 0;
  for (unsigned code : codes) {
    bits = (bits << 9) | code;
    held += 9;
    while (held >= 8) {
      out.push_back(static_cast<std::uint8_t>(bits >> (held - 8)));
      held -= 8;
    }
  }
  if (held > 0) out.push_back(static_cast<std::uint8_t>(bits << (8 - held)));
  return out;
}

// Images stay encoded when a document is read and are decoded when drawn;
// they must come out exactly as they did when the document stored them
// decoded.
TEST(ImageDecode, KeptEncodedDrawsLikeDecodedAtOpen) {
  Document doc;
  Bytes gray;
  for (std::uint32_t i = 0; i < 16 * 16; ++i) gray.push_back(static_cast<std::uint8_t>((i * 7919u) % 251u));
  const Bytes packed = *flate_encode(gray);
  Bytes longer = gray;
  longer.insert(longer.end(), 100, 0x7F);
  const Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  std::string hex_text;
  for (std::uint8_t b : packed) hex_text += fmt::format("{:02X}", b);
  hex_text += ">";
  const Bytes hex(hex_text.begin(), hex_text.end());
  const Bytes row = {0, 64, 128, 255, 1, 2, 3, 4};
  const std::string_view gray16 = "/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 8";
  struct Case {
    std::string dict;
    Bytes data;
  };
  const Case cases[] = {
      {fmt::format("<< /Subtype /Image {} /Filter /FlateDecode >>", gray16), packed},
      {fmt::format("<< /Subtype /Image {} /Filter /Fl >>", gray16), *flate_encode(longer)},
      {fmt::format("<< /Subtype /Image {} /Filter /FlateDecode >>", gray16), cut},
      {fmt::format("<< /Subtype /Image {} /Filter /FlateDecode >>", gray16), Bytes{'n', 'o', 't', ' ', 'z'}},
      {fmt::format("<< /Subtype /Image {} /Filter [/AHx /FlateDecode] >>", gray16), hex},
      {fmt::format("<< /Subtype /Image {} /Filter [/FlateDecode /AHx] >>", gray16), hex},
      {"<< /Subtype /Image /Width 8 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /LZWDecode >>",
       lzw_literals(row)},
      {"<< /Subtype /Image /Width 8 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /A85 >>",
       Bytes{'z', 'z', '~', '>'}},
      {"<< /Subtype /Image /Width 8 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /RunLengthDecode >>",
       Bytes{2, 10, 20, 30, 252, 99, 128}},
      {"<< /Subtype /Image /Width 16 /Height 2 /ImageMask true /Decode [1 0] /Filter /FlateDecode >>",
       *flate_encode(Bytes{0xF0, 0x0F, 0xAA, 0x55})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    const Object stored = image(c.dict, c.data);
    Stream plain = *stored.as_stream();
    decode_stream_in_place(plain);
    const Object at_open = Object::stream(plain.dict, plain.data.copy());
    auto drawn = decode_image(doc, stored, nullptr, 0);
    auto before = decode_image(doc, at_open, nullptr, 0);
    ASSERT_EQ(drawn.has_value(), before.has_value());
    if (!drawn) continue;
    EXPECT_EQ(drawn->width, before->width);
    EXPECT_EQ(drawn->height, before->height);
    EXPECT_EQ(drawn->is_mask, before->is_mask);
    EXPECT_EQ(drawn->samples, before->samples);
    EXPECT_EQ(drawn->alpha, before->alpha);
  }

  // A soft mask is an image too, and stays encoded as well.
  const Object mask = image(fmt::format("<< /Subtype /Image {} /Filter /FlateDecode >>", gray16), packed);
  Stream plain_mask = *mask.as_stream();
  ASSERT_TRUE(decode_stream_in_place(plain_mask));
  const Object masked = image(fmt::format("<< /Subtype /Image {} /SMask 5 0 R >>", gray16), Bytes(gray.size(), 200));
  doc.objects[{5, 0}] = mask;
  auto drawn = decode_image(doc, masked, nullptr, 0);
  doc.objects[{5, 0}] = Object::stream(plain_mask.dict, plain_mask.data.copy());
  auto before = decode_image(doc, masked, nullptr, 0);
  ASSERT_TRUE(drawn && before && drawn->alpha);
  EXPECT_EQ(drawn->alpha, before->alpha);
  EXPECT_EQ(*drawn->alpha, gray);
}

TEST(ImageDecode, FlateWithPngPredictor) {
  Document doc;
  // Two RGB pixels per row, PNG Up filter on the second row.
  const Bytes predicted = {0, 10, 20, 30, 40, 50, 60, 2, 1, 1, 1, 2, 2, 2};
  auto packed = flate_encode(predicted);
  ASSERT_TRUE(packed);
  auto out = decode(doc,
                    "<< /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter [/FlateDecode] "
                    "/DecodeParms [<< /Predictor 12 /Colors 3 /Columns 2 >>] >>",
                    *packed);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->samples, (Bytes{10, 20, 30, 40, 50, 60, 11, 21, 31, 42, 52, 62}));
}

TEST(ImageDecode, StencilMaskPolarityAndMissingData) {
  Document doc;
  // 4 x 2: the first row is 1010, the second row is missing.
  const Bytes data = {0xA0};
  auto plain = decode(doc, "<< /Width 4 /Height 2 /ImageMask true /BitsPerComponent 8 >>", data);
  auto inverted = decode(doc, "<< /Width 4 /Height 2 /ImageMask true /Decode [1 0] >>", data);
  ASSERT_TRUE(plain && inverted);
  EXPECT_TRUE(plain->is_mask);
  EXPECT_FALSE(plain->alpha);
  EXPECT_EQ(plain->samples, (Bytes{0, 1, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(inverted->samples, (Bytes{1, 0, 1, 0, 1, 1, 1, 1}));
}

TEST(ImageDecode, SampleConversionPaths) {
  Document doc;
  const Object resources = test::parse_object_text("<< /ColorSpace << /Pal [/Indexed /DeviceRGB 15 <"
                               "000000 110000 220000 330000 440000 550000 660000 770000"
                               " 880000 990000 AA0000 BB0000 CC0000 DD0000 EE0000 FF0000>] >> >>");
  struct Case {
    std::string_view dict;
    Bytes data;
    Bytes want;
  };
  const Case cases[] = {
      // CMYK arithmetic: white, cyan ink, half black.
      {"<< /Width 3 /Height 1 /ColorSpace /DeviceCMYK >>",
       {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 128},
       {255, 255, 255, 0, 255, 255, 127, 127, 127}},
      // An inverting Decode leaves the arithmetic path and still inverts.
      {"<< /Width 1 /Height 1 /ColorSpace /DeviceCMYK /Decode [1 0 1 0 1 0 1 0] >>", {255, 255, 255, 255}, {255, 255, 255}},
      // 4-bit indices through the palette.
      {"<< /Width 2 /Height 1 /BitsPerComponent 4 /ColorSpace /Pal >>", {0x3F}, {0x33, 0, 0, 0xFF, 0, 0}},
      // A 3-bit depth reads every sample as 0.
      {"<< /Width 2 /Height 1 /BitsPerComponent 3 /ColorSpace /DeviceGray >>", {0xFF}, {0, 0, 0, 0, 0, 0}},
      // 16-bit samples keep their full value: 0x8000 is just over half.
      {"<< /Width 1 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceGray >>", {0x80, 0x00}, {128, 128, 128}},
      // A missing ColorSpace follows the channel count; short data reads 0.
      {"<< /Width 2 /Height 1 >>", {200}, {200, 200, 200, 0, 0, 0}},
      // 1-bit gray with an inverting Decode.
      {"<< /Width 8 /Height 1 /BitsPerComponent 1 /ColorSpace /DeviceGray /Decode [1 0] >>", {0x0F},
       {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dict);
    auto out = decode(doc, c.dict, c.data, &resources);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->samples, c.want);
  }
}

TEST(ImageDecode, SoftMaskMaskAndColourKey) {
  Document doc;
  // A 2 x 2 soft mask for a 4 x 4 image is enlarged by repetition.
  doc.objects[{5, 0}] = image("<< /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", {0, 85, 170, 255});
  doc.objects[{6, 0}] = image("<< /Width 4 /Height 1 /ImageMask true >>", {0x50});
  auto soft = decode(doc, "<< /Width 4 /Height 4 /ColorSpace /DeviceGray /SMask 5 0 R /Mask 6 0 R >>", Bytes(16, 9));
  ASSERT_TRUE(soft && soft->alpha);
  EXPECT_EQ(*soft->alpha, (Bytes{0, 0, 85, 85, 0, 0, 85, 85, 170, 170, 255, 255, 170, 170, 255, 255}));

  // SMask present but unusable: Mask is still not read.
  auto broken = decode(doc, "<< /Width 4 /Height 1 /ColorSpace /DeviceGray /SMask 99 0 R /Mask 6 0 R >>", Bytes(4, 9));
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken->alpha);

  // A stencil as /Mask: opaque where its sample is 0 (bits 0101 here).
  auto masked = decode(doc, "<< /Width 4 /Height 1 /ColorSpace /DeviceGray /Mask 6 0 R >>", Bytes(4, 9));
  ASSERT_TRUE(masked && masked->alpha);
  EXPECT_EQ(*masked->alpha, (Bytes{255, 0, 255, 0}));

  // Colour key [0 0] on 8-bit gray clears exactly the black pixels.
  auto keyed = decode(doc, "<< /Width 3 /Height 1 /ColorSpace /DeviceGray /Mask [0 0] >>", {0, 1, 0});
  ASSERT_TRUE(keyed && keyed->alpha);
  EXPECT_EQ(*keyed->alpha, (Bytes{0, 255, 0}));
}

TEST(ImageDecode, MaskChainsStopAtTheDepthLimit) {
  Document doc;
  // Every soft mask has a soft mask of its own, the last one pointing back
  // at the first: decoding ends, and the deepest level is ignored.
  doc.objects[{5, 0}] = image("<< /Width 1 /Height 1 /ColorSpace /DeviceGray /SMask 6 0 R >>", {10});
  doc.objects[{6, 0}] = image("<< /Width 1 /Height 1 /ColorSpace /DeviceGray /SMask 7 0 R >>", {20});
  doc.objects[{7, 0}] = image("<< /Width 1 /Height 1 /ColorSpace /DeviceGray /SMask 5 0 R >>", {30});
  auto out = decode_image(doc, doc.objects[{5, 0}], nullptr, 0);
  ASSERT_TRUE(out && out->alpha);
  EXPECT_EQ(*out->alpha, Bytes{20});
  EXPECT_FALSE(decode_image(doc, doc.objects[{5, 0}], nullptr, kMaxMaskDepth));
}

TEST(ImageDecode, CodecFailuresLeaveTheImageAbsent) {
  Document doc;
  for (const char* filter : {"/DCTDecode", "/JPXDecode", "/JBIG2Decode"}) {
    SCOPED_TRACE(filter);
    const std::string dict = std::string("<< /Width 8 /Height 8 /ColorSpace /DeviceGray /Filter ") + filter + " >>";
    EXPECT_FALSE(decode(doc, dict, {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 1, 2, 3}));
  }
  // CCITT Columns far past any fax width is refused without decoding.
  EXPECT_FALSE(decode(doc, "<< /Width 8 /Height 8 /Filter /CCITTFaxDecode /DecodeParms << /Columns 1000000 /K -1 >> >>",
                      Bytes(16, 0)));
}

TEST(Downsample, AveragesBlocksAndWeighsByAlpha) {
  // 3 x 3 by 2: the blocks hold 4, 2, 2 and 1 pixels.
  Bytes rgb;
  for (std::uint8_t v : {10, 20, 30, 40, 50, 60, 70, 80, 90}) rgb.insert(rgb.end(), {v, v, v});
  auto plain = downsample_image(rgb, std::nullopt, 3, 3, 2);
  EXPECT_EQ(plain.width, 2u);
  EXPECT_EQ(plain.height, 2u);
  EXPECT_FALSE(plain.alpha);
  EXPECT_EQ(plain.rgb, (Bytes{30, 30, 30, 45, 45, 45, 75, 75, 75, 90, 90, 90}));
  // Short buffers read as 0 where they end, for colour and for opacity.
  const Bytes cut(rgb.begin(), rgb.end() - 3);
  EXPECT_EQ(downsample_image(cut, std::nullopt, 3, 3, 2).rgb, (Bytes{30, 30, 30, 45, 45, 45, 75, 75, 75, 0, 0, 0}));
  const Bytes short_alpha(8, 255);
  auto weighed = downsample_image(rgb, ByteSpan(short_alpha), 3, 3, 2);
  EXPECT_EQ(weighed.rgb, plain.rgb);
  ASSERT_TRUE(weighed.alpha);
  EXPECT_EQ(*weighed.alpha, (Bytes{255, 255, 255, 0}));

  struct Case {
    Bytes alpha;
    std::uint8_t want;
  };
  const Case cases[] = {{{255, 0, 0, 0}, 255}, {{100, 0, 0, 0}, 25}, {{255, 255, 0, 0}, 127}};
  const Bytes square(12, 50);
  for (const auto& c : cases) {
    auto out = downsample_image(square, ByteSpan(c.alpha), 2, 2, 2);
    ASSERT_TRUE(out.alpha);
    EXPECT_EQ((*out.alpha)[0], c.want);
  }
}

}  // namespace
}  // namespace parvela::engine
