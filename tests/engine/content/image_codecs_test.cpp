/*
 * Checks the decoders for fax, DCT, JPEG 2000 and JBIG2 images, plus nearest-neighbour resizing of
 * planes. Test data is either made at run time by outside tools in a temporary directory, then
 * compared with the source or a reference decoder, or packed by hand from bits and header fields.
 * Tests that need a tool are skipped when it is missing. Each codec is also given oversized
 * dimensions, which it has to refuse within a CPU time limit.
 */
#include "engine/content/image_decode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/document/document.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

namespace fs = std::filesystem;
using test::run_command;
using test::shell_quote;

bool have(const std::string& program) { return test::have_program(program); }

// Packs a string of '0' and '1'; '|' pads with zero bits to the next byte.
Bytes pack_bits(std::string_view bits) {
  Bytes out;
  std::size_t n = 0;
  for (char c : bits) {
    if (c == '|') {
      // Rounds the bit position up to the next byte: 17 becomes 24, and 24 stays. No zeros need
      // writing, because bytes are appended as 0 and just the 1 bits are set.
      n = (n + 7) / 8 * 8;
      continue;
    }
    if (c != '0' && c != '1') continue;
    if (n / 8 >= out.size()) out.push_back(0);
    if (c == '1') out[n / 8] |= static_cast<std::uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

Object fax_parms(std::int64_t k, std::int64_t columns, std::int64_t rows, bool black_is_1 = false,
                 bool byte_align = false) {
  Dictionary d;
  d.set("K", Object::integer(k));
  if (columns > 0) d.set("Columns", Object::integer(columns));
  if (rows > 0) d.set("Rows", Object::integer(rows));
  if (black_is_1) d.set("BlackIs1", Object::boolean(true));
  if (byte_align) d.set("EncodedByteAlign", Object::boolean(true));
  return Object::dictionary(d);
}

bool white_at(const Bytes& rows, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::size_t row_bytes = (width + 7) / 8;
  return (rows.at(y * row_bytes + x / 8) >> (7 - x % 8)) & 1;
}

// ---- CCITT against libtiff's encoders ----

// Writes a seeded bilevel pattern (with runs longer than 1792 pixels), a
// plain TIFF of it, has tiffcp encode it three ways and saves each strip.
constexpr std::string_view kFaxFixtureScript = R"PY(
import random, struct, subprocess, sys
out, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(7)
rows = []
for y in range(h):
    kind = y % 5
    if kind == 0: row = [0] * w
    elif kind == 1: row = [1] * w
    elif kind == 2: row = [1 if (x // 37 + y) % 2 else 0 for x in range(w)]
    elif kind == 3: row = [1 if rnd.random() < 0.3 else 0 for x in range(w)]
    else: row = [1 if 100 <= x < 1950 else 0 for x in range(w)]
    rows.append(row)
packed = bytearray()
for row in rows:
    for i in range(0, w, 8):
        b = 0
        for j in range(8):
            b = (b << 1) | (row[i + j] if i + j < w else 0)
        packed.append(b)
open(out + '/source.bits', 'wb').write(packed)
entries = [(256, 4, w), (257, 4, h), (258, 3, 1), (259, 3, 1), (262, 3, 0), (273, 4, 8),
           (277, 3, 1), (278, 4, h), (279, 4, len(packed))]
ifd = struct.pack('<H', len(entries))
for tag, typ, val in entries:
    ifd += struct.pack('<HHI', tag, typ, 1) + (struct.pack('<HH', val, 0) if typ == 3 else struct.pack('<I', val))
ifd += struct.pack('<I', 0)
open(out + '/plain.tif', 'wb').write(b'II*\x00' + struct.pack('<I', 8 + len(packed)) + packed + ifd)
def strip(path):
    d = open(path, 'rb').read()
    e = '<' if d[:2] == b'II' else '>'
    off = struct.unpack(e + 'I', d[4:8])[0]
    n = struct.unpack(e + 'H', d[off:off + 2])[0]
    tags = {}
    for i in range(n):
        tag, typ, cnt = struct.unpack(e + 'HHI', d[off + 2 + 12 * i: off + 10 + 12 * i])
        raw = d[off + 10 + 12 * i: off + 14 + 12 * i]
        tags[tag] = struct.unpack(e + ('H' if typ == 3 else 'I'), raw[:2] if typ == 3 else raw)[0]
    assert tags.get(266, 1) == 1
    return d[tags[273]: tags[273] + tags[279]]
for name, comp in (('g3', 'g3'), ('g3_2d', 'g3:2d'), ('g3_fill', 'g3:2d:fill'), ('g4', 'g4')):
    subprocess.run(['tiffcp', '-c', comp, '-r', str(h), out + '/plain.tif', out + '/' + name + '.tif'], check=True)
    open(out + '/' + name + '.raw', 'wb').write(strip(out + '/' + name + '.tif'))
)PY";

TEST(CcittFax, DecodesWhatLibtiffEncodes) {
  if (!have("tiffcp") || !have("python3")) GTEST_SKIP() << "tiffcp or python3 missing";
  test::TempDir dir("ccitt");
  const fs::path script = dir.path() / "make.py";
  test::write_file(script, kFaxFixtureScript);
  // 1999 is not a multiple of 8, so each row ends in padding bits. It also leaves room for the
  // script's black run from 100 to 1949, which is 1850 pixels long.
  constexpr std::uint32_t kWidth = 1999;
  constexpr std::uint32_t kHeight = 30;
  const auto made = run_command("python3 " + shell_quote(script.string()) + " " + shell_quote(dir.path().string()) +
                                " " + std::to_string(kWidth) + " " + std::to_string(kHeight));
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const Bytes source = test::read_file(dir.path() / "source.bits");

  // The sign of K picks the scheme: 0 for rows coded alone, positive for mixed rows, negative for
  // Group 4. The two mixed files get 2 and 4 and both have to decode fully, so the exact positive
  // value must not matter.
  const struct {
    const char* file;
    std::int64_t k;
  } cases[] = {{"g3.raw", 0}, {"g3_2d.raw", 2}, {"g3_fill.raw", 4}, {"g4.raw", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes coded = test::read_file(dir.path() / c.file);
    const Object parms = fax_parms(c.k, kWidth, kHeight);
    auto rows = decode_ccitt(nullptr, coded, &parms, kWidth, kHeight);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), source.size());
    // Ours has 1 for white; the source 1 for black.
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const bool source_black = (source[y * ((kWidth + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
        // The polarities are opposite, so equal bits mean a wrong pixel.
        if (white_at(*rows, kWidth, x, y) == source_black) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(CcittFax, LinesChangesAndMissingRows) {
  // One coded line of Columns 30: white 10, black 10, white 10; no more data.
  const Bytes line = pack_bits("00111 0000100 00111");
  const Object parms = fax_parms(0, 30, 3);
  auto plane = decode_fax_plane(line, read_fax_params(nullptr, &parms, 30, 3));
  ASSERT_TRUE(plane);
  // decode_fax_plane gives one byte per pixel, 0 for black and 255 for white, whereas decode_ccitt
  // packs eight pixels into a byte. 30 * 3 = 90 includes the two rows that the data lacks.
  ASSERT_EQ(plane->size(), 90u);
  for (std::uint32_t x = 0; x < 30; ++x) EXPECT_EQ((*plane)[x], (x >= 10 && x < 20) ? 0 : 255) << x;
  for (std::size_t i = 30; i < 90; ++i) EXPECT_EQ((*plane)[i], 255);

  // BlackIs1 turns the missing (white) lines black.
  const Object inverted = fax_parms(0, 30, 3, true);
  auto flipped = decode_fax_plane(line, read_fax_params(nullptr, &inverted, 30, 3));
  ASSERT_TRUE(flipped);
  EXPECT_EQ((*flipped)[10], 255);
  EXPECT_EQ((*flipped)[89], 0);

  // Columns twice the width: every second coded pixel.
  auto halved = decode_ccitt(nullptr, line, &parms, 15, 3);
  ASSERT_TRUE(halved);
  // Output pixel x takes coded pixel 2x, so the black run 10 to 19 shrinks to 5 to 9.
  for (std::uint32_t x = 0; x < 15; ++x) EXPECT_EQ(white_at(*halved, 15, x, 0), x < 5 || x >= 10) << x;
}

TEST(CcittFax, EncodedByteAlignStartsEachLineOnAByte) {
  // Group 4, Columns 8: a black line (horizontal: white 0, black 8), then the
  // same line again (two vertical-0 codes), each padded to a byte.
  const Bytes aligned = pack_bits("001 00110101 000101 | 11 |");
  // The first line is 3 + 8 + 6 = 17 bits. Aligned, seven zeros follow and the second line starts
  // at bit 24; packed, its two codes come right at bit 17.
  const Bytes packed = pack_bits("001 00110101 000101 11");
  const Object with_align = fax_parms(-1, 8, 2, false, true);
  const Object without = fax_parms(-1, 8, 2);
  for (const auto& [data, parms] : {std::pair{aligned, &with_align}, std::pair{packed, &without}}) {
    auto rows = decode_ccitt(nullptr, data, parms, 8, 2);
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (Bytes{0x00, 0x00}));
  }
  // Read without alignment, the padded stream goes wrong on its second line.
  auto misread = decode_ccitt(nullptr, aligned, &without, 8, 2);
  ASSERT_TRUE(misread);
  EXPECT_NE(*misread, (Bytes{0x00, 0x00}));
}

TEST(CcittFax, RefusesHugeDeclaredSizesAtOnce) {
  const Bytes data = pack_bits("1111");
  const double start = test::thread_cpu_seconds();
  const Object wide = fax_parms(-1, 1'000'000, 10);
  // The image asks for 1000 columns, but the million in the parameters is what would have to be
  // decoded, so the declared size must be checked as well. The third case has no parameters and is
  // refused for the image size itself.
  EXPECT_FALSE(decode_ccitt(nullptr, data, &wide, 1000, 10));
  const Object tall = fax_parms(-1, 1728, 1'000'000);
  EXPECT_FALSE(decode_ccitt(nullptr, data, &tall, 1728, 100));
  EXPECT_FALSE(decode_ccitt(nullptr, data, nullptr, 100'000, 100'000));
  EXPECT_LT(test::thread_cpu_seconds() - start, 0.5);
  // Damaged data still gives a picture: white where decoding stopped.
  const Object ok = fax_parms(-1, 16, 4);
  auto rows = decode_ccitt(nullptr, Bytes{0x00, 0x00, 0x00}, &ok, 16, 4);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, Bytes(8, 0xFF));
}

// ---- DCT ----

std::string ppm(std::uint32_t w, std::uint32_t h, int channels) {
  std::string out = (channels == 1 ? "P5\n" : "P6\n") + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) out.push_back(static_cast<char>((x * 16 + y * 8 + c * 80) & 0xFF));
    }
  }
  return out;
}

// The pixel bytes after a PNM header of three lines.
Bytes pnm_pixels(const Bytes& file) {
  std::size_t lines = 0;
  std::size_t i = 0;
  // Counting stops after the third newline, since a pixel byte may have the value 10 as well.
  while (i < file.size() && lines < 3) {
    if (file[i] == '\n') ++lines;
    ++i;
  }
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(i), file.end());
}

TEST(DctCodec, MatchesTheReferenceDecoder) {
  if (!have("cjpeg") || !have("djpeg")) GTEST_SKIP() << "cjpeg or djpeg missing";
  test::TempDir dir("dct");
  for (int channels : {1, 3}) {
    SCOPED_TRACE(channels);
    const fs::path in = dir.path() / "in.pnm";
    const fs::path jpg = dir.path() / "out.jpg";
    const fs::path ref = dir.path() / "ref.pnm";
    // 37 x 21 is no whole number of 8 x 8 blocks either way, so the decoder has to cut the blocks
    // at the edges.
    test::write_file(in, ppm(37, 21, channels));
    ASSERT_EQ(run_command("cjpeg -quality 90 " + shell_quote(in.string()) + " > " + shell_quote(jpg.string())).exit_code, 0);
    ASSERT_EQ(run_command("djpeg -pnm " + shell_quote(jpg.string()) + " > " + shell_quote(ref.string())).exit_code, 0);
    const Bytes jpeg = test::read_file(jpg);
    const Bytes want = pnm_pixels(test::read_file(ref));

    auto out = decode_dct(jpeg);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->components, static_cast<unsigned>(channels));
    EXPECT_EQ(out->width, 37u);
    EXPECT_FALSE(out->adobe_inverted);
    // Byte for byte: decoding has to use the same inverse transform and colour upsampling as djpeg
    // does by default, as a nearly equal variant would fail here.
    EXPECT_EQ(out->samples, want);

    // Leading garbage: the step retries from the first start-of-image.
    Bytes prefixed = {'x', 'y', 'z'};
    prefixed.insert(prefixed.end(), jpeg.begin(), jpeg.end());
    // decode_dct insists on the image starting at the first byte; finding a later start is left to
    // decode_dct_step.
    EXPECT_FALSE(decode_dct(prefixed));
    auto retried = decode_dct_step(prefixed);
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->samples, want);

    // Damaged right after the marker: no retry, no image.
    Bytes damaged(jpeg.begin(), jpeg.begin() + 20);
    EXPECT_FALSE(decode_dct_step(damaged));

    // A frame that declares 65535 x 65535 pixels is refused before decoding.
    Bytes huge = jpeg;
    for (std::size_t i = 0; i + 9 < huge.size(); ++i) {
      // FF C0 opens a baseline frame header: two bytes of length and one of precision, then height
      // at i + 5 and width at i + 7, two bytes each. The loop bound keeps i + 8 inside the data.
      if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
        huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = 0xFF;
        break;
      }
    }
    const double start = test::thread_cpu_seconds();
    EXPECT_FALSE(decode_dct(huge));
    EXPECT_LT(test::thread_cpu_seconds() - start, 0.5);
  }
}

