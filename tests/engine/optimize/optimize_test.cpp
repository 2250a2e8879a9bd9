/*
 * Checks the document optimizer on small PDFs built in memory. Typically a test fills a Fixture,
 * open_fixture turns it into a parsed Document, an image pass or optimize_document changes that
 * Document in place, and small lookup helpers read the result back by object number. The image
 * tests pin down when a picture is scaled, to what size, and with which filter it is stored again.
 * The later tests cover references, removal, merging, page recovery and the version.
 */
#include "engine/optimize/optimize.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/content/image_decode.h"
#include "engine/document/document.h"
#include "engine/optimize/optimize_images.h"
#include "engine/syntax/filters.h"
#include "engine/document/writer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

// A gradient, so that scaling has something to average.
std::string rgb_samples(std::uint32_t w, std::uint32_t h, unsigned components = 3) {
  // Rows follow each other without padding and channels are interleaved. The value wraps at 256: x
  // = 10, y = 2 gives 16, 56 and 96 for the three channels.
  std::string out;
  out.reserve(std::size_t{w} * h * components);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (unsigned k = 0; k < components; ++k) out.push_back(static_cast<char>((x + y * 3 + k * 40) & 0xFF));
    }
  }
  return out;
}

// What a test adds to a fixed skeleton. open_fixture takes ids 1 to 4 for catalog, page tree, page
// and content, so the ids listed here must start at 5 or above.
struct Fixture {
  std::string page_extra;   // more page dictionary entries
  std::string content;      // page content
  std::vector<std::pair<std::uint64_t, std::string>> objects;  // id, body
  std::vector<std::pair<std::uint64_t, std::pair<std::string, std::string>>> streams;  // id, dict, data
  std::string trailer_extra;
};

// Writes the PDF and parses it back. If parsing fails, the error is recorded and a new document is
// returned, so the caller's own checks still have a document to look at.
Document open_fixture(const Fixture& f) {
  test::PdfBuilder b("1.4");
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " + f.page_extra + " >>");
  b.add_stream(4, "", f.content);
  for (const auto& [id, body] : f.objects) b.add(id, body);
  for (const auto& [id, s] : f.streams) b.add_stream(id, s.first, s.second);
  b.finish_table("/Root 1 0 R " + f.trailer_extra);
  auto doc = Document::open(as_bytes(b.text()));
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().display());
  return doc ? std::move(*doc) : Document::new_document();
}

// Falls back to a static empty dictionary, so a check on an object that is gone fails normally
// instead of crashing. Otherwise the reference points into the document and holds while that
// object stays.
const Dictionary& dict_of(const Document& doc, std::uint64_t id) {
  const Object* o = doc.object_opt({id, 0});
  static const Dictionary kEmpty;
  return o != nullptr && o->dict_of() != nullptr ? *o->dict_of() : kEmpty;
}

// Gives -1 when the key is absent or no integer, a value no test expects.
std::int64_t int_of(const Document& doc, std::uint64_t id, std::string_view key) {
  const Object* v = dict_of(doc, id).get(key);
  return v != nullptr ? v->as_integer().value_or(-1) : -1;
}

std::string name_of(const Document& doc, std::uint64_t id, std::string_view key) {
  const Object* v = dict_of(doc, id).get(key);
  return v != nullptr && v->as_name() != nullptr ? *v->as_name() : std::string();
}

std::string flate_of(const std::string& plain) {
  auto packed = flate_encode(as_bytes(plain));
  EXPECT_TRUE(packed);
  return packed ? std::string(packed->begin(), packed->end()) : std::string();
}

// Flate and then ASCIIHex, a chain the document keeps as stored for images.
std::string hex_of_flate(const std::string& plain) {
  auto packed = flate_encode(as_bytes(plain));
  EXPECT_TRUE(packed);
  std::string out;
  for (std::uint8_t b : packed ? *packed : Bytes{}) out += fmt::format("{:02X}", b);
  return out + ">";
}

constexpr std::string_view kRgb = "/Type /XObject /Subtype /Image /Width 1500 /Height 1000 /ColorSpace /DeviceRGB "
                                  "/BitsPerComponent 8";

