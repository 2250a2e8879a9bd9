// Plain-text PDFs from text, CSV, HTML and RTF files: the text is reduced to
// lines and drawn in black Helvetica on pages of one size.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "engine/document/document.h"
#include "engine/syntax/error.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::convert {

// Page settings of the text-like imports, in points except the factor.
struct TextPageOptions {
  double font_size = 12.0;
  double page_width = 612.0;
  double page_height = 792.0;
  // On all four sides.
  double margin = 72.0;
  // Distance between baselines as a multiple of font_size.
  double line_spacing = 1.2;
};
using TextToPdfOptions = TextPageOptions;

// Wraps each line of `text` at word boundaries and fills pages with it.
// Fails with "Page too small for text" when a page holds no line.
Result<Document> text_to_pdf(std::string_view text, const TextPageOptions& options);
// The same filling onto the end of `doc`: at least one page, more when the
// text runs past the first.
Result<void> append_text_pages(Document& doc, std::string_view text, const TextPageOptions& options);

// Comma-separated text as rows of cells (quoted fields, "" for a quote).
std::vector<std::vector<std::string>> parse_csv(std::string_view text);
// Rows in equal-width columns; long cells are cut with "...".
Result<Document> csv_to_pdf(std::string_view text, const TextPageOptions& options);

// The readable text of an HTML page, one line per block element.
std::string html_to_text(std::string_view html);
Result<Document> html_to_pdf(std::string_view html, const TextPageOptions& options);

// The body text of an RTF file, as UTF-8.
std::string rtf_to_text(std::string_view rtf);
Result<Document> rtf_to_pdf(std::string_view rtf, const TextPageOptions& options);

}  // namespace parvela::engine::convert
