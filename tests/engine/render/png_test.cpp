#include "engine/render/png.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

// Reads a PNG back with python3's zlib and struct, which know nothing of our
// writer: checks chunk CRCs, one IDAT, filter bytes, and prints the pixels
// as hex.
constexpr std::string_view kDecoder = R"PY(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
pos, chunks = 8, []
while pos < len(data):
    n, = struct.unpack('>I', data[pos:pos + 4])
    kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
    crc, = struct.unpack('>I', data[pos + 8 + n:pos + 12 + n])
    assert zlib.crc32(kind + body) == crc, 'crc of %r' % kind
    chunks.append((kind, body))
    pos += 12 + n
assert [k for k, _ in chunks] == [b'IHDR', b'IDAT', b'IEND'], chunks
w, h, depth, ctype, comp, filt, inter = struct.unpack('>IIBBBBB', chunks[0][1])
assert (depth, ctype, comp, filt, inter) == (8, 6, 0, 0, 0)
raw = zlib.decompress(chunks[1][1])
stride = w * 4 + 1
assert len(raw) == stride * h
assert all(raw[r * stride] == 0 for r in range(h)), 'filter byte'
print('%dx%d' % (w, h), b''.join(raw[r * stride + 1:(r + 1) * stride] for r in range(h)).hex())
)PY";

std::string decode_with_python(const Bytes& png, const std::string& tag) {
  test::TempDir dir(tag);
  test::write_file(dir.path() / "out.png", png);
  test::write_file(dir.path() / "decode.py", kDecoder);
  auto r = test::run_command("python3 " + test::shell_quote((dir.path() / "decode.py").string()) + " " +
                             test::shell_quote((dir.path() / "out.png").string()));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
  return r.output;
}

std::string hex(const Bytes& b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t v : b) {
    s += kDigits[v >> 4];
    s += kDigits[v & 15];
  }
  return s;
}

TEST(Png, OneWhitePixelLayout) {
  auto png = encode_png_rgba(1, 1, Bytes{255, 255, 255, 255});
  ASSERT_TRUE(png);
  const Bytes head(png->begin(), png->begin() + 33);
  EXPECT_EQ(hex(head), "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489");
  const Bytes tail(png->end() - 12, png->end());
  EXPECT_EQ(hex(tail), "0000000049454e44ae426082");
  if (!test::have_program("python3")) GTEST_SKIP() << "python3 not installed";
  EXPECT_EQ(decode_with_python(*png, "png-white"), "1x1 ffffffff");
}

TEST(Png, RoundTripsPixelsAndZeroesMissingRows) {
  if (!test::have_program("python3")) GTEST_SKIP() << "python3 not installed";
  constexpr std::uint32_t w = 37, h = 23;
  Bytes pixels(w * h * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
  auto png = encode_png_rgba(w, h, pixels);
  ASSERT_TRUE(png);
  EXPECT_EQ(decode_with_python(*png, "png-roundtrip"), "37x23 " + hex(pixels));

  // Short by one byte: the last row comes out transparent black.
  Bytes short_buffer(pixels.begin(), pixels.end() - 1);
  Bytes want = pixels;
  std::fill(want.end() - w * 4, want.end(), 0);
  auto partial = encode_png_rgba(w, h, short_buffer);
  ASSERT_TRUE(partial);
  EXPECT_EQ(decode_with_python(*partial, "png-short"), "37x23 " + hex(want));
}

TEST(Png, ImpossibleSizesAreErrors) {
  EXPECT_FALSE(encode_png_rgba(0xFFFFFFFFu, 0xFFFFFFFFu, {}));
  EXPECT_FALSE(encode_png_rgba(1u << 20, 1u << 20, {}));
  auto empty = encode_png_rgba(0, 0, {});
  ASSERT_TRUE(empty);  // no rows is still a file
}

}  // namespace
}  // namespace parvela::engine

namespace parvela::engine {
namespace {

// Built in the pixel buffer, the file is byte for byte the one built from a
// copy, whether or not the buffer has room for the filter bytes; a buffer
// of the wrong size still gives the copy's result.
TEST(Png, InPlaceMatchesTheCopyingEncoder) {
  for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{3u, 2u}, std::pair{257u, 130u}}) {
    Bytes pixels(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
    const auto want = encode_png_rgba(w, h, pixels);
    ASSERT_TRUE(want);
    for (const std::size_t spare : {std::size_t{0}, std::size_t{h}}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " spare " << spare);
      Bytes owned;
      owned.reserve(pixels.size() + spare);
      owned.assign(pixels.begin(), pixels.end());
      EXPECT_EQ(encode_png_rgba_in_place(w, h, std::move(owned)), want);
    }
    Bytes short_rows(pixels.begin(), pixels.end() - 4);
    EXPECT_EQ(encode_png_rgba_in_place(w, h, std::move(short_rows)), encode_png_rgba(w, h, ByteSpan(pixels).first(pixels.size() - 4)));
  }
  EXPECT_FALSE(encode_png_rgba_in_place(0xFFFFFFFFu, 0xFFFFFFFFu, Bytes{}));
}

}  // namespace
}  // namespace parvela::engine
