#include "engine/text_edit/text_line_carry.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "engine/content/content_processor.h"
#include "engine/content/graphics.h"
#include "engine/content/text_show.h"
#include "engine/syntax/content_writer.h"
#include "engine/text_edit/text_show_scanner.h"

namespace parvela::engine::text_edit {

namespace {

// A show this far off the line's baseline, in ems, still belongs to it:
// superscripts and footnote marks sit about half an em up.
constexpr double kLineBandEm = 0.6;
// How far before the end of the old text a following show may start (a
// mark kerned under the last letter).
constexpr double kOverlapEm = 0.3;
// Moves smaller than this (stream units) are left alone: rounding.
constexpr double kNegligible = 0.01;

bool is_positioning(ContentOperator op) {
  using enum ContentOperator;
  switch (op) {
    case BeginText: case EndText: case TextMove: case TextMoveLeading: case TextMatrix: case NextLine:
    case NextLineShow: case SpacingNextLineShow:
      return true;
    default:
      return false;
  }
}

bool is_show(ContentOperator op) {
  using enum ContentOperator;
  return op == ShowText || op == ShowTextArray || op == NextLineShow || op == SpacingNextLineShow;
}

class ShowPlacer final : public ContentConsumer {
 public:
  ShowPlacer(const PageFontTable& fonts, std::string_view initial_font)
      : fonts_(fonts), state_(InterpretLimits{}) {
    state_.text.font_name = initial_font;
  }

  std::vector<PlacedShow> run(ByteSpan content) {
    ContentProcessor processor(state_, *this);
    processor_ = &processor;
    processor.run(content);
    return std::move(shows_);
  }

  const FontInfo* font(std::string_view name) override {
    const auto it = fonts_.find(name);
    return it == fonts_.end() ? nullptr : &it->second;
  }

  bool begin(const ContentOperation& op) override {
    if (codes_ > kMaxScannedCodes) {
      processor_->stop();
      return false;
    }
    if (is_show(op.op)) {
      PlacedShow show;
      show.start = op.start;
      show.end = op.end;
      if (!op.operands.empty()) {
        show.operand_start = op.operands.back().start;
        show.operand_end = op.operands.back().end;
      }
      show.array = op.op == ContentOperator::ShowTextArray;
      show.quoted = op.op == ContentOperator::NextLineShow || op.op == ContentOperator::SpacingNextLineShow;
      show.continues = !positioned_ && !show.quoted;
      place(show);
      shows_.push_back(std::move(show));
      in_show_ = true;
      positioned_ = false;
    } else if (is_positioning(op.op)) {
      positioned_ = true;
    }
    return true;
  }

  void end(const ContentOperation& op) override {
    if (is_show(op.op)) in_show_ = false;
  }

  void show(const ContentOperation&, ShownString& shown) override {
    if (!in_show_ || shows_.empty()) return;
    PlacedShow& show = shows_.back();
    // A quote operator moved to its line before its string.
    if (show.quoted && show.strings.empty()) place(show);
    const Matrix m = matrix_concat(state_.text.text_matrix, state_.graphics.ctm);
    PlacedString placed;
    placed.start = apply_matrix(m, {0, 0});
    placed.end = apply_matrix(m, {shown.advance, 0});
    const DecodedRun& run = shown.run;
    for (std::size_t i = 0; i < run.advances.size(); ++i) {
      if (i >= run.codes.size() || run.codes[i] != kNoCode || placed.advances.empty()) {
        placed.advances.push_back(run.advances[i]);
      } else {
        placed.advances.back() += run.advances[i];
      }
    }
    codes_ += placed.advances.size();
    show.strings.push_back(std::move(placed));
  }

  void adjust(const ContentOperation&, const ContentToken& number) override {
    if (!in_show_ || shows_.empty()) return;
    PlacedShow& show = shows_.back();
    const double value = number.number_or_zero();
    if (show.gap || show.strings.empty() || value > -kLineGutterEm * 1000) return;
    show.gap = PlacedShow::Gap{number.start, number.end, value, show.strings.size()};
  }

 private:
  void place(PlacedShow& show) const {
    const TextState& ts = state_.text;
    const Matrix m = matrix_concat(ts.text_matrix, state_.graphics.ctm);
    show.origin = apply_matrix(m, {0, 0});
    show.scale = std::hypot(m[0], m[1]);
    if (show.scale > 0) show.ux = m[0] / show.scale, show.uy = m[1] / show.scale;
    show.height = std::fabs(ts.font_size) * std::hypot(m[2], m[3]);
    show.font_size = ts.font_size;
    show.horizontal_scaling = ts.horizontal_scaling;
    const auto it = fonts_.find(ts.font_name);
    show.measured = it != fonts_.end();
    show.vertical = show.measured && it->second.vertical();
  }

