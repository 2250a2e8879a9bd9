// Plain text and Markdown from the text of each page. These work from the
// page's text as the text extraction reads it, not from positioned runs:
// the text export joins the pages with a separator, the Markdown export
// adds a header comment, a rule between pages and headings guessed from
// short lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace parvela::engine {
class Document;
}

namespace parvela::engine::convert {

struct TextExportOptions {
  // 0-based, inclusive; absent means from the first or to the last page.
  std::optional<std::size_t> first_page;
  std::optional<std::size_t> last_page;
  std::string page_separator = "\n\n---\n\n";
};

struct MarkdownExportOptions {
  std::optional<std::size_t> first_page;
  std::optional<std::size_t> last_page;
  // A line longer than this times the page's average line length is never
  // a heading.
  double max_heading_length_ratio = 1.3;
  bool detect_headings = true;
};

// Neither export fails: a page whose text cannot be read is written empty
// (its separator or rule is still written).
std::string pdf_to_text(const Document& document, const TextExportOptions& options);
std::string pdf_to_markdown(const Document& document, const MarkdownExportOptions& options);

// The Markdown of one page's text.
std::string format_markdown_page(std::string_view page_text, const MarkdownExportOptions& options);

}  // namespace parvela::engine::convert
