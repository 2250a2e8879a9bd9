// Where a page of the DOCX export stands in two columns, and which of its
// drawings are figures: the layout steps a page of columns needs before
// its paragraphs are set.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <tuple>

#include "engine/content/graphics.h"
#include "engine/convert/export/docx_export.h"
#include "engine/text/text_layout.h"

namespace parvela::engine::convert::docx {

namespace {

// Finding columns compares every paragraph with every other: pages of more
// paragraphs than this (scattered labels, one glyph each) are laid out as
// one column.
constexpr std::size_t kMaxColumnParagraphs = 3000;
// Each column holds at least this share of the page's text and this many
// lines.
constexpr double kMinColumnShare = 0.2;
constexpr std::size_t kMinColumnLines = 6;
// Gaps between text that end and start within this many points of one
// another are one gap. The gutter is at most this share of the text's
// width.
constexpr double kGapBucket = 4.0;
constexpr double kMaxGutterShare = 0.2;

// Figures: drawings closer than this many points make one drawing; one is
// a figure when it is at least this big each way, covers at most this
// share of the page (more is a background or a frame around the page),
// and its text (glyph boxes) covers at most this share of it: labels, not
// prose in a frame. At most this many drawn items a page are looked at,
// and this many grid cells marked.
constexpr double kFigureCell = 4.0;
constexpr double kMinFigureSide = 36.0;
constexpr double kMaxFigurePageShare = 0.5;
constexpr double kMaxFigureTextShare = 0.2;
constexpr std::size_t kMaxFigureItems = 50000;
constexpr std::size_t kMaxFigureCellMarks = std::size_t{4} << 20;
// A page of more drawings of a figure's size than this is a chart or a
// map all over: it keeps its text.
constexpr std::size_t kMaxFigures = 32;

std::size_t text_bytes(const FlowParagraph& p) {
  std::size_t n = 0;
  for (const FlowLine& l : p.lines) {
    for (const FlowRun& r : l.runs) n += r.text.size();
  }
  return n;
}

TextBlock as_text_block(const FlowParagraph& p) {
  TextBlock b;
  b.x = p.box.left;
  b.y = p.box.bottom;
  b.width = p.box.right - p.box.left;
  b.height = p.box.top - p.box.bottom;
  return b;
}

struct DrawnBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

std::optional<DrawnBox> path_box(const Path& path, const Matrix& ctm) {
  const auto b = device_bounds(path, ctm);
  if (!b) return std::nullopt;
  return DrawnBox{b->min_x, b->min_y, b->max_x, b->max_y};
}

std::optional<DrawnBox> drawn_box(const ContentItem& item) {
  if (const auto* f = item.get_if<ContentItem::Fill>()) return path_box(f->path, f->ctm);
  if (const auto* s = item.get_if<ContentItem::Stroke>()) return path_box(s->path, s->ctm);
  if (const auto* fs = item.get_if<ContentItem::FillStroke>()) return path_box(fs->path, fs->ctm);
  if (const auto* sh = item.get_if<ContentItem::Shading>()) {
    if (sh->clip) return path_box(*sh->clip, sh->ctm);
    return std::nullopt;
  }
  if (const auto* image = item.get_if<ContentItem::Image>()) {
    DrawnBox b{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const Point corner : {Point{0, 0}, Point{1, 0}, Point{0, 1}, Point{1, 1}}) {
      const Point p = apply_matrix(image->ctm, corner);
      b.x0 = std::min(b.x0, p.x);
      b.y0 = std::min(b.y0, p.y);
      b.x1 = std::max(b.x1, p.x);
      b.y1 = std::max(b.y1, p.y);
    }
    return b;
  }
  return std::nullopt;
}

// A coarse grid over the page: the cells drawings cover, joined into
// drawings where they touch.
class CoverGrid {
 public:
  CoverGrid(const FlowBox& page)
      : left_(page.left),
        bottom_(page.bottom),
        columns_(cells(page.right - page.left)),
        rows_(cells(page.top - page.bottom)),
        marked_(columns_ * rows_, false) {}

