/*
 * Turns an image object of the document, a dictionary with a stream, into pixels: RGB samples with
 * an optional opacity plane, stencil coverage, or the raw samples in their own colour space. The
 * main path is read_samples, which reads the header, Decode array and colour space and then runs
 * the filters one after another over a single ImageState, followed by finish_image, which turns
 * that state into a DecodedImage. Each filter step may change the state's size, depth, channels
 * and colour space, so later steps must read them from the state and not from the dictionary.
 * Opacity is worked out before colour, because the colour step may move the samples out of the
 * state. Masks are images too and come back through the same path, with a depth counter that ends
 * the recursion. The sample converters in the lower half work on plain byte spans and tolerate
 * data shorter than the image size asks for.
 */
#include "engine/content/image.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "engine/content/color.h"
#include "engine/document/document.h"
#include "engine/syntax/filters.h"
#include "engine/content/image_decode.h"

namespace parvela::engine {

namespace {

using color::ColorSpace;
using Kind = ColorSpace::Kind;

// Output one recovery inflation may produce; the same bound as a regular
// Flate step, so a stream the regular step refused as too large is not
// inflated without a bound here.
constexpr std::size_t kMaxRecoveredBytes = kMaxDecodedBytes;
// Output is collected in pieces of this size and the bound above is checked once per piece. A
// piece that would pass the bound is dropped whole, so a stopped result can end a little short of
// it.
constexpr std::size_t kInflateChunk = 32 * 1024;

// Nothing on 64-bit overflow. Sizes come from the file as 64-bit integers: 2^40 by 2^40 would wrap
// to 0 and slip under a pixel limit if multiplied plainly.
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Width or Height: an Integer as it is, a Real truncated toward zero.
std::optional<std::int64_t> dimension(const Object* value) {
  // Nothing means absent or not a number, which read_header refuses just like a size below 1.
  if (value == nullptr) return std::nullopt;
  if (value->kind() == ObjectKind::Integer) return value->as_integer();
  if (value->kind() != ObjectKind::Real) return std::nullopt;
  const double v = *value->as_number();
  // Converting NaN or an out-of-range double to an integer is undefined in C++, so these values
  // are settled before the cast. NaN becomes 0, which read_header then turns down. The upper
  // literal rounds to 2^63 as a double, so >= also catches 2^63 itself.
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// A streaming zlib inflation that keeps whatever it produced before the
// first error: a truncated or damaged image stream still yields its
// readable top rows.
Bytes inflate_readable_prefix(ByteSpan input) {
  Bytes out;
  // Zeroed fields make zlib use its own allocator and start with no input; the loop hands over the
  // first slice.
  z_stream s{};
  if (inflateInit(&s) != Z_OK) return out;
  std::array<std::uint8_t, kInflateChunk> buffer{};
  std::size_t fed = 0;
  for (;;) {
    if (s.avail_in == 0 && fed < input.size()) {
      // avail_in is a uInt, which can be narrower than size_t, so a very large input is fed in
      // several slices.
      const std::size_t n = std::min<std::size_t>(input.size() - fed, std::numeric_limits<uInt>::max());
      // zlib never writes through next_in; its API just lacks the const.
      s.next_in = const_cast<Bytef*>(input.data() + fed);
      s.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    s.next_out = buffer.data();
    s.avail_out = static_cast<uInt>(buffer.size());
    const int rc = inflate(&s, Z_NO_FLUSH);
    const std::size_t produced = buffer.size() - s.avail_out;
    // Written as a subtraction because out never grows past the bound, so the right side cannot
    // wrap.
    if (produced > kMaxRecoveredBytes - out.size()) break;
    // Appended before the return code is looked at: the call that reports the damage may still
    // have produced good bytes.
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(produced));
    // Z_BUF_ERROR only says that this call could make no progress, so it does not end the loop by
    // itself. Z_STREAM_END and real errors do.
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;  // the end, or the first damage
    // A truncated stream never reaches Z_STREAM_END. Once the input is used up and a call yields
    // nothing, no more can come, and without this test the loop would spin on Z_BUF_ERROR for
    // good.
    if (s.avail_in == 0 && fed >= input.size() && produced == 0) break;
  }
  inflateEnd(&s);
  return out;
}

// The values an image carries through its filter chain.
// An image's bytes: the stream's own until a filter produces new ones, so
// an image kept decoded in the document is not copied to be drawn.
class SampleBytes {
 public:
  // Takes hold of the stream's data without copying it; span() shows it until the first set().
  void borrow(HeldBytes bytes) {
    owned_.clear();
    held_ = std::move(bytes);
    borrowed_ = true;
  }
  // The held data is not released here; borrowed_ alone decides which buffer counts. The argument
  // is complete before the call, so a filter may read span() and pass its result straight to
  // set().
  void set(Bytes bytes) {
    owned_ = std::move(bytes);
    borrowed_ = false;
  }
  ByteSpan span() const { return borrowed_ ? held_.span() : ByteSpan(owned_); }
  bool owned() const { return !borrowed_; }
  bool empty() const { return span().empty(); }
  // The bytes to hand to a step that consumes them.
  Bytes take() {
    // Borrowed data is copied and stays readable. Owned data is moved out, so after that span()
    // must not be relied on until the next set().
    if (borrowed_) return held_.copy();
    return std::move(owned_);
  }
  Bytes& own() {
    if (borrowed_) set(held_.copy());
    return owned_;
  }

 private:
  Bytes owned_;
  // The stream's data, held while the image is decoded.
  HeldBytes held_;
  bool borrowed_ = false;
};

// What is known about the image at the current point of the filter chain. Size, depth, channels
// and space start from the dictionary and are overwritten by codecs that know better, so they
// describe `data` as it stands now.
struct ImageState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Stays 8 when BitsPerComponent is absent or not an integer.
  std::uint32_t bits = 8;
  bool is_mask = false;
  // Unset for image masks, and for other images until a codec or the end of read_samples supplies
  // one.
  std::optional<ColorSpace> space;
  // Components per pixel in `data`. Row sizes and predictor defaults are computed from it while
  // the filters run.
  std::uint32_t channels = 1;
  // Unset without a Decode array; it can also be set but empty, when the array holds no numbers.
  std::optional<std::vector<double>> decode;
  // Cleared by a JPX step unless the space is Indexed; decode_to_apply then hides the Decode
  // array.
  bool apply_decode = true;
  // Opacity found inside the JPX data. opacity_plane uses it only when the dictionary's
  // SMaskInData asks for it.
  std::optional<Bytes> codec_alpha;
  SampleBytes data;
  // A DCT step decodes to 1 / dct_scale of the size, which then becomes the
  // image's size.
  unsigned dct_scale = 1;
};

// At least 1, also without a space, so the row sizes built from it are never zero.
std::uint32_t channels_of(const std::optional<ColorSpace>& space) {
  return space ? std::max<std::uint32_t>(1, color::component_count(*space)) : 1;
}

ColorSpace device_space_for(std::uint32_t k) {
  if (k == 1) return ColorSpace::device_gray();
  if (k == 4) return ColorSpace::device_cmyk();
  return ColorSpace::device_rgb();
}

// After a DCT or JPX step: a declared space with the codec's component
// count stays (even an Indexed one), any other gives way to the device
// space for that count.
void adjust_to_codec(ImageState& st, std::uint32_t k) {
  // A declared three-component space over a one-component JPEG becomes DeviceGray, since reading
  // three samples per pixel from such data would run the pixels together.
  if (!st.space || color::component_count(*st.space) != k) st.space = device_space_for(k);
  st.channels = k;
}

// One entry of the filter chain under its full name. Both pointers lead to the same parameters, as
// a dictionary and as the object the JBIG2 and CCITT decoders take. They point into existing
// objects and own nothing, so a step must not outlive the image or a change of the document.
struct FilterStep {
  std::string name;
  const Dictionary* parms = nullptr;
  const Object* parms_object = nullptr;
};

// The bytes a last Flate step should produce: the image's rows, each with
// its PNG predictor tag byte when it has one. Only a guess to size the
// output; a stream that gives more or less is handled as before.
std::size_t expected_flate_bytes(const Document& document, const FilterStep& f, const ImageState& st) {
  // Bits per row rounded up to whole bytes: 100 pixels of three 8-bit channels give 300 bytes, or
  // 301 with a PNG predictor tag, and 50 such rows give 15050.
  std::uint64_t row = (std::uint64_t{st.width} * st.channels * st.bits + 7) / 8;
  if (f.parms != nullptr) {
    if (const Object* p = f.parms->get("Predictor")) {
      if (document.resolve(*p).as_integer().value_or(1) >= 10) ++row;
    }
  }
  const auto total = checked_mul(row, st.height);
  // On overflow the answer is 0, the same value run_filter passes when it has no estimate to give.
  return total ? static_cast<std::size_t>(std::min<std::uint64_t>(*total, kMaxDecodedBytes)) : 0;
}

// One filter; `last` when no filter follows it. False when the image cannot
// be decoded at all.
bool run_filter(const Document& document, const FilterStep& f, bool last, ImageState& st) {
  const std::string& name = f.name;
  if (name == "FlateDecode") {
    // Only the last step gets an estimate: the output of an earlier one is input for another
    // filter, and its length has nothing to do with the image's rows.
    auto inflated = flate_decode(st.data.span(), last ? expected_flate_bytes(document, f, st) : 0);
    // An inflation that succeeds with no output is treated like a failed one and goes to the
    // tolerant reader as well.
    if (inflated && !inflated->empty()) st.data.set(std::move(*inflated));
    else st.data.set(inflate_readable_prefix(st.data.span()));
    // The predictor is undone on recovered data too, because rows from a partial inflation are
    // still stored in predicted form.
    st.data.set(apply_decode_parms_predictor(document, st.data.take(), f.parms, st.width, st.channels, st.bits));
  } else if (name == "LZWDecode") {
    unsigned early_change = 1;
    if (f.parms) {
      if (const Object* e = f.parms->get("EarlyChange")) {
        if (auto v = document.resolve(*e).as_integer()) {
          early_change = static_cast<unsigned>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v)));
        }
      }
    }
    if (auto out = lzw_decode(st.data.span(), early_change)) st.data.set(std::move(*out));
    st.data.set(apply_decode_parms_predictor(document, st.data.take(), f.parms, st.width, st.channels, st.bits));
  } else if (name == "ASCIIHexDecode" || name == "ASCII85Decode" || name == "RunLengthDecode") {
    // A failure here leaves the data as it was and the chain goes on; only the image codecs below
    // end the decoding by returning false.
    if (auto out = decode_filter(name, st.data.span())) st.data.set(std::move(*out));
  } else if (name == "DCTDecode") {
    auto out = decode_dct_step(st.data.span(), st.dct_scale);
    if (!out) return false;
    if (st.dct_scale > 1) {
      // The reduced frame stands for the image only when the frame has the
      // image's size.
      const std::uint32_t d = st.dct_scale;
      // Both sides round up: an image 1001 pixels wide at scale 4 needs a frame 251 wide. The new
      // size is stored in the state because the later steps count their rows from it.
      if (out->width != (st.width + d - 1) / d || out->height != (st.height + d - 1) / d) return false;
      st.width = out->width;
      st.height = out->height;
    }
    // Samples inside a page are taken as stored, Adobe segment or not: a
    // producer that wrote complemented CMYK says so with Decode [1 0 ...],
    // which applies as for any image (other readers do the same).
    st.data.set(std::move(out->samples));
    adjust_to_codec(st, out->components);
    // The codec delivers whole bytes per sample, whatever BitsPerComponent said.
    st.bits = 8;
  } else if (name == "JPXDecode") {
    auto out = decode_jpx(st.data.span(), st.width, st.height);
    if (!out) return false;
    st.data.set(std::move(out->samples));
    if (out->alpha) st.codec_alpha = std::move(out->alpha);
    adjust_to_codec(st, out->components);
    // For JPX data a Decode array is kept only with an Indexed space, where it maps samples to
    // table entries. In other spaces the samples are taken as the codec gives them.
    st.apply_decode = st.space && st.space->kind == Kind::Indexed;
    st.bits = 8;
  } else if (name == "JBIG2Decode" || name == "CCITTFaxDecode") {
    auto out = name == "JBIG2Decode" ? decode_jbig2(&document, st.data.span(), f.parms_object, st.width, st.height)
                                     : decode_ccitt(&document, st.data.span(), f.parms_object, st.width, st.height);
    if (!out) return false;
    st.data.set(std::move(*out));
    if (!st.is_mask) st.space = ColorSpace::device_gray();
    st.channels = 1;
    st.bits = 1;
  }
  // Crypt (already undone by the document) and unknown names pass through.
  return true;
}

