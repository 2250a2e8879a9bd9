// Small readings of one content stream that text reading and editing
// share: the forms a stream draws, the font it selects last, the quote
// operators spelled out as plain ones, and the bounds of a clip path. They
// take their tokens from the content lexer, read no document and never
// fail: bytes that fit no token are skipped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/content/graphics.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

// The names (without "/", "#" escapes decoded) painted with "Do", in
// stream order, repeats kept: "Do" whose last operand is a name.
std::vector<std::string> xobject_names_drawn(ByteSpan content);
// The same list under the name the page-stream walk uses.
inline std::vector<std::string> form_xobject_names(ByteSpan content) { return xobject_names_drawn(content); }

// The font resource name of the last "/name number Tf" in the bytes.
std::optional<std::string> last_font_selection(ByteSpan content);

// The content with "s '" written as "T* s Tj" and "aw ac s \"" as
// "aw Tw ac Tc T* s Tj", every other byte kept; the input itself when it
// holds no quote operator.
Bytes expand_quote_operators(ByteSpan content);

// Bounds of every point of the path (curve control points included) mapped
// by `m`; NaN coordinates are skipped, and a path without points gives the
// all-zero box.
DeviceRect path_bounds(const Path& path, const Matrix& m);

}  // namespace parvela::engine
