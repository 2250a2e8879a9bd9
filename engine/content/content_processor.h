// The content processor: the one walk over the tokens of a content stream
// that keeps the graphics and text state. It gathers operands, looks the
// operator up, applies what the operator does to the state (saves and
// restores, the matrices, line and text parameters, device colours, the
// text matrix after every shown string by the font's advances) and hands
// each operation to a consumer with its operands, the bytes it occupies and
// the state around it. What an operation paints or writes is the
// consumer's: the interpreter builds items from it, the rewriters of
// redaction and text editing copy or replace its bytes.
//
// State that depends on the resources (extended graphics states, colour
// spaces and the colours set in them) is set by the consumer through a
// hook, into the state the processor keeps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/content/content_tokenizer.h"
#include "engine/content/font_info.h"
#include "engine/content/graphics.h"
#include "engine/content/text_show.h"

namespace parvela::engine {

struct InterpretLimits {
  // Operators run and items emitted over one interpretation, nested forms
  // and pattern cells included: the bound on files that draw one form many
  // times at every level.
  std::uint64_t max_operators = 20'000'000;
  std::uint64_t max_items = 2'000'000;
  // Form XObjects drawn: the depth limit alone lets a form that draws
  // itself twice per level run 2^16 times.
  std::uint64_t max_forms = 20'000;
  // Mesh-shading triangles decoded over one page, all meshes together.
  std::uint64_t max_mesh_triangles = 2'000'000;
  // Forms inside forms, and tiling cells inside cells.
  std::uint32_t max_form_depth = 16;
  std::uint32_t max_pattern_depth = 2;
  // Saved states held at once; deeper "q"s still pair with their "Q".
  std::size_t max_save_depth = 1024;
  // Segments of the path under construction; later ones are dropped.
  std::size_t max_path_segments = std::size_t{1} << 20;
  // Operands waiting for an operator; no operator reads more than a few.
  std::size_t max_operands = 4096;
  // Dash entries kept; every "q" copies the array.
  std::size_t max_dash_entries = 256;
  // Readers of text alone leave image samples undecoded: images then draw
  // nothing.
  bool decode_images = true;
  // Renders: image XObjects are not decoded here but handed on by
  // reference, so that the painter decodes each once, at the size drawn.
  bool defer_images = false;
};

// What one interpretation has spent, shared by the nested runs it starts.
struct InterpretBudget {
  InterpretLimits limits;
  std::uint64_t operators = 0;
  std::uint64_t items = 0;
  std::uint64_t forms = 0;
  std::uint64_t mesh_triangles = 0;
  bool exhausted = false;
  // Set once the form allowance is spent: later forms draw nothing.
  bool forms_exhausted = false;
};

// Marks the budget spent and logs which limit was reached, once.
void note_budget_exhausted(InterpretBudget& budget, std::string_view what, std::uint64_t limit);

#define PV_CONTENT_OPERATORS(X)                                                                        \
  X("q", Save, 0) X("Q", Restore, 0) X("cm", Concat, 6) X("w", LineWidth, 1) X("J", LineCap, 1)       \
  X("j", LineJoin, 1) X("M", MiterLimit, 1) X("d", Dash, kAllOperands) X("ri", Intent, 1)             \
  X("i", Flatness, 1) X("gs", ExtGState, 1) X("m", MoveTo, 2) X("l", LineTo, 2) X("c", CurveTo, 6)   \
  X("v", CurveV, 4) X("y", CurveY, 4) X("h", ClosePath, 0) X("re", Rect, 4) X("S", Stroke, 0)        \
  X("s", CloseStroke, 0) X("f", Fill, 0) X("F", FillCompat, 0) X("f*", FillEvenOdd, 0)               \
  X("B", FillStroke, 0) X("B*", FillStrokeEvenOdd, 0) X("b", CloseFillStroke, 0)                     \
  X("b*", CloseFillStrokeEvenOdd, 0) X("n", EndPath, 0) X("W", Clip, 0) X("W*", ClipEvenOdd, 0)      \
  X("CS", StrokeSpace, 1) X("cs", FillSpace, 1) X("SC", StrokeColor, kAllOperands)                   \
  X("SCN", StrokeColorN, kAllOperands) X("sc", FillColor, kAllOperands)                              \
  X("scn", FillColorN, kAllOperands) X("G", StrokeGray, 1) X("g", FillGray, 1) X("RG", StrokeRgb, 3) \
  X("rg", FillRgb, 3) X("K", StrokeCmyk, 4) X("k", FillCmyk, 4) X("BT", BeginText, 0)                \
  X("ET", EndText, 0) X("Tc", CharSpacing, 1) X("Tw", WordSpacing, 1) X("Tz", HorizontalScaling, 1)  \
  X("TL", Leading, 1) X("Ts", Rise, 1) X("Tr", RenderMode, 1) X("Tf", Font, 2) X("Td", TextMove, 2)  \
  X("TD", TextMoveLeading, 2) X("Tm", TextMatrix, 6) X("T*", NextLine, 0) X("Tj", ShowText, 1)       \
  X("'", NextLineShow, 1) X("\"", SpacingNextLineShow, 3) X("TJ", ShowTextArray, 1)      \
  X("Do", XObject, 1) X("sh", PaintShading, 1) X("BMC", BeginMarked, 1)                              \
  X("BDC", BeginMarkedProperties, 2) X("EMC", EndMarked, 0) X("MP", MarkPoint, 1)                    \
  X("DP", MarkPointProperties, 2) X("BX", BeginCompat, 0) X("EX", EndCompat, 0)                      \
  X("d0", GlyphWidth, 2) X("d1", GlyphWidthBox, 6)

enum class ContentOperator : std::uint8_t {
#define PV_CONTENT_OPERATOR_ENUM(word, name, count) name,
  PV_CONTENT_OPERATORS(PV_CONTENT_OPERATOR_ENUM)
#undef PV_CONTENT_OPERATOR_ENUM
      Unknown,
  // Not a word: an inline image ("BI" ... "EI").
  InlineImage,
};

namespace content_detail {

// Operand counts: a fixed count sees the last that many operands;
// kAllOperands sees them all, first first.
inline constexpr std::size_t kAllOperands = std::numeric_limits<std::size_t>::max();

inline constexpr std::size_t kOperandCounts[] = {
#define PV_CONTENT_OPERATOR_COUNT(word, name, count) count,
    PV_CONTENT_OPERATORS(PV_CONTENT_OPERATOR_COUNT)
#undef PV_CONTENT_OPERATOR_COUNT
        0,
    0,
};

// Every operator word is at most three bytes: length and bytes in one key.
constexpr std::uint32_t op_key(std::string_view w) {
  if (w.empty() || w.size() > 3) return 0;
  std::uint32_t key = static_cast<std::uint32_t>(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    key |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(w[i])) << (8 * (i + 1));
  }
  return key;
}

// The operators whose effect on the state the processor applies.
constexpr bool changes_state(ContentOperator op) {
  using enum ContentOperator;
  switch (op) {
    case Save: case Restore: case Concat: case LineWidth: case LineCap: case LineJoin: case MiterLimit:
    case Dash: case Flatness: case ExtGState: case StrokeSpace: case FillSpace: case StrokeColor:
    case StrokeColorN: case FillColor: case FillColorN: case StrokeGray: case FillGray: case StrokeRgb:
    case FillRgb: case StrokeCmyk: case FillCmyk: case BeginText: case CharSpacing: case WordSpacing:
    case HorizontalScaling: case Leading: case Rise: case RenderMode: case Font: case TextMove:
    case TextMoveLeading: case TextMatrix: case NextLine: case ShowText: case NextLineShow:
    case SpacingNextLineShow: case ShowTextArray:
      return true;
    default:
      return false;
  }
}

}  // namespace content_detail

