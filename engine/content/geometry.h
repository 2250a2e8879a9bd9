// The plain geometric values that paths are flattened into. Kept apart from
// the rasteriser so the content layer can build outlines without depending
// on how they are drawn.
#pragma once

#include <vector>

namespace parvela::engine {

struct Point {
  double x = 0;
  double y = 0;
};

// One flattened subpath; a shape is a list of them.
using Polyline = std::vector<Point>;

}  // namespace parvela::engine
