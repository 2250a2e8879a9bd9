// Colour spaces: reading PDF colour-space objects into a ColorSpace value
// and turning colours in them into RGBA. No colour management: ICC profiles
// are never read, calibrated spaces go through CIE XYZ to sRGB with fixed
// constants, and spot colours go through their tint transforms.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

class Document;
struct PdfFunction;

namespace color {

// Nested spaces (an Indexed base through an ICC alternate through ...) are
// followed this deep. Real files need three levels at most; a space that
// refers to itself stops here with an error instead of recursing forever.
inline constexpr int kMaxColorSpaceDepth = 8;

// Colour channels as computed; no clamping here.
struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
  bool operator==(const Rgba&) const = default;
};

// Owns one value on the heap and copies it deeply, so a space with nested
// spaces is a finite tree that copies as a whole.
template <class T>
class Boxed {
 public:
  Boxed() = default;
  explicit Boxed(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  ~Boxed() = default;

  const T* get() const { return p_.get(); }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const Boxed& o) const { return p_ && o.p_ ? *p_ == *o.p_ : p_ == o.p_; }

 private:
  std::unique_ptr<T> p_;
};

inline constexpr std::array<double, 3> kDefaultWhitePoint{0.9505, 1.0, 1.089};

// One colour space. `kind` selects the family; each family reads only its
// own fields, the others keep their defaults. `n_components` is the number
// of components a colour of the space has (see component_count).
struct ColorSpace {
  enum class Kind : std::uint8_t {
    DeviceGray,
    DeviceRGB,
    DeviceCMYK,
    CalGray,
    CalRGB,
    Lab,
    Indexed,
    ICCBased,
    Separation,
    DeviceN,
    Pattern,
  };
  Kind kind = Kind::DeviceGray;
  std::uint32_t n_components = 1;

  // CalGray, CalRGB, Lab.
  std::array<double, 3> white_point = kDefaultWhitePoint;
  // CalGray uses the first; CalRGB all three.
  std::array<double, 3> gamma{1, 1, 1};
  // CalRGB, in the PDF order XA YA ZA XB YB ZB XC YC ZC.
  std::array<double, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Lab: amin amax bmin bmax.
  std::array<double, 4> range{-100, 100, -100, 100};
  // Indexed.
  std::int32_t hival = 255;
  Bytes lookup_table{};
  Boxed<ColorSpace> base_space{};
  // ICCBased, Separation, DeviceN.
  Boxed<ColorSpace> alternate{};
  // Separation, DeviceN; shared by copies of the space.
  std::shared_ptr<const PdfFunction> tint_transform{};
  std::string colorant = "All";
  std::vector<std::string> colorants{};

  static ColorSpace device_gray() { return {Kind::DeviceGray, 1}; }
  static ColorSpace device_rgb() { return {Kind::DeviceRGB, 3}; }
  static ColorSpace device_cmyk() { return {Kind::DeviceCMYK, 4}; }
  static ColorSpace pattern() { return {Kind::Pattern, 0}; }
  bool operator==(const ColorSpace&) const = default;
};

// Components per colour: 1 for gray, CalGray, Indexed and Separation; 3 for
// RGB, CalRGB and Lab; 4 for CMYK; ICCBased its N; DeviceN its colorant
// count; Pattern 0.
std::uint32_t component_count(const ColorSpace& space);

// "G"/"DeviceGray", "RGB"/"DeviceRGB", "CMYK"/"DeviceCMYK" and "Pattern".
Result<ColorSpace> color_space_from_name(std::string_view name);

// The full reader: references, and the operands of Indexed, ICCBased,
// Separation and DeviceN, are resolved through the document.
Result<ColorSpace> parse_color_space(const Document& document, const Object& object);

// The reader for objects that need no document; it resolves nothing.
Result<ColorSpace> parse_color_space_direct(const Object& object);

// The operand of CS and cs. A name the resources do not define gives
// DeviceRGB.
Result<ColorSpace> lookup_color_space(const Document& document, const Object* resources, std::string_view name);

// The ColorSpace (or inline CS) value of an image, with the inline-image
// abbreviations. Nothing when it cannot be read: the caller picks a
// fallback.
std::optional<ColorSpace> parse_image_color_space(const Document& document, const Object* resources,
                                                  const Object& object);

// Never fails; missing components count as 0.
Rgba color_to_rgba(const ColorSpace& space, std::span<const double> components);

// CIE XYZ under `white` to sRGB, each channel clamped to [0, 1].
Rgba xyz_to_srgb(double x, double y, double z, const std::array<double, 3>& white);

// A spot colour through its tint transform into `alternate`; without a
// usable transform, the gray 1 - (largest tint).
Rgba tint_to_rgba(const PdfFunction* tint_transform, const ColorSpace& alternate,
                  std::span<const double> components);

// /WhitePoint of a calibrated space's dictionary, or the D65 default.
std::array<double, 3> read_white_point(const Dictionary* dict);

}  // namespace color
}  // namespace parvela::engine
