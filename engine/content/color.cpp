/*
 * Parses color space objects into ColorSpace values and converts color components to RGBA.
 * parse_at handles the families that contain another space or data behind references, recursing
 * with a depth count, and leaves the rest to parse_color_space_direct. color_to_rgba mirrors this
 * by calling itself on the base or alternate space until it reaches one it can compute directly.
 * An ICC profile's own data takes no part in the conversion; its alternate space stands in for it.
 * Missing optional parts mostly fall back to defaults, while a malformed nested space makes the
 * whole parse fail.
 */
#include "engine/content/color.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/content/function.h"

namespace parvela::engine::color {

namespace {

using Kind = ColorSpace::Kind;

PdfError color_error(std::string text) { return PdfError::invalid_structure(std::move(text)); }

// Sets only the kind and the component count; the other fields keep their defaults, which the
// parsers then overwrite where the file gives values.
ColorSpace with_kind(Kind kind, std::uint32_t n) {
  ColorSpace s;
  s.kind = kind;
  s.n_components = n;
  return s;
}

// A number that stands in the array or dictionary as written; references
// count as absent.
std::optional<double> direct_number(const Object* o) { return o ? o->as_number() : std::nullopt; }

// Each of the first `N` elements of the array `o` that is a number replaces
// the default at its place.
template <std::size_t N>
void read_numbers_over(const Object* o, std::array<double, N>& out) {
  const Array* array = o ? o->as_array() : nullptr;
  if (array == nullptr) return;
  for (std::size_t i = 0; i < N && i < array->size(); ++i) {
    if (auto v = (*array)[i].as_number()) out[i] = *v;
  }
}

// Wraps modulo 2^32 instead of clamping: -1 becomes 4294967295, which the cast in parse_indexed
// turns back into -1.
std::uint32_t low_32_bits(std::int64_t v) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)); }

// Counts other than 1 and 4 all give RGB, including ones that fit no device space, such as 2.
ColorSpace device_space_for(std::uint32_t n) {
  if (n == 1) return ColorSpace::device_gray();
  if (n == 4) return ColorSpace::device_cmyk();
  return ColorSpace::device_rgb();
}

// Declared ahead because the family parsers and parse_at call each other.
Result<ColorSpace> parse_at(const Document& document, const Object& object, int depth);

// An element of a family array, parsed as a nested space one level deeper.
Result<ColorSpace> parse_nested(const Document& document, const Array& array, std::size_t index,
                                ColorSpace fallback, int depth) {
  // Only a missing element takes the fallback; one that is present but malformed is an error.
  if (index >= array.size()) return fallback;
  return parse_at(document, array[index], depth + 1);
}

Result<ColorSpace> parse_indexed(const Document& document, const Array& array, int depth) {
  PV_TRY(base, parse_nested(document, array, 1, ColorSpace::device_rgb(), depth));
  // An indexed color is a single number, however many components the base space has.
  ColorSpace s = with_kind(Kind::Indexed, 1);
  s.base_space = Boxed<ColorSpace>(std::move(base));
  if (array.size() > 2) {
    if (auto v = document.resolve(array[2]).as_integer()) s.hival = static_cast<std::int32_t>(low_32_bits(*v));
  }
  if (array.size() > 3) {
    const Object& table = document.resolve(array[3]);
    if (const std::string* bytes = table.as_string()) {
      s.lookup_table.assign(bytes->begin(), bytes->end());
    } else if (table.as_stream() != nullptr) {
      // Passed unresolved, since page_content_bytes takes a stream or a reference to one. A stream
      // that cannot be decoded leaves the table empty.
      s.lookup_table = content::page_content_bytes(document, array[3]);
    }
  }
  return s;
}

