#include "engine/content/content_processor.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace parvela::engine {
namespace {

using Range = std::pair<std::size_t, std::size_t>;

struct Seen {
  std::string word;
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<Range> operands;
};

// Records every operation and hook; one font whose glyphs are 500 units
// wide, so shown strings move the text matrix by known amounts.
class Recorder final : public ContentConsumer {
 public:
  Recorder() { font_.default_width = 500; }

  const FontInfo* font(std::string_view) override { return &font_; }
  bool begin(const ContentOperation& op) override {
    Seen seen{op.is_inline_image() ? "BI" : std::string(op.word()), op.start, op.end, {}};
    for (const ContentToken& t : op.all_operands) seen.operands.emplace_back(t.start, t.end);
    ops.push_back(std::move(seen));
    return !skip || op.is_inline_image() || op.word() != *skip;
  }
  void show(const ContentOperation&, ShownString& shown) override {
    shows.push_back(std::string(shown.string.bytes) + "@" + std::to_string(shown.run.advances.size()));
    show_origins.push_back(processor->text().text_matrix[4]);
  }
  void adjust(const ContentOperation&, const ContentToken& number) override {
    shows.push_back(std::to_string(number.integer));
  }
  void set_resource_state(const ContentOperation& op, GraphicsState& graphics) override {
    resource_ops.emplace_back(op.word());
    if (op.word() == "gs") graphics.line_width = 7;
  }

