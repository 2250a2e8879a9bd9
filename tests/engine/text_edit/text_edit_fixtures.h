// One-page documents for the text-editing tests: the content under test on
// a Letter page with the fonts it names, the page's fonts as the editor
// loads them, and the outside tools that read the rewritten result.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/content/font_info.h"
#include "engine/document/document.h"
#include "engine/text/text_font_encoding.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::test::text_fixture {

// Resource name and font dictionary text.
using FontSpec = std::pair<std::string, std::string>;

inline FontSpec helvetica(std::string name = "F1") {
  return {std::move(name), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
}
inline FontSpec times(std::string name) {
  return {std::move(name), "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>"};
}

inline std::string one_page_pdf(std::string_view content, const std::vector<FontSpec>& fonts) {
  PdfBuilder b;
  std::string font_entries;
  for (std::size_t i = 0; i < fonts.size(); ++i) font_entries += fmt::format("/{} {} 0 R ", fonts[i].first, 5 + i);
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << {}>> >> "
                       "/Contents 4 0 R >>",
                       font_entries));
  b.add_stream(4, "", content);
  for (std::size_t i = 0; i < fonts.size(); ++i) b.add(5 + i, fonts[i].second);
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// The page's fonts loaded as the editor loads them.
inline engine::PageFontTable page_fonts(const std::string& pdf) {
  engine::PageFontTable table;
  auto doc = engine::Document::open(engine::as_bytes(pdf));
  if (!doc) {
    ADD_FAILURE() << "fixture does not open";
    return table;
  }
  const auto pages = doc->page_ids();
  if (pages.empty()) return table;
  const engine::Object* page = doc->object_opt(pages.front());
  const engine::Object& resources = doc->resolve(*page->dict_get("Resources"));
  const engine::Object& fonts = doc->resolve(*resources.dict_get("Font"));
  for (const auto& [name, value] : *fonts.dict_of()) table[name.str()] = engine::load_font_info(&*doc, value);
  return table;
}

inline std::string content_text(const engine::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs a tool on the PDF written into `dir`; the exit code must be 0.
inline std::string tool_output(const TempDir& dir, const std::string& pdf, const std::string& command_before,
                               const std::string& command_after = "") {
  const auto path = dir.path() / "page.pdf";
  write_file(path, pdf);
  const CommandResult r = run_command(command_before + " " + shell_quote(path.string()) + " " + command_after);
  EXPECT_EQ(r.exit_code, 0) << command_before << ": " << r.output;
  return r.output;
}

// pdftotext's reading of the page, without the trailing line ends and
// page break.
inline std::string page_text(const TempDir& dir, const std::string& pdf) {
  std::string text = tool_output(dir, pdf, "pdftotext", "-");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\f')) text.pop_back();
  return text;
}

inline void expect_qpdf_clean(const TempDir& dir, const std::string& pdf) {
  const auto path = dir.path() / "check.pdf";
  write_file(path, pdf);
  const CommandResult r = run_command("qpdf --check " + shell_quote(path.string()));
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// A word of `pdftotext -bbox` output with its box.
struct BoxWord {
  std::string text;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

inline std::vector<BoxWord> bbox_words(const TempDir& dir, const std::string& pdf) {
  const std::string html = tool_output(dir, pdf, "pdftotext -bbox", "-");
  std::vector<BoxWord> words;
  std::size_t pos = 0;
  while ((pos = html.find("<word ", pos)) != std::string::npos) {
    BoxWord w;
    const auto attr = [&](std::string_view key) {
      const std::size_t at = html.find(std::string(key) + "=\"", pos);
      return std::stod(html.substr(at + key.size() + 2));
    };
    w.x_min = attr("xMin"), w.y_min = attr("yMin"), w.x_max = attr("xMax"), w.y_max = attr("yMax");
    const std::size_t open = html.find('>', pos) + 1;
    w.text = html.substr(open, html.find("</word>", open) - open);
    words.push_back(w);
    pos = open;
  }
  return words;
}

inline const BoxWord* find_word(const std::vector<BoxWord>& words, std::string_view text) {
  for (const BoxWord& w : words) {
    if (w.text == text) return &w;
  }
  return nullptr;
}

#define TEXT_FIXTURE_NEED(tool) \
  if (!::parvela::test::have_program(tool)) GTEST_SKIP() << tool << " not installed"

}  // namespace parvela::test::text_fixture
