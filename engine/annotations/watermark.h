// Text watermarks: one line of coloured, semi-transparent, optionally
// rotated text stamped on chosen pages.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/document/document.h"
#include "engine/syntax/error.h"

namespace parvela::engine::annotations {

struct WatermarkOptions {
  std::string text = "WATERMARK";
  // Base font name of the Type 1 font the pages get.
  std::string font = "Helvetica";
  double font_size = 60;
  // Degrees, counter-clockwise about the start of the text.
  double rotation = 45;
  // /CA and /ca of the graphics state.
  double opacity = 0.3;
  std::array<double, 3> color{0.5, 0.5, 0.5};
  // Filled and stroked with a 1-point line.
  bool outline = false;
  // 0 left, 1 centre, anything else right.
  std::uint8_t h_align = 1;
  // 0 top, 1 middle, 2 bottom, anything else top.
  std::uint8_t v_align = 1;
};

// Which pages are stamped, by 0-based index.
struct PageSelection {
  enum class Kind : std::uint8_t { All, Pages, Even, Odd, Range };
  Kind kind = Kind::All;
  // Pages: the listed indices (order and repeats do not matter).
  std::vector<std::uint64_t> pages;
  // Range: first..last, both included.
  std::uint64_t first = 0;
  std::uint64_t last = 0;

  bool selects(std::uint64_t index) const;
};

// Appends one content stream per selected page, drawing the text in the
// page as shown, with a graphics state and a font under names the page does
// not use yet (so an earlier watermark keeps its own opacity). The first
// failure ends the run; pages stamped before it keep their mark.
Result<void> add_watermark(Document& doc, const WatermarkOptions& options, const PageSelection& pages);

}  // namespace parvela::engine::annotations
