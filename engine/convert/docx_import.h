// Word-processing documents (DOCX) as PDF: paragraphs with their runs (bold,
// italic, size, colour), headings, list labels and tables, flowed onto
// Letter pages in the Helvetica faces. Styles, fonts, spacing, images,
// headers and footers are not read.
//
// The main part is read with a small pull tokenizer of our own; it never
// fails, so the only errors come from the ZIP reader.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/convert/list_numbering.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/syntax/error.h"

namespace parvela::engine::convert {

Result<Document> docx_to_pdf(ByteSpan bytes);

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

struct DocxRun {
  std::string text;
  bool bold = false;
  bool italic = false;
  std::optional<double> size;
  std::optional<Rgb> color;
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

std::optional<XmlToken> next_token(XmlTokenizer& tokenizer);
// The quoted value of `name` (matched literally, prefix included); not
// entity-decoded.
std::optional<std::string_view> attribute_value(std::string_view attributes, std::string_view name);
// The part after the last colon.
std::string_view local_name(std::string_view name);
std::string decode_entities(std::string_view text);

DocxNumbering read_numbering(std::string_view xml);
std::vector<DocxBlock> read_document(std::string_view xml);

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

}  // namespace docx_import
}  // namespace parvela::engine::convert