TEST(DctCodec, CmykFromImageMagickIsReportedInverted) {
  const std::string convert = "/usr/bin/convert-im6.q16";
  if (!test::linux_only_or_skip("ImageMagick at its Debian path")) return;
  if (!fs::exists(convert)) GTEST_SKIP() << "ImageMagick missing";
  test::TempDir dir("dct-cmyk");
  const fs::path jpg = dir.path() / "cmyk.jpg";
  const auto made = run_command(convert + " -size 8x8 xc:red -colorspace CMYK -quality 100 " + shell_quote(jpg.string()));
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto out = decode_dct(test::read_file(jpg));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->components, 4u);
  // The flag just reports the inversion. The samples stay as stored, so a caller has to complement
  // them itself: cyan 0 reads about 255 here and full magenta about 0.
  EXPECT_TRUE(out->adobe_inverted);
  // Red is C0 M1 Y1 K0, stored complemented.
  ASSERT_GE(out->samples.size(), 4u);
  EXPECT_NEAR(out->samples[0], 255, 3);
  EXPECT_NEAR(out->samples[1], 0, 3);
  EXPECT_NEAR(out->samples[2], 0, 3);
  EXPECT_NEAR(out->samples[3], 255, 3);
}

TEST(DctCodec, AdobeSegmentOnlyBeforeTheFirstScan) {
  using namespace std::string_literals;
  // The literal is split before Adobe because A and d are hex digits and would be drawn into the
  // escape before them. The s suffix keeps the zero bytes, at which a C string would end. The
  // length 14 counts its own two bytes, the five letters and seven more.
  const std::string adobe = "\xFF\xEE\x00\x0E" "Adobe\x00\x64\x00\x00\x00\x00\x02"s;
  const std::string app0 = "\xFF\xE0\x00\x04\x00\x00"s;
  const std::string sos = "\xFF\xDA\x00\x04\x00\x00"s;
  // The segment counts after another header segment, but not once a scan has begun, not behind a
  // stray 0 where a marker belongs, and not when the data ends six bytes in, short of the declared
  // length.
  const struct {
    std::string bytes;
    bool want;
  } cases[] = {
      {"\xFF\xD8" + app0 + adobe, true},
      {"\xFF\xD8" + app0 + sos + adobe, false},
      {"\xFF\xD8\x00"s + adobe, false},
      {"\xFF\xD8" + adobe.substr(0, 6), false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_adobe_segment(as_bytes(c.bytes)), c.want);
}

// ---- JPEG 2000 ----

// The pixels of a 7 x 5 RGBA image.
Bytes rgba_pixels() {
  Bytes px;
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      px.push_back(static_cast<std::uint8_t>(x * 30));
      px.push_back(static_cast<std::uint8_t>(y * 50));
      px.push_back(static_cast<std::uint8_t>(200 - x * 10));
      // Alpha differs at each pixel outside column 0, so a swapped row or column shows. Column 0
      // is fully transparent but keeps its colours, which the decoder must hand over untouched.
      px.push_back(static_cast<std::uint8_t>(x == 0 ? 0 : 40 * y + x));
    }
  }
  return px;
}

