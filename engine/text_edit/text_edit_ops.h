// Editing the text of a page: finding the stream that shows a text at a
// position, replacing it there, the coarser page-level and blanking means,
// moving the content below a line, and the editors built on them: moving
// text, replacing a paragraph block, line edits. Positions are "raw": the
// text matrix's translation at the show, in the user space of the stream
// that holds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/syntax/error.h"
#include "engine/syntax/object_id.h"
#include "engine/text/page_spans.h"
#include "engine/text/text_edit_utils.h"
#include "engine/text_edit/text_edit.h"
#include "engine/text_edit/text_edit_fonts.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::text_edit {

using Rgb = std::array<double, 3>;

inline constexpr std::string_view kCouldNotRemove = "Could not remove original text at this position";
inline constexpr std::string_view kNoMovableText = "No movable text found at the selected position";
inline constexpr std::string_view kReflowLeavesPage =
    "Reflow would push text below the bottom of the page; nothing was changed. Shorten the text or use Fit";
inline constexpr std::string_view kCouldNotRemoveOperators =
    "Could not remove original text operators at this position";
// Passes of replace-all over one page.
inline constexpr std::size_t kMaxReplacePasses = 500;

// How page-level replacement treats a text the page shows more than once.
enum class PageMatches : std::uint8_t {
  kOnlyWhenUnique,  // one edit: another occurrence may be other words
  kEvery,           // replace-all
};

// Boxes (padded) of the invisible spans on the baseline from x on that
// spell the text; empty when there are none or the page cannot be read.
std::vector<AreaBox> locate_text_runs(const Document& document, std::size_t page_index, std::string_view text,
                                      double font_size, double x, double y);

Result<std::optional<ObjectId>> find_text_stream_at(const Document& document, std::size_t page_index,
                                                    std::string_view font_name, double font_size, double x, double y,
                                                    std::string_view old_text);

// 1 when the stream that shows the old text was rewritten, else 0. An empty
// new text removes. Invisible runs under a replaced text lose their pixels.
// Text inside a form drawn in several places is edited in a copy of the
// form for the placement whose text lies nearest `near` (page space).
Result<std::uint64_t> replace_text_in_stream(Document& document, const EditServices& services,
                                             std::size_t page_index, std::string_view old_text,
                                             std::string_view new_text, std::string_view font_name,
                                             double font_size, double x, double y, Rgb color,
                                             std::optional<Point> near = std::nullopt);

struct StreamEditOptions {
  std::optional<Point> near;
  FollowingText following = FollowingText::kKeepPlace;
};

// The same, with what follows the text on its line moved by the change in
// its width when `options.following` says so.
Result<std::uint64_t> replace_text_in_stream(Document& document, const EditServices& services,
                                             std::size_t page_index, std::string_view old_text,
                                             std::string_view new_text, std::string_view font_name,
                                             double font_size, double x, double y, Rgb color,
                                             const StreamEditOptions& options);

// The same for exactly the strings the span was made of (its `shows`,
// read at the document's present state), found by their operators rather
// than by position and text: text drawn twice at one place, or a line
// edited before, changes only where the span came from. 0 when the span
// names no strings of the page's streams or they cannot be rewritten.
// With `following`, what follows the span on its line moves by the change
// in its width, as replace_text_in_stream's options say.
Result<std::uint64_t> replace_span_text(Document& document, const EditServices& services, std::size_t page_index,
                                        const TextSpan& span, std::string_view new_text, Rgb color,
                                        FollowingText following = FollowingText::kKeepPlace);

// Writes a page's content: into `target`, else its only content stream,
// else a new stream that becomes /Contents.
Result<std::uint64_t> write_page_content(Document& document, ObjectId page, std::optional<ObjectId> target,
                                         ByteSpan data);

Result<std::uint64_t> replace_text_in_page_content(Document& document, std::size_t page_index,
                                                   std::string_view old_text, std::string_view new_text,
                                                   PageMatches matches);

// The page-level replacement with an internal fault turned into
// InvalidStructure "could not {operation} this file: {text}".
Result<std::uint64_t> catch_text_edit(std::string_view operation, Document& document, std::size_t page_index,
                                      std::string_view old_text, std::string_view new_text, PageMatches matches);

