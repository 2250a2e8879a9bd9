#include "engine/text/text_measure.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

using Lines = std::vector<std::string>;

TEST(TextMeasure, StandardFontWidths) {
  const PageFontTable none;
  EXPECT_DOUBLE_EQ(measure_text_width("Helvetica", 10, " ", none, std::nullopt), 2.78);
  // A character counts once, by its glyph's width: e acute, and the wide AE.
  EXPECT_DOUBLE_EQ(measure_text_width("Helvetica", 10, "\xC3\xA9", none, std::nullopt), 5.56);
  EXPECT_DOUBLE_EQ(measure_text_width("Helvetica", 10, "\xC3\x86", none, std::nullopt), 10.0);
  // A name that is not one of the fourteen measures like Helvetica.
  EXPECT_DOUBLE_EQ(measure_text_width("ABCDEF+Arial", 12, "Hello", none, "F1"),
                   measure_text_width("Helvetica", 12, "Hello", none, std::nullopt));
  EXPECT_EQ(measure_text_width("Times-Roman", 12, "", none, std::nullopt), 0);
}

TEST(TextMeasure, PageFontWidths) {
  PageFontTable fonts;
  FontInfo font;
  font.encoding_name = "WinAnsiEncoding";
  font.default_width = 400;
  font.widths = {{'a', 500}, {'b', 600}};
  fonts["F1"] = font;
  // b by its width, c (no entry) by the default, omega (no code) by the default.
  EXPECT_DOUBLE_EQ(measure_text_width("Helvetica", 10, "bc\xCE\xA9", fonts, "F1"), 10 * (600 + 400 + 400) / 1000.0);
  // A font with neither map falls back to the standard metrics.
  fonts["F2"] = FontInfo{};
  fonts["F2"].widths.clear();
  EXPECT_DOUBLE_EQ(measure_text_width("Helvetica", 10, " ", fonts, "F2"), 2.78);
  EXPECT_DOUBLE_EQ(measure_text_width("Helvetica", 10, " ", fonts, "F9"), 2.78);

  const Lines wrapped = wrap_text_for_font(fonts, "F1", "Helvetica", 10, "ab ab ab", 11);
  EXPECT_EQ(wrapped, (Lines{"ab", "ab", "ab"}));
}

TEST(TextMeasure, GreedyWrapping) {
  // Helvetica 10: "a" 5.56, space 2.78, so "a a" is 13.9 wide.
  struct Case {
    std::string_view text;
    double max;
    Lines want;
  };
  const Case cases[] = {
      {"", 100, {""}},
      {" \n\t ", 100, {""}},
      {"a\n   a", 100, {"a a"}},
      {"a a", 13.9, {"a a"}},  // exactly the maximum still joins
      {"a a", 13.89, {"a", "a"}},
      {"aaaaaaaa a", 10, {"aaaaaaaa", "a"}},  // a long word alone, unbroken
  };
  for (const auto& [text, max, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(wrap_text_to_width("Helvetica", 10, text, max), want);
  }
}

TEST(TextMeasure, FitWithEllipsis) {
  // Budget: max - 3 dots (2.78 each at 10 pt).
  struct Case {
    std::string_view text;
    double max;
    std::string_view want;
  };
  const Case cases[] = {
      {"", 5, ""},
      {"aa", 11.12 + 8.34, "aa"},
      {"aa", 11.12, "..."},       // fits the width but not the budget
      {"aaa", 5.56 + 8.34 + 0.001, "a..."},
      {"\xC3\xA9\xC3\xA9", 11.12 + 8.34, "\xC3\xA9\xC3\xA9"},  // é counts once, as code E9 (556)
  };
  for (const auto& [text, max, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(fit_text_with_ellipsis("Helvetica", 10, text, max), want);
  }
}

// Our width of a Times-Roman line agrees with how poppler lays out the same
// line set by an independent writer.
TEST(TextMeasure, AgreesWithPopplerOnAReportlabLine) {
  if (!test::have_program("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
  if (test::run_command("/usr/bin/python3 -c 'import reportlab'").exit_code != 0) {
    GTEST_SKIP() << "python3-reportlab not installed";
  }
  test::TempDir dir("text_measure");
  const std::string line = "Quick brown foxes, jumping (WAVY) lines: 1234!";
  const auto pdf = dir.path() / "line.pdf";
  const auto made = test::run_command(
      "/usr/bin/python3 -c 'import sys\nfrom reportlab.pdfgen import canvas\nc=canvas.Canvas(sys.argv[1])\n"
      "c.setFont(\"Times-Roman\", 12)\nc.drawString(72, 700, sys.argv[2])\nc.save()' " +
      test::shell_quote(pdf.string()) + " " + test::shell_quote(line));
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const auto html = test::run_command("pdftotext -bbox-layout " + test::shell_quote(pdf.string()) + " -");
  ASSERT_EQ(html.exit_code, 0) << html.output;
  const std::size_t at = html.output.find("<line ");
  ASSERT_NE(at, std::string::npos) << html.output;
  const auto attr = [&](std::string_view key) {
    return std::stod(html.output.substr(html.output.find(std::string(key) + "=\"", at) + key.size() + 2));
  };
  const double poppler = attr("xMax") - attr("xMin");
  EXPECT_NEAR(measure_text_width("Times-Roman", 12, line, {}, std::nullopt), poppler, 0.01);
}

}  // namespace
}  // namespace parvela::engine