void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The pixels as an uncompressed RGBA TIFF with an unassociated alpha
// sample, which opj_compress marks as an opacity channel.
std::string rgba_tiff(const Bytes& px, std::uint32_t w, std::uint32_t h) {
  std::string t = "II*";
  t.push_back('\0');
  // The file is the 8-byte header, the pixels from offset 8, the four bit depths and then the
  // directory; for 140 pixel bytes the last two start at 148 and 156. These offsets must match the
  // order in which the parts are appended below.
  const std::uint32_t bps_at = 8 + static_cast<std::uint32_t>(px.size());
  const std::uint32_t ifd_at = bps_at + 8;
  put_le(t, ifd_at, 4);
  t.append(px.begin(), px.end());
  for (int i = 0; i < 4; ++i) put_le(t, 8, 2);
  // Each entry is tag, type, count, value. Tag 258 holds four 16-bit depths, more than the 4-byte
  // value field takes, so it gives their offset instead. Single shorts may be written as 32 bits
  // because the low half comes first. Tags have to stay in rising order.
  const std::uint32_t entries[][4] = {{256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 4, bps_at}, {259, 3, 1, 1},
                                      {262, 3, 1, 2}, {273, 4, 1, 8},  {277, 3, 1, 4},      {278, 4, 1, h},
                                      {279, 4, 1, static_cast<std::uint32_t>(px.size())}, {284, 3, 1, 1},
                                      {338, 3, 1, 2}};
  put_le(t, std::size(entries), 2);
  for (const auto& e : entries) {
    put_le(t, e[0], 2);
    put_le(t, e[1], 2);
    put_le(t, e[2], 4);
    put_le(t, e[3], 4);
  }
  put_le(t, 0, 4);
  return t;
}

