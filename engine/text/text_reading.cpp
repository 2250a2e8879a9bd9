#include "engine/text/text_reading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <queue>
#include <span>
#include <string_view>
#include <utility>

#include "engine/syntax/strings.h"

namespace parvela::engine {

namespace {

// Distances below are fractions of the font size (the em) of the glyphs
// concerned.
// A gap wider than this between two glyphs separates words.
constexpr double kWordGap = 0.1;
// Between a raised or lowered run and the baseline text, a smaller one.
constexpr double kShiftGap = 0.03;
// Letters spaced apart by character spacing up to this wide stay one
// word.
constexpr double kMaxLetterSpacing = 0.4;
// A glyph drawn this far back, or this far off the baseline, starts a word.
constexpr double kBackwardBreak = 0.6;
constexpr double kBaselineBreak = 0.2;
// A glyph drawn again at (almost) the same place (fake bold, shadows).
constexpr double kDuplicateAlong = 0.1;
constexpr double kDuplicateAcross = 0.2;
// Words whose baselines are this close share a line.
constexpr double kLineBaseline = 0.5;
// A gap this wide between neighbouring words on one baseline splits the
// line into pieces: the columns of a page, the cells of a table.
constexpr double kColumnGap = 1.5;
// A narrower gap splits it too when the lines around have one as wide at
// the same place: this many lines in all.
constexpr double kNarrowGutter = 0.7;
constexpr int kGutterLines = 3;
// The gap of a line counts as part of a gutter up to this wide.
constexpr double kMaxGutter = 5.0;
// A line joins the block above it when its baseline is at most this far
// below the block's last one, and its size close to the block's.
constexpr double kLineStep = 1.6;
constexpr double kMinLineStep = 0.3;
constexpr double kBlockSizeChange = 0.25;
// Blocks of one column: at most this far apart, and reaching at most
// this far past the sides of the one above.
constexpr double kColumnStep = 3.0;
constexpr double kColumnSlack = 2.0;
// The height of a line around its baseline.
constexpr double kAscent = 0.8;
constexpr double kDescent = 0.25;
// The middle of a glyph above its baseline.
constexpr double kMiddle = 0.3;
// A word in smaller glyphs (at most this size of the other's) within the
// height of a line next to its own, and at most kRunGap ems from one of
// that line's words, is a raised or lowered run of that line (an index, a
// stacked fraction's digits).
constexpr double kSmallRun = 0.85;
constexpr double kRunGap = 0.3;
// Past this many blocks of one direction, the pairwise ordering (cubic in
// the count) gives way to top-to-bottom order.
constexpr std::size_t kMaxOrderedBlocks = 400;

// A direction text runs in, as a unit vector in page space.
using Direction = std::array<double, 2>;
// The four directions along the page axes: along page x, page y, against
// x, against y.
constexpr std::array<Direction, 4> kAxes{{{1, 0}, {0, 1}, {-1, 0}, {0, -1}}};
// Text turned further than this from the page axes (the sine of the angle,
// about 3 degrees) is slanted: it is read along its own direction, so that
// its words and lines stay whole.
constexpr double kMaxAxisTilt = 0.05;
// Slanted glyphs whose directions differ by less than this (the sine of
// the angle, about two degrees) run in one direction.
constexpr double kSameSlant = 0.035;
// At most this many slanted directions on a page are read apart; glyphs
// in further ones are read along the nearest page axis.
constexpr std::size_t kMaxSlants = 64;

// The text of a page's words, one after another, and the glyph each byte
// comes from: a word is a stretch of both. Words are built one at a time,
// each growing only while it is the last, so the stretches never overlap.
struct WordText {
  std::string text;
  std::vector<std::size_t> from;
};

struct Word {
  // Its bytes in the WordText.
  std::size_t begin = 0, end = 0;
  double p0 = 0, p1 = 0;  // along the writing direction
  double q = 0;           // baseline, growing from one line to the next
  double size = 0;
  // Its direction: the index among the page's, and the unit vector.
  std::size_t rot = 0;
  Direction axis{1, 0};
  // A blank was drawn after it, starting at `space_at` along the line.
  bool space_after = false;
  double space_at = 0;

