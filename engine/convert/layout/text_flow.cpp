#include "engine/convert/layout/text_flow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/content/graphics.h"
#include "engine/convert/layout/list_marker.h"
#include "engine/convert/layout/text_runs.h"
#include "engine/document/document.h"
#include "engine/fonts/encodings.h"
#include "engine/syntax/strings.h"
#include "engine/text/page_spans.h"
#include "engine/text/plain_text.h"

namespace parvela::engine::convert {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
// At most this many glyphs of a page are laid out; the rest of it is left
// out.
constexpr std::size_t kMaxFlowGlyphs = std::size_t{1} << 22;
// A glyph drawn again with its text this close to where it was drawn
// (fake bold, shadows, a word shown twice), in ems along and across.
constexpr double kDuplicateAlong = 0.1;
constexpr double kDuplicateAcross = 0.2;
// Paragraph breaks within a block, in ems of the line: a line that starts
// this much further in than the block's left edge opens a paragraph; a
// line whose end leaves room for the next line's first word and this much
// more closes one; a step between baselines this much over the block's
// usual leading (as a ratio) opens one.
constexpr double kIndent = 0.8;
constexpr double kAligned = 0.5;
constexpr double kRoomSlack = 0.5;
constexpr double kLeadingRatio = 1.3;
// Text set along a slant comes out of the reading in pieces (its lines run
// along the page's axes): a piece that starts where another of the same
// slant ends, within these ems along and across, goes on that line. At
// most this many slanted pieces are joined on a page.
constexpr double kSlantAxisTolerance = 5.0;
constexpr double kSlantAngleTolerance = 2.0;
constexpr double kSlantJoinAlong = 1.0;
constexpr double kSlantJoinBack = 0.3;
constexpr double kSlantJoinAcross = 0.3;
constexpr double kSlantWordGap = 0.15;
constexpr std::size_t kMaxSlantedPieces = 2000;
// Sizes are kept to half points.
constexpr double kSizeStep = 0.5;

std::uint8_t color_byte(double component) {
  if (std::isnan(component)) return 0;
  return static_cast<std::uint8_t>(std::clamp(std::clamp(component, 0.0, 1.0) * 255.0 + 0.5, 0.0, 255.0));
}

double rounded_size(double size) {
  if (!std::isfinite(size) || size <= 0) return 0;
  return std::round(size / kSizeStep) * kSizeStep;
}

// Families of the typesetting systems' own fonts, which office programs
// and browsers do not have, and the common face of their kind that takes
// their place (by the start of the base font's name): without it a reader
// falls back to a much wider face and the text no longer fits its pages.
struct FamilyStandIn {
  std::string_view prefix;
  std::string_view family;
};
constexpr FamilyStandIn kFamilyStandIns[] = {
    {"CMSS", "Arial"},           {"LMSans", "Arial"},         {"NimbusSan", "Arial"},
    {"CMTT", "Courier New"},     {"LMMono", "Courier New"},   {"NimbusMon", "Courier New"},
    {"CM", "Times New Roman"},   {"LMRoman", "Times New Roman"}, {"NimbusRom", "Times New Roman"},
    {"SFRM", "Times New Roman"}, {"SFBX", "Times New Roman"}, {"SFTI", "Times New Roman"},
};

std::string family_of(const std::string& name) {
  for (const FamilyStandIn& s : kFamilyStandIns) {
    // "CM" only before a capital: CMR10, CMBX12, not "CMYK..." names.
    if (name.starts_with(s.prefix) && (s.prefix != "CM" || (name.size() > 2 && name[2] >= 'A' && name[2] <= 'Z'))) {
      return std::string(s.family);
    }
  }
  return font_family_from_name(name);
}

// The style of a shown string: its font's name (the base font, else the
// resource name), the size its glyphs have on the page, the paint colour.
FlowStyle style_of(const ContentItem::Text& t, double page_size) {
  FlowStyle style;
  const std::string name = strip_subset_prefix(!t.type3 && !t.base_font.empty() ? t.base_font : t.font_name);
  style.font_family = family_of(name);
  std::tie(style.bold, style.italic) = font_style_from_name(name);
  // Computer Modern names its styles in two letters: CMBX10, CMTI10.
  if (name.starts_with("CMBX") || name.starts_with("SFBX")) style.bold = true;
  if (name.starts_with("CMTI") || name.starts_with("CMSL") || name.starts_with("SFTI")) style.italic = true;
  style.font_size = rounded_size(page_size);
  style.color = {color_byte(t.fill_color.r), color_byte(t.fill_color.g), color_byte(t.fill_color.b)};
  return style;
}

bool blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

// Drops glyphs drawn again at (almost) the place an earlier glyph with the
// same text was drawn: a grid of cells a fifth of an em wide finds them.
class DuplicateFilter {
 public:
  // `kept`: the glyphs kept so far, each one this filter let through; `g`,
  // when it is no repeat, is kept next.
  bool seen(const PlacedGlyph& g, const std::vector<PlacedGlyph>& kept) {
    const double em = g.size > 0 && std::isfinite(g.size) ? g.size : 1.0;
    const double cell = kDuplicateAcross * em;
    const auto cx = static_cast<long long>(std::floor(g.x / cell));
    const auto cy = static_cast<long long>(std::floor(g.y / cell));
    for (long long dx = -1; dx <= 1; ++dx) {
      for (long long dy = -1; dy <= 1; ++dy) {
        const Slot* slot = find(cx + dx, cy + dy);
        for (std::uint32_t k = slot != nullptr ? slot->head : kEnd; k != kEnd; k = drawn_[k].next) {
          const PlacedGlyph& d = kept[drawn_[k].glyph];
          if (d.text != g.text) continue;
          const double along = (g.x - d.x) * g.dir_x + (g.y - d.y) * g.dir_y;
          const double across = (g.x - d.x) * g.dir_y - (g.y - d.y) * g.dir_x;
          if (std::abs(along) < kDuplicateAlong * em && std::abs(across) < kDuplicateAcross * em) return true;
        }
      }
    }
    Slot& slot = insert(cx, cy);
    drawn_.push_back({static_cast<std::uint32_t>(kept.size()), slot.head});
    slot.head = static_cast<std::uint32_t>(drawn_.size() - 1);
    return false;
  }