constexpr ContentOperator content_operator(std::string_view word) {
  using content_detail::op_key;
  switch (op_key(word)) {
#define PV_CONTENT_OPERATOR_CASE(w, name, count) \
  case op_key(w):                                \
    return ContentOperator::name;
    PV_CONTENT_OPERATORS(PV_CONTENT_OPERATOR_CASE)
#undef PV_CONTENT_OPERATOR_CASE
    default:
      return ContentOperator::Unknown;
  }
}

// The operands waiting for an operator. Slots are reused, so their string
// and array buffers are allocated once, not per token.
class OperandStack {
 public:
  explicit OperandStack(std::size_t max_size) : max_size_(max_size == 0 ? 1 : max_size) {}
  // The slot the next token is read into; commit() keeps it as an operand.
  ContentToken& next_slot();
  void commit() {
    if (size_ < slots_.size()) ++size_;
  }
  void clear() { size_ = 0; }
  std::span<const ContentToken> all() const { return std::span(slots_).first(size_); }
  // The last `count` operands (all of them when there are fewer).
  std::span<const ContentToken> last(std::size_t count) const {
    const std::size_t n = std::min(count, size_);
    return std::span(slots_).subspan(size_ - n, n);
  }
  std::size_t size() const { return size_; }

 private:
  std::vector<ContentToken> slots_;
  std::size_t size_ = 0;
  std::size_t max_size_;
};

