// The commands that change the text of the open document: editing one run,
// replacing everywhere, moving text, paragraph blocks, line edits and new
// text boxes. Each runs under the document-editing template: one undo step
// on success, the document as it was on failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/state.h"
#include "app/records/records.h"
#include "engine/document/content.h"
#include "engine/text_edit/text_edit_fonts.h"

namespace parvela::app {

// The installed fonts and the scan-pixel eraser the text editors use.
const engine::text_edit::EditServices& text_edit_services();

// An installed font program, among the files of our own lists for the
// style of `base_font` (the name's own family first), with a glyph for
// every character of `text` other than white space.
std::optional<engine::Bytes> installed_unicode_font(std::optional<std::string_view> base_font,
                                                    std::u32string_view text);

struct EditTextArgs {
  std::uint64_t page_index = 0;
  std::string old_text;
  std::string new_text;
  std::optional<double> span_x, span_y, span_width, span_height, span_font_size;
  std::optional<std::string> span_font_name;
  std::optional<Rgb> span_color;
  std::optional<double> span_raw_x, span_raw_y, span_raw_font_size;
  // The span's handle from the page's span list: the edit then goes to the
  // strings that drew it, and the positions above are not consulted.
  std::optional<std::string> span_id;
};
CommandResult<std::uint64_t> edit_text(AppState& state, const EditTextArgs& args);

CommandResult<ReplaceResult> replace_all_text(AppState& state, const std::string& search, const std::string& replace);

struct MoveRegionArgs {
  std::uint64_t page_index = 0;
  double old_x = 0, old_y = 0, old_width = 0, old_height = 0;
  double dx = 0, dy = 0;
  std::optional<std::string> hint;
  // The handle of the span to move: its own box and text, from the page's
  // model, stand for the region and the hint.
  std::optional<std::string> span_id;
};
CommandResult<std::uint64_t> move_text_region(AppState& state, const MoveRegionArgs& args);

struct MoveOverlayArgs {
  std::uint64_t page_index = 0;
  double old_x = 0, old_y = 0, old_width = 0, old_height = 0;
  double new_page_x = 0, new_page_y = 0;
  std::string text;
  double font_size = 0;
  std::optional<std::string> font_name;
  std::optional<Rgb> color;
  std::optional<double> raw_x, raw_y, raw_font_size;
  std::optional<std::string> span_id;
};
CommandResult<void> move_text_overlay(AppState& state, const MoveOverlayArgs& args);

struct EditBlockArgs {
  std::uint64_t page_index = 0;
  std::vector<std::string> old_line_texts;
  std::string new_text;
  std::string font_name;
  std::string base_font;
  double font_size = 0;
  Rgb color{};
  double raw_x = 0, raw_y = 0, leading = 0, block_width = 0;
  std::optional<std::string> mode;
  // The paragraph's handle from the page's paragraph list: its lines,
  // place and font then come from the page's model.
  std::optional<std::string> block_id;
};
CommandResult<std::uint64_t> edit_text_block(AppState& state, const EditBlockArgs& args);

// An edit with a `line_id` takes its line's text, place and font from the
// page's model; the handle must name a line of the page as it is now.
CommandResult<std::uint64_t> edit_text_line(AppState& state, std::uint64_t page_index, const LineEditPayload& edit,
                                            const std::optional<std::string>& mode);
CommandResult<std::uint64_t> commit_line_edits(AppState& state, std::uint64_t page_index,
                                               const std::vector<LineEditPayload>& edits,
                                               const std::optional<std::string>& mode);

struct InsertTextArgs {
  std::uint64_t page_index = 0;
  double x = 0, y = 0;
  std::string text;
  double font_size = 12;
  double max_width = 0;
  std::optional<Rgb> color;
  std::optional<std::string> font_name;
};
CommandResult<void> insert_text_at(AppState& state, const InsertTextArgs& args);

// "Times-Bold" and the other exact names of the standard fonts; Helvetica
// for any other name.
engine::StandardFont standard14_font_from_name(std::string_view name);

}  // namespace parvela::app
