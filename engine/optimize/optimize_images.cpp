/*
 * Lowers the resolution of stored images that are finer than their drawing on the page needs.
 * recompress_images first measures how large the pages draw their images, then offers the objects
 * one at a time to recompress_image, which compares pixels with drawn size, decodes the samples,
 * scales them and writes them back. Work is done on a decoded copy, and the document's own stream
 * is touched only once the new data exists, so an image that fails a check stays as stored. A soft
 * mask is handled right after its image, because it takes the size just computed for that image.
 */
#include "engine/optimize/optimize_images.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "engine/content/image_decode.h"
#include "engine/redaction/image_redact.h"
#include "engine/render/images.h"
#include "engine/syntax/filters.h"
#include "engine/syntax/parser.h"

namespace parvela::engine {

namespace {

constexpr double kPointsPerInch = 72.0;
// An image is worth storing again only when it is clearly finer than the
// target and shrinks by a fifth at least; below that the JPEG generation
// loss buys too little.
constexpr double kMinOverTarget = 1.1;
constexpr double kMinShrink = 0.8;
// JPEG keeps a side in 16 bits, and encode_jpeg_rgb narrows to that width.
constexpr std::uint32_t kMaxJpegSide = 65535;

// A drawn size in points. It starts at zero so that placed_sizes can grow it with std::max.
struct Size {
  double width = 0;
  double height = 0;
};

// A null value counts as no match, so the result of a dictionary lookup can be passed straight in.
// No reference is followed here; a caller that expects one resolves it first.
bool has_name(const Object* value, std::string_view name) {
  return value != nullptr && value->as_name() != nullptr && *value->as_name() == name;
}

// The drawn size of every image a page draws, forms and inherited
// resources included. When an image is drawn several times the largest
// drawing decides: shrinking it for a smaller one would blur the larger.
std::map<ObjectId, Size> placed_sizes(const Document& doc) {
  std::map<ObjectId, Size> sizes;
  const std::size_t pages = doc.page_ids().size();
  for (std::size_t i = 0; i < pages; ++i) {
    // A page whose placements cannot be found is passed over. Images drawn only there get no entry
    // and are later treated as undrawn.
    auto found = find_placed_images(doc, i);
    if (!found) continue;
    for (const ImagePlacement& p : *found) {
      // Only an image that is an object of its own has an id to record and a stream to replace.
      if (!p.image.xobject) continue;
      const Matrix& m = p.image_matrix;
      // The lengths of the matrix's two side vectors, so rotation does not matter: sides (0, 200)
      // and (-100, 0) give 200 by 100 points.
      const double w = std::hypot(m[0], m[1]);
      const double h = std::hypot(m[2], m[3]);
      // Written as a negated comparison so that NaN is refused too. Entries therefore hold
      // positive, finite sizes, which recompress_image divides by.
      if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) continue;
      Size& s = sizes[*p.image.xobject];
      // The sides grow independently: drawings of 200 by 50 and 100 by 80 are recorded as 200 by
      // 80.
      s.width = std::max(s.width, w);
      s.height = std::max(s.height, h);
    }
  }
  return sizes;
}

// Width or Height: a positive integer that fits 32 bits, else 0.
std::uint32_t dimension(const Dictionary& dict, std::string_view key) {
  const Object* value = dict.get(key);
  const auto n = value != nullptr ? value->as_integer() : std::nullopt;
  if (!n || *n < 1 || *n > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(*n);
}

// Zero pixels fail as well as too many. Passing this check bounds the sample buffers allocated
// later.
bool pixels_within_limit(std::uint32_t width, std::uint32_t height) {
  std::uint64_t pixels = 0;
  return !__builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{height}, &pixels) && pixels > 0 &&
         pixels <= kMaxImagePixels;
}

// The single filter the samples are stored under: empty for none. An array
// of one filter counts as that filter; a longer chain is not undone here,
// so such an image is left (none).
std::optional<std::string> single_filter(const Document& doc, const Dictionary& dict) {
  const Object* value = dict.get("Filter");
  // An empty string means raw samples and differs from no value, which tells the caller to leave
  // the image alone. An empty filter array ends in no value.
  if (value == nullptr) return std::string();
  const Object& filter = doc.resolve(*value);
  if (const std::string* name = filter.as_name()) return *name;
  if (const Array* chain = filter.as_array(); chain != nullptr && chain->size() == 1) {
    if (const std::string* name = doc.resolve((*chain)[0]).as_name()) return *name;
  }
  return std::nullopt;
}

// A predictor above 1 means the data holds differences between samples rather than the samples.
// decode_image_samples takes no decode parameters, so the callers turn such images away. With an
// array of parameters, one such entry is enough.
bool has_predictor(const Document& doc, const Dictionary& dict) {
  const Object* value = dict.get("DecodeParms");
  if (value == nullptr) return false;
  const auto predictor_of = [&](const Object& parms) {
    const Dictionary* d = doc.resolve(parms).dict_of();
    const Object* p = d != nullptr ? d->get("Predictor") : nullptr;
    const auto n = p != nullptr ? doc.resolve(*p).as_integer() : std::nullopt;
    return n && *n > 1;
  };
  const Object& parms = doc.resolve(*value);
  if (const Array* items = parms.as_array()) {
    return std::any_of(items->begin(), items->end(), predictor_of);
  }
  return predictor_of(parms);
}

bool eight_bit(const Document& doc, const Dictionary& dict) {
  const Object* bpc = dict.get("BitsPerComponent");
  // A missing entry counts as eight bits; one that is not an integer does not.
  if (bpc == nullptr) return true;
  const auto n = doc.resolve(*bpc).as_integer();
  return n && *n == 8;
}

// The components per pixel of the colour space when the samples can be
// taken as grey (1) or as three components kept as they are (3); none for
// CMYK, indexed, separation and other spaces. A space given by reference
// is looked up.
std::optional<unsigned> color_components(const Document& doc, const Dictionary& dict) {
  const Object* value = dict.get("ColorSpace");
  // With no colour space three components are assumed. A grey JPEG still fits, since
  // decode_image_samples spreads its one component over three.
  if (value == nullptr) return 3u;
  const Object& space = doc.resolve(*value);
  if (const std::string* name = space.as_name()) {
    if (*name == "DeviceGray") return 1u;
    if (*name == "DeviceRGB") return 3u;
    return std::nullopt;
  }
  const Array* items = space.as_array();
  if (items == nullptr || items->empty()) return std::nullopt;
  const std::string* family = doc.resolve((*items)[0]).as_name();
  if (family == nullptr) return std::nullopt;
  if (*family == "CalGray") return 1u;
  if (*family == "CalRGB" || *family == "Lab") return 3u;
  // The profile's N gives the count. A four-component profile, as used for CMYK, yields none.
  if (*family == "ICCBased" && items->size() >= 2) {
    const Dictionary* profile = doc.resolve((*items)[1]).dict_of();
    const Object* n = profile != nullptr ? profile->get("N") : nullptr;
    const auto count = n != nullptr ? doc.resolve(*n).as_integer() : std::nullopt;
    if (count && (*count == 1 || *count == 3)) return static_cast<unsigned>(*count);
    return std::nullopt;
  }
  if (*family == "DeviceN" && items->size() >= 2) {
    const Array* names = doc.resolve((*items)[1]).as_array();
    if (names != nullptr && names->size() == 3) return 3u;
  }
  return std::nullopt;
}

// Rounds to the nearest pixel but never gives 0: 1000 at 0.75 becomes 750, and 3 at 0.4 is 1.2 and
// becomes 1. The negated test sends NaN to 1 as well, and the upper bound keeps the cast within
// range.
std::uint32_t scaled(std::uint32_t side, double scale) {
  const double v = std::round(static_cast<double>(side) * scale);
  if (!(v >= 2)) return 1;
  if (v > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Replaces the data together with the entries that describe it. ColorSpace and BitsPerComponent
// are not touched, so the caller must pass samples with the same components and depth as before,
// packed under `filter`.
void store_samples(Stream& stream, Bytes data, std::uint32_t width, std::uint32_t height, std::string_view filter) {
  stream.dict.set("Width", Object::integer(width));
  stream.dict.set("Height", Object::integer(height));
  stream.dict.set("Filter", Object::name(std::string(filter)));
  stream.dict.set("Length", Object::integer(static_cast<std::int64_t>(data.size())));
  // The old parameters belonged to the old filter; left in place, a reader would apply them to the
  // new data.
  stream.dict.erase("DecodeParms");
  stream.data = std::move(data);
}

// Brings a mask to exactly the given size, whatever size it had. It works on a copy until the
// packed result is ready, so a return on the way leaves the stored mask unchanged.
void resample_soft_mask(Document& doc, ObjectId id, std::uint32_t width, std::uint32_t height) {
  auto it = doc.objects.find(id);
  if (it == doc.objects.end() || it->second.as_stream() == nullptr) return;
  // Images are kept as stored; the checks below expect them with every
  // filter that can be undone already undone.
  Stream mask = *it->second.as_stream();
  decode_stream_in_place(mask);
  if (!eight_bit(doc, mask.dict) || has_predictor(doc, mask.dict)) return;
  // Only one grey component is decoded below. A mask that names no colour space is accepted as
  // grey.
  if (const Object* cs = mask.dict.get("ColorSpace"); cs != nullptr && !has_name(&doc.resolve(*cs), "DeviceGray")) {
    return;
  }
  const std::uint32_t w = dimension(mask.dict, "Width");
  const std::uint32_t h = dimension(mask.dict, "Height");
  const auto filter = single_filter(doc, mask.dict);
  if (w == 0 || h == 0 || !filter || !pixels_within_limit(w, h)) return;
  auto samples = decode_image_samples(mask.data.read(), *filter, w, h, 1);
  if (!samples) return;
  // Flate keeps the resampled opacity values exactly, where JPEG would alter them.
  auto packed = flate_encode(resample_bilinear(*samples, w, h, width, height, 1));
  if (!packed) return;
  store_samples(*it->second.as_stream_mut(), std::move(*packed), width, height, "FlateDecode");
}

// Replaces one image when it is stored finer than it is drawn; true when
// it did.
bool recompress_image(Document& doc, ObjectId id, double target_dpi, const std::map<ObjectId, Size>& sizes) {
  const Object* object = doc.object_opt(id);
  const Stream* stream = object != nullptr ? object->as_stream() : nullptr;
  if (stream == nullptr || !has_name(stream->dict.get("Subtype"), "Image")) return false;
  // A copy, so that undoing filters for the checks does not alter the document when the image is
  // then left alone.
  Stream plain = *stream;
  decode_stream_in_place(plain);
  const Dictionary& dict = plain.dict;
  const std::uint32_t width = dimension(dict, "Width");
  const std::uint32_t height = dimension(dict, "Height");
  if (width == 0 || height == 0 || !pixels_within_limit(width, height)) return false;

  // The assumed height keeps the pixel proportions: 1300 by 650 pixels count as 468 by 234 points,
  // which is 200 dpi both ways. The constant is a double, so the division drops no fraction.
  Size placed{kUndrawnImageWidth, kUndrawnImageWidth * height / width};
  if (auto it = sizes.find(id); it != sizes.end()) placed = it->second;
  const double dpi_x = placed.width > 0 ? width / (placed.width / kPointsPerInch) : kPointsPerInch;
  const double dpi_y = placed.height > 0 ? height / (placed.height / kPointsPerInch) : kPointsPerInch;
  // The finer axis sets one scale for both sides, which keeps the proportions of the pixel grid.
  const double dpi = std::isnan(dpi_y) ? dpi_x : std::max(dpi_x, dpi_y);
  // At a target of 150 an image up to about 165 dpi is left.
  if (kMinOverTarget * target_dpi >= dpi) return false;
  const double scale = target_dpi / dpi;
  const std::uint32_t new_width = scaled(width, scale);
  const std::uint32_t new_height = scaled(height, scale);
  // This is the stricter of the two limits. At a target of 150, a 1000-pixel width at 180 dpi
  // passes the first test but would become 833, above 800, and is left; at 200 dpi it becomes 750
  // and goes on. Both limits come before decoding, which costs far more.
  if (new_width > kMinShrink * width) return false;

  const auto components = color_components(doc, dict);
  const auto filter = single_filter(doc, dict);
  if (!components || !filter || !eight_bit(doc, dict) || has_predictor(doc, dict)) return false;
  // A stencil mask needs neither ColorSpace nor BitsPerComponent, so the checks above could take
  // it for an eight-bit image of three components.
  if (const Object* mask = dict.get("ImageMask"); mask != nullptr && mask->as_bool().value_or(false)) return false;
  auto samples = decode_image_samples(plain.data.read(), *filter, width, height, *components);
  if (!samples) return false;
  const Bytes resized = resample_bilinear(*samples, width, height, new_width, new_height, *components);
  if (resized.empty()) return false;

  // A colour-key mask names exact sample values; JPEG would move them.
  const Object* mask = dict.get("Mask");
  const bool keep_exact = mask != nullptr && doc.resolve(*mask).as_array() != nullptr;
  std::optional<Bytes> encoded;
  std::string_view encoded_filter = "DCTDecode";
  if (*components == 3 && !keep_exact) encoded = encode_jpeg_rgb(resized, new_width, new_height);
  // Reached by grey images, by colour-key images and by colour images the JPEG encoder refused,
  // for example with a side that is too long.
  if (!encoded) {
    auto packed = encode_for_filter("FlateDecode", resized);
    if (packed) encoded = std::move(*packed);
    encoded_filter = "FlateDecode";
  }
  if (!encoded) return false;
  const std::optional<ObjectId> soft_mask = dict.get("SMask") ? dict.get("SMask")->as_reference() : std::nullopt;
  // The first change to the document; the returns above leave it as it was.
  store_samples(*doc.objects[id].as_stream_mut(), std::move(*encoded), new_width, new_height, encoded_filter);
  // The mask's outcome is not reported: one that cannot be resampled keeps its old size while the
  // image's change stands.
  if (soft_mask) resample_soft_mask(doc, *soft_mask, new_width, new_height);
  return true;
}

}  // namespace

std::uint64_t recompress_images(Document& doc, double target_dpi) {
  // Refuses zero, negative, NaN and infinite targets, none of which gives a usable scale.
  if (!(target_dpi > 0) || !std::isfinite(target_dpi)) return 0;
  const std::map<ObjectId, Size> sizes = placed_sizes(doc);
  // Soft masks follow their image's new size; treated on their own turn
  // with the guessed size, they would end up at another resolution.
  std::set<ObjectId> soft_masks;
  // The ids are gathered first because recompress_image writes to doc.objects, which should not
  // happen while that map is being walked.
  std::vector<ObjectId> ids;
  for (const auto& [id, object] : doc.objects) {
    ids.push_back(id);
    const Object* smask = object.as_stream() != nullptr ? object.dict_get("SMask") : nullptr;
    if (smask != nullptr && smask->as_reference()) soft_masks.insert(*smask->as_reference());
  }
  std::uint64_t count = 0;
  for (ObjectId id : ids) {
    // Holds even when the mask's own image ends up unchanged, so a mask is never resized without
    // its image.
    if (soft_masks.contains(id)) continue;
    if (recompress_image(doc, id, target_dpi, sizes)) ++count;
  }
  return count;
}

std::optional<Bytes> decode_image_samples(ByteSpan data, std::string_view filter, std::uint32_t width,
                                          std::uint32_t height, unsigned components) {
  if ((components != 1 && components != 3) || !pixels_within_limit(width, height)) return std::nullopt;
  const std::size_t expected = std::size_t{width} * height * components;
  if (filter.empty()) {
    // Too few bytes fail, while surplus bytes at the end are cut off. The Flate branch follows the
    // same rule.
    if (data.size() < expected) return std::nullopt;
    return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(expected));
  }
  if (filter == "Fl" || filter == "FlateDecode") {
    auto decoded = decode_filter("FlateDecode", data, std::max<std::size_t>(expected, 1));
    // Some producers mark raw samples as Flate; they are taken as stored.
    ByteSpan samples = decoded ? ByteSpan(*decoded) : data;
    if (samples.size() < expected) return std::nullopt;
    return Bytes(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(expected));
  }
  if (filter == "DCT" || filter == "DCTDecode") {
    auto jpeg = decode_dct(data);
    // The JPEG's own size must match the dictionary's, since the caller computes the scale and
    // lays out rows from the latter.
    if (!jpeg || jpeg->width != width || jpeg->height != height) return std::nullopt;
    if (jpeg->components == components && jpeg->samples.size() >= expected) {
      jpeg->samples.resize(expected);
      return std::move(jpeg->samples);
    }
    // Grey samples are repeated for the three components, so 90 becomes 90, 90, 90. Other
    // mismatches, such as three components where one is wanted, fall through to no result.
    if (jpeg->components == 1 && components == 3) {
      const std::size_t pixels = std::size_t{width} * height;
      if (jpeg->samples.size() < pixels) return std::nullopt;
      Bytes rgb(expected);
      for (std::size_t i = 0; i < pixels; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = jpeg->samples[i];
      return rgb;
    }
  }
  return std::nullopt;
}

Bytes resample_bilinear(ByteSpan samples, std::uint32_t width, std::uint32_t height, std::uint32_t new_width,
                        std::uint32_t new_height, unsigned components) {
  if (width == 0 || height == 0 || new_width == 0 || new_height == 0 || components == 0) return {};
  if (!pixels_within_limit(width, height) || !pixels_within_limit(new_width, new_height)) return {};
  const std::size_t n = components;
  if (samples.size() < std::size_t{width} * height * n) return {};
  Bytes out(std::size_t{new_width} * new_height * n);
  // Maps result pixel i to the two source pixels c0 and c1 on one axis, with f as the weight of
  // c1.
  const auto axis = [](std::uint32_t i, std::uint32_t from, std::uint32_t to, std::size_t& c0, std::size_t& c1,
                       double& f) {
    // The halves align pixel centres rather than edges. Going from 4 to 2, i = 0 gives 0.5 and
    // mixes pixels 0 and 1 equally; i = 1 gives 2.5 and mixes pixels 2 and 3.
    const double s = ((i + 0.5) * from) / to - 0.5;
    const double fl = std::floor(s);
    c0 = static_cast<std::size_t>(std::clamp(fl, 0.0, static_cast<double>(from - 1)));
    // Stops at the last pixel, so a side of one pixel reads index 0 twice instead of running past
    // the row or column.
    c1 = std::min<std::size_t>(c0 + 1, from - 1);
    f = s - fl;
  };
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < new_height; ++i) {
    std::size_t y0 = 0, y1 = 0;
    double fy = 0;
    axis(i, height, new_height, y0, y1, fy);
    for (std::uint32_t j = 0; j < new_width; ++j) {
      std::size_t x0 = 0, x1 = 0;
      double fx = 0;
      axis(j, width, new_width, x0, x1, fx);
      for (std::size_t k = 0; k < n; ++k) {
        const double p00 = samples[(y0 * width + x0) * n + k], p10 = samples[(y0 * width + x1) * n + k];
        const double p01 = samples[(y1 * width + x0) * n + k], p11 = samples[(y1 * width + x1) * n + k];
        // The four weights add up to 1. With both fractions 0.5, the values 10, 20, 30 and 40 give
        // 25.
        const double v = p00 * (1 - fx) * (1 - fy) + p10 * fx * (1 - fy) + p01 * (1 - fx) * fy + p11 * fx * fy;
        // Components are written in the same interleaved order as they are read, so `at` just
        // counts up.
        out[at++] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
      }
    }
  }
  return out;
}

std::optional<Bytes> encode_jpeg_rgb(ByteSpan samples, std::uint32_t width, std::uint32_t height) {
  // Must come before the casts to 16 bits: a side of 65536 would turn into 0. No result makes
  // recompress_image fall back to Flate.
  if (width == 0 || height == 0 || width > kMaxJpegSide || height > kMaxJpegSide) return std::nullopt;
  return redaction::encode_jpeg(samples, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), false,
                                kRecompressJpegQuality);
}

}  // namespace parvela::engine