Result<ColorSpace> parse_icc_based(const Document& document, const Array& array, int depth) {
  // Three components is the assumption until the profile's N says otherwise.
  ColorSpace s = with_kind(Kind::ICCBased, 3);
  if (array.size() < 2) {
    s.alternate = Boxed<ColorSpace>(ColorSpace::device_rgb());
    return s;
  }
  const Object& profile = document.resolve(array[1]);
  if (const Object* n = profile.dict_get("N")) {
    if (auto v = document.resolve(*n).as_integer()) s.n_components = low_32_bits(*v);
  }
  if (const Object* alternate = profile.dict_get("Alternate")) {
    // A broken Alternate fails the whole space; it is not replaced by the guess from N.
    PV_TRY(alt, parse_at(document, *alternate, depth + 1));
    s.alternate = Boxed<ColorSpace>(std::move(alt));
  } else {
    // Chosen by N: 1 gives gray, 4 CMYK, anything else RGB.
    s.alternate = Boxed<ColorSpace>(device_space_for(s.n_components));
  }
  return s;
}

// Null for a missing or unreadable function. The space still parses, and tint_to_rgba then falls
// back to shades of gray.
std::shared_ptr<const PdfFunction> tint_transform_at(const Document& document, const Array& array) {
  if (array.size() < 4) return nullptr;
  auto f = parse_function(&document, array[3]);
  if (!f) return nullptr;
  return std::make_shared<const PdfFunction>(std::move(*f));
}

Result<ColorSpace> parse_separation(const Document& document, const Array& array, int depth) {
  ColorSpace s = with_kind(Kind::Separation, 1);
  if (array.size() > 1) {
    // The name matters later: color_to_rgba treats the colorant None as invisible.
    if (const std::string* name = document.resolve(array[1]).as_name()) s.colorant = *name;
  }
  PV_TRY(alt, parse_nested(document, array, 2, ColorSpace::device_gray(), depth));
  s.alternate = Boxed<ColorSpace>(std::move(alt));
  s.tint_transform = tint_transform_at(document, array);
  return s;
}

Result<ColorSpace> parse_device_n(const Document& document, const Array& array, int depth) {
  ColorSpace s = with_kind(Kind::DeviceN, 0);
  if (array.size() > 1) {
    if (const Array* names = document.resolve(array[1]).as_array()) {
      for (const Object& item : *names) {
        // Elements that are not names are skipped, so they do not add to the component count taken
        // from this list.
        if (const std::string* name = document.resolve(item).as_name()) s.colorants.push_back(*name);
      }
    }
  }
  s.n_components = static_cast<std::uint32_t>(std::min<std::size_t>(s.colorants.size(), UINT32_MAX));
  PV_TRY(alt, parse_nested(document, array, 2, ColorSpace::device_rgb(), depth));
  s.alternate = Boxed<ColorSpace>(std::move(alt));
  s.tint_transform = tint_transform_at(document, array);
  return s;
}

Result<ColorSpace> parse_at(const Document& document, const Object& object, int depth) {
  // Stops a space that contains itself through references, which would otherwise recurse without
  // end. The outermost space has depth 0.
  if (depth > kMaxColorSpaceDepth) {
    return std::unexpected(color_error(fmt::format("Color space nesting exceeds {} levels", kMaxColorSpaceDepth)));
  }
  const Object& value = document.resolve(object);
  const Array* array = value.as_array();
  if (array != nullptr && !array->empty()) {
    // The family name may itself be a reference, so it is resolved before the comparisons.
    if (const std::string* family = document.resolve(array->front()).as_name()) {
      if (*family == "I" || *family == "Indexed") return parse_indexed(document, *array, depth);
      if (*family == "ICCBased") return parse_icc_based(document, *array, depth);
      if (*family == "Separation") return parse_separation(document, *array, depth);
      if (*family == "DeviceN") return parse_device_n(document, *array, depth);
    }
  }
  // Names and the families without a nested space end here. The direct reader gets no document and
  // so cannot follow references inside the value.
  return parse_color_space_direct(value);
}

// Null, for a missing or unsuitable second element, makes the calibrated families and Lab use
// their default parameters.
const Dictionary* family_parameters(const Array& array) {
  if (array.size() < 2) return nullptr;
  return array[1].dict_of();
}

