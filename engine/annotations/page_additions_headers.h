// Headers and footers: six text slots along the top and bottom of pages,
// with placeholders for the page number, the page count, the date and the
// file name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/syntax/error.h"

namespace parvela::engine::annotations {

struct HeaderFooterSpec {
  // Templates: header left, centre, right, then footer left, centre, right.
  std::array<std::string, 6> slots;
  double font_size = 10;
  StandardFont font = StandardFont::Helvetica;
  std::array<double, 3> color{0, 0, 0};
  double margin_top = 36;
  double margin_bottom = 36;
  double margin_left = 36;
  double margin_right = 36;
  // The number the first page of the document shows.
  std::int64_t start_page_number = 1;
};

// Replaces "{page}", "{pages}", "{date}" and then "{filename}", in that
// order, so braces inside the file name stay as they are.
std::string expand_header_footer_text(std::string_view slot, std::int64_t page_number, std::uint64_t page_count,
                                      std::string_view file_name, std::string_view date);

// Today's local date as MM/DD/YYYY.
std::string header_footer_date();

// Stamps the non-empty expanded slots of each listed page (0-based, in
// list order; the caller keeps them inside the document).
Result<void> add_header_footer(Document& doc, const HeaderFooterSpec& spec, const std::vector<std::uint64_t>& pages,
                               std::string_view file_name, std::string_view date);

}  // namespace parvela::engine::annotations
