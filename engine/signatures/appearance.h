// The look of a visible signature: the signer's name large, the details
// (signer, date, reason, location) small, both shrunk to fit the widget and
// turned against the page rotation so they read upright.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace parvela::engine::signatures {

struct SignOptions;

inline constexpr double kMinAppearanceSide = 4;
inline constexpr double kShrinkStep = 0.92;
inline constexpr double kLeading = 1.15;

// The content stream of the widget's form XObject, whose BBox is 0 0 w h and
// whose font resource Helv is Helvetica with WinAnsiEncoding.
std::string build_signature_appearance(const SignOptions& options, double w, double h, std::int16_t rotation);

using WidthFunction = std::function<double(std::string_view, double)>;
// Greedy filling; a word wider than the line stays alone, unbroken.
std::vector<std::string> wrap_text_lines(const std::vector<std::string>& words, double max_width, double size,
                                         const WidthFunction& width);
double measure_helvetica(std::string_view utf8, double size);
// Latin-1 bytes; characters above U+00FF become '?'.
std::string narrow_to_latin1(std::string_view utf8);
// Three decimals at most, trailing zeros dropped.
std::string format_number(double value);

}  // namespace parvela::engine::signatures