  // Marks the cells of `b`, a cell's width around it; false once the marks
  // would pass their limit.
  bool mark(const DrawnBox& b) {
    const auto [c0, r0] = cell_of(b.x0 - kFigureCell, b.y0 - kFigureCell);
    const auto [c1, r1] = cell_of(b.x1 + kFigureCell, b.y1 + kFigureCell);
    const std::size_t n = (c1 - c0 + 1) * (r1 - r0 + 1);
    if (marks_ + n > kMaxFigureCellMarks) return false;
    marks_ += n;
    for (std::size_t r = r0; r <= r1; ++r) {
      for (std::size_t c = c0; c <= c1; ++c) marked_[r * columns_ + c] = true;
    }
    return true;
  }

  // The drawing each marked cell belongs to, numbered from 0; -1 for cells
  // no drawing covers.
  std::vector<std::int32_t> components(std::int32_t& count) const {
    std::vector<std::int32_t> of(marked_.size(), -1);
    count = 0;
    std::deque<std::size_t> queue;
    for (std::size_t start = 0; start < marked_.size(); ++start) {
      if (!marked_[start] || of[start] >= 0) continue;
      of[start] = count;
      queue.push_back(start);
      while (!queue.empty()) {
        const std::size_t k = queue.front();
        queue.pop_front();
        const std::size_t r = k / columns_, c = k % columns_;
        const auto visit = [&](std::size_t n) {
          if (marked_[n] && of[n] < 0) {
            of[n] = count;
            queue.push_back(n);
          }
        };
        if (c > 0) visit(k - 1);
        if (c + 1 < columns_) visit(k + 1);
        if (r > 0) visit(k - columns_);
        if (r + 1 < rows_) visit(k + columns_);
      }
      ++count;
    }
    return of;
  }

  std::size_t cell_index(double x, double y) const {
    const auto [c, r] = cell_of(x, y);
    return r * columns_ + c;
  }

 private:
  static std::size_t cells(double extent) {
    return static_cast<std::size_t>(std::clamp(std::ceil(extent / kFigureCell), 1.0, 4096.0));
  }
  std::pair<std::size_t, std::size_t> cell_of(double x, double y) const {
    const auto clamp_cell = [](double v, std::size_t n) {
      if (!(v > 0)) return std::size_t{0};
      return std::min(static_cast<std::size_t>(v), n - 1);
    };
    return {clamp_cell((x - left_) / kFigureCell, columns_), clamp_cell((y - bottom_) / kFigureCell, rows_)};
  }

  double left_, bottom_;
  std::size_t columns_, rows_;
  std::vector<bool> marked_;
  std::size_t marks_ = 0;
};

// Paragraphs stand level when their boxes share more than a point of
// height: the ascent of one line reaching into the descent of the line
// above it does not count.
bool level(const FlowBox& a, const FlowBox& b) {
  constexpr double kLevelOverlap = 1.0;
  return std::min(a.top, b.top) - std::max(a.bottom, b.bottom) > kLevelOverlap;
}

// The column of each paragraph among the paragraphs level with it: text
// above or below it, beside other columns, bounds no column of its own.
std::vector<TextColumn> level_columns(const std::vector<FlowParagraph>& paragraphs) {
  std::vector<TextColumn> out;
  out.reserve(paragraphs.size());
  std::vector<TextBlock> beside;
  for (const FlowParagraph& p : paragraphs) {
    beside.clear();
    for (const FlowParagraph& q : paragraphs) {
      if (&q == &p || level(p.box, q.box)) beside.push_back(as_text_block(q));
    }
    out.push_back(find_text_column(beside, as_text_block(p)));
  }
  return out;
}

// Which side of the gutter each paragraph stands on (of `middle`, between
// `end`, the left column's edge, and `start`, the right one's). A
// paragraph level with text over the gutter stands across, and so do the
// rows of a table across the page: pieces beside others on both sides.
std::vector<ColumnSide> sides_of(const std::vector<FlowParagraph>& paragraphs, const std::vector<TextColumn>& columns,
                                 double middle, double end, double start) {
  constexpr double kSlack = 1.0;
  const std::size_t n = paragraphs.size();
  std::vector<ColumnSide> out(n, ColumnSide::Across);
  // Beside other text on its own side of the gutter.
  std::vector<bool> crowded(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const FlowBox& b = paragraphs[i].box;
    const TextColumn& c = columns[i];
    if (b.right <= middle) {
      out[i] = ColumnSide::Left;
      crowded[i] = c.beside_left() || c.right_limit < start - kSlack;
    } else if (b.left >= middle) {
      out[i] = ColumnSide::Right;
      crowded[i] = c.beside_right() || c.left_limit > end + kSlack;
    }
  }
  std::vector<ColumnSide> sides = out;
  for (std::size_t i = 0; i < n; ++i) {
    if (out[i] == ColumnSide::Across) continue;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i || !level(paragraphs[i].box, paragraphs[j].box)) continue;
      const bool over_gutter = out[j] == ColumnSide::Across;
      const bool table_row = crowded[i] && crowded[j] && out[j] != out[i];
      if (over_gutter || table_row) {
        sides[i] = ColumnSide::Across;
        break;
      }
    }
  }
  return sides;
}