// The filters in the order they are to be undone, with abbreviations written out so that
// run_filter and the callers compare full names only. Without a Filter entry the list is empty and
// the stream's bytes are the samples.
std::vector<FilterStep> filter_steps(const Document& document, const Object& image) {
  std::vector<FilterStep> steps;
  if (const Object* filter = dict_get_abbreviated(image, document, "Filter", "F")) {
    if (const std::string* name = filter->as_name()) {
      steps.push_back({expand_filter_abbreviation(*name)});
    } else if (const Array* names = filter->as_array()) {
      for (const Object& item : *names) {
        if (const std::string* n = document.resolve(item).as_name()) steps.push_back({expand_filter_abbreviation(*n)});
      }
    }
  }
  const Object* parms = dict_get_abbreviated(image, document, "DecodeParms", "DP");
  if (parms == nullptr) return steps;
  // Parameters without a filter to go with them have nothing to act on.
  auto put = [&](std::size_t slot, const Object& value) {
    // Entries that are not dictionaries, such as a null standing for "no parameters", leave their
    // step without any.
    if (value.dict_of() == nullptr || slot >= steps.size()) return;
    steps[slot].parms = value.dict_of();
    steps[slot].parms_object = &value;
  };
  // A single dictionary belongs to the first filter; in an array, entry i belongs to step i.
  if (parms->dict_of() != nullptr) {
    put(0, *parms);
  } else if (const Array* items = parms->as_array()) {
    for (std::size_t i = 0; i < items->size(); ++i) put(i, document.resolve((*items)[i]));
  }
  return steps;
}

