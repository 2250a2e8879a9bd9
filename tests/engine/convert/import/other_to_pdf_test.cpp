#include "engine/convert/import/other_to_pdf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/text/plain_text.h"

namespace parvela::engine::convert {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The text drawn on each page, as the page's content shows it.
std::vector<std::string> page_texts(const Document& doc) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < doc.page_ids().size(); ++i) {
    auto text = page_text(doc, i);
    out.push_back(text ? *text : "<error>");
  }
  return out;
}

TEST(TextToPdf, WrapsAtWordsAndFillsPages) {
  const TextPageOptions options;
  // 78 bytes per line on the default settings; a word wider than the line
  // is broken between its characters.
  std::string long_word(90, 'w');
  auto doc = text_to_pdf(std::string(70, 'a') + " bbbbbbbbb\n\n" + long_word + " c", options);
  ASSERT_TRUE(doc) << doc.error().display();
  auto texts = page_texts(*doc);
  ASSERT_EQ(texts.size(), 1u);
  // The line breaks before the b's and the c, in order, and every w is kept.
  const std::string& t = texts[0];
  const std::size_t a = t.find(std::string(70, 'a'));
  const std::size_t b = t.find("bbbbbbbbb");
  const std::size_t w = t.find('w');
  const std::size_t c = t.find('c', t.rfind('w'));
  ASSERT_NE(a, std::string::npos) << t;
  EXPECT_TRUE(a < b && b < w && w < c && c != std::string::npos) << t;
  EXPECT_EQ(std::count(t.begin(), t.end(), 'w'), 90) << t;
  EXPECT_EQ(t.find(std::string(70, 'a') + " b"), std::string::npos) << t;
  EXPECT_EQ(t.find("w c"), std::string::npos) << t;

  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "line " + std::to_string(i) + "\n";
  auto pages = text_to_pdf(hundred, options);
  ASSERT_TRUE(pages);
  // 100 lines and the empty piece after the last line feed: 45 + 45 + 11.
  EXPECT_EQ(pages->page_ids().size(), 3u);

  TextPageOptions tiny = options;
  tiny.page_height = 150;
  EXPECT_EQ(text_to_pdf("x", tiny).error().message, "Page too small for text");
}

// Line lengths count characters, not bytes: Cyrillic (two bytes a letter)
// fills the line as Latin text does.
TEST(TextToPdf, WrapsByCharactersShown) {
  const TextPageOptions options;
  std::string latin, cyrillic;
  for (int i = 0; i < 30; ++i) {
    latin += "abcd ";
    cyrillic += "\u0430\u0431\u0432\u0433 ";
  }
  const auto lines = [&](const std::string& text) {
    auto doc = text_to_pdf(text, options);
    EXPECT_TRUE(doc);
    const auto t = doc ? page_texts(*doc) : std::vector<std::string>{};
    return t.empty() ? 0 : std::count(t[0].begin(), t[0].end(), '\n');
  };
  EXPECT_EQ(lines(cyrillic), lines(latin));
}

// Letters wider than the count assumes (a wide capital, in a font of the
// script) move a word to the next line whole rather than break it.
TEST(TextToPdf, KeepsWordsWholeInWideLetters) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "\u0416\u0428\u0429\u0416 ";
  auto doc = text_to_pdf(text, TextPageOptions{});
  ASSERT_TRUE(doc) << doc.error().display();
  const auto texts = page_texts(*doc);
  ASSERT_EQ(texts.size(), 1u);
  std::size_t words = 0, lines = 0, start = 0;
  const std::string& t = texts[0];
  while (start < t.size()) {
    std::size_t end = t.find('\n', start);
    if (end == std::string::npos) end = t.size();
    std::string line = t.substr(start, end - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) ++lines;
    for (std::size_t at = 0; at < line.size();) {
      std::size_t space = line.find(' ', at);
      if (space == std::string::npos) space = line.size();
      EXPECT_EQ(line.substr(at, space - at), "\u0416\u0428\u0429\u0416") << line;
      ++words;
      at = space + 1;
    }
    start = end + 1;
  }
  EXPECT_EQ(words, 60u);
  EXPECT_GT(lines, 2u);
}