bool inside(const FlowBox& box, double x, double y) {
  return x >= box.left && x <= box.right && y >= box.bottom && y <= box.top;
}

}  // namespace

std::optional<ColumnGutter> find_column_gutter(const std::vector<FlowParagraph>& paragraphs) {
  if (paragraphs.size() < 2 || paragraphs.size() > kMaxColumnParagraphs) return std::nullopt;
  const std::vector<TextColumn> columns = level_columns(paragraphs);
  // Each paragraph with text level beside it votes for the gap between
  // the two, weighted by its text: the gutter is the gap most text votes
  // for (a listing's gap between code and comments gets the votes of the
  // listing alone).
  std::map<std::pair<long long, long long>, std::tuple<double, double, double>> votes;
  const auto vote = [&](double end, double start, double weight) {
    if (!std::isfinite(end) || !std::isfinite(start) || !(end < start)) return;
    const std::pair key{std::llround(end / kGapBucket), std::llround(start / kGapBucket)};
    auto [it, added] = votes.try_emplace(key, 0.0, end, start);
    auto& [total, lo, hi] = it->second;
    total += weight;
    lo = std::max(lo, end);
    hi = std::min(hi, start);
  };
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const auto weight = static_cast<double>(text_bytes(paragraphs[i]));
    const FlowBox& b = paragraphs[i].box;
    if (columns[i].beside_right()) vote(b.right, columns[i].right_limit, weight);
    if (columns[i].beside_left()) vote(columns[i].left_limit, b.left, weight);
  }
  if (votes.empty()) return std::nullopt;
  const auto best = std::max_element(votes.begin(), votes.end(), [](const auto& a, const auto& b) {
    return std::get<0>(a.second) < std::get<0>(b.second);
  });
  const double end = std::get<1>(best->second), start = std::get<2>(best->second);
  if (!(end < start)) return std::nullopt;
  const std::vector<ColumnSide> sides = sides_of(paragraphs, columns, 0.5 * (end + start), end, start);
  double all = 0, left = 0, right = 0;
  std::size_t left_lines = 0, right_lines = 0;
  ColumnGutter gutter{-HUGE_VAL, HUGE_VAL};
  double text_left = HUGE_VAL, text_right = -HUGE_VAL;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const FlowParagraph& p = paragraphs[i];
    const auto bytes = static_cast<double>(text_bytes(p));
    all += bytes;
    text_left = std::min(text_left, p.box.left);
    text_right = std::max(text_right, p.box.right);
    if (sides[i] == ColumnSide::Left) {
      left += bytes;
      left_lines += p.lines.size();
      gutter.left = std::max(gutter.left, p.box.right);
    } else if (sides[i] == ColumnSide::Right) {
      right += bytes;
      right_lines += p.lines.size();
      gutter.right = std::min(gutter.right, p.box.left);
    }
  }
  if (left < kMinColumnShare * all || right < kMinColumnShare * all || left_lines < kMinColumnLines ||
      right_lines < kMinColumnLines) {
    return std::nullopt;
  }
  if (!(gutter.right - gutter.left <= kMaxGutterShare * (text_right - text_left))) return std::nullopt;
  return gutter;
}