// Nothing when there is no array. An array without numbers gives an empty vector, so callers test
// for that before they look at front().
std::optional<std::vector<double>> decode_array(const Document& document, const Object& image) {
  const Object* d = dict_get_abbreviated(image, document, "Decode", "D");
  const Array* items = d ? d->as_array() : nullptr;
  if (items == nullptr) return std::nullopt;
  std::vector<double> out;
  for (const Object& item : *items) {
    if (auto v = document.resolve(item).as_number()) out.push_back(*v);
  }
  return out;
}

// Elements that are not integers are left out, so the caller compares the resulting length with
// the number of bounds it needs.
std::vector<std::int64_t> integer_values(const Document& document, const Array& items) {
  std::vector<std::int64_t> out;
  for (const Object& item : items) {
    if (auto v = document.resolve(item).as_integer()) out.push_back(*v);
  }
  return out;
}

// Declared ahead because the calls form a ring: finish_image asks opacity_plane, which comes here
// for the mask's samples, and this may call finish_image for the mask. Depth grows by one on each
// round and read_samples stops at kMaxMaskDepth.
std::optional<Bytes> soft_mask_plane(const Document& document, const Object& mask, const Object* resources, int depth,
                                     const ImageState& image);

// The plane of a decoded soft mask or mask, at the image's size.
Bytes plane_of(const DecodedImage& mask, const ImageState& st) {
  // A stencil's 0 and 1 become 0 and 255. Any other mask was converted to RGB, and the first byte
  // of each pixel serves as its level; for a grey mask all three bytes are equal.
  Bytes plane = mask.is_mask ? mask_samples_to_alpha(mask.samples) : unpack_row_samples(mask.samples, 3);
  return resize_plane_nearest(std::move(plane), mask.width, mask.height, st.width, st.height);
}

// Picks one source of opacity, or none. An SMask entry ranks first and hides Mask, even when it
// cannot be decoded; then Mask is tried, as a stream or as colour key ranges. The codec's own
// alpha is the fallback under both. `n` is the component count the colour key is checked against.
std::optional<Bytes> opacity_plane(const Document& document, const Object& image, const Object* resources,
                                   int depth, const ImageState& st, std::uint32_t n) {
  std::optional<Bytes> alpha;
  if (st.codec_alpha) {
    const Object* in_data = image.dict_get("SMaskInData");
    const auto v = in_data ? document.resolve(*in_data).as_integer() : std::nullopt;
    // Alpha found in the codestream counts only if SMaskInData is 1 or more; otherwise it is
    // ignored.
    if (v && *v >= 1) alpha = st.codec_alpha;
  }
  if (const Object* smask = image.dict_get("SMask")) {
    const Object& value = document.resolve(*smask);
    if (value.as_stream() != nullptr) {
      // The plane replaces the codec's alpha only when it could be made, so a broken soft mask
      // leaves the earlier choice standing.
      if (auto plane = soft_mask_plane(document, value, resources, depth + 1, st)) alpha = std::move(plane);
    }
    return alpha;
  }
  const Object* mask = image.dict_get("Mask");
  if (mask == nullptr) return alpha;
  const Object& value = document.resolve(*mask);
  if (value.as_stream() != nullptr) {
    if (auto m = decode_image(document, value, resources, depth + 1)) {
      alpha = resize_plane_nearest(mask_samples_to_alpha(m->samples), m->width, m->height, st.width, st.height);
    }
  } else if (const Array* items = value.as_array()) {
    const std::vector<std::int64_t> ranges = integer_values(document, *items);
    // A colour key needs a low and a high bound per component, six numbers for RGB. A shorter list
    // masks nothing.
    if (ranges.size() >= 2 * std::size_t{n}) {
      alpha = color_key_alpha(st.data.span(), st.width, st.height, st.bits, n, ranges);
    }
  }
  return alpha;
}

// Width, Height, ImageMask and BitsPerComponent; nothing when the size is
// missing or over the pixel limit.
std::optional<ImageState> read_header(const Document& document, const Object& image) {
  const auto w = dimension(dict_get_abbreviated(image, document, "Width", "W"));
  const auto h = dimension(dict_get_abbreviated(image, document, "Height", "H"));
  if (!w || !h || *w < 1 || *h < 1) return std::nullopt;
  const auto pixels = checked_mul(static_cast<std::uint64_t>(*w), static_cast<std::uint64_t>(*h));
  if (!pixels || *pixels > kMaxImagePixels) return std::nullopt;
  ImageState st;
  // Both sides are at least 1 and their product is within the limit, so neither can exceed
  // kMaxImagePixels. The narrowing casts rely on that check coming first.
  st.width = static_cast<std::uint32_t>(*w);
  st.height = static_cast<std::uint32_t>(*h);
  const Object* image_mask = dict_get_abbreviated(image, document, "ImageMask", "IM");
  st.is_mask = image_mask != nullptr && image_mask->as_bool() == true;
  if (st.is_mask) {
    // A mask has one bit per sample, whatever BitsPerComponent says.
    st.bits = 1;
  } else if (const Object* bpc = dict_get_abbreviated(image, document, "BitsPerComponent", "BPC")) {
    // Held to 1 through 16, so 0 becomes 1 and 32 becomes 16. A depth such as 3 still gets
    // through; SampleReader reads it as 0.
    if (auto v = bpc->as_integer()) st.bits = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*v, 1, 16));
  }
  return st;
}

// Declared ahead for rgb_samples and grey_plane_as_is; the definitions sit with the sample
// converters further down.
std::vector<double> default_decode_array(const ColorSpace& space, std::uint32_t bits, std::uint32_t n);
bool decode_is_default(const std::vector<double>& d, const std::vector<double>& def);

// Three-component spaces whose 8-bit samples, with the default Decode,
// are drawn as the RGB bytes they are.
bool is_plain_rgb_space(const ColorSpace& space) {
  // An ICCBased space is judged by its component count alone; the profile is not consulted on this
  // path.
  return space.kind == Kind::DeviceRGB || space.kind == Kind::CalRGB ||
         (space.kind == Kind::ICCBased && space.n_components == 3);
}

