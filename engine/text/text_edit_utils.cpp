#include "engine/text/text_edit_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "engine/content/content_processor.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/strings.h"
#include "engine/text/text_codecs.h"

namespace parvela::engine {

namespace {

// The positions of a stream that lie below the threshold, found as a
// consumer of the content processor: path coordinates, the matrices that
// place an image or form, and the text lines, whose moves into and out of
// the shifted part are rewritten.
class ContentShifter final : public ContentConsumer {
 public:
  ContentShifter(ByteSpan content, double threshold, double delta, HorizontalExtent within)
      : content_(content), threshold_(threshold), delta_(delta), within_(within), state_(InterpretLimits{}) {}

  std::vector<Replacement> run() {
    ContentProcessor(state_, *this).run(content_);
    end_path();
    return std::move(replacements_);
  }

  const FontInfo* font(std::string_view) override { return nullptr; }

  // Reads line positions and matrices only.
  bool reads_shown_text() const override { return false; }

  bool begin(const ContentOperation& op) override {
    using enum ContentOperator;
    if (!builds_path(op)) end_path();
    // A "cm" moves only when the operation after it places an object: any
    // other sets up the space of what follows (often the whole page),
    // whose own positions move.
    if (placing_) {
      if ((op.is_inline_image() || op.op == XObject) && within(placing_->left, placing_->right)) shift(placing_->y);
      placing_.reset();
    }
    if (op.is_inline_image()) return true;
    // Quote operators are not followed: callers expand them first.
    if (op.op == NextLineShow || op.op == SpacingNextLineShow) return false;
    collect_numbers(op.all_operands);
    const std::size_t n = numbers_.size();
    switch (op.op) {
      case MoveTo: case LineTo:
        if (n >= 2) path_point(numbers_[n - 2].value, numbers_[n - 1]);
        break;
      case CurveTo:
        if (n >= 6) {
          path_point(numbers_[n - 6].value, numbers_[n - 5]);
          path_point(numbers_[n - 4].value, numbers_[n - 3]);
          path_point(numbers_[n - 2].value, numbers_[n - 1]);
        }
        break;
      case CurveV: case CurveY:
        if (n >= 4) path_point(numbers_[n - 4].value, numbers_[n - 3]), path_point(numbers_[n - 2].value, numbers_[n - 1]);
        break;
      case Rect:
        if (n >= 4) {
          path_point(numbers_[n - 4].value, numbers_[n - 3]);
          path_.left = std::min(path_.left, numbers_[n - 4].value + numbers_[n - 2].value);
          path_.right = std::max(path_.right, numbers_[n - 4].value + numbers_[n - 2].value);
        }
        break;
      case Concat:
        if (n >= 6) {
          const double e = numbers_[n - 2].value, a = numbers_[n - 6].value;
          placing_ = Placing{numbers_[n - 1], std::min(e, e + a), std::max(e, e + a)};
        }
        break;
      case TextMatrix:
        if (n >= 6 && within(numbers_[n - 2].value, numbers_[n - 2].value)) shift(numbers_[n - 1]);
        break;
      default:
        break;
    }
    return true;
  }

  void end(const ContentOperation& op) override {
    const std::size_t n = numbers_.size();
    using enum ContentOperator;
    switch (op.op) {
      case BeginText:
        set_moved(false);
        break;
      case TextMatrix:
        if (n >= 6) set_moved(line_moves());
        break;
      case TextMove: case TextMoveLeading:
        if (n >= 2) {
          const OperandRecord& ty = numbers_[n - 1];
          const bool now_below = line_moves();
          if (now_below != moved()) {
            const double d = line_delta();
            const double value = now_below ? ty.value - d : ty.value + d;
            replacements_.push_back({ty.start, ty.end, format_pdf_number(value)});
          }
          set_moved(now_below);
        }
        break;
      case NextLine: {
        const bool now_below = line_moves();
        if (now_below != moved()) {
          const double leading = state_.text.leading;
          const double d = line_delta();
          const double v = now_below ? -leading - d : -leading + d;
          ContentWriter move(NumberFormat::snapped(4));
          replacements_.push_back({op.token->start, op.token->end, move.text_move(0, v).take_spliced()});
        }
        set_moved(now_below);
        break;
      }
      default:
        break;
    }
  }

 private:
  // The numbers an operator takes: the run of numbers just before it.
  void collect_numbers(std::span<const ContentToken> operands) {
    numbers_.clear();
    for (const ContentToken& t : operands) {
      if (t.is_number()) {
        numbers_.push_back({t.start, t.end, t.number_or_zero()});
      } else {
        numbers_.clear();
      }
    }
  }

