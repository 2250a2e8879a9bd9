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
// lines; text beside other text within a column (a third column, a
// sidebar, a listing's comments) is at most this share of theirs.
constexpr double kMinColumnShare = 0.2;
constexpr std::size_t kMinColumnLines = 6;
constexpr double kMaxBesideShare = 0.2;
// Gaps between text that end and start within this many points of one
// another are one gap. The gutter is at most this share of the text's
// width.
constexpr double kGapBucket = 4.0;
constexpr double kMaxGutterShare = 0.2;

// Tables without rules: at most this many columns (a paragraph holds at
// most 64 tab stops); lines whose baselines are within this many sizes of
// a row's first one stand in that row; a column this many points or less
// from the left edge starts there, with no stop; rows further apart than
// this many times their usual distance have the difference before them;
// a table of one row has rows this many sizes apart.
constexpr std::size_t kMaxGridColumns = 63;
constexpr double kGridRowTolerance = 0.5;
constexpr double kMinGridStop = 2.0;
constexpr double kGridGapRatio = 1.5;
constexpr double kGridLineSizes = 1.15;

// Figures: drawings closer than this many points make one drawing; one is
// a figure when it is at least this big each way, covers at most this
// share of the page (more is a background or a frame around the page),
// and its text (glyph boxes) covers at most this share of it: labels, not
// prose in a frame. At most this many drawn items a page are looked at,
// this many grid cells marked, on a grid of at most this many cells a
// side.
constexpr double kFigureCell = 4.0;
constexpr double kMinFigureSide = 36.0;
constexpr double kMaxFigurePageShare = 0.5;
constexpr double kMaxFigureTextShare = 0.2;
constexpr std::size_t kMaxFigureItems = 50000;
constexpr std::size_t kMaxFigureCellMarks = std::size_t{4} << 20;
constexpr double kMaxGridCells = 1024;
// A drawing whose largest fill covers this share of it is a panel: with
// text on this share of it, the text is the panel's content, not labels.
constexpr double kPanelGround = 0.8;
constexpr double kMaxPanelTextShare = 0.05;
// A page of more drawings of a figure's size than this is a chart or a
// map all over: it keeps its text.
constexpr std::size_t kMaxFigures = 32;
// Saved clips deeper than this count as the deepest.
constexpr std::size_t kMaxClipDepth = 256;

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
  // A fill: the ground of a panel when it covers the whole drawing.
  bool filled = false;
};

std::optional<DrawnBox> path_box(const Path& path, const Matrix& ctm) {
  const auto b = device_bounds(path, ctm);
  if (!b) return std::nullopt;
  return DrawnBox{b->min_x, b->min_y, b->max_x, b->max_y, false};
}

// Paint that leaves white paper as it is (or shows nothing at all).
bool blank_paint(const Rgba& c) {
  constexpr double kWhite = 0.99;
  return c.a <= 0 || (c.r >= kWhite && c.g >= kWhite && c.b >= kWhite);
}