ColorSpace cal_gray(const Dictionary* dict) {
  ColorSpace s = with_kind(Kind::CalGray, 1);
  s.white_point = read_white_point(dict);
  if (dict) {
    if (auto g = direct_number(dict->get("Gamma"))) s.gamma[0] = *g;
  }
  return s;
}

ColorSpace cal_rgb(const Dictionary* dict) {
  ColorSpace s = with_kind(Kind::CalRGB, 3);
  s.white_point = read_white_point(dict);
  if (dict) {
    // Elements are replaced one by one, so a short or partly invalid array keeps the defaults at
    // the other places.
    read_numbers_over(dict->get("Gamma"), s.gamma);
    read_numbers_over(dict->get("Matrix"), s.matrix);
  }
  return s;
}

ColorSpace lab(const Dictionary* dict) {
  ColorSpace s = with_kind(Kind::Lab, 3);
  s.white_point = read_white_point(dict);
  if (dict) read_numbers_over(dict->get("Range"), s.range);
  return s;
}

// Too few components read as 0, so the converters can index freely without checking the length.
double component_at(std::span<const double> c, std::size_t i) { return i < c.size() ? c[i] : 0.0; }

Rgba cal_gray_to_rgba(const ColorSpace& s, std::span<const double> c) {
  // Clamping comes before the power: a negative base with a fractional exponent would give NaN.
  const double g = std::clamp(component_at(c, 0), 0.0, 1.0);
  // With gamma 1 the value is used directly as a gray level, without the way through XYZ and the
  // sRGB curve.
  if (std::abs(s.gamma[0] - 1) < 1e-6) return {g, g, g, 1};
  const double a = std::pow(g, s.gamma[0]);
  // Scaling all three white point coordinates by one factor keeps the color neutral. A value of
  // 0.5 with gamma 2 gives a = 0.25 and ends as a gray of about 0.54.
  return xyz_to_srgb(s.white_point[0] * a, s.white_point[1] * a, s.white_point[2] * a, s.white_point);
}

Rgba cal_rgb_to_rgba(const ColorSpace& s, std::span<const double> c) {
  std::array<double, 3> abc{};
  for (std::size_t i = 0; i < 3; ++i) abc[i] = std::clamp(component_at(c, i), 0.0, 1.0);
  static constexpr std::array<double, 9> kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  bool identity = true;
  for (std::size_t i = 0; i < 3; ++i) identity = identity && std::abs(s.gamma[i] - 1) < 1e-6;
  for (std::size_t i = 0; i < 9; ++i) identity = identity && std::abs(s.matrix[i] - kIdentity[i]) < 1e-6;
  // With gamma and matrix both at their defaults, within the tolerance, the components count as
  // finished RGB. Otherwise they go through XYZ.
  if (identity) return {abc[0], abc[1], abc[2], 1};
  std::array<double, 3> p{};
  for (std::size_t i = 0; i < 3; ++i) p[i] = std::pow(abc[i], s.gamma[i]);
  const auto& m = s.matrix;
  // The matrix is stored by input component: elements 0 to 2 are the X, Y and Z of the first one,
  // hence the steps of three.
  const double x = m[0] * p[0] + m[3] * p[1] + m[6] * p[2];
  const double y = m[1] * p[0] + m[4] * p[1] + m[7] * p[2];
  const double z = m[2] * p[0] + m[5] * p[1] + m[8] * p[2];
  return xyz_to_srgb(x, y, z, s.white_point);
}