Bytes make_jpx(const test::TempDir& dir, const std::string& extension) {
  const fs::path tif = dir.path() / "in.tif";
  test::write_file(tif, rgba_tiff(rgba_pixels(), 7, 5));
  const fs::path out = dir.path() / ("out." + extension);
  const auto made =
      run_command("opj_compress -n 2 -i " + shell_quote(tif.string()) + " -o " + shell_quote(out.string()));
  EXPECT_EQ(made.exit_code, 0) << made.output;
  return test::read_file(out);
}

TEST(JpxCodec, LosslessRgbaSplitsColourAndAlpha) {
  if (!have("opj_compress")) GTEST_SKIP() << "opj_compress missing";
  test::TempDir dir("jpx");
  const Bytes px = rgba_pixels();
  Bytes rgb;
  Bytes alpha;
  for (std::size_t i = 0; i < px.size(); i += 4) {
    rgb.insert(rgb.end(), px.begin() + static_cast<std::ptrdiff_t>(i), px.begin() + static_cast<std::ptrdiff_t>(i + 3));
    alpha.push_back(px[i + 3]);
  }
  const Bytes jpx = make_jpx(dir, "jp2");
  auto out = decode_jpx(jpx, 7, 5);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->components, 3);
  EXPECT_EQ(out->samples, rgb);
  ASSERT_TRUE(out->alpha);
  EXPECT_EQ(*out->alpha, alpha);

  // Declared twice as large: the alpha plane grows with it, by repetition.
  auto larger = decode_jpx(jpx, 14, 10);
  ASSERT_TRUE(larger && larger->alpha);
  ASSERT_EQ(larger->alpha->size(), 140u);
  // Output (13, 9) maps to (6, 4), the last coded pixel, by halving both coordinates and rounding
  // down. The colour samples are not enlarged: they stay 7 x 5, so the two planes then differ in
  // size.
  EXPECT_EQ((*larger->alpha)[13 * 1 + 14 * 9], alpha[6 + 7 * 4]);
  EXPECT_EQ((*larger->alpha)[2], alpha[1]);
  EXPECT_EQ(larger->samples, rgb);

  EXPECT_FALSE(decode_jpx(Bytes(jpx.begin(), jpx.begin() + static_cast<std::ptrdiff_t>(jpx.size() / 2)), 7, 5));

  // A bare codestream says nothing of colour or opacity: four plain channels.
  auto bare = decode_jpx(make_jpx(dir, "j2k"), 7, 5);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->components, 4);
  EXPECT_FALSE(bare->alpha);
  EXPECT_EQ(bare->samples, px);
}

