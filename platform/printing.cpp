/*
 * Works out where a page image lands on the paper and prepares its bytes, leaving the printing
 * itself to the back ends. The layout first settles the orientation, then turns the media to
 * match, then scales and centres the page between the margins.
 */
#include "platform/printing.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "engine/syntax/strings.h"

namespace parvela::platform {

namespace fs = std::filesystem;

std::expected<std::string, std::string> read_limited(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(ec.message());
  if (size > limit) return std::unexpected(fmt::format("{} is larger than {} bytes", path.filename().string(), limit));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", path.filename().string()));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool print_landscape(double page_width, double page_height, std::string_view orientation) {
  if (engine::equals_ascii_nocase(orientation, "landscape")) return true;
  if (engine::equals_ascii_nocase(orientation, "portrait")) return false;
  // A square page stays portrait, because the comparison is strict.
  return page_width > page_height;
}

SheetLayout layout_print_page(double page_width, double page_height, double media_width, double media_height,
                              std::string_view orientation, std::string_view scale_mode, double custom_scale) {
  SheetLayout out;
  out.landscape = print_landscape(page_width, page_height, orientation);
  const double portrait_w = std::min(media_width, media_height);
  const double portrait_h = std::max(media_width, media_height);
  out.sheet_width = out.landscape ? portrait_h : portrait_w;
  out.sheet_height = out.landscape ? portrait_w : portrait_h;
  // Paper smaller than its margins still gets a point to draw into.
  const double avail_w = std::max(1.0, out.sheet_width - 2 * kPrintMarginPoints);
  const double avail_h = std::max(1.0, out.sheet_height - 2 * kPrintMarginPoints);
  // A missing or negative page size counts as one point, so the divisions below stay defined.
  const double nat_w = page_width > 0 ? page_width : 1;
  const double nat_h = page_height > 0 ? page_height : 1;
  double s = 1;
  // The tighter side decides. A 1224 x 792 page on Letter goes landscape with 648 x 468 to fill:
  // 648/1224 is 0.529 and 468/792 is 0.591, so 0.529 wins.
  const double fit = std::min(avail_w / nat_w, avail_h / nat_h);
  if (engine::equals_ascii_nocase(scale_mode, "fit")) {
    s = fit;
  } else if (engine::equals_ascii_nocase(scale_mode, "shrink")) {
    if (nat_w > avail_w || nat_h > avail_h) s = fit;
  } else if (engine::equals_ascii_nocase(scale_mode, "custom")) {
    s = custom_scale > 0 ? custom_scale / 100 : 1;
  }
  out.width = nat_w * s;
  out.height = nat_h * s;
  // An image larger than the area makes the difference negative and overhangs the margins evenly:
  // a 612 x 792 page at natural size on Letter gets x = 72 + (468 - 612) / 2 = 0.
  out.x = kPrintMarginPoints + (avail_w - out.width) / 2;
  out.y = kPrintMarginPoints + (avail_h - out.height) / 2;
  return out;
}

void apply_gray_matrix(std::vector<std::uint8_t>& rgb) {
  // One or two stray bytes after the last whole pixel are left as they are.
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const double y = 0.299 * rgb[i] + 0.587 * rgb[i + 1] + 0.114 * rgb[i + 2];
    const auto v = static_cast<std::uint8_t>(std::clamp(std::lround(y), 0L, 255L));
    rgb[i] = rgb[i + 1] = rgb[i + 2] = v;
  }
}

}  // namespace parvela::platform