Rgba lab_to_rgba(const ColorSpace& s, std::span<const double> c) {
  const double l_star = component_at(c, 0);
  const double a_star = component_at(c, 1);
  const double b_star = component_at(c, 2);
  // The inverse of the CIE L*a*b* formulas, relative to the white point. L* = 50 with a* = b* = 0
  // gives m = 0.569 and a cube of 0.184 for all three axes, a neutral gray of about 0.47.
  const double m = (l_star + 16) / 116;
  const double l = m + a_star / 500;
  const double n = m - b_star / 200;
  // The cube holds above the CIE threshold; below it the curve is a straight line, which keeps
  // dark colors from collapsing toward zero.
  auto f = [](double t) { return t * t * t > 0.008856 ? t * t * t : (116 * t - 16) / 903.3; };
  const double fx = f(l);
  // The same threshold stated in L*: 903.3 * 0.008856 is about 7.9996.
  const double fy = l_star > 7.9996 ? m * m * m : l_star / 903.3;
  const double fz = f(n);
  return xyz_to_srgb(fx * s.white_point[0], fy * s.white_point[1], fz * s.white_point[2], s.white_point);
}

// Truncation toward zero into the unsigned range: negative and NaN give 0,
// values beyond it its maximum.
std::uint64_t index_of(double v) {
  // Written as a negation so that NaN, for which each comparison is false, leaves here too.
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

Rgba indexed_to_rgba(const ColorSpace& s, std::span<const double> c) {
  static constexpr Rgba kBlack{0, 0, 0, 1};
  const ColorSpace* base = s.base_space.get();
  if (base == nullptr) return kBlack;
  // Entries lie one after another with k bytes each: index 2 over an RGB base reads bytes 6 to 8
  // and needs a table of at least 9.
  const std::uint64_t i = index_of(component_at(c, 0));
  const std::uint64_t k = component_count(*base);
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  // The index comes from page content and can be huge; a wrapped product could land inside the
  // table and pass the size test below.
  if (__builtin_mul_overflow(i, k, &start) || __builtin_add_overflow(start, k, &end)) return kBlack;
  // The bound is the table's real length, not the declared hival, so a short table cannot cause a
  // read past its end.
  if (end > s.lookup_table.size()) return kBlack;
  // No space has more components than this; a wider base reads as black.
  constexpr std::size_t kMaxBaseComponents = 32;
  // `values` has a fixed size, and an ICC base takes its count from the file, so this test must
  // come before the copy.
  if (k > kMaxBaseComponents) return kBlack;
  std::array<double, kMaxBaseComponents> values{};
  for (std::size_t j = 0; j < k; ++j) values[j] = s.lookup_table[start + j] / 255.0;
  // Table bytes span the base space's own component ranges; for Lab those
  // are 0..100 and its a, b ranges, not 0..1. Read as fractions, every
  // Lab palette would come out nearly black.
  if (base->kind == Kind::Lab && k == 3) {
    // For a range of -100 to 100, byte 128 becomes -100 + 0.502 * 200, about 0.4, close to
    // neutral.
    values[0] *= 100;
    values[1] = base->range[0] + values[1] * (base->range[1] - base->range[0]);
    values[2] = base->range[2] + values[2] * (base->range[3] - base->range[2]);
  }
  // Only the k filled values are passed on, so the zeros that pad the array do not count as
  // components.
  return color_to_rgba(*base, std::span(values).first(k));
}

}  // namespace

// The number of components that a color in this space carries; the palette lookup and the check of
// tint function output depend on it.
std::uint32_t component_count(const ColorSpace& space) {
  switch (space.kind) {
    case Kind::DeviceGray:
    case Kind::CalGray:
    case Kind::Indexed:
    case Kind::Separation:
      return 1;
    case Kind::DeviceRGB:
    case Kind::CalRGB:
    case Kind::Lab:
      return 3;
    case Kind::DeviceCMYK:
      return 4;
    case Kind::ICCBased:
      // Taken as the file declared it, so the callers have to allow for any value.
      return space.n_components;
    case Kind::DeviceN:
      return static_cast<std::uint32_t>(std::min<std::size_t>(space.colorants.size(), UINT32_MAX));
    case Kind::Pattern:
      return 0;
  }
  return 0;
}

// Accepts the full names and the short forms of inline images. Families that need parameters, such
// as Lab, are errors when given as a bare name.
Result<ColorSpace> color_space_from_name(std::string_view name) {
  if (name == "G" || name == "DeviceGray") return ColorSpace::device_gray();
  if (name == "RGB" || name == "DeviceRGB") return ColorSpace::device_rgb();
  if (name == "CMYK" || name == "DeviceCMYK") return ColorSpace::device_cmyk();
  if (name == "Pattern") return ColorSpace::pattern();
  return std::unexpected(color_error(fmt::format("Unknown color space: {}", name)));
}