TEST(OptimizeImages, DrawnSizeDecidesTheNewResolution) {
  // 1500 x 1000 drawn 216 x 144 points is 500 ppi; at 150 it becomes 450 x 300.
  const std::string image = rgb_samples(1500, 1000);
  Fixture f;
  f.page_extra = "/Resources << /XObject << /Im1 10 0 R >> >>";
  f.content = "q 216 0 0 144 72 72 cm /Im1 Do Q";
  f.streams = {{10, {std::string(kRgb), image}}};
  Document doc = open_fixture(f);
  // 216 x 144 points is 3 x 2 inches, hence 450 x 300 pixels at 150 ppi. The return value counts
  // the images replaced.
  EXPECT_EQ(recompress_images(doc, 150), 1u);
  EXPECT_EQ(int_of(doc, 10, "Width"), 450);
  EXPECT_EQ(int_of(doc, 10, "Height"), 300);
  EXPECT_EQ(name_of(doc, 10, "Filter"), "DCTDecode");
  const Stream* s = doc.object_opt({10, 0})->as_stream();
  EXPECT_EQ(int_of(doc, 10, "Length"), static_cast<std::int64_t>(s->data.size()));
  auto jpeg = decode_dct(s->data.copy());
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 450u);
  EXPECT_EQ(jpeg->components, 3u);

  // Drawn large enough, the same image is left alone.
  f.content = "q 1000 0 0 666.7 0 0 cm /Im1 Do Q";
  // 1000 points are 13.9 inches, so the image has 108 pixels per inch, already below 150.
  Document big = open_fixture(f);
  EXPECT_EQ(recompress_images(big, 150), 0u);
  EXPECT_EQ(int_of(big, 10, "Width"), 1500);
}

