/*
 * Exports small PDFs built in memory to HTML and compares the markup, either whole or by the
 * fragment that matters. The documents come from one builder with two fonts, and a wrapper turns a
 * failed export into a test failure plus an empty string, so most tests can work on plain text.
 * The remaining tests check that a page which can't be read fails the whole export and that a
 * strict HTML parser takes the result.
 */
#include "engine/convert/export/html_export.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine::convert {
namespace {

using test::PageSpec;

// Pages with Helvetica as /F1 and a bold-italic face with a quote in its
// name as /F2; `info` goes into the information dictionary.
Document make_doc(const std::vector<PageSpec>& pages, const std::string& info = "") {
  const auto add_info = [&info](test::PdfBuilder& b) { b.add(5, "<< " + info + " >>"); };
  return test::open_document(test::two_font_pages_pdf(pages, "Od#27d#3CFace-BoldItalic", add_info, " /Info 5 0 R"));
}

std::string html_of(const Document& doc, const HtmlExportOptions& options = {}) {
  auto html = pdf_to_html(doc, options);
  EXPECT_TRUE(html) << (html ? "" : html.error().display());
  return html ? *html : std::string();
}

// Stops before the title, the first part that differs between documents.
constexpr const char* kHead =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"UTF-8\">\n"
    "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";

// Page 1 puts its text at 792 - 700 - 0.8 * 10 = 84 px from the top, and its empty string leaves
// no element. Page 2 shows that page sizes are rounded to whole pixels, 300.4 to 300 and 400.6 to
// 401. On page 3 three runs share one line: the first styles the div, the later ones get spans,
// and a leading space moves to the end of the piece before it. The separator stands between pages,
// so three pages have two.
TEST(PdfToHtml, WholeDocumentLayout) {
  const Document doc = make_doc(
      {{"0 0 612 792", "BT /F1 10 Tf 72 700 Td (a<b & c) Tj ET BT /F1 10 Tf 72 600 Td () Tj ET"},
       {"0 0 300.4 400.6", ""},
       {"0 0 200 200", "BT /F2 12.5 Tf 10 150 Td (up) Tj /F1 12.5 Tf ( and) Tj /F1 9 Tf ( down) Tj ET"}},
      "/Title (Q<1> & A)");
  const std::string want = std::string(kHead) +
                           "  <title>Q&lt;1&gt; &amp; A</title>\n"
                           "    <style>\n"
                           "      body { margin: 0; padding: 20px; background: #f0f0f0; font-family: sans-serif; }\n"
                           "      .page { position: relative; background: white; margin: 20px auto; box-shadow: 0 "
                           "2px 8px rgba(0,0,0,0.2); overflow: hidden; }\n"
                           "      .text { position: absolute; white-space: nowrap; }\n"
                           "      .page-break { border: none; margin: 0; }\n"
                           "    </style>\n"
                           "</head>\n<body>\n"
                           "<div class=\"page\" style=\"width:612px;height:792px;\">\n"
                           "  <div class=\"text\" style=\"left:72.0px;top:84.0px;font-size:10.0px;"
                           "font-family:'Arial';\">a&lt;b &amp; c<br></div>\n"
                           "</div>\n<hr class=\"page-break\"/>\n"
                           "<div class=\"page\" style=\"width:300px;height:401px;\">\n"
                           "</div>\n<hr class=\"page-break\"/>\n"
                           "<div class=\"page\" style=\"width:200px;height:200px;\">\n"
                           "  <div class=\"text\" style=\"left:10.0px;top:40.0px;font-size:12.5px;"
                           "font-weight:bold;font-style:italic;font-family:'Od&apos;d&lt;Face BoldItalic';\">up "
                           "<span style=\"font-size:12.5px;font-family:'Arial';\">and </span>"
                           "<span style=\"font-size:9.0px;font-family:'Arial';\">down</span><br></div>\n"
                           "</div>\n</body>\n</html>";
  EXPECT_EQ(html_of(doc), want);
}

// The fallback title appears because the information dictionary has no title. With styles off the
// whole style block goes, and a document without pages still gives a complete HTML shell.
TEST(PdfToHtml, NoPagesNoTitleNoStylesAndOtherSeparator) {
  const Document empty = make_doc({});
  HtmlExportOptions bare;
  bare.include_styles = false;
  EXPECT_EQ(html_of(empty, bare),
            std::string(kHead) + "  <title>PDF Document</title>\n</head>\n<body>\n\n</body>\n</html>");

  // The separator goes in as raw markup, without escaping, on a line of its own between two pages.
  bare.page_separator = "<!-- next -->";
  const std::string two = html_of(make_doc({{}, {}}), bare);
  EXPECT_NE(two.find("</div>\n<!-- next -->\n<div"), std::string::npos) << two;
}

// Positions count from the media box's corner, and the span's top is the
// top of the glyphs (0.8 of the size above the baseline); numbers round
// half to even.
TEST(PdfToHtml, PlacesTextFromTheMediaBoxCorner) {
  // Left is 172.25 - 100 = 72.25, an exact tie in binary that rounds to 72.2. Top is 892 - 800 - 8
  // = 84, the same as for a page whose box starts at zero.
  const Document doc = make_doc({{"100 100 712 892", "BT /F1 10 Tf 172.25 800 Td (x) Tj ET"}});
  const std::string html = html_of(doc);
  EXPECT_NE(html.find("style=\"left:72.2px;top:84.0px;font-size:10.0px;"), std::string::npos) << html;
}

TEST(PdfToHtml, UnreadablePageFailsTheExport) {
  Document doc = make_doc({{"0 0 612 792", "BT /F1 10 Tf 72 700 Td (a) Tj ET"}});
  // The entry is set after opening, so the document itself loads and the failure arises only in
  // the export. The error has to reach the caller instead of leaving a blank page.
  doc.trailer.set("Encrypt", Object::reference({40, 0}));
  auto html = pdf_to_html(doc, {});
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().kind, PdfErrorKind::NotDecrypted);
}

// html5lib, a parser we did not write, accepts the page in strict mode.
TEST(PdfToHtml, StrictHtml5ParserAcceptsThePage) {
  if (!test::programs_or_skip({"/usr/bin/python3"})) return;
  // Uses the same interpreter path as the parse below, because another python3 on the path could
  // have a different set of modules.
  if (test::run_command("/usr/bin/python3 -c 'import html5lib'").exit_code != 0) {
    GTEST_SKIP() << "python3-html5lib not installed";
  }
  const Document doc = make_doc({{"0 0 612 792", "BT /F1 10 Tf 72 700 Td (<a> & \"b\" 'c') Tj ET"},
                                 {"0 0 612 792", "BT /F2 10 Tf 72 700 Td (\\001ctl) Tj ET"}},
                                "/Title (<T> & \"q\")");
  test::TempDir dir("html-export");
  test::write_file(dir.path() / "out.html", html_of(doc));
  // The file is opened as bytes, so the parser has to find the encoding from the page itself.
  test::run_tool("/usr/bin/python3 -c 'import sys, html5lib; "
                 "html5lib.HTMLParser(strict=True).parse(open(sys.argv[1], \"rb\"))' " +
                 test::shell_quote((dir.path() / "out.html").string()));
}

}  // namespace
}  // namespace parvela::engine::convert
