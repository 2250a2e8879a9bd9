/*
 * Stamps running numbers on pages by turning each list entry into one text block for
 * add_stamp_text. The entry's place in the list, not its page index, sets its number, and
 * bates_position needs the estimated text width before it can align the block. The digit and range
 * limits are tested before the first stamp.
 */
#include "engine/annotations/bates.h"

#include <fmt/format.h>

#include <limits>

#include "engine/annotations/page_additions.h"

namespace parvela::engine::annotations {

namespace {

constexpr double kEdge = 36;

struct Point {
  double x = 0;
  double y = 0;
};

Point bates_position(std::string_view position, const StampFrame& frame, double w) {
  const double top = frame.height - kEdge;
  // Text runs right from its origin, so it starts its own width inside the margin: a frame 612
  // wide and text 60 wide give 612 - 36 - 60 = 516.
  const double right = frame.width - kEdge - w;
  const double centre = (frame.width - w) * 0.5;
  if (position == "top-left") return {kEdge, top};
  if (position == "top-center") return {centre, top};
  if (position == "top-right") return {right, top};
  if (position == "bottom-left") return {kEdge, kEdge};
  if (position == "bottom-right") return {right, kEdge};
  return {centre, kEdge};
}

}  // namespace

std::string bates_text(const BatesOptions& options, std::uint64_t offset) {
  std::string number = fmt::format("{}", options.start + offset);
  // Start 7 at offset 5 with 6 digits gives "000012". A number longer than the digit count is kept
  // whole, and the test stops the unsigned subtraction from wrapping.
  if (number.size() < options.digits) number.insert(0, options.digits - number.size(), '0');
  return options.prefix + number + options.suffix;
}

Result<std::uint64_t> add_bates_numbers(Document& doc, const BatesOptions& options,
                                        const std::optional<std::vector<std::uint64_t>>& pages) {
  const std::vector<ObjectId> ids = doc.page_ids();
  std::vector<std::uint64_t> list;
  if (pages) {
    list = *pages;
  } else {
    for (std::uint64_t i = 0; i < ids.size(); ++i) list.push_back(i);
  }
  // Must come before the range test, where the size of an empty list less one would wrap.
  if (list.empty()) return 0;
  if (options.digits > kMaxBatesDigits) {
    return std::unexpected(
        PdfError::invalid_argument(fmt::format("Bates numbers can have at most {} digits (asked for {})", kMaxBatesDigits,
                                    options.digits)));
  }
  // The last number is start + size - 1; comparing this way round keeps the test itself from
  // overflowing.
  if (options.start > std::numeric_limits<std::uint64_t>::max() - (list.size() - 1)) {
    return std::unexpected(PdfError::limit_exceeded("The last Bates number would be too large"));
  }
  const std::vector<PageGeometry> geometries = doc.page_geometries();
  for (std::uint64_t p = 0; p < list.size(); ++p) {
    const std::uint64_t index = list[p];
    // A skipped entry still uses up its number.
    if (index >= ids.size()) continue;
    const StampFrame frame = stamp_frame(index < geometries.size() ? geometries[index] : PageGeometry{});
    TextBlockSpec spec;
    spec.text = bates_text(options, p);
    spec.font_size = options.font_size;
    const Point at = bates_position(options.position, frame, estimated_text_width(spec.text, options.font_size));
    spec.x = at.x;
    spec.y = at.y;
    PV_CHECK(add_stamp_text(doc, ids[index], frame, spec));
  }
  return list.size();
}

}  // namespace parvela::engine::annotations
