/*
 * Applies content operators to the graphics and text state between the consumer's begin and end
 * hooks. Text operators branch off to a second switch, which also decodes shown strings and moves
 * the text matrix past them. Operands wait in a stack of reused slots, so the spans an operation
 * holds are good only until that stack is cleared and refilled. State that needs resources is left
 * to the consumer, which writes it into the same graphics state.
 */
#include "engine/content/content_processor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/syntax/log.h"

namespace parvela::engine {

namespace {

constexpr std::string_view kLog = "parvela::content::interpreter";

using content_detail::kAllOperands;
using content_detail::kOperandCounts;

static_assert(content_operator("scn") == ContentOperator::FillColorN);
static_assert(content_operator("T*") == ContentOperator::NextLine);
static_assert(content_operator("xyz") == ContentOperator::Unknown);

double num(const ContentToken& t) { return t.number_or_zero(); }

bool all_numbers(std::span<const ContentToken> ops) {
  return std::all_of(ops.begin(), ops.end(), [](const ContentToken& t) { return t.is_number(); });
}

// Reads six operands without checking; callers must have tested the size.
Matrix matrix_of(std::span<const ContentToken> ops) {
  return {num(ops[0]), num(ops[1]), num(ops[2]), num(ops[3]), num(ops[4]), num(ops[5])};
}

// A number truncated toward zero into 64 bits, saturating; NaN and
// non-numbers give 0.
std::int64_t integer_value(const ContentToken& t) {
  if (t.kind == ContentToken::Kind::Integer) return t.integer;
  if (t.kind != ContentToken::Kind::Real || std::isnan(t.real)) return 0;
  // As a double this literal rounds up to 2^63, one past the largest int64, so the comparison
  // below must be >= to keep the final cast in range.
  constexpr double kLimit = 9223372036854775807.0;
  if (t.real >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (t.real <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(t.real);
}

std::uint8_t cap_or_join(const ContentToken& t) {
  const std::int64_t v = integer_value(t);
  return v == 1 || v == 2 ? static_cast<std::uint8_t>(v) : 0;
}

// Restarts the text matrix from the moved line start, which discards the advances of strings shown
// on the old line.
void move_line(TextState& ts, double tx, double ty) {
  ts.line_matrix = matrix_concat(translation_matrix(tx, ty), ts.line_matrix);
  ts.text_matrix = ts.line_matrix;
}

// Space, colour and pattern change together, so a pattern set earlier cannot outlive the switch to
// a device colour. RGB and CMYK with too few operands return before touching any of them; gray
// without an operand becomes 0, black.
void set_device_color(GraphicsState& gs, ContentOperator op, std::span<const ContentToken> ops) {
  using enum ContentOperator;
  const bool stroke = op == StrokeGray || op == StrokeRgb || op == StrokeCmyk;
  ColorSpace space;
  Rgba color;
  if (op == StrokeGray || op == FillGray) {
    const double v = ops.empty() ? 0.0 : num(ops[0]);
    space = ColorSpace::device_gray();
    color = {v, v, v, 1};
  } else if (op == StrokeRgb || op == FillRgb) {
    if (ops.size() < 3) return;
    space = ColorSpace::device_rgb();
    color = {num(ops[0]), num(ops[1]), num(ops[2]), 1};
  } else {
    if (ops.size() < 4) return;
    space = ColorSpace::device_cmyk();
    color = cmyk_to_rgba(num(ops[0]), num(ops[1]), num(ops[2]), num(ops[3]));
  }
  (stroke ? gs.stroke_color_space : gs.fill_color_space) = space;
  (stroke ? gs.stroke_color : gs.fill_color) = color;
  (stroke ? gs.stroke_pattern : gs.fill_pattern).reset();
}

// Static because a processor without a budget keeps a reference to these limits.
const InterpretLimits& default_limits() {
  static const InterpretLimits limits;
  return limits;
}

}  // namespace

void note_budget_exhausted(InterpretBudget& budget, std::string_view what, std::uint64_t limit) {
  if (budget.exhausted) return;
  budget.exhausted = true;
  log::warn(kLog, fmt::format("content interpretation stopped: {} limit of {} reached", what, limit));
}

// Returns a slot that is not yet an operand; until commit() the next call hands out the same one.
// With a limit of 4096 and 4096 operands held, the newest 2048 move to the front and the size
// drops to 2048.
ContentToken& OperandStack::next_slot() {
  if (size_ >= max_size_) {
    // Only the last operands matter to any operator: drop the older half in
    // one step, which keeps pushing linear.
    const std::size_t keep = max_size_ / 2;
    std::rotate(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(size_ - keep),
                slots_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ = keep;
  }
  // Growing may reallocate, which invalidates spans and slot references taken earlier.
  if (size_ == slots_.size()) slots_.emplace_back();
  return slots_[size_];
}

// The limits are held by reference into the budget, so a given budget must outlive the processor.
ContentProcessor::ContentProcessor(ContentState& state, ContentConsumer& consumer, InterpretBudget* budget)
    : state_(state),
      consumer_(consumer),
      budget_(budget),
      limits_(budget ? budget->limits : default_limits()),
      reads_shown_text_(consumer.reads_shown_text()) {}

// run() calls this only for operators that changes_state lists, so a case added here must be added
// there too; execute() calls it for every operator the consumer accepts.
void ContentProcessor::apply(const ContentOperation& op) {
  using enum ContentOperator;
  GraphicsState& gs = state_.graphics;
  const std::span<const ContentToken> ops = op.operands;
  switch (op.op) {
    case Save:
      if (state_.save_stack.size() < limits_.max_save_depth) {
        state_.save_stack.emplace_back(clone_graphics_state(gs), state_.text);
        state_.saved_marks.push_back(state_.consumer_mark);
      } else {
        // With a limit of 1024, the 1025th open "q" is only counted, and the next "Q" takes that
        // count back without restoring anything.
        ++state_.unsaved_depth;
      }
      break;
    case Restore:
      // A "Q" past the save limit matches a "q" whose state was not kept;
      // the state then stays as it is.
      if (state_.unsaved_depth > 0) {
        --state_.unsaved_depth;
      } else if (!state_.save_stack.empty()) {
        gs = std::move(state_.save_stack.back().first);
        state_.text = std::move(state_.save_stack.back().second);
        state_.save_stack.pop_back();
        if (!state_.saved_marks.empty()) {
          state_.consumer_mark = state_.saved_marks.back();
          state_.saved_marks.pop_back();
        }
      }
      break;
    case Concat:
      if (ops.size() == 6 && all_numbers(ops)) gs.ctm = matrix_concat(matrix_of(ops), gs.ctm);
      break;
    case LineWidth: if (!ops.empty()) gs.line_width = num(ops[0]); break;
    case LineCap: if (!ops.empty()) gs.line_cap = cap_or_join(ops[0]); break;
    case LineJoin: if (!ops.empty()) gs.line_join = cap_or_join(ops[0]); break;
    case MiterLimit: if (!ops.empty()) gs.miter_limit = num(ops[0]); break;
    case Flatness: if (!ops.empty()) gs.flatness = num(ops[0]); break;
    case Dash:
      if (ops.size() < 2) break;
      if (ops[0].kind == ContentToken::Kind::Array) {
        const std::size_t n = std::min(ops[0].elements.size(), limits_.max_dash_entries);
        gs.dash_array.clear();
        for (std::size_t i = 0; i < n; ++i) gs.dash_array.push_back(num(ops[0].elements[i]));
      }
      // The phase is set even when the first operand is no array and the old dashes stay.
      gs.dash_phase = num(ops[1]);
      break;
    case ExtGState: case StrokeSpace: case FillSpace: case StrokeColor: case StrokeColorN: case FillColor:
    case FillColorN:
      consumer_.set_resource_state(op, gs);
      break;
    case StrokeGray: case FillGray: case StrokeRgb: case FillRgb: case StrokeCmyk: case FillCmyk:
      set_device_color(gs, op.op, ops);
      break;
    case BeginText: case CharSpacing: case WordSpacing: case HorizontalScaling: case Leading: case Rise:
    case RenderMode: case Font: case TextMove: case TextMoveLeading: case TextMatrix: case NextLine:
    case ShowText: case NextLineShow: case SpacingNextLineShow: case ShowTextArray:
      apply_text(op);
      break;
    default:
      break;
  }
}


void ContentProcessor::execute(const ContentToken& word) {
  ContentOperation op;
  op.token = &word;
  op.op = content_operator(word.word);
  op.start = state_.operands.size() > 0 ? state_.operands.all().front().start : word.start;
  op.end = word.end;
  // The count table and the enum come from the same macro list, so the operator's value indexes
  // its own count.
  const std::size_t count = kOperandCounts[static_cast<std::size_t>(op.op)];
  op.operands = count == kAllOperands ? state_.operands.all() : state_.operands.last(count);
  op.all_operands = state_.operands.all();
  if (consumer_.begin(op)) {
    apply(op);
    consumer_.end(op);
  }
  // Must follow end(), because the operation's spans point into the stack; a skipped operator
  // drops its operands as well.
  state_.operands.clear();
}

void ContentProcessor::apply_text(const ContentOperation& op) {
  using enum ContentOperator;
  TextState& ts = state_.text;
  const std::span<const ContentToken> ops = op.operands;
  auto first_or = [&](double fallback) { return ops.empty() ? fallback : num(ops[0]); };
  switch (op.op) {
    case BeginText:
      // Only the matrices restart; font, spacing and leading carry over between text objects.
      ts.text_matrix = ts.line_matrix = kIdentityMatrix;
      break;
    case CharSpacing: ts.char_spacing = first_or(0); break;
    case WordSpacing: ts.word_spacing = first_or(0); break;
    case HorizontalScaling: ts.horizontal_scaling = first_or(100); break;
    case Leading: ts.leading = first_or(0); break;
    case Rise: ts.rise = first_or(0); break;
    case RenderMode:
      // Going through 32 unsigned bits wraps large values instead of overflowing: 4294967297
      // becomes 1.
      ts.render_mode = ops.empty() ? 0 : static_cast<std::int32_t>(static_cast<std::uint32_t>(integer_value(ops[0])));
      break;
    case Font:
      if (ops.size() < 2) break;
      if (ops[0].is_name()) ts.font_name = ops[0].bytes;
      ts.font_size = num(ops[1]);
      break;
    case TextMove:
      if (ops.size() == 2) move_line(ts, num(ops[0]), num(ops[1]));
      break;
    case TextMoveLeading:
      if (ops.size() < 2) break;
      // "0 -14 TD" sets the leading to 14, so a later "T*" moves down by the same 14.
      ts.leading = -num(ops[1]);
      move_line(ts, num(ops[0]), num(ops[1]));
      break;
    case TextMatrix:
      if (ops.size() == 6) ts.text_matrix = ts.line_matrix = matrix_of(ops);
      break;
    case NextLine:
      move_line(ts, 0, -ts.leading);
      break;
    case ShowText:
      if (!ops.empty() && ops[0].is_string()) show_string(op, current_font(), ops[0]);
      break;
    case NextLineShow:
      move_line(ts, 0, -ts.leading);
      if (!ops.empty() && ops[0].is_string()) show_string(op, current_font(), ops[0]);
      break;
    case SpacingNextLineShow:
      if (ops.size() < 3) break;
      // Both spacings must be in the text state before the string is decoded with it, and they
      // stay in force afterwards.
      ts.word_spacing = num(ops[0]);
      ts.char_spacing = num(ops[1]);
      move_line(ts, 0, -ts.leading);
      if (ops[2].is_string()) show_string(op, current_font(), ops[2]);
      break;
    case ShowTextArray:
      if (!ops.empty() && ops[0].kind == ContentToken::Kind::Array) show_array(op, ops[0]);
      break;
    default:
      break;
  }
}

const FontInfo& ContentProcessor::current_font() {
  // Static so that the returned reference stays valid when the consumer has no record.
  static const FontInfo kNoMetrics;
  const FontInfo* font = consumer_.font(state_.text.font_name);
  return font != nullptr ? *font : kNoMetrics;
}

void ContentProcessor::show_string(const ContentOperation& op, const FontInfo& font, const ContentToken& string) {
  if (!reads_shown_text_) return;
  DecodedRun run = decode_shown_text(font, state_.text, as_bytes(string.bytes));
  double sum = 0;
  // Summed before show(), since the consumer may take the advances out of the run.
  for (const double a : run.advances) sum += a;
  ShownString shown{string, font, run, sum};
  consumer_.show(op, shown);
  const Matrix shift = font.vertical() ? translation_matrix(0, sum) : translation_matrix(sum, 0);
  state_.text.text_matrix = matrix_concat(shift, state_.text.text_matrix);
}

void ContentProcessor::show_array(const ContentOperation& op, const ContentToken& array) {
  if (!reads_shown_text_) return;
  const FontInfo& font = current_font();
  const bool vertical = font.vertical();
  TextState& ts = state_.text;
  for (const ContentToken& e : array.elements) {
    if (e.is_string()) {
      show_string(op, font, e);
      continue;
    }
    if (e.is_number()) consumer_.adjust(op, e);
    // Positive numbers move back against the advance. At size 12, -250 gives 0.25 * 12 = 3; with
    // horizontal scaling 50 that becomes 1.5, while vertical text ignores the scaling.
    const double d = -num(e) / 1000.0 * ts.font_size;
    const Matrix shift =
        vertical ? translation_matrix(0, d) : translation_matrix(d * ts.horizontal_scaling / 100.0, 0);
    // The line matrix is left alone, so the next line still starts from the line's own origin.
    ts.text_matrix = matrix_concat(shift, ts.text_matrix);
  }
}

}  // namespace parvela::engine
