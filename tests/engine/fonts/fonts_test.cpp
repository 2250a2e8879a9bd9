/*
 * Checks the built-in metrics of the fourteen standard PDF fonts, which standard14_metrics looks
 * up by name and returns as a pointer, null for an unknown name. The tests go from hand-picked
 * widths and record fields, through the exact spelling of names, to a comparison of the printable
 * ASCII widths with AFM files installed on the system. That last test parses the AFM files itself,
 * so an error in the engine's tables can't hide behind shared code. The tests keep no state
 * between them and can run in any order.
 */
#include "engine/fonts/fonts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/fonts/encodings.h"

namespace parvela::engine {
namespace {

constexpr std::string_view kNames[] = {"Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
                                       "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
                                       "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
                                       "Symbol",      "ZapfDingbats"};

// The sampled codes are mostly ones whose width tells one face from another: code 39 is 191 in
// Helvetica, 238 in Helvetica-Bold and 180 in Times-Roman, so a swapped table shows up at once.
TEST(Standard14, TellingWidths) {
  struct Case {
    std::vector<std::string_view> fonts;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> widths;
  };
  const Case cases[] = {
      // clang-format off
      {{"Helvetica", "Helvetica-Oblique"},
       {{32, 278}, {39, 191}, {48, 556}, {57, 556}, {64, 1015}, {87, 944}, {105, 222}, {96, 333}, {124, 260},
        {126, 584}}},
      // clang-format on
      {{"Helvetica-Bold", "Helvetica-BoldOblique"},
       {{32, 278}, {33, 333}, {39, 238}, {64, 975}, {105, 278}, {124, 280}}},
      {{"Times-Roman"}, {{32, 250}, {39, 180}, {64, 921}, {87, 944}, {126, 541}}},
      {{"Times-Bold"}, {{37, 1000}, {39, 278}, {64, 930}, {87, 1000}, {126, 520}}},
      {{"Times-Italic"}, {{39, 214}, {43, 675}, {64, 920}, {124, 275}}},
      {{"Times-BoldItalic"}, {{33, 389}, {39, 278}, {64, 832}, {123, 348}}},
      {{"Symbol"}, {{32, 250}, {34, 713}, {39, 439}, {126, 549}}},
      {{"ZapfDingbats"}, {{32, 278}, {33, 974}, {110, 761}, {126, 668}}},
  };
  for (const Case& c : cases) {
    for (std::string_view font : c.fonts) {
      const Standard14Metrics* m = standard14_metrics(font);
      // An ASSERT rather than an EXPECT, because the next line dereferences the pointer.
      ASSERT_NE(m, nullptr) << font;
      for (auto [code, width] : c.widths) EXPECT_EQ(m->width_of(code), width) << font << " code " << code;
    }
  }
  for (std::string_view font : {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"}) {
    const Standard14Metrics* m = standard14_metrics(font);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->fixed_pitch);
    // The loop runs over all 256 codes, so control codes and codes above 126 must give 600 as
    // well, not 0.
    for (std::uint32_t code = 0; code < 256; ++code) EXPECT_EQ(m->width_of(code), 600) << font << " " << code;
  }
}

TEST(Standard14, RecordFields) {
  const Standard14Metrics* h = standard14_metrics("Helvetica");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->bbox, (std::array<std::int16_t, 4>{-166, -225, 1000, 931}));
  EXPECT_EQ(h->default_width, 556);
  EXPECT_EQ(h->ascent, 718);
  EXPECT_EQ(h->descent, -207);
  EXPECT_EQ(h->cap_height, 718);
  EXPECT_FALSE(h->fixed_pitch);
  EXPECT_EQ(h->width_of(65), 667);
  // Codes 200 and 31 lie outside printable ASCII and get default_width, 556. Code 65 above gives
  // 667, which shows that its width is not the default.
  EXPECT_EQ(h->width_of(200), 556);
  EXPECT_EQ(h->width_of(31), 556);

  const Standard14Metrics* s = standard14_metrics("Symbol");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->ascent, 800);
  EXPECT_EQ(s->descent, -200);
  EXPECT_EQ(s->cap_height, 700);
  EXPECT_EQ(standard14_metrics("Times-Bold")->cap_height, 676);

  // Fonts with equal widths share one array.
  EXPECT_EQ(h->widths, standard14_metrics("Helvetica-Oblique")->widths);
  EXPECT_NE(h->widths, standard14_metrics("Helvetica-Bold")->widths);
}