// The state the processor keeps over a stream; a caller that keeps it may
// run several streams that continue one another (a page's /Contents array).
struct ContentState {
  explicit ContentState(const InterpretLimits& limits) : operands(limits.max_operands) {}

  GraphicsState graphics;
  TextState text;
  std::vector<std::pair<GraphicsState, TextState>> save_stack;
  // "q"s past the save limit, each waiting for its "Q".
  std::size_t unsaved_depth = 0;
  OperandStack operands;
  // A value of the consumer's, saved by "q" and restored by "Q" with the
  // rest of the state (an index into records of its own).
  std::size_t consumer_mark = 0;
  std::vector<std::size_t> saved_marks;

  // "q"s not yet closed by a "Q", kept or not.
  std::size_t save_depth() const { return save_stack.size() + unsaved_depth; }
};

// One operator and what it was given.
struct ContentOperation {
  ContentOperator op = ContentOperator::Unknown;
  // The operator word, or the inline image with its parameters and data.
  const ContentToken* token = nullptr;
  // The operands the operator reads: its last few, or all for operators
  // that take any number ("d", "SC", "TJ"...).
  std::span<const ContentToken> operands;
  // Every operand kept before it, first first (a long run keeps its last).
  std::span<const ContentToken> all_operands;
  // The bytes it occupies: from its first operand (dropped ones included;
  // the image itself for an inline image) to just past the word.
  std::size_t start = 0;
  std::size_t end = 0;

  std::string_view word() const { return token->word; }
  bool is_inline_image() const { return op == ContentOperator::InlineImage; }
};

// One string of a text-showing operator, decoded through the font.
struct ShownString {
  const ContentToken& string;
  const FontInfo& font;
  // Codes, text and advances; the consumer may take the lists.
  DecodedRun& run;
  // The advances together: once the consumer returns, the text matrix
  // moves by this along the writing direction.
  double advance = 0;
};

class ContentProcessor;

