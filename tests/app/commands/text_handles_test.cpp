/*
 * Tests that an id read from the span, line or block lists decides what an edit or move works on,
 * over whatever text and place the call describes. A test opens a small PDF built in memory as tab
 * 0, reads a list, sends one of its ids back with a description that mostly points elsewhere, and
 * reads the page again to see what changed. A successful change makes the ids read before it
 * stale, so a test must read the lists again before its next edit. Refused calls must report the
 * stale error and leave the page as it was.
 */
#include "app/commands/text_handles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/dispatch.h"
#include "app/commands/tabs.h"
#include "app/commands/text.h"
#include "app/commands/text_edit.h"
#include "app/commands/undo.h"
#include "app/runtime.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

// "Bold" drawn twice 0.3 apart (fake bold), a word beside it and a line
// below.
std::string page_pdf() {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
           "/Contents 4 0 R >>");
  b.add_stream(4, "",
               "BT /F1 12 Tf 72 700 Td (Bold) Tj ET BT /F1 12 Tf 72.3 700 Td (Bold) Tj ET "
               "BT /F1 12 Tf 200 700 Td (Other) Tj ET BT /F1 12 Tf 72 650 Td (Second line here) Tj ET");
  b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// Gives a test its own document and undo history. `runtime` is declared after `state` and is
// therefore destroyed first, before the state its commands are handed by reference.
struct Session {
  AppState state;
  Runtime runtime;

  Session() {
    auto doc = engine::Document::open(engine::as_bytes(page_pdf()));
    EXPECT_TRUE(doc);
    EXPECT_TRUE(install_document_tab(state, std::move(*doc), std::nullopt, std::nullopt));
  }

  // Returns a copy of the list. Keep it in a local while using references from span_at, which
  // point into it. A failed read is recorded as a test failure and yields an empty list.
  std::vector<NamedTextSpan> spans() {
    auto r = get_text_spans(state, 0);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::vector<NamedTextSpan>{};
  }

  // "text@raw_x" of each span, sorted.
  std::vector<std::string> listing() {
    std::vector<std::string> out;
    for (const TextSpan& s : spans()) out.push_back(fmt::format("{}@{:.1f}", s.text, s.raw_x));
    // Sorting frees the expected lists from the order in which the page draws its runs, which an
    // edit may change. One decimal is enough to tell the twins apart: 72.0 and 72.3.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Sends a command by name with JSON arguments and waits for its answer. The callback shares
  // ownership of the promise. Because this function holds it too, a command that never answers
  // blocks in get() instead of ending in a broken promise error.
  Answer run(std::string name, std::string args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Call c{std::move(name), std::move(args), false, nullptr, [promise](Answer a) { promise->set_value(std::move(a)); }};
    EXPECT_TRUE(dispatch_command(state, runtime, std::move(c)));
    return future.get();
  }
};

const TextSpan& span_at(const std::vector<NamedTextSpan>& spans, std::string_view text, double raw_x) {
  const auto it = std::find_if(spans.begin(), spans.end(), [&](const TextSpan& s) {
    // The tolerance must stay well under the 0.3 between the twins. Looking for 72.0, the run at
    // 72.3 is off by 0.3 and is passed over.
    return s.text == text && std::fabs(s.raw_x - raw_x) < 0.05;
  });
  if (it == spans.end()) ADD_FAILURE() << "no span " << text << " at " << raw_x;
  // Static, so that the reference returned on a miss stays valid. The miss is already recorded as
  // a failure, and the caller can run on with an empty span.
  static const NamedTextSpan kNone;
  return it == spans.end() ? kNone : *it;
}

// The edit's own description of the span, which an id overrides: here it
// points at the other twin, as the coordinates of fake bold always may.
EditTextArgs edit_of(const TextSpan& described, std::string new_text, std::optional<std::string> id) {
  // `page_index` keeps its default here; a test that wants another page sets it afterwards.
  EditTextArgs a;
  a.old_text = described.text;
  a.new_text = std::move(new_text);
  a.span_x = described.x;
  a.span_y = described.y;
  a.span_width = described.width;
  a.span_height = described.height;
  a.span_font_size = described.font_size;
  a.span_font_name = described.font_name;
  a.span_raw_x = described.raw_x;
  a.span_raw_y = described.raw_y;
  a.span_raw_font_size = described.raw_font_size;
  a.span_id = std::move(id);
  return a;
}

void expect_stale(const CommandResult<std::uint64_t>& r) {
  // ASSERT leaves this helper alone, before error() is read from a result that succeeded; the
  // calling test goes on.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::kStale);
  EXPECT_EQ(r.error().message, kStaleTextHandle);
}

TEST(TextHandles, EveryRecordOfTheListsIsNamedOnceAndSpansKeepTheirIdsInLines) {
  Session s;
  const auto spans = s.spans();
  auto lines = get_text_lines(s.state, 0);
  auto blocks = get_text_blocks(s.state, 0);
  ASSERT_TRUE(lines && blocks);
  std::vector<std::string> ids;
  for (const TextSpan& span : spans) ids.push_back(span.id);
  for (const TextLine& line : *lines) {
    ids.push_back(line.id);
    for (const TextSpan& span : line.spans) {
      // Spans inside lines are looked up, not collected: they repeat ids of the span list, and
      // adding them would trip the duplicate check below.
      EXPECT_NE(std::find_if(spans.begin(), spans.end(), [&](const TextSpan& t) { return t.id == span.id; }),
                spans.end())
          << span.id;
    }
  }
  for (const TextBlock& block : *blocks) ids.push_back(block.id);
  EXPECT_EQ(ids.size(), spans.size() + lines->size() + blocks->size());
  // Sorting brings equal ids side by side, where adjacent_find sees them. A single empty id would
  // pass that check, hence the separate count.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), std::string()), 0);
}

// Acceptance: a span drawn twice at almost one place, edited by its id,
// changes and its twin stays, whatever the coordinates say; the id then
// names a page that is no more, and the span's new id edits it again.
TEST(TextHandles, SpanIdEditsTheRunItNamesAndGoesStaleAfterTheEdit) {
  Session s;
  const auto before = s.spans();
  const TextSpan& first = span_at(before, "Bold", 72.0);
  const TextSpan& second = span_at(before, "Bold", 72.3);

  auto r = edit_text(s.state, edit_of(first, "Thin", second.id));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, 1u);
  EXPECT_EQ(s.listing(), (std::vector<std::string>{"Bold@72.0", "Other@200.0", "Second line here@72.0", "Thin@72.3"}));