// One-component spaces whose samples are grey levels as they are.
bool is_plain_grey_space(const ColorSpace& space) {
  return space.kind == Kind::DeviceGray || space.kind == Kind::CalGray ||
         (space.kind == Kind::ICCBased && space.n_components == 1);
}

// The filters' output as `total` bytes: whole units of `unit` bytes present
// are kept, the rest is 0. Owned bytes are taken, borrowed ones copied.
Bytes take_whole_units(SampleBytes& data, std::size_t total, std::size_t unit) {
  // With a total of 12, a unit of 3 and 8 bytes present, 6 bytes are kept and 6 zeros follow.
  // Cutting to whole units first keeps a half-read pixel from showing up in a false colour.
  Bytes out;
  if (data.owned()) {
    out = data.take();
  } else {
    const ByteSpan bytes = data.span().first(std::min(total, data.span().size()));
    out.assign(bytes.begin(), bytes.end());
  }
  out.resize(std::min(total, out.size() / unit * unit));
  out.resize(total, 0);
  return out;
}

// The image's RGB samples. When they already are 8-bit RGB and the filters
// produced them, their bytes become the output instead of being copied.
Bytes rgb_samples(ImageState& st, std::uint32_t n, const std::vector<double>* decode) {
  // Only owned bytes qualify, since borrowed ones would have to be copied anyway, which the
  // general conversion does as well. The Decode array must be absent or equal to the default,
  // because the bytes are not looked at again.
  const bool as_is = st.data.owned() && st.bits == 8 && n == 3 && is_plain_rgb_space(*st.space) &&
                     (decode == nullptr || decode_is_default(*decode, default_decode_array(*st.space, 8, n)));
  if (!as_is) return convert_samples_to_rgb(st.data.span(), st.width, st.height, st.bits, n, *st.space, decode);
  // Whole pixels present are taken as they are; the rest stays black.
  return take_whole_units(st.data, std::size_t{st.width} * st.height * 3, 3);
}

}  // namespace

namespace {

// Header, colour space and filters: the samples as the filters leave them,
// nothing when the image cannot be read.
std::optional<ImageState> read_samples(const Document& document, const Object& image, const Object* resources,
                                       int depth, unsigned dct_scale = 1) {
  // The depth test ends chains of masks, including a mask that names itself.
  if (depth >= kMaxMaskDepth || image.dict_of() == nullptr) return std::nullopt;
  auto header = read_header(document, image);
  if (!header) return std::nullopt;
  ImageState st = std::move(*header);
  st.dct_scale = dct_scale;
  st.decode = decode_array(document, image);
  const Stream* stream = image.as_stream();
  if (stream == nullptr) return std::nullopt;
  // No copy is made yet: an image without filters, or before its first one, reads the stream's own
  // bytes.
  st.data.borrow(stream->data.read());
  const std::vector<FilterStep> steps = filter_steps(document, image);
  // A mask's colour space is not read; its samples only say where to paint.
  if (!st.is_mask) {
    if (const Object* cs = dict_get_abbreviated(image, document, "ColorSpace", "CS")) {
      st.space = color::parse_image_color_space(document, resources, *cs);
    }
  }
  // Has to be known before the filters run, since the Flate estimate and the predictor defaults
  // use it.
  st.channels = channels_of(st.space);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (!run_filter(document, steps[i], i + 1 == steps.size(), st)) return std::nullopt;
  }
  // No bytes at all counts as a failure, while too few bytes are accepted and filled up later.
  if (st.data.empty()) return std::nullopt;
  // From here on an image that is not a mask has a space, and the later steps dereference it
  // without asking. Without a codec the channel count is still 1, which gives DeviceGray.
  if (!st.is_mask && !st.space) st.space = device_space_for(st.channels);
  return st;
}

// The Decode array to apply to `n` components, null for none.
const std::vector<double>* decode_to_apply(const ImageState& st, std::uint32_t n) {
  // An array too short for all components is ignored as a whole; RGB needs six numbers. The
  // pointer leads into `st` and lasts no longer than it does.
  if (st.apply_decode && st.decode && st.decode->size() >= 2 * std::size_t{n}) return &*st.decode;
  return nullptr;
}

std::optional<DecodedImage> finish_image(const Document& document, const Object& image, const Object* resources,
                                         int depth, ImageState& st) {
  DecodedImage out;
  out.width = st.width;
  out.height = st.height;
  if (st.is_mask) {
    // Decode [1 0] starts with 1, which is at least 0.5, so the meaning of the bits is swapped; [0
    // 1] leaves it alone.
    const bool invert = st.decode && !st.decode->empty() && st.decode->front() >= 0.5;
    out.samples = expand_image_mask(st.data.span(), st.width, st.height, invert);
    out.is_mask = true;
    return out;
  }
  const std::uint32_t n = std::max<std::uint32_t>(1, color::component_count(*st.space));
  // convert_samples_to_rgb answers such a count with an empty buffer; refusing here keeps an image
  // without samples from being returned as a success.
  if (n > kMaxImageComponents) return std::nullopt;
  const std::vector<double>* decode = decode_to_apply(st, n);
  // The opacity first: a colour key reads the samples as stored.
  out.alpha = opacity_plane(document, image, resources, depth, st, n);
  // This may move the bytes out of st.data, so nothing may read the stored samples after it.
  out.samples = rgb_samples(st, n, decode);
  return out;
}

// 8-bit grey with the default Decode: the samples are the soft mask's
// plane as they are (missing ones 0), without going through RGB.
std::optional<Bytes> grey_plane_as_is(ImageState& st) {
  // Returning nothing leaves `st` untouched, so the caller can go on with finish_image. The bytes
  // are consumed only on the last line, after every test has passed.
  if (st.is_mask || st.bits != 8) return std::nullopt;
  const ColorSpace& space = *st.space;
  if (!is_plain_grey_space(space) || color::component_count(space) != 1) return std::nullopt;
  const std::vector<double>* decode = decode_to_apply(st, 1);
  if (decode != nullptr && !decode_is_default(*decode, default_decode_array(space, 8, 1))) return std::nullopt;
  return take_whole_units(st.data, std::size_t{st.width} * st.height, 1);
}

std::optional<Bytes> soft_mask_plane(const Document& document, const Object& mask, const Object* resources, int depth,
                                     const ImageState& image) {
  auto st = read_samples(document, mask, resources, depth);
  if (!st) return std::nullopt;
  // The short way for the common grey mask: no RGB copy is made, and the mask's own SMask or Mask
  // entries are not looked at.
  if (auto plane = grey_plane_as_is(*st)) {
    return resize_plane_nearest(std::move(*plane), st->width, st->height, image.width, image.height);
  }
  // The depth is passed on as it came, because opacity_plane has already counted this level.
  auto decoded = finish_image(document, mask, resources, depth, *st);
  if (!decoded) return std::nullopt;
  return plane_of(*decoded, image);
}

}  // namespace