// What an item draws, in page space; none for white fills, which a chart's
// background and a frame's ground often reach far beyond what shows.
std::optional<DrawnBox> drawn_box(const ContentItem& item) {
  if (const auto* f = item.get_if<ContentItem::Fill>()) {
    if (blank_paint(f->color)) return std::nullopt;
    auto b = path_box(f->path, f->ctm);
    if (b) b->filled = true;
    return b;
  }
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
  explicit CoverGrid(const FlowBox& page)
      : left_(page.left),
        bottom_(page.bottom),
        width_(cell_side(page.right - page.left)),
        height_(cell_side(page.top - page.bottom)),
        columns_(cells(page.right - page.left, width_)),
        rows_(cells(page.top - page.bottom, height_)),
        marked_(columns_ * rows_, false) {}

  // Marks the cells of `b`, a cell around it; false once the marks would
  // pass their limit.
  bool mark(const DrawnBox& b) {
    const auto [c0, r0] = cell_of(b.x0 - width_, b.y0 - height_);
    const auto [c1, r1] = cell_of(b.x1 + width_, b.y1 + height_);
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
  // Cells are kFigureCell wide, or wider on pages so big that more would
  // pass kMaxGridCells a side.
  static double cell_side(double extent) {
    return std::isfinite(extent) ? std::max(kFigureCell, extent / kMaxGridCells) : kFigureCell;
  }
  static std::size_t cells(double extent, double side) {
    return static_cast<std::size_t>(std::clamp(std::ceil(extent / side), 1.0, kMaxGridCells));
  }
  std::pair<std::size_t, std::size_t> cell_of(double x, double y) const {
    const auto clamp_cell = [](double v, std::size_t n) {
      if (!(v > 0)) return std::size_t{0};
      return std::min(static_cast<std::size_t>(std::min(v, 1e9)), n - 1);
    };
    return {clamp_cell((x - left_) / width_, columns_), clamp_cell((y - bottom_) / height_, rows_)};
  }

  double left_, bottom_;
  double width_, height_;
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
std::vector<ColumnPlace> places_of(const std::vector<FlowParagraph>& paragraphs, const std::vector<TextColumn>& columns,
                                   double middle, double end, double start) {
  constexpr double kSlack = 1.0;
  const std::size_t n = paragraphs.size();
  std::vector<ColumnPlace> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const FlowBox& b = paragraphs[i].box;
    const TextColumn& c = columns[i];
    if (b.right <= middle) {
      out[i] = {ColumnSide::Left, c.beside_left() || c.right_limit < start - kSlack};
    } else if (b.left >= middle) {
      out[i] = {ColumnSide::Right, c.beside_right() || c.left_limit > end + kSlack};
    } else {
      out[i] = {ColumnSide::Across, c.beside_left() || c.beside_right()};
    }
  }
  std::vector<ColumnPlace> places = out;
  for (std::size_t i = 0; i < n; ++i) {
    if (out[i].side == ColumnSide::Across) continue;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i || !level(paragraphs[i].box, paragraphs[j].box)) continue;
      const bool over_gutter = out[j].side == ColumnSide::Across;
      const bool table_row = out[i].beside && out[j].beside && out[j].side != out[i].side;
      if (over_gutter || table_row) {
        places[i] = {ColumnSide::Across, true};
        break;
      }
    }
  }
  return places;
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
  const std::vector<ColumnPlace> places = places_of(paragraphs, columns, 0.5 * (end + start), end, start);
  double all = 0, left = 0, right = 0, beside = 0;
  std::size_t left_lines = 0, right_lines = 0;
  // The right column starts where the text level with the left one does;
  // the left one is as wide as its widest line.
  ColumnGutter gutter{end, start};
  double text_left = HUGE_VAL, text_right = -HUGE_VAL;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const FlowParagraph& p = paragraphs[i];
    const auto bytes = static_cast<double>(text_bytes(p));
    all += bytes;
    text_left = std::min(text_left, p.box.left);
    text_right = std::max(text_right, p.box.right);
    if (places[i].side != ColumnSide::Across && places[i].beside) beside += bytes;
    if (places[i].side == ColumnSide::Left) {
      left += bytes;
      left_lines += p.lines.size();
      gutter.left = std::max(gutter.left, p.box.right);
    } else if (places[i].side == ColumnSide::Right) {
      right += bytes;
      right_lines += p.lines.size();
    }
  }
  if (left < kMinColumnShare * all || right < kMinColumnShare * all || left_lines < kMinColumnLines ||
      right_lines < kMinColumnLines || beside > kMaxBesideShare * (left + right)) {
    return std::nullopt;
  }
  if (!(gutter.right - gutter.left <= kMaxGutterShare * (text_right - text_left))) return std::nullopt;
  return gutter;
}

std::vector<ColumnPlace> column_places(const std::vector<FlowParagraph>& paragraphs, const ColumnGutter& gutter) {
  if (paragraphs.size() > kMaxColumnParagraphs) return std::vector<ColumnPlace>(paragraphs.size());
  return places_of(paragraphs, level_columns(paragraphs), 0.5 * (gutter.left + gutter.right), gutter.left,
                   gutter.right);
}