std::vector<ColumnSide> column_sides(const std::vector<FlowParagraph>& paragraphs, const ColumnGutter& gutter) {
  if (paragraphs.size() > kMaxColumnParagraphs) return std::vector<ColumnSide>(paragraphs.size(), ColumnSide::Across);
  return sides_of(paragraphs, level_columns(paragraphs), 0.5 * (gutter.left + gutter.right), gutter.left,
                  gutter.right);
}

std::vector<FlowBox> figure_boxes(const std::vector<ContentItem>& items, const StyledGlyphs& glyphs,
                                  const FlowBox& page) {
  const double page_area = (page.right - page.left) * (page.top - page.bottom);
  if (!(page_area > 0) || !std::isfinite(page_area)) return {};
  std::vector<DrawnBox> drawn;
  for (const ContentItem& item : items) {
    const auto b = drawn_box(item);
    if (!b || !std::isfinite(b->x0) || !std::isfinite(b->y0) || !std::isfinite(b->x1) || !std::isfinite(b->y1)) {
      continue;
    }
    const double x0 = std::max(b->x0, page.left), x1 = std::min(b->x1, page.right);
    const double y0 = std::max(b->y0, page.bottom), y1 = std::min(b->y1, page.top);
    if (x1 < x0 || y1 < y0 || (x1 - x0) * (y1 - y0) > kMaxFigurePageShare * page_area) continue;
    if (drawn.size() >= kMaxFigureItems) return {};
    drawn.push_back({x0, y0, x1, y1});
  }
  if (drawn.empty()) return {};
  CoverGrid grid(page);
  for (const DrawnBox& b : drawn) {
    if (!grid.mark(b)) return {};
  }
  std::int32_t count = 0;
  const std::vector<std::int32_t> of = grid.components(count);
  std::vector<FlowBox> boxes(static_cast<std::size_t>(count), FlowBox{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL});
  std::vector<std::size_t> members(boxes.size(), 0);
  for (const DrawnBox& b : drawn) {
    const std::int32_t k = of[grid.cell_index(b.x0, b.y0)];
    if (k < 0) continue;
    FlowBox& box = boxes[static_cast<std::size_t>(k)];
    box.left = std::min(box.left, b.x0);
    box.bottom = std::min(box.bottom, b.y0);
    box.right = std::max(box.right, b.x1);
    box.top = std::max(box.top, b.y1);
    ++members[static_cast<std::size_t>(k)];
  }
  std::vector<FlowBox> out;
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    const FlowBox& b = boxes[k];
    if (members[k] > 0 && b.right - b.left >= kMinFigureSide && b.top - b.bottom >= kMinFigureSide) out.push_back(b);
  }
  if (out.size() > kMaxFigures) return {};
  std::vector<double> text_area(out.size(), 0);
  for (const PlacedGlyph& g : glyphs.glyphs) {
    const double em = g.size > 0 && std::isfinite(g.size) ? g.size : 0;
    const double cx = g.x + 0.5 * g.advance * g.dir_x - 0.3 * em * g.dir_y;
    const double cy = g.y + 0.5 * g.advance * g.dir_y + 0.3 * em * g.dir_x;
    for (std::size_t k = 0; k < out.size(); ++k) {
      if (inside(out[k], cx, cy)) text_area[k] += std::abs(g.advance) * em;
    }
  }
  std::size_t kept = 0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    const double area = (out[k].right - out[k].left) * (out[k].top - out[k].bottom);
    if (text_area[k] <= kMaxFigureTextShare * area) out[kept++] = out[k];
  }
  out.resize(kept);
  return out;
}

}  // namespace parvela::engine::convert::docx
