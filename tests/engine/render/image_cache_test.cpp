/*
 * Checks that caching decoded pictures, and decoding them at a reduced size, leaves the painted
 * pixels as they were, apart from a small tolerance for JPEGs. The page tests build a PDF in
 * memory with page_doc, render it and inspect the cache that image_cache returns for the Context,
 * which documents opened in that Context share. The mask and JPEG tests work below the page: they
 * paint one item holding expanded samples and one that only names its source object, then compare
 * the two canvases. Several comparisons are paired with a check that something was painted,
 * because two blank results would match too.
 */
#include "engine/render/image_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/content/image.h"
#include "engine/content/image_decode.h"
#include "engine/document/document.h"
#include "engine/optimize/optimize_images.h"
#include "engine/render/renderer.h"
#include "engine/syntax/context.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

// Copies by iterator range, so zero bytes in image data are kept; building from a char pointer
// would stop at the first one.
std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A page of 200 x 200 points drawing `content`; its XObject resources are
// `xobjects`, and `more` writes the objects from 5 on.
Document page_doc(Context& context, const std::string& xobjects, const std::string& content,
                  const std::function<void(test::PdfBuilder&)>& more) {
  // Objects 1 to 4 are the catalog, page tree, page and content stream, and the page refers to
  // them by these numbers. An object that `more` adds must therefore use 5 or above, and `more`
  // has to run before finish_table closes the file.
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << " + xobjects +
               " >> >> /Contents 4 0 R >>");
  b.add_stream(4, "", content);
  more(b);
  b.finish_table("/Root 1 0 R");
  auto doc = Document::open(test::to_bytes(b.text()), context);
  EXPECT_TRUE(doc.has_value());
  return std::move(*doc);
}

RenderedPage render(const Document& doc) {
  // A failed render records a test failure and yields a page with no pixels. Two failed renders
  // would compare equal, so a test that compares pages should also check that one of them is not
  // empty.
  auto page = rasterize_page(doc, 0, {});
  EXPECT_TRUE(page.has_value());
  return page ? std::move(*page) : RenderedPage{};
}

// RGB samples of a colour ramp.
Bytes ramp(std::uint32_t width, std::uint32_t height) {
  Bytes out;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Dividing by the width keeps the ramp below 255: for 16 columns the last red value is 15 *
      // 255 / 16 = 239. Blue wraps instead, so at (15, 15) it is (105 + 195) % 256 = 44.
      // Neighbouring pixels differ, which makes a misplaced row or column show up in the
      // comparison.
      out.push_back(static_cast<std::uint8_t>(x * 255 / width));
      out.push_back(static_cast<std::uint8_t>(y * 255 / height));
      out.push_back(static_cast<std::uint8_t>((x * 7 + y * 13) % 256));
    }
  }
  return out;
}

// The size and colour space here must match ramp(16, 16), which gives 16 * 16 * 3 = 768 bytes.
constexpr const char* kRampImage = "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB "
                                   "/BitsPerComponent 8";
// Five uses at three sizes: drawn larger than the image, and reduced twice.
constexpr const char* kFiveUses =
    "q 120 0 0 120 0 0 cm /A Do Q q 8 0 0 8 130 10 cm /B Do Q q 8 0 0 8 150 10 cm /C Do Q "
    "q 3 0 0 3 130 40 cm /D Do Q q 3 0 0 3 150 40 cm /E Do Q";

