/*
 * Drives images along their whole way into a PDF page and checks the result at each step. PNG and
 * JPEG bytes, built by hand or written by ImageMagick, are read into a SourceImage, which is
 * stored as an XObject; the returned id is then placed on a page, and the drawing is found again
 * by its index to be moved or removed. The small builders at the top produce one-page PDFs as text
 * and open them with the real parser, so the edits work on parsed documents. The tests share only
 * constants and helpers, and those that need outside programs skip themselves when one is missing.
 */
#include "engine/render/images.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/syntax/filters.h"
#include "engine/syntax/parser.h"
#include "engine/render/png.h"
#include "engine/content/image_decode.h"
#include "engine/document/writer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/rendered_pages.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

// ---------------------------------------------------------------------------
// Fixtures

Bytes be32(std::uint32_t v) {
  // PNG stores its integers with the high byte first: 258 becomes 0, 0, 1, 2.
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// Tests fill this by position, as in {1, 1, 16, 6} for width, height, depth and colour type, so
// the order of the fields matters. Interlace is last because nearly every caller leaves it at 0.
struct PngSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t depth = 8;
  std::uint8_t color_type = 6;
  std::uint8_t interlace = 0;
};

// A PNG whose IDAT data is `raw` (filter bytes included) compressed and cut
// into `idat_count` chunks.
Bytes make_png(const PngSpec& spec, const Bytes& raw, int idat_count = 1) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr = be32(spec.width);
  const Bytes h = be32(spec.height);
  ihdr.insert(ihdr.end(), h.begin(), h.end());
  // The two zeros are the compression and filter methods, for which PNG defines only the value 0.
  ihdr.insert(ihdr.end(), {spec.depth, spec.color_type, 0, 0, spec.interlace});
  png_write_chunk(out, "IHDR", ihdr);
  const Bytes packed = *flate_encode(raw);
  // The + 1 keeps the step above zero and the number of chunks at or below `idat_count`: 16 bytes
  // in 3 parts give a step of 6 and chunks of 6, 6 and 4. Very short data may give fewer chunks
  // than asked for.
  const std::size_t part = packed.size() / static_cast<std::size_t>(idat_count) + 1;
  for (std::size_t at = 0; at < packed.size(); at += part) {
    png_write_chunk(out, "IDAT", ByteSpan(packed).subspan(at, std::min(part, packed.size() - at)));
  }
  png_write_chunk(out, "IEND", {});
  return out;
}

// A failed open is recorded as a test failure and an empty Document comes back, so the caller
// carries on and may fail again further down; the first message is the one to read.
Document open_text(const std::string& text) {
  auto doc = Document::open(as_bytes(text));
  EXPECT_TRUE(doc) << doc.error().display();
  return doc ? std::move(*doc) : Document();
}

// One numbered object for `page_doc`. With a stream, `body` leaves out the << >>, while a plain
// object gives its complete text; `stream` and `plain` below fill in the flag to match.
struct Obj {
  std::uint64_t id;
  std::string body;
  std::string stream;  // with a stream: body holds the dictionary entries
  bool is_stream = false;
};

// Catalog 1, page tree 2 (entries `tree`), page 3 (entries `page`), then
// `extra` objects.
Document page_doc(const std::string& page, const std::vector<Obj>& extra = {}, const std::string& tree = "") {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // `tree` lands in the parent node, so whatever is put there reaches page 3 by inheritance, as
  // the MediaBox does.
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] " + tree + " >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R " + page + " >>");
  for (const Obj& o : extra) {
    if (o.is_stream) {
      b.add_stream(o.id, o.body, o.stream);
    } else {
      b.add(o.id, o.body);
    }
  }
  b.finish_table("/Root 1 0 R");
  return open_text(b.text());
}

Obj stream(std::uint64_t id, std::string dict, std::string data) {
  return {id, std::move(dict), std::move(data), true};
}
Obj plain(std::uint64_t id, std::string body) { return {id, std::move(body), "", false}; }

// 4 x 2 grey pixels of 8 bits take 8 bytes, which is why the tests pair this dictionary with the
// data "abcdefgh".
constexpr const char* kImage = "/Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceGray "
                               "/BitsPerComponent 8";

// Gives the stream's data after its filters are undone, so a FlateDecode stream can be compared
// with the plain samples. An error is recorded as a failure and yields an empty string.
std::string data_of(const Document& doc, ObjectId id) {
  auto data = doc.stream_data(id.id, id.gen);
  EXPECT_TRUE(data) << data.error().display();
  return data ? std::string(as_text(*data)) : std::string();
}

// Expected values are written as PDF text and compared as objects, so spacing in the literal does
// not matter.
const auto parse = &test::parse_object_text;

bool have_tools(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (!test::have_program(n)) return false;
  }
  return true;
}

// Drops the exit code. Where success itself is being checked, the tests call `test::run_command`
// directly.
std::string run(const std::string& command) { return test::run_command(command).output; }

// ---------------------------------------------------------------------------
// PNG

