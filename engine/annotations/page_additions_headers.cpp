/*
 * Expands up to six text templates for each listed page and stamps the results in the shown page's
 * coordinates. add_header_footer expands a slot, estimates its width, works out its position and
 * hands a block to add_stamp_text. Pages are handled one after another, so a bad index or a failed
 * stamp ends the run with the earlier marks still in place.
 */
#include "engine/annotations/page_additions_headers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "engine/annotations/page_additions.h"
#include "platform/system/clock.h"

namespace parvela::engine::annotations {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Skipping past the inserted text keeps a value that contains its own placeholder from being
    // replaced forever.
    pos += to.size();
  }
}

// A slot's start: centred or right-aligned text never starts left of the
// left margin (unless that margin is no number).
double slot_x(std::size_t column, const HeaderFooterSpec& spec, double page_width, double w) {
  if (column == 0) return spec.margin_left;
  // On a 612-point page with margins of 36, text 60 wide starts at 276 when centred and 516 when
  // right-aligned; text 700 wide would centre at -44 and is moved to 36.
  const double x = column == 1 ? (page_width - w) * 0.5 : page_width - spec.margin_right - w;
  return std::isnan(spec.margin_left) ? x : std::max(x, spec.margin_left);
}

}  // namespace

std::string expand_header_footer_text(std::string_view slot, std::int64_t page_number, std::uint64_t page_count,
                                      std::string_view file_name, std::string_view date) {
  std::string text(slot);
  replace_all(text, "{page}", fmt::format("{}", page_number));
  replace_all(text, "{pages}", fmt::format("{}", page_count));
  replace_all(text, "{date}", date);
  replace_all(text, "{filename}", file_name);
  return text;
}

std::string header_footer_date() {
  const std::time_t now = std::time(nullptr);
  const auto local = now < 0 ? std::nullopt : platform::local_time(now);
  if (!local) return "01/01/1970";
  return fmt::format("{:02}/{:02}/{:04}", local->tm_mon + 1, local->tm_mday, local->tm_year + 1900);
}

Result<void> add_header_footer(Document& doc, const HeaderFooterSpec& spec, const std::vector<std::uint64_t>& pages,
                               std::string_view file_name, std::string_view date) {
  const std::vector<ObjectId> ids = doc.page_ids();
  const std::vector<PageGeometry> geometries = doc.page_geometries();
  for (std::uint64_t index : pages) {
    if (index >= ids.size()) return std::unexpected(PdfError::page_index(index, ids.size()));
    const StampFrame frame = stamp_frame(index < geometries.size() ? geometries[index] : PageGeometry{});
    // The number follows the page's place in the document, not in the list: with a start of 1,
    // index 4 shows 5 even when it is the only page listed.
    const std::int64_t number = spec.start_page_number + static_cast<std::int64_t>(index);
    for (std::size_t slot = 0; slot < spec.slots.size(); ++slot) {
      std::string text = expand_header_footer_text(spec.slots[slot], number, ids.size(), file_name, date);
      // Tested after expansion, so a slot holding just {filename} draws nothing when the name is
      // empty.
      if (text.empty()) continue;
      TextBlockSpec block;
      block.font_size = spec.font_size;
      block.color = spec.color;
      block.font = spec.font;
      // Slot 4 gives column 1 and, being above 2, the footer: bottom centre. The width has to be
      // taken before text is moved away below.
      block.x = slot_x(slot % 3, spec, frame.width, estimated_text_width(text, spec.font_size));
      block.y = slot < 3 ? frame.height - spec.margin_top : spec.margin_bottom;
      block.text = std::move(text);
      PV_CHECK(add_stamp_text(doc, ids[index], frame, block));
    }
  }
  return {};
}

}  // namespace parvela::engine::annotations