TEST(JpxCodec, RefusesHugeCodestreamsBeforeDecoding) {
  if (!have("opj_compress")) GTEST_SKIP() << "opj_compress missing";
  test::TempDir dir("jpx-huge");
  Bytes j2k = make_jpx(dir, "j2k");
  ASSERT_GT(j2k.size(), 40u);
  // The size fields below are patched at fixed offsets, which hold only if the SIZ marker directly
  // follows the 2-byte start marker.
  ASSERT_EQ(j2k[2], 0xFF);
  ASSERT_EQ(j2k[3], 0x51);
  // Xsiz, Ysiz, XTsiz, YTsiz of the SIZ segment: 100000 each.
  for (std::size_t at : {8u, 12u, 24u, 28u}) {
    // 0x000186A0 is 100000, high byte first. The tile is enlarged along with the image, so the
    // picture stays a single tile.
    j2k[at] = 0x00;
    j2k[at + 1] = 0x01;
    j2k[at + 2] = 0x86;
    j2k[at + 3] = 0xA0;
  }
  const double start = test::thread_cpu_seconds();
  EXPECT_FALSE(decode_jpx(j2k, 7, 5));
  EXPECT_LT(test::thread_cpu_seconds() - start, 0.5);
  EXPECT_FALSE(decode_jpx(make_jpx(dir, "jp2"), 100'000, 100'000));
}