 private:
  // The glyphs drawn in one cell are a chain through `drawn_`, newest
  // first; the cells are an open-addressed table, so a page's glyphs cost
  // a few growing arrays rather than a node each.
  static constexpr std::uint32_t kEnd = std::numeric_limits<std::uint32_t>::max();
  struct Drawn {
    std::uint32_t glyph = 0;  // in `kept`
    std::uint32_t next = kEnd;
  };
  struct Slot {
    long long x = 0, y = 0;
    std::uint32_t head = kEnd;  // kEnd: the slot is free
  };

  static std::size_t hash(long long x, long long y) {
    const auto h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ULL ^
                   static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4FULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  const Slot* find(long long x, long long y) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(x, y) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.head == kEnd) return nullptr;
      if (s.x == x && s.y == y) return &s;
    }
  }
  Slot& insert(long long x, long long y) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(x, y) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.head == kEnd) {
        s.x = x;
        s.y = y;
        ++used_;
        return s;
      }
      if (s.x == x && s.y == y) return s;
    }
  }
  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(64, 2 * slots_.size())));
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.head == kEnd) continue;
      std::size_t i = hash(s.x, s.y) & mask;
      while (slots_[i].head != kEnd) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Drawn> drawn_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// The reading of the glyphs: blocks of lines of words of glyph indices.
using Word = std::vector<std::size_t>;
using Line = std::vector<Word>;
using Block = std::vector<Line>;