  FontInfo font_;
  ContentProcessor* processor = nullptr;
  std::optional<std::string> skip;
  std::vector<Seen> ops;
  std::vector<std::string> shows;
  std::vector<double> show_origins;
  std::vector<std::string> resource_ops;
};

struct Processed {
  explicit Processed(std::string_view content, InterpretBudget* budget = nullptr) : state(InterpretLimits{}) {
    ContentProcessor processor(state, recorder, budget);
    recorder.processor = &processor;
    processor.run(as_bytes(content));
  }
  Recorder recorder;
  ContentState state;
};

TEST(ContentProcessor, StateAfterOperators) {
  struct Case {
    std::string_view content;
    Matrix ctm;
    Matrix line;
    Matrix text;
    double leading;
  };
  const Matrix id = kIdentityMatrix;
  const Case cases[] = {
      {"2 0 0 2 10 20 cm 1 0 0 1 5 0 cm", {2, 0, 0, 2, 20, 20}, id, id, 0},
      {"q 2 0 0 2 10 20 cm Q", id, id, id, 0},
      // A "cm" with a non-number changes nothing.
      {"2 0 0 2 /X 0 cm", id, id, id, 0},
      {"BT 1 0 0 1 50 700 Tm 0 -14 Td", id, {1, 0, 0, 1, 50, 686}, {1, 0, 0, 1, 50, 686}, 0},
      {"BT 2 0 0 2 0 0 Tm 5 10 Td", id, {2, 0, 0, 2, 10, 20}, {2, 0, 0, 2, 10, 20}, 0},
      {"BT 12 TL 10 100 Td T*", id, {1, 0, 0, 1, 10, 88}, {1, 0, 0, 1, 10, 88}, 12},
      {"BT 3 -5 TD T*", id, {1, 0, 0, 1, 3, -10}, {1, 0, 0, 1, 3, -10}, 5},
      // Each shown glyph moves the text matrix by 500/1000 of the size, not
      // the line matrix.
      {"BT /F1 10 Tf 14 TL 100 200 Td (ab) '", id, {1, 0, 0, 1, 100, 186}, {1, 0, 0, 1, 110, 186}, 14},
      // '"' sets word and character spacing before it shows: 2 per glyph.
      {"BT /F1 10 Tf 0 1 2 (ab) \"", id, {1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 14, 0}, 0},
      // -1000 thousandths of size 10 move on by 10, at 50% scaling by 5.
      {"BT /F1 10 Tf [(a) -1000 (a)] TJ", id, id, {1, 0, 0, 1, 20, 0}, 0},
      {"BT /F1 10 Tf 50 Tz [(a) -1000] TJ", id, id, {1, 0, 0, 1, 7.5, 0}, 0},
      {"BT 7 0 0 7 1 2 Tm ET BT", id, id, id, 0},
  };
  for (const Case& c : cases) {
    Processed run(c.content);
    const ContentState& s = run.state;
    EXPECT_EQ(s.graphics.ctm, c.ctm) << c.content;
    EXPECT_EQ(s.text.line_matrix, c.line) << c.content;
    EXPECT_EQ(s.text.text_matrix, c.text) << c.content;
    EXPECT_EQ(s.text.leading, c.leading) << c.content;
  }
}

TEST(ContentProcessor, SaveAndRestore) {
  Processed run("/F1 10 Tf 2 w 1 0 0 rg 3 Tc q /F2 20 Tf 5 w 0 g 9 Tc 4 0 0 4 0 0 cm Q Q Q");
  const ContentState& s = run.state;
  EXPECT_EQ(s.text.font_name, "F1");
  EXPECT_EQ(s.text.font_size, 10);
  EXPECT_EQ(s.text.char_spacing, 3);
  EXPECT_EQ(s.graphics.line_width, 2);
  EXPECT_EQ(s.graphics.fill_color.r, 1);
  EXPECT_EQ(s.graphics.ctm, kIdentityMatrix);
  // The "Q"s without a "q" leave the state alone.
  EXPECT_EQ(s.save_depth(), 0u);

  // Past the save limit "q"s are counted, and their "Q"s restore nothing.
  InterpretBudget budget;
  budget.limits.max_save_depth = 1;
  Processed deep("q 2 w q 3 w Q", &budget);
  EXPECT_EQ(deep.state.graphics.line_width, 3);
  EXPECT_EQ(deep.state.save_depth(), 1u);
}

TEST(ContentProcessor, ConsumerMarkFollowsSaves) {
  struct Marker final : ContentConsumer {
    ContentState* state = nullptr;
    std::vector<std::size_t> marks;
    const FontInfo* font(std::string_view) override { return nullptr; }
    void end(const ContentOperation& op) override {
      if (op.word() == "g") state->consumer_mark = marks.size() + 10;
      if (op.word() == "f") marks.push_back(state->consumer_mark);
    }
  } marker;
  ContentState state{InterpretLimits{}};
  marker.state = &state;
  ContentProcessor(state, marker).run(as_bytes("f q 0 g f Q f"));
  EXPECT_EQ(marker.marks, (std::vector<std::size_t>{0, 11, 0}));
}

TEST(ContentProcessor, OperationAndOperandRanges) {
  const std::string_view text = "q 1 0 0 1 5 5 cm /F1 12 Tf [(x) 2] TJ 7 BI /W 1 ID x EI h";
  Processed run(text);
  const auto& ops = run.recorder.ops;
  ASSERT_EQ(ops.size(), 6u);
  EXPECT_EQ(ops[0].word, "q");
  EXPECT_EQ(Range(ops[0].start, ops[0].end), Range(0, 1));
  EXPECT_EQ(ops[1].word, "cm");
  EXPECT_EQ(Range(ops[1].start, ops[1].end), Range(2, 16));
  ASSERT_EQ(ops[1].operands.size(), 6u);
  EXPECT_EQ(ops[1].operands[5], Range(12, 13));
  EXPECT_EQ(text.substr(ops[2].start, ops[2].end - ops[2].start), "/F1 12 Tf");
  EXPECT_EQ(ops[2].operands[0], Range(17, 20));
  EXPECT_EQ(text.substr(ops[3].start, ops[3].end - ops[3].start), "[(x) 2] TJ");
  // The image stands alone; the number before it belongs to no operation.
  EXPECT_EQ(ops[4].word, "BI");
  EXPECT_EQ(text.substr(ops[4].start, ops[4].end - ops[4].start), "BI /W 1 ID x EI");
  EXPECT_EQ(ops[5].word, "h");
  EXPECT_TRUE(ops[5].operands.empty());
  EXPECT_EQ(text.substr(ops[5].start), "h");
  // The string was shown from where the matrix stood, then the number.
  EXPECT_EQ(run.recorder.shows, (std::vector<std::string>{"x@1", "2"}));
  EXPECT_EQ(run.recorder.show_origins, (std::vector<double>{0}));
}

TEST(ContentProcessor, HooksBudgetAndStops) {
  // Resource-dependent operators go to the hook, which sets the state.
  Processed hooks("/G gs /CS0 cs 0.5 sc /P scn /CS1 CS 1 SC 0 0 1 RG");
  EXPECT_EQ(hooks.recorder.resource_ops, (std::vector<std::string>{"gs", "cs", "sc", "scn", "CS", "SC"}));
  EXPECT_EQ(hooks.state.graphics.line_width, 7);
  EXPECT_EQ(hooks.state.graphics.stroke_color.b, 1);

  // An operation the consumer refuses leaves the state as it was.
  {
    Recorder recorder;
    recorder.skip = "cm";
    ContentState state{InterpretLimits{}};
    ContentProcessor(state, recorder).run(as_bytes("2 0 0 2 0 0 cm 3 w"));
    EXPECT_EQ(state.graphics.ctm, kIdentityMatrix);
    EXPECT_EQ(state.graphics.line_width, 3);
  }

  // The operator allowance ends the run and marks the budget spent.
  InterpretBudget budget;
  budget.limits.max_operators = 3;
  Processed limited("1 w 2 w 3 w 4 w 5 w", &budget);
  EXPECT_TRUE(budget.exhausted);
  EXPECT_EQ(limited.recorder.ops.size(), 3u);
  EXPECT_EQ(limited.state.graphics.line_width, 3);

  // stop() ends the run after the current operation.
  struct Stopper final : ContentConsumer {
    ContentProcessor* processor = nullptr;
    int seen = 0;
    const FontInfo* font(std::string_view) override { return nullptr; }
    void end(const ContentOperation&) override {
      if (++seen == 2) processor->stop();
    }
  } stopper;
  ContentState state{InterpretLimits{}};
  ContentProcessor processor(state, stopper);
  stopper.processor = &processor;
  processor.run(as_bytes("1 w 2 w 3 w"));
  EXPECT_EQ(stopper.seen, 2);
  EXPECT_EQ(state.graphics.line_width, 2);
}

}  // namespace
}  // namespace parvela::engine