TEST(Standard14, ExactNamesOnly) {
  for (std::string_view name : kNames) {
    const Standard14Metrics* m = standard14_metrics(name);
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(m->name, name);
    EXPECT_TRUE(is_standard14_name(name));
  }
  // Near misses that must not be normalized: other letter case, a trailing space, a subset prefix,
  // a style after a comma, a shortened or lengthened name. The last entry passes its length, 8, so
  // that the NUL counts as part of the name; without it the view would end at the NUL and equal
  // the valid "Courier".
  constexpr std::string_view kNotStandard[] = {"",
                                               "helvetica",
                                               "Helvetica ",
                                               "ABCDEF+Helvetica",
                                               "Arial",
                                               "TimesNewRoman",
                                               "Helvetica,Bold",
                                               "Times",
                                               "Courier-bold",
                                               "Symbo",
                                               "ZapfDingbatsX",
                                               std::string_view("Courier\0", 8)};
  for (std::string_view name : kNotStandard) {
    EXPECT_EQ(standard14_metrics(name), nullptr) << name;
    EXPECT_FALSE(is_standard14_name(name)) << name;
  }
}

// Every width against the metric files of the metric-compatible fonts, read
// here on their own: text fonts by the glyph names of the printable ASCII
// set, symbolic fonts by the codes of their built-in encoding.
TEST(Standard14, WidthsMatchAfmFiles) {
  const std::filesystem::path dir = "/usr/share/fonts/type1/urw-base35";
  // A machine without these fonts skips the test instead of failing it.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "fonts-urw-base35 not installed";
  const std::pair<std::string_view, std::string> files[] = {
      {"Courier", "NimbusMonoPS-Regular"},
      {"Courier-Bold", "NimbusMonoPS-Bold"},
      {"Courier-Oblique", "NimbusMonoPS-Italic"},
      {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic"},
      {"Helvetica", "NimbusSans-Regular"},
      {"Helvetica-Bold", "NimbusSans-Bold"},
      {"Helvetica-Oblique", "NimbusSans-Italic"},
      {"Helvetica-BoldOblique", "NimbusSans-BoldItalic"},
      {"Times-Roman", "NimbusRoman-Regular"},
      {"Times-Bold", "NimbusRoman-Bold"},
      {"Times-Italic", "NimbusRoman-Italic"},
      {"Times-BoldItalic", "NimbusRoman-BoldItalic"},
      {"Symbol", "StandardSymbolsPS"},
      {"ZapfDingbats", "D050000L"},
  };
  for (const auto& [font, stem] : files) {
    std::ifstream in(dir / (stem + ".afm"));
    ASSERT_TRUE(in) << stem;
    std::map<std::string, int> by_name;
    std::map<int, int> by_code;
    std::string line;
    while (std::getline(in, line)) {
      // The space matters: header lines such as "CapHeight" also begin with C but hold no glyph.
      if (!line.starts_with("C ")) continue;
      int code = 0, width = 0;
      std::string name;
      std::istringstream fields(line);
      std::string word;
      // A line reads like "C 67 ; WX 722 ; N C ; B ...". Each key consumes its value, so the glyph
      // name C after N is not taken for another code key; semicolons and other words fall through.
      while (fields >> word) {
        if (word == "C")
          fields >> code;
        else if (word == "WX")
          fields >> width;
        else if (word == "N")
          fields >> name;
      }
      by_name[name] = width;
      // Glyphs outside the built-in encoding have code -1 and can be found by name only.
      if (code >= 0) by_code[code] = width;
    }
    const Standard14Metrics* m = standard14_metrics(font);
    ASSERT_NE(m, nullptr);
    const bool symbolic = font == "Symbol" || font == "ZapfDingbats";
    for (std::uint32_t code = 32; code <= 126; ++code) {
      // Text fonts go through names because the code in the AFM file follows another encoding:
      // there 39 is quoteright, while WinAnsi has quotesingle. The at() calls throw on a missing
      // glyph, which fails the test rather than comparing with 0.
      const int want = symbolic
                           ? by_code.at(static_cast<int>(code))
                           : by_name.at(std::string(*win_ansi_encoding().glyph_name(static_cast<std::uint8_t>(code))));
      EXPECT_EQ(m->width_of(code), want) << font << " code " << code;
    }
  }
}

}  // namespace
}  // namespace parvela::engine
