// The commands that change page text: editing a run, replacing everywhere,
// moving, paragraph blocks, line edits and new text boxes.
#include "app/commands/dispatch_support.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/text_edit.h"

namespace parvela::app::dispatch_detail {

namespace {

// Builds the table entries that turn a named request into a call on the text-editing functions.
// Each entry ties three things together: the command name, the ordered list of request keys with
// their types, and a lambda that receives the decoded values in that same order after the context.
// The lambda packs them into the argument struct of its command, or passes them straight on, and
// returns the result of the call unchanged. No editing happens here and no state is kept; the
// document is reached through `c.state`. Keys, lambda parameters and struct members are matched by
// position, so a change to one of them has to be made in all three.
Command edit_text_command() {
  return command(
      "edit_text",
      request(key<std::uint64_t>("pageIndex"), key<std::string>("oldText"), key<std::string>("newText"),
              key<std::optional<double>>("spanX"), key<std::optional<double>>("spanY"),
              key<std::optional<double>>("spanWidth"), key<std::optional<double>>("spanHeight"),
              key<std::optional<double>>("spanFontSize"), key<std::optional<std::string>>("spanFontName"),
              key<std::optional<Rgb>>("spanColor"), key<std::optional<double>>("spanRawX"),
              key<std::optional<double>>("spanRawY"), key<std::optional<double>>("spanRawFontSize"),
              key<std::optional<std::string>>("spanId")),
      [](Context& c, std::uint64_t page, std::string old_text, std::string new_text, std::optional<double> sx,
         std::optional<double> sy, std::optional<double> sw, std::optional<double> sh, std::optional<double> size,
         std::optional<std::string> font, std::optional<Rgb> color, std::optional<double> rx, std::optional<double> ry,
         std::optional<double> rsize, std::optional<std::string> id) {
        // The braces fill `EditTextArgs` in the order its members are declared. Several neighbours
        // share the type `std::optional<double>`, so swapping `sx` and `sy`, or `size` and `rx`,
        // would still compile and send the wrong numbers. An absent optional stays absent, which
        // leaves `edit_text` able to tell "not given" from zero.
        return edit_text(c.state, {page, std::move(old_text), std::move(new_text), sx, sy, sw, sh, size,
                                   std::move(font), color, rx, ry, rsize, std::move(id)});
      });
}

// The first four doubles are the box the text has now and the last two are a distance, not a
// target: `pdfDx` 10 and `pdfDy` 0 arrive as `dx` 10 and `dy` 0. The overlay move below takes a
// new position instead, so the two requests can't be exchanged.
Command move_text_region_command() {
  return command("move_text_region",
                 request(key<std::uint64_t>("pageIndex"), key<double>("oldX"), key<double>("oldY"),
                         key<double>("oldWidth"), key<double>("oldHeight"), key<double>("pdfDx"), key<double>("pdfDy"),
                         key<std::optional<std::string>>("hintText"), key<std::optional<std::string>>("spanId")),
                 [](Context& c, std::uint64_t page, double x, double y, double w, double h, double dx, double dy,
                    std::optional<std::string> hint, std::optional<std::string> id) {
                   return move_text_region(c.state, {page, x, y, w, h, dx, dy, std::move(hint), std::move(id)});
                 });
}

// Old box first, then the new position, then the text and its look. `text` and `fontSize` are
// plain values, while font name, colour and the raw position and size are optionals that reach the
// function unset when the request leaves them out.
Command move_text_overlay_command() {
  return command(
      "move_text_overlay",
      request(key<std::uint64_t>("pageIndex"), key<double>("oldX"), key<double>("oldY"), key<double>("oldWidth"),
              key<double>("oldHeight"), key<double>("newPageX"), key<double>("newPageY"), key<std::string>("text"),
              key<double>("fontSize"), key<std::optional<std::string>>("fontName"), key<std::optional<Rgb>>("color"),
              key<std::optional<double>>("rawX"), key<std::optional<double>>("rawY"),
              key<std::optional<double>>("rawFontSize"), key<std::optional<std::string>>("spanId")),
      [](Context& c, std::uint64_t page, double x, double y, double w, double h, double nx, double ny, std::string text,
         double size, std::optional<std::string> font, std::optional<Rgb> color, std::optional<double> rx,
         std::optional<double> ry, std::optional<double> rsize, std::optional<std::string> id) {
        // `std::move` hands the strings over without a copy. The temporary struct lives until the
        // full expression ends, so the reference that `move_text_overlay` takes is good for the
        // whole call.
        return move_text_overlay(c.state, {page, x, y, w, h, nx, ny, std::move(text), size, std::move(font), color, rx,
                                           ry, rsize, std::move(id)});
      });
}

// `oldLineTexts` is a list with one string per line, while `newText` is one string for the whole
// block. `fontName` and `baseFont` are neighbours of the same type, as are the four doubles after
// the colour, so their order here must follow `EditBlockArgs` exactly.
Command edit_text_block_command() {
  return command("edit_text_block",
                 request(key<std::uint64_t>("pageIndex"), key<std::vector<std::string>>("oldLineTexts"),
                         key<std::string>("newText"), key<std::string>("fontName"), key<std::string>("baseFont"),
                         key<double>("fontSize"), key<Rgb>("color"), key<double>("rawX"), key<double>("rawY"),
                         key<double>("leading"), key<double>("blockWidth"), key<std::optional<std::string>>("mode"),
                         key<std::optional<std::string>>("blockId")),
                 [](Context& c, std::uint64_t page, std::vector<std::string> lines, std::string new_text,
                    std::string font, std::string base, double size, Rgb color, double rx, double ry, double leading,
                    double width, std::optional<std::string> mode, std::optional<std::string> id) {
                   return edit_text_block(
                       c.state, {page, std::move(lines), std::move(new_text), std::move(font), std::move(base), size,
                                 color, rx, ry, leading, width, std::move(mode), std::move(id)});
                 });
}

// Unlike its neighbours, this command fills its record member by member. The values are still
// matched to the lambda by position: `color` sits between `rawY` and `displayX` in both the key
// list and the parameters.
Command edit_text_line_command() {
  return command(
      "edit_text_line",
      request(key<std::uint64_t>("pageIndex"), key<std::string>("oldText"), key<std::string>("newText"),
              key<std::string>("fontName"), key<double>("fontSize"), key<double>("rawX"), key<double>("rawY"),
              key<Rgb>("color"), key<double>("displayX"), key<double>("displayY"), key<double>("displayW"),
              key<double>("displayH"), key<std::optional<std::string>>("mode"),
              key<std::optional<std::string>>("lineId")),
      [](Context& c, std::uint64_t page, std::string old_text, std::string new_text, std::string font, double size,
         double rx, double ry, Rgb color, double dx, double dy, double dw, double dh, std::optional<std::string> mode,
         std::optional<std::string> id) {
        // The edit's own mode stays unset: the command's applies.
        LineEditPayload e;
        e.old_text = std::move(old_text);
        e.new_text = std::move(new_text);
        e.font_name = std::move(font);
        e.font_size = size;
        e.raw_x = rx;
        e.raw_y = ry;
        e.color = color;
        e.display_x = dx;
        e.display_y = dy;
        e.display_w = dw;
        e.display_h = dh;
        // An absent `lineId` leaves this optional empty, and the edit is then described by the
        // text, font and positions set above.
        e.line_id = std::move(id);
        // The mode travels beside the edit as its own argument, the same way `commit_line_edits`
        // receives one mode for a whole list.
        return edit_text_line(c.state, page, e, mode);
      });
}

// All eight members of `InsertTextArgs` are set from the request, so the struct's own defaults,
// such as a font size of 12, have no effect on this path.
Command insert_text_at_command() {
  return command("insert_text_at",
                 request(key<std::uint64_t>("pageIndex"), key<double>("x"), key<double>("y"), key<std::string>("text"),
                         key<double>("fontSize"), key<double>("maxWidth"), key<std::optional<Rgb>>("color"),
                         key<std::optional<std::string>>("fontName")),
                 [](Context& c, std::uint64_t page, double x, double y, std::string text, double size, double width,
                    std::optional<Rgb> color, std::optional<std::string> font) {
                   return insert_text_at(c.state, {page, x, y, std::move(text), size, width, color, std::move(font)});
                 });
}

}  // namespace

// The builders above are local to this file, so a command reaches the dispatcher only by being
// listed here. The two entries written in place take few arguments and need no struct.
CommandList text_edit_command_entries() {
  return {
      edit_text_command(),
      command("replace_all_text", request(key<std::string>("search"), key<std::string>("replace")),
              [](Context& c, std::string search, std::string replace) {
                // Both arguments are strings, so only their order tells the searched text from its
                // replacement.
                return replace_all_text(c.state, search, replace);
              }),
      move_text_region_command(),
      move_text_overlay_command(),
      edit_text_block_command(),
      edit_text_line_command(),
      command("commit_line_edits",
              request(key<std::uint64_t>("pageIndex"),
                      decoded_key<std::vector<LineEditPayload>, LineEditPayload>("edits"),
                      key<std::optional<std::string>>("mode")),
              [](Context& c, std::uint64_t page, std::vector<LineEditPayload> edits, std::optional<std::string> mode) {
                // The whole list goes down in a single call rather than one call per edit, which
                // leaves it to `commit_line_edits` to treat the edits together.
                return commit_line_edits(c.state, page, edits, mode);
              }),
      insert_text_at_command(),
  };
}

}  // namespace parvela::app::dispatch_detail
