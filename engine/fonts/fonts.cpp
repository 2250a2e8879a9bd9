/*
 * Finds the metrics of the fourteen standard fonts by exact name and reads character widths from
 * them. standard14_metrics narrows the choice by name length, and match returns a pointer into the
 * constant table, which stays valid for the whole run, or null. A width comes either from a glyph
 * name, by binary search, or straight from a code in the printable ASCII range; width_in tries the
 * first and falls back on the second.
 */
#include "engine/fonts/fonts.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>

#include "engine/fonts/encodings.h"

namespace parvela::engine {

namespace {

#include "engine/fonts/standard14_gen.inc"

// Bounding boxes and vertical metrics are those of the original fonts' metric
// files, not of the metric-compatible fonts the widths come from: producers
// write these values into font descriptors, and viewers expect them.
constexpr Standard14Metrics kStandard14[14] = {
    {"Courier", kWidthsOf[0], kGlyphsOf[0], {-23, -250, 715, 805}, 600, 629, -157, 562, true},
    {"Courier-Bold", kWidthsOf[1], kGlyphsOf[1], {-113, -250, 749, 801}, 600, 629, -157, 562, true},
    {"Courier-Oblique", kWidthsOf[2], kGlyphsOf[2], {-27, -250, 849, 805}, 600, 629, -157, 562, true},
    {"Courier-BoldOblique", kWidthsOf[3], kGlyphsOf[3], {-57, -250, 869, 801}, 600, 629, -157, 562, true},
    {"Helvetica", kWidthsOf[4], kGlyphsOf[4], {-166, -225, 1000, 931}, 556, 718, -207, 718, false},
    {"Helvetica-Bold", kWidthsOf[5], kGlyphsOf[5], {-170, -228, 1003, 962}, 556, 718, -207, 718, false},
    {"Helvetica-Oblique", kWidthsOf[6], kGlyphsOf[6], {-170, -225, 1116, 931}, 556, 718, -207, 718, false},
    {"Helvetica-BoldOblique", kWidthsOf[7], kGlyphsOf[7], {-174, -228, 1114, 962}, 556, 718, -207, 718, false},
    {"Times-Roman", kWidthsOf[8], kGlyphsOf[8], {-168, -218, 1000, 898}, 500, 683, -217, 662, false},
    {"Times-Bold", kWidthsOf[9], kGlyphsOf[9], {-168, -218, 1000, 935}, 500, 683, -217, 676, false},
    {"Times-Italic", kWidthsOf[10], kGlyphsOf[10], {-169, -217, 1010, 883}, 500, 683, -217, 653, false},
    {"Times-BoldItalic", kWidthsOf[11], kGlyphsOf[11], {-200, -218, 996, 921}, 500, 683, -217, 669, false},
    // The symbolic fonts' metric files give no vertical metrics.
    {"Symbol", kWidthsOf[12], kGlyphsOf[12], {-180, -293, 1090, 1010}, 500, 800, -200, 700, false},
    {"ZapfDingbats", kWidthsOf[13], kGlyphsOf[13], {-1, -143, 981, 820}, 500, 800, -200, 700, false},
};

// These are row numbers of kStandard14 and must follow its order: if a row moves, its constant has
// to change with it, or match compares against the wrong name.
constexpr std::size_t kCourier = 0, kCourierBold = 1, kCourierOblique = 2, kCourierBoldOblique = 3;
constexpr std::size_t kHelvetica = 4, kHelveticaBold = 5, kHelveticaOblique = 6, kHelveticaBoldOblique = 7;
constexpr std::size_t kTimesRoman = 8, kTimesBold = 9, kTimesItalic = 10, kTimesBoldItalic = 11;
constexpr std::size_t kSymbol = 12, kZapfDingbats = 13;

// Called per run of measured text, so the length picks the few candidates and
// one comparison decides; nothing is hashed or allocated.
const Standard14Metrics* match(std::string_view name, std::initializer_list<std::size_t> candidates) {
  for (std::size_t i : candidates) {
    if (kStandard14[i].name == name) return &kStandard14[i];
  }
  return nullptr;
}

}  // namespace

std::uint16_t Standard14Metrics::width_of(std::uint32_t code) const {
  // The width array starts at code 32, so "A" (65) reads entry 33. The range test must come before
  // the subtraction, which would wrap for smaller unsigned codes.
  if (code >= 32 && code <= 126) return (*widths)[code - 32];
  return default_width;
}

std::optional<std::uint16_t> Standard14Metrics::glyph_width(std::string_view glyph_name) const {
  // Needs the glyphs sorted by name in byte order. The search stops at the first name not below
  // the one sought, so equality is tested afterwards.
  auto it = std::lower_bound(glyphs.begin(), glyphs.end(), glyph_name,
                             [](const Standard14GlyphWidth& g, std::string_view n) { return g.name < n; });
  if (it == glyphs.end() || it->name != glyph_name) return std::nullopt;
  return it->width;
}

std::uint16_t Standard14Metrics::width_in(const EncodingTable& encoding, std::uint32_t code) const {
  // Tested before the cast, which would cut 0x141 down to 0x41 and return another glyph's width.
  // Such a code goes to width_of and gets the default width.
  if (code < 256) {
    if (auto name = encoding.glyph_name(static_cast<std::uint8_t>(code))) {
      if (auto w = glyph_width(*name)) return *w;
    }
  }
  // Reached also when the code has no name in the encoding or the font lists no width for it; the
  // code is then read as ASCII, whatever the encoding says.
  return width_of(code);
}

const Standard14Metrics* standard14_metrics(std::string_view name) {
  // Each constant must stand under the length of its font's name, or that font is never found.
  // Aliases and subset tags are not resolved: "Helvetica,Bold" has 14 characters, is compared with
  // "Helvetica-Bold" and gives null.
  switch (name.size()) {
    case 6:
      return match(name, {kSymbol});
    case 7:
      return match(name, {kCourier});
    case 9:
      return match(name, {kHelvetica});
    case 10:
      return match(name, {kTimesBold});
    case 11:
      return match(name, {kTimesRoman});
    case 12:
      return match(name, {kTimesItalic, kCourierBold, kZapfDingbats});
    case 14:
      return match(name, {kHelveticaBold});
    case 15:
      return match(name, {kCourierOblique});
    case 16:
      return match(name, {kTimesBoldItalic});
    case 17:
      return match(name, {kHelveticaOblique});
    case 19:
      return match(name, {kCourierBoldOblique});
    case 21:
      return match(name, {kHelveticaBoldOblique});
    default:
      return nullptr;
  }
}

bool is_standard14_name(std::string_view name) { return standard14_metrics(name) != nullptr; }

}  // namespace parvela::engine
