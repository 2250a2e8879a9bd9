/*
 * Overwrites the pixels of PDF images that lie under redaction areas and emits either an update
 * that replaces the image, a draw of a new image, or nothing. For an image XObject, the bounding
 * box of the placement is first compared with the areas; the pixels are then blanked in the
 * image's own colour space if it is a simple lossless kind, and otherwise after decoding to RGB or
 * a mask. Images blanked in place are remembered in the rewrite context, so a later draw of the
 * same object starts from the blanked pixels. Inline images take a shorter path that decodes,
 * blanks and writes the data straight back into the content.
 */
#include "engine/redaction/image_redact.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>

#include <jpeglib.h>

#include "engine/content/content_tokenizer.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/filters.h"

namespace parvela::engine::redaction {

namespace {

// Strict comparisons mean that boxes which only share an edge do not overlap: an image ending at x
// = 100 is left alone by an area starting at x = 100. Comparisons with NaN are false, so such a
// box overlaps nothing.
bool overlaps(const Rect& a, const Rect& box) {
  return box[2] > a[0] && box[0] < a[2] && box[3] > a[1] && box[1] < a[3];
}

// Edges may coincide here, unlike in overlaps, so an area drawn exactly on the image's box counts
// as covering it whole.
bool contains(const Rect& a, const Rect& box) {
  return a[0] <= box[0] && box[2] <= a[2] && a[1] <= box[1] && box[3] <= a[3];
}

// NaN has to be caught first, because clamp would pass it through and converting it to an integer
// is undefined. Halves round up, so 0.5 gives 127.5 and then 128.
std::uint8_t component_byte(double c) {
  if (std::isnan(c)) return 0;
  const double v = std::round(std::clamp(c, 0.0, 1.0) * 255.0);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Takes the upper quartile of each channel over a band of pixels around the span. The channels are
// sorted separately, so the result may be a mix that no single pixel has. White is returned when
// the band holds no pixels, as when the span fills the image. The caller must pass r1 >= r0, since
// the subtraction is unsigned.
std::array<std::uint8_t, 3> sample_ring(const DecodedImage& image, std::size_t r0, std::size_t r1, std::size_t c0,
                                        std::size_t c1) {
  // The band is a sixth of the span's height, kept between 2 and 8 pixels: 30 rows give 5, 12 rows
  // give 2 and 90 rows give 8.
  std::size_t m = (r1 - r0) / 6;
  if (m < 3) m = 2;
  if (m > 8) m = 8;
  const std::size_t w = image.width, h = image.height;
  // The start is compared before subtracting because the indices are unsigned and would wrap near
  // the top or left edge.
  const std::size_t rows_from = r0 >= m ? r0 - m : 0, rows_to = std::min(h, r1 + m);
  const std::size_t cols_from = c0 >= m ? c0 - m : 0, cols_to = std::min(w, c1 + m);
  std::array<std::vector<std::uint8_t>, 3> values;
  for (std::size_t i = rows_from; i < rows_to; ++i) {
    for (std::size_t j = cols_from; j < cols_to; ++j) {
      // Pixels inside the span are left out, so the fill colour does not depend on what is being
      // hidden.
      if (i >= r0 && i < r1 && j >= c0 && j < c1) continue;
      const std::size_t at = (i * w + j) * 3;
      if (at + 2 >= image.samples.size()) continue;
      for (std::size_t k = 0; k < 3; ++k) values[k].push_back(image.samples[at + k]);
    }
  }
  std::array<std::uint8_t, 3> out{255, 255, 255};
  for (std::size_t k = 0; k < 3; ++k) {
    if (values[k].empty()) return {255, 255, 255};
    std::sort(values[k].begin(), values[k].end());
    // With 10 values this picks index 7, so three dark text pixels among seven light ones still
    // give the light background. The index stays below the size for every non-empty list.
    out[k] = values[k][3 * values[k].size() / 4];
  }
  return out;
}

// libjpeg reports fatal errors through a callback that must not return.
struct JpegError {
  // Must stay the first member: jpeg_fail receives a pointer to this part and casts it to the
  // whole struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which ends the process. The jump lands in the setjmp of
// jpeg_encode_raw, which must still be running.
[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

// Drops the warnings and trace messages that libjpeg would otherwise print to stderr.
void jpeg_quiet(j_common_ptr, int) {}

// Everything the encoder touches between setjmp and a jump back is plain
// data, so no destructor is skipped.
bool jpeg_encode_raw(const std::uint8_t* samples, unsigned width, unsigned height, int components, int quality,
                     unsigned char** out, unsigned long* out_size) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  // The handlers and the jump target are set before jpeg_create_compress because that call can
  // already fail. setjmp returns 0 the first time and 1 after jpeg_fail, which leads to the
  // cleanup here.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // With a null buffer and zero size from the caller, libjpeg allocates the output itself with
  // malloc and stores the pointer and length through these arguments.
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The cast is needed because libjpeg's row type is not const, although the compressor only
    // reads the rows. jpeg_write_scanlines advances next_scanline, which ends the loop.
    JSAMPROW row = const_cast<JSAMPROW>(samples + static_cast<std::size_t>(cinfo.next_scanline) * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// The caller supplies the entries that vary, such as colour space, bit depth and filter, and the
// data must already be encoded as that filter says. The dictionary is taken by value so that it
// can be moved into the stream.
Object image_stream(std::uint32_t width, std::uint32_t height, Dictionary extra, Bytes data) {
  extra.set("Type", Object::name("XObject"));
  extra.set("Subtype", Object::name("Image"));
  extra.set("Width", Object::integer(width));
  extra.set("Height", Object::integer(height));
  return Object::stream(std::move(extra), std::move(data));
}

// A null result stands for a scope without resources; the decoding functions take it in that form.
const Object* scope_resources(const ResourceScope& scope) {
  return scope.resources ? &*scope.resources : nullptr;
}

}  // namespace

// All four corners are mapped because a rotation or shear can make any of them the extreme one.
// For the matrix 0 100 -50 0 50 0 the corners are (50,0), (50,100), (0,0) and (0,100), so the box
// is 0 0 50 100.
Rect image_box(const Matrix6& m) {
  Rect box{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
           -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (auto [u, v] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) {
    const double x = m[0] * u + m[2] * v + m[4], y = m[1] * u + m[3] * v + m[5];
    // A NaN coordinate is skipped. If all four are NaN on one axis, that axis keeps its inverted
    // infinite limits, which overlaps reports as no overlap.
    if (!std::isnan(x)) {
      box[0] = std::min(box[0], x);
      box[2] = std::max(box[2], x);
    }
    if (!std::isnan(y)) {
      box[1] = std::min(box[1], y);
      box[3] = std::max(box[3], y);
    }
  }
  return box;
}

// Marks are matched to areas by index, so both lists must keep the same order. An area with no
// mark at its index keeps the AreaFill defaults: black, without sampling.
std::vector<AreaFill> area_fills_for_image(const RewriteContext& context, const Rect& box) {
  std::vector<AreaFill> fills;
  for (std::size_t i = 0; i < context.areas.size(); ++i) {
    if (!overlaps(context.areas[i], box)) continue;
    AreaFill fill;
    fill.rect = context.areas[i];
    // Each area keeps its own colour: two marks of different colours over
    // one image must not both take the first one's.
    if (i < context.marks.size()) {
      fill.sample_surroundings = context.marks[i].match_background;
      fill.color = context.marks[i].interior_color;
    }
    fills.push_back(fill);
  }
  return fills;
}

namespace {

// The rows and columns of an image that one area may cover, and the test
// of whether a pixel's centre lies in it.
struct CoveredPixels {
  // Half-open ranges: rows r0 to r1 - 1 and columns c0 to c1 - 1. They bound the area in pixel
  // space, so under a rotated matrix they also take in pixels outside the area, and contains must
  // still be asked for each one.
  std::size_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
  Matrix6 m{};
  Rect area{};
  double width = 0, height = 0;
  // Maps the pixel's centre through the matrix to page space. Row 0 is the top of the image while
  // v grows upwards, hence the 1 minus: in an image 4 pixels high, row 0 has v = 0.875. Points on
  // the area's edge count as inside.
  bool contains(std::size_t i, std::size_t j) const {
    const auto [a, b, c, d, e, f] = m;
    const double u = (static_cast<double>(j) + 0.5) / width, v = 1 - (static_cast<double>(i) + 0.5) / height;
    const double x = a * u + c * v + e, y = b * u + d * v + f;
    return area[0] <= x && x <= area[2] && area[1] <= y && y <= area[3];
  }
};

// Maps the area's corners back into the unit square and scales them to pixels. For a 400 by 200
// image under the matrix 200 0 0 100 50 50, the area 100 100 150 150 gives u from 0.25 to 0.5 and
// v from 0.5 to 1, so columns 100 to 200 and rows 0 to 100.
std::optional<CoveredPixels> covered_pixels(std::uint32_t width, std::uint32_t height, const Matrix6& m,
                                            const Rect& r) {
  const auto [a, b, c, d, e, f] = m;
  const double det = a * d - b * c;
  // The negated comparison also rejects a NaN determinant, which a plain "less than" would let
  // through. A determinant near zero means the image is flattened to a line or a point and the
  // matrix has no usable inverse.
  if (!(std::fabs(det) >= 1e-12) || width == 0 || height == 0) return std::nullopt;
  if (!overlaps(r, image_box(m))) return std::nullopt;
  const Matrix6 inv{d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
  const double W = width, H = height;
  double umin = std::numeric_limits<double>::infinity(), vmin = umin, umax = -umin, vmax = -umin;
  for (auto [x, y] : {std::pair{r[0], r[1]}, {r[2], r[1]}, {r[0], r[3]}, {r[2], r[3]}}) {
    const double u = inv[0] * x + inv[2] * y + inv[4], v = inv[1] * x + inv[3] * y + inv[5];
    umin = std::min(umin, u);
    umax = std::max(umax, u);
    vmin = std::min(vmin, v);
    vmax = std::max(vmax, v);
  }
  // Clamping comes before the conversion because casting a negative or too large double to an
  // unsigned integer is undefined.
  const auto clamp_index = [](double v, double hi) {
    if (std::isnan(v)) return std::size_t{0};
    return static_cast<std::size_t>(std::clamp(v, 0.0, hi));
  };
  CoveredPixels out;
  out.c0 = clamp_index(std::floor(umin * W), W);
  out.c1 = clamp_index(std::ceil(umax * W), W);
  // The flip swaps the limits: the largest v gives the first row and the smallest v the end row.
  // Floor and ceil widen the range so that partly covered pixels are still tested.
  out.r0 = clamp_index(std::floor((1 - vmax) * H), H);
  out.r1 = clamp_index(std::ceil((1 - vmin) * H), H);
  // A returned span is never empty, so the differences r1 - r0 and c1 - c0 that callers form
  // cannot wrap.
  if (out.c0 >= out.c1 || out.r0 >= out.r1) return std::nullopt;
  out.m = m;
  out.area = r;
  out.width = W;
  out.height = H;
  return out;
}

}  // namespace

// Works on RGB samples, three bytes per pixel, or on a mask with one byte per pixel. Fills are
// applied in order, so where two areas overlap the later one wins, and sampling for a later area
// sees what earlier ones painted.
void blank_image_pixels(DecodedImage& image, const Matrix6& m, const std::vector<AreaFill>& fills) {
  for (const AreaFill& fill : fills) {
    auto span = covered_pixels(image.width, image.height, m, fill.rect);
    if (!span) continue;
    std::array<std::uint8_t, 3> color{component_byte(fill.color[0]), component_byte(fill.color[1]),
                                      component_byte(fill.color[2])};
    if (fill.sample_surroundings && !image.is_mask) color = sample_ring(image, span->r0, span->r1, span->c0, span->c1);
    for (std::size_t i = span->r0; i < span->r1; ++i) {
      for (std::size_t j = span->c0; j < span->c1; ++j) {
        if (!span->contains(i, j)) continue;
        const std::size_t pixel = i * image.width + j;
        if (image.is_mask) {
          // A mask has no colour of its own, so the fill colour is ignored. Zero is packed by
          // pack_bits_msb as a 1 bit, which a stencil mask leaves unpainted by default.
          if (pixel < image.samples.size()) image.samples[pixel] = 0;
        } else if (pixel * 3 + 2 < image.samples.size()) {
          for (std::size_t k = 0; k < 3; ++k) image.samples[pixel * 3 + k] = color[k];
        }
        // The fill is made opaque, which also removes the outline that the old alpha values would
        // have kept in the soft mask.
        if (image.alpha && pixel < image.alpha->size()) (*image.alpha)[pixel] = 255;
      }
    }
  }
}

// Filter may be one name or an array forming a chain, and either it or the array's elements may be
// references. One DCTDecode anywhere in the chain is enough.
bool image_uses_dct(const Document& document, const Object& image) {
  const Object* filter = image.dict_get("Filter");
  if (!filter) return false;
  const Object& resolved = document.resolve(*filter);
  if (auto name = resolved.as_name()) return *name == "DCTDecode";
  if (const Array* list = resolved.as_array()) {
    for (const Object& element : *list) {
      auto name = document.resolve(element).as_name();
      if (name && *name == "DCTDecode") return true;
    }
  }
  return false;
}

std::optional<Bytes> encode_jpeg_q90(ByteSpan samples, std::uint16_t width, std::uint16_t height, bool gray) {
  return encode_jpeg(samples, width, height, gray, 90);
}

// Dimensions are 16 bits wide because that is what a JPEG header can hold. Samples that are too
// short for the dimensions are refused up front, since the encoder reads whole rows without
// knowing the buffer's length.
std::optional<Bytes> encode_jpeg(ByteSpan samples, std::uint16_t width, std::uint16_t height, bool gray,
                                 int quality) {
  const std::size_t components = gray ? 1 : 3;
  if (width == 0 || height == 0 || samples.size() < std::size_t{width} * height * components) return std::nullopt;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok =
      jpeg_encode_raw(samples.data(), width, height, static_cast<int>(components), quality, &buffer, &size);
  std::optional<Bytes> out;
  if (ok && buffer) out = Bytes(buffer, buffer + size);
  // The buffer came from libjpeg's malloc, so it is released with free after its bytes have been
  // copied out.
  std::free(buffer);
  return out;
}

// A width of 10 gives 2 bytes per row, and pixel 9 clears bit 0x40 of the second byte. Since every
// bit starts as 1, the padding and pixels missing from a short input stay 1.
Bytes pack_bits_msb(ByteSpan pixels, std::uint32_t width, std::uint32_t height) {
  const std::size_t row_bytes = (std::size_t{width} + 7) / 8;
  Bytes out(row_bytes * height, 0xFF);
  for (std::size_t i = 0; i < height; ++i) {
    for (std::size_t k = 0; k < width; ++k) {
      const std::size_t at = i * width + k;
      if (at < pixels.size() && pixels[at] != 0) {
        out[i * row_bytes + k / 8] &= static_cast<std::uint8_t>(~(0x80u >> (k % 8)));
      }
    }
  }
  return out;
}

// The three sample bytes are stored as they are, so the dictionary has no Filter entry.
Object black_pixel_image() {
  Dictionary d;
  d.set("ColorSpace", Object::name("DeviceRGB"));
  d.set("BitsPerComponent", Object::integer(8));
  return image_stream(1, 1, std::move(d), Bytes{0, 0, 0});
}

Bytes deflate_or_copy(ByteSpan data) {
  if (auto packed = flate_encode(data)) return std::move(*packed);
  return Bytes(data.begin(), data.end());
}

// Picks the smallest form that fits the pixels: one bit for masks and for pure black and white,
// 8-bit grey when the channels are equal, RGB otherwise. A single (128,128,128) pixel among black
// and white ones is enough to choose 8-bit grey. jpeg_allowed permits JPEG only for the grey and
// RGB forms.
EncodedImage encode_redacted_image(const DecodedImage& image, bool jpeg_allowed) {
  EncodedImage out;
  const std::uint32_t w = image.width, h = image.height;
  if (image.is_mask) {
    Dictionary d;
    d.set("ImageMask", Object::boolean(true));
    d.set("BitsPerComponent", Object::integer(1));
    d.set("Filter", Object::name("FlateDecode"));
    out.image = image_stream(w, h, std::move(d), deflate_or_copy(pack_bits_msb(image.samples, w, h)));
    return out;
  }
  const std::size_t pixels = image.samples.size() / 3;
  bool colour = false, mid_grey = false;
  for (std::size_t p = 0; p < pixels; ++p) {
    const std::uint8_t r = image.samples[p * 3], g = image.samples[p * 3 + 1], b = image.samples[p * 3 + 2];
    if (r != g || g != b) {
      colour = true;
      // Stopping early can leave mid_grey unset, which does no harm because colour alone decides
      // the branch.
      break;
    }
    if (r != 0 && r != 255) mid_grey = true;
  }
  // Checked before the casts to 16 bits below, which would silently wrap a larger size. Such an
  // image, or one the JPEG encoder fails on, goes to the lossless branch.
  const bool jpeg_size = w < 65536 && h < 65536;
  Dictionary d;
  if (colour || mid_grey) {
    Bytes samples;
    if (colour) {
      samples = image.samples;
    } else {
      samples.reserve(pixels);
      for (std::size_t p = 0; p < pixels; ++p) samples.push_back(image.samples[p * 3]);
    }
    d.set("ColorSpace", Object::name(colour ? "DeviceRGB" : "DeviceGray"));
    d.set("BitsPerComponent", Object::integer(8));
    std::optional<Bytes> jpeg;
    if (jpeg_allowed && jpeg_size) {
      jpeg = encode_jpeg_q90(samples, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), !colour);
    }
    if (jpeg) {
      d.set("Filter", Object::name("DCTDecode"));
      out.image = image_stream(w, h, std::move(d), std::move(*jpeg));
    } else {
      d.set("Filter", Object::name("FlateDecode"));
      out.image = image_stream(w, h, std::move(d), deflate_or_copy(samples));
    }
  } else {
    Bytes bits;
    bits.reserve(pixels);
    // The flag means black: pack_bits_msb turns it into a 0 bit, which is black in one-bit
    // DeviceGray.
    for (std::size_t p = 0; p < pixels; ++p) bits.push_back(image.samples[p * 3] < 128 ? 1 : 0);
    d.set("ColorSpace", Object::name("DeviceGray"));
    d.set("BitsPerComponent", Object::integer(1));
    d.set("Filter", Object::name("FlateDecode"));
    out.image = image_stream(w, h, std::move(d), deflate_or_copy(pack_bits_msb(bits, w, h)));
  }
  // Transparency goes into a separate grey image that is never JPEG-encoded, so the alpha values
  // outside the areas stay exact.
  if (image.alpha) {
    Dictionary s;
    s.set("ColorSpace", Object::name("DeviceGray"));
    s.set("BitsPerComponent", Object::integer(8));
    s.set("Filter", Object::name("FlateDecode"));
    out.soft_mask = image_stream(w, h, std::move(s), deflate_or_copy(*image.alpha));
  }
  return out;
}

namespace {

// Filters that leave the samples exactly as they were written; an image
// behind any other (DCT, JPX, JBIG2, CCITT) is not redacted in place.
bool lossless_filters_only(const Document& doc, const Object& image) {
  // An image without a Filter holds raw samples and qualifies. In a chain every filter has to be
  // on the list, because one lossy step already changes the samples.
  const Object* filter = image.dict_get("Filter");
  if (filter == nullptr) return true;
  const Object& resolved = doc.resolve(*filter);
  auto lossless = [](const Object& o) {
    const std::string* n = o.as_name();
    return n != nullptr && (*n == "FlateDecode" || *n == "LZWDecode" || *n == "ASCIIHexDecode" ||
                            *n == "ASCII85Decode" || *n == "RunLengthDecode");
  };
  if (const Array* list = resolved.as_array()) {
    return std::all_of(list->begin(), list->end(), [&](const Object& o) { return lossless(doc.resolve(o)); });
  }
  return lossless(resolved);
}

// Components of a device-like space: a device name or an ICC profile's N.
std::optional<std::uint32_t> device_like_components(const Document& doc, const Object& space) {
  const Object& cs = doc.resolve(space);
  if (const std::string* n = cs.as_name()) {
    if (*n == "DeviceGray") return 1;
    if (*n == "DeviceRGB") return 3;
    if (*n == "DeviceCMYK") return 4;
    return std::nullopt;
  }
  const Array* a = cs.as_array();
  // An ICCBased space is a two-element array of the family name and the profile stream. Other
  // families give none, which sends the image to the RGB path.
  if (a == nullptr || a->size() != 2) return std::nullopt;
  const std::string* family = doc.resolve((*a)[0]).as_name();
  const Object& profile = doc.resolve((*a)[1]);
  if (family == nullptr || *family != "ICCBased" || profile.as_stream() == nullptr) return std::nullopt;
  const Object* n = profile.dict_get("N");
  const auto count = n != nullptr ? doc.resolve(*n).as_integer() : std::nullopt;
  if (!count || (*count != 1 && *count != 3 && *count != 4)) return std::nullopt;
  return static_cast<std::uint32_t>(*count);
}

// An RGB fill in a device-like space of n components (naive CMYK, whose
// black fill is pure K as a printer expects).
Bytes fill_components(const Rgb& fill, std::uint32_t n) {
  const double r = std::clamp(fill[0], 0.0, 1.0), g = std::clamp(fill[1], 0.0, 1.0), b = std::clamp(fill[2], 0.0, 1.0);
  if (n == 1) return {component_byte(0.299 * r + 0.587 * g + 0.114 * b)};
  if (n == 3) return {component_byte(r), component_byte(g), component_byte(b)};
  const double k = 1 - std::max({r, g, b});
  // Black is handled apart because the divisions below would be by zero.
  if (k >= 1) return {0, 0, 0, 255};
  return {component_byte((1 - r - k) / (1 - k)), component_byte((1 - g - k) / (1 - k)),
          component_byte((1 - b - k) / (1 - k)), component_byte(k)};
}

// An image in its own space, one byte per sample.
struct NativeImage {
  Bytes samples;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The stride of samples: pixel p starts at byte p * n. It is 1 while the image is indexed and
  // changes in expand_palette.
  std::uint32_t n = 1;  // samples per pixel
  Object space;         // written back as it is, unless the palette grows
  // Indexed images: the palette, base_n bytes per entry.
  bool indexed = false;
  // Meaningful only while indexed is true. base is the space the palette's colours are in, and
  // palette length is kept a multiple of base_n.
  Object base;
  std::uint32_t base_n = 0;
  Bytes palette;
};

// Accepts only images whose decoded bytes can be edited and written back unchanged otherwise: 8
// bits, lossless filters, a device-like or Indexed space. Anything else returns none, and the
// caller falls back to decoding to RGB.
std::optional<NativeImage> read_native(const Document& doc, const Object& image, const Object* resources) {
  if (image.dict_of() == nullptr) return std::nullopt;
  // These entries give the samples another meaning or tie them to a mask, which NativeImage has no
  // field for.
  for (const char* key : {"ImageMask", "SMask", "Mask", "Decode", "SMaskInData"}) {
    if (image.dict_get(key) != nullptr) return std::nullopt;
  }
  const Object* bpc = image.dict_get("BitsPerComponent");
  if (bpc == nullptr || doc.resolve(*bpc).as_integer() != 8) return std::nullopt;
  if (!lossless_filters_only(doc, image)) return std::nullopt;
  const Object* cs = image.dict_get("ColorSpace");
  if (cs == nullptr) return std::nullopt;
  NativeImage out;
  out.space = *cs;
  if (auto n = device_like_components(doc, *cs)) {
    out.n = *n;
  } else {
    const Array* a = doc.resolve(*cs).as_array();
    const std::string* family = a != nullptr && a->size() == 4 ? doc.resolve((*a)[0]).as_name() : nullptr;
    if (family == nullptr || *family != "Indexed") return std::nullopt;
    auto base_n = device_like_components(doc, (*a)[1]);
    auto hival = doc.resolve((*a)[2]).as_integer();
    if (!base_n || !hival || *hival < 0 || *hival > 255) return std::nullopt;
    const Object& lookup = doc.resolve((*a)[3]);
    Bytes table;
    if (const std::string* str = lookup.as_string()) {
      table.assign(str->begin(), str->end());
    } else if (lookup.as_stream() != nullptr) {
      table = content::page_content_bytes(doc, (*a)[3]);
    } else {
      return std::nullopt;
    }
    const std::size_t entries = static_cast<std::size_t>(*hival) + 1;
    // Makes the table exactly as long as hival promises, cutting extra bytes or padding with
    // zeros. A hival of 3 over an RGB base gives 4 entries and 12 bytes.
    table.resize(entries * *base_n, 0);
    out.indexed = true;
    out.n = 1;
    out.base = (*a)[1];
    out.base_n = *base_n;
    out.palette = std::move(table);
  }
  auto raw = decode_image_samples(doc, image, resources);
  // The component count must agree with the colour space, since all later indexing uses n as the
  // stride.
  if (!raw || raw->bits != 8 || raw->components != out.n) return std::nullopt;
  out.samples = std::move(raw->data);
  out.width = raw->width;
  out.height = raw->height;
  return out;
}

// Only for indexed images: base_n is 0 in the others, and this would divide by zero.
std::size_t palette_entries(const NativeImage& img) { return img.palette.size() / img.base_n; }

// The index of `colour` in the palette, added when the palette has room;
// none when it is full and lacks the colour.
std::optional<std::uint8_t> palette_index(NativeImage& img, const Bytes& colour) {
  for (std::size_t i = 0; i < palette_entries(img); ++i) {
    if (std::equal(colour.begin(), colour.end(), img.palette.begin() + static_cast<std::ptrdiff_t>(i * img.base_n)))
      return static_cast<std::uint8_t>(i);
  }
  // An index is one byte, so 256 entries are the limit; below it, the new last index is at most
  // 255.
  if (palette_entries(img) >= 256) return std::nullopt;
  img.palette.insert(img.palette.end(), colour.begin(), colour.end());
  return static_cast<std::uint8_t>(palette_entries(img) - 1);
}

// A full palette without the fill colour: the indices are replaced by the
// colours they stand for, in the palette's base space.
void expand_palette(NativeImage& img) {
  Bytes out;
  out.reserve(img.samples.size() * img.base_n);
  for (std::uint8_t index : img.samples) {
    const std::size_t at = std::size_t{index} * img.base_n;
    for (std::uint32_t k = 0; k < img.base_n; ++k) out.push_back(at + k < img.palette.size() ? img.palette[at + k] : 0);
  }
  img.samples = std::move(out);
  img.n = img.base_n;
  img.space = img.base;
  img.indexed = false;
}

// The most common pixel value of the ring of pixels around the span, for
// areas that take the colour of their surroundings.
Bytes ring_value(const NativeImage& img, const CoveredPixels& span) {
  const std::size_t m = std::clamp<std::size_t>((span.r1 - span.r0) / 6, 2, 8);
  const std::size_t rows_from = span.r0 >= m ? span.r0 - m : 0, rows_to = std::min<std::size_t>(img.height, span.r1 + m);
  const std::size_t cols_from = span.c0 >= m ? span.c0 - m : 0, cols_to = std::min<std::size_t>(img.width, span.c1 + m);
  std::map<Bytes, std::size_t> counts;
  for (std::size_t i = rows_from; i < rows_to; ++i) {
    for (std::size_t j = cols_from; j < cols_to; ++j) {
      if (i >= span.r0 && i < span.r1 && j >= span.c0 && j < span.c1) continue;
      const std::size_t at = (i * img.width + j) * img.n;
      if (at + img.n > img.samples.size()) continue;
      ++counts[Bytes(img.samples.begin() + static_cast<std::ptrdiff_t>(at),
                     img.samples.begin() + static_cast<std::ptrdiff_t>(at + img.n))];
    }
  }
  Bytes best;
  std::size_t most = 0;
  for (const auto& [value, count] : counts) {
    // The map is ordered by bytes and the comparison is strict, so a tie goes to the smallest
    // value and the result is repeatable.
    if (count > most) {
      best = value;
      most = count;
    }
  }
  return best;
}

// The value must be exactly n bytes, in the image's form at this moment; a value computed before
// expand_palette would have the wrong length.
void paint_span(NativeImage& img, const CoveredPixels& span, const Bytes& value) {
  for (std::size_t i = span.r0; i < span.r1; ++i) {
    for (std::size_t j = span.c0; j < span.c1; ++j) {
      if (!span.contains(i, j)) continue;
      const std::size_t at = (i * img.width + j) * img.n;
      if (at + img.n > img.samples.size()) continue;
      std::copy(value.begin(), value.end(), img.samples.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
}

// The value one area paints: its colour in the image's space (for an
// Indexed image, a palette index, the palette expanded first when it is
// full and lacks the colour), or the surroundings' most common value.
Bytes area_value(NativeImage& img, const AreaFill& fill, const CoveredPixels& span) {
  if (fill.sample_surroundings) {
    Bytes around = ring_value(img, span);
    if (!around.empty()) return around;
  }
  if (!img.indexed) return fill_components(fill.color, img.n);
  const Bytes colour = fill_components(fill.color, img.base_n);
  if (auto index = palette_index(img, colour)) return {*index};
  expand_palette(img);
  return colour;
}

// Starts from the original dictionary so that unrelated entries survive, and drops those that
// describe the old encoding. The palette is written back as a string with hival one less than its
// entry count, which covers any colours that were added.
Object encode_native(const Object& original, const NativeImage& img) {
  Dictionary d = *original.dict_of();
  for (const char* key : {"Filter", "DecodeParms", "Length", "DL"}) d.erase(key);
  d.set("Width", Object::integer(img.width));
  d.set("Height", Object::integer(img.height));
  d.set("BitsPerComponent", Object::integer(8));
  if (img.indexed) {
    d.set("ColorSpace", Object::array({Object::name("Indexed"), img.base,
                                       Object::integer(static_cast<std::int64_t>(palette_entries(img)) - 1),
                                       Object::string(std::string(img.palette.begin(), img.palette.end()))}));
  } else {
    d.set("ColorSpace", img.space);
  }
  d.set("Filter", Object::name("FlateDecode"));
  return Object::stream(std::move(d), deflate_or_copy(img.samples));
}

// Blanks the image in its own colour space (DeviceGray, RGB or CMYK, an ICC
// profile of 1, 3 or 4 components, or Indexed over one of those) and
// encodes it losslessly, so that every pixel outside the areas keeps its
// exact value. None for an image of another kind.
std::optional<Object> redact_in_own_space(const RewriteContext& context, const Object& image, const Matrix6& ctm,
                                          const Rect& box, const Object* resources) {
  auto img = read_native(context.document, image, resources);
  if (!img) return std::nullopt;
  for (const AreaFill& fill : area_fills_for_image(context, box)) {
    auto span = covered_pixels(img->width, img->height, ctm, fill.rect);
    if (!span) continue;
    const Bytes value = area_value(*img, fill, *span);
    paint_span(*img, *span, value);
  }
  return encode_native(image, *img);
}

}  // namespace

// Writes to out either the old draw operation, a draw of a new image, or nothing at all, which
// removes the placement. The changed flag is only ever set here, never cleared.
void redact_image_do(RewriteContext& context, const Object& image, std::string_view, std::optional<ObjectId> id,
                     const Matrix6& ctm, const ResourceScope& scope, ByteSpan source, const ContentOp& op,
                     std::string& out, bool& changed) {
  const Rect box = image_box(ctm);
  const auto& areas = context.areas;
  if (std::none_of(areas.begin(), areas.end(), [&](const Rect& a) { return overlaps(a, box); })) {
    copy_operation(source, op, out);
    return;
  }
  ++context.report.images_modified;
  changed = true;
  // Replacing the object is possible only if nothing else refers to it; otherwise other places
  // that use it would lose pixels too. With two references, this placement gets a new image of its
  // own.
  const bool in_place = id && scope.in_place && count_references(context.document, *id) < 2;
  // A placement wholly under an area is dropped; so is an image that cannot
  // be decoded, since keeping it would keep its pixels. The object itself
  // leaves the file once nothing draws it (the page run sees to that).
  const bool covered = std::any_of(areas.begin(), areas.end(), [&](const Rect& a) { return contains(a, box); });
  if (!covered) {
    // Kept in its own colour space when it can be: re-encoding a CMYK or
    // Indexed image as RGB shifts the colours of the part left visible.
    auto earlier = id && in_place ? context.blanked_native_images.find(*id) : context.blanked_native_images.end();
    const Object& source_image = earlier != context.blanked_native_images.end() ? earlier->second : image;
    if (auto native = redact_in_own_space(context, source_image, ctm, box, scope_resources(scope))) {
      if (in_place) {
        // Stored as a copy before the object is moved into the update on the next step. The old
        // draw operation can stay, as its name still leads to the same object.
        context.blanked_native_images[*id] = *native;
        context.updates.push_back(ReplaceImage{*id, std::move(*native), std::nullopt});
        copy_operation(source, op, out);
        return;
      }
      // The draw is written first because the name is moved into the update afterwards. Noting the
      // old id in displaced marks it as no longer drawn by this placement.
      std::string fresh = next_xobject_name(context);
      out += ContentWriter().draw_object(fresh).str();
      context.updates.push_back(AddImage{scope.owner, std::move(fresh), std::move(*native), std::nullopt});
      if (id) context.displaced.insert(*id);
      return;
    }
  }
  std::optional<DecodedImage> decoded;
  if (!covered) {
    // The same rule as for native images, but the decoded pixels are kept instead of the encoded
    // stream, so repeated draws do not pile up JPEG losses.
    auto earlier = id && in_place ? context.blanked_images.find(*id) : context.blanked_images.end();
    if (earlier != context.blanked_images.end()) {
      decoded = earlier->second;
    } else {
      decoded = decode_image(context.document, image, scope_resources(scope), 0);
    }
  }
  // Reached both for a covered placement, which was never decoded, and for a failed decode.
  // Returning without writing to out is what removes the draw.
  if (!decoded) {
    if (id) context.displaced.insert(*id);
    return;
  }
  blank_image_pixels(*decoded, ctm, area_fills_for_image(context, box));
  // JPEG is allowed only if the source already used it, so a lossless image does not pick up new
  // losses. This must come before decoded is moved into the context.
  EncodedImage encoded = encode_redacted_image(*decoded, image_uses_dct(context.document, image));
  if (in_place) {
    context.blanked_images[*id] = std::move(*decoded);
    context.updates.push_back(ReplaceImage{*id, std::move(encoded.image), std::move(encoded.soft_mask)});
    copy_operation(source, op, out);
    return;
  }
  std::string fresh = next_xobject_name(context);
  out += ContentWriter().draw_object(fresh).str();
  context.updates.push_back(AddImage{scope.owner, std::move(fresh), std::move(encoded.image), std::move(encoded.soft_mask)});
  if (id) context.displaced.insert(*id);
}

// The image lives in the content itself, so there is no object to share or replace and the result
// goes straight to out. Returning after changed is set, for a covered or undecodable image, drops
// it from the content.
void redact_inline_image(RewriteContext& context, const ContentOp& op, const Matrix6& ctm,
                         const ResourceScope& scope, ByteSpan source, std::string& out, bool& changed) {
  const Rect box = image_box(ctm);
  const auto& areas = context.areas;
  if (op.operands.empty() || std::none_of(areas.begin(), areas.end(), [&](const Rect& a) { return overlaps(a, box); })) {
    copy_operation(source, op, out);
    return;
  }
  ++context.report.images_modified;
  changed = true;
  if (std::any_of(areas.begin(), areas.end(), [&](const Rect& a) { return contains(a, box); })) return;
  const ContentValue& value = op.operands.front().value;
  Dictionary dict = inline_image_dictionary(value.parameters);
  // Both offsets are limited to the source, and start also to end, so the length passed to subspan
  // cannot wrap or run past the buffer.
  const std::uint64_t end = std::min<std::uint64_t>(value.data_end, source.size());
  const std::uint64_t start = std::min(value.data_start, end);
  const ByteSpan data = source.subspan(start, end - start);
  // Wrapping the bytes in a stream object lets the same decoder serve inline images and XObjects.
  const Object stream = Object::stream(std::move(dict), Bytes(data.begin(), data.end()));
  auto decoded = decode_image(context.document, stream, scope_resources(scope), 0);
  if (!decoded) return;
  blank_image_pixels(*decoded, ctm, area_fills_for_image(context, box));
  // The data is written in the decoder's form, one bit per pixel for a mask and RGB for the rest,
  // so the dictionary below is built anew instead of reusing the original parameters.
  Bytes packed = decoded->is_mask ? deflate_or_copy(pack_bits_msb(decoded->samples, decoded->width, decoded->height))
                                  : deflate_or_copy(decoded->samples);
  ContentWriter image(NumberFormat::shortest(), ' ');
  image.op("BI").name("W").integer(decoded->width).name("H").integer(decoded->height);
  if (decoded->is_mask) {
    image.name("IM").operand("true").name("BPC").integer(1);
  } else {
    image.name("CS").name("RGB").name("BPC").integer(8);
  }
  // The length lets a reader that knows the L key skip the binary data, in which the letters EI
  // may turn up by chance.
  image.name("F").name("Fl").name("L").integer(static_cast<std::int64_t>(packed.size()));
  // One white-space byte after ID, then the data; EI on a line of its own.
  image.op("ID", '\n').raw(packed).raw("\n").op("EI", '\n');
  out += image.str();
}

}  // namespace parvela::engine::redaction
