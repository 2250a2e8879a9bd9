#include "engine/redaction/image_redact.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <jpeglib.h>

#include "engine/content/content_tokenizer.h"
#include "engine/document/document.h"
#include "engine/syntax/filters.h"

namespace parvela::engine::redaction {

namespace {

bool overlaps(const Rect& a, const Rect& box) {
  return box[2] > a[0] && box[0] < a[2] && box[3] > a[1] && box[1] < a[3];
}

bool contains(const Rect& a, const Rect& box) {
  return a[0] <= box[0] && box[2] <= a[2] && a[1] <= box[1] && box[3] <= a[3];
}

std::uint8_t component_byte(double c) {
  if (std::isnan(c)) return 0;
  const double v = std::round(std::clamp(c, 0.0, 1.0) * 255.0);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

std::array<std::uint8_t, 3> sample_ring(const DecodedImage& image, std::size_t r0, std::size_t r1, std::size_t c0,
                                        std::size_t c1) {
  std::size_t m = (r1 - r0) / 6;
  if (m < 3) m = 2;
  if (m > 8) m = 8;
  const std::size_t w = image.width, h = image.height;
  const std::size_t rows_from = r0 >= m ? r0 - m : 0, rows_to = std::min(h, r1 + m);
  const std::size_t cols_from = c0 >= m ? c0 - m : 0, cols_to = std::min(w, c1 + m);
  std::array<std::vector<std::uint8_t>, 3> values;
  for (std::size_t i = rows_from; i < rows_to; ++i) {
    for (std::size_t j = cols_from; j < cols_to; ++j) {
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
    out[k] = values[k][3 * values[k].size() / 4];
  }
  return out;
}

// libjpeg reports fatal errors through a callback that must not return.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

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
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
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
    JSAMPROW row = const_cast<JSAMPROW>(samples + static_cast<std::size_t>(cinfo.next_scanline) * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

Object image_stream(std::uint32_t width, std::uint32_t height, Dictionary extra, Bytes data) {
  extra.set("Type", Object::name("XObject"));
  extra.set("Subtype", Object::name("Image"));
  extra.set("Width", Object::integer(width));
  extra.set("Height", Object::integer(height));
  return Object::stream(std::move(extra), std::move(data));
}

const Object* scope_resources(const ResourceScope& scope) {
  return scope.resources ? &*scope.resources : nullptr;
}

}  // namespace

Rect image_box(const Matrix6& m) {
  Rect box{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
           -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (auto [u, v] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) {
    const double x = m[0] * u + m[2] * v + m[4], y = m[1] * u + m[3] * v + m[5];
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

void blank_image_pixels(DecodedImage& image, const Matrix6& m, const std::vector<AreaFill>& fills) {
  const auto [a, b, c, d, e, f] = m;
  const double det = a * d - b * c;
  if (!(std::fabs(det) >= 1e-12) || image.width == 0 || image.height == 0) return;
  const Matrix6 inv{d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
  const Rect box = image_box(m);
  const double W = image.width, H = image.height;
  for (const AreaFill& fill : fills) {
    const Rect& r = fill.rect;
    if (!overlaps(r, box)) continue;
    double umin = std::numeric_limits<double>::infinity(), vmin = umin, umax = -umin, vmax = -umin;
    for (auto [x, y] : {std::pair{r[0], r[1]}, {r[2], r[1]}, {r[0], r[3]}, {r[2], r[3]}}) {
      const double u = inv[0] * x + inv[2] * y + inv[4], v = inv[1] * x + inv[3] * y + inv[5];
      umin = std::min(umin, u);
      umax = std::max(umax, u);
      vmin = std::min(vmin, v);
      vmax = std::max(vmax, v);
    }
    const auto clamp_index = [](double v, double hi) {
      if (std::isnan(v)) return std::size_t{0};
      return static_cast<std::size_t>(std::clamp(v, 0.0, hi));
    };
    const std::size_t c0 = clamp_index(std::floor(umin * W), W), c1 = clamp_index(std::ceil(umax * W), W);
    const std::size_t r0 = clamp_index(std::floor((1 - vmax) * H), H), r1 = clamp_index(std::ceil((1 - vmin) * H), H);
    if (c0 >= c1 || r0 >= r1) continue;
    std::array<std::uint8_t, 3> color{component_byte(fill.color[0]), component_byte(fill.color[1]),
                                      component_byte(fill.color[2])};
    if (fill.sample_surroundings && !image.is_mask) color = sample_ring(image, r0, r1, c0, c1);
    for (std::size_t i = r0; i < r1; ++i) {
      for (std::size_t j = c0; j < c1; ++j) {
        const double u = (static_cast<double>(j) + 0.5) / W, v = 1 - (static_cast<double>(i) + 0.5) / H;
        const double x = a * u + c * v + e, y = b * u + d * v + f;
        if (!(r[0] <= x && x <= r[2] && r[1] <= y && y <= r[3])) continue;
        const std::size_t pixel = i * image.width + j;
        if (image.is_mask) {
          if (pixel < image.samples.size()) image.samples[pixel] = 0;
        } else if (pixel * 3 + 2 < image.samples.size()) {
          for (std::size_t k = 0; k < 3; ++k) image.samples[pixel * 3 + k] = color[k];
        }
        if (image.alpha && pixel < image.alpha->size()) (*image.alpha)[pixel] = 255;
      }
    }
  }
}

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
  std::free(buffer);
  return out;
}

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
      break;
    }
    if (r != 0 && r != 255) mid_grey = true;
  }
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
    for (std::size_t p = 0; p < pixels; ++p) bits.push_back(image.samples[p * 3] < 128 ? 1 : 0);
    d.set("ColorSpace", Object::name("DeviceGray"));
    d.set("BitsPerComponent", Object::integer(1));
    d.set("Filter", Object::name("FlateDecode"));
    out.image = image_stream(w, h, std::move(d), deflate_or_copy(pack_bits_msb(bits, w, h)));
  }
  if (image.alpha) {
    Dictionary s;
    s.set("ColorSpace", Object::name("DeviceGray"));
    s.set("BitsPerComponent", Object::integer(8));
    s.set("Filter", Object::name("FlateDecode"));
    out.soft_mask = image_stream(w, h, std::move(s), deflate_or_copy(*image.alpha));
  }
  return out;
}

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
  const bool in_place = id && scope.in_place && count_references(context.document, *id) < 2;
  // A placement wholly under an area is dropped; so is an image that cannot
  // be decoded, since keeping it would keep its pixels. The object itself
  // leaves the file once nothing draws it (the page run sees to that).
  const bool covered = std::any_of(areas.begin(), areas.end(), [&](const Rect& a) { return contains(a, box); });
  std::optional<DecodedImage> decoded;
  if (!covered) {
    auto earlier = id && in_place ? context.blanked_images.find(*id) : context.blanked_images.end();
    if (earlier != context.blanked_images.end()) {
      decoded = earlier->second;
    } else {
      decoded = decode_image(context.document, image, scope_resources(scope), 0);
    }
  }
  if (!decoded) {
    if (id) context.displaced.insert(*id);
    return;
  }
  blank_image_pixels(*decoded, ctm, area_fills_for_image(context, box));
  EncodedImage encoded = encode_redacted_image(*decoded, image_uses_dct(context.document, image));
  if (in_place) {
    context.blanked_images[*id] = std::move(*decoded);
    context.updates.push_back(ReplaceImage{*id, std::move(encoded.image), std::move(encoded.soft_mask)});
    copy_operation(source, op, out);
    return;
  }
  std::string fresh = next_xobject_name(context);
  out += "/" + fresh + " Do\n";
  context.updates.push_back(AddImage{scope.owner, std::move(fresh), std::move(encoded.image), std::move(encoded.soft_mask)});
  if (id) context.displaced.insert(*id);
}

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
  const std::uint64_t end = std::min<std::uint64_t>(value.data_end, source.size());
  const std::uint64_t start = std::min(value.data_start, end);
  const ByteSpan data = source.subspan(start, end - start);
  const Object stream = Object::stream(std::move(dict), Bytes(data.begin(), data.end()));
  auto decoded = decode_image(context.document, stream, scope_resources(scope), 0);
  if (!decoded) return;
  blank_image_pixels(*decoded, ctm, area_fills_for_image(context, box));
  Bytes packed = decoded->is_mask ? deflate_or_copy(pack_bits_msb(decoded->samples, decoded->width, decoded->height))
                                  : deflate_or_copy(decoded->samples);
  out += "BI /W " + std::to_string(decoded->width) + " /H " + std::to_string(decoded->height);
  out += decoded->is_mask ? " /IM true /BPC 1" : " /CS /RGB /BPC 8";
  out += " /F /Fl /L " + std::to_string(packed.size()) + " ID\n";
  out.append(as_text(packed));
  out += "\nEI\n";
}

}  // namespace parvela::engine::redaction