  // The description now fits the run named, yet the call must still fail: a stale id does not fall
  // back to coordinates.
  expect_stale(edit_text(s.state, edit_of(second, "Thick", second.id)));
  const auto after = s.spans();
  const TextSpan& thin = span_at(after, "Thin", 72.3);
  r = edit_text(s.state, edit_of(thin, "Thinner", thin.id));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(s.listing(),
            (std::vector<std::string>{"Bold@72.0", "Other@200.0", "Second line here@72.0", "Thinner@72.3"}));
}

// A drag of one twin names it by its id; the region the call describes
// (the other twin's) is not consulted.
TEST(TextHandles, SpanIdMovesTheRunItNames) {
  Session s;
  const auto spans = s.spans();
  const TextSpan& first = span_at(spans, "Bold", 72.0);
  const TextSpan& second = span_at(spans, "Bold", 72.3);
  MoveRegionArgs a;
  a.old_x = first.x;
  a.old_y = first.y;
  a.old_width = first.width;
  a.old_height = first.height;
  a.dy = -20;
  a.hint = first.text;
  a.span_id = second.id;
  auto r = move_text_region(s.state, a);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, 1u);
  std::vector<std::string> got;
  // Heights are taken relative to the first twin, with y growing upwards. The last line therefore
  // reads 650 - 700 = -50, and the moved twin reads -20, the `dy` of the call.
  for (const TextSpan& t : s.spans()) got.push_back(fmt::format("{}@{:.1f},{:.0f}", t.text, t.x, t.y - first.y));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Bold@72.0,0", "Bold@72.3,-20", "Other@200.0,0", "Second line here@72.0,-50"}));
  expect_stale(move_text_region(s.state, a));
}

TEST(TextHandles, IdsOfAnotherPageKindOrMakingAreRefusedAndChangeNothing) {
  Session s;
  const auto spans = s.spans();
  const TextSpan& bold = span_at(spans, "Bold", 72.0);
  auto lines = get_text_lines(s.state, 0);
  ASSERT_TRUE(lines && !lines->empty());
  std::string forged = bold.id;
  // Swaps the last character for a different one whatever it was, keeping the length, so the id
  // stays well shaped but was never handed out.
  forged.back() = forged.back() == '0' ? '1' : '0';
  // In turn: empty, cut short, another leading letter, one character altered, an id of a line
  // where a span is wanted, and a real id with a character too many.
  const std::string refused[] = {"", "s0", "x0.p0.g0.00000000", forged, lines->front().id, bold.id + "0"};
  for (const std::string& id : refused) {
    SCOPED_TRACE(id);
    // The description fits "Bold" at 72.0 exactly, so the id alone can be the reason for the
    // refusal.
    expect_stale(edit_text(s.state, edit_of(bold, "Thin", id)));
  }
  // The page the call names is not the page the id was read on.
  EditTextArgs other_page = edit_of(bold, "Thin", bold.id);
  other_page.page_index = 1;
  expect_stale(edit_text(s.state, other_page));
  // A refused edit must not leave an undo step behind either.
  EXPECT_FALSE(can_undo(s.state));
  EXPECT_EQ(s.spans().size(), spans.size());
}