  void shift(const OperandRecord& operand) { shift_operand(threshold_, delta_, replacements_, operand); }
  bool below(double y) const { return threshold_ > y; }
  // Whether something from `left` to `right` lies in the extent that moves.
  bool within(double left, double right) const { return left >= within_.left && right <= within_.right; }
  double line_y() const { return state_.text.line_matrix[5]; }
  // A text line moves when it starts below the threshold inside the extent.
  bool line_moves() const {
    const double x = state_.text.line_matrix[4];
    return below(line_y()) && within(x, x);
  }

  static bool builds_path(const ContentOperation& op) {
    using enum ContentOperator;
    switch (op.op) {
      case MoveTo: case LineTo: case CurveTo: case CurveV: case CurveY: case Rect: case ClosePath:
        return true;
      default:
        return false;
    }
  }
  // A path moves as a whole, or not at all when part of it lies outside
  // the extent (a rule across both columns): its points are kept until the
  // path ends.
  void path_point(double x, const OperandRecord& y) {
    path_.left = std::min(path_.left, x);
    path_.right = std::max(path_.right, x);
    shift_operand(threshold_, delta_, path_.replacements, y);
  }
  void end_path() {
    if (within(path_.left, path_.right)) {
      replacements_.insert(replacements_.end(), path_.replacements.begin(), path_.replacements.end());
    }
    path_ = Path{};
  }
  // Whether the line in force has been moved: kept in the processor's
  // consumer mark, so "q" saves it with the line matrix and "Q" restores
  // both together.
  bool moved() const { return state_.consumer_mark != 0; }
  void set_moved(bool moved) { state_.consumer_mark = moved ? 1 : 0; }
  // The shift in the units of a line move: a line matrix that scales its
  // y axis (and does not turn it) takes the shift divided by that scale.
  double line_delta() const {
    const Matrix& m = state_.text.line_matrix;
    if (m[1] != 0 || m[2] != 0 || !std::isfinite(m[3]) || std::fabs(m[3]) < 1e-9) return delta_;
    return delta_ / m[3];
  }

  struct Path {
    double left = std::numeric_limits<double>::infinity();
    double right = -std::numeric_limits<double>::infinity();
    std::vector<Replacement> replacements;
  };
  // The translation of a "cm" and the horizontal extent of the unit square
  // it places.
  struct Placing {
    OperandRecord y;
    double left = 0, right = 0;
  };

  ByteSpan content_;
  double threshold_;
  double delta_;
  HorizontalExtent within_;
  ContentState state_;
  std::vector<OperandRecord> numbers_;
  std::optional<Placing> placing_;
  Path path_;
  std::vector<Replacement> replacements_;
};

}  // namespace

void shift_operand(double threshold, double delta, std::vector<Replacement>& replacements,
                   const OperandRecord& operand) {
  if (threshold > operand.value) {
    replacements.push_back({operand.start, operand.end, format_pdf_number(operand.value - delta)});
  }
}

Bytes apply_replacements(ByteSpan content, const std::vector<Replacement>& replacements) {
  // One forward pass gives what applying them from the last to the first
  // would, without moving the tail once per replacement.
  Bytes out;
  out.reserve(content.size());
  std::uint64_t copied = 0;
  for (const Replacement& r : replacements) {
    if (r.start < copied || r.start > r.end || r.end > content.size()) continue;
    out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(copied),
               content.begin() + static_cast<std::ptrdiff_t>(r.start));
    out.insert(out.end(), r.text.begin(), r.text.end());
    copied = r.end;
  }
  out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(copied), content.end());
  return out;
}

Bytes shift_content_below(ByteSpan content, double threshold, double delta, HorizontalExtent within) {
  return apply_replacements(content, ContentShifter(content, threshold, delta, within).run());
}

bool span_in_region(std::string_view text, double x, double y, double width, double height, const TextRegion& region) {
  if (text.empty()) return false;
  const double centre = y + height / 2;
  return x + width >= region.left - region.horizontal_tolerance && x <= region.right + region.horizontal_tolerance &&
         centre >= region.bottom - region.vertical_tolerance && centre <= region.top + region.vertical_tolerance;
}

std::vector<bool> changed_line_flags(const std::vector<std::string>& old_lines,
                                     const std::vector<std::string>& new_lines) {
  std::vector<bool> out;
  const std::size_t n = std::min(old_lines.size(), new_lines.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(trim_unicode_white_space(old_lines[i]) != trim_unicode_white_space(new_lines[i]));
  return out;
}

std::vector<std::uint16_t> collect_u16_codes(ByteSpan bytes) {
  std::vector<std::uint16_t> out;
  out.reserve(bytes.size() / 2 + 1);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    if (i + 1 < bytes.size()) {
      out.push_back(static_cast<std::uint16_t>((bytes[i] << 8) | bytes[i + 1]));
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

}  // namespace parvela::engine