// Reads only dictionary entries; no filter runs, so the size is what the file declares and not
// what the data turns out to hold.
std::optional<ImageHeader> read_image_header(const Document& document, const Object& image) {
  if (image.as_stream() == nullptr) return std::nullopt;
  auto st = read_header(document, image);
  if (!st) return std::nullopt;
  return ImageHeader{st->width, st->height, st->is_mask};
}

// `depth` is the number of masks already being decoded around this image; opacity_plane passes one
// more for each level.
std::optional<DecodedImage> decode_image(const Document& document, const Object& image, const Object* resources,
                                         int depth) {
  auto st = read_samples(document, image, resources, depth);
  if (!st) return std::nullopt;
  return finish_image(document, image, resources, depth, *st);
}

// Decodes a JPEG image directly at 1/2, 1/4 or 1/8 of its size; 1000 by 600 at 4 comes back as 250
// by 150. Nothing means that the reduced way does not apply or failed, and a caller can still turn
// to decode_image.
std::optional<DecodedImage> decode_image_reduced(const Document& document, const Object& image,
                                                 const Object* resources, unsigned scale_denom) {
  if (scale_denom != 2 && scale_denom != 4 && scale_denom != 8) return std::nullopt;
  // Images with a mask entry are turned away, so finish_image has neither a colour key nor a mask
  // plane to match against the reduced samples.
  if (image.as_stream() == nullptr || image.dict_get("SMask") != nullptr || image.dict_get("Mask") != nullptr) {
    return std::nullopt;
  }
  const std::vector<FilterStep> steps = filter_steps(document, image);
  // The scale takes effect only in the DCT branch of run_filter; without that step the image would
  // come back at full size. The names are already expanded, so the short form "DCT" passes too.
  if (steps.size() != 1 || steps.front().name != "DCTDecode") return std::nullopt;
  auto st = read_samples(document, image, resources, 0, scale_denom);
  if (!st || st->is_mask) return std::nullopt;
  return finish_image(document, image, resources, 0, *st);
}

// Decodes a CCITT stencil row by row into `row`, without holding the whole bitmap. It accepts only
// an image mask whose single filter is CCITTFaxDecode, and answers false for anything else before
// a row is delivered.
bool decode_stencil_rows(const Document& document, const Object& image, const FaxRowSink& row, bool& invert) {
  const Stream* stream = image.as_stream();
  if (stream == nullptr) return false;
  const auto st = read_header(document, image);
  if (!st || !st->is_mask) return false;
  const std::vector<FilterStep> steps = filter_steps(document, image);
  if (steps.size() != 1 || steps.front().name != "CCITTFaxDecode") return false;
  const auto decode = decode_array(document, image);
  // Set before the first row goes out, so the sink can already use it. When one of the tests above
  // fails, the caller's value is left as it was.
  invert = decode && !decode->empty() && decode->front() >= 0.5;
  // Kept in a local so that the data stays held until the last row has been decoded.
  const HeldBytes data = stream->data.read();
  return decode_ccitt_rows(&document, data, steps.front().parms_object, st->width, st->height, row);
}

// The stencil still packed, one bit per pixel, as the filters left it. Unlike decode_image_samples
// it does not fill up short data, so a reader has to check its offsets against the size of `data`.
std::optional<StencilBits> decode_stencil_bits(const Document& document, const Object& image,
                                               const Object* resources) {
  auto st = read_samples(document, image, resources, 0);
  if (!st || !st->is_mask) return std::nullopt;
  StencilBits out;
  out.width = st->width;
  out.height = st->height;
  // Only reported here: the bits themselves are not flipped.
  out.invert = st->decode && !st->decode->empty() && st->decode->front() >= 0.5;
  out.data = st->data.take();
  return out;
}

// The samples in the image's own depth and components, with neither the Decode array nor the
// colour space applied and without opacity. Masks are refused.
std::optional<RawImageSamples> decode_image_samples(const Document& document, const Object& image,
                                                    const Object* resources) {
  auto st = read_samples(document, image, resources, 0);
  if (!st || st->is_mask || st->width == 0 || st->height == 0) return std::nullopt;
  RawImageSamples out;
  out.width = st->width;
  out.height = st->height;
  out.bits = st->bits;
  out.components = std::max<std::uint32_t>(1, st->channels);
  // Five pixels of three 4-bit components are 60 bits, which take 8 bytes; each row starts on a
  // new byte.
  const std::uint64_t row = (std::uint64_t{st->width} * out.components * out.bits + 7) / 8;
  const auto total = checked_mul(row, std::uint64_t{st->height});
  if (!total || *total > kMaxDecodedBytes) return std::nullopt;
  out.data = st->data.take();
  // The buffer always gets exactly rows times row size: short data is filled with zeros and
  // surplus bytes are cut off. The limit test above keeps a large declared size from forcing a
  // huge allocation.
  out.data.resize(static_cast<std::size_t>(*total), 0);
  return out;
}

// The full key wins when both are present; the short one is what inline images use. The result is
// already resolved, so callers can test its type directly.
const Object* dict_get_abbreviated(const Object& object, const Document& document, std::string_view full_key,
                                   std::string_view abbreviation) {
  const Dictionary* dict = object.dict_of();
  if (dict == nullptr) return nullptr;
  const Object* value = dict->get(full_key);
  if (value == nullptr) value = dict->get(abbreviation);
  return value ? &document.resolve(*value) : nullptr;
}

