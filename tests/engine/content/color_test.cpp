/*
 * Checks how PDF colour spaces are parsed and how component values become RGBA. Most cases write
 * the space as PDF text, turn it into an object and parse it against a Document, which is empty
 * unless the test follows references. The parsed space is then inspected directly or passed on to
 * conversion. Expected failures are matched by kind or message, while odd but accepted input is
 * pinned to the exact fallback colour or space it yields.
 */
#include "engine/content/color.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"

namespace parvela::engine::color {
namespace {

// The tolerance is absolute and applies to each channel separately. The default only absorbs
// floating-point rounding; conversions through XYZ pass a wider one.
void expect_rgba(const Rgba& got, const Rgba& want, double tolerance = 1e-9) {
  EXPECT_NEAR(got.r, want.r, tolerance);
  EXPECT_NEAR(got.g, want.g, tolerance);
  EXPECT_NEAR(got.b, want.b, tolerance);
  EXPECT_NEAR(got.a, want.a, tolerance);
}

// A parse failure is recorded without ending the test, because this helper returns a value. The
// early return keeps the empty result from being dereferenced, and the caller's comparison then
// runs on a default Rgba.
Rgba convert(const Document& doc, std::string_view space_text, std::vector<double> components) {
  auto space = parse_color_space(doc, test::parse_object_text(space_text));
  EXPECT_TRUE(space.has_value()) << space_text << ": " << (space ? "" : space.error().display());
  if (!space) return {};
  return color_to_rgba(*space, components);
}

TEST(ColorSpaceParse, NamesArraysAndErrors) {
  struct Case {
    std::string_view text;
    std::optional<ColorSpace::Kind> kind;
    std::string_view error;
  };
  using K = ColorSpace::Kind;
  // A row with a kind must parse, and its error text is ignored; a row with nullopt must fail with
  // exactly that message. The last row shows that an unknown base space surfaces its own error
  // through the enclosing Indexed array.
  const Case cases[] = {
      {"/G", K::DeviceGray, ""},
      {"/DeviceCMYK", K::DeviceCMYK, ""},
      {"[/DeviceRGB]", K::DeviceRGB, ""},
      {"[/Pattern /DeviceRGB]", K::Pattern, ""},
      {"[/CalGray << /Gamma 2.2 >>]", K::CalGray, ""},
      {"[/ICCBased << /N 4 >>]", K::ICCBased, ""},
      {"/Indexed", std::nullopt, "Unknown color space: Indexed"},
      {"[/Foo]", std::nullopt, "Unknown color space: Foo"},
      {"[1 2]", std::nullopt, "Color space array must start with a name"},
      {"[]", std::nullopt, "Invalid color space object"},
      {"5", std::nullopt, "Invalid color space object"},
      {"[/Indexed /Foo 1 <00>]", std::nullopt, "Unknown color space: Foo"},
  };
  Document doc;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto space = parse_color_space(doc, test::parse_object_text(c.text));
    if (c.kind) {
      ASSERT_TRUE(space.has_value()) << space.error().display();
      EXPECT_EQ(space->kind, *c.kind);
    } else {
      ASSERT_FALSE(space.has_value());
      EXPECT_EQ(space.error().kind, PdfErrorKind::InvalidStructure);
      EXPECT_EQ(space.error().message, c.error);
    }
  }
}

TEST(ColorSpaceParse, ComponentCounts) {
  Document doc;
  // The count is what a colour operand supplies, not what the underlying space needs: Indexed over
  // four-component CMYK still takes 1 index, and DeviceN takes one tint per listed name, here 4.
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"/DeviceGray", 1},
      {"[/Lab << >>]", 3},
      {"[/Indexed /DeviceCMYK 0 <00000000>]", 1},
      {"[/ICCBased << /N 4 >>]", 4},
      {"[/Separation /Spot /DeviceCMYK]", 1},
      {"[/DeviceN [/C /M /Y /K] /DeviceCMYK]", 4},
      {"/Pattern", 0},
  };
  for (const auto& [text, count] : cases) {
    SCOPED_TRACE(text);
    auto space = parse_color_space(doc, test::parse_object_text(text));
    ASSERT_TRUE(space.has_value());
    EXPECT_EQ(component_count(*space), count);
  }
}