TEST(OptimizeImages, FormsInheritedResourcesAndTheLargestDrawing) {
  const std::string image = rgb_samples(1500, 1000);
  struct Case {
    const char* what;
    std::string page_extra;
    std::string content;
    std::int64_t width;  // after a 150 ppi pass
  };
  // The page scales by 2 and the form draws at 108 x 72, which makes 216 x 144 points and so 450
  // pixels. In the second case the 50-point drawing alone would ask for 104 pixels, but the
  // 1000-point one needs all 1500.
  const std::vector<Case> cases = {
      // Inside a form scaled by its /Matrix: 216 x 144 on the page.
      {"form", "/Resources << /XObject << /Fm1 11 0 R >> >>", "q 2 0 0 2 0 0 cm /Fm1 Do Q", 450},
      // A small drawing first, a large one after: the large one decides.
      {"twice", "/Resources << /XObject << /Im1 10 0 R >> >>",
       "q 50 0 0 33 0 0 cm /Im1 Do Q q 1000 0 0 666.7 0 0 cm /Im1 Do Q", 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.page_extra = c.page_extra;
    f.content = c.content;
    f.streams = {{10, {std::string(kRgb), image}},
                 {11, {"/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Matrix [1 0 0 1 0 0] "
                       "/Resources << /XObject << /Im1 10 0 R >> >>",
                       "q 108 0 0 72 0 0 cm /Im1 Do Q"}}};
    Document doc = open_fixture(f);
    recompress_images(doc, 150);
    EXPECT_EQ(int_of(doc, 10, "Width"), c.width);
  }

  // Resources inherited from the page tree are found too.
  test::PdfBuilder b("1.4");
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // The page itself has no /Resources; they sit on its parent, which open_fixture cannot produce,
  // so this file is built by hand.
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /XObject << /Im1 10 0 R >> >> >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  b.add_stream(4, "", "q 216 0 0 144 0 0 cm /Im1 Do Q");
  b.add_stream(10, std::string(kRgb), image);
  b.finish_table("/Root 1 0 R");
  auto doc = Document::open(as_bytes(b.text()));
  ASSERT_TRUE(doc);
  recompress_images(*doc, 150);
  EXPECT_EQ(int_of(*doc, 10, "Width"), 450);
}

TEST(OptimizeImages, ImagesThatCannotBeHandledExactlyStayAsTheyWere) {
  const std::string rgb = rgb_samples(1500, 1000);
  const std::string gray = rgb_samples(1500, 1000, 1);
  struct Case {
    const char* what;
    std::string dict;
    std::string data;
    std::string want_filter;  // after the pass; "" = left alone
  };
  // The first six must come through unchanged. The CMYK cases hold the full 1500 x 1000 x 4 =
  // 6,000,000 bytes, so the colour space and not a short buffer is what stops them. The others are
  // rewritten: grey as Flate, colour as JPEG, but an image with a colour key as Flate, because
  // JPEG would alter sample values and the key would match different pixels.
  const std::vector<Case> cases = {
      {"filter chain", std::string(kRgb) + " /Filter [/ASCIIHexDecode /DCTDecode]", "00>", ""},
      {"CMYK", "/Subtype /Image /Width 1500 /Height 1000 /ColorSpace /DeviceCMYK /BitsPerComponent 8",
       rgb + rgb.substr(0, 1500000), ""},
      {"CMYK profile by reference", "/Subtype /Image /Width 1500 /Height 1000 /ColorSpace 20 0 R /BitsPerComponent 8",
       rgb + rgb.substr(0, 1500000), ""},
      {"4-bit samples", "/Subtype /Image /Width 1500 /Height 1000 /ColorSpace /DeviceRGB /BitsPerComponent 4", rgb,
       ""},
      {"width past 32 bits' worth of pixels",
       "/Subtype /Image /Width 4294967295 /Height 1000 /ColorSpace /DeviceRGB /BitsPerComponent 8", rgb, ""},
      {"too few samples", std::string(kRgb), rgb.substr(0, 1000), ""},
      {"grey becomes Flate", "/Subtype /Image /Width 1500 /Height 1000 /ColorSpace /DeviceGray /BitsPerComponent 8",
       gray, "FlateDecode"},
      {"grey stored through a filter chain",
       "/Subtype /Image /Width 1500 /Height 1000 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter [/AHx /Fl]",
       hex_of_flate(gray), "FlateDecode"},
      {"colour key stays lossless", std::string(kRgb) + " /Mask [0 10 0 10 0 10]", rgb, "FlateDecode"},
      {"RGB profile by reference becomes JPEG",
       "/Subtype /Image /Width 1500 /Height 1000 /ColorSpace 21 0 R /BitsPerComponent 8", rgb, "DCTDecode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.page_extra = "/Resources << /XObject << /Im1 10 0 R >> >>";
    f.content = "q 216 0 0 144 0 0 cm /Im1 Do Q";
    // Streams 22 and 23 hold no real ICC profile, just the bytes icc, so /N has to decide between
    // CMYK and RGB.
    f.streams = {{10, {c.dict, c.data}}, {22, {"/N 4", "icc"}}, {23, {"/N 3", "icc"}}};
    f.objects = {{20, "[/ICCBased 22 0 R]"}, {21, "[/ICCBased 23 0 R]"}};
    Document doc = open_fixture(f);
    const Object before = *doc.object_opt({10, 0});
    const std::uint64_t count = recompress_images(doc, 150);
    if (c.want_filter.empty()) {
      EXPECT_EQ(count, 0u);
      EXPECT_TRUE(*doc.object_opt({10, 0}) == before);
    } else {
      EXPECT_EQ(count, 1u);
      EXPECT_EQ(name_of(doc, 10, "Filter"), c.want_filter);
      EXPECT_EQ(int_of(doc, 10, "Width"), 450);
    }
  }
}

TEST(OptimizeImages, SoftMaskFollowsItsImage) {
  Fixture f;
  f.page_extra = "/Resources << /XObject << /Im1 10 0 R >> >>";
  f.content = "q 216 0 0 144 0 0 cm /Im1 Do Q";
  f.streams = {{10, {std::string(kRgb) + " /SMask 12 0 R", rgb_samples(1500, 1000)}},
               {12,
                {"/Type /XObject /Subtype /Image /Width 1500 /Height 1000 /ColorSpace /DeviceGray /BitsPerComponent 8",
                 rgb_samples(1500, 1000, 1)}}};
  Document doc = open_fixture(f);
  // The mask is scaled along with its image but not counted: two streams change and the result is
  // 1.
  EXPECT_EQ(recompress_images(doc, 150), 1u);
  EXPECT_EQ(int_of(doc, 12, "Width"), 450);
  EXPECT_EQ(int_of(doc, 12, "Height"), 300);
  EXPECT_EQ(name_of(doc, 12, "Filter"), "FlateDecode");
  EXPECT_FALSE(dict_of(doc, 12).contains("DecodeParms"));
}

TEST(OptimizeImages, UndrawnImagesTakeTheGuessedWidth) {
  // 1000 wide at 468 points is about 154 ppi.
  struct Case {
    double dpi;
    std::int64_t width;
  };
  // 468 points are 6.5 inches, so the target width is 6.5 x dpi: 650 at 100 and 468 at 72. At 150
  // and 130 it would be 975 and 845, but the image stays at 1000; being 154 / 130 = 1.18 times too
  // fine is not enough to scale it.
  for (const Case& c : {Case{150, 1000}, Case{130, 1000}, Case{100, 650}, Case{72, 468}}) {
    SCOPED_TRACE(c.dpi);
    Fixture f;
    f.content = "";
    f.objects = {{5, "<< /Unused 10 0 R >>"}};
    f.streams = {{10,
                  {"/Subtype /Image /Width 1000 /Height 1000 /ColorSpace /DeviceGray /BitsPerComponent 8",
                   rgb_samples(1000, 1000, 1)}}};
    Document doc = open_fixture(f);
    recompress_images(doc, c.dpi);
    EXPECT_EQ(int_of(doc, 10, "Width"), c.width);
  }
}

TEST(OptimizeImages, BilinearScalingKeepsFlatAreasAndSizes) {
  const Bytes flat(4 * 4 * 3, 200);
  // Interpolation weights must add up to one, or a flat 200 would drift at the new size.
  const Bytes out = resample_bilinear(flat, 4, 4, 2, 3, 3);
  EXPECT_EQ(out.size(), 2u * 3u * 3u);
  for (std::uint8_t v : out) EXPECT_EQ(v, 200);
  EXPECT_TRUE(resample_bilinear(flat, 4, 4, 0, 3, 3).empty());
  EXPECT_TRUE(resample_bilinear(Bytes(5), 4, 4, 2, 2, 3).empty());
  // The two sides multiplied just fit in 64 bits, but not times three, so the size must be checked
  // before it is used. In the next call 48 bytes is the right amount for 4 x 4 x 3, so the filter
  // is what is refused.
  EXPECT_FALSE(decode_image_samples(Bytes(10), "", 4294967295u, 4294967295u, 3));
  EXPECT_FALSE(decode_image_samples(Bytes(48), "LZWDecode", 4, 4, 3));
}

TEST(Optimize, ReferencesInDeepNestingAreFoundAndRemapped) {
  Object deep = Object::reference({7, 0});
  // Five thousand arrays, one inside the other. Code that recursed per level would use a stack
  // frame for each.
  for (int i = 0; i < 5000; ++i) deep = Object::array({std::move(deep)});
  std::vector<ObjectId> refs;
  collect_object_references(deep, refs);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0], (ObjectId{7, 0}));
  const Object moved = remap_object_references(deep, {{{7, 0}, {3, 0}}});
  refs.clear();
  collect_object_references(moved, refs);
  EXPECT_EQ(refs[0], (ObjectId{3, 0}));
}