TEST(CsvImport, ParsesQuotedFields) {
  struct Case {
    std::string text;
    Rows rows;
  } cases[] = {
      {"", {}},
      {"\n", {{""}}},
      {" ", {{" "}}},
      {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"a,b\n\nc", {{"a", "b"}, {""}, {"c"}}},
      {"\"x, y\nz\",2", {{"x, y\nz", "2"}}},
      // A doubled quote inside quotes is one quote, as CSV writers mean it.
      {"\"a\"\"b\",\"\"\"q\"\"\"", {{"a\"b", "\"q\""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_csv(c.text), c.rows) << c.text;
}

TEST(CsvImport, LaysRowsOutInColumns) {
  const TextPageOptions options;
  EXPECT_EQ(csv_to_pdf("", options).error().message, "CSV file has no rows");
  TextPageOptions tiny = options;
  tiny.page_height = 150;
  EXPECT_EQ(csv_to_pdf("a", tiny).error().message, "Page too small for CSV table");

  // Every cell whole, in row order: the long ones get the width they need.
  auto doc = csv_to_pdf("a,b\n1,2,3,4,ABCDEFGHIJKLMNOPQRST\nx,y,z\n,,,,ABCDEFGHIJK\xC3\xA9ZZZZ\n", options);
  ASSERT_TRUE(doc) << doc.error().display();
  auto texts = page_texts(*doc);
  ASSERT_EQ(texts.size(), 1u);
  const std::size_t first = texts[0].find("ABCDEFGHIJKLMNOPQRST");
  const std::size_t second = texts[0].find("ABCDEFGHIJK\xC3\xA9ZZZZ");
  EXPECT_NE(first, std::string::npos) << texts[0];
  EXPECT_NE(second, std::string::npos) << texts[0];
  EXPECT_LT(first, second) << texts[0];
  EXPECT_EQ(texts[0].find("..."), std::string::npos) << texts[0];

  // Rows of 20 points: 32 on a page.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += std::to_string(i) + ",v\n";
  auto pages = csv_to_pdf(hundred, options);
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages->page_ids().size(), 4u);
}

TEST(HtmlImport, ReducesMarkupToLines) {
  struct Case {
    std::string html;
    std::string text;
  } cases[] = {
      {"<p>Hello<br>World</p>", "\nHello\nWorld\n"},
      {"<P>a</P><DIV>b</DIV>", "\na\nb\n"},
      {"x &amp; &copy; &lt;&gt; &quot;&apos;&nbsp;|", "x & \u00A9 <> \"' |\n"},
      // Numeric references give their character; impossible ones U+FFFD.
      {"&#233;&#xE9;&#X20AC; &#0;&#xD800;&#1114112;", "\u00E9\u00E9\u20AC \uFFFD\uFFFD\uFFFD\n"},
      // Unlisted names and malformed references stay as written.
      {"&euro; &zzz; &#x; &abcdefghij <b>x</b>", "\u20AC &zzz; &#x; &abcdefghij x\n"},
      {"<head><style>p { color: red }</style><SCRIPT>if (a < b) x = '<p>';</script></head>ok",
       "ok\n"},
      {"  <p>\n   one  \n\n\n   two\n</p>", "\none\n\ntwo\n\n"},
      {"a <unfinished", "a\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

std::string runs_text(const docx_import::DocxParagraph& p) {
  std::string out;
  for (const auto& r : p.runs) out += r.text;
  return out;
}

// Each row's cells as texts, a cell's paragraphs joined by "/".
std::vector<std::vector<std::string>> cells_of(const docx_import::DocxTable& table) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : table.rows) {
    out.emplace_back();
    for (const auto& cell : row) {
      std::string text;
      for (const auto& p : cell) text += (text.empty() ? "" : "/") + runs_text(p);
      out.back().push_back(text);
    }
  }
  return out;
}

TEST(HtmlImport, KeepsTablesListsAndHeadings) {
  const FlowDocument flow = html_to_blocks(
      "<h2>Title</h2><table><tr><th>476.00</th><td>43</td></tr>"
      "<tr><td>a<table><tr><td>x</td><td>y</td></tr></table></td><td></td></tr></table>"
      "<ol><li>one</li><li>two</li></ol><ul><li><b>dot</b></li></ul>");
  ASSERT_EQ(flow.blocks.size(), 5u);
  const auto& title = std::get<docx_import::DocxParagraph>(flow.blocks[0]);
  EXPECT_EQ(title.heading, 2);
  EXPECT_EQ(runs_text(title), "Title");
  const auto& table = std::get<docx_import::DocxTable>(flow.blocks[1]);
  const std::vector<std::vector<std::string>> want = {{"476.00", "43"}, {"a/x | y", ""}};
  EXPECT_EQ(cells_of(table), want);
  const auto& one = std::get<docx_import::DocxParagraph>(flow.blocks[2]);
  ASSERT_TRUE(one.num_id);
  EXPECT_EQ(one.list_level, 0);
  EXPECT_EQ(flow.numbering.levels.at({*one.num_id, 0}).format, ListNumberFormat::Decimal);
  const auto& dot = std::get<docx_import::DocxParagraph>(flow.blocks[4]);
  EXPECT_FALSE(dot.num_id);
  EXPECT_EQ(dot.list_level, 0);
  ASSERT_EQ(dot.runs.size(), 1u);
  EXPECT_TRUE(dot.runs[0].bold);
}

TEST(RtfImport, KeepsTablesAndBullets) {
  const FlowDocument flow = rtf_to_blocks(
      "{\\rtf1 Intro\\par\\trowd\\cellx1000\\cellx2000\\pard\\intbl 476.00\\cell 43\\cell\\row"
      "\\pard{\\b After}\\par{\\listtext \\u61623\\'3f\\tab}Item\\par}");
  ASSERT_EQ(flow.blocks.size(), 4u);
  EXPECT_EQ(runs_text(std::get<docx_import::DocxParagraph>(flow.blocks[0])), "Intro");
  const std::vector<std::vector<std::string>> want = {{"476.00", "43"}};
  EXPECT_EQ(cells_of(std::get<docx_import::DocxTable>(flow.blocks[1])), want);
  const auto& after = std::get<docx_import::DocxParagraph>(flow.blocks[2]);
  ASSERT_EQ(after.runs.size(), 1u);
  EXPECT_TRUE(after.runs[0].bold);
  EXPECT_EQ(runs_text(std::get<docx_import::DocxParagraph>(flow.blocks[3])), "\u2022 Item");
}

TEST(RtfImport, KeepsBodyTextOnly) {
  struct Case {
    std::string rtf;
    std::string text;
  } cases[] = {
      {"before{\\rtf1\\ansi Hello\\par World}after", "Hello\nWorld"},
      {"{\\rtf1{\\fonttbl{\\f0 Helvetica;}}{\\colortbl;\\red0\\green0\\blue0;}{\\*\\generator x;}"
       "{\\info{\\title T}}Body}",
       "Body"},
      // Hex escapes in the document's code page, 1252 unless it says.
      {"{\\rtf1 Caf\\'e9 \\'80}", "Caf\u00E9 \u20AC"},
      {"{\\rtf1\\ansi\\ansicpg1251 \\'c0}", "\u0410"},
      // A font's \\fcharset gives its bytes' code page over \\ansicpg; the
      // default font's (\\deff) holds until a \\f says otherwise.
      {"{\\rtf1\\ansi\\ansicpg1252\\deff1{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset204 Times;}"
       "{\\f2\\fcharset161 Greek;}}\\'cf\\'f0 {\\f0 \\'e9}\\'e8 \\f2\\'e1}",
       "\u041F\u0440 \u00E9\u0438 \u03B1"},
      // \u gives its character and skips its fallback.
      {"{\\rtf1 Caf\\u233\\'e9 \\u252?nd \\uc2\\u8364xx!}", "Caf\u00E9 \u00FCnd \u20AC!"},
      {"{\\rtf1 \\u-10179?\\u-8694?}", "\U0001F60A"},
      // Escaped braces are text; source line ends are not.
      {"{\\rtf1 a\\{b\\}\nc\\\\d\\tab e}", "a{b}c\\d\te"},
  };
  for (const Case& c : cases) EXPECT_EQ(rtf_to_text(c.rtf), c.text) << c.rtf;
}

}  // namespace
}  // namespace parvela::engine::convert
