// Widths of text in a font and size, greedy line wrapping and shortening a
// line with an ellipsis. Widths are in points. Pure computations.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/text/text_font_encoding.h"

namespace parvela::engine {

// With the page font under `font_name` when it can be measured, else with
// the standard-14 metrics of `base_font` (Helvetica's for any other name).
double measure_text_width(std::string_view base_font, double font_size, std::string_view text,
                          const PageFontTable& fonts, std::optional<std::string_view> font_name);

// Words packed greedily; a word is never broken. Always at least one line.
std::vector<std::string> wrap_text_to_width(std::string_view base_font, double font_size, std::string_view text,
                                            double max_width);
std::vector<std::string> wrap_text_for_font(const PageFontTable& fonts, std::optional<std::string_view> font_name,
                                            std::string_view base_font, double font_size, std::string_view text,
                                            double max_width);

// The text, or its longest prefix of whole characters followed by "...".
std::string fit_text_with_ellipsis(std::string_view base_font, double font_size, std::string_view text,
                                   double max_width);

}  // namespace parvela::engine