TEST(ImageCache, APictureDrawnManyTimesIsDecodedOncePerReductionAndPaintsAsCopiesDo) {
  const Bytes samples = ramp(16, 16);
  Context shared_context;
  // All five names lead to object 5, while the other document gives each name its own object with
  // the same bytes. The pages must look the same and differ only in how many entries they leave in
  // the cache.
  const Document shared = page_doc(shared_context, "/A 5 0 R /B 5 0 R /C 5 0 R /D 5 0 R /E 5 0 R", kFiveUses,
                                   [&](test::PdfBuilder& b) { b.add_stream(5, kRampImage, as_text(samples)); });
  Context copies_context;
  const Document copies = page_doc(copies_context, "/A 5 0 R /B 6 0 R /C 7 0 R /D 8 0 R /E 9 0 R", kFiveUses,
                                   [&](test::PdfBuilder& b) {
                                     for (int id = 5; id <= 9; ++id) b.add_stream(id, kRampImage, as_text(samples));
                                   });
  const RenderedPage once = render(shared);
  const RenderedPage each = render(copies);
  ASSERT_FALSE(once.pixels.empty());
  EXPECT_EQ(once.pixels, each.pixels);
  // One entry per reduction drawn (1, 2 and 5), not one per use.
  EXPECT_EQ(image_cache(shared_context).entries(), 3u);
  // Equal bytes in different objects are not merged: each of the five objects is drawn once, at
  // one reduction, and so leaves one entry.
  EXPECT_EQ(image_cache(copies_context).entries(), 5u);
  // A second render finds them all.
  EXPECT_EQ(render(shared).pixels, once.pixels);
  EXPECT_EQ(image_cache(shared_context).entries(), 3u);
}

std::array<int, 3> rgb_at(const RenderedPage& page, std::uint32_t x, std::uint32_t y) {
  // Rows are stored top to bottom without gaps at four bytes a pixel; the fourth byte is left out
  // of the result. For a page 200 wide, (100, 100) starts at byte (100 * 200 + 100) * 4 = 80400.
  const std::size_t at = (std::size_t{y} * page.width + x) * 4;
  return {page.pixels[at], page.pixels[at + 1], page.pixels[at + 2]};
}

TEST(ImageCache, AnEditedImageOrSoftMaskIsNeverPaintedStaleAndOtherEditsKeepTheEntry) {
  Context context;
  Document doc = page_doc(context, "/A 5 0 R", "q 200 0 0 200 0 0 cm /A Do Q", [](test::PdfBuilder& b) {
    // The length is passed explicitly because the sample holds zero bytes, which would otherwise
    // end the string after the red value.
    b.add_stream(5, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB "
                    "/BitsPerComponent 8 /SMask 6 0 R",
                 std::string("\xFF\x00\x00", 3));
    b.add_stream(6, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                 std::string("\xFF", 1));
  });
  ImageCache& cache = image_cache(context);
  EXPECT_EQ(rgb_at(render(doc), 100, 100), (std::array<int, 3>{255, 0, 0}));
  // The third argument is the reduction. A single pixel stretched over the whole page is not
  // reduced at all, so its entry is found under 1. This also proves that the later misses come
  // from the edits and not from an entry that was never stored.
  ASSERT_TRUE(cache.find(doc, {5, 0}, 1));

  // Edits elsewhere leave the entry standing.
  doc.objects[{9, 0}] = Object::integer(1);
  EXPECT_TRUE(cache.find(doc, {5, 0}, 1));

  // The dictionary is copied so that the new stream keeps its size, colour space and SMask
  // reference; only the sample changes, from red to blue.
  Dictionary image_dict = doc.object_opt({5, 0})->as_stream()->dict;
  doc.objects[{5, 0}] = Object::stream(image_dict, Bytes{0, 0, 255});
  // Asked before the next render, so the cache has to notice the replaced object at lookup, not
  // only when a new picture is stored.
  EXPECT_FALSE(cache.find(doc, {5, 0}, 1));
  EXPECT_EQ(rgb_at(render(doc), 100, 100), (std::array<int, 3>{0, 0, 255}));

  // The soft mask is the image's too: making it transparent shows the page.
  Dictionary mask_dict = doc.object_opt({6, 0})->as_stream()->dict;
  // Object 5 is untouched in this step. The entry can only be dropped if the cache also ties it to
  // the mask object that the image refers to.
  doc.objects[{6, 0}] = Object::stream(mask_dict, Bytes{0});
  EXPECT_EQ(rgb_at(render(doc), 100, 100), (std::array<int, 3>{255, 255, 255}));
}