std::optional<std::vector<DocxParagraph>> grid_rows(const std::vector<const FlowParagraph*>& cells,
                                                    const FlowBox& area) {
  // Columns: the spans of x the paragraphs cover, joined where they meet.
  std::vector<std::pair<double, double>> spans;
  for (const FlowParagraph* p : cells) spans.emplace_back(p->box.left, p->box.right);
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<double, double>> columns;
  for (const auto& [l, r] : spans) {
    if (!columns.empty() && l < columns.back().second) {
      columns.back().second = std::max(columns.back().second, r);
    } else {
      columns.emplace_back(l, r);
    }
  }
  if (columns.size() < 2 || columns.size() > kMaxGridColumns) return std::nullopt;
  struct Placed {
    const FlowLine* line;
    std::size_t column;
  };
  std::vector<Placed> lines;
  for (const FlowParagraph* p : cells) {
    const auto column = static_cast<std::size_t>(
        std::upper_bound(columns.begin(), columns.end(), p->box.left,
                         [](double x, const std::pair<double, double>& c) { return x < c.first; }) -
        columns.begin() - 1);
    for (const FlowLine& l : p->lines) lines.push_back({&l, column});
  }
  std::stable_sort(lines.begin(), lines.end(), [](const Placed& a, const Placed& b) { return a.line->y > b.line->y; });
  // Rows: the lines' baselines top down, those within half a size of the
  // row's first one on it.
  std::vector<std::vector<Placed>> rows;
  std::vector<double> row_y;
  for (const Placed& p : lines) {
    const double size = std::max(p.line->size, 1.0);
    if (rows.empty() || row_y.back() - p.line->y > kGridRowTolerance * size) {
      rows.emplace_back();
      row_y.push_back(p.line->y);
    }
    rows.back().push_back(p);
  }
  std::vector<double> steps;
  for (std::size_t r = 1; r < row_y.size(); ++r) steps.push_back(row_y[r - 1] - row_y[r]);
  double pitch = 0;
  if (!steps.empty()) {
    std::vector<double> sorted = steps;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    pitch = sorted[sorted.size() / 2];
  }
  std::vector<std::int64_t> stops;
  for (const auto& [l, r] : columns) {
    if (l - area.left > kMinGridStop) stops.push_back(points_to_twips(l - area.left));
  }
  const bool first_at_edge = stops.size() < columns.size();
  std::vector<DocxParagraph> out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    DocxParagraph p;
    p.tab_stops_twips = stops;
    std::stable_sort(rows[r].begin(), rows[r].end(), [](const Placed& a, const Placed& b) { return a.column < b.column; });
    std::size_t tabs = 0;
    double size = 0;
    for (const Placed& c : rows[r]) {
      // The tabs that reach the cell's column from the line's start.
      const std::size_t need = first_at_edge ? c.column : c.column + 1;
      if (need > tabs) {
        for (; tabs < need; ++tabs) p.runs.push_back(DocxRun{"\t", {}, {}, c.line->size});
      } else if (!p.runs.empty()) {
        p.runs.back().text += ' ';
      }
      for (const FlowRun& run : c.line->runs) {
        p.runs.push_back(DocxRun{run.text, run.style.font_family, run.style.uri, run.style.font_size, run.style.bold,
                                 run.style.italic, run.style.color});
      }
      size = std::max(size, c.line->size);
    }
    const double line = std::max(pitch > 0 ? pitch : kGridLineSizes * size, size);
    p.line_twips = points_to_twips(line);
    if (r > 0 && pitch > 0 && row_y[r - 1] - row_y[r] > kGridGapRatio * pitch) {
      p.space_before_twips = points_to_twips(row_y[r - 1] - row_y[r] - pitch);
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<FlowBox> figure_boxes(const std::vector<ContentItem>& items, const StyledGlyphs& glyphs,
                                  const FlowBox& page) {
  const double page_area = (page.right - page.left) * (page.top - page.bottom);
  if (!(page_area > 0) || !std::isfinite(page_area)) return {};
  std::vector<DrawnBox> drawn;
  // What is drawn shows inside the clip alone: a path far larger than
  // its clip (a shadow, a pattern's tile) covers no more than the clip.
  std::vector<DrawnBox> clips{{page.left, page.bottom, page.right, page.top}};
  for (const ContentItem& item : items) {
    if (item.get_if<ContentItem::Save>() != nullptr) {
      if (clips.size() < kMaxClipDepth) clips.push_back(clips.back());
      continue;
    }
    if (item.get_if<ContentItem::Restore>() != nullptr) {
      if (clips.size() > 1) clips.pop_back();
      continue;
    }
    if (const auto* clip = item.get_if<ContentItem::Clip>()) {
      if (const auto c = path_box(clip->path, clip->ctm)) {
        DrawnBox& now = clips.back();
        now = {std::max(now.x0, c->x0), std::max(now.y0, c->y0), std::min(now.x1, c->x1), std::min(now.y1, c->y1)};
      }
      continue;
    }
    const auto b = drawn_box(item);
    if (!b || !std::isfinite(b->x0) || !std::isfinite(b->y0) || !std::isfinite(b->x1) || !std::isfinite(b->y1)) {
      continue;
    }
    const DrawnBox& clip = clips.back();
    const double x0 = std::max(b->x0, clip.x0), x1 = std::min(b->x1, clip.x1);
    const double y0 = std::max(b->y0, clip.y0), y1 = std::min(b->y1, clip.y1);
    if (x1 < x0 || y1 < y0 || (x1 - x0) * (y1 - y0) > kMaxFigurePageShare * page_area) continue;
    if (drawn.size() >= kMaxFigureItems) return {};
    drawn.push_back({x0, y0, x1, y1, b->filled});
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
  std::vector<double> ground(boxes.size(), 0);  // the largest fill's area
  for (const DrawnBox& b : drawn) {
    const std::int32_t k = of[grid.cell_index(b.x0, b.y0)];
    if (k < 0) continue;
    FlowBox& box = boxes[static_cast<std::size_t>(k)];
    box.left = std::min(box.left, b.x0);
    box.bottom = std::min(box.bottom, b.y0);
    box.right = std::max(box.right, b.x1);
    box.top = std::max(box.top, b.y1);
    ++members[static_cast<std::size_t>(k)];
    if (b.filled) ground[static_cast<std::size_t>(k)] = std::max(ground[static_cast<std::size_t>(k)], (b.x1 - b.x0) * (b.y1 - b.y0));
  }
  std::vector<FlowBox> out;
  std::vector<bool> panel;
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    const FlowBox& b = boxes[k];
    if (members[k] > 0 && b.right - b.left >= kMinFigureSide && b.top - b.bottom >= kMinFigureSide) {
      out.push_back(b);
      panel.push_back(ground[k] >= kPanelGround * (b.right - b.left) * (b.top - b.bottom));
    }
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
    if (text_area[k] <= (panel[k] ? kMaxPanelTextShare : kMaxFigureTextShare) * area) out[kept++] = out[k];
  }
  out.resize(kept);
  return out;
}

}  // namespace parvela::engine::convert::docx