  std::size_t bytes() const { return end - begin; }
  std::string_view text(const WordText& store) const {
    return std::string_view(store.text).substr(begin, end - begin);
  }
  std::span<const std::size_t> from(const WordText& store) const {
    return std::span<const std::size_t>(store.from).subspan(begin, end - begin);
  }
};

struct Line {
  std::vector<Word> words;  // by position along the line
  double p0 = 0, p1 = 0, q = 0, size = 0;
  Direction axis{1, 0};
};

struct Block {
  std::vector<Line> lines;
  double p0 = 0, p1 = 0, top = 0, bottom = 0;
  double size = 0;
  Direction axis{1, 0};
  std::size_t chars = 0;
};

bool blank(std::string_view text) {
  // Most glyphs are one ASCII letter.
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80) {
    return is_unicode_white_space(static_cast<unsigned char>(text[0]));
  }
  return trim_unicode_white_space(text).empty();
}

std::size_t axis_of(double dx, double dy) {
  if (std::abs(dx) >= std::abs(dy)) return dx >= 0 ? 0 : 2;
  return dy >= 0 ? 1 : 3;
}

// The directions the text of a page runs in: the four page axes first,
// then the slanted directions met so far.
class Directions {
 public:
  Directions() : list_(kAxes.begin(), kAxes.end()) {}

  // The index of the direction of a glyph whose advance runs along the
  // unit vector (dx, dy).
  std::size_t of(double dx, double dy) {
    const std::size_t axis = axis_of(dx, dy);
    const auto [ax, ay] = kAxes[axis];
    if (std::abs(dx * ay - dy * ax) <= kMaxAxisTilt) return axis;
    for (std::size_t k = kAxes.size(); k < list_.size(); ++k) {
      const auto [sx, sy] = list_[k];
      if (dx * sx + dy * sy > 0 && std::abs(dx * sy - dy * sx) <= kSameSlant) return k;
    }
    if (list_.size() >= kAxes.size() + kMaxSlants) return axis;
    list_.push_back({dx, dy});
    return list_.size() - 1;
  }

  const Direction& operator[](std::size_t k) const { return list_[k]; }
  std::size_t size() const { return list_.size(); }