TEST(Optimize, RemovesUnreachedMergesDuplicatesAndDropsMetadata) {
  Fixture f;
  f.content = "BT /F1 12 Tf 72 720 Td (Hello Hello Hello Hello Hello Hello Hello) Tj ET";
  f.page_extra = "/Resources << /Font << /F1 6 0 R /F2 7 0 R >> >>";
  // Two fonts lead through descriptors 9 and 13 to the streams 12 and 30, which are identical.
  // Object 8 hangs from the information dictionary alone, and nothing refers to 14.
  f.objects = {{5, "<< /Title (Secret plan) /Author (Me) /Extra 8 0 R >>"},
               {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 9 0 R >>"},
               {7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 13 0 R >>"},
               {8, "(only the info reaches me)"},
               {9, "<< /Type /FontDescriptor /FontFile 12 0 R >>"},
               {13, "<< /Type /FontDescriptor /FontFile 30 0 R >>"},
               {14, "<< /Orphan true >>"}};
  f.streams = {{12, {"/Length1 4", "FONTDATA"}}, {30, {"/Length1 4", "FONTDATA"}}};
  f.trailer_extra = "/Info 5 0 R /Extra 30 0 R";
  Document doc = open_fixture(f);
  // The catalog's XMP stream goes with the information dictionary.
  doc.objects[{40, 0}] = Object::stream(Dictionary{}, Bytes{'x'});
  // With the catalog pointing at it, the stream is reachable until the metadata is dropped, so the
  // sweep for unreached objects has to come after that step.
  doc.objects[doc.root].dict_of_mut()->set("Metadata", Object::reference({40, 0}));

  OptimizeOptions o;
  o.remove_unreferenced = o.recompress_streams = o.merge_duplicates = o.remove_metadata = true;
  auto report = optimize_document(doc, o);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_FALSE(doc.trailer.contains("Info"));
  EXPECT_FALSE(doc.objects.contains({5, 0}));
  EXPECT_FALSE(doc.objects.contains({8, 0}));
  EXPECT_FALSE(doc.objects.contains({14, 0}));
  EXPECT_FALSE(doc.objects.contains({40, 0}));
  EXPECT_FALSE(dict_of(doc, 1).contains("Metadata"));
  EXPECT_EQ(report->objects_removed, 3u);  // 8, 14 and 40; 5 went with Info
  // Stream 30 merges into 12. Descriptors 9 and 13 then have equal entries as well, yet stay
  // separate objects, so the count is 1 and not 2.
  EXPECT_EQ(report->duplicates_merged, 1u);
  EXPECT_FALSE(doc.objects.contains({30, 0}));
  EXPECT_EQ(dict_of(doc, 13).get("FontFile")->as_reference(), (ObjectId{12, 0}));
  // References in the trailer must be redirected too, or this one would point at the removed
  // stream 30.
  EXPECT_EQ(doc.trailer.get("Extra")->as_reference(), (ObjectId{12, 0}));
  EXPECT_GT(report->original_size, 0u);
  auto saved = write(doc, default_write_options(doc));
  ASSERT_TRUE(saved);
  // The reported size must be that of a real save with the default options, so writing the same
  // document twice has to give the same length.
  EXPECT_EQ(report->optimized_size, saved->size());
}

TEST(Optimize, DuplicateImagesStoredDifferentlyAreMerged) {
  const std::string gray = rgb_samples(64, 64, 1);
  const std::string dict = "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8";
  Fixture f;
  f.page_extra = "/Resources << /XObject << /A 10 0 R /B 11 0 R /C 12 0 R >> >>";
  f.content = "/A Do /B Do /C Do";
  f.streams = {{10, {dict + " /Filter /FlateDecode", flate_of(gray)}},
               {11, {dict + " /Filter [/AHx /Fl]", hex_of_flate(gray)}},
               {12, {dict + " /Filter /FlateDecode /DecodeParms << /Predictor 1 >>",
                     flate_of(gray)}}};
  Document doc = open_fixture(f);
  OptimizeOptions o;
  // Recompression is off, so merging has to see through the different storage by itself: Flate in
  // 10, hex over Flate in 11. The lower id stays.
  o.merge_duplicates = true;
  auto report = optimize_document(doc, o);
  ASSERT_TRUE(report) << report.error().display();
  // The same pixels under the same entries: one object. Decode parameters
  // are entries of their own, so the third stays apart.
  EXPECT_EQ(report->duplicates_merged, 1u);
  EXPECT_TRUE(doc.objects.contains({10, 0}));
  EXPECT_FALSE(doc.objects.contains({11, 0}));
  EXPECT_TRUE(doc.objects.contains({12, 0}));
}

TEST(Optimize, PagesFoundOutsideABrokenTreeAreKept) {
  test::PdfBuilder b("1.4");
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.add(3, "<< /Type /Page /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  b.add_stream(4, "", "0 0 10 10 re f");
  b.finish_table("/Root 1 0 R");
  auto doc = Document::open(as_bytes(b.text()));
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->page_count(), 1u);
  OptimizeOptions o;
  // Page 3 is in no /Kids array and nothing refers to it. A sweep that started from the trailer
  // alone would delete it and its content, so found pages must count as reachable.
  o.remove_unreferenced = true;
  ASSERT_TRUE(optimize_document(*doc, o));
  EXPECT_EQ(doc->page_count(), 1u);
  EXPECT_TRUE(doc->objects.contains({4, 0}));
}

TEST(Optimize, EveryStepOffLeavesOnlySignaturesAndVersionRule) {
  Fixture f;
  f.objects = {{14, "<< /Orphan true >>"}};
  Document doc = open_fixture(f);
  auto report = optimize_document(doc, OptimizeOptions{});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->objects_removed + report->streams_recompressed + report->duplicates_merged +
                report->images_downsampled,
            0u);
  EXPECT_TRUE(doc.objects.contains({14, 0}));

  struct Case {
    const char* before;
    const char* after;
  };
  // Versions below 1.5 go up to it, later ones stay, and one that cannot be read becomes 1.5. The
  // same document is reused, with its version set afresh each time.
  for (const Case& c : {Case{"1.4", "1.5"}, Case{"1.7", "1.7"}, Case{"2.0", "2.0"}, Case{"abc", "1.5"}}) {
    doc.version = c.before;
    OptimizeOptions o;
    o.raise_version = true;
    ASSERT_TRUE(optimize_document(doc, o));
    EXPECT_EQ(doc.version, c.after);
  }
}

}  // namespace
}  // namespace parvela::engine