// Reads the glyphs `indices` lists as plain text reads them: its blocks,
// lines and words, each word as the indices of its glyphs in `source`.
// Words the reader writes with no blank between them make one word here.
// Broken words stay on their lines, their hyphens as the page has them.
// `every` says that `indices` lists every glyph in order: they are read
// where they are, without a copy.
std::vector<Block> read_words(const StyledGlyphs& source, const std::vector<std::size_t>& indices, bool every) {
  std::vector<PlacedGlyph> chosen;
  if (!every) {
    chosen.reserve(indices.size());
    for (std::size_t i : indices) chosen.push_back(source.glyphs[i]);
  }
  std::vector<Block> blocks;
  for (const ReadBlock& rb : read_placed_blocks(every ? source.glyphs : chosen)) {
    Block block;
    for (const ReadLine& rl : rb.lines) {
      Line line;
      for (const ReadWord& rw : rl.words) {
        if (line.empty() || rw.space_before) line.emplace_back().reserve(rw.glyphs.size());
        for (std::size_t k : rw.glyphs) {
          if (k < indices.size()) line.back().push_back(indices[k]);
        }
      }
      std::erase_if(line, [](const Word& w) { return w.empty(); });
      if (!line.empty()) block.push_back(std::move(line));
    }
    if (!block.empty()) blocks.push_back(std::move(block));
  }
  return blocks;
}

// A line's extent in the coordinates of its direction: along the line
// (p), and across it (q, growing from one line to the next).
struct LineGeometry {
  double p0 = HUGE_VAL, p1 = -HUGE_VAL;
  double q = 0;
  double size = 0;
  double first_word = 0;  // how long its first word is along the line
};

std::pair<double, double> axis_of(const PlacedGlyph& g) {
  if (std::abs(g.dir_x) >= std::abs(g.dir_y)) return {g.dir_x >= 0 ? 1.0 : -1.0, 0.0};
  return {0.0, g.dir_y >= 0 ? 1.0 : -1.0};
}

bool hyphen_ending(const StyledGlyphs& source, const Line& line) {
  if (line.empty() || line.back().size() < 2) return false;
  const Word& w = line.back();
  if (source.glyphs[w.back()].text != "-") return false;
  const std::string& before = source.glyphs[w[w.size() - 2]].text;
  if (before.empty()) return false;
  const auto lead = static_cast<unsigned char>(before.back());
  return is_ascii_letter(before.back()) || lead >= 0x80;
}

FlowLine make_line(const StyledGlyphs& source, const Line& line, LineGeometry& geometry) {
  FlowLine out;
  const PlacedGlyph& first = source.glyphs[line.front().front()];
  const auto [ex, ey] = axis_of(first);
  out.x = first.x;
  out.y = first.y;
  out.angle = std::atan2(first.dir_y, first.dir_x) * kDegreesPerRadian;
  double left = HUGE_VAL, right = -HUGE_VAL, bottom = HUGE_VAL, top = -HUGE_VAL;
  for (std::size_t w = 0; w < line.size(); ++w) {
    double word_p0 = HUGE_VAL, word_p1 = -HUGE_VAL;
    for (std::size_t k = 0; k < line[w].size(); ++k) {
      const std::size_t i = line[w][k];
      const PlacedGlyph& g = source.glyphs[i];
      const FlowStyle& style = source.styles[source.style_of[i]];
      const bool space = w > 0 && k == 0;
      if (space && !out.runs.empty()) out.runs.back().text += ' ';
      if (out.runs.empty() || !(out.runs.back().style == style)) out.runs.push_back({std::string(), style});
      out.runs.back().text += g.text;
      const double em = g.size > 0 && std::isfinite(g.size) ? g.size : 1.0;
      const double ex_end = g.x + g.dir_x * g.advance, ey_end = g.y + g.dir_y * g.advance;
      // The glyph's box: from its origin to the end of its advance, from a
      // quarter em below the baseline to four fifths above, turned with
      // the text.
      const double nx = -g.dir_y, ny = g.dir_x;
      for (const double xb : {g.x, ex_end}) {
        for (const double up : {-0.25 * em, 0.8 * em}) {
          const double px = xb + nx * up;
          const double py = (xb == g.x ? g.y : ey_end) + ny * up;
          left = std::min(left, px);
          right = std::max(right, px);
          bottom = std::min(bottom, py);
          top = std::max(top, py);
        }
      }
      out.length = std::max(out.length, (g.x - out.x) * first.dir_x + (g.y - out.y) * first.dir_y + g.advance);
      const double p_start = g.x * ex + g.y * ey, p_end = ex_end * ex + ey_end * ey;
      word_p0 = std::min({word_p0, p_start, p_end});
      word_p1 = std::max({word_p1, p_start, p_end});
      if (em > geometry.size) {
        geometry.size = em;
        geometry.q = g.x * ey - g.y * ex;
      }
    }
    if (w == 0) geometry.first_word = word_p1 - word_p0;
    geometry.p0 = std::min(geometry.p0, word_p0);
    geometry.p1 = std::max(geometry.p1, word_p1);
  }
  out.box = {left, bottom, right, top};
  out.size = geometry.size;
  out.hyphenated = hyphen_ending(source, line);
  return out;
}