Result<ColorSpace> parse_color_space(const Document& document, const Object& object) {
  return parse_at(document, object, 0);
}

Result<ColorSpace> parse_color_space_direct(const Object& object) {
  if (const std::string* name = object.as_name()) return color_space_from_name(*name);
  const Array* array = object.as_array();
  if (array == nullptr || array->empty()) return std::unexpected(color_error("Invalid color space object"));
  const std::string* family = array->front().as_name();
  if (family == nullptr) return std::unexpected(color_error("Color space array must start with a name"));
  const Dictionary* dict = family_parameters(*array);
  if (*family == "CalGray") return cal_gray(dict);
  if (*family == "CalRGB") return cal_rgb(dict);
  if (*family == "Lab") return lab(dict);
  // An array holding only a device name, such as [/DeviceRGB], means the same as the name alone.
  return color_space_from_name(*family);
}

namespace {

// The resources' /ColorSpace entry named `name`, resolved; null when any
// step finds no dictionary or no entry.
const Object* named_color_space(const Document& document, const Object* resources, std::string_view name) {
  if (resources == nullptr) return nullptr;
  const Dictionary* dict = document.resolve(*resources).dict_of();
  const Object* spaces = dict ? dict->get("ColorSpace") : nullptr;
  const Dictionary* spaces_dict = spaces ? document.resolve(*spaces).dict_of() : nullptr;
  return spaces_dict ? spaces_dict->get(name) : nullptr;
}

}  // namespace

Result<ColorSpace> lookup_color_space(const Document& document, const Object* resources, std::string_view name) {
  // Built-in names win over resource entries of the same name, so the resources cannot redefine
  // them.
  if (auto device = color_space_from_name(name)) return device;
  const Object* entry = named_color_space(document, resources, name);
  // An unknown name gives RGB, while an entry that exists but cannot be parsed gives an error.
  if (entry == nullptr) return ColorSpace::device_rgb();
  return parse_color_space(document, document.resolve(*entry));
}

std::optional<ColorSpace> parse_image_color_space(const Document& document, const Object* resources,
                                                  const Object& object) {
  // Unlike lookup_color_space, this gives no RGB default: an unknown name or a failed parse
  // returns nothing, and the caller decides.
  if (const std::string* name = object.as_name()) {
    std::string_view expanded = *name;
    if (expanded == "G") expanded = "DeviceGray";
    else if (expanded == "RGB") expanded = "DeviceRGB";
    else if (expanded == "CMYK") expanded = "DeviceCMYK";
    else if (expanded == "I") expanded = "Indexed";
    // Indexed needs an array, so the bare name fails here and falls through to the resources like
    // any custom name.
    if (auto space = color_space_from_name(expanded)) return std::move(*space);
    // Searched under the name as written, not the expanded one, because the resource key may be
    // the short form itself.
    const Object* entry = named_color_space(document, resources, *name);
    if (entry == nullptr) return std::nullopt;
    auto space = parse_color_space(document, *entry);
    if (!space) return std::nullopt;
    return std::move(*space);
  }
  auto space = parse_color_space(document, object);
  if (!space) return std::nullopt;
  return std::move(*space);
}

