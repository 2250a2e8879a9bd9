// Tiling patterns: the pattern cell interpreted once, then repeated over
// the area a fill or stroke covers, each copy clipped to the cell's box.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/content/graphics.h"
#include "engine/content/interpreter.h"

namespace parvela::engine {

// Tiles painted for one fill at most. A pattern that needs more is painted
// with this many, from its first row on, rather than not at all.
inline constexpr std::uint64_t kMaxPatternTiles = 4096;

// Fills (or, with `stroke`, strokes) `path` with the tiling pattern `name`
// of the context's resources. Uncoloured cells (PaintType 2) paint in
// `uncoloured`, the colour given with the pattern. False when `name` is not
// a tiling pattern that can be painted; nothing is appended then.
bool paint_tiling_pattern(InterpreterContext& context, std::string_view name, const Path& path,
                          const GraphicsState& state, bool even_odd, bool stroke, std::optional<Rgba> uncoloured,
                          std::vector<ContentItem>& items);

}  // namespace parvela::engine
