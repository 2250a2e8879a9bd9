/*
 * Writes the text of a document's pages as plain text or as Markdown. Both exports settle the page
 * range first, share one font cache across the pages they read, and put a separator or rule before
 * each page but the first. For Markdown, format_markdown_page splits a page into trimmed lines and
 * averages their length, then in a second pass marks as headings the short ones that follow an
 * empty line.
 */
#include "engine/convert/export/text_export.h"

#include <algorithm>
#include <vector>

#include "engine/convert/export/export_helpers.h"
#include "engine/content/interpreter.h"
#include "engine/document/document.h"
#include "engine/text/plain_text.h"
#include "engine/text/text_codecs.h"
#include "platform/system/unicode_ctype.h"

namespace parvela::engine::convert {
namespace {

constexpr std::string_view kMarkdownHeader = "<!-- Exported with Parvela -->\n\n";
constexpr std::string_view kMarkdownPageRule = "\n---\n\n";
constexpr std::size_t kMinHeadingBytes = 3;
constexpr std::size_t kMaxHeadingBytes = 80;

std::string page_text_or_empty(const Document& document, std::size_t index, const SharedFontObjects& fonts) {
  auto text = page_text_for_export(document, index, fonts);
  return text ? std::move(*text) : std::string();
}

// Letter and case classes from the system's Unicode tables; the user's
// locale plays no part.
bool is_letter_not_upper(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return platform::unicode_is_letter(c) && !platform::unicode_is_upper(c);
}

// "#" for a line in capitals (or one without letters), "##" otherwise.
std::string_view heading_marker(std::string_view line) {
  for (char32_t c : utf8_to_u32(line))
    if (is_letter_not_upper(c)) return "##";
  return "#";
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // A line feed at the very end starts no further line: "a\n\nb\n" gives "a", "" and "b". The
  // views point into text, which must outlive them.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string format_markdown_page(std::string_view page_text, const MarkdownExportOptions& options) {
  std::vector<std::string_view> lines = split_lines(page_text);
  std::size_t total = 0;
  for (std::string_view& line : lines) {
    // The loop variable is a reference, so the second pass sees the trimmed lines; a line of white
    // space alone becomes empty and lets a heading follow it.
    line = trim_unicode_white_space(line);
    total += line.size();
  }
  // Lengths are bytes of UTF-8, and empty lines count in the average. Lines of 40, 40, 0 and 20
  // bytes average 25, so at the default ratio of 1.3 a heading has at most 32 bytes.
  const double average = lines.empty() ? 0.0 : static_cast<double>(total) / static_cast<double>(lines.size());
  std::string out;
  // Starts true so that the first line of a page can be a heading.
  bool after_empty = true;
  for (std::string_view line : lines) {
    if (line.empty()) {
      out += '\n';
      after_empty = true;
      continue;
    }
    const double length = static_cast<double>(line.size());
    const char last = line.back();
    const bool heading = options.detect_headings && after_empty && line.size() >= kMinHeadingBytes &&
                         line.size() <= kMaxHeadingBytes &&
                         !(average > 0 && length > options.max_heading_length_ratio * average) && last != ',' &&
                         last != '.' && last != ';';
    if (heading) {
      out += heading_marker(line);
      out += ' ';
    }
    out += line;
    out += '\n';
    after_empty = false;
  }
  return out;
}

std::string pdf_to_text(const Document& document, const TextExportOptions& options) {
  ExportPageRange range = export_page_range(document.page_count(), options.first_page, options.last_page);
  std::string out;
  if (range.empty) return out;
  const auto fonts = std::make_shared<FontObjectCache>(document);
  for (std::size_t i = range.first; i <= range.last; ++i) {
    if (i != range.first) out += options.page_separator;
    out += page_text_or_empty(document, i, fonts);
  }
  return out;
}

std::string pdf_to_markdown(const Document& document, const MarkdownExportOptions& options) {
  const std::size_t count = document.page_count();
  if (count == 0) return {};
  std::string out(kMarkdownHeader);
  ExportPageRange range = export_page_range(count, options.first_page, options.last_page);
  // With pages in the document but none in the range, the result is the header alone.
  if (range.empty) return out;
  const auto fonts = std::make_shared<FontObjectCache>(document);
  for (std::size_t i = range.first; i <= range.last; ++i) {
    if (i != range.first) out += kMarkdownPageRule;
    out += format_markdown_page(page_text_or_empty(document, i, fonts), options);
  }
  return out;
}

}  // namespace parvela::engine::convert