// A batch of line edits takes each line from the page by its id, the
// payload's own text and place aside; a stale id in the batch refuses all
// of it before anything changes, through the command's JSON too.
TEST(TextHandles, LineIdsTakeTheLineFromThePageAndRefuseStaleBatches) {
  Session s;
  auto lines = get_text_lines(s.state, 0);
  ASSERT_TRUE(lines);
  const auto line = std::find_if(lines->begin(), lines->end(), [](const TextLine& l) { return l.text == "Second line here"; });
  ASSERT_NE(line, lines->end());
  // Old text, font, size and place are all wrong on purpose; just `new_text` and `line_id` are
  // meant to count. The edited line must appear at 72.0, not at the 300 given here.
  LineEditPayload edit;
  edit.old_text = "not what the page shows";
  edit.new_text = "Second line edited";
  edit.font_name = "F9";
  edit.font_size = 30;
  edit.raw_x = 300;
  edit.raw_y = 100;
  edit.line_id = line->id;
  auto r = commit_line_edits(s.state, 0, {edit}, std::nullopt);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, 1u);
  const auto listing = s.listing();
  EXPECT_NE(std::find(listing.begin(), listing.end(), "Second line edited@72.0"), listing.end())
      << fmt::format("{}", fmt::join(listing, " | "));

  // Two edits, the first with a fresh id, the second with the stale one.
  auto fresh = get_text_lines(s.state, 0);
  ASSERT_TRUE(fresh && !fresh->empty());
  // `first` could be applied by itself, while `edit` still carries the id used up above. The
  // unchanged listing further down shows that "Changed" was not written before the batch was
  // refused.
  LineEditPayload first = edit;
  first.line_id = fresh->front().id;
  first.new_text = "Changed";
  expect_stale(commit_line_edits(s.state, 0, {first, edit}, std::nullopt));
  expect_stale(edit_text_line(s.state, 0, edit, std::nullopt));
  EXPECT_EQ(s.listing(), listing);

  // The doubled braces are fmt's escapes for literal ones; the single pair takes the stale id.
  const Answer answer = s.run(
      "commit_line_edits",
      fmt::format(R"({{"pageIndex":0,"edits":[{{"old_text":"a","new_text":"b","font_name":"F1","font_size":12,)"
                  R"("raw_x":1,"raw_y":2,"color":[0,0,0],"display_x":1,"display_y":2,"display_w":3,"display_h":4,)"
                  R"("line_id":"{}"}}]}})",
                  *edit.line_id));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.code, ErrorCode::kStale);
  EXPECT_EQ(answer.text, kStaleTextHandle);
  // A number for `line_id` is a malformed call and must be told apart from a stale id. This text
  // does not pass through fmt, so its braces are single.
  const Answer wrong_type = s.run(
      "commit_line_edits",
      R"({"pageIndex":0,"edits":[{"old_text":"a","new_text":"b","font_name":"F1","font_size":12,)"
      R"("raw_x":1,"raw_y":2,"color":[0,0,0],"display_x":1,"display_y":2,"display_w":3,"display_h":4,"line_id":5}]})");
  EXPECT_FALSE(wrong_type.ok);
  EXPECT_EQ(wrong_type.code, ErrorCode::kInvalidArgument);
}

TEST(TextHandles, BlockIdTakesTheParagraphFromThePage) {
  Session s;
  auto blocks = get_text_blocks(s.state, 0);
  ASSERT_TRUE(blocks);
  const auto block =
      std::find_if(blocks->begin(), blocks->end(), [](const TextBlock& b) { return b.text == "Second line here"; });
  ASSERT_NE(block, blocks->end());
  EditBlockArgs a;
  a.old_line_texts = {"nothing like it"};
  a.new_text = "Short one";
  a.font_name = "F9";
  a.base_font = "Courier";
  a.font_size = 30;
  a.raw_x = 400;
  a.raw_y = 50;
  // Leading and width come from the block itself, unlike the made-up text, font and place above.
  a.leading = block->leading;
  a.block_width = block->width;
  a.block_id = block->id;
  auto r = edit_text_block(s.state, a);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_GT(*r, 0u);
  auto lines = get_text_lines(s.state, 0);
  ASSERT_TRUE(lines);
  std::vector<std::string> texts;
  for (const TextLine& line : *lines) texts.push_back(fmt::format("{}@{:.1f}", line.text, line.raw_x));
  // The twins share a baseline and read as one line, "BoldBold", starting at the left one. "Short
  // one" sits at the paragraph's own 72.0, not at the 400 of the call. This list is not sorted, so
  // the order of the lines is checked too.
  EXPECT_EQ(texts, (std::vector<std::string>{"BoldBold@72.0", "Other@200.0", "Short one@72.0"}));
  expect_stale(edit_text_block(s.state, a));
}

}  // namespace
}  // namespace parvela::app
