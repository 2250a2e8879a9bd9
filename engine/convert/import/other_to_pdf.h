// PDFs from text, CSV, HTML and RTF files: plain text is wrapped into lines,
// CSV rows become a table, and HTML and RTF keep their paragraphs, lists
// and tables. The text is drawn with embedded fonts (see import_fonts.h).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "engine/convert/import/docx_import.h"
#include "engine/convert/import/import_fonts.h"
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

// Wraps each line of `text` at word boundaries and fills pages with it; a
// line still wider than the page (one long word) is broken between
// characters. Fails with "Page too small for text" when a page holds no
// line.
Result<Document> text_to_pdf(std::string_view text, const TextPageOptions& options,
                             const ImportFontSource& fonts = {});
// The same filling onto the end of `doc`: at least one page, more when the
// text runs past the first. The text reaches the pages at `painter`'s
// finish().
Result<void> append_text_pages(Document& doc, ImportText& painter, std::string_view text,
                               const TextPageOptions& options);
// One page of `text` whatever its length: the text is set smaller, down to
// a third of the font size, until its lines fit, and the lines that still
// do not are left out.
Result<void> append_text_page_fitted(Document& doc, ImportText& painter, std::string_view text,
                                     const TextPageOptions& options);

// Comma-separated text as rows of cells (quoted fields, "" for a quote).
std::vector<std::vector<std::string>> parse_csv(std::string_view text);
// Rows as a ruled table, columns as wide as their texts ask within the
// page, long cells wrapped.
Result<Document> csv_to_pdf(std::string_view text, const TextPageOptions& options,
                            const ImportFontSource& fonts = {});

// Paragraphs, lists and tables read from a page, with the numbering their
// numbered lists use.
struct FlowDocument {
  std::vector<docx_import::DocxBlock> blocks;
  docx_import::DocxNumbering numbering;
};

// The readable text of an HTML page, one line per block element.
std::string html_to_text(std::string_view html);
// Block elements as paragraphs (h1 to h6 headings, li list items, b and
// strong bold, i and em italic, br line breaks) and tables as tables.
FlowDocument html_to_blocks(std::string_view html);
Result<Document> html_to_pdf(std::string_view html, const TextPageOptions& options,
                             const ImportFontSource& fonts = {});

// The body text of an RTF file, as UTF-8.
std::string rtf_to_text(std::string_view rtf);
// Paragraphs (bold and italic kept) and tables (\cell, \row).
FlowDocument rtf_to_blocks(std::string_view rtf);
Result<Document> rtf_to_pdf(std::string_view rtf, const TextPageOptions& options,
                            const ImportFontSource& fonts = {});

}  // namespace parvela::engine::convert
