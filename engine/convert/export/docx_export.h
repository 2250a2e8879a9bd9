// PDF to Word (DOCX). Each page becomes a section of its own, with the
// page's size and margins, carried over as flowing paragraphs (from the
// page's text flow: blocks in reading order, lines joined into paragraphs)
// with tables where ruled cells form a grid and the page's pictures in
// place, as absolutely positioned text boxes (pages of scattered, turned
// text: one box per line), or as one picture of the rendered page (pages
// with next to no text). A page of two columns becomes sections of its
// stretches top down (text across the page, then two columns with a
// break between them), its figures pictures where they stand. The page
// model is then written as a WordprocessingML package.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/convert/layout/list_marker.h"
#include "engine/convert/layout/text_flow.h"
#include "engine/convert/layout/text_runs.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {
class Document;
struct ContentItem;
}

namespace parvela::engine::convert {

struct DocxExportOptions {
  // A line at least this many times the page's mean size is a heading of
  // level 2; 1.5 times this ratio makes level 1.
  double heading_ratio = 1.3;
  // Resolution of the pictures of pages carried over as images.
  double image_dpi = 200.0;
  bool detect_headings = true;
  bool keep_font_names = true;
  // Pages with fewer than five characters of text become pictures.
  bool render_sparse_pages = true;
  bool detect_ruled_tables = true;
};

// ---- The page model ----

struct DocxRun {
  std::string text;
  std::string font_family;
  std::optional<std::string> uri;
  double font_size = 0;
  bool bold = false;
  bool italic = false;
  std::array<std::uint8_t, 3> color{};
};

enum class DocxAlignment : std::uint8_t { Left, Center, Right };

struct DocxParagraph {
  std::vector<DocxRun> runs;
  std::int64_t indent_twips = 0;
  // The first line's indent beyond `indent_twips`; negative hangs.
  std::int64_t first_line_twips = 0;
  std::int64_t space_before_twips = 0;
  // Exact distance between baselines; 0 leaves it to the word processor.
  std::int64_t line_twips = 0;
  // How many lines the paragraph has on the page.
  std::size_t lines = 1;
  std::optional<int> heading;  // 1 to 3
  DocxAlignment alignment = DocxAlignment::Left;
  DocxListKind list_kind = DocxListKind::None;
  // A numbered item: the number its label gives, the list it belongs to
  // (0 for the document's first numbered list), and the label as the page
  // writes it, with the indents the paragraph had before it became an item.
  int list_number = 0;
  std::size_t list_instance = 0;
  std::string list_label;
  std::int64_t label_indent_twips = 0;
  std::int64_t label_first_line_twips = 0;
  // Points: the size of the paragraph's mark, which a list's label takes;
  // 0 leaves it to the document's default.
  double mark_size = 0;
  // Left tab stops, from the left edge; a run whose text is one tab
  // character moves to the next of them.
  std::vector<std::int64_t> tab_stops_twips;
};

using DocxCell = std::vector<DocxRun>;

struct DocxTable {
  std::vector<std::int64_t> column_widths_twips;
  // One cell per column in every row.
  std::vector<std::vector<DocxCell>> rows;
  bool bordered = false;
};

struct DocxTextBox {
  std::vector<DocxRun> runs;
  // Points from the page's top-left corner, before the turn.
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  // Degrees, clockwise, about the box's centre.
  double rotation = 0;
};

// A drawing of the page (paths, pictures and the labels on them) carried
// over as one picture where it stands in the text; points.
struct DocxFigure {
  Bytes png;
  double width = 0;
  double height = 0;
};

using DocxBlock = std::variant<DocxParagraph, DocxTable, DocxFigure>;

// A stretch of a flow page set in columns side by side: the blocks from
// `first` up to the next stretch's first (or the page's end), a column
// ending before each block `breaks` lists. No widths: one column across.
struct DocxColumns {
  std::size_t first = 0;
  // Points: the columns' widths and the room between two of them.
  std::vector<double> widths;
  double gap = 0;
  std::vector<std::size_t> breaks;
};

// A picture anchored to the page, behind the text; points from the page's
// top-left corner.
struct DocxPicture {
  Bytes png;
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
};

// Points between the page's edges and its text.
struct DocxMargins {
  double top = 72;
  double right = 72;
  double bottom = 72;
  double left = 72;
};

struct DocxFlowPage {
  std::vector<DocxBlock> blocks;
  // Text in another direction than the page's, one box per line.
  std::vector<DocxTextBox> boxes;
  std::vector<DocxPicture> pictures;
  // One inch each way when absent.
  std::optional<DocxMargins> margins;
  // The page's stretches top down; none for a page of one column.
  std::vector<DocxColumns> stretches;
};
struct DocxPositionedPage {
  std::vector<DocxTextBox> boxes;
};
struct DocxImagePage {
  Bytes png;
  // Points: the size of the rendered picture.
  double width = 0;
  double height = 0;
};
using DocxPage = std::variant<DocxFlowPage, DocxPositionedPage, DocxImagePage>;

// Width and height in points.
using DocxPageSize = std::pair<double, double>;

// ---- Conversion ----

// The whole document as DOCX bytes. Fails only when a page's text cannot
// be extracted; then nothing is produced.
Result<Bytes> pdf_to_docx(const Document& document, const DocxExportOptions& options);

// The package of `pages`; `sizes` holds one entry per page. Fails only
// when the archive would pass the ZIP format's 4 GiB bounds.
Result<Bytes> write_docx_package(const std::vector<DocxPage>& pages, const std::vector<DocxPageSize>& sizes,
                         bool keep_font_names);
// Appends one w:r element to `body`.
void write_docx_run(std::string& body, const DocxRun& run, bool in_heading, bool keep_font_names,
                    bool in_hyperlink);

// Office lengths: points to twips (x 20) or EMU (x 12,700), truncated,
// saturating, NaN giving 0.
std::int64_t points_to_twips(double points);
std::int64_t points_to_emu(double points);

// ---- Layout steps, exposed for their tests ----
namespace docx {

// The blocks of a page's paragraphs (one direction, in reading order):
// headings by size against `body_size`, list items, alignment, indents and
// spacing measured against `area`, the box of the page's text (or of the
// column). `own_leading` sets lines at the page's own distance between
// baselines, not a little tighter: lines in columns, which a print of
// tighter lines sets over one another.
std::vector<DocxBlock> paragraph_blocks(const std::vector<FlowParagraph>& paragraphs, const FlowBox& area,
                                        double body_size, const DocxExportOptions& options,
                                        bool own_leading = false);

// The gutter of a page of two columns: the right edge of the left
// column's text and the left edge of the right one's (page space). None
// for a page of one column, or of more than two.
struct ColumnGutter {
  double left = 0, right = 0;
};
std::optional<ColumnGutter> find_column_gutter(const std::vector<FlowParagraph>& paragraphs);
// Where each paragraph stands: in the left or the right column, or across
// the page (over the gutter, or beside other text on its side of it: the
// cells of a table, a listing and its comments).
// `beside`: other text stands level beside it on its side of the gutter
// (on either side for text across): it is a cell of a table or a listing.
enum class ColumnSide : std::uint8_t { Left, Right, Across };
struct ColumnPlace {
  ColumnSide side = ColumnSide::Across;
  bool beside = false;
};
std::vector<ColumnPlace> column_places(const std::vector<FlowParagraph>& paragraphs, const ColumnGutter& gutter);

// Paragraphs that stand side by side (a table without rules, a listing
// and its comments) as one paragraph for each baseline: a column for each
// run of them one above another, set at a tab stop where the page has it
// (from the left edge of `area`), rows at the page's distance between
// them. None when they make fewer than two columns or more than a
// paragraph's tab stops can hold.
std::optional<std::vector<DocxParagraph>> grid_rows(const std::vector<const FlowParagraph*>& cells,
                                                    const FlowBox& area);

// The boxes (page space) of the page's figures: drawn paths and pictures
// close together, big enough, with no more text on them than labels.
// `page` is the media box.
std::vector<FlowBox> figure_boxes(const std::vector<ContentItem>& items, const StyledGlyphs& glyphs,
                                  const FlowBox& page);

// Numbered items in document order become lists: an item labelled 1
// starts a list, an item that gives the next number of the open list
// continues it, and any other numbered paragraph (or one whose label a
// decimal list cannot show) keeps its label as text.
void number_lists(std::vector<DocxPage>& pages);

}  // namespace docx

}  // namespace parvela::engine::convert