TEST(ColorSpaceParse, SelfReferencesEndWithAnError) {
  Document doc;
  // Object 5 is its own base and object 8 its own alternate, while 6 and 7 form a two-step loop
  // through /Alternate. Parsing must stop with an error instead of recursing forever.
  doc.objects[{5, 0}] = test::parse_object_text("[/Indexed 5 0 R 1 <00>]");
  doc.objects[{6, 0}] = test::parse_object_text("[/ICCBased 7 0 R]");
  doc.objects[{7, 0}] = test::parse_object_text("<< /N 3 /Alternate 6 0 R >>");
  doc.objects[{8, 0}] = test::parse_object_text("[/Separation /Spot 8 0 R]");
  for (std::uint64_t id : {5, 6, 8}) {
    auto space = parse_color_space(doc, Object::reference({id, 0}));
    ASSERT_FALSE(space.has_value());
    EXPECT_NE(space.error().message.find("nesting"), std::string::npos) << space.error().message;
  }
}

TEST(ColorSpaceParse, ReferencesAreFollowedOnlyWhereTheFullParserResolves) {
  Document doc;
  doc.objects[{5, 0}] = test::parse_object_text("<< /Gamma 2.2 >>");
  doc.objects[{6, 0}] = test::parse_object_text("<< /N 1 >>");
  // The calibrated families take their dictionary only as written in place.
  auto cal = parse_color_space(doc, test::parse_object_text("[/CalGray 5 0 R]"));
  ASSERT_TRUE(cal.has_value());
  // The referenced dictionary says 2.2, so a gamma of 1.0 proves that the reference was not
  // followed and the default stayed.
  EXPECT_EQ(cal->gamma[0], 1.0);
  auto icc = parse_color_space(doc, test::parse_object_text("[/ICCBased 6 0 R]"));
  ASSERT_TRUE(icc.has_value());
  EXPECT_EQ(icc->n_components, 1u);
  ASSERT_TRUE(icc->alternate);
  // The profile dictionary names no /Alternate, so the parser supplies one from the component
  // count: /N 1 gives DeviceGray.
  EXPECT_EQ(icc->alternate.get()->kind, ColorSpace::Kind::DeviceGray);
}

TEST(ColorConversion, IndexedLookups) {
  Document doc;
  // The table holds two three-byte entries. Index 1 starts at byte 3 and reads 00FF00, green;
  // index 2 would start at byte 6, just past the end, and gives black.
  const std::string space = "[/Indexed /DeviceRGB 1 <FF0000 00FF00>]";
  struct Case {
    double index;
    Rgba want;
  };
  const Case cases[] = {
      {1.7, {0, 1, 0, 1}},    // truncated to 1
      {2, {0, 0, 0, 1}},      // past the table although hival is not checked
      {-3, {1, 0, 0, 1}},     // negative reads entry 0
      {1e300, {0, 0, 0, 1}},  // the byte position overflows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    expect_rgba(convert(doc, space, {c.index}), c.want);
  }
}

TEST(ColorConversion, SpotColours) {
  Document doc;
  // The colorant None paints nothing, so even alpha is 0 whatever the tint.
  expect_rgba(convert(doc, "[/Separation /None /DeviceRGB]", {0.3}), {0, 0, 0, 0});
  // Without a tint function the result is a gray of 1 minus the tint, so 0.25 gives 0.75. The
  // alternate space is not consulted, and a tint of 1.5 ends at 0, not below.
  expect_rgba(convert(doc, "[/Separation /Spot /DeviceCMYK]", {0.25}), {0.75, 0.75, 0.75, 1});
  expect_rgba(convert(doc, "[/Separation /Spot /DeviceCMYK]", {1.5}), {0, 0, 0, 1});
  const std::string red_tint =
      "[/Separation /Red /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>]";
  // With N 1 the function interpolates linearly from C0 to C1, so halfway between white and red is
  // (1, 0.5, 0.5).
  expect_rgba(convert(doc, red_tint, {0.5}), {1, 0.5, 0.5, 1});
  // Two outputs cannot feed DeviceRGB: the gray ramp of the largest tint.
  const std::string short_tint =
      "[/DeviceN [/A /B] /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 1] /N 1 >>]";
  // The larger tint is 0.6, so each channel is 1 - 0.6 = 0.4.
  expect_rgba(convert(doc, short_tint, {0.2, 0.6}), {0.4, 0.4, 0.4, 1});
}