// What a consumer is told. Every hook has a default that does nothing.
class ContentConsumer {
 public:
  // The record of the font resource `name` that strings are decoded with;
  // null for a record with no metrics of its own.
  virtual const FontInfo* font(std::string_view name) = 0;
  // Before the operator changes the state; false skips it (no change of
  // state, no further hooks).
  virtual bool begin(const ContentOperation&) { return true; }
  // After it changed the state.
  virtual void end(const ContentOperation&) {}
  // A string shown, with the state it is shown in (the text matrix before
  // it moves past the string).
  virtual void show(const ContentOperation&, ShownString&) {}
  // A number of a "TJ" array, before the text matrix moves by it.
  virtual void adjust(const ContentOperation&, const ContentToken& /*number*/) {}
  // "gs", "CS", "cs", "SC", "SCN", "sc", "scn": the resource lookups that
  // set these parts of the state.
  virtual void set_resource_state(const ContentOperation&, GraphicsState&) {}
  // False for a consumer that reads neither the shown strings nor the text
  // matrix after them (only line positions, matrices, colours): strings are
  // then not decoded, show() and adjust() are not called and the text matrix
  // is not moved past them. Asked once, when the processor is made.
  virtual bool reads_shown_text() const { return true; }

 protected:
  ~ContentConsumer() = default;
};

class ContentProcessor {
 public:
  // `budget` may be null: operators are then not counted.
  ContentProcessor(ContentState& state, ContentConsumer& consumer, InterpretBudget* budget = nullptr);

  // Lexes and runs `content` in one pass, so memory stays bounded by the
  // operands of one operator rather than by the whole stream. Stops at the
  // end of the data, when the budget is spent or once stop() was called.
  // Given the consumer's own (final) class, the loop calls its begin() and
  // end() directly rather than through the table, once per operator.
  template <class Consumer = ContentConsumer>
  void run(ByteSpan content);
  // Runs one operator on the operands waiting in the state, which are
  // then cleared.
  void execute(const ContentToken& word);

  // Ends run() after the current operation.
  void stop() { stopped_ = true; }

  const ContentState& state() const { return state_; }
  ContentState& state() { return state_; }
  const GraphicsState& graphics() const { return state_.graphics; }
  const TextState& text() const { return state_.text; }

 private:
  void apply(const ContentOperation& op);
  void apply_text(const ContentOperation& op);
  void show_string(const ContentOperation& op, const FontInfo& font, const ContentToken& string);
  void show_array(const ContentOperation& op, const ContentToken& array);
  const FontInfo& current_font();

  ContentState& state_;
  ContentConsumer& consumer_;
  InterpretBudget* budget_;
  const InterpretLimits& limits_;
  const bool reads_shown_text_;
  bool stopped_ = false;
};

template <class Consumer>
void ContentProcessor::run(ByteSpan content) {
  Consumer& consumer = static_cast<Consumer&>(consumer_);
  InterpretBudget* const budget = budget_;
  ContentLexer lexer(content);
  OperandStack& operands = state_.operands;
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t first = kNone;
  // Only operators stop the run or spend the budget: operands are not
  // checked.
  if (stopped_ || (budget != nullptr && budget->exhausted)) return;
  while (true) {
    ContentToken& slot = operands.next_slot();
    if (!lexer.next(slot)) break;
    if (slot.kind != ContentToken::Kind::Operator && slot.kind != ContentToken::Kind::InlineImage) {
      if (first == kNone) first = slot.start;
      operands.commit();
      continue;
    }
    if (budget != nullptr && ++budget->operators > limits_.max_operators) {
      note_budget_exhausted(*budget, "operator", limits_.max_operators);
      break;
    }
    ContentOperation op;
    op.token = &slot;
    op.end = slot.end;
    if (slot.kind == ContentToken::Kind::InlineImage) {
      // Operands before an image belong to no operation.
      op.op = ContentOperator::InlineImage;
      op.start = slot.start;
    } else {
      op.op = content_operator(slot.word);
      op.start = first == kNone ? slot.start : first;
      const std::size_t count = content_detail::kOperandCounts[static_cast<std::size_t>(op.op)];
      op.all_operands = operands.all();
      op.operands = count == content_detail::kAllOperands ? op.all_operands : operands.last(count);
    }
    if (consumer.begin(op)) {
      if (content_detail::changes_state(op.op)) apply(op);
      consumer.end(op);
    }
    operands.clear();
    first = kNone;
    if (stopped_ || (budget != nullptr && budget->exhausted)) break;
  }
}

}  // namespace parvela::engine