TEST(ImageCache, StaysWithinItsLimitAndKeepsNothingLargerThanIt) {
  Context context;
  const Document doc = page_doc(context, "/A 5 0 R /B 6 0 R", "q 16 0 0 16 0 0 cm /A Do Q q 16 0 0 16 20 0 cm /B Do Q",
                                [](test::PdfBuilder& b) {
                                  b.add_stream(5, kRampImage, as_text(ramp(16, 16)));
                                  b.add_stream(6, kRampImage, as_text(ramp(16, 16)));
                                });
  ImageCache& cache = image_cache(context);
  // Exactly one 16 x 16 picture at three bytes a pixel, 768 bytes. Both pictures are drawn at
  // their own size, so the page needs two such entries and only one can stay.
  cache.set_limit(16 * 16 * 3);
  const RenderedPage limited = render(doc);
  EXPECT_EQ(cache.entries(), 1u);
  EXPECT_LE(cache.bytes(), 16u * 16 * 3);
  // Lowering the limit must evict at once, without waiting for a store. From here on neither
  // picture fits, so the render below has to paint correctly from decodes that are never kept.
  cache.set_limit(100);
  EXPECT_EQ(cache.entries(), 0u);
  EXPECT_EQ(render(doc).pixels, limited.pixels);
  EXPECT_EQ(cache.entries(), 0u);
}

TEST(ImageCache, AClosedDocumentsPicturesGoAtTheNextStore) {
  Context context;
  const auto one_image = [&] {
    return page_doc(context, "/A 5 0 R", "q 16 0 0 16 0 0 cm /A Do Q",
                    [](test::PdfBuilder& b) { b.add_stream(5, kRampImage, as_text(ramp(16, 16))); });
  };
  std::optional<Document> first = one_image();
  render(*first);
  EXPECT_EQ(image_cache(context).entries(), 1u);
  // Nothing is checked between closing the first document and rendering the second, since the old
  // entry may remain until something is stored. Both pictures are object 5 in the same Context, so
  // a count of 1 means the old entry went, and the find below shows that the second document's
  // entry is the one left.
  first.reset();
  const Document second = one_image();
  render(second);
  EXPECT_EQ(image_cache(context).entries(), 1u);
  EXPECT_TRUE(image_cache(context).find(second, {5, 0}, 1));
}

TEST(ImageCache, PagesRenderedOnSeveralThreadsShareItAndPaintAlike) {
  Context context;
  const Document doc = page_doc(context, "/A 5 0 R /B 5 0 R /C 5 0 R /D 5 0 R /E 5 0 R", kFiveUses,
                                [](test::PdfBuilder& b) { b.add_stream(5, kRampImage, as_text(ramp(16, 16))); });
  const RenderedPage alone = render(doc);
  // Sized before any thread starts and never resized, so each thread can write its own element
  // through a reference that stays valid.
  std::vector<RenderedPage> pages(4);
  std::vector<std::thread> threads;
  for (int round = 0; round < 3; ++round) {
    // Emptying the cache each round makes the four threads look up, decode and store the same
    // pictures at the same time, instead of only reading entries left by an earlier render.
    image_cache(context).clear();
    for (RenderedPage& page : pages) threads.emplace_back([&doc, &page] { page = render(doc); });
    // Every thread is joined before the vector is cleared, because destroying a joinable
    // std::thread ends the program. Joining also makes the pages safe to read.
    for (std::thread& t : threads) t.join();
    threads.clear();
    for (const RenderedPage& page : pages) EXPECT_EQ(page.pixels, alone.pixels);
  }
}

