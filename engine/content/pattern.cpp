/*
 * Paints a fill or stroke with a repeated pattern cell by appending content items.
 * paint_tiling_pattern maps the path's device bounds back through the inverse pattern matrix, and
 * tile_range turns them into column and row indices. The cell's stream is interpreted a single
 * time, and the resulting items are copied with one matrix per tile, inside a clip to the path.
 * Every check that can return false comes before the first append, so a failed call leaves the
 * item list as it was.
 */
#include "engine/content/pattern.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "engine/document/document.h"
#include "engine/syntax/log.h"

namespace parvela::engine {
namespace {

constexpr std::string_view kLog = "pattern";

// Returns nothing for a singular or non-finite matrix. Scale 2 with offset (10, 20) has det 4 and
// inverts to scale 0.5 with offset (-5, -10).
std::optional<Matrix> invert(const Matrix& m) {
  const double det = m[0] * m[3] - m[1] * m[2];
  if (!std::isfinite(det) || std::abs(det) < 1e-12) return std::nullopt;
  return Matrix{m[3] / det,
                -m[1] / det,
                -m[2] / det,
                m[0] / det,
                (m[2] * m[5] - m[3] * m[4]) / det,
                (m[1] * m[4] - m[0] * m[5]) / det};
}

// Indices i for which [lo + i·step, hi + i·step] meets [area_lo, area_hi].
std::optional<std::pair<double, double>> tile_range(double lo, double hi, double step, double area_lo,
                                                    double area_hi) {
  const double a = (area_lo - hi) / step;
  const double b = (area_hi - lo) / step;
  // A negative step swaps a and b, hence min and max. Rounding goes outward and can add a tile at
  // either end that misses the area: cell 0 to 10, step 10, area 5 to 25 gives a = -0.5 and b =
  // 2.5, so indices -1 to 3.
  const double first = std::floor(std::min(a, b));
  const double last = std::ceil(std::max(a, b));
  if (!std::isfinite(first) || !std::isfinite(last)) return std::nullopt;
  return std::pair{first, last};
}

// Colours of an uncoloured cell's painting items replaced by the
// pattern's; their opacity stays.
void recolor(ContentItem& item, const Rgba& color) {
  auto with_alpha = [&](const Rgba& old) { return Rgba{color.r, color.g, color.b, old.a}; };
  if (auto* v = item.get_if<ContentItem::Fill>()) v->color = with_alpha(v->color);
  if (auto* v = item.get_if<ContentItem::Stroke>()) v->color = with_alpha(v->color);
  if (auto* v = item.get_if<ContentItem::FillStroke>()) {
    v->fill_color = with_alpha(v->fill_color);
    v->stroke_color = with_alpha(v->stroke_color);
  }
  if (auto* v = item.get_if<ContentItem::Text>()) {
    v->fill_color = with_alpha(v->fill_color);
    v->stroke_color = with_alpha(v->stroke_color);
  }
  // Only image masks take the pattern's colour; an ordinary image keeps its own samples.
  if (auto* v = item.get_if<ContentItem::Image>(); v != nullptr && v->is_mask) {
    v->fill_color = {color.r, color.g, color.b};
  }
}

}  // namespace

bool paint_tiling_pattern(InterpreterContext& context, std::string_view name, const Path& path,
                          const GraphicsState& state, bool even_odd, bool stroke, std::optional<Rgba> uncoloured,
                          std::vector<ContentItem>& items) {
  const Object* pattern = context.resource("Pattern", name);
  if (pattern == nullptr || pattern->as_stream() == nullptr) return false;
  const Document* doc = context.document;
  const Object* type = pattern->dict_get("PatternType");
  if (type == nullptr || resolve_object(doc, *type).as_integer() != 1) return false;
  // A cell may itself paint with patterns, even with this one, so nesting is bounded through the
  // depth handed to the child context.
  if (context.pattern_depth >= context.budget->limits.max_pattern_depth) return false;
  const std::vector<double> bbox = number_array(doc, pattern->dict_get("BBox"));
  if (bbox.size() < 4) return false;
  // The two corners may come in either order, so they are sorted into a low and a high one.
  const double x0 = std::fmin(bbox[0], bbox[2]), x1 = std::fmax(bbox[0], bbox[2]);
  const double y0 = std::fmin(bbox[1], bbox[3]), y1 = std::fmax(bbox[1], bbox[3]);
  auto number = [&](std::string_view key) {
    const Object* v = pattern->dict_get(key);
    return v != nullptr ? resolve_object(doc, *v).as_number().value_or(0) : 0.0;
  };
  const double xstep = number("XStep");
  const double ystep = number("YStep");
  // tile_range divides by the steps, so zero and non-finite steps are refused here. Negative steps
  // are allowed.
  if (!(std::isfinite(xstep) && std::isfinite(ystep)) || xstep == 0 || ystep == 0) return false;
  const std::int64_t paint_type = [&] {
    const Object* v = pattern->dict_get("PaintType");
    return v != nullptr ? resolve_object(doc, *v).as_integer().value_or(1) : 1;
  }();
  const Matrix matrix = matrix_from_object(doc, pattern->dict_get("Matrix"));
  const auto inverse = invert(matrix);
  if (!inverse) return false;

  // The area to cover, in pattern space: the path's bounds, widened by the
  // line width when stroking.
  auto bounds = device_bounds(path, state.ctm);
  if (!bounds) return false;
  if (stroke) {
    // The line width is in user space while the bounds are in device space, so it is scaled by the
    // longer of the CTM's two axis vectors. The full width is added, twice what a straight edge
    // reaches.
    const double pad = std::abs(state.line_width) * std::max(std::hypot(state.ctm[0], state.ctm[1]),
                                                              std::hypot(state.ctm[2], state.ctm[3]));
    bounds->min_x -= pad;
    bounds->min_y -= pad;
    bounds->max_x += pad;
    bounds->max_y += pad;
  }
  // A rotated or skewed matrix turns the bounds into a parallelogram, so all four corners are
  // mapped and their extremes taken.
  double px0 = INFINITY, py0 = INFINITY, px1 = -INFINITY, py1 = -INFINITY;
  for (const Point corner : {Point{bounds->min_x, bounds->min_y}, Point{bounds->max_x, bounds->min_y},
                             Point{bounds->min_x, bounds->max_y}, Point{bounds->max_x, bounds->max_y}}) {
    const Point p = apply_matrix(*inverse, corner);
    px0 = std::fmin(px0, p.x);
    py0 = std::fmin(py0, p.y);
    px1 = std::fmax(px1, p.x);
    py1 = std::fmax(py1, p.y);
  }
  const auto cols = tile_range(x0, x1, xstep, px0, px1);
  const auto rows = tile_range(y0, y1, ystep, py0, py1);
  if (!cols || !rows) return false;
  const double columns = cols->second - cols->first + 1;
  const double total = columns * (rows->second - rows->first + 1);
  if (total > double(kMaxPatternTiles)) {
    log::warn(kLog, fmt::format("pattern needs {} tiles; painting the first {}", total, kMaxPatternTiles));
  }

  // The cell, interpreted once in pattern space.
  const Bytes content = [&] {
    auto data = stream_object_data(doc, *pattern);
    return data ? std::move(*data) : raw_stream_bytes(*pattern);
  }();
  const Object* own_resources = pattern->dict_get("Resources");
  InterpreterContext child = context.nested(own_resources != nullptr ? own_resources : context.resources);
  child.pattern_depth = context.pattern_depth + 1;
  GraphicsState initial;
  initial.fill_alpha = state.fill_alpha;
  // The cell starts with the opacity of the operation being painted: a stroke gives stroke_alpha
  // to both fills and strokes inside the cell, a fill gives fill_alpha to both.
  initial.stroke_alpha = stroke ? state.stroke_alpha : state.fill_alpha;
  if (stroke) initial.fill_alpha = state.stroke_alpha;
  if (paint_type == 2 && uncoloured) initial.fill_color = initial.stroke_color = *uncoloured;
  std::vector<ContentItem> cell = interpret_content(child, content, initial);
  if (paint_type == 2) {
    if (!uncoloured) return false;
    // Setting the initial colour is not enough, as operators in the cell may change it;
    // recolouring the finished items overrides that.
    for (ContentItem& item : cell) recolor(item, *uncoloured);
  }

  // This Save pairs with the Restore after the loops, so the clip to the path ends with the
  // pattern.
  items.push_back({ContentItem::Save{}});
  if (stroke) {
    items.push_back({ContentItem::StrokeClip{path, stroke_params_of(state), state.ctm}});
  } else {
    items.push_back({ContentItem::Clip{closed_subpaths(path), state.ctm, even_odd}});
  }
  PathBuilder box;
  box.rect(x0, y0, x1 - x0, y1 - y0);
  const Path cell_box = box.take();
  // Items a run may still emit: a big cell repeated many times stops there.
  const InterpretBudget& budget = *context.budget;
  const std::uint64_t room = budget.limits.max_items > budget.items ? budget.limits.max_items - budget.items : 0;
  const std::size_t start = items.size();
  std::uint64_t painted = 0;
  for (double j = rows->first; j <= rows->second && painted < kMaxPatternTiles; ++j) {
    for (double i = cols->first; i <= cols->second && painted < kMaxPatternTiles; ++i, ++painted) {
      // The 3 stands for the Save, Clip and Restore around each copy. A cell of 10 items costs 13
      // per tile, so room for 100 admits 7 tiles (91 items) and refuses the eighth. Testing before
      // the append keeps each tile whole.
      if (items.size() - start + cell.size() + 3 > room) break;
      // The shift is counted in pattern space and the pattern matrix then takes it to device
      // space; the path's CTM plays no part.
      const Matrix tile = matrix_concat(translation_matrix(i * xstep, j * ystep), matrix);
      items.push_back({ContentItem::Save{}});
      // Each copy is clipped to its own cell.
      items.push_back({ContentItem::Clip{cell_box, tile, false}});
      for (const ContentItem& item : cell) items.push_back(transform_item(item, tile));
      items.push_back({ContentItem::Restore{}});
    }
  }
  items.push_back({ContentItem::Restore{}});
  return true;
}

}  // namespace parvela::engine