 private:
  std::vector<Direction> list_;
};

bool finite(const PlacedGlyph& g) {
  return std::isfinite(g.x) && std::isfinite(g.y) && std::isfinite(g.dir_x) && std::isfinite(g.dir_y) &&
         std::isfinite(g.advance);
}

// Glyphs into words, in drawing order: a word goes on while each glyph
// starts close to where the last one ended on the same baseline.
std::vector<Word> build_words(const std::vector<PlacedGlyph>& glyphs, Directions& directions, WordText& store) {
  std::vector<Word> words;
  bool open = false;
  const PlacedGlyph* last = nullptr;
  double last_p = 0, last_q = 0;
  for (std::size_t gi = 0; gi < glyphs.size(); ++gi) {
    const PlacedGlyph& g = glyphs[gi];
    if (!finite(g)) continue;
    if (blank(g.text)) {
      if (open) {
        Word& w = words.back();
        w.space_after = true;
        w.space_at = g.x * w.axis[0] + g.y * w.axis[1];
      }
      open = false;
      continue;
    }
    const double size = std::isfinite(g.size) && g.size > 0 ? g.size : 1.0;
    const double length = std::hypot(g.dir_x, g.dir_y);
    const std::size_t rot = length > 0 ? directions.of(g.dir_x / length, g.dir_y / length) : 0;
    const auto [ex, ey] = directions[rot];
    const double p = g.x * ex + g.y * ey;
    const double q = g.x * ey - g.y * ex;
    const double end = p + g.advance * (g.dir_x * ex + g.dir_y * ey);
    const double p0 = std::min(p, end), p1 = std::max(p, end);
    if (open) {
      const Word& w = words.back();
      const double em = std::max(w.size, size);
      if (last != nullptr && last->text == g.text && std::abs(p - last_p) < kDuplicateAlong * em &&
          std::abs(q - last_q) < kDuplicateAcross * em) {
        continue;
      }
      double gap = p0 - w.p1;
      // Even letter spacing within a word parts no words.
      if (last != nullptr && last->spacing > 0 && last->spacing <= kMaxLetterSpacing * em) {
        gap -= last->spacing;
      }
      if (rot != w.rot || std::abs(q - w.q) > kBaselineBreak * em || gap > kWordGap * em ||
          gap < -kBackwardBreak * em) {
        open = false;
      }
    }
    store.text += g.text;
    store.from.insert(store.from.end(), g.text.size(), gi);
    if (open) {
      Word& w = words.back();
      w.end = store.text.size();
      w.p0 = std::min(w.p0, p0);
      w.p1 = std::max(w.p1, p1);
      w.size = std::max(w.size, size);
    } else {
      words.push_back({store.text.size() - g.text.size(), store.text.size(), p0, p1, q, size, rot, directions[rot],
                       false, 0.0});
      open = true;
    }
    last = &g;
    last_p = p;
    last_q = q;
  }
  return words;
}

void finish_line(Line& line) {
  const Word* main = &line.words.front();
  line.p0 = main->p0;
  line.p1 = main->p1;
  for (const Word& w : line.words) {
    line.p0 = std::min(line.p0, w.p0);
    line.p1 = std::max(line.p1, w.p1);
    if (w.size > main->size) main = &w;
  }
  line.q = main->q;
  line.size = main->size;
  line.axis = main->axis;
}

// Words close to one baseline, along the line.
struct Band {
  std::vector<Word> words;
  std::vector<double> reach;  // the furthest end of the words up to each
  double em = 0;
};

// The gaps of a band at least `min_width` ems wide, as (start, end).
std::vector<std::pair<double, double>> wide_gaps(const Band& band, double min_width) {
  std::vector<std::pair<double, double>> out;
  for (std::size_t k = 1; k < band.words.size(); ++k) {
    const double start = band.reach[k - 1], end = band.words[k].p0;
    if (end - start > min_width * band.em) out.emplace_back(start, end);
  }
  return out;
}

// Whether band `b` has a gap at least `min_width` ems wide across `x`:
// 1 when it has, 0 when it has no words on both sides of `x` or the gap
// is wider than a gutter, -1 when a word crosses `x` or the gap is
// narrower.
int gap_across(const Band& b, double x, double min_width) {
  // Words are in order of their starts; `reach` holds the furthest end so
  // far, so one search finds the words on either side.
  const auto first_right = std::lower_bound(b.words.begin(), b.words.end(), x,
                                            [](const Word& w, double v) { return w.p0 < v; });
  const auto k = static_cast<std::size_t>(first_right - b.words.begin());
  if (k > 0 && b.reach[k - 1] > x) return -1;
  if (k == 0 || k == b.words.size()) return 0;
  const double width = b.words[k].p0 - b.reach[k - 1];
  // A gap far wider than a gutter is a line of scattered words (labels,
  // the choices of a question): it neither shows nor interrupts a column.
  if (width > kMaxGutter * b.em) return 0;
  return width > min_width * b.em ? 1 : -1;
}

// Sorts the band's words along the line and sets their reach and its em.
void finish_band(Band& band) {
  std::stable_sort(band.words.begin(), band.words.end(), [](const Word& a, const Word& b) { return a.p0 < b.p0; });
  band.reach.clear();
  band.em = 0;
  double reach = -HUGE_VAL;
  for (const Word& w : band.words) {
    reach = std::max(reach, w.p1);
    band.reach.push_back(reach);
    band.em = std::max(band.em, w.size);
  }
}

// Whether `w` is a raised or lowered run of band `line`: smaller than a
// word of it that it touches along the line, its middle within that word's
// height.
bool run_of(const Band& line, const Word& w) {
  const auto next = std::lower_bound(line.words.begin(), line.words.end(), w.p0,
                                     [](const Word& x, double v) { return x.p0 < v; });
  const auto k = static_cast<std::size_t>(next - line.words.begin());
  // The words on either side of where `w` starts, and one more on each.
  for (std::size_t c = k >= 2 ? k - 2 : 0; c < std::min(k + 2, line.words.size()); ++c) {
    const Word& x = line.words[c];
    if (w.size > kSmallRun * x.size) continue;
    const double gap = std::max(x.p0 - w.p1, w.p0 - x.p1);
    const double middle = w.q - kMiddle * w.size;
    if (gap <= kRunGap * x.size && middle >= x.q - kAscent * x.size && middle <= x.q + kDescent * x.size) {
      return true;
    }
  }
  return false;
}

// Moves the raised and lowered runs that form bands of their own (above
// or below their line by more than the baseline allows) into the band of
// the line they belong to, next to it.
void attach_small_runs(std::vector<Band>& bands) {
  std::vector<std::pair<std::size_t, Word>> moved;
  for (std::size_t b = 0; b < bands.size(); ++b) {
    std::erase_if(bands[b].words, [&](const Word& w) {
      for (const std::size_t n : {b - 1, b + 1}) {
        if (n >= bands.size() || bands[n].em * kSmallRun < w.size) continue;
        if (run_of(bands[n], w)) {
          moved.emplace_back(n, w);
          return true;
        }
      }
      return false;
    });
  }
  if (moved.empty()) return;
  for (auto& [n, w] : moved) bands[n].words.push_back(std::move(w));
  std::erase_if(bands, [](const Band& band) { return band.words.empty(); });
  for (Band& band : bands) finish_band(band);
}

// Words of one direction into bands of words close to one baseline, top
// to bottom, each along its line.
std::vector<Band> build_bands(std::vector<Word> words) {
  std::stable_sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.q < b.q; });
  std::vector<Band> bands;
  std::size_t i = 0;
  while (i < words.size()) {
    const Word& anchor = words[i];
    std::size_t j = i + 1;
    while (j < words.size() && words[j].q - anchor.q <= kLineBaseline * std::max(anchor.size, words[j].size)) ++j;
    Band& band = bands.emplace_back();
    band.words.assign(std::make_move_iterator(words.begin() + static_cast<std::ptrdiff_t>(i)),
                      std::make_move_iterator(words.begin() + static_cast<std::ptrdiff_t>(j)));
    i = j;
    finish_band(band);
  }
  attach_small_runs(bands);
  return bands;
}

