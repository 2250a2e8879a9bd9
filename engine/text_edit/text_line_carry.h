// Moving the rest of a line along with a text whose width changed: the
// marks, superscripts and runs that follow the replaced text on its line,
// up to a gap as wide as a column gutter, are moved by the change in width,
// so that a longer text does not run under them and a shorter one leaves
// no hole before them. Text past the gap (the other column) and on other
// lines keeps its place. Only the operators of the moved shows are
// rewritten, each given a leading adjustment; every other byte is copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/content/font_info.h"
#include "engine/content/geometry.h"
#include "engine/syntax/object.h"
#include "engine/text_edit/text_edit.h"

namespace parvela::engine::text_edit {

struct PlacedString {
  Point start, end;              // stream space
  std::vector<double> advances;  // text space, one per code
};

// One text-showing operator with where it draws, in the space of the stream
// it stands in.
struct PlacedShow {
  std::uint64_t start = 0, end = 0;  // the operation's bytes
  std::uint64_t operand_start = 0, operand_end = 0;
  bool array = false;
  // A quote operator, which moves to the next line itself.
  bool quoted = false;
  // It starts where the show before it ended: no operator set the text
  // position in between.
  bool continues = false;
  bool vertical = false;
  // Its font has a record: its strings were measured.
  bool measured = false;
  Point origin;                      // the text position at its start
  double ux = 1, uy = 0;             // the baseline's direction
  double scale = 1;                  // stream units per text-space unit along it
  double height = 0;                 // the font size in stream units
  double font_size = 0, horizontal_scaling = 100;
  std::vector<PlacedString> strings;
  // The first adjustment of its array that jumps a gutter after a string:
  // the text past it is not on the line of the text before it.
  struct Gap {
    std::uint64_t start = 0, end = 0;  // the number's bytes
    double value = 0;
    std::size_t strings_before = 0;
  };
  std::optional<Gap> gap;
};

std::vector<PlacedShow> place_text_shows(ByteSpan content, const PageFontTable& fonts, std::string_view initial_font);

// The rewritten content with the rest of the edited text's line carried by
// the change in the text's width; `original` is the content the rewrite was
// made from. The rewrite's content as it is when nothing needs to move.
Bytes carry_line_after(ByteSpan original, const TextRewrite& rewrite, const PageFontTable& fonts,
                       std::string_view initial_font);

}  // namespace parvela::engine::text_edit