// Removes the old text: in its stream, at page level (only when unique),
// again in its stream, then by emptying its shows.
Result<std::uint64_t> replace_text_with_fallbacks(Document& document, const EditServices& services,
                                                  std::size_t page_index, std::string_view old_text,
                                                  std::string_view font_name, double font_size, double x, double y,
                                                  Rgb color);

// Empties the shows of the text at the point in the stream that holds them.
Result<bool> blank_text_shows(Document& document, std::size_t page_index, std::string_view old_text,
                              std::string_view font_name, double font_size, double x, double y);

// Moves text and drawings below `threshold` (page space) down by dy, of
// what lies in the column (page space; the whole width by default).
Result<void> shift_page_content_below(Document& document, std::size_t page_index, double threshold, double dy,
                                      HorizontalExtent column = {});

// Room an edit makes below a text that grows: what lies in the column below
// the threshold moves down by dy, and the edited text itself reaches down
// to `written_bottom` (page space).
struct RoomBelow {
  double threshold = 0;
  double dy = 0;
  HorizontalExtent column;
  double written_bottom = 0;
};
// Refuses (kReflowLeavesPage) an edit that would put text below the bottom
// of the page's crop box: the edited text, or text the room moves.
Result<void> check_room_below(const Document& document, std::size_t page_index, const RoomBelow& room);

// The extent that moves when text of the column grows: from the middle of
// the gutter on one side to the middle of the other; unbounded on a side
// with no other column.
HorizontalExtent moving_extent(const TextColumn& column);

// Where the span at the raw point starts on the page when its stream's
// space differs from page space; the point itself otherwise.
std::pair<double, double> aligned_span_origin_x(const Document& document, std::size_t page_index,
                                                std::string_view text, double font_size, double x, double y);

// ---- Moving text ----

struct MoveRegion {
  double x = 0, y = 0, width = 0, height = 0;
};

// Moves the spans in the region (or the one the hint names) by (dx, dy);
// the number of spans moved.
Result<std::uint64_t> move_text_at_position(Document& document, const EditServices& services,
                                            std::size_t page_index, const MoveRegion& old_region, double dx,
                                            double dy, std::optional<std::string_view> hint);

// Moves exactly the strings the span was made of (its `shows`, read at
// the document's present state) by (dx, dy): they are emptied where they
// are and drawn again at the new place. 0 when the span names no strings
// of the page's streams or they cannot be emptied.
Result<std::uint64_t> move_span(Document& document, const EditServices& services, std::size_t page_index,
                                const TextSpan& span, double dx, double dy);

struct OverlayText {
  std::string text;
  std::string font_name;
  double font_size = 0;
  Rgb color{};
  double raw_x = 0, raw_y = 0;
  double new_raw_x = 0, new_raw_y = 0;
};

Result<void> relocate_text_overlay(Document& document, const EditServices& services, std::size_t page_index,
                                   const MoveRegion& old_region, const OverlayText& overlay);

// ---- Paragraph blocks ----

struct BlockEdit {
  std::vector<std::string> old_lines;
  std::string new_text;
  std::string font_name;
  std::string base_font;
  double font_size = 12;
  Rgb color{};
  double raw_x = 0, raw_y = 0;
  double leading = 0;
  double block_width = 0;
  std::string mode = "reflow";
};

Result<std::uint64_t> replace_text_block(Document& document, const EditServices& services, std::size_t page_index,
                                         const BlockEdit& edit);

// ---- Line edits ----

struct LineEdit {
  std::string old_text;
  std::string new_text;
  std::string font_name;
  double font_size = 0;
  double raw_x = 0, raw_y = 0;
  Rgb color{};
  double display_x = 0, display_y = 0, display_w = 0, display_h = 0;
  std::string mode = "lineLock";
};

// One line edit, all or nothing: on an error the document is as before.
Result<std::uint64_t> replace_text_lines(Document& document, const EditServices& services, std::size_t page_index,
                                         const LineEdit& edit);

// The order a batch is applied in: lowest line first, so that a line
// that grows moves only lines already edited.
std::vector<std::size_t> line_edit_order(const std::vector<LineEdit>& edits);

}  // namespace parvela::engine::text_edit