// The gaps that split band `bi` into lines: wide ones, and narrower ones
// that the bands around repeat at the same place (the gutter between two
// columns).
std::vector<std::pair<double, double>> band_splits(const std::vector<Band>& bands, std::size_t bi) {
  const Band& band = bands[bi];
  std::vector<std::pair<double, double>> splits = wide_gaps(band, kColumnGap);
  for (const auto& [start, end] : wide_gaps(band, kNarrowGutter)) {
    if (end - start > kColumnGap * band.em) continue;
    const double x = (start + end) / 2;
    int runs = 1;
    for (std::size_t k = bi + 1; k < bands.size() && runs < kGutterLines; ++k) {
      const int g = gap_across(bands[k], x, kNarrowGutter);
      if (g < 0) break;
      runs += g;
    }
    for (std::size_t k = bi; k > 0 && runs < kGutterLines; --k) {
      const int g = gap_across(bands[k - 1], x, kNarrowGutter);
      if (g < 0) break;
      runs += g;
    }
    if (runs >= kGutterLines) splits.emplace_back(start, end);
  }
  return splits;
}

// Words of one direction into lines: bands split at their gutters, words
// drawn twice at one place kept once.
std::vector<Line> build_lines(std::vector<Word> words, const WordText& store) {
  std::vector<Band> bands = build_bands(std::move(words));
  std::vector<Line> lines;
  for (std::size_t bi = 0; bi < bands.size(); ++bi) {
    const std::vector<std::pair<double, double>> splits = band_splits(bands, bi);
    Band& band = bands[bi];
    Line line;
    for (std::size_t k = 0; k < band.words.size(); ++k) {
      Word& w = band.words[k];
      if (!line.words.empty()) {
        const Word& prev = line.words.back();
        const double em = std::max(prev.size, w.size);
        const bool split = std::any_of(splits.begin(), splits.end(), [&](const auto& gap) {
          return gap.first == band.reach[k - 1] && gap.second == w.p0;
        });
        if (split) {
          finish_line(line);
          lines.push_back(std::move(line));
          line = Line{};
        } else if (w.text(store) == prev.text(store) && std::abs(w.p0 - prev.p0) < 2 * kDuplicateAlong * em &&
                   std::abs(w.q - prev.q) < kDuplicateAcross * em) {
          continue;
        }
      }
      line.words.push_back(std::move(w));
    }
    if (!line.words.empty()) {
      finish_line(line);
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

double overlap(double a0, double a1, double b0, double b1) { return std::min(a1, b1) - std::max(a0, b0); }

void add_line(Block& block, Line line) {
  const double top = line.q - kAscent * line.size, bottom = line.q + kDescent * line.size;
  if (block.lines.empty()) {
    block.p0 = line.p0;
    block.p1 = line.p1;
    block.top = top;
    block.bottom = bottom;
    block.axis = line.axis;
  } else {
    block.p0 = std::min(block.p0, line.p0);
    block.p1 = std::max(block.p1, line.p1);
    block.top = std::min(block.top, top);
    block.bottom = std::max(block.bottom, bottom);
  }
  block.size = std::max(block.size, line.size);
  for (const Word& w : line.words) block.chars += w.bytes();
  block.lines.push_back(std::move(line));
}

// Lines into blocks: a line joins the block whose last line lies just
// above it, overlaps it along the line and has about its size.
std::vector<Block> build_blocks(std::vector<Line> lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    if (a.q != b.q) return a.q < b.q;
    return a.p0 < b.p0;
  });
  std::vector<Block> blocks;
  // Blocks a later line may still join, by index.
  std::vector<std::size_t> open;
  for (Line& line : lines) {
    std::size_t best = blocks.size();
    double best_step = 0;
    std::erase_if(open, [&](std::size_t k) {
      const Line& last = blocks[k].lines.back();
      return line.q - last.q > kLineStep * std::max(last.size, line.size);
    });
    for (std::size_t k : open) {
      const Line& last = blocks[k].lines.back();
      const double em = std::max(last.size, line.size);
      const double step = line.q - last.q;
      if (step < kMinLineStep * em || overlap(last.p0, last.p1, line.p0, line.p1) <= 0 ||
          std::abs(last.size - line.size) > kBlockSizeChange * em) {
        continue;
      }
      if (best == blocks.size() || step < best_step) {
        best = k;
        best_step = step;
      }
    }
    if (best == blocks.size()) {
      blocks.emplace_back();
      open.push_back(best);
    }
    add_line(blocks[best], std::move(line));
  }
  return blocks;
}

// Whether `a` reads before `b`: `a` is above `b` and overlaps it along the
// lines, or `a` lies wholly before `b` along the lines (the column before)
// and no block that overlaps both lies between them across the lines.
class BlockOrder {
 public:
  explicit BlockOrder(const std::vector<Block>& blocks)
      : blocks_(blocks), up_(blocks.size(), kNone), heading_(blocks.size(), false) {
    // The block right above each one in its column, if close enough.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const Block& b = blocks[i];
      for (std::size_t k = 0; k < blocks.size(); ++k) {
        const Block& c = blocks[k];
        if (k == i || c.top >= b.top || c.bottom > b.top + kMinLineStep * b.size ||
            b.top - c.bottom > kColumnStep * std::max(b.size, c.size) || overlap(c.p0, c.p1, b.p0, b.p1) <= 0) {
          continue;
        }
        if (up_[i] == kNone || c.bottom > blocks[up_[i]].bottom) up_[i] = k;
      }
    }
    // A heading: one line right above a paragraph.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (up_[i] != kNone && blocks[i].lines.size() > 1 && blocks[up_[i]].lines.size() == 1) heading_[up_[i]] = true;
    }
  }

  bool before(std::size_t ia, std::size_t ib) const {
    const Block& a = blocks_[ia];
    const Block& b = blocks_[ib];
    if (overlap(a.p0, a.p1, b.p0, b.p1) > 0) return a.top + a.bottom < b.top + b.bottom;
    if (a.p1 > b.p0) return false;
    const double gap_top = std::min(a.bottom, b.bottom);
    const double gap_bottom = std::max(a.top, b.top);
    if (gap_top >= gap_bottom) return true;
    for (std::size_t ic = 0; ic < blocks_.size(); ++ic) {
      if (ic == ia || ic == ib) continue;
      const Block& c = blocks_[ic];
      if (overlap(c.p0, c.p1, a.p0, a.p1) > 0 && overlap(c.p0, c.p1, b.p0, b.p1) > 0 &&
          overlap(c.top, c.bottom, gap_top, gap_bottom) > 0) {
        return false;
      }
    }
    if (a.top <= b.bottom) return true;
    // `a` lies wholly below `b`: it comes first only as the continuation
    // of a column of text that runs beside `b`. A lone label under a
    // heading further along, a row of table cells, or the part of a column
    // from a heading (one line over a paragraph) down, reads after it.
    if (heading_[ia]) return false;
    bool paragraph = a.lines.size() > 1;
    const Block* below = &a;
    for (std::size_t k = up_[ia], steps = 0; k != kNone && steps < blocks_.size(); k = up_[k], ++steps) {
      const Block& c = blocks_[k];
      if (k == ib || c.p1 > b.p0 || heading_[k]) return false;
      // A column keeps its width: a block reaching well past the sides of
      // the one above it is no continuation of it.
      const double slack = kColumnSlack * std::max(c.size, below->size);
      if (below->p0 < c.p0 - slack || below->p1 > c.p1 + slack) return false;
      paragraph = paragraph || c.lines.size() > 1;
      if (c.top <= b.bottom) return paragraph;
      below = &c;
    }
    return false;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const std::vector<Block>& blocks_;
  std::vector<std::size_t> up_;
  std::vector<bool> heading_;
};