  const PageFontTable& fonts_;
  ContentState state_;
  ContentProcessor* processor_ = nullptr;
  std::vector<PlacedShow> shows_;
  bool positioned_ = true;
  bool in_show_ = false;
  std::size_t codes_ = 0;
};

double dot(Point a, double ux, double uy) { return a.x * ux + a.y * uy; }
Point minus(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }

bool intersects(const PlacedShow& show, std::uint64_t begin, std::uint64_t end) {
  return show.start < end && show.end > begin;
}

// Where the edited text ends in `show`: after string `string` (the last
// one when none), less its last `codes_after` codes.
std::optional<Point> text_end(const PlacedShow& show, std::optional<std::size_t> string, std::size_t codes_after) {
  if (show.strings.empty()) return std::nullopt;
  const std::size_t at = string.value_or(show.strings.size() - 1);
  if (at >= show.strings.size()) return std::nullopt;
  const PlacedString& s = show.strings[at];
  if (codes_after > s.advances.size()) return std::nullopt;
  double back = 0;
  for (std::size_t k = s.advances.size() - codes_after; k < s.advances.size(); ++k) back += s.advances[k];
  return Point{s.end.x - back * show.scale * show.ux, s.end.y - back * show.scale * show.uy};
}

// The line of the edited text: its baseline through the old end, its
// direction and size.
struct Line {
  Point end;
  double ux = 1, uy = 0;
  double height = 0;
  double along(Point p) const { return dot(minus(p, end), ux, uy); }
  double across(Point p) const { return dot(minus(p, end), -uy, ux); }
};

// The original shows that continue the line after the old end, in the
// order of the content: those starting on its band at or after the end and
// reached from it without a gutter-wide gap.
std::vector<bool> following_shows(const std::vector<PlacedShow>& shows, std::size_t first_edited,
                                  std::size_t last_edited, const Line& line) {
  struct Candidate {
    std::size_t index;
    double from, to;
  };
  std::vector<Candidate> candidates;
  const double em = line.height;
  for (std::size_t i = 0; i < shows.size(); ++i) {
    const PlacedShow& s = shows[i];
    if ((i >= first_edited && i <= last_edited) || s.vertical || s.strings.empty() || s.scale <= 0) continue;
    // Parallel to the line, same way round.
    if (std::fabs(s.ux * line.uy - s.uy * line.ux) > 0.02 || s.ux * line.ux + s.uy * line.uy < 0) continue;
    const Point start = s.strings.front().start;
    if (std::fabs(line.across(start)) > kLineBandEm * em) continue;
    const double from = line.along(start);
    if (from < -kOverlapEm * em) continue;
    double to = from;
    const std::size_t on_line = s.gap ? s.gap->strings_before : s.strings.size();
    for (std::size_t k = 0; k < on_line; ++k) to = std::max(to, line.along(s.strings[k].end));
    candidates.push_back({i, from, to});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.from < b.from; });
  std::vector<bool> member(shows.size(), false);
  double edge = 0;
  for (const Candidate& c : candidates) {
    if (c.from - edge > kLineGutterEm * em) break;
    member[c.index] = true;
    edge = std::max(edge, c.to);
  }
  return member;
}

struct Splice {
  std::uint64_t begin, end;
  std::string text;
};

// Text space per thousandth of an em of an array adjustment.
double adjustment_unit(const PlacedShow& show) { return show.font_size * show.horizontal_scaling / 100.0 / 1000.0; }

// The operator moved along its baseline by `by` text-space units: a
// leading adjustment in its array (a lone string becomes one).
std::optional<Splice> moved_show(ByteSpan content, const PlacedShow& show, double by) {
  const double unit = adjustment_unit(show);
  if (show.quoted || unit == 0 || !std::isfinite(by) || show.operand_end > content.size() ||
      show.operand_start >= show.operand_end) {
    return std::nullopt;
  }
  const std::string adjustment = format_content_number(-by / unit, NumberFormat::trimmed(2));
  if (show.array) {
    if (content[show.operand_start] != '[') return std::nullopt;
    return Splice{show.operand_start + 1, show.operand_start + 1, adjustment + " "};
  }
  const std::string operand(as_text(content.subspan(show.operand_start, show.operand_end - show.operand_start)));
  return Splice{show.operand_start, show.end, "[" + adjustment + " " + operand + "] TJ"};
}

Bytes apply_splices(ByteSpan content, const std::vector<Splice>& splices) {
  Bytes out;
  out.reserve(content.size() + splices.size() * 16);
  std::uint64_t copied = 0;
  for (const Splice& s : splices) {
    out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(copied),
               content.begin() + static_cast<std::ptrdiff_t>(s.begin));
    out.insert(out.end(), s.text.begin(), s.text.end());
    copied = s.end;
  }
  out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(copied), content.end());
  return out;
}

}  // namespace

