// List labels and run merging for the layout of imported word-processing
// documents.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parvela::engine::convert {

// Chosen from a list level's numbering format; values above 5 are bullets.
enum class ListNumberFormat : std::uint8_t {
  Bullet = 0,
  Decimal = 1,
  LowerLetter = 2,
  UpperLetter = 3,
  LowerRoman = 4,
  UpperRoman = 5,
};

// The label of a list item's counter: "•", 1, a, A, i or I style.
std::string format_list_number(ListNumberFormat format, std::uint32_t counter);
// Empty for 0; no upper limit (4000 is MMMM).
std::string roman_numeral(std::uint32_t counter, bool upper);

// The style a run of text is laid out in. The four numbers and the font
// code decide whether two pieces may share a run; the flags travel along.
struct RunStyle {
  double size = 0;
  double red = 0;
  double green = 0;
  double blue = 0;
  std::uint8_t font_code = 0;
  std::uint8_t bold = 0;
  std::uint8_t italic = 0;
  std::uint8_t underline = 0;
};

struct LineRun {
  std::string text;
  RunStyle style;
};

// Appends `text` to the line's last run when its style matches exactly (a
// NaN never matches), else as a new run.
void push_run_text(std::vector<LineRun>& runs, std::string_view text, const RunStyle& style);

}  // namespace parvela::engine::convert