void add_box(FlowBox& into, const FlowBox& box, bool first) {
  if (first) {
    into = box;
    return;
  }
  into.left = std::min(into.left, box.left);
  into.bottom = std::min(into.bottom, box.bottom);
  into.right = std::max(into.right, box.right);
  into.top = std::max(into.top, box.top);
}

bool starts_list_item(const FlowLine& line) {
  return !line.runs.empty() && docx::detect_list_marker(line.runs.front().text).kind != DocxListKind::None;
}

// The size most of the lines' text has, by characters.
double main_size(const std::vector<FlowLine>& lines) {
  std::unordered_map<double, std::size_t> by_size;
  for (const FlowLine& l : lines) {
    for (const FlowRun& r : l.runs) by_size[r.style.font_size] += r.text.size();
  }
  double best = 0;
  std::size_t most = 0;
  for (const auto& [size, count] : by_size) {
    if (count > most || (count == most && size > best)) {
      best = size;
      most = count;
    }
  }
  return best;
}

// The lines of one block into paragraphs.
void split_block(const StyledGlyphs& source, const Block& block, std::size_t block_index,
                 std::vector<FlowParagraph>& out) {
  std::vector<FlowLine> lines;
  std::vector<LineGeometry> geometry;
  for (const Line& line : block) {
    if (line.empty() || line.front().empty()) continue;
    LineGeometry g;
    lines.push_back(make_line(source, line, g));
    geometry.push_back(g);
  }
  if (lines.empty()) return;
  double left = HUGE_VAL, right = -HUGE_VAL;
  for (const LineGeometry& g : geometry) {
    left = std::min(left, g.p0);
    right = std::max(right, g.p1);
  }
  std::vector<double> steps;
  for (std::size_t i = 1; i < geometry.size(); ++i) steps.push_back(geometry[i].q - geometry[i - 1].q);
  double leading = 0;
  if (steps.size() >= 2) {
    std::vector<double> sorted = steps;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    leading = sorted[sorted.size() / 2];
  }
  const auto opens_paragraph = [&](std::size_t i) {
    const LineGeometry& prev = geometry[i - 1];
    const LineGeometry& cur = geometry[i];
    const double em = std::max(cur.size, prev.size);
    if (leading > 0 && steps[i - 1] > kLeadingRatio * leading + 0.1 * em) return true;
    if (starts_list_item(lines[i])) return true;
    // A first line set in: the lines before and after it start at the
    // block's edge.
    const bool indented = cur.p0 > left + kIndent * em;
    if (indented && prev.p0 < left + kAligned * em &&
        (i + 1 == geometry.size() || geometry[i + 1].p0 < left + kAligned * em)) {
      return true;
    }
    // The line before ends short: this line's first word would have fit.
    return !lines[i - 1].hyphenated && right - prev.p1 > cur.first_word + kRoomSlack * em;
  };
  FlowParagraph paragraph;
  paragraph.block = block_index;
  const auto close = [&] {
    if (paragraph.lines.empty()) return;
    paragraph.size = main_size(paragraph.lines);
    out.push_back(std::move(paragraph));
    paragraph = FlowParagraph{};
    paragraph.block = block_index;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0 && opens_paragraph(i)) close();
    add_box(paragraph.box, lines[i].box, paragraph.lines.empty());
    paragraph.lines.push_back(std::move(lines[i]));
  }
  close();
}

