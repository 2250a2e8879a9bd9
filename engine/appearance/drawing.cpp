/*
 * Helps build appearance content: a writer that separates operators with spaces, its text as a
 * single line, and an ellipse path.
 */
#include "engine/appearance/drawing.h"

namespace parvela::engine::appearance {

ContentWriter spaced_writer(NumberFormat numbers) { return ContentWriter(numbers, ' '); }

ContentWriter& append_line(ContentWriter& out, const ContentWriter& spaced) {
  return out.raw(one_line(spaced)).raw("\n");
}

std::string one_line(const ContentWriter& spaced) {
  std::string text = spaced.str();
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Four quarter curves run from the rightmost point through top, left and bottom back to it. k is
// the handle length as a fraction of the radius: 0.5523 with radius 10 gives 5.523. No closing or
// painting operator is written.
ContentWriter& ellipse(ContentWriter& out, double cx, double cy, double rx, double ry, double k) {
  const double kx = k * rx, ky = k * ry;
  out.move_to(cx + rx, cy);
  out.curve_to(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
  out.curve_to(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
  out.curve_to(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
  return out.curve_to(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
}

}  // namespace parvela::engine::appearance
