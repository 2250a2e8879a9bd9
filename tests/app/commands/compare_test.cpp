#include "app/commands/compare.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/commands/page_images.h"
#include "app/commands/tabs.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

struct Row {
  std::string kind;
  std::optional<std::string> left, right;
  bool operator==(const Row&) const = default;
};

std::vector<Row> rows(std::string_view left, std::string_view right) {
  std::vector<Row> out;
  for (auto& e : diff_lines(left, right)) out.push_back({e.kind, e.left, e.right});
  return out;
}

TEST(CompareLines, AlignedAndKeptUntrimmed) {
  // Trimmed equality, both sides untouched.
  EXPECT_EQ(rows("Total: 10 \nA", " Total: 10\nB"),
            (std::vector<Row>{{"same", "Total: 10 ", " Total: 10"}, {"changed", "A", "B"}}));
  // Line ends: a final feed adds no line, CR LF equals LF, a lone CR stays.
  EXPECT_EQ(rows("a\r\nb\r\n", "a\nb"), (std::vector<Row>{{"same", "a", "a"}, {"same", "b", "b"}}));
  EXPECT_EQ(rows("x\ry", "x\ry\n"), (std::vector<Row>{{"same", "x\ry", "x\ry"}}));
  // Three against five: two added with no left; the other way, removed.
  EXPECT_EQ(rows("1\n2\n3", "1\n2\nX\n4\n5"),
            (std::vector<Row>{{"same", "1", "1"},
                              {"same", "2", "2"},
                              {"changed", "3", "X"},
                              {"added", std::nullopt, "4"},
                              {"added", std::nullopt, "5"}}));
  EXPECT_EQ(rows("1\n2", "1"), (std::vector<Row>{{"same", "1", "1"}, {"removed", "2", std::nullopt}}));
  // Empty texts have no lines; the empty lines between blocks are none
  // either, so a block boundary found elsewhere is no change.
  EXPECT_TRUE(rows("", "").empty());
  EXPECT_EQ(rows("", "a\n\nb"), (std::vector<Row>{{"added", std::nullopt, "a"}, {"added", std::nullopt, "b"}}));
  EXPECT_EQ(rows("a\nb", "a\n \n\nb"), (std::vector<Row>{{"same", "a", "a"}, {"same", "b", "b"}}));
  // Lines are aligned, not paired by position: one line inserted at the top
  // is one added line, one removed in the middle one removed line.
  EXPECT_EQ(rows("a\nb\nc", "new\na\nb\nc"),
            (std::vector<Row>{{"added", std::nullopt, "new"}, {"same", "a", "a"}, {"same", "b", "b"}, {"same", "c", "c"}}));
  EXPECT_EQ(rows("a\nb\nc\nd", "a\nc\nD\nd"),
            (std::vector<Row>{{"same", "a", "a"}, {"removed", "b", std::nullopt}, {"same", "c", "c"},
                              {"added", std::nullopt, "D"}, {"same", "d", "d"}}));
  // Unicode white space (no-break and ideographic spaces) is trimmed too.
  EXPECT_EQ(rows("\u00a0Sum\u3000", "Sum")[0].kind, "same");
}

std::string text_page_pdf(const std::vector<std::string>& pages) {
  test::PdfBuilder b;
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
               " /Resources << /Font << /F1 3 0 R >> >> >>");
  b.add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const int page = static_cast<int>(10 + 2 * i);
    b.add(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(page + 1) +
                    " 0 R >>");
    b.add_stream(page + 1, "", "BT /F1 12 Tf 72 700 Td 14 TL (" + pages[i] + ") Tj ET");
  }
  b.finish_table("/Root 1 0 R");
  return b.text();
}

TEST(CompareCommands, RefusalsKeepTheComparisonAndItsImages) {
  AppState state;
  test::TempDir dir("compare");
  const auto good = (dir.path() / "b.pdf").string();
  test::write_file(good, text_page_pdf({"one", "two"}));
  test::write_file(dir.path() / "text.pdf", std::string("just some words, no PDF here\n"));
  // The page tree's root is no dictionary: it opens, but shows no page.
  test::write_file(dir.path() / "nopages.pdf",
                   "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj 42 endobj\n"
                   "trailer << /Size 3 /Root 1 0 R >>\n%%EOF\n");

  // Nothing open yet: every reader says so, and closing is harmless.
  EXPECT_EQ(compare_page_diff(state, 0).error().message, "No document open");
  EXPECT_EQ(compare_changed_pages(state).error().message, "No document open");
  EXPECT_EQ(get_compare_page_info(state, 0).error().message, kNoComparisonDocumentOpen);
  ASSERT_TRUE(install_document_tab(state, test::open_document(text_page_pdf({"one", "three", "four"})), std::nullopt,
                                   std::nullopt));
  EXPECT_EQ(compare_changed_pages(state).error().message, kNoComparisonDocumentOpen);
  EXPECT_EQ(compare_page_diff(state, 0).error().message, kNoComparisonDocumentOpen);
  close_compare(state);

  auto info = open_compare_pdf(state, good);
  ASSERT_TRUE(info.has_value()) << info.error().message;
  EXPECT_EQ(info->page_count, 2u);
  EXPECT_EQ(info->file_path, good);
  EXPECT_FALSE(info->tab_id.has_value());
  {
    auto cache = state.compare_render_cache->lock();
    cache->store({0, 1500}, "png", cache->generation());
  }

  for (const auto& [name, prefix] : std::vector<std::pair<std::string, std::string>>{
           {"missing.pdf", "Failed to read file: "},
           {"text.pdf", "Failed to parse PDF: "},
           {"nopages.pdf", std::string(kCompareNoPages)}}) {
    auto refused = open_compare_pdf(state, (dir.path() / name).string());
    ASSERT_FALSE(refused.has_value()) << name;
    EXPECT_TRUE(refused.error().message.starts_with(prefix)) << name << ": " << refused.error().message;
    EXPECT_EQ(*state.compare_path->lock(), good) << name;
    EXPECT_EQ(state.compare_render_cache->lock()->find({0, 1500}), "png") << name;
    EXPECT_TRUE(get_compare_page_info(state, 1).has_value()) << name;
  }

  EXPECT_EQ(compare_changed_pages(state).value(), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(compare_page_diff(state, 3).error().message, "Page 4 out of range in current document");
  auto only_here = compare_page_diff(state, 2).value();
  ASSERT_EQ(only_here.size(), 1u);
  EXPECT_EQ(only_here[0].kind, "removed");
  EXPECT_EQ(only_here[0].left, "Page 3 exists only in current document");
  EXPECT_FALSE(only_here[0].right.has_value());
  EXPECT_FALSE(get_compare_page_info(state, 2).has_value());

  // Reopening empties the images; closing empties everything, twice over.
  ASSERT_TRUE(open_compare_pdf(state, good).has_value());
  EXPECT_FALSE(state.compare_render_cache->lock()->find({0, 1500}).has_value());
  close_compare(state);
  close_compare(state);
  EXPECT_FALSE(state.compare_document->lock()->has_value());
  EXPECT_FALSE(state.compare_path->lock()->has_value());
  EXPECT_EQ(compare_page_diff(state, 0).error().message, kNoComparisonDocumentOpen);
}

}  // namespace
}  // namespace parvela::app