// A name not in the table, whether already full or unknown, comes back unchanged.
std::string expand_filter_abbreviation(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kAbbreviations[] = {
      {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},  {"LZW", "LZWDecode"}, {"Fl", "FlateDecode"},
      {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"}, {"DCT", "DCTDecode"},
  };
  for (const auto& [abbreviation, full] : kAbbreviations) {
    if (name == abbreviation) return std::string(full);
  }
  return std::string(name);
}

namespace {

// Reads samples of one layout: rows of ceil(width x components x bits / 8)
// bytes; missing bytes and unsupported depths read 0.
class SampleReader {
 public:
  SampleReader(ByteSpan data, std::uint32_t width, std::uint32_t components, std::uint32_t bits)
      : data_(data), bits_(bits), per_row_(std::uint64_t{width} * components),
        row_bytes_((per_row_ * bits + 7) / 8),
        supported_(bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16) {}

  // Sample `i` of row `y`.
  std::uint32_t at(std::uint64_t y, std::uint64_t i) const {
    // An unsupported depth ends here, before the shifts below, which assume that a sample never
    // crosses a byte border.
    if (!supported_) return 0;
    const std::uint64_t row = y * row_bytes_;
    if (bits_ == 8) return byte(row + i);
    // Sixteen-bit samples are stored high byte first: 0x12 0x34 reads as 0x1234.
    if (bits_ == 16) return (byte(row + 2 * i) << 8) | byte(row + 2 * i + 1);
    const std::uint64_t bit = i * bits_;
    // Samples fill a byte from its high end. With 4 bits, sample 2 starts at bit 8 and is shifted
    // down by 4, while sample 3 starts at bit 12 and needs no shift.
    const std::uint32_t shift = 8 - bits_ - static_cast<std::uint32_t>(bit % 8);
    return (byte(row + bit / 8) >> shift) & ((1u << bits_) - 1);
  }
  std::uint32_t byte(std::uint64_t offset) const { return offset < data_.size() ? data_[offset] : 0; }
  std::uint64_t row_bytes() const { return row_bytes_; }

 private:
  ByteSpan data_;
  std::uint32_t bits_;
  // Must stay declared before row_bytes_, which is computed from it: members are initialised in
  // the order of declaration.
  std::uint64_t per_row_;
  std::uint64_t row_bytes_;
  bool supported_;
};

std::vector<double> default_decode_array(const ColorSpace& space, std::uint32_t bits, std::uint32_t n) {
  // Lab takes its two colour axes from the space's own range, so its default differs from one
  // space to another.
  if (space.kind == Kind::Lab) return {0, 100, space.range[0], space.range[1], space.range[2], space.range[3]};
  // Makes a sample stand for itself as a table index: 4 bits give [0 15], so sample 7 decodes to
  // 7.
  if (space.kind == Kind::Indexed) return {0, std::ldexp(1.0, static_cast<int>(bits)) - 1};
  std::vector<double> d;
  for (std::uint32_t i = 0; i < n; ++i) d.insert(d.end(), {0.0, 1.0});
  return d;
}

// Compares only the length both have, so extra numbers at the end of a Decode array do not matter.
// The negated test makes a NaN count as different.
bool decode_is_default(const std::vector<double>& d, const std::vector<double>& def) {
  const std::size_t m = std::min(d.size(), def.size());
  for (std::size_t i = 0; i < m; ++i) {
    if (!(std::abs(d[i] - def[i]) < 1e-9)) return false;
  }
  return true;
}

// Rounds to the nearest step: 0.5 gives 128. Full intensity would reach 255.5, which the outer
// limit brings back to 255.
std::uint8_t channel_byte(double x) {
  const double v = std::min(std::max(std::min(std::max(x, 0.0), 1.0) * 255 + 0.5, 0.0), 255.0);
  return static_cast<std::uint8_t>(v);
}

void put_rgb(Bytes& out, std::size_t pixel, const color::Rgba& c) {
  out[3 * pixel] = channel_byte(c.r);
  out[3 * pixel + 1] = channel_byte(c.g);
  out[3 * pixel + 2] = channel_byte(c.b);
}

// 8-bit device images with the default Decode, converted arithmetically
// into `out`, which is empty: rows are appended as they are made, so the
// output is written once rather than zeroed first. False when the space
// has no fast path.
bool convert_fast(ByteSpan data, std::uint32_t w, std::uint32_t h, const ColorSpace& space, Bytes& out) {
  const bool icc = space.kind == Kind::ICCBased;
  const bool cmyk = space.kind == Kind::DeviceCMYK || (icc && space.n_components == 4);
  const bool rgb = is_plain_rgb_space(space);
  const bool gray = is_plain_grey_space(space);
  // Returns before `out` is touched, so the caller can hand the same empty buffer to a slower
  // converter.
  if (!cmyk && !rgb && !gray) return false;
  const std::size_t total = std::size_t{w} * h * 3;
  out.reserve(total);
  if (rgb) {
    // Whole pixels present are taken as they are; the rest stays black.
    const std::size_t present = std::min(total, data.size() / 3 * 3);
    out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(present));
    out.resize(total, 0);
    return true;
  }
  const std::size_t n = cmyk ? 4 : 1;
  const std::size_t row_bytes = std::size_t{w} * n;
  // Bytes past the end read as 0. For grey that is black, but for CMYK it means no ink, so absent
  // CMYK pixels come out white.
  auto at = [&](std::size_t i) -> std::uint32_t { return i < data.size() ? data[i] : 0; };
  std::vector<std::uint8_t> line(std::size_t{w} * 3);
  std::uint8_t* dst = line.data();
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t row = y * row_bytes;
    for (std::size_t x = 0; x < w; ++x) {
      if (gray) {
        const auto g = static_cast<std::uint8_t>(at(row + x));
        dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = g;
        continue;
      }
      const std::size_t p = row + 4 * x;
      // The formula (1 - c)(1 - k) in whole numbers. C = 51 and K = 51 give 204 * 204 / 255 = 163.
      // The largest product is 255 * 255, well within 32 bits.
      const std::uint32_t k = 255 - at(p + 3);
      dst[3 * x] = static_cast<std::uint8_t>((255 - at(p)) * k / 255);
      dst[3 * x + 1] = static_cast<std::uint8_t>((255 - at(p + 1)) * k / 255);
      dst[3 * x + 2] = static_cast<std::uint8_t>((255 - at(p + 2)) * k / 255);
    }
    out.insert(out.end(), line.begin(), line.end());
  }
  return true;
}

// One component of at most 8 bits: every possible sample converted once.
void convert_palette(const SampleReader& in, std::uint32_t w, std::uint32_t h, std::uint32_t bits,
                     const ColorSpace& space, const std::vector<double>& d, Bytes& out) {
  // At most 256 entries, so the costly colour conversion runs once per possible sample and not
  // once per pixel. `d` must hold at least one pair, which the default array and decode_to_apply
  // both ensure.
  const std::uint32_t entries = 1u << bits;
  const double max = entries - 1;
  std::vector<std::array<std::uint8_t, 3>> palette(entries);
  for (std::uint32_t v = 0; v < entries; ++v) {
    // Spreads the samples evenly over the Decode pair. With 2 bits and [1 0], sample 1 becomes 1 -
    // 1/3, which in DeviceGray is the level 170.
    const double value = d[0] + (d[1] - d[0]) * v / max;
    const color::Rgba c = color::color_to_rgba(space, std::span(&value, 1));
    palette[v] = {channel_byte(c.r), channel_byte(c.g), channel_byte(c.b)};
  }
  // For the odd depths every pixel gets entry 0, the same as a sample of 0.
  const bool power_of_two = bits == 1 || bits == 2 || bits == 4 || bits == 8;
  // Rows are appended as they are made: the output is written once.
  out.reserve(std::size_t{w} * h * 3);
  std::vector<std::uint8_t> line(std::size_t{w} * 3);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint32_t s = power_of_two ? std::min(in.at(y, x), entries - 1) : 0;
      std::memcpy(&line[3 * x], palette[s].data(), 3);
    }
    out.insert(out.end(), line.begin(), line.end());
  }
}