bool slanted(const FlowParagraph& p) {
  if (p.lines.size() != 1) return false;
  const double a = std::remainder(p.lines.front().angle, 90.0);
  return std::abs(a) > kSlantAxisTolerance;
}

// Joins the one-line paragraphs of slanted text that continue one another
// into whole lines, each in the place of its first piece.
void join_slanted_pieces(std::vector<FlowParagraph>& paragraphs) {
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (slanted(paragraphs[i])) pieces.push_back(i);
  }
  if (pieces.size() < 2 || pieces.size() > kMaxSlantedPieces) return;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> next(paragraphs.size(), kNone), previous(paragraphs.size(), kNone);
  for (std::size_t i : pieces) {
    const FlowLine& a = paragraphs[i].lines.front();
    const double em = a.size > 0 ? a.size : 1.0;
    const double dx = std::cos(a.angle / kDegreesPerRadian), dy = std::sin(a.angle / kDegreesPerRadian);
    std::size_t best = kNone;
    double best_along = 0;
    for (std::size_t j : pieces) {
      const FlowLine& b = paragraphs[j].lines.front();
      if (j == i || previous[j] != kNone || std::abs(std::remainder(b.angle - a.angle, 360.0)) > kSlantAngleTolerance) {
        continue;
      }
      const double along = (b.x - a.x) * dx + (b.y - a.y) * dy - a.length;
      const double across = (b.x - a.x) * -dy + (b.y - a.y) * dx;
      if (along < -kSlantJoinBack * em || along > kSlantJoinAlong * em || std::abs(across) > kSlantJoinAcross * em) {
        continue;
      }
      if (best == kNone || std::abs(along) < std::abs(best_along)) {
        best = j;
        best_along = along;
      }
    }
    if (best != kNone) {
      next[i] = best;
      previous[best] = i;
    }
  }
  std::vector<bool> joined(paragraphs.size(), false);
  for (std::size_t head : pieces) {
    if (previous[head] != kNone || next[head] == kNone) continue;
    FlowLine& line = paragraphs[head].lines.front();
    const double dx = std::cos(line.angle / kDegreesPerRadian), dy = std::sin(line.angle / kDegreesPerRadian);
    for (std::size_t k = next[head], steps = 0; k != kNone && k != head && steps < pieces.size(); k = next[k], ++steps) {
      const FlowLine& piece = paragraphs[k].lines.front();
      const double along = (piece.x - line.x) * dx + (piece.y - line.y) * dy;
      if (along - line.length > kSlantWordGap * std::max(line.size, 1.0) && !line.runs.empty()) line.runs.back().text += ' ';
      append_runs(line.runs, piece.runs);
      line.length = std::max(line.length, along + piece.length);
      line.size = std::max(line.size, piece.size);
      add_box(line.box, piece.box, false);
      joined[k] = true;
    }
    paragraphs[head].box = line.box;
    paragraphs[head].size = main_size(paragraphs[head].lines);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (joined[i]) continue;
    // Not onto itself: a vector moved onto itself is left empty.
    if (kept != i) paragraphs[kept] = std::move(paragraphs[i]);
    ++kept;
  }
  paragraphs.resize(kept);
}