// Mask bits of a pattern with lines, dots and solid areas.
Bytes mask_bits(std::uint32_t width, std::uint32_t height) {
  // Each row starts on a whole byte: 37 columns take (37 + 7) / 8 = 5 bytes, with 3 unused bits
  // that stay 0.
  const std::size_t row = (std::size_t{width} + 7) / 8;
  Bytes out(row * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool set =
          (x % 17 == 3) || (y % 11 < 2) || ((x * 31 + y * 7) % 23 == 0) || (x > width / 2 && y > height / 2);
      // The leftmost pixel is the highest bit, so x = 9 sets 0x40 in the row's second byte.
      if (set) out[y * row + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
  }
  return out;
}

Canvas blank(std::uint32_t size) {
  auto c = Canvas::create(size, size, {1, 1, 1, 1});
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// Paints the stencil mask object 5 of `doc` (drawn `drawn` points wide)
// from its object, and an image of the fill colour whose opacity is
// `plane` (the mask's 0 or 255 per pixel), which the image reduction
// averages as it always has; the two must agree.
void expect_paints_as_plane(const Document& doc, Context& context, const Bytes& plane, std::uint32_t width,
                            std::uint32_t height, double drawn) {
  ContentItem::Image eager;
  eager.alpha = plane;
  // The same colour as the mask's fill below, as bytes: 0.2, 0.4 and 0.8 times 255 give 51, 102
  // and 204. The two must be changed together.
  for (std::size_t i = 0; i < plane.size(); ++i) eager.samples.insert(eager.samples.end(), {51, 102, 204});
  eager.width = width;
  eager.height = height;
  // The picture is drawn at 0.8 of its width in height, so the two directions scale by different
  // factors, and it sits off the canvas corner.
  eager.ctm = {drawn, 0, 0, drawn * 0.8, 3, 5};
  ContentItem::Image deferred;
  deferred.width = width;
  deferred.height = height;
  deferred.is_mask = true;
  deferred.fill_color = {0.2, 0.4, 0.8};
  deferred.ctm = eager.ctm;
  // No samples or alpha are set, so the painter has to fetch the mask through the document and
  // cache passed in the PaintContext.
  deferred.source = doc.object_opt({5, 0});
  deferred.source_id = ObjectId{5, 0};

  Canvas from_plane = blank(120);
  paint_image_item(from_plane, eager);
  Canvas from_mask = blank(120);
  paint_image_item(from_mask, deferred, PaintContext{.document = &doc, .images = &image_cache(context)});
  EXPECT_EQ(from_mask.pixels, from_plane.pixels);
  // Guards the comparison above, which would also hold if neither item painted anything.
  EXPECT_NE(from_mask.pixels, blank(120).pixels);
}

std::string mask_dict(std::uint32_t width, std::uint32_t height, const std::string& more) {
  return "/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(height) +
         " /ImageMask true" + more;
}

TEST(ImageCache, StencilMasksPaintFromTheirBitsAsFromTheirBytePlanes) {
  struct Case {
    std::uint32_t width, height;
    bool invert;
    bool truncated;  // the data stops halfway down
    double drawn;    // points on each side, on a 120-pixel canvas
  };
  // The widths run from enlarged (37 drawn 100 wide) to strongly reduced (1001 drawn 9 wide, about
  // 111 to 1). Widths such as 37, 300 and 1001 leave padding bits at the row ends, while 64 leaves
  // none. Drawn at 120 from x = 3, a mask runs past the right edge of the canvas.
  constexpr Case kCases[] = {
      {37, 23, false, false, 100},  {37, 23, true, false, 100}, {300, 200, false, false, 37},
      {300, 200, true, true, 37},   {300, 200, false, true, 12}, {1001, 700, false, false, 9},
      {1001, 700, true, false, 120}, {64, 64, false, false, 30},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " invert " << c.invert << " truncated "
                                    << c.truncated << " drawn " << c.drawn);
    Bytes bits = mask_bits(c.width, c.height);
    if (c.truncated) bits.resize(bits.size() / 2);
    Context context;
    const Document doc = page_doc(context, "/M 5 0 R", "", [&](test::PdfBuilder& b) {
      b.add_stream(5, mask_dict(c.width, c.height, c.invert ? " /Decode [1 0]" : ""), as_text(bits));
    });
    // The expected plane is built from the same bits, shortened or not, so the painter must treat
    // missing rows and an inverted Decode just as expand_image_mask does.
    expect_paints_as_plane(doc, context, mask_samples_to_alpha(expand_image_mask(bits, c.width, c.height, c.invert)),
                           c.width, c.height, c.drawn);
  }
}

TEST(ImageCache, FaxMasksReducedWhileTheyDecodePaintAsTheirBytePlanes) {
  // One coded line of 30 columns (white 10, black 10, white 10) and two
  // lines the data never reaches, with BlackIs1 and Decode both ways, drawn
  // larger than the mask and at a third of its size.
  const Bytes line = {0b00111000, 0b01000011, 0b10000000};
  for (const bool black_is_1 : {false, true}) {
    for (const bool invert : {false, true}) {
      // At 10 wide the 30 columns shrink by 3, but the 3 rows are still stretched over 8, so one
      // case mixes reduction across with enlargement down.
      for (const double drawn : {100.0, 10.0}) {
        SCOPED_TRACE(testing::Message() << "BlackIs1 " << black_is_1 << " invert " << invert << " drawn " << drawn);
        const std::string parms =
            std::string(" /Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 30 /Rows 3 /BlackIs1 ") +
            (black_is_1 ? "true" : "false") + " >>" + (invert ? " /Decode [1 0]" : "");
        Context context;
        const Document doc = page_doc(context, "/M 5 0 R", "", [&](test::PdfBuilder& b) {
          b.add_stream(5, mask_dict(30, 3, parms), as_text(line));
        });
        // These bits have BlackIs1 applied but not Decode, which is why `invert` is handed to
        // expand_image_mask separately.
        const auto bits = decode_stencil_bits(doc, *doc.object_opt({5, 0}), nullptr);
        ASSERT_TRUE(bits);
        expect_paints_as_plane(doc, context, mask_samples_to_alpha(expand_image_mask(bits->data, 30, 3, invert)), 30,
                               3, drawn);
      }
    }
  }
}

TEST(ImageCache, FaxRowsComeAsBitsWithTheirPaddingClear) {
  // One coded line of 30 columns, white 10, black 10, white 10, and two
  // lines the data never reaches: bit rows agree with the plane of bytes,
  // with BlackIs1 or without.
  const Bytes line = {0b00111000, 0b01000011, 0b10000000};
  for (const bool black_is_1 : {false, true}) {
    SCOPED_TRACE(black_is_1);
    Dictionary parms;
    parms.set("K", Object::integer(0));
    parms.set("Columns", Object::integer(30));
    parms.set("Rows", Object::integer(3));
    parms.set("BlackIs1", Object::boolean(black_is_1));
    const Object parms_object = Object::dictionary(parms);
    const auto plane = decode_fax_plane(line, read_fax_params(nullptr, &parms_object, 30, 3));
    const auto rows = decode_ccitt(nullptr, line, &parms_object, 30, 3);
    ASSERT_TRUE(plane && rows);
    // 30 columns need 4 bytes a row, so three rows make 12.
    ASSERT_EQ(rows->size(), 12u);
    Bytes packed(12, 0);
    for (std::size_t y = 0; y < 3; ++y) {
      // The loop stops at column 30, so the last two bits of each row stay 0 even where white is
      // stored as 1. The coded line then packs to FF C0 0F FC; inverting whole bytes would give FF
      // at the end and fail.
      for (std::size_t x = 0; x < 30; ++x) {
        if ((*plane)[y * 30 + x] >= 128) packed[y * 4 + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
      }
    }
    EXPECT_EQ(*rows, packed);
  }
}

TEST(ImageCache, AJpegDrawnSmallIsDecodedReducedAndLooksAsTheFullDecodeReduced) {
  constexpr std::uint32_t kWidth = 800, kHeight = 96;
  Bytes samples;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      // A smooth wave between 28 and 228, a slow vertical ramp and, in blue, hard steps every 100
      // columns. The steps do not fall on multiples of 8, so some reduced pixels average across an
      // edge.
      samples.push_back(static_cast<std::uint8_t>(128 + 100 * std::sin(x / 40.0)));
      samples.push_back(static_cast<std::uint8_t>(y * 2));
      samples.push_back(static_cast<std::uint8_t>((x / 100) % 2 ? 200 : 40));
    }
  }
  const auto jpeg = encode_jpeg_rgb(samples, kWidth, kHeight);
  ASSERT_TRUE(jpeg);
  const auto eighth = decode_dct(*jpeg, 8);
  ASSERT_TRUE(eighth);
  // Both sides are multiples of 8, so the reduced sizes are exact and do not depend on how a
  // remainder is rounded.
  EXPECT_EQ(eighth->width, 100u);
  EXPECT_EQ(eighth->height, 12u);

  const std::string dict = "/Type /XObject /Subtype /Image /Width 800 /Height 96 /ColorSpace /DeviceRGB "
                           "/BitsPerComponent 8 /Filter /DCTDecode";
  Context context;
  const Document doc = page_doc(context, "/J 5 0 R /K 6 0 R", "", [&](test::PdfBuilder& b) {
    b.add_stream(5, dict, as_text(*jpeg));
    b.add_stream(6, dict + " /SMask 7 0 R", as_text(*jpeg));
    b.add_stream(7, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                 std::string("\xFF", 1));
  });
  const auto reduced = decode_image_reduced(doc, *doc.object_opt({5, 0}), nullptr, 4);
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced->width, 200u);
  EXPECT_EQ(reduced->height, 24u);
  // Masked images are decoded at full size: their mask is sized to it.
  EXPECT_FALSE(decode_image_reduced(doc, *doc.object_opt({6, 0}), nullptr, 4));

  // Drawn at a ninth of its size, the reduced decode paints what the full
  // decode reduced painted, to within the rounding of the two averages.
  const auto full = decode_image(doc, *doc.object_opt({5, 0}), nullptr, 0);
  ASSERT_TRUE(full);
  ContentItem::Image eager;
  eager.samples = full->samples;
  eager.width = kWidth;
  eager.height = kHeight;
  // 800 / 88 and 96 / 10.6 are both just over 9.
  eager.ctm = {88, 0, 0, 10.6, 0, 40};
  ContentItem::Image deferred = eager;
  // Width and height stay those of the full image; only the samples go, so the pixels must come
  // from object 5.
  deferred.samples.clear();
  deferred.source = doc.object_opt({5, 0});
  deferred.source_id = ObjectId{5, 0};
  Canvas from_full = blank(90);
  paint_image_item(from_full, eager);
  Canvas from_reduced = blank(90);
  paint_image_item(from_reduced, deferred, PaintContext{.document = &doc, .images = &image_cache(context)});
  ASSERT_EQ(from_full.pixels.size(), from_reduced.pixels.size());
  double total = 0;
  int worst = 0;
  for (std::size_t i = 0; i < from_full.pixels.size(); ++i) {
    const int d = std::abs(int{from_full.pixels[i]} - int{from_reduced.pixels[i]});
    total += d;
    worst = std::max(worst, d);
  }
  // The mean runs over all 90 * 90 * 4 = 32400 bytes, including the white around the picture, so
  // it bounds the summed difference at 48600. The limit on the worst byte catches a large error
  // confined to a few pixels, which the mean would hide.
  EXPECT_LT(total / static_cast<double>(from_full.pixels.size()), 1.5);
  EXPECT_LT(worst, 40);
  EXPECT_NE(from_full.pixels, blank(90).pixels);
}

}  // namespace
}  // namespace parvela::engine