// Several components, or 16 bits: each pixel through color_to_rgba,
// remembered by its raw samples when they fit in 64 bits.
void convert_general(const SampleReader& in, std::uint32_t w, std::uint32_t h, std::uint32_t bits,
                     std::uint32_t n, const ColorSpace& space, const std::vector<double>& d, Bytes& out) {
  const double max = std::ldexp(1.0, static_cast<int>(bits)) - 1;
  // The key joins the raw samples bit by bit, so it is exact only if all fit: four components of
  // 16 bits do, five do not and are converted anew for each pixel.
  const bool memoise = std::uint64_t{n} * bits <= 64;
  std::unordered_map<std::uint64_t, std::array<std::uint8_t, 3>> memo;
  // Fixed in size, so `n` must not exceed kMaxImageComponents; convert_samples_to_rgb checks this
  // before calling.
  std::array<double, kMaxImageComponents> values{};
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t pixel = y * w + x;
      std::uint64_t key = 0;
      for (std::uint32_t j = 0; j < n; ++j) {
        const std::uint32_t s = in.at(y, std::uint64_t{x} * n + j);
        key = (key << bits) | s;
        // A pair that the array does not reach falls back to 0 and 1.
        const double lo = 2 * j < d.size() ? d[2 * j] : 0.0;
        const double hi = 2 * j + 1 < d.size() ? d[2 * j + 1] : 1.0;
        values[j] = lo + s * (hi - lo) / max;
      }
      if (memoise) {
        if (auto it = memo.find(key); it != memo.end()) {
          std::copy(it->second.begin(), it->second.end(), out.begin() + static_cast<std::ptrdiff_t>(3 * pixel));
          continue;
        }
      }
      put_rgb(out, pixel, color::color_to_rgba(space, std::span(values).first(n)));
      // The cap bounds memory for images with very many colours: once the table is full, new
      // colours are still converted but no longer remembered.
      if (memoise && memo.size() < kMaxColorMemoEntries) {
        memo.emplace(key, std::array<std::uint8_t, 3>{out[3 * pixel], out[3 * pixel + 1], out[3 * pixel + 2]});
      }
    }
  }
}

}  // namespace

// Chooses the cheapest converter that gives the right result: byte arithmetic for 8-bit
// device-like spaces, a palette for one component of up to 8 bits, and a per-pixel conversion for
// the rest. Sizes over the limit and unusable component counts give an empty buffer.
Bytes convert_samples_to_rgb(ByteSpan data, std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                             std::uint32_t components, const ColorSpace& space, const std::vector<double>* decode) {
  const auto pixels = checked_mul(width, height);
  if (!pixels || *pixels > kMaxImagePixels || components == 0 || components > kMaxImageComponents) return {};
  const std::vector<double> def = default_decode_array(space, bits, components);
  const std::vector<double>& d = decode ? *decode : def;
  Bytes out;
  if (bits == 8 && decode_is_default(d, def) && convert_fast(data, width, height, space, out)) return out;
  const SampleReader in(data, width, components, bits);
  if (components == 1 && bits <= 8) {
    convert_palette(in, width, height, bits, space, d, out);
  } else {
    // convert_general writes by pixel index and needs the buffer at full size; the other two
    // append and need it empty.
    out.assign(static_cast<std::size_t>(*pixels) * 3, 0);
    convert_general(in, width, height, bits, components, space, d, out);
  }
  return out;
}

// One byte per pixel, 1 where the stencil paints. Normally a 0 bit paints, so the row bits 1010
// give 0 1 0 1, and `invert` swaps this. Each row starts on a new byte: 9 pixels take 2.
Bytes expand_image_mask(ByteSpan data, std::uint32_t width, std::uint32_t height, bool invert) {
  const auto pixels = checked_mul(width, height);
  if (!pixels || *pixels > kMaxImagePixels) return {};
  Bytes out(static_cast<std::size_t>(*pixels), 0);
  const std::size_t row_bytes = (std::size_t{width} + 7) / 8;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t at = y * row_bytes + x / 8;
      const bool present = at < data.size();
      const bool bit = present && ((data[at] >> (7 - x % 8)) & 1u) != 0;
      // Bits beyond the data act as 1: they stay unpainted normally and are painted when inverted.
      const bool paint = invert ? (bit || !present) : (present && !bit);
      out[y * width + x] = paint ? 1 : 0;
    }
  }
  return out;
}

// An opacity plane that is 0 where every component lies within its range, bounds included, and 255
// elsewhere. The ranges apply to stored samples, before any Decode. With 250 to 255 for each of
// three components, (252, 255, 250) vanishes and (252, 255, 249) stays.
Bytes color_key_alpha(ByteSpan data, std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                      std::uint32_t components, std::span<const std::int64_t> ranges) {
  const auto pixels = checked_mul(width, height);
  if (!pixels || *pixels > kMaxImagePixels) return {};
  Bytes out(static_cast<std::size_t>(*pixels), 255);
  // Without a full set of bounds nothing is masked and the image stays opaque.
  if (ranges.size() < 2 * std::size_t{components}) return out;
  const SampleReader in(data, width, components, bits);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      bool inside = true;
      for (std::uint32_t j = 0; j < components && inside; ++j) {
        const std::int64_t s = in.at(y, std::uint64_t{x} * components + j);
        inside = ranges[2 * j] <= s && s <= ranges[2 * j + 1];
      }
      if (inside) out[y * width + x] = 0;
    }
  }
  return out;
}

// Any non-zero sample counts as painted, so the 0 and 1 of expand_image_mask turn into fully clear
// and fully opaque.
Bytes mask_samples_to_alpha(ByteSpan samples) {
  Bytes out(samples.size());
  std::transform(samples.begin(), samples.end(), out.begin(), [](std::uint8_t b) -> std::uint8_t { return b ? 255 : 0; });
  return out;
}

Bytes unpack_row_samples(ByteSpan bytes, std::size_t step) {
  Bytes out;
  // A step of 0 would never advance the loop below.
  if (step == 0) return out;
  // Enough for a last incomplete group, whose first byte is taken too: 7 bytes at step 3 give the
  // bytes 0, 3 and 6.
  out.reserve(bytes.size() / step + 1);
  for (std::size_t i = 0; i < bytes.size(); i += step) out.push_back(bytes[i]);
  return out;
}