// For each block, the blocks that read after it.
std::vector<std::vector<std::size_t>> successors(const std::vector<Block>& blocks) {
  const BlockOrder relation(blocks);
  std::vector<std::vector<std::size_t>> after(blocks.size());
  for (std::size_t a = 0; a < blocks.size(); ++a) {
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      if (a != b && relation.before(a, b)) after[a].push_back(b);
    }
  }
  return after;
}

// Blocks in reading order: a topological order of `before`, taking the
// highest (then leftmost) block among those whose predecessors are out.
// A cycle is broken at its highest block.
std::vector<std::size_t> reading_order(const std::vector<Block>& blocks) {
  const std::size_t n = blocks.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  const auto key_less = [&](std::size_t a, std::size_t b) {
    if (blocks[a].top != blocks[b].top) return blocks[a].top < blocks[b].top;
    return blocks[a].p0 < blocks[b].p0;
  };
  if (n < 2 || n > kMaxOrderedBlocks) {
    std::stable_sort(order.begin(), order.end(), key_less);
    return order;
  }
  std::vector<std::vector<std::size_t>> after = successors(blocks);
  std::vector<std::size_t> pending(n, 0);
  for (const auto& list : after) {
    for (std::size_t b : list) ++pending[b];
  }
  const auto later = [&](std::size_t a, std::size_t b) { return key_less(b, a); };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> ready(later);
  for (std::size_t k = 0; k < n; ++k) {
    if (pending[k] == 0) ready.push(k);
  }
  std::vector<bool> done(n, false);
  order.clear();
  while (order.size() < n) {
    std::size_t next = n;
    while (!ready.empty() && next == n) {
      next = ready.top();
      ready.pop();
      if (done[next]) next = n;
    }
    if (next == n) {
      for (std::size_t k = 0; k < n; ++k) {
        if (!done[k] && (next == n || key_less(k, next))) next = k;
      }
    }
    done[next] = true;
    order.push_back(next);
    for (std::size_t b : after[next]) {
      if (pending[b] > 0 && --pending[b] == 0 && !done[b]) ready.push(b);
    }
  }
  return order;
}

