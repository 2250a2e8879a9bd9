#include "engine/convert/export/text_export.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine::convert {
namespace {

// One page per entry, each showing its lines from the top down.
Document pages_document(const std::vector<std::vector<std::string>>& pages) {
  std::vector<std::string> contents;
  for (const std::vector<std::string>& lines : pages) {
    std::string content = "BT /F1 12 Tf 72 720 Td 14 TL\n";
    for (const std::string& line : lines) content += fmt::format("({}) Tj T*\n", line);
    content += "ET\n";
    contents.push_back(std::move(content));
  }
  return test::open_document(test::text_pages_pdf(contents));
}

TEST(MarkdownPage, HeadingsFromShortLinesAfterABreak) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"INTRODUCTION\nThis is text.", "# INTRODUCTION\nThis is text.\n"},
      {"Introduction\nThis is text.", "## Introduction\nThis is text.\n"},
      // Capitals outside ASCII, and a line without letters, are level 1;
      // a lower-case letter outside ASCII makes level 2.
      {"\xC3\x89T\xC3\x89\n", "# \xC3\x89T\xC3\x89\n"},
      {"2024\n", "# 2024\n"},
      {"R\xC3\xA9sum\xC3\xA9\n", "## R\xC3\xA9sum\xC3\xA9\n"},
      // Never headings: a closing period, right after a non-empty line, 2
      // or 81 bytes.
      {"Ends here.\nNext", "Ends here.\nNext\n"},
      {"Ab\n", "Ab\n"},
      {std::string_view("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"),
       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"},
      // Average (5 + 0 + 26) / 3: the body line after the break is too long.
      {"Title\n\nabcdefghijklmnopqrstuvwxyz", "## Title\n\nabcdefghijklmnopqrstuvwxyz\n"},
      // Trimmed of Unicode white space (here a no-break space) at both ends.
      {"  Spaced out\xC2\xA0\n", "## Spaced out\n"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(format_markdown_page(text, {}), want);
  }
  MarkdownExportOptions off;
  off.detect_headings = false;
  EXPECT_EQ(format_markdown_page("  TITLE \nbody", off), "TITLE\nbody\n");
}

TEST(TextExport, PagesJoinedAndRanges) {
  Document doc = pages_document({{"A"}, {"B"}, {"C"}});
  EXPECT_EQ(pdf_to_text(doc, {}), "A\n\n---\n\nB\n\n---\n\nC");
  TextExportOptions options;
  options.first_page = 5;  // past the end: the last page
  EXPECT_EQ(pdf_to_text(doc, options), "C");
  options.first_page.reset();
  options.last_page = 0;
  options.page_separator = "|";
  EXPECT_EQ(pdf_to_text(doc, options), "A");
  options.first_page = 2;
  EXPECT_EQ(pdf_to_text(doc, options), "");

  EXPECT_EQ(pdf_to_markdown(doc, {}),
            "<!-- Exported with Parvela -->\n\nA\n\n---\n\nB\n\n---\n\nC\n");
  Document none = pages_document({});
  EXPECT_EQ(pdf_to_text(none, {}), "");
  EXPECT_EQ(pdf_to_markdown(none, {}), "");
}

}  // namespace
}  // namespace parvela::engine::convert