// Undoes the row prediction applied before Flate or LZW compression. Entries absent from the
// parameters are filled in from the image's own width, channels and depth, and not with the fixed
// values 1, 8 and 1 that PDF names, so a file that leaves them out still gets rows of the right
// length.
Bytes apply_decode_parms_predictor(const Document& document, Bytes data, const Dictionary* parms,
                                   std::uint32_t width, std::uint32_t channels, std::uint32_t bits) {
  if (parms == nullptr) return data;
  auto integer = [&](std::string_view key) -> std::optional<std::int64_t> {
    const Object* v = parms->get(key);
    return v ? document.resolve(*v).as_integer() : std::nullopt;
  };
  PredictorParams p;
  p.predictor = integer("Predictor").value_or(1);
  if (p.predictor <= 1) return data;
  // Zero and negative values are raised to 1, so a row never has a length of zero and the casts to
  // unsigned cannot wrap.
  p.colors = static_cast<std::uint64_t>(std::max<std::int64_t>(1, integer("Colors").value_or(channels)));
  p.bits_per_component = static_cast<std::uint64_t>(std::max<std::int64_t>(1, integer("BitsPerComponent").value_or(bits)));
  p.columns = static_cast<std::uint64_t>(std::max<std::int64_t>(1, integer("Columns").value_or(width)));
  return apply_predictor(data, p);
}

namespace {

// One output pixel of downsample_image from the block [x0, x1) x [y0, y1).
// `Read` gives a byte of a plane (with its own bounds rule).
template <bool kHasAlpha, typename Read>
void reduce_block(ByteSpan rgb, ByteSpan alpha, std::size_t width, std::size_t x0, std::size_t x1, std::size_t y0,
                  std::size_t y1, Read px, std::uint8_t* out_rgb, std::uint8_t* out_alpha) {
  // Never 0: the output size is rounded up, so each block holds at least one input pixel.
  const std::uint64_t count = (y1 - y0) * (x1 - x0);
  std::array<std::uint64_t, 3> sum{}, weighted{};
  std::uint64_t a_sum = 0, a_max = 0;
  for (std::size_t y = y0; y < y1; ++y) {
    for (std::size_t x = x0; x < x1; ++x) {
      const std::size_t i = y * width + x;
      if constexpr (kHasAlpha) {
        const std::uint64_t a = px(alpha, i);
        a_sum += a;
        a_max = std::max(a_max, a);
        for (std::size_t c = 0; c < 3; ++c) {
          sum[c] += px(rgb, 3 * i + c);
          weighted[c] += px(rgb, 3 * i + c) * a;
        }
      } else {
        for (std::size_t c = 0; c < 3; ++c) sum[c] += px(rgb, 3 * i + c);
      }
    }
  }
  for (std::size_t c = 0; c < 3; ++c) {
    // Colour is weighted by opacity, so invisible pixels do not bleed in. An opaque 200 next to a
    // clear 0 gives 200 and not 100. A block that is wholly clear has no weights and takes the
    // plain mean.
    const std::uint64_t v = kHasAlpha && a_sum > 0 ? weighted[c] / a_sum : sum[c] / count;
    out_rgb[c] = static_cast<std::uint8_t>(v);
  }
  if constexpr (kHasAlpha) {
    // A few nearly opaque pixels in a mostly clear block keep their peak, so thin lines do not
    // fade away. Two pixels of 255 among 16 have a mean of 31, and since 4 * 31 is below 255 the
    // result is 255; with five of them the mean of 79 is used.
    const std::uint64_t mean = a_sum / count;
    *out_alpha = static_cast<std::uint8_t>(a_max >= 200 && 4 * mean < a_max ? a_max : std::min<std::uint64_t>(mean, 255));
  }
}

// Having alpha or not is a template argument, as is the way bytes are read, so neither is tested
// again for each pixel.
template <bool kHasAlpha, typename Read>
void reduce_all(ByteSpan rgb, ByteSpan alpha, std::size_t width, std::size_t height, std::size_t t, Read px,
                DownsampledImage& out) {
  const std::size_t ow = out.width;
  const std::size_t oh = out.height;
  for (std::size_t oy = 0; oy < oh; ++oy) {
    // The last row and column of blocks are cut at the image's edge: height 10 at factor 4 gives
    // the rows 0 to 4, 4 to 8 and 8 to 10, ends excluded.
    const std::size_t y0 = oy * t, y1 = std::min<std::size_t>(y0 + t, height);
    for (std::size_t ox = 0; ox < ow; ++ox) {
      const std::size_t x0 = ox * t, x1 = std::min<std::size_t>(x0 + t, width);
      const std::size_t o = oy * ow + ox;
      reduce_block<kHasAlpha>(rgb, alpha, width, x0, x1, y0, y1, px, &out.rgb[3 * o],
                              kHasAlpha ? &(*out.alpha)[o] : nullptr);
    }
  }
}

}  // namespace

// Shrinks an RGB image by a whole factor, with one output pixel per block of factor by factor
// input pixels. A factor of 0 acts as 1. The result has an alpha plane exactly when the input has
// one.
DownsampledImage downsample_image(ByteSpan rgb, std::optional<ByteSpan> alpha, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t factor) {
  const std::uint64_t t = factor == 0 ? 1 : factor;
  DownsampledImage out;
  // Rounded up, so a partial block at the edge still gets a pixel: 10 pixels at factor 4 give 3.
  // `t` has 64 bits, which keeps the sum from wrapping with a very large factor.
  out.width = static_cast<std::uint32_t>((width + t - 1) / t);
  out.height = static_cast<std::uint32_t>((height + t - 1) / t);
  const std::size_t ow = out.width;
  const std::size_t oh = out.height;
  out.rgb.assign(3 * ow * oh, 0);
  if (alpha) out.alpha = Bytes(ow * oh, 0);
  // Callers promise the input sizes; a short buffer reads as 0 rather than
  // past its end. Full buffers, the usual case, are read without the check.
  const std::size_t pixels = std::size_t{width} * height;
  // Both planes must be complete, because the unchecked reader below is used for the two of them
  // together.
  const bool full = rgb.size() / 3 >= pixels && (!alpha || alpha->size() >= pixels);
  const ByteSpan a = alpha ? *alpha : ByteSpan();
  auto checked = [](ByteSpan b, std::size_t i) -> std::uint64_t { return i < b.size() ? b[i] : 0; };
  auto direct = [](ByteSpan b, std::size_t i) -> std::uint64_t { return b[i]; };
  if (full && alpha) reduce_all<true>(rgb, a, width, height, t, direct, out);
  else if (full) reduce_all<false>(rgb, a, width, height, t, direct, out);
  else if (alpha) reduce_all<true>(rgb, a, width, height, t, checked, out);
  else reduce_all<false>(rgb, a, width, height, t, checked, out);
  return out;
}

}  // namespace parvela::engine