// Block `b` with its extent in the coordinates of direction `to`: along
// and across that direction's lines.
Block turned_to(Block b, const Direction& to) {
  const auto [fx, fy] = b.axis;
  const auto [tx, ty] = to;
  double p0 = HUGE_VAL, p1 = -HUGE_VAL, q0 = HUGE_VAL, q1 = -HUGE_VAL;
  for (const double p : {b.p0, b.p1}) {
    for (const double q : {b.top, b.bottom}) {
      // Along and across `from` back to page space, then onto `to`.
      const double x = p * fx + q * fy, y = p * fy - q * fx;
      const double tp = x * tx + y * ty, tq = x * ty - y * tx;
      p0 = std::min(p0, tp);
      p1 = std::max(p1, tp);
      q0 = std::min(q0, tq);
      q1 = std::max(q1, tq);
    }
  }
  b.p0 = p0;
  b.p1 = p1;
  b.top = q0;
  b.bottom = q1;
  return b;
}

void append(TracedText& out, std::string_view text, std::size_t glyph) {
  out.text += text;
  out.glyph.insert(out.glyph.end(), text.size(), glyph);
}

// Whether a blank parts word `w` from the word before it on its line.
bool spaced(const Word& prev, const Word& w) {
  const double gap = w.p0 - prev.p1;
  const double em = std::max(prev.size, w.size);
  // Where a raised or lowered run meets the baseline, any visible gap
  // separates words.
  const bool shifted = std::abs(w.q - prev.q) > kBaselineBreak * em;
  // The blank drawn after `prev` parts it from `w` only when `w` starts
  // where the blank does or further: a blank drawn past `w` (the strings
  // of a formula drawn out of order) lies between other words.
  const bool blank_between = prev.space_after && gap > -kWordGap * em && w.p0 > prev.space_at - kWordGap * em;
  return gap > kWordGap * em || blank_between || (shifted && gap > kShiftGap * em);
}