bool same_style(const PageRun& a, const PageRun& b) {
  return a.font_family == b.font_family && a.bold == b.bold && a.italic == b.italic && a.color == b.color &&
         std::abs(a.size - b.size) < 0.5;
}

// Appends `text` in `style` to `runs`, into the last run when it has the
// same style.
void append_run(std::vector<PageRun>& runs, const PageRun& style, std::string_view text) {
  if (runs.empty() || !same_style(runs.back(), style)) {
    PageRun& r = runs.emplace_back(style);
    r.text.clear();
  }
  runs.back().text += text;
}

// A line of the reading with the style of each word's first glyph.
PageLine layout_line(const ReadLine& line, const StyledGlyphs& glyphs) {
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
  for (const ReadWord& w : line.words) {
    PageRun style;
    if (w.first_glyph < glyphs.style_of.size()) {
      const FlowStyle& s = glyphs.styles[glyphs.style_of[w.first_glyph]];
      style.font_family = s.font_family;
      style.bold = s.bold;
      style.italic = s.italic;
      style.color = s.color;
    }
    style.size = w.size;
    if (w.space_before) append_run(out.runs, out.runs.empty() ? style : out.runs.back(), " ");
    const std::size_t runs = out.runs.size();
    append_run(out.runs, style, w.text);
    if (out.runs.size() > runs) out.runs.back().x0 = w.x0;
    out.runs.back().x1 = w.x1;
  }
  return out;
}

}  // namespace

Result<StyledGlyphs> page_styled_glyphs(const Document& document, std::size_t page_index,
                                        const std::shared_ptr<FontObjectCache>& fonts) {
  PV_TRY(page_id, document.page_at(page_index));
  if (document.is_encrypted()) return std::unexpected(PdfError::not_decrypted());
  const Object* page = document.object_opt(page_id);
  if (page == nullptr) return std::unexpected(PdfError::object_not_found(page_id));
  StyledGlyphs out;
  if (page->dict_of() == nullptr) return out;
  // The style of each shown string, from the glyph it starts at; its size
  // is its first glyph's.
  std::vector<std::pair<std::size_t, FlowStyle>> strings;
  const auto on_string = [&](const ContentItem::Text& t, std::size_t first) {
    strings.emplace_back(first, style_of(t, 0));
  };
  PV_TRY(placed, page_placed_glyphs(document, page_index, on_string, fonts));
  const std::vector<LinkArea> links = page_link_areas(document, page_index);
  DuplicateFilter duplicates;
  std::unordered_map<std::string, std::uint32_t> style_index;
  out.glyphs.reserve(std::min(placed.size(), kMaxFlowGlyphs));
  out.style_of.reserve(std::min(placed.size(), kMaxFlowGlyphs));
  for (std::size_t s = 0; s < strings.size(); ++s) {
    const std::size_t first = strings[s].first;
    const std::size_t end = s + 1 < strings.size() ? strings[s + 1].first : placed.size();
    if (first >= end) continue;
    FlowStyle& base = strings[s].second;
    base.font_size = rounded_size(placed[first].size);
    // The glyphs of one string differ in style by their link at most, so
    // the style of the last one stands while the link does.
    std::optional<std::uint32_t> last_style;
    const std::string* last_uri = nullptr;
    for (std::size_t i = first; i < end; ++i) {
      if (out.glyphs.size() >= kMaxFlowGlyphs) return out;
      PlacedGlyph& g = placed[i];
      if (!blank(g.text) && duplicates.seen(g, out.glyphs)) continue;
      const double em = g.size > 0 && std::isfinite(g.size) ? g.size : 0.0;
      const std::string* uri = link_at(links, g.x - g.dir_y * 0.3 * em, g.y + g.dir_x * 0.3 * em);
      if (!last_style || uri != last_uri) {
        FlowStyle style = base;
        if (uri != nullptr) style.uri = *uri;
        const std::string key = style.font_family + '\x1f' + (style.uri ? *style.uri : std::string()) + '\x1f' +
                                std::to_string(style.font_size) + (style.bold ? "b" : "") + (style.italic ? "i" : "") +
                                std::to_string(style.color[0]) + ',' + std::to_string(style.color[1]) + ',' +
                                std::to_string(style.color[2]);
        auto [it, added] = style_index.try_emplace(key, static_cast<std::uint32_t>(out.styles.size()));
        if (added) out.styles.push_back(std::move(style));
        last_style = it->second;
        last_uri = uri;
      }
      out.glyphs.push_back(std::move(g));
      out.style_of.push_back(*last_style);
    }
  }
  return out;
}

