// Word-processing documents (DOCX) as PDF: paragraphs with their runs (bold,
// italic, size, colour), headings, list labels (from direct numbering and
// from paragraph styles), tables and inline pictures, flowed onto Letter
// pages in the Helvetica faces (embedded, with installed fonts for the
// characters they lack). Other style properties, fonts, spacing, headers
// and footers are not read.
//
// The main part is read with a small pull tokenizer of our own; it never
// fails, so the only errors come from the ZIP reader.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/convert/import/import_fonts.h"
#include "engine/convert/layout/list_numbering.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/syntax/error.h"

namespace parvela::engine::convert {

Result<Document> docx_to_pdf(ByteSpan bytes, const ImportFontSource& fonts = {});

namespace docx_import {

// Paragraphs opened inside an open paragraph (text boxes drawn inside a
// run) that are kept waiting for their outer paragraph; deeper ones close
// the innermost waiting paragraph first.
inline constexpr std::size_t kMaxOpenParagraphs = 64;

struct XmlTokenizer {
  std::string_view text;
  std::size_t pos = 0;
};

struct XmlToken {
  enum class Kind : std::uint8_t { Start, End, Text };
  Kind kind = Kind::Text;
  // Start and End: the element name as written, prefix included.
  std::string_view name;
  // Start: the tag's text after the name, leading white space removed.
  std::string_view attributes;
  bool self_closing = false;
  // Text: raw, undecoded.
  std::string_view text;
};

struct Rgb {
  double red = 0;
  double green = 0;
  double blue = 0;
};

// A picture drawn in a run: the relationship that names its part, its
// size on the page in points, and the part's bytes once they are read.
struct DocxImage {
  std::string rel_id;
  double width = 0;
  double height = 0;
  Bytes data;
};

struct DocxRun {
  std::string text;
  bool bold = false;
  bool italic = false;
  std::optional<double> size;
  std::optional<Rgb> color;
  // A run that shows a picture instead of text.
  std::shared_ptr<DocxImage> image;
};

enum class ParagraphAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };

struct DocxParagraph {
  std::vector<DocxRun> runs;
  std::optional<std::uint32_t> num_id;
  double left_indent = 0;
  // 0 the title style, 1 to 6 the heading styles.
  std::optional<std::uint8_t> heading;
  std::optional<std::uint8_t> list_level;
  ParagraphAlign align = ParagraphAlign::Left;
  // The paragraph style's id as written.
  std::string style;
};

using DocxCell = std::vector<DocxParagraph>;
using DocxRow = std::vector<DocxCell>;
struct DocxTable {
  std::vector<DocxRow> rows;
};

using DocxBlock = std::variant<DocxParagraph, DocxTable>;

struct NumberingLevel {
  std::string text = "%1.";
  ListNumberFormat format = ListNumberFormat::Bullet;
  std::uint32_t start = 1;
};

struct DocxNumbering {
  std::map<std::uint32_t, std::uint32_t> num_to_abstract;
  std::map<std::pair<std::uint32_t, std::uint8_t>, NumberingLevel> levels;
};

// The list membership a paragraph style gives its paragraphs (List Bullet,
// List Number ...), by style id, its own or through the styles it is based
// on.
struct StyleNumbering {
  std::uint32_t num_id = 0;
  std::uint8_t level = 0;
};
using DocxStyles = std::map<std::string, StyleNumbering, std::less<>>;

// Page geometry of the flowing layout, in points.
struct FlowOptions {
  double page_width = 612;
  double page_height = 792;
  double margin = 72;
  double body_size = 11;
  double table_size = 10;
};

std::optional<XmlToken> next_token(XmlTokenizer& tokenizer);
// The quoted value of `name` (matched literally, prefix included); not
// entity-decoded.
std::optional<std::string_view> attribute_value(std::string_view attributes, std::string_view name);
// The part after the last colon.
std::string_view local_name(std::string_view name);
std::string decode_entities(std::string_view text);

DocxNumbering read_numbering(std::string_view xml);
DocxStyles read_styles(std::string_view xml);
// Paragraphs whose style carries numbering and that have none of their own
// get the style's.
std::vector<DocxBlock> read_document(std::string_view xml, const DocxStyles& styles = {});
// A table inside a cell, as one paragraph of text per row with its cells
// apart: what the enclosing cell shows of it.
std::vector<DocxParagraph> nested_table_lines(const std::vector<DocxRow>& rows);
// Relationship id -> target of a part's relationships.
std::map<std::string, std::string, std::less<>> read_relationships(std::string_view xml);

// Layout.
double text_width(std::string_view text, StandardFont font, double size);
// Greedy wrap at white space; never empty.
std::vector<std::string> measure_wrap(std::string_view text, StandardFont font, double size, double width);
// One list of lines per cell of a table row, wrapped in `font` at `size`.
std::vector<std::vector<std::string>> collect_layout_lines(const DocxRow& row, StandardFont font, double size,
                                                           double width);
using ListCounters = std::map<std::uint32_t, std::array<std::uint32_t, 9>>;
std::string list_label(const DocxParagraph& paragraph, const DocxNumbering& numbering, ListCounters& counters);
Result<Document> layout_document(const std::vector<DocxBlock>& blocks, const DocxNumbering& numbering);
// The same layout on pages of `page`, its text drawn through `text`.
Result<Document> layout_document(const std::vector<DocxBlock>& blocks, const DocxNumbering& numbering,
                                 const FlowOptions& page, ImportText& text);

// Column widths for a table of `columns` columns in `total` points: each
// column's narrowest (its longest word) and widest (its longest cell
// text) widths, given with `inset` around the text, shared out so the
// table fills the width.
std::vector<double> share_column_widths(const std::vector<double>& narrowest, const std::vector<double>& widest,
                                        double total);

}  // namespace docx_import
}  // namespace parvela::engine::convert