Rgba color_to_rgba(const ColorSpace& space, std::span<const double> components) {
  auto at = [&](std::size_t i) { return component_at(components, i); };
  switch (space.kind) {
    case Kind::DeviceGray:
      return {at(0), at(0), at(0), 1};
    case Kind::DeviceRGB:
      return {at(0), at(1), at(2), 1};
    case Kind::DeviceCMYK:
      // Each ink and black reduce the light in turn: cyan 0.2 with black 0.5 gives red 0.8 * 0.5 =
      // 0.4.
      return {(1 - at(0)) * (1 - at(3)), (1 - at(1)) * (1 - at(3)), (1 - at(2)) * (1 - at(3)), 1};
    case Kind::CalGray:
      return cal_gray_to_rgba(space, components);
    case Kind::CalRGB:
      return cal_rgb_to_rgba(space, components);
    case Kind::Lab:
      return lab_to_rgba(space, components);
    case Kind::Indexed:
      return indexed_to_rgba(space, components);
    case Kind::ICCBased:
      // parse_icc_based always sets an alternate; the line after serves a ColorSpace built without
      // one.
      if (const ColorSpace* alternate = space.alternate.get()) return color_to_rgba(*alternate, components);
      return color_to_rgba(device_space_for(space.n_components), components);
    case Kind::Separation:
      // The None colorant leaves no mark, hence alpha 0. Other separations are handled as DeviceN
      // with one colorant.
      if (space.colorant == "None") return {0, 0, 0, 0};
      [[fallthrough]];
    case Kind::DeviceN: {
      const ColorSpace* alternate = space.alternate.get();
      // Static, so that the conditional below can yield a reference to a lasting object instead of
      // copying a space.
      static const ColorSpace kGray = ColorSpace::device_gray();
      return tint_to_rgba(space.tint_transform.get(), alternate ? *alternate : kGray, components);
    }
    case Kind::Pattern:
      // A pattern has no components to convert, so opaque black stands in.
      return {0, 0, 0, 1};
  }
  return {0, 0, 0, 1};
}

// Scales each axis so that the source white falls on the D65 white (0.9505, 1, 1.089), which the
// matrix turns into nearly 1, 1, 1. Paper white thus stays white whatever the file's white point
// is. An axis whose white is almost zero is left unscaled to avoid the division.
Rgba xyz_to_srgb(double x, double y, double z, const std::array<double, 3>& white) {
  const double xa = white[0] > 1e-9 ? 0.9505 * x / white[0] : x;
  const double ya = white[1] > 1e-9 ? y / white[1] : y;
  const double za = white[2] > 1e-9 ? 1.089 * z / white[2] : z;
  auto encode = [](double v) {
    // The sRGB curve. Negative values from colors outside the gamut take the linear branch, so the
    // power does not see them, and the clamp then brings them to 0.
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return std::clamp(v, 0.0, 1.0);
  };
  return {encode(3.2406 * xa - 1.5372 * ya - 0.4986 * za), encode(-0.9689 * xa + 1.8758 * ya + 0.0415 * za),
          encode(0.0557 * xa - 0.204 * ya + 1.057 * za), 1};
}

Rgba tint_to_rgba(const PdfFunction* tint_transform, const ColorSpace& alternate,
                  std::span<const double> components) {
  if (tint_transform != nullptr) {
    const std::vector<double> out = evaluate_function(*tint_transform, components);
    // Output too short for the alternate space counts as a failed function. The minimum of 1 also
    // rejects empty output when the alternate has no components.
    if (out.size() >= std::max<std::uint32_t>(1, component_count(alternate))) return color_to_rgba(alternate, out);
  }
  // Without a usable function the strongest tint sets the darkness: 0.2 and 0.7 give a gray of
  // 0.3. Starting from 0 means that negative tints count as no ink.
  double t = 0;
  for (double c : components) {
    if (!std::isnan(c)) t = std::max(t, c);
  }
  t = std::min(t, 1.0);
  return {1 - t, 1 - t, 1 - t, 1};
}

std::array<double, 3> read_white_point(const Dictionary* dict) {
  std::array<double, 3> white = kDefaultWhitePoint;
  const Object* entry = dict ? dict->get("WhitePoint") : nullptr;
  const Array* array = entry ? entry->as_array() : nullptr;
  // Fewer than three elements discards the whole entry; in a longer array an element that is no
  // number keeps the default for its own axis only.
  if (array == nullptr || array->size() < 3) return white;
  read_numbers_over(entry, white);
  return white;
}

}  // namespace parvela::engine::color
