#include "engine/text_edit/text_string_rewrite.h"

#include <gtest/gtest.h>

#include "tests/engine/text_edit/text_edit_fixtures.h"

namespace parvela::engine::text_edit {
namespace {

namespace fx = test::text_fixture;

std::string text_of(const Bytes& bytes) { return fx::content_text(bytes); }

TEST(TextStringRewrite, ReplacesTextInStrings) {
  struct Case {
    std::string_view content, old_text, new_text, want;
  };
  const Case cases[] = {
      {"(Hello) Tj (say Hello again) Tj", "Hello", "Help", "(Help) Tj (say Help again) Tj"},
      // A byte above 0x7F outside the match stays one byte.
      {"(caf\351 Hello) Tj", "Hello", "Help", "(caf\\351 Help) Tj"},
      {"(caf\351) Tj", "caf\xC3\xA9", "tea", "(tea) Tj"},
      // A new text no single byte can hold changes nothing.
      {"(Hello) Tj", "Hello", "\xCE\xA9", "(Hello) Tj"},
      // Untouched strings keep their bytes, escapes and all.
      {"(a\\(b \\101) Tj <41 42> Tj", "zz", "y", "(a\\(b \\101) Tj <41 42> Tj"},
      {"<48656C6C6F> Tj", "ell", "ELL", "<48454C4C6F> Tj"},
      {"/P <</MCID 0 /Alt (Hello)>> BDC (Hello) Tj EMC", "Hello", "Hi",
       "/P <</MCID 0 /Alt (Hi)>> BDC (Hi) Tj EMC"},
      {"(Hello", "Hello", "Hi", "(Hi)"},
      // Comments and inline-image data hold no strings.
      {"% (Hello)\n(Hello) Tj BI /W 5 /H 1 ID (Hello) EI", "Hello", "Hi",
       "% (Hello)\n(Hi) Tj BI /W 5 /H 1 ID (Hello) EI"},
  };
  for (const auto& [content, old_text, new_text, want] : cases) {
    SCOPED_TRACE(content);
    EXPECT_EQ(text_of(replace_text_in_strings(as_bytes(content), old_text, new_text)), want);
  }
}

TEST(TextStringRewrite, ReplacesCodes) {
  const Bytes old_codes = {0x00, 0x41};
  const Bytes new_codes = {0x00, 0x42};
  EXPECT_EQ(text_of(replace_codes_in_strings(as_bytes("<00410041> Tj <<>> (\\000A)"), old_codes, new_codes)),
            "<00420041> Tj <<>> (\\000B)");
  EXPECT_EQ(replace_first_bytes(old_codes, {}, new_codes), std::nullopt);
  EXPECT_EQ(replace_first_bytes(old_codes, Bytes{1, 2, 3}, new_codes), std::nullopt);
  EXPECT_EQ(replace_first_bytes(Bytes{1, 2, 1, 2}, Bytes{1, 2}, Bytes{9}), (Bytes{9, 1, 2}));
}

TEST(TextStringRewrite, ReplacesAcrossShows) {
  struct Case {
    std::string_view content, old_text, want;
  };
  const Case cases[] = {
      // No exact match, but one without spaces; what lies between stays.
      {"(Hello) Tj 20 0 Td (world) Tj", "Hello world", "(New) Tj 20 0 Td () Tj"},
      {"x [(Hel) -20 <6C6F>] TJ ( world) Tj y", "Hello world", "x (New) Tj () Tj y"},
      // The joined text grew more than 10 bytes past the old text.
      {"(Hello) Tj (0123456789ab) Tj (world) Tj", "Hello world", "(Hello) Tj (0123456789ab) Tj (world) Tj"},
      {"(Hello) ' (world) Tj", "Hello world", "(Hello) ' (world) Tj"},
      {"[(Hello) (world)] TJ", "", "[(Hello) (world)] TJ"},
  };
  for (const auto& [content, old_text, want] : cases) {
    SCOPED_TRACE(content);
    EXPECT_EQ(text_of(replace_across_shows(as_bytes(content), old_text, "New")), want);
  }
  EXPECT_EQ(text_of(replace_across_shows(as_bytes("(a) Tj (b) Tj"), "ab", "\xCE\xA9")), "(a) Tj (b) Tj");
}

// Reads one pixel of a binary PPM.
std::array<int, 3> ppm_pixel(const Bytes& ppm, int x, int y) {
  std::size_t pos = 0;
  int fields[3] = {};
  for (int k = 0; k < 4; ++k) {  // magic, width, height, maxval
    while (pos < ppm.size() && std::isspace(ppm[pos])) ++pos;
    std::size_t start = pos;
    while (pos < ppm.size() && !std::isspace(ppm[pos])) ++pos;
    if (k > 0) fields[k - 1] = std::stoi(std::string(ppm.begin() + start, ppm.begin() + pos));
  }
  ++pos;
  const std::size_t at = pos + (static_cast<std::size_t>(y) * fields[0] + x) * 3;
  if (at + 2 >= ppm.size()) return {-1, -1, -1};
  return {ppm[at], ppm[at + 1], ppm[at + 2]};
}

// The coarse rewrites keep what they do not replace: a filled rectangle
// between the joined shows, and bytes above 0x7F in a changed string.
TEST(TextStringRewrite, PageLevelRewritesKeepTheRest) {
  TEXT_FIXTURE_NEED("pdftoppm");
  TEXT_FIXTURE_NEED("pdftotext");
  TEXT_FIXTURE_NEED("qpdf");
  test::TempDir dir("string_rewrite");
  const std::string across =
      "BT /F1 12 Tf 72 700 Td (Hello) Tj ET 0 0 1 rg 100 600 50 50 re f BT /F1 12 Tf 200 700 Td (world) Tj ET";
  const std::string joined = text_of(replace_across_shows(as_bytes(across), "Hello world", "Bye"));
  ASSERT_NE(joined, across);
  const std::string pdf = fx::one_page_pdf(joined, {fx::helvetica()});
  fx::expect_qpdf_clean(dir, pdf);
  EXPECT_EQ(fx::page_text(dir, pdf), "Bye");
  const auto prefix = dir.path() / "page";
  fx::tool_output(dir, pdf, "pdftoppm -r 72 -singlefile", test::shell_quote(prefix.string()));
  const Bytes ppm = test::read_file(prefix.string() + ".ppm");
  EXPECT_EQ(ppm_pixel(ppm, 125, 792 - 625), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(ppm_pixel(ppm, 300, 400), (std::array<int, 3>{255, 255, 255}));

  const std::string accented = "BT /F1 12 Tf 72 700 Td (caf\351 Hello) Tj ET";
  const std::string changed = text_of(replace_text_in_strings(as_bytes(accented), "Hello", "Help"));
  const std::string pdf2 = fx::one_page_pdf(changed, {fx::helvetica()});
  fx::expect_qpdf_clean(dir, pdf2);
  EXPECT_EQ(fx::page_text(dir, pdf2), "caf\xC3\xA9 Help");
}

}  // namespace
}  // namespace parvela::engine::text_edit
