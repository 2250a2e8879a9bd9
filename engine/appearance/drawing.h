// Pieces of drawing the engine's own appearance streams share: shapes
// written as content operators, and operators set on one line the way the
// stored appearances and /DA strings spell them.
#pragma once

#include <string>

#include "engine/syntax/content_writer.h"

namespace parvela::engine::appearance {

// A writer whose operators end in a space, for operators that share a line.
ContentWriter spaced_writer(NumberFormat numbers = NumberFormat::shortest());

// The operators `spaced` holds (written by a spaced_writer) as one line of
// `out`, ended by a line feed.
ContentWriter& append_line(ContentWriter& out, const ContentWriter& spaced);

// The operators `spaced` holds without the space after the last one: a /DA
// string, or a line to be ended by the caller.
std::string one_line(const ContentWriter& spaced);

// An ellipse around (cx, cy) with radii rx and ry as four Bezier quarters,
// starting at (cx + rx, cy) and running counter-clockwise; `k` places the
// control points (0.5523 puts the quarters' midpoints on the ellipse). The
// path is left open for the caller to close and paint.
ContentWriter& ellipse(ContentWriter& out, double cx, double cy, double rx, double ry, double k);

}  // namespace parvela::engine::appearance
