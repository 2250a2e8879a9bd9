/*
 * Reads a page into blocks, lines and runs of one look, and joins a block into a single paragraph
 * on request. page_layout records a style for each text string while the glyphs are placed, then
 * read_placed_blocks groups the glyphs and layout_line finds each word's style by its first glyph.
 * Glyph numbers are the only link between the two, so both must come from the same
 * page_placed_glyphs call. append_run does the merging for lines and for paragraphs.
 */
#include "engine/convert/page_layout.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/document/document.h"
#include "engine/text/plain_text.h"
#include "engine/text/text_reading.h"

namespace parvela::engine::convert {
namespace {

struct GlyphStyle {
  std::size_t first_glyph = 0;
  PageRun style;  // without text
};

// The negated test also sends NaN to 0. Adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128,
// and 1.0 gives 255.
std::uint8_t color_byte(double component) {
  if (!(component > 0)) return 0;
  return static_cast<std::uint8_t>(std::min(component, 1.0) * 255.0 + 0.5);
}

// The size stays 0 here, since layout_line takes it from the word.
GlyphStyle style_of(const ContentItem::Text& t, std::size_t first_glyph) {
  GlyphStyle g;
  g.first_glyph = first_glyph;
  const std::string name = strip_subset_prefix(t.base_font.empty() ? t.font_name : t.base_font);
  g.style.font_family = font_family_from_name(name);
  std::tie(g.style.bold, g.style.italic) = font_style_from_name(name);
  g.style.color = {color_byte(t.fill_color.r), color_byte(t.fill_color.g), color_byte(t.fill_color.b)};
  return g;
}

// The style of the string glyph `glyph` belongs to: the last one starting
// at or before it.
const PageRun* style_at(const std::vector<GlyphStyle>& styles, std::size_t glyph) {
  // The list must ascend by first_glyph. With strings starting at 0, 5 and 9, glyph 7 finds the
  // one at 9 and steps back to the one at 5; a glyph before the first start has no style.
  auto it = std::upper_bound(styles.begin(), styles.end(), glyph,
                             [](std::size_t g, const GlyphStyle& s) { return g < s.first_glyph; });
  if (it == styles.begin()) return nullptr;
  return &std::prev(it)->style;
}

// Sizes less than 0.5 apart count as one: 10 and 10.4 merge, 10 and 10.5 do not.
bool same_style(const PageRun& a, const PageRun& b) {
  return a.font_family == b.font_family && a.bold == b.bold && a.italic == b.italic && a.color == b.color &&
         std::abs(a.size - b.size) < 0.5;
}

// Appends `text` in `style` to `runs`, into the last run when it has the
// same style.
void append_run(std::vector<PageRun>& runs, const PageRun& style, std::string_view text) {
  if (runs.empty() || !same_style(runs.back(), style)) {
    // The copy brings along the text of `style`, which paragraph_runs passes filled in, so it is
    // cleared first.
    PageRun& r = runs.emplace_back(style);
    r.text.clear();
  }
  runs.back().text += text;
}

PageLine layout_line(const ReadLine& line, const std::vector<GlyphStyle>& styles) {
  PageLine out;
  out.text = line.text;
  out.x0 = line.x0;
  out.y0 = line.y0;
  out.x1 = line.x1;
  out.y1 = line.y1;
  out.origin_x = line.origin_x;
  out.origin_y = line.origin_y;
  out.horizontal = line.dir_x > 0.5;
  out.size = line.size;
  out.continues = line.continues;
  const PageRun plain;
  for (const ReadWord& w : line.words) {
    const PageRun* found = style_at(styles, w.first_glyph);
    PageRun style = found != nullptr ? *found : plain;
    style.size = w.size;
    // The blank takes the look of the run before it, so a change of style starts at the word
    // itself.
    if (w.space_before) append_run(out.runs, out.runs.empty() ? style : out.runs.back(), " ");
    const std::size_t runs = out.runs.size();
    append_run(out.runs, style, w.text);
    if (out.runs.size() > runs) out.runs.back().x0 = w.x0;
    out.runs.back().x1 = w.x1;
  }
  return out;
}

}  // namespace

Result<std::vector<PageBlock>> page_layout(const Document& document, std::size_t index) {
  const std::vector<ObjectId> pages = document.page_ids();
  if (index >= pages.size()) return std::unexpected(PdfError::page_index(index, pages.size()));
  // Strings and streams of a document still encrypted read as noise.
  if (document.is_encrypted()) return std::unexpected(PdfError::not_decrypted());
  if (document.object_opt(pages[index]) == nullptr) return std::unexpected(PdfError::object_not_found(pages[index]));
  std::vector<GlyphStyle> styles;
  PV_TRY(glyphs, page_placed_glyphs(document, index, [&](const ContentItem::Text& t, std::size_t first) {
           styles.push_back(style_of(t, first));
         }));
  std::vector<PageBlock> blocks;
  for (const ReadBlock& b : read_placed_blocks(glyphs)) {
    PageBlock& out = blocks.emplace_back();
    out.x0 = b.x0;
    out.y0 = b.y0;
    out.x1 = b.x1;
    out.y1 = b.y1;
    out.size = b.size;
    for (const ReadLine& line : b.lines) out.lines.push_back(layout_line(line, styles));
  }
  return blocks;
}

std::vector<PageRun> paragraph_runs(const PageBlock& block) {
  std::vector<PageRun> runs;
  for (std::size_t i = 0; i < block.lines.size(); ++i) {
    const PageLine& line = block.lines[i];
    for (std::size_t k = 0; k < line.runs.size(); ++k) {
      std::string_view text = line.runs[k].text;
      // The hyphen that breaks a word at the line's end goes.
      if (line.continues && k + 1 == line.runs.size() && !text.empty()) text.remove_suffix(1);
      // A merged run keeps the x0 and x1 of its first piece, so they do not span the joined text.
      append_run(runs, line.runs[k], text);
    }
    // Lines without runs may open a block, and then there is no run to take the blank.
    if (i + 1 < block.lines.size() && !line.continues && !runs.empty()) runs.back().text += ' ';
  }
  return runs;
}

TextRun as_text_run(const PageRun& run) {
  TextRun out;
  out.text = run.text;
  out.font_family = run.font_family;
  out.font_size = run.size;
  out.bold = run.bold;
  out.italic = run.italic;
  out.color = run.color;
  return out;
}

}  // namespace parvela::engine::convert