TEST(JpxCodec, SplitNeedsWholePixels) {
  // Three colours and one alpha make 4 bytes a pixel: 100 bytes are 25 pixels, split into 75 and
  // 25. 101 leaves a remainder, and 0 components without alpha would mean dividing by zero.
  auto whole = split_jpx_samples(Bytes(100, 7), 3, true);
  ASSERT_TRUE(whole && whole->alpha);
  EXPECT_EQ(whole->samples.size(), 75u);
  EXPECT_EQ(whole->alpha->size(), 25u);
  EXPECT_FALSE(split_jpx_samples(Bytes(101, 7), 3, true));
  EXPECT_FALSE(split_jpx_samples(Bytes(4, 7), 0, false));
}

// ---- JBIG2 ----

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// An embedded stream of a page-information segment and an end of page: a
// page of one colour without regions.
Bytes jbig2_blank_page(std::uint32_t width, std::uint32_t height, bool black) {
  std::string s;
  put_u32(s, 0);
  s += std::string("\x30\x00\x01", 3);
  // The length must equal what follows in this segment: four 32-bit fields, a flag byte and two
  // more bytes, 16 + 1 + 2 = 19.
  put_u32(s, 19);
  put_u32(s, width);
  put_u32(s, height);
  put_u32(s, 0);
  put_u32(s, 0);
  // Bit 0x04 sets the default pixel to black, and that alone colours a page without regions.
  s.push_back(black ? 0x04 : 0x00);
  s += std::string("\x00\x00", 2);
  put_u32(s, 1);
  s += std::string("\x31\x00\x01", 3);
  put_u32(s, 0);
  return Bytes(s.begin(), s.end());
}