TEST(ReadPng, SplitsAlphaAndKeepsSampleLayout) {
  // The leading 0 is the row's filter byte, not a sample. The remaining 10, 20, 30, 40 are one
  // RGBA pixel, whose last byte must end up in the separate alpha plane.
  auto rgba = read_png(make_png({1, 1, 8, 6}, {0, 10, 20, 30, 40}));
  ASSERT_TRUE(rgba) << rgba.error().display();
  EXPECT_EQ(rgba->data, (Bytes{10, 20, 30}));
  EXPECT_EQ(rgba->alpha, (Bytes{40}));
  EXPECT_EQ(rgba->kind, SourceImageKind::Rgb);
  EXPECT_EQ(rgba->bits, 8);

  // At 16 bits each sample is two bytes, so alpha takes the last two, and the byte order stays as
  // it was in the file.
  auto wide = read_png(make_png({1, 1, 16, 6}, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->data, (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(wide->alpha, (Bytes{7, 8}));

  // Ten 1-bit pixels need two bytes a row.
  auto bits = read_png(make_png({10, 2, 1, 0}, {0, 0xAB, 0xC0, 0, 0x12, 0x40}));
  ASSERT_TRUE(bits);
  // Only the filter byte of each row disappears; rows stay padded to whole bytes and are not
  // packed together, so 20 pixels occupy 4 bytes instead of 3.
  EXPECT_EQ(bits->data, (Bytes{0xAB, 0xC0, 0x12, 0x40}));
  EXPECT_EQ(bits->kind, SourceImageKind::Gray);
  EXPECT_EQ(bits->bits, 1);
  EXPECT_FALSE(bits->alpha);
}

TEST(ReadPng, UndoesRowFilters) {
  // Row 1 under Paeth: at its second byte a = 10, b = 20, c = 15, and the
  // predictor is c; at its first, b.
  auto paeth = read_png(make_png({2, 2, 8, 0}, {0, 15, 20, 4, 251, 5}));
  ASSERT_TRUE(paeth);
  // The additions wrap at 256: 251 + 15 = 266 gives 10, then 5 + 15 gives 20.
  EXPECT_EQ(paeth->data, (Bytes{15, 20, 10, 20}));

  // Sub, Up, Average, and an unknown type 7 leaving the bytes as they are.
  auto mixed = read_png(make_png({3, 4, 8, 0}, {1, 5, 1, 1, 2, 1, 1, 1, 3, 2, 2, 2, 7, 9, 8, 7}));
  ASSERT_TRUE(mixed);
  // Sub adds the byte to the left (5, 5+1, 6+1), Up the byte above (5+1, 6+1, 7+1). Average adds
  // half the sum of both, rounded down: 2 + (0+6)/2 = 5, 2 + (5+7)/2 = 8, 2 + (8+8)/2 = 10. The
  // missing left neighbour of the first byte counts as 0.
  EXPECT_EQ(mixed->data, (Bytes{5, 6, 7, 6, 7, 8, 5, 8, 10, 9, 8, 7}));

  // Chunks of IDAT data are one stream; data that ends early leaves the
  // missing rows zero.
  const Bytes raw = {0, 1, 2, 3, 0, 4, 5, 6};
  EXPECT_EQ(read_png(make_png({3, 2, 8, 0}, raw, 3))->data, (Bytes{1, 2, 3, 4, 5, 6}));
  // The second row breaks off after its first sample: the 4 is kept, the other two samples are
  // zero, and so is the whole third row.
  EXPECT_EQ(read_png(make_png({3, 3, 8, 0}, {0, 1, 2, 3, 0, 4}))->data, (Bytes{1, 2, 3, 4, 0, 0, 0, 0, 0}));
}

TEST(ReadPng, RefusesWhatItCannotRead) {
  const Bytes ok_raw = {0, 1};
  Bytes bad_zlib = make_png({1, 1, 8, 0}, ok_raw);
  // Offset 41 is 8 signature bytes, 25 bytes of IHDR chunk (length, type, 13 bytes of data, CRC)
  // and the 8 bytes of length and type that open the IDAT chunk. A change to the chunks written
  // before it would move this offset.
  bad_zlib[41] ^= 0xFF;  // the zlib header of the IDAT data
  // A full signature and a well-formed chunk, so the refusal has to come from the absent IHDR and
  // not from the signature check.
  Bytes no_header = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  png_write_chunk(no_header, "IEND", {});
  struct Case {
    const char* what;
    Bytes file;
    PdfErrorKind kind;
    // Empty means that only the error kind is compared.
    std::string message;
  };
  // Most rows take a valid 1 x 1 grey image and spoil one property, so each message can be tied to
  // one check. The huge one would need 100000 x 100000 x 4 = 40,000,000,000 bytes while its IDAT
  // holds only two; as short data is tolerated, the dimensions alone must cause the refusal.
  const Case cases[] = {
      {"short", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, PdfErrorKind::Parse, "Not a valid PNG file"},
      {"not png", test::to_bytes("GIF89a......"), PdfErrorKind::Parse, "Not a valid PNG file"},
      {"no IHDR", no_header, PdfErrorKind::Parse, "Invalid PNG dimensions"},
      {"zero width", make_png({0, 1, 8, 0}, ok_raw), PdfErrorKind::Parse, "Invalid PNG dimensions"},
      {"palette", make_png({1, 1, 8, 3}, ok_raw), PdfErrorKind::Parse, "Unsupported PNG color type: 3"},
      {"type 5", make_png({1, 1, 8, 5}, ok_raw), PdfErrorKind::Parse, "Unsupported PNG color type: 5"},
      {"grey depth 3", make_png({1, 1, 3, 0}, ok_raw), PdfErrorKind::Parse, "Unsupported PNG bit depth: 3"},
      {"rgb depth 4", make_png({1, 1, 4, 2}, ok_raw), PdfErrorKind::Parse, "Unsupported PNG bit depth: 4"},
      {"interlace 2", make_png({1, 1, 8, 0, 2}, ok_raw), PdfErrorKind::Parse, "Unsupported PNG interlace method: 2"},
      {"huge", make_png({100000, 100000, 8, 6}, ok_raw), PdfErrorKind::Parse, "PNG image too large"},
      {"broken zlib", bad_zlib, PdfErrorKind::Decompression, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read_png(c.file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

// Files written by an outside encoder, interlaced and not, in every colour
// type and depth we take: both decode to the same samples, and the 8-bit
// ones to what the encoder itself reads back.
TEST(ReadPng, MatchesAnOutsideEncoderWithAndWithoutInterlacing) {
  if (!have_tools({"convert"})) GTEST_SKIP() << "ImageMagick missing";
  test::TempDir dir("png_read");
  struct Spec {
    int type;
    int depth;
  };
  // Palette images (type 3) are left out because `read_png` refuses them.
  const Spec specs[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  for (const Spec& s : specs) {
    SCOPED_TRACE(fmt::format("type {} depth {}", s.type, s.depth));
    std::string pre;
    if (s.type == 0 || s.type == 4) pre = "-colorspace Gray";
    // Limits the image to as many levels as the depth can hold, 4 for depth 2, so that writing it
    // does not depend on how the encoder would reduce finer shades.
    if (s.type == 0 && s.depth < 8) pre += fmt::format(" -posterize {}", 1 << s.depth);
    // Alpha climbs from 0 at the top left to (12+8)/30 at the opposite corner, so misplaced rows
    // or columns change the alpha plane too.
    if (s.type >= 4) pre += " -alpha set -channel A -fx '(i+j)/30' +channel";
    // One run writes the plain file, then the interlaced one.
    const auto plain_path = dir.path() / fmt::format("t{}_{}_plain.png", s.type, s.depth);
    const auto path = dir.path() / fmt::format("t{}_{}_adam7.png", s.type, s.depth);
    // Both files come from the same generated pixels, and the seed keeps them the same from run to
    // run. 13 x 9 is no multiple of 8, so the Adam7 passes have uneven sizes: the first one,
    // taking every eighth pixel both ways, is 2 x 2.
    const std::string cmd = fmt::format(
        "convert -seed 3 -size 13x9 plasma:fractal {} -define png:color-type={} -define png:bit-depth={} "
        "-write PNG:{} -interlace PNG {}",
        pre, s.type, s.depth, test::shell_quote(plain_path.string()), test::shell_quote(path.string()));
    ASSERT_EQ(test::run_command(cmd).exit_code, 0) << cmd;
    std::vector<SourceImage> decoded;
    for (const auto& file : {plain_path, path}) {
      auto image = read_png(test::read_file(file));
      ASSERT_TRUE(image) << image.error().display();
      EXPECT_EQ(image->bits, s.depth);
      decoded.push_back(std::move(*image));
    }
    // Index 0 is the plain file and 1 the interlaced one. This comparison covers every depth; the
    // one with the encoder's output further down needs one byte per sample.
    EXPECT_EQ(decoded[0].data, decoded[1].data);
    EXPECT_EQ(decoded[0].alpha, decoded[1].alpha);
    if (s.depth != 8) continue;
    const std::string channels = s.type == 2 || s.type == 6 ? "rgb" : "gray";
    // The rgb: and gray: outputs are bare samples without a header, so they can be compared byte
    // for byte. Alpha is switched off to get the stored colours without any blending.
    const std::string colour =
        run(fmt::format("convert {} -alpha off -depth 8 {}:-", test::shell_quote(path.string()), channels));
    EXPECT_EQ(colour, std::string(as_text(decoded[1].data)));
    if (s.type >= 4) {
      const std::string alpha =
          run(fmt::format("convert {} -alpha extract -depth 8 gray:-", test::shell_quote(path.string())));
      ASSERT_TRUE(decoded[1].alpha);
      EXPECT_EQ(alpha, std::string(as_text(*decoded[1].alpha)));
    }
  }
}

// ---------------------------------------------------------------------------
// JPEG

TEST(ReadJpegHeader, FindsTheFrameHeaderAndItsComponents) {
  // The length 0x0010 counts its own two bytes, so the segment runs from offset 4 to 19 and the
  // next marker must be looked for at 20. The 0xFF filling would mislead a reader that searched
  // for marker bytes instead of jumping over the segment.
  Bytes file = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
  file.resize(20, 0xFF);  // an APP0 segment of 16 bytes, skipped whole
  // 0xC2 is a progressive frame, so the reader must accept more than the baseline marker. After
  // the length come the precision 8, then height before width: 0x0020 = 32 and 0x0040 = 64. The
  // segment announces 17 bytes but stops soon after the component count, which is as far as the
  // reader needs to get.
  file.insert(file.end(), {0xFF, 0xC2, 0x00, 0x11, 0x08, 0x00, 0x20, 0x00, 0x40, 0x01, 0x00});
  auto gray = read_jpeg_header(file);
  ASSERT_TRUE(gray) << gray.error().display();
  EXPECT_EQ(gray->width, 64u);
  EXPECT_EQ(gray->height, 32u);
  EXPECT_EQ(gray->kind, SourceImageKind::Jpeg);
  EXPECT_EQ(gray->components, 1);
  EXPECT_EQ(gray->bits, 8);
  EXPECT_EQ(gray->data, file);

  struct Case {
    Bytes file;
    std::string message;
  };
  Bytes two = file;
  // Offset 29 is the component count: the frame marker stands at 20, followed by 2 bytes of
  // length, 1 of precision and 4 of size.
  two[29] = 2;
  // The second row contains a frame marker but lacks the opening FF D8. In the fourth, the segment
  // length 0xFFFF leads past the end of the file, so the frame header behind it must not be picked
  // up.
  const Case cases[] = {
      {{0xFF}, "Not a valid JPEG file"},
      {{0x89, 0x50, 0xFF, 0xC0}, "Not a valid JPEG file"},
      {{0xFF, 0xD8, 0xFF}, "Could not find JPEG dimensions"},
      {{0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0xFF, 0xC0, 0, 0x11, 8, 0, 1, 0, 1, 3}, "Could not find JPEG dimensions"},
      {two, "Unsupported JPEG component count: 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = read_jpeg_header(c.file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, PdfErrorKind::Parse);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// ---------------------------------------------------------------------------
// Insertion

TEST(InsertImage, StoresTheImageAndItsSoftMask) {
  Document doc = page_doc("");
  const std::uint64_t first = doc.next_object_number;
  auto png = read_png(make_png({1, 1, 8, 4}, {0, 10, 40}));
  ASSERT_TRUE(png);
  auto id = insert_image_xobject(doc, *png);
  ASSERT_TRUE(id) << id.error().display();
  // The mask is stored first and takes the next free number, because the image's dictionary has to
  // refer to it; the image gets the number after that.
  EXPECT_EQ(*id, (ObjectId{first + 1, 0}));
  const Object& image = doc.object(*id);
  EXPECT_EQ(image.dict_get_name("ColorSpace"), "DeviceGray");
  EXPECT_EQ(image.dict_get_name("Filter"), "FlateDecode");
  EXPECT_EQ(*image.dict_get("SMask"), Object::reference({first, 0}));
  // The pixel was grey 10 and alpha 40, which are 0x0A here and 0x28 in the mask. Both objects get
  // a plain grey colour space, and the link between them is the SMask entry alone.
  EXPECT_EQ(data_of(doc, *id), std::string(1, '\x0A'));
  const Object& mask = doc.object({first, 0});
  EXPECT_EQ(mask.dict_get_name("ColorSpace"), "DeviceGray");
  EXPECT_EQ(*mask.dict_get("BitsPerComponent"), Object::integer(8));
  EXPECT_EQ(data_of(doc, {first, 0}), std::string(1, '\x28'));

  // JPEG data goes in unchanged; the colour space follows the components,
  // and Adobe's inverted CMYK gets a Decode that turns it back.
  struct Case {
    std::uint8_t components;
    bool inverted;
    std::string space;
    bool decode;
  };
  const Case cases[] = {{1, false, "DeviceGray", false},
                        {3, false, "DeviceRGB", false},
                        {4, false, "DeviceCMYK", false},
                        {4, true, "DeviceCMYK", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.space);
    // The bytes are only a marker and some text, so insertion must rely on the fields given here
    // and not decode the data. The initialisers follow the field order: data, alpha, width,
    // height, kind, bits, components, inverted.
    SourceImage jpeg{test::to_bytes("\xFF\xD8 jpeg"), std::nullopt, 4, 2, SourceImageKind::Jpeg, 8, c.components,
                     c.inverted};
    auto jid = insert_image_xobject(doc, jpeg);
    ASSERT_TRUE(jid);
    const Object& o = doc.object(*jid);
    EXPECT_EQ(o.dict_get_name("ColorSpace"), c.space);
    EXPECT_EQ(o.dict_get_name("Filter"), "DCTDecode");
    EXPECT_EQ(o.as_stream()->data, jpeg.data);
    EXPECT_EQ(o.dict_get("Decode") != nullptr, c.decode);
    if (c.decode) {
      // One pair per CMYK channel: [1 0] maps the lowest sample to 1 and the highest to 0.
      EXPECT_EQ(*o.dict_get("Decode"), parse("[1 0 1 0 1 0 1 0]"));
    }
  }
}

TEST(PlaceImage, AppendsTheDrawingWithTheMatrixForTheRotation) {
  struct Case {
    std::int64_t rotation;
    double width;
    double height;
    std::string matrix;
  };
  // Width and height of 0 fall back to the 100 x 50 passed after them. The rotated box keeps its
  // lower left corner at (10, 20), so the origin is shifted: at 90 degrees a 200 x 100 image fills
  // 100 x 200 and starts at x = 10 + 100, at 180 it starts at (10 + 200, 20 + 100), at 270 at y =
  // 20 + 200. Angles are taken modulo 360, making -90 the same as 270 and 450 the same as 90, and
  // 45 is drawn unrotated.
  const Case cases[] = {
      {0, 0, 0, "100 0 0 50 10 20"},         {0, 12.5, 0.1, "12.5 0 0 0.1 10 20"},
      {90, 200, 100, "0 200 -100 0 110 20"}, {180, 200, 100, "-200 0 0 -100 210 120"},
      {270, 200, 100, "0 -200 100 0 10 220"}, {-90, 200, 100, "0 -200 100 0 10 220"},
      {450, 200, 100, "0 200 -100 0 110 20"}, {45, 200, 100, "200 0 0 100 10 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    Document doc = page_doc("/Resources << >>");
    // Object 7 does not exist in this document. Placement only writes a reference to it and builds
    // the name Im7 from its number.
    auto placed = place_image_on_page(doc, 0, {7, 0}, 10, 20, c.width, c.height, 100, 50, c.rotation);
    ASSERT_TRUE(placed) << placed.error().display();
    const std::vector<ObjectId> contents = doc.page_content_ids(3, 0);
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(data_of(doc, contents[0]), "q\n" + c.matrix + " cm\n/Im7 Do\nQ\n");
    EXPECT_EQ(*doc.object({3, 0}).dict_get("Resources")->as_dictionary()->get("XObject"),
              parse("<< /Im7 7 0 R >>"));
  }

  Document doc = page_doc("");
  // A negative height counts as not given, just like the zero width, so both fall back to 100 x
  // 50. This page also has no Resources anywhere, and the placement must create them.
  ASSERT_TRUE(place_converted_image(doc, 0, {7, 0}, 10, 20, 0, -1, 100, 50));
  EXPECT_EQ(data_of(doc, doc.page_content_ids(3, 0).back()), "q\n100 0 0 50 10 20 cm\n/Im7 Do\nQ\n");
  // Page indexes start at zero, so 1 is already past the end of a one-page document.
  auto out_of_range = place_converted_image(doc, 1, {7, 0}, 0, 0, 1, 1, 1, 1);
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error(), PdfError::page_index(1, 1));
}

TEST(AddXObjectResource, WritesWhereTheResourcesLive) {
  // Inherited: the page gets its own copy; the parent keeps its own.
  Document inherited = page_doc("", {}, "/Resources << /Font << /F1 9 0 R >> >>");
  ASSERT_TRUE(add_xobject_resource(inherited, {3, 0}, "Im5", {5, 0}));
  // The copy carries the inherited font along. Resources on a page replace the inherited ones as a
  // whole, so a dictionary with only XObject in it would take the page's fonts away.
  EXPECT_EQ(*inherited.object({3, 0}).dict_get("Resources"),
            parse("<< /Font << /F1 9 0 R >> /XObject << /Im5 5 0 R >> >>"));
  EXPECT_EQ(*inherited.object({2, 0}).dict_get("Resources"), parse("<< /Font << /F1 9 0 R >> >>"));

  // A shared indirect XObject dictionary takes the name itself; an entry of
  // the same name is replaced.
  Document shared =
      page_doc("/Resources 4 0 R", {plain(4, "<< /XObject 5 0 R >>"), plain(5, "<< /Im5 1 0 R /Other 2 0 R >>")});
  // The way leads from the page through object 4 to object 5, and the entry is written at its end.
  // Anything else that refers to object 5 sees the new entry too.
  ASSERT_TRUE(add_xobject_resource(shared, {3, 0}, "Im5", {9, 0}));
  EXPECT_EQ(shared.object({5, 0}), parse("<< /Im5 9 0 R /Other 2 0 R >>"));
  EXPECT_EQ(shared.object({4, 0}), parse("<< /XObject 5 0 R >>"));

  // Refusals leave everything as it was, also after a copy of inherited
  // resources would have been made.
  struct Case {
    std::string page;
    std::vector<Obj> extra;
    std::string tree;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/Resources 4 0 R", {plain(4, "[1 2]")}, "", "Resources indirect object is not a dictionary"},
      {"/Resources 7", {}, "", "Resources is not a dictionary"},
      {"/Resources << /XObject 5 >>", {}, "", "XObject sub-dictionary is not a dictionary"},
      {"/Resources << /XObject 5 0 R >>", {plain(5, "(text)")}, "", "XObject sub-dictionary is not a dictionary"},
      {"", {plain(5, "12")}, "/Resources << /XObject 5 0 R >>", "XObject sub-dictionary is not a dictionary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Document doc = page_doc(c.page, c.extra, c.tree);
    // The whole object map is compared afterwards, which would also reveal a stray new object or a
    // half-finished copy on the page.
    const ObjectMap before = doc.objects;
    auto r = add_xobject_resource(doc, {3, 0}, "Im1", {1, 0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PdfError::invalid_structure(c.message));
    EXPECT_EQ(doc.objects, before);
  }
  // A reference that leads nowhere is an error naming the missing object; it is not treated as
  // empty resources.
  Document missing = page_doc("/Resources 40 0 R");
  EXPECT_EQ(add_xobject_resource(missing, {3, 0}, "Im1", {1, 0}).error(), PdfError::object_not_found({40, 0}));
}

// ---------------------------------------------------------------------------
// Placed images

TEST(PlacedImages, ListsMovesAndRemovesAFramedImage) {
  // The text around the q ... Q group is there to show that edits leave the neighbouring bytes
  // alone.
  const std::string content = "BT ET\nq 100 0 0 50 10 20 cm /Im0 Do Q\n0 g";
  Document doc = page_doc("/Contents 4 0 R /Resources << /XObject << /Im0 5 0 R >> >>",
                          {stream(4, "", content), stream(5, kImage, "abcdefgh")});
  auto listed = list_placed_images(doc, 0);
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 1u);
  const PlacedImage& image = listed->front();
  EXPECT_EQ(image.index, 0u);
  EXPECT_EQ(image.name, "Im0");
  EXPECT_EQ(image.pixel_width, 4u);
  EXPECT_EQ(image.pixel_height, 2u);
  EXPECT_EQ(image.xobject, (ObjectId{5, 0}));
  EXPECT_DOUBLE_EQ(image.x, 10);
  EXPECT_DOUBLE_EQ(image.y, 20);
  EXPECT_DOUBLE_EQ(image.width, 100);
  EXPECT_DOUBLE_EQ(image.height, 50);

  // Each edit starts from its own copy, so `doc` keeps the original state for the later
  // comparisons.
  Document moved = doc;
  auto rewritten = rewrite_placed_image_matrix(moved, 0, 0, 0, 0, 200, 100);
  ASSERT_TRUE(rewritten) << rewritten.error().display();
  EXPECT_TRUE(*rewritten);
  // The four numbers passed are x, y, width and height. The old group is replaced as a whole, so
  // its 100 0 0 50 10 20 does not linger and multiply with the new matrix.
  EXPECT_EQ(data_of(moved, {4, 0}), "BT ET\nq\n200 0 0 100 0 0 cm\n/Im0 Do\nQ\n0 g");

  Document removed = doc;
  ASSERT_TRUE(*remove_placed_image_ops(removed, 0, 0));
  // Only the bytes from q to Q are cut out; the line breaks on either side remain and leave an
  // empty line.
  EXPECT_EQ(data_of(removed, {4, 0}), "BT ET\n\n0 g");

  // Nothing with that index: false, and the document is as it was.
  Document untouched = doc;
  EXPECT_FALSE(*remove_placed_image_ops(untouched, 0, 1));
  EXPECT_FALSE(*rewrite_placed_image_matrix(untouched, 0, 3, 0, 0, 1, 1));
  EXPECT_EQ(untouched.objects, doc.objects);

  // Sizes that are not positive are an error, unlike an unknown index. A drawing squashed to zero
  // width or height gets no number in the listing, so it could not be addressed again.
  for (auto [w, h] : {std::pair{0.0, 10.0}, std::pair{10.0, -1.0}}) {
    auto r = rewrite_placed_image_matrix(untouched, 0, 0, 0, 0, w, h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PdfError::invalid_structure("Image width and height must be positive"));
  }
  EXPECT_EQ(untouched.objects, doc.objects);
  EXPECT_EQ(list_placed_images(doc, 1).error(), PdfError::page_index(1, 1));
}

TEST(PlacedImages, NumbersDrawingsThroughFormsAndSkipsDegenerateOnes) {
  // Im0 twice, a squashed drawing that takes no number, then a form drawn
  // twice that draws Im0 without a q/cm/Q frame, and a form that draws
  // itself.
  const std::string page_content =
      "q 10 0 0 10 0 0 cm /Im0 Do Q q 20 0 0 20 100 100 cm /Im0 Do Q q 5 0 0 0 0 0 cm /Im0 Do Q "
      "/Fm0 Do q 1 0 0 1 300 0 cm /Fm0 Do Q /Loop Do";
  // The forms have no Resources of their own, so their names are looked up in those of the page.
  // /Gone points to no object and must not make the listing fail.
  Document doc = page_doc("/Contents 4 0 R /Resources 9 0 R",
                          {stream(4, "", page_content), stream(5, kImage, "abcdefgh"),
                           stream(6, "/Subtype /Form /Matrix [2 0 0 2 0 0]", "7 0 0 7 1 1 cm /Im0 Do"),
                           stream(7, "/Subtype /Form", "/Loop Do /Im0 Do"),
                           plain(9, "<< /XObject << /Im0 5 0 R /Fm0 6 0 R /Loop 7 0 R /Gone 99 0 R >> >>")});
  auto found = find_placed_images(doc, 0);
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_EQ(found->size(), 5u);
  // Expected values in drawing order. Inside Fm0 the 7 0 0 7 1 1 is doubled by the form's Matrix:
  // x = 1 x 2 = 2 and width = 7 x 2 = 14, and the second use adds 300 to x. Loop's call to itself
  // is cut short, after which its Im0 is drawn in the unit square, hence 0 and 1.
  const double xs[] = {0, 100, 2, 302, 0};
  const double ws[] = {10, 20, 14, 14, 1};
  for (std::size_t i = 0; i < found->size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*found)[i].image.index, i);
    EXPECT_DOUBLE_EQ((*found)[i].image.x, xs[i]);
    EXPECT_DOUBLE_EQ((*found)[i].image.width, ws[i]);
  }
  // The stream recorded is the one that contains the Do, here the form and not the page; that is
  // where an edit has to write.
  EXPECT_EQ((*found)[2].stream, (ObjectId{6, 0}));
  EXPECT_EQ((*found)[4].stream, (ObjectId{7, 0}));

  // Moving the image inside the form rewrites the form's stream: the "Do"
  // alone gives way to a group relative to the matrix at the "Do".
  ASSERT_TRUE(*rewrite_placed_image_matrix(doc, 0, 2, 2, 2, 28, 28));
  EXPECT_EQ(data_of(doc, {6, 0}), "7 0 0 7 1 1 cm q\n2 0 0 2 0 0 cm\n/Im0 Do\nQ");
  auto again = list_placed_images(doc, 0);
  ASSERT_TRUE(again);
  EXPECT_DOUBLE_EQ((*again)[2].width, 28);
  // Drawing 3 comes from the same form stream, so the edit reaches it as well; with no shift in
  // the new group its x stays where it was.
  EXPECT_DOUBLE_EQ((*again)[3].x, 302);
}

TEST(PlacedImages, TreatsThePageStreamsAsOneContent) {
  // The first stream scales and opens a group that the last one closes:
  // the image in the middle stream is drawn under that scale.
  Document doc = page_doc("/Contents [4 0 R 5 0 R 6 0 R] /Resources << /XObject << /Im0 8 0 R >> >>",
                          {stream(4, "", "q 2 0 0 2 0 0 cm"), stream(5, "", "q 10 0 0 10 5 5 cm /Im0 Do Q"),
                           stream(6, "", "Q /Im0 Do"), stream(8, kImage, "abcdefgh")});
  auto listed = list_placed_images(doc, 0);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // x is 5 x 2 and the width 10 x 2, since the scale from the first stream still holds.
  EXPECT_DOUBLE_EQ((*listed)[0].x, 10);
  EXPECT_DOUBLE_EQ((*listed)[0].width, 20);
  EXPECT_DOUBLE_EQ((*listed)[1].width, 1);  // after the Q, unscaled

  ASSERT_TRUE(*rewrite_placed_image_matrix(doc, 0, 0, 50, 60, 40, 30));
  // The caller gives page coordinates, so they are divided by the scale of 2 in force outside the
  // group: 40 / 2 = 20, 30 / 2 = 15, 50 / 2 = 25 and 60 / 2 = 30. Writing the page values straight
  // in would draw the image twice as large and twice as far out.
  EXPECT_EQ(data_of(doc, {5, 0}), "q\n20 0 0 15 25 30 cm\n/Im0 Do\nQ");
  auto moved = list_placed_images(doc, 0);
  ASSERT_TRUE(moved);
  EXPECT_DOUBLE_EQ((*moved)[0].x, 50);
  EXPECT_DOUBLE_EQ((*moved)[0].y, 60);
  EXPECT_DOUBLE_EQ((*moved)[0].width, 40);
  EXPECT_DOUBLE_EQ((*moved)[0].height, 30);
}

TEST(PlacedImages, MovesADirectContentStreamOnlyWhenEditing) {
  // Written directly into the page dictionary, the content stream has no
  // object of its own until an edit needs one.
  Document doc = page_doc("/Resources << /XObject << /Im0 5 0 R >> >>", {stream(5, kImage, "abcdefgh")});
  // PDF files require streams to be separate objects, so this shape cannot go through the builder
  // and is set up in memory.
  Dictionary* page = doc.objects[{3, 0}].dict_of_mut();
  page->set("Contents", Object::stream({}, test::to_bytes("q 10 0 0 10 0 0 cm /Im0 Do Q")));
  const ObjectMap before = doc.objects;
  const std::uint64_t next = doc.next_object_number;

  auto found = find_placed_images(doc, 0);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  // With no object holding the content there is no id to report, and the field stays empty.
  EXPECT_FALSE(found->front().stream);

  // An index that matches nothing must not use up an object number or move the stream; only an
  // edit that really happens may do that.
  EXPECT_FALSE(*remove_placed_image_ops(doc, 0, 4));
  EXPECT_EQ(doc.objects, before);
  EXPECT_EQ(doc.next_object_number, next);

  ASSERT_TRUE(*remove_placed_image_ops(doc, 0, 0));
  // The stream has moved into an object with the number saved before the edit, and the page now
  // refers to it. Its whole content was the removed group, so nothing is left in it.
  EXPECT_EQ(*doc.object({3, 0}).dict_get("Contents"), Object::reference({next, 0}));
  EXPECT_EQ(data_of(doc, {next, 0}), "");
}

TEST(PlacedImages, FailsOnBrokenContentLists) {
  // The first stream is readable, yet the lookup fails as a whole: unlike a missing XObject, a
  // missing content stream is an error.
  Document missing = page_doc("/Contents [4 0 R 40 0 R]", {stream(4, "", "")});
  EXPECT_EQ(find_placed_images(missing, 0).error(), PdfError::object_not_found({40, 0}));
  Document not_stream = page_doc("/Contents 4 0 R", {plain(4, "<< >>")});
  EXPECT_EQ(find_placed_images(not_stream, 0).error(), PdfError::invalid_structure("Object 4 is not a stream"));
}

TEST(FormatContentNumber, UsesFourDecimalsTrimmed) {
  // Values that round to zero must give "0" without a sign, and 1e-10 must not come out in
  // exponent form, which PDF numbers do not have. 12.34567 shows rounding instead of cutting off.
  const std::pair<double, const char*> cases[] = {{1.5, "1.5"},      {200, "200"},   {0.00004, "0"}, {-0.00004, "0"},
                                                  {12.34567, "12.3457"}, {-3.25, "-3.25"}, {1e-10, "0"}};
  for (auto [value, text] : cases) EXPECT_EQ(format_content_number(value), text) << value;
}

// ---------------------------------------------------------------------------
// End to end, checked with outside tools

// The transform of each image the page draws, as mutool reports it.
std::vector<std::string> traced_image_transforms(const std::string& trace) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = trace.find("<fill_image", at)) != std::string::npos) {
    const std::size_t t = trace.find("transform=\"", at);
    // 11 is the length of transform=" including the opening quote, so the value starts at t + 11
    // and ends before the closing quote.
    const std::size_t end = trace.find('"', t + 11);
    std::string transform = trace.substr(t + 11, end - t - 11);
    // Turns -0 into 0 so that the strings compare equal. The added spaces let the first and last
    // number match as well, and they also make the position found in the padded text the position
    // of the minus sign in `transform`. Numbers such as -0.5 stay, since a space must follow the
    // 0.
    for (std::size_t z; (z = (" " + transform + " ").find(" -0 ")) != std::string::npos;) transform.erase(z, 1);
    out.push_back(transform);
    // Continuing behind the value just read is what makes the search advance to the next image.
    at = end;
  }
  return out;
}

TEST(PlacedImagesEndToEnd, InsertListMoveRemoveCheckedOutside) {
  if (!have_tools({"convert", "qpdf", "pdfimages", "mutool"})) GTEST_SKIP() << "ImageMagick, qpdf, pdfimages or mutool missing";
  test::TempDir dir("images_e2e");
  const auto png_path = dir.path() / "alpha.png";
  // Alpha varies across the width, so a soft mask is needed, and PNG32 forces 8-bit RGBA whatever
  // the encoder would choose.
  ASSERT_EQ(test::run_command("convert -size 40x30 gradient:red-blue -alpha set -channel A -fx 'i/40' +channel "
                              "PNG32:" + test::shell_quote(png_path.string()))
                .exit_code,
            0);
  Document doc = open_text(test::simple_pdf(1));
  auto png = read_png(test::read_file(png_path));
  ASSERT_TRUE(png) << png.error().display();
  auto id = insert_image_xobject(doc, *png);
  ASSERT_TRUE(id);
  ASSERT_TRUE(place_image_on_page(doc, 0, *id, 72, 72, 200, 150, png->width, png->height, 0));

  // Writes `doc` as it stands at the moment of the call and returns the path already quoted for
  // the shell. If writing fails, an empty file is left, so the checks by the outside tools fail
  // too.
  const auto save_and = [&](const std::string& name) {
    auto bytes = write(doc, default_write_options(doc));
    EXPECT_TRUE(bytes) << bytes.error().display();
    const auto path = dir.path() / name;
    test::write_file(path, bytes ? *bytes : Bytes{});
    return test::shell_quote(path.string());
  };
  const std::string inserted = save_and("inserted.pdf");
  const auto check = test::run_command("qpdf --check " + inserted);
  EXPECT_EQ(check.exit_code, 0) << check.output;
  const std::string images = run("pdfimages -list " + inserted);
  EXPECT_NE(images.find("image      40    30  rgb     3   8  image"), std::string::npos) << images;
  EXPECT_NE(images.find("smask      40    30  gray    1   8  image"), std::string::npos) << images;
  // mutool measures y down from the top of the 792-point page: the image
  // matrix 200 0 0 150 72 72 puts the image's top edge 570 points down.
  EXPECT_EQ(traced_image_transforms(run("mutool trace " + inserted + " 1")),
            std::vector<std::string>{"200 0 0 150 72 570"});

  auto listed = list_placed_images(doc, 0);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // Placement names the resource after the object number, which ties the listing back to the id
  // returned by the insertion.
  EXPECT_EQ(listed->front().name, fmt::format("Im{}", id->id));
  EXPECT_EQ(listed->front().pixel_width, 40u);
  EXPECT_DOUBLE_EQ(listed->front().x, 72);
  EXPECT_DOUBLE_EQ(listed->front().width, 200);

  ASSERT_TRUE(*rewrite_placed_image_matrix(doc, 0, 0, 0, 0, 100, 75));
  const std::string moved = save_and("moved.pdf");
  EXPECT_EQ(test::run_command("qpdf --check " + moved).exit_code, 0);
  // Seen from the top, a 75-point image standing on the bottom edge begins at 792 - 75 = 717.
  EXPECT_EQ(traced_image_transforms(run("mutool trace " + moved + " 1")),
            std::vector<std::string>{"100 0 0 75 0 717"});

  ASSERT_TRUE(*remove_placed_image_ops(doc, 0, 0));
  const std::string removed = save_and("removed.pdf");
  EXPECT_EQ(test::run_command("qpdf --check " + removed).exit_code, 0);
  EXPECT_TRUE(traced_image_transforms(run("mutool trace " + removed + " 1")).empty());
  EXPECT_TRUE(list_placed_images(doc, 0)->empty());
}

TEST(InsertImageEndToEnd, JpegColourSpacesRenderAsTheirColours) {
  if (!have_tools({"convert", "qpdf", "pdfimages", "pdftoppm"})) GTEST_SKIP() << "ImageMagick, qpdf, pdfimages or pdftoppm missing";
  test::TempDir dir("images_jpeg");
  struct Case {
    // `convert_args` makes a solid colour; `listed` is the colour name pdfimages prints and also
    // serves as the file name. The last three are the expected RGB values, where gray40 is 0.4 x
    // 255 = 102.
    const char* convert_args;
    const char* listed;
    int red, green, blue;
  };
  const Case cases[] = {
      {"xc:red -colorspace CMYK", "cmyk", 255, 0, 0},
      {"xc:gray40 -colorspace Gray", "gray", 102, 102, 102},
      {"xc:blue", "rgb", 0, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    const auto jpg = dir.path() / fmt::format("{}.jpg", c.listed);
    ASSERT_EQ(test::run_command(fmt::format("convert -size 16x16 {} -quality 95 {}", c.convert_args,
                                            test::shell_quote(jpg.string())))
                  .exit_code,
              0);
    Document doc = open_text(test::simple_pdf(1));
    auto jpeg = read_jpeg_header(test::read_file(jpg));
    ASSERT_TRUE(jpeg) << jpeg.error().display();
    auto id = insert_image_xobject(doc, *jpeg);
    ASSERT_TRUE(id);
    // The image is stretched over the whole page, so the pixel sampled in the corner below is
    // certain to show its colour.
    ASSERT_TRUE(place_converted_image(doc, 0, *id, 0, 0, 612, 792, 16, 16));
    const auto pdf = dir.path() / fmt::format("{}.pdf", c.listed);
    test::write_file(pdf, *write(doc, default_write_options(doc)));
    const std::string q = test::shell_quote(pdf.string());
    EXPECT_EQ(test::run_command("qpdf --check " + q).exit_code, 0);
    EXPECT_NE(run("pdfimages -list " + q).find(fmt::format("  {} ", c.listed)), std::string::npos);
    // Rendering at 2 dpi and cropping to the one pixel at the top left keeps the output tiny:
    // after the PPM header, the last three bytes are its red, green and blue.
    const std::string ppm = run("pdftoppm -r 2 -x 0 -y 0 -W 1 -H 1 " + q);
    ASSERT_GE(ppm.size(), 3u);
    const auto px = ppm.substr(ppm.size() - 3);
    // Colour management may shift a converted CMYK colour a little; read
    // without the inverting Decode the red would come out black.
    EXPECT_NEAR(static_cast<std::uint8_t>(px[0]), c.red, 48);
    EXPECT_NEAR(static_cast<std::uint8_t>(px[1]), c.green, 48);
    EXPECT_NEAR(static_cast<std::uint8_t>(px[2]), c.blue, 48);
  }
}

}  // namespace
}  // namespace parvela::engine

namespace parvela::engine {
namespace {

// A CMYK JPEG that carries an Adobe segment, as ImageMagick writes it
// (complemented samples), placed on a page as stored: with no Decode the
// samples are drawn as they are, and Decode [1 0 1 0 1 0 1 0] turns them
// back. Both as pdftoppm draws them.
TEST(DctImageOnPage, AdobeCmykSamplesAreDrawnAsStored) {
  if (!have_tools({"convert", "pdftoppm"})) GTEST_SKIP() << "ImageMagick or pdftoppm missing";
  test::TempDir dir("adobe_cmyk");
  const auto jpg = dir.path() / "in.jpg";
  // Joining two 8 x 8 squares gives a 16 x 8 image, red on the left and blue on the right,
  // matching the Width and Height written below. Quality 100 keeps compression from blurring the
  // colours much.
  ASSERT_EQ(test::run_command("convert -size 8x8 xc:red xc:blue +append -colorspace CMYK -quality 100 " +
                              test::shell_quote(jpg.string()))
                .exit_code,
            0);
  const Bytes jpeg = test::read_file(jpg);
  // Without the Adobe segment the rest would prove nothing about how such files are treated, so
  // the test stops here.
  ASSERT_TRUE(has_adobe_segment(jpeg));
  const std::string data(jpeg.begin(), jpeg.end());
  for (const std::string decode : {"", "/Decode [1 0 1 0 1 0 1 0]"}) {
    SCOPED_TRACE(decode.empty() ? "no Decode" : decode);
    test::PdfBuilder b;
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    // The 16 x 8 image is stretched to 64 x 32, which makes each coloured half 32 pixels wide at
    // 72 dpi.
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 64 32] /Contents 4 0 R "
             "/Resources << /XObject << /Im0 5 0 R >> >> >>");
    b.add_stream(4, "", "q 64 0 0 32 0 0 cm /Im0 Do Q");
    b.add_stream(5, "/Type /XObject /Subtype /Image /Width 16 /Height 8 /BitsPerComponent 8 "
                    "/ColorSpace /DeviceCMYK /Filter /DCTDecode " + decode, data);
    b.finish_table("/Root 1 0 R");
    test::write_file(dir.path() / "page.pdf", b.text());
    const RenderedPage ours = test::render_first_page(b.text());
    // At 72 dpi one point is one pixel, giving 64 x 32 like the page, and -singlefile keeps a page
    // number out of the name so that page.ppm can be read back.
    ASSERT_EQ(test::run_command("pdftoppm -r 72 -singlefile " + test::shell_quote((dir.path() / "page.pdf").string()) +
                                " " + test::shell_quote((dir.path() / "page").string()))
                  .exit_code,
              0);
    const auto theirs = test::read_ppm(dir.path() / "page.ppm");
    // The sizes have to agree before any pixel is compared, as one offset is used for both
    // pictures.
    ASSERT_TRUE(theirs && theirs->width == ours.width && theirs->height == ours.height);
    // 16 and 48 are the middles of the two halves, far from the blurred border between them, and
    // row 16 is the middle of the height.
    for (const std::uint32_t x : {16u, 48u}) {
      // Poppler's CMYK to RGB is not ours (its blue is darker); the other
      // reading of the samples is black against red or blue.
      const std::size_t at = (std::size_t{16} * ours.width + x) * 4;
      int our_sum = 0;
      int their_sum = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        our_sum += ours.pixels[at + k];
        their_sum += theirs->pixels[at + k];
      }
      // Pure red or blue sums to 255 and black to 0, so a tolerance of 120 allows for different
      // conversions but still catches samples read the wrong way round.
      EXPECT_NEAR(our_sum, their_sum, 120) << "x " << x;
    }
    // The sums cannot tell red from blue, so where Decode restores the colours the left half is
    // also checked channel by channel.
    if (!decode.empty()) {
      const std::size_t at = (std::size_t{16} * ours.width + 16) * 4;
      EXPECT_GT(ours.pixels[at], 200);  // red on the left
      EXPECT_LT(ours.pixels[at + 1], 60);
    }
  }
}

}  // namespace
}  // namespace parvela::engine
