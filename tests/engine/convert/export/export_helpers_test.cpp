/*
 * Checks the text helpers that the exporters share by feeding them hand-built runs and comparing
 * exact strings. Small builders make the runs, and tables of cases go through line grouping, RTF
 * run writing and XML escaping. Where exact strings can't show that another program would accept
 * the result, the same output also goes to LibreOffice or xmllint through a temporary directory.
 * Those parts return early when the program is not there, so the exact comparisons come first or
 * stand in a test of their own.
 */
#include "engine/convert/export/export_helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace parvela::engine::convert {
namespace {

TextRun run_at(std::string text, double x, double y) {
  TextRun run;
  run.text = std::move(text);
  run.x = x;
  run.y = y;
  run.font_size = 12;
  return run;
}

// Reduces runs to their text but keeps the nesting, so a case can state both which runs share a
// line and their order within it.
std::vector<std::vector<std::string>> line_texts(const std::vector<std::vector<TextRun>>& lines) {
  std::vector<std::vector<std::string>> out;
  for (const auto& line : lines) {
    out.emplace_back();
    for (const TextRun& run : line) out.back().push_back(run.text);
  }
  return out;
}

// A run is measured against the run before it, not against the first of its line: 700, 697.5 and
// 695 step by 2.5 each and stay one line although the ends are 5 points apart. A step of 3.1, from
// 700 to 696.9, starts a new line. Within a line the higher run comes first even if it stands
// further right; x decides only between equal heights.
TEST(GroupRunsIntoLines, ToleranceChainsFromRunToRun) {
  using Lines = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::vector<TextRun> runs;
    Lines want;
  };
  const Case cases[] = {
      {"within 3 points", {run_at("a", 0, 700), run_at("b", 50, 698.5)}, Lines{{"a", "b"}}},
      {"over 3 points", {run_at("a", 0, 700), run_at("b", 50, 696.9)}, Lines{{"a"}, {"b"}}},
      {"chained drift", {run_at("a", 0, 700), run_at("b", 0, 697.5), run_at("c", 0, 695)}, Lines{{"a", "b", "c"}}},
      {"same y: left to right", {run_at("c", 300, 500), run_at("a", 10, 500), run_at("b", 100, 500)},
       Lines{{"a", "b", "c"}}},
      {"drifting y: highest first", {run_at("low", 10, 499), run_at("high", 300, 500)}, Lines{{"high", "low"}}},
      {"lines top to bottom", {run_at("bottom", 0, 100), run_at("top", 0, 700), run_at("middle", 0, 400)},
       Lines{{"top"}, {"middle"}, {"bottom"}}},
      {"empty", {}, Lines{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(line_texts(group_runs_into_lines(c.runs)), c.want);
  }
}

// Comparisons with NaN are false, which can break the ordering a sort relies on. Only the total is
// checked, because where such runs land is not part of the contract.
TEST(GroupRunsIntoLines, NanPositionsNeitherCrashNorLoseRuns) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<TextRun> runs = {run_at("a", nan, 700), run_at("b", 0, nan), run_at("c", 0, 700), run_at("d", 0, -nan)};
  std::size_t total = 0;
  for (const auto& line : group_runs_into_lines(runs)) total += line.size();
  EXPECT_EQ(total, 4u);
}

// The position is fixed at the origin, since the expected RTF strings carry no coordinates.
TextRun styled(std::string font, double size, bool bold, bool italic, std::array<std::uint8_t, 3> color,
               std::string text = "x") {
  TextRun run = run_at(std::move(text), 0, 0);
  run.font_family = std::move(font);
  run.font_size = size;
  run.bold = bold;
  run.italic = italic;
  run.color = color;
  return run;
}

// Sizes are written in half points with the fraction dropped: 10.75 doubles to 21.5 and gives 21.
// Negative and NaN sizes become 0, and 1e12 stops at 4294967295, the largest unsigned 32-bit
// value. The font match is case-sensitive and looks for Times before Courier. A colour must match
// exactly, so 254 red gets no colour control, and black needs none.
TEST(RtfRunText, FontSizeStyleAndColourControls) {
  struct Case {
    TextRun run;
    std::string want;
  };
  const Case cases[] = {
      {styled("Helvetica", 12, true, false, {0, 0, 0}), "\\f0\\fs24 \\b x\\b0 "},
      {styled("TimesNewRomanPS-BoldMT", 10.75, false, true, {0, 128, 0}), "\\f1\\fs21 \\i \\cf4 x\\i0 \\cf0 "},
      {styled("Courier New", 9, true, true, {255, 0, 0}), "\\f2\\fs18 \\b \\i \\cf2 x\\b0 \\i0 \\cf0 "},
      {styled("Times Courier", 8, false, false, {0, 0, 255}), "\\f1\\fs16 \\cf3 x\\cf0 "},
      {styled("Arial", 8, false, false, {254, 0, 0}), "\\f0\\fs16 x"},
      {styled("times", 8, false, false, {0, 0, 0}), "\\f0\\fs16 x"},
      {styled("Arial", -4, false, false, {0, 0, 0}), "\\f0\\fs0 x"},
      {styled("Arial", 1e12, false, false, {0, 0, 0}), "\\f0\\fs4294967295 x"},
      {styled("Arial", std::numeric_limits<double>::quiet_NaN(), false, false, {0, 0, 0}), "\\f0\\fs0 x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run.font_family);
    EXPECT_EQ(rtf_run_text(c.run), c.want);
  }
}

// Units above 32767 are written as negative numbers: U+FFFD is 65533 - 65536 = -3. U+1F600 is
// split into the surrogates 55357 and 56832, giving -10179 and -8704. The question mark after each
// is the fallback for readers without Unicode support.
TEST(RtfRunText, EscapesMarkupAndWritesUnicodeAsSignedUtf16Units) {
  const TextRun run = styled("Arial", 12, false, false, {0, 0, 0}, "a{b}\\c \xC3\xA9 \xEF\xBF\xBD \xF0\x9F\x98\x80");
  EXPECT_EQ(rtf_run_text(run), "\\f0\\fs24 a\\{b\\}\\\\c \\u233? \\u-3? \\u-10179?\\u-8704?");
}

// LibreOffice reads an RTF document made of such fragments back to the
// same text.
TEST(RtfRunText, LibreOfficeReadsTheTextBack) {
  if (!test::programs_or_skip({"soffice"})) return;
  test::TempDir dir("rtf-run-text");
  const std::string text = "caf\xC3\xA9 {braces} back\\slash \xF0\x9F\x98\x80 end";
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0 Helvetica;}{\\f1 Times New Roman;}"
                    "{\\f2 Courier New;}}{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;"
                    "\\red0\\green128\\blue0;}\n{\\pard ";
  rtf += rtf_run_text(styled("Helvetica", 12, true, false, {255, 0, 0}, text));
  rtf += "\\par}\n}";
  test::write_file(dir.path() / "in.rtf", rtf);
  // A profile of its own inside the temporary directory keeps the run apart from the user's
  // settings and from an office instance that is already open.
  const std::string profile = "file://" + (dir.path() / "profile").string();
  test::run_tool("cd " + test::shell_quote(dir.path().string()) + " && soffice -env:UserInstallation=" +
                 test::shell_quote(profile) + " --headless --convert-to 'txt:Text (encoded):UTF8' --outdir out in.rtf");
  const engine::Bytes out = test::read_file(dir.path() / "out" / "in.txt");
  std::string got(out.begin(), out.end());
  // The text filter may put a byte order mark in front and line ends behind; neither belongs to
  // the run, so both go before the comparison.
  if (got.starts_with("\xEF\xBB\xBF")) got.erase(0, 3);
  while (!got.empty() && (got.back() == '\n' || got.back() == '\r')) got.pop_back();
  EXPECT_EQ(got, text);
}

TEST(EscapeXmlEntities, EscapesMarkupKeepsLayoutCharactersAndPassesXmllint) {
  EXPECT_EQ(escape_xml_entities("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(escape_xml_entities("tab\there\nline\rend"), "tab\there\nline\rend");
  // XML 1.0 has no place for these, not even as references.
  EXPECT_EQ(escape_xml_entities("a\x01z\xEF\xBF\xBFy\xEF\xBF\xBE"), "a zy");

  if (!test::programs_or_skip({"xmllint"})) return;
  test::TempDir dir("escape-xml");
  // Escaped text stands both in a double-quoted attribute and in element content, as a bare quote
  // would break only the former.
  const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<t a=\"" +
                          escape_xml_entities("q\"'<\x01") + "\">" +
                          escape_xml_entities("x\x01y\xEF\xBF\xBFz & <w> \x1F") + "</t>\n";
  test::write_file(dir.path() / "t.xml", doc);
  test::run_tool("xmllint --noout " + test::shell_quote((dir.path() / "t.xml").string()));
}

}  // namespace
}  // namespace parvela::engine::convert