std::vector<PlacedShow> place_text_shows(ByteSpan content, const PageFontTable& fonts, std::string_view initial_font) {
  return ShowPlacer(fonts, initial_font).run(content);
}

Bytes carry_line_after(ByteSpan original, const TextRewrite& rewrite, const PageFontTable& fonts,
                       std::string_view initial_font) {
  const ByteSpan written = rewrite.content;
  const std::vector<PlacedShow> before = place_text_shows(original, fonts, initial_font);
  const std::vector<PlacedShow> after = place_text_shows(written, fonts, initial_font);
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t first_old = kNone, last_old = kNone, new_show = kNone;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!intersects(before[i], rewrite.old_begin, rewrite.old_end)) continue;
    if (first_old == kNone) first_old = i;
    last_old = i;
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (intersects(after[i], rewrite.new_begin, rewrite.new_end)) new_show = i;
  }
  const Bytes unchanged(written.begin(), written.end());
  if (last_old == kNone || new_show == kNone) return unchanged;
  const PlacedShow& edited = before[last_old];
  // A text in a font the table lacks was not measured: its end is unknown.
  if (edited.vertical || edited.scale <= 0 || !edited.measured || !after[new_show].measured) return unchanged;
  const auto old_end = text_end(edited, rewrite.old_string, rewrite.old_codes_after);
  const auto new_end = text_end(after[new_show], rewrite.new_string, rewrite.new_codes_after);
  if (!old_end || !new_end) return unchanged;
  const Line line{*old_end, edited.ux, edited.uy, edited.height};
  const double change = line.along(*new_end);
  const std::vector<bool> member = following_shows(before, first_old, last_old, line);

  // Each show of the rewritten content that was in the original is put
  // where the line wants it: moved by the change when it follows the text,
  // else where it was. What stands there now is measured, plus the moves
  // already given to the shows it continues from.
  const std::int64_t growth =
      static_cast<std::int64_t>(written.size()) - static_cast<std::int64_t>(original.size());
  std::vector<Splice> splices;
  double pending = 0;  // text-space units, along the current show's baseline
  std::size_t k = 0;   // the next original show to pair
  for (const PlacedShow& now : after) {
    if (!now.continues) pending = 0;
    if (intersects(now, rewrite.new_begin, rewrite.new_end)) continue;
    const std::int64_t old_start =
        static_cast<std::int64_t>(now.start) - (now.start >= rewrite.new_end ? growth : 0);
    while (k < before.size() && static_cast<std::int64_t>(before[k].start) < old_start) ++k;
    if (k >= before.size() || static_cast<std::int64_t>(before[k].start) != old_start) continue;
    const PlacedShow& was = before[k];
    if (now.vertical || now.scale <= 0) continue;
    const double want = member[k] ? change * (now.ux * line.ux + now.uy * line.uy) : 0;
    const double have = dot(minus(now.origin, was.origin), now.ux, now.uy) + pending * now.scale;
    const double by = (want - have) / now.scale;
    if (std::fabs(want - have) > kNegligible) {
      if (auto splice = moved_show(written, now, by)) {
        splices.push_back(std::move(*splice));
        pending += by;
      }
    }
    // A moved array that jumps a gutter takes the move back there, so
    // the text past the gap stays.
    const double unit = adjustment_unit(now);
    if (std::fabs(want) > kNegligible && now.gap && unit != 0 && now.array) {
      const double back = want / now.scale;
      splices.push_back({now.gap->start, now.gap->end,
                         format_content_number(now.gap->value + back / unit, NumberFormat::trimmed(2))});
      pending -= back;
    }
  }
  if (splices.empty()) return unchanged;
  return apply_splices(written, splices);
}

}  // namespace parvela::engine::text_edit