std::vector<FlowParagraph> flow_paragraphs(const StyledGlyphs& glyphs, const std::vector<std::size_t>* subset) {
  std::vector<std::size_t> all;
  if (subset == nullptr) {
    all.resize(glyphs.glyphs.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    subset = &all;
  }
  std::vector<FlowParagraph> out;
  const std::vector<Block> blocks = read_words(glyphs, *subset, subset == &all);
  for (std::size_t b = 0; b < blocks.size(); ++b) split_block(glyphs, blocks[b], b, out);
  join_slanted_pieces(out);
  return out;
}

Result<std::vector<FlowParagraph>> page_text_flow(const Document& document, std::size_t page_index) {
  PV_TRY(glyphs, page_styled_glyphs(document, page_index));
  return flow_paragraphs(glyphs);
}

std::vector<FlowRun> paragraph_runs(const FlowParagraph& paragraph, bool drop_hyphens) {
  std::vector<FlowRun> out;
  for (std::size_t l = 0; l < paragraph.lines.size(); ++l) {
    const FlowLine& line = paragraph.lines[l];
    if (l > 0 && !out.empty()) {
      if (!paragraph.lines[l - 1].hyphenated) {
        out.back().text += ' ';
      } else if (drop_hyphens && out.back().text.ends_with('-')) {
        out.back().text.pop_back();
        if (out.back().text.empty()) out.pop_back();
      }
    }
    append_runs(out, line.runs);
  }
  return out;
}

void append_runs(std::vector<FlowRun>& into, const std::vector<FlowRun>& runs) {
  for (const FlowRun& run : runs) {
    if (!into.empty() && into.back().style == run.style) {
      into.back().text += run.text;
    } else {
      into.push_back(run);
    }
  }
}

std::string runs_text(const std::vector<FlowRun>& runs) {
  std::string out;
  for (const FlowRun& r : runs) out += r.text;
  return out;
}

Result<std::vector<PageBlock>> page_layout(const Document& document, std::size_t index,
                                           const std::shared_ptr<FontObjectCache>& fonts) {
  PV_TRY(glyphs, page_styled_glyphs(document, index, fonts));
  std::vector<PageBlock> blocks;
  for (const ReadBlock& b : read_placed_blocks(glyphs.glyphs)) {
    PageBlock& out = blocks.emplace_back();
    out.x0 = b.x0;
    out.y0 = b.y0;
    out.x1 = b.x1;
    out.y1 = b.y1;
    out.size = b.size;
    for (const ReadLine& line : b.lines) out.lines.push_back(layout_line(line, glyphs));
  }
  return blocks;
}

std::vector<PageRun> paragraph_runs(const PageBlock& block) {
  std::vector<PageRun> runs;
  for (std::size_t i = 0; i < block.lines.size(); ++i) {
    const PageLine& line = block.lines[i];
    // A word a hyphen breaks at the line's end goes on at the next line
    // with its hyphen, as the page writes it.
    for (const PageRun& run : line.runs) append_run(runs, run, run.text);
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
