/*
 * Turns list counters into label text and builds up the styled runs of a line. The label functions
 * depend only on their arguments, while the run merging changes the caller's list, looking no
 * further back than its last run.
 */
#include "engine/convert/layout/list_numbering.h"

#include <array>
#include <utility>

namespace parvela::engine::convert {
namespace {

// Needs a counter of at least 1, which the caller ensures by returning an empty label for 0.
// Digits come out last first: 28 gives c = 27, so b, then n = 1 gives a, making "ab".
std::string letters(std::uint32_t counter, char base) {
  std::string label;
  std::uint64_t n = counter;
  while (true) {
    // Bijective base 26, as spreadsheet columns: 26 is z, 27 aa.
    std::uint64_t c = n - 1;
    label.insert(label.begin(), static_cast<char>(base + c % 26));
    n = c / 26;
    // Below 26 nothing is left to carry; another round would wrap n - 1 around from 0.
    if (c < 26) break;
  }
  return label;
}

}  // namespace

// Works greedily, so the table must stay in descending order with pairs such as CM before D: 1994
// becomes M, CM, XC, IV.
std::string roman_numeral(std::uint32_t counter, bool upper) {
  static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 13> kTable = {{
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"}, {10, "X"}, {9, "IX"}, {5, "V"}, {4, "IV"}, {1, "I"},
  }};
  std::string out;
  for (const auto& [value, text] : kTable) {
    while (counter >= value) {
      out += text;
      counter -= value;
    }
  }
  if (!upper)
    for (char& c : out) c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string format_list_number(ListNumberFormat format, std::uint32_t counter) {
  switch (format) {
    case ListNumberFormat::Decimal: return std::to_string(counter);
    case ListNumberFormat::LowerLetter: return counter == 0 ? std::string() : letters(counter, 'a');
    case ListNumberFormat::UpperLetter: return counter == 0 ? std::string() : letters(counter, 'A');
    case ListNumberFormat::LowerRoman: return roman_numeral(counter, false);
    case ListNumberFormat::UpperRoman: return roman_numeral(counter, true);
    case ListNumberFormat::Bullet:
    default: return "\u2022";
  }
}

void push_run_text(std::vector<LineRun>& runs, std::string_view text, const RunStyle& style) {
  if (!runs.empty()) {
    const RunStyle& last = runs.back().style;
    // Compared as numbers: NaN is unequal to everything, itself included.
    if (last.size == style.size && last.red == style.red && last.green == style.green && last.blue == style.blue &&
        last.font_code == style.font_code) {
      // The merged run keeps the bold, italic and underline flags of its first piece.
      runs.back().text += text;
      return;
    }
  }
  runs.push_back({std::string(text), style});
}

}  // namespace parvela::engine::convert