TEST(ColorConversion, DeviceAndCalibratedSpaces) {
  Document doc;
  // No clamping for device spaces; CMYK above 1 goes negative.
  expect_rgba(convert(doc, "/DeviceCMYK", {2, 0, 0, 0}), {-1, 1, 1, 1});
  // Missing components count as zero, which is black in DeviceGray.
  expect_rgba(convert(doc, "/DeviceGray", {}), {0, 0, 0, 1});
  // An empty CalRGB is DeviceRGB with clamping.
  expect_rgba(convert(doc, "[/CalRGB << >>]", {0.2, 1.5, -1}), {0.2, 1, 0, 1});
  // Through XYZ, the white point maps to sRGB white and zero to black.
  const std::string srgb_primaries =
      "[/CalRGB << /Gamma [2.2 2.2 2.2] /Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505] >>]";
  expect_rgba(convert(doc, srgb_primaries, {1, 1, 1}), {1, 1, 1, 1}, 2e-3);
  // Linear 0.5 in sRGB primaries encodes to the sRGB value 0.735.
  const Rgba half = convert(doc, srgb_primaries, {0.72974, 0.72974, 0.72974});
  // 0.72974 raised to the gamma 2.2 is about 0.5, the linear value that the sRGB curve then
  // encodes.
  expect_rgba(half, {0.735, 0.735, 0.735, 1}, 3e-3);
  expect_rgba(convert(doc, "[/Lab << /WhitePoint [0.9505 1 1.089] >>]", {100, 0, 0}), {1, 1, 1, 1}, 2e-3);
  expect_rgba(convert(doc, "[/Lab << /WhitePoint [0.9505 1 1.089] >>]", {0, 0, 0}), {0, 0, 0, 1}, 1e-6);
  // 0.5 raised to 2.2 is about 0.218 linear, which encodes back to roughly 0.5. Skipping the gamma
  // would give about 0.735 and leave the accepted band.
  const Rgba mid = convert(doc, "[/CalGray << /Gamma 2.2 >>]", {0.5});
  EXPECT_NEAR(mid.r, mid.g, 1e-3);
  EXPECT_GT(mid.r, 0.4);
  EXPECT_LT(mid.r, 0.6);
}

TEST(ColorSpaceLookup, ResourcesAndImageAbbreviations) {
  Document doc;
  const Object resources =
      test::parse_object_text("<< /ColorSpace << /CS0 [/Indexed /DeviceGray 1 <00FF>] /I /DeviceCMYK >> >>");
  auto named = lookup_color_space(doc, &resources, "CS0");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->kind, ColorSpace::Kind::Indexed);
  // A name found nowhere is not an error in this lookup: it falls back to DeviceRGB.
  auto missing = lookup_color_space(doc, &resources, "Nope");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->kind, ColorSpace::Kind::DeviceRGB);
  auto gray = lookup_color_space(doc, nullptr, "G");
  ASSERT_TRUE(gray.has_value());
  EXPECT_EQ(gray->kind, ColorSpace::Kind::DeviceGray);

  EXPECT_EQ(parse_image_color_space(doc, nullptr, Object::name("RGB"))->kind, ColorSpace::Kind::DeviceRGB);
  // A bare /I means nothing unless the resources name a space "I".
  EXPECT_FALSE(parse_image_color_space(doc, nullptr, Object::name("I")).has_value());
  EXPECT_EQ(parse_image_color_space(doc, &resources, Object::name("I"))->kind, ColorSpace::Kind::DeviceCMYK);
  // Unlike the lookup by name, an unknown family in an image's colour space is reported as an
  // error.
  EXPECT_FALSE(parse_image_color_space(doc, nullptr, test::parse_object_text("[/Foo]")).has_value());
}

TEST(ColorSpaceValue, CopiesOwnTheirNestedSpaces) {
  Document doc;
  auto space = parse_color_space(doc, test::parse_object_text("[/Indexed [/ICCBased << /N 1 >>] 1 <00FF>]"));
  ASSERT_TRUE(space.has_value());
  // Holding the original in an optional lets the test destroy it at a chosen moment, before the
  // copy is used.
  std::optional<ColorSpace> original = std::move(*space);
  ColorSpace copy = *original;
  EXPECT_EQ(copy, *original);
  // Equal values at different addresses show that the copy duplicated the nested space instead of
  // sharing it.
  EXPECT_NE(copy.base_space.get(), original->base_space.get());
  original.reset();
  // Index 1 reads the byte FF, which the copied one-component base turns into white. This needs
  // the nested space to outlive the original.
  expect_rgba(color_to_rgba(copy, std::vector<double>{1}), {1, 1, 1, 1});
}

}  // namespace
}  // namespace parvela::engine::color