TEST(Jbig2Codec, PageSmallerOrLargerThanTheImage) {
  // Page 100 x 50 black, image 80 x 60: cut to 80 wide, white rows below.
  auto rows = decode_jbig2(nullptr, jbig2_blank_page(100, 50, true), nullptr, 80, 60);
  ASSERT_TRUE(rows);
  // 80 pixels are 10 bytes, times 60 rows. JBIG2 uses 1 for black and the output 0, so the 50 page
  // rows are 500 zero bytes.
  ASSERT_EQ(rows->size(), 600u);
  EXPECT_EQ(Bytes(rows->begin(), rows->begin() + 500), Bytes(500, 0x00));
  EXPECT_EQ(Bytes(rows->begin() + 500, rows->end()), Bytes(100, 0xFF));

  // Page 20 x 10 white, image 30 x 12: the columns right of the page stay 0.
  auto narrow = decode_jbig2(nullptr, jbig2_blank_page(20, 10, false), nullptr, 30, 12);
  ASSERT_TRUE(narrow);
  ASSERT_EQ(narrow->size(), 48u);
  // 20 white pixels fill FF FF F0. Pixels 20 to 29 lie outside the page and read as black, while
  // whole rows below it are white, so the two kinds of gap are filled differently.
  EXPECT_EQ(Bytes(narrow->begin(), narrow->begin() + 4), (Bytes{0xFF, 0xFF, 0xF0, 0x00}));
  EXPECT_EQ(Bytes(narrow->end() - 4, narrow->end()), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

  // Globals that are not a stream are ignored; data that is no JBIG2 fails.
  Dictionary parms;
  parms.set("JBIG2Globals", Object::integer(5));
  const Object parms_object = Object::dictionary(parms);
  EXPECT_TRUE(decode_jbig2(nullptr, jbig2_blank_page(8, 8, false), &parms_object, 8, 8));
  EXPECT_FALSE(decode_jbig2(nullptr, as_bytes("not jbig2 at all"), nullptr, 8, 8));
  // A page of 100000 x 100000 pixels is beyond the decoder's memory cap.
  const double start = test::thread_cpu_seconds();
  EXPECT_FALSE(decode_jbig2(nullptr, jbig2_blank_page(100'000, 100'000, false), nullptr, 100, 100));
  EXPECT_LT(test::thread_cpu_seconds() - start, 1.0);
}

TEST(Jbig2Codec, MixedBytesCopiedBitByBit) {
  // 12 pixels a row: a whole white byte, then 4 black; then a mixed row.
  const Bytes page = {0x00, 0xF0, 0xA5, 0x50};
  Jbig2RowWriter writer;
  writer.row_bytes = 2;
  writer.row.assign(2, 0);
  writer.column_limit = 12;
  writer.row_limit = 2;
  // Bits are inverted on the way. In row 0, F0 becomes 00 and not 0F, because the last four bits
  // lie past the 12 columns and stay 0; in row 1, A5 turns to 5A and the 5 of 50 to A.
  copy_jbig2_bitmap({12, 2, 2, page}, writer);
  EXPECT_EQ(writer.rows, (Bytes{0xFF, 0x00, 0x5A, 0xA0}));
}

TEST(PlaneResize, NearestNeighbour) {
  Bytes small(100);
  for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<std::uint8_t>(i);
  const Bytes big = resize_plane_nearest(small, 10, 10, 20, 20);
  ASSERT_EQ(big.size(), 400u);
  EXPECT_EQ(big[0], 0);
  EXPECT_EQ(big[1], 0);
  // The source index is half the target index, rounded down, so column 2 comes from column 1.
  // Below, column 5 of row 3 comes from column 2 of row 1, value 12.
  EXPECT_EQ(big[2], 1);
  EXPECT_EQ(big[20 * 3 + 5], 12);
  const Bytes back = resize_plane_nearest(big, 20, 20, 10, 10);
  EXPECT_EQ(back, small);
  // Same size but short: padded with 255; a plane that runs short reads 255.
  EXPECT_EQ(resize_plane_nearest(Bytes{1, 2}, 2, 2, 2, 2), (Bytes{1, 2, 255, 255}));
  EXPECT_EQ(resize_plane_nearest(Bytes{1}, 2, 1, 4, 1), (Bytes{1, 1, 255, 255}));
  EXPECT_TRUE(resize_plane_nearest(Bytes{1}, 1, 1, 100'000, 100'000).empty());
}

}  // namespace
}  // namespace parvela::engine
