// The commands that change page text: editing a run, replacing everywhere,
// moving, paragraph blocks, line edits and new text boxes.
#include "app/commands/dispatch_support.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/text_edit.h"

namespace parvela::app::dispatch_detail {

template <>
struct IsRecordAnswer<ReplaceResult> : std::true_type {};

namespace {

using U64 = std::uint64_t;
using OptF = std::optional<double>;
using OptS = std::optional<std::string>;
using OptRgb = std::optional<Rgb>;

}  // namespace

CommandList text_edit_command_entries() {
  return legacy({
      {"edit_text",
       {false, [](Context& c) {
          PV_ARG(page, U64, "pageIndex");
          PV_ARG(old_text, std::string, "oldText");
          PV_ARG(new_text, std::string, "newText");
          PV_ARG(sx, OptF, "spanX");
          PV_ARG(sy, OptF, "spanY");
          PV_ARG(sw, OptF, "spanWidth");
          PV_ARG(sh, OptF, "spanHeight");
          PV_ARG(size, OptF, "spanFontSize");
          PV_ARG(font, OptS, "spanFontName");
          PV_ARG(color, OptRgb, "spanColor");
          PV_ARG(rx, OptF, "spanRawX");
          PV_ARG(ry, OptF, "spanRawY");
          PV_ARG(rsize, OptF, "spanRawFontSize");
          return reply(edit_text(c.state, {*page, *old_text, *new_text, *sx, *sy, *sw, *sh, *size, *font, *color,
                                           *rx, *ry, *rsize}));
        }}},
      {"replace_all_text",
       {false, [](Context& c) {
          PV_ARG(search, std::string, "search");
          PV_ARG(replace, std::string, "replace");
          return reply(replace_all_text(c.state, *search, *replace));
        }}},
      {"move_text_region",
       {false, [](Context& c) {
          PV_ARG(page, U64, "pageIndex");
          PV_ARG(x, double, "oldX");
          PV_ARG(y, double, "oldY");
          PV_ARG(w, double, "oldWidth");
          PV_ARG(h, double, "oldHeight");
          PV_ARG(dx, double, "pdfDx");
          PV_ARG(dy, double, "pdfDy");
          PV_ARG(hint, OptS, "hintText");
          return reply(move_text_region(c.state, {*page, *x, *y, *w, *h, *dx, *dy, *hint}));
        }}},
      {"move_text_overlay",
       {false, [](Context& c) {
          PV_ARG(page, U64, "pageIndex");
          PV_ARG(x, double, "oldX");
          PV_ARG(y, double, "oldY");
          PV_ARG(w, double, "oldWidth");
          PV_ARG(h, double, "oldHeight");
          PV_ARG(nx, double, "newPageX");
          PV_ARG(ny, double, "newPageY");
          PV_ARG(text, std::string, "text");
          PV_ARG(size, double, "fontSize");
          PV_ARG(font, OptS, "fontName");
          PV_ARG(color, OptRgb, "color");
          PV_ARG(rx, OptF, "rawX");
          PV_ARG(ry, OptF, "rawY");
          PV_ARG(rsize, OptF, "rawFontSize");
          return reply(move_text_overlay(c.state, {*page, *x, *y, *w, *h, *nx, *ny, *text, *size, *font, *color, *rx,
                                                   *ry, *rsize}));
        }}},
      {"edit_text_block",
       {false, [](Context& c) {
          PV_ARG(page, U64, "pageIndex");
          PV_ARG(lines, std::vector<std::string>, "oldLineTexts");
          PV_ARG(new_text, std::string, "newText");
          PV_ARG(font, std::string, "fontName");
          PV_ARG(base, std::string, "baseFont");
          PV_ARG(size, double, "fontSize");
          PV_ARG(color, Rgb, "color");
          PV_ARG(rx, double, "rawX");
          PV_ARG(ry, double, "rawY");
          PV_ARG(leading, double, "leading");
          PV_ARG(width, double, "blockWidth");
          PV_ARG(mode, OptS, "mode");
          return reply(edit_text_block(c.state, {*page, *lines, *new_text, *font, *base, *size, *color, *rx, *ry,
                                                 *leading, *width, *mode}));
        }}},
      {"edit_text_line",
       {false, [](Context& c) {
          PV_ARG(page, U64, "pageIndex");
          LineEditPayload e;
          PV_ARG(old_text, std::string, "oldText");
          PV_ARG(new_text, std::string, "newText");
          PV_ARG(font, std::string, "fontName");
          PV_ARG(size, double, "fontSize");
          PV_ARG(rx, double, "rawX");
          PV_ARG(ry, double, "rawY");
          PV_ARG(color, Rgb, "color");
          PV_ARG(dx, double, "displayX");
          PV_ARG(dy, double, "displayY");
          PV_ARG(dw, double, "displayW");
          PV_ARG(dh, double, "displayH");
          PV_ARG(mode, OptS, "mode");
          e.old_text = *old_text;
          e.new_text = *new_text;
          e.font_name = *font;
          e.font_size = *size;
          e.raw_x = *rx;
          e.raw_y = *ry;
          e.color = *color;
          e.display_x = *dx;
          e.display_y = *dy;
          e.display_w = *dw;
          e.display_h = *dh;
          return reply(edit_text_line(c.state, *page, e, *mode));
        }}},
      {"commit_line_edits",
       {false, [](Context& c) {
          PV_ARG(page, U64, "pageIndex");
          auto edits = LineEditPayload::decode_arg(c.call.name, c.args);
          if (!edits) return Answer::error({ErrorCode::kInvalidArgument, edits.error().display()});
          PV_ARG(mode, OptS, "mode");
          return reply(commit_line_edits(c.state, *page, *edits, *mode));
        }}},
      {"insert_text_at",
       {false, [](Context& c) {
          PV_ARG(page, U64, "pageIndex");
          PV_ARG(x, double, "x");
          PV_ARG(y, double, "y");
          PV_ARG(text, std::string, "text");
          PV_ARG(size, double, "fontSize");
          PV_ARG(width, double, "maxWidth");
          PV_ARG(color, OptRgb, "color");
          PV_ARG(font, OptS, "fontName");
          return reply(insert_text_at(c.state, {*page, *x, *y, *text, *size, *width, *color, *font}));
        }}},
  });
}

}  // namespace parvela::app::dispatch_detail