void append_line(TracedText& out, const Line& line, const WordText& store) {
  const Word* prev = nullptr;
  for (const Word& w : line.words) {
    if (prev != nullptr && spaced(*prev, w)) append(out, " ", TracedText::kNoGlyph);
    out.text += w.text(store);
    const std::span<const std::size_t> from = w.from(store);
    out.glyph.insert(out.glyph.end(), from.begin(), from.end());
    prev = &w;
  }
}

}  // namespace

bool ends_hyphenated(std::string_view text) {
  if (text.size() < 2 || text.back() != '-') return false;
  const std::size_t space = text.find_last_of(' ');
  const std::string_view word = text.substr(space == std::string_view::npos ? 0 : space + 1);
  // A letter before the hyphen: "-" alone or "--" are no broken words.
  if (word.size() < 2) return false;
  const char before = word[word.size() - 2];
  return is_ascii_letter(before) || static_cast<unsigned char>(before) >= 0x80;
}

std::string join_broken_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = trim_unicode_white_space(lines[i]);
    if (line.empty()) continue;
    if (!out.empty()) {
      if (ends_hyphenated(out)) {
        out.pop_back();
      } else {
        out += ' ';
      }
    }
    out += line;
  }
  return out;
}

namespace {

void append_block(TracedText& out, const Block& block, const WordText& store) {
  TracedText line_text;
  for (std::size_t i = 0; i < block.lines.size(); ++i) {
    line_text.text.clear();
    line_text.glyph.clear();
    append_line(line_text, block.lines[i], store);
    const bool joined = i + 1 < block.lines.size() && ends_hyphenated(line_text.text);
    if (joined) {
      line_text.text.pop_back();
      line_text.glyph.pop_back();
    }
    out.text += line_text.text;
    out.glyph.insert(out.glyph.end(), line_text.glyph.begin(), line_text.glyph.end());
    if (i + 1 < block.lines.size() && !joined) append(out, "\n", TracedText::kNoGlyph);
  }
}

// The page's blocks of every direction, turned to the direction with the
// most text, and their reading order.
struct PageBlocks {
  WordText words;
  std::vector<Block> blocks;
  std::vector<std::size_t> order;
};

PageBlocks read_blocks(const std::vector<PlacedGlyph>& glyphs) {
  Directions directions;
  PageBlocks page;
  std::vector<Word> words = build_words(glyphs, directions, page.words);
  std::vector<std::vector<Word>> by_direction(directions.size());
  for (Word& w : words) by_direction[w.rot].push_back(std::move(w));
  std::vector<std::vector<Block>> groups(directions.size());
  std::vector<std::size_t> chars(directions.size(), 0);
  for (std::size_t r = 0; r < directions.size(); ++r) {
    if (by_direction[r].empty()) continue;
    groups[r] = build_blocks(build_lines(std::move(by_direction[r]), page.words));
    for (const Block& b : groups[r]) chars[r] += b.chars;
  }
  // The direction with the most text reads the page; blocks turned to
  // another direction take their place among its blocks by where they lie
  // on the page.
  const auto primary = static_cast<std::size_t>(std::max_element(chars.begin(), chars.end()) - chars.begin());
  page.blocks = std::move(groups[primary]);
  for (std::size_t r = 0; r < directions.size(); ++r) {
    if (r == primary) continue;
    for (Block& b : groups[r]) page.blocks.push_back(turned_to(std::move(b), directions[primary]));
  }
  page.order = reading_order(page.blocks);
  return page;
}

// The page-space box of the stretch p0..p1 along direction `axis` of a run
// of size `size` on baseline `q`.
void page_box(const Direction& axis, double p0, double p1, double q, double size, double& x0, double& y0, double& x1,
              double& y1) {
  const auto [ex, ey] = axis;
  x0 = y0 = HUGE_VAL;
  x1 = y1 = -HUGE_VAL;
  for (const double p : {p0, p1}) {
    for (const double across : {q - kAscent * size, q + kDescent * size}) {
      const double x = p * ex + across * ey, y = p * ey - across * ex;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
}

ReadLine read_line(const Line& line, const WordText& store) {
  ReadLine out;
  TracedText text;
  append_line(text, line, store);
  out.text = std::move(text.text);
  page_box(line.axis, line.p0, line.p1, line.q, line.size, out.x0, out.y0, out.x1, out.y1);
  const auto [ex, ey] = line.axis;
  out.origin_x = line.p0 * ex + line.q * ey;
  out.origin_y = line.p0 * ey - line.q * ex;
  out.dir_x = ex;
  out.dir_y = ey;
  out.size = line.size;
  const Word* prev = nullptr;
  for (const Word& w : line.words) {
    ReadWord& r = out.words.emplace_back();
    r.text = w.text(store);
    page_box(w.axis, w.p0, w.p1, w.q, w.size, r.x0, r.y0, r.x1, r.y1);
    r.size = w.size;
    const std::span<const std::size_t> from = w.from(store);
    r.first_glyph = from.empty() ? 0 : from.front();
    // The word's glyphs, each once: a glyph's bytes stand together.
    r.glyphs.reserve(from.size());
    for (const std::size_t g : from) {
      if (r.glyphs.empty() || r.glyphs.back() != g) r.glyphs.push_back(g);
    }
    r.space_before = prev != nullptr && spaced(*prev, w);
    prev = &w;
  }
  return out;
}

}  // namespace

std::string read_placed_glyphs(const std::vector<PlacedGlyph>& glyphs) {
  return read_placed_glyphs_traced(glyphs).text;
}

TracedText read_placed_glyphs_traced(const std::vector<PlacedGlyph>& glyphs) {
  const PageBlocks page = read_blocks(glyphs);
  TracedText out;
  for (std::size_t k : page.order) {
    if (!out.text.empty()) append(out, "\n\n", TracedText::kNoGlyph);
    append_block(out, page.blocks[k], page.words);
  }
  const std::string_view kept = trim_unicode_white_space(out.text);
  if (kept.empty()) return {};
  const auto start = static_cast<std::ptrdiff_t>(kept.data() - out.text.data());
  out.glyph.erase(out.glyph.begin() + start + static_cast<std::ptrdiff_t>(kept.size()), out.glyph.end());
  out.glyph.erase(out.glyph.begin(), out.glyph.begin() + start);
  out.text = std::string(kept);
  return out;
}

std::vector<ReadBlock> read_placed_blocks(const std::vector<PlacedGlyph>& glyphs) {
  const PageBlocks page = read_blocks(glyphs);
  std::vector<ReadBlock> out;
  for (std::size_t k : page.order) {
    const Block& b = page.blocks[k];
    ReadBlock& r = out.emplace_back();
    TracedText text;
    append_block(text, b, page.words);
    r.text = std::move(text.text);
    r.size = b.size;
    r.x0 = r.y0 = HUGE_VAL;
    r.x1 = r.y1 = -HUGE_VAL;
    for (const Line& line : b.lines) {
      ReadLine l = read_line(line, page.words);
      l.continues = &line != &b.lines.back() && ends_hyphenated(l.text);
      r.x0 = std::min(r.x0, l.x0);
      r.y0 = std::min(r.y0, l.y0);
      r.x1 = std::max(r.x1, l.x1);
      r.y1 = std::max(r.y1, l.y1);
      r.lines.push_back(std::move(l));
    }
  }
  return out;
}

}  // namespace parvela::engine
