#include "engine/render/text_render.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "engine/content/font_info.h"
#include "engine/render/glyph_cache.h"
#include "engine/content/interpreter.h"
#include "engine/render/renderer.h"
#include "engine/content/text_show.h"

namespace parvela::engine {
namespace {

Path transformed_path(const Path& path, const Matrix& m) {
  Path out;
  out.reserve(path.size());
  for (PathSegment seg : path) {
    const int points = seg.kind == PathSegment::Kind::CurveTo ? 3 : seg.kind == PathSegment::Kind::Close ? 0 : 1;
    for (int k = 0; k < points; ++k) {
      const Point p = apply_matrix(m, {seg.v[2 * k], seg.v[2 * k + 1]});
      seg.v[2 * k] = p.x;
      seg.v[2 * k + 1] = p.y;
    }
    out.push_back(seg);
  }
  return out;
}

// Adds `mask` to the text clip under construction, which covers the whole
// canvas so glyphs anywhere on it count.
void add_to_text_clip(Canvas& canvas, const std::optional<CoverageMask>& mask) {
  if (!canvas.text_clip) {
    CoverageMask clip;
    clip.width = static_cast<std::uint32_t>(std::max<std::int32_t>(canvas.width, 0));
    clip.height = canvas.height;
    clip.coverage.assign(std::size_t{clip.width} * clip.height, 0);
    canvas.text_clip = std::move(clip);
  }
  if (!mask || mask->empty()) return;
  CoverageMask& clip = *canvas.text_clip;
  for (std::uint32_t r = 0; r < mask->height; ++r) {
    const std::int64_t y = std::int64_t{mask->y} + r - clip.y;
    if (y < 0 || y >= clip.height) continue;
    for (std::uint32_t col = 0; col < mask->width; ++col) {
      const std::int64_t x = std::int64_t{mask->x} + col - clip.x;
      if (x < 0 || x >= clip.width) continue;
      std::uint8_t& b = clip.coverage[static_cast<std::size_t>(y) * clip.width + static_cast<std::size_t>(x)];
      b = std::max(b, mask->coverage[std::size_t{r} * mask->width + col]);
    }
  }
}

// The ctm with the glyph origin moved onto the device grid: down to a
// quarter pixel horizontally and to the pixel row it falls in. Baselines
// then fall on pixel rows, one glyph looks the same wherever it is drawn at
// the same phase, and pages match other renderers that place glyphs so.
Matrix snapped_ctm(const Canvas& canvas, const Matrix& to_user, const Matrix& ctm) {
  const Point origin = apply_matrix(ctm, {to_user[4], to_user[5]});
  const double dx = (origin.x - canvas.origin_x) * canvas.scale;
  const double down = static_cast<double>(canvas.height) - (origin.y - canvas.origin_y) * canvas.scale;
  const double sx = std::floor(dx * 4) / 4;
  const double s_down = std::floor(down);
  if (!std::isfinite(sx) || !std::isfinite(s_down) || !(canvas.scale > 0)) return ctm;
  Matrix out = ctm;
  out[4] += (sx - dx) / canvas.scale;
  out[5] -= (s_down - down) / canvas.scale;
  return out;
}

// The fill mask of one glyph, placed as paint_outline places it.
std::optional<CoverageMask> glyph_fill_mask(Canvas& canvas, const ContentItem::Text& item, const Path& outline,
                                            const Matrix& to_user) {
  return path_mask(canvas, transformed_path(outline, to_user), false, snapped_ctm(canvas, to_user, item.ctm));
}

// The union (per pixel, the greater coverage) of `masks`, over the
// rectangle that holds them all.
CoverageMask union_of(const std::vector<CoverageMask>& masks) {
  std::int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
  for (const CoverageMask& m : masks) {
    x0 = std::min<std::int64_t>(x0, m.x);
    y0 = std::min<std::int64_t>(y0, m.y);
    x1 = std::max<std::int64_t>(x1, std::int64_t{m.x} + m.width);
    y1 = std::max<std::int64_t>(y1, std::int64_t{m.y} + m.height);
  }
  CoverageMask out;
  if (masks.empty()) return out;
  out.x = static_cast<std::int32_t>(x0);
  out.y = static_cast<std::int32_t>(y0);
  out.width = static_cast<std::uint32_t>(x1 - x0);
  out.height = static_cast<std::uint32_t>(y1 - y0);
  out.coverage.assign(std::size_t{out.width} * out.height, 0);
  for (const CoverageMask& m : masks) {
    for (std::uint32_t r = 0; r < m.height; ++r) {
      const std::uint8_t* from = m.coverage.data() + std::size_t{r} * m.width;
      std::uint8_t* to = out.coverage.data() + static_cast<std::size_t>(m.y - out.y + r) * out.width +
                         static_cast<std::size_t>(m.x - out.x);
      for (std::uint32_t c = 0; c < m.width; ++c) to[c] = std::max(to[c], from[c]);
    }
  }
  return out;
}

// Paints the item's fill pattern through the shapes of its glyphs.
void paint_pattern_fill(Canvas& canvas, const ContentItem::Text& item, const std::vector<SharedGlyphPath>& outlines,
                        const PaintContext& context) {
  std::vector<CoverageMask> masks;
  double pen = 0;
  for (std::size_t i = 0; i < outlines.size(); ++i) {
    if (outlines[i] && !outlines[i]->empty()) {
      auto mask = glyph_fill_mask(canvas, item, *outlines[i], glyph_matrix(item, pen, item.codes[i]));
      if (mask && !mask->empty()) masks.push_back(std::move(*mask));
    }
    pen += i < item.advances.size() ? item.advances[i] : 0;
  }
  if (masks.empty()) return;
  const SharedMask saved = canvas.clip;
  canvas.intersect_clip(union_of(masks));
  paint_items(canvas, *item.fill_paint, context);
  canvas.clip = saved;
}

// Text render modes that fill the glyphs (with or without stroke or clip).
bool mode_fills(std::int32_t mode) { return mode == 0 || mode == 2 || mode == 4 || mode == 6; }

void paint_outline(Canvas& canvas, const ContentItem::Text& item, const Path& outline, const Matrix& to_user) {
  // Strokes are measured in user space, so the outline goes there first and
  // the ctm places it.
  const Path path = transformed_path(outline, to_user);
  const Matrix ctm = snapped_ctm(canvas, to_user, item.ctm);
  const std::int32_t mode = item.render_mode;
  // A pattern fill is painted for the whole run beforehand.
  const bool fill = mode_fills(mode) && !item.fill_paint;
  const bool stroke = mode == 1 || mode == 2 || mode == 5 || mode == 6;
  const bool clip = mode >= 4 && mode <= 7;
  std::optional<CoverageMask> fill_mask;
  if (fill || clip) fill_mask = path_mask(canvas, path, false, ctm);
  if (fill && fill_mask && !fill_mask->empty()) {
    const Rgba& c = item.fill_color;
    canvas.paint_mask(*fill_mask, PaintColor{c.r, c.g, c.b, c.a});
  }
  if (stroke) {
    auto mask = stroke_mask(canvas, path, stroke_style_of(item.stroke), ctm);
    const Rgba& c = item.stroke_color;
    if (mask && !mask->empty()) canvas.paint_mask(*mask, PaintColor{c.r, c.g, c.b, c.a});
  }
  if (clip) add_to_text_clip(canvas, fill_mask);
}

// The first operator of a glyph procedure is "d1" for glyphs that are
// shapes only: they paint in the colour the text is shown in, whatever
// colour operators they contain.
bool uncoloured_glyph(ByteSpan proc) {
  std::size_t i = 0;
  while (i < proc.size()) {
    const auto c = static_cast<char>(proc[i]);
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0') {
      ++i;
      continue;
    }
    if (c == '%') {
      while (i < proc.size() && proc[i] != '\n' && proc[i] != '\r') ++i;
      continue;
    }
    std::size_t end = i;
    while (end < proc.size() && std::string_view(" \n\r\t\f%/[]()<>{}").find(static_cast<char>(proc[end])) ==
                                    std::string_view::npos && proc[end] != 0) {
      ++end;
    }
    if (end == i) return false;  // a delimiter before any operator
    const std::string_view token(reinterpret_cast<const char*>(proc.data() + i), end - i);
    const bool number = token.find_first_not_of("+-.0123456789") == std::string_view::npos;
    if (!number) return token == "d1";
    i = end;
  }
  return false;
}

// An uncoloured glyph is a stencil: all it paints, strokes included, takes
// the colour the text paints with (the fill colour, or the stroke colour in
// the stroking modes).
void recolour(std::vector<ContentItem>& items, const Rgba& paint) {
  for (ContentItem& item : items) {
    if (auto* v = item.get_if<ContentItem::Fill>()) v->color = paint;
    if (auto* v = item.get_if<ContentItem::Stroke>()) v->color = paint;
    if (auto* v = item.get_if<ContentItem::FillStroke>()) {
      v->fill_color = paint;
      v->stroke_color = paint;
    }
    if (auto* v = item.get_if<ContentItem::Image>(); v && v->is_mask) {
      v->fill_color = {paint.r, paint.g, paint.b};
      v->opacity = paint.a;
    }
    if (auto* v = item.get_if<ContentItem::Text>()) {
      v->fill_color = paint;
      v->stroke_color = paint;
    }
  }
}

void paint_type3_glyphs(Canvas& canvas, const ContentItem::Text& item, const PaintContext& context) {
  const FontInfo& font = *item.font;
  if (context.type3_depth >= kMaxType3Depth) return;
  PaintContext nested = context;
  nested.type3_depth = context.type3_depth + 1;
  const Object* resources = font.type3_resources.dict_of() != nullptr ? &font.type3_resources : nullptr;
  const bool clip = item.render_mode >= 4 && item.render_mode <= 7;
  if (clip) add_to_text_clip(canvas, std::nullopt);
  double pen = 0;
  for (std::size_t i = 0; i < item.codes.size(); ++i) {
    const std::uint32_t code = item.codes[i];
    const double advance = i < item.advances.size() ? item.advances[i] : 0;
    if (code != kNoCode) {
      auto name = font.type3_glyph_names.find(code);
      auto proc = name == font.type3_glyph_names.end() ? font.type3_char_procs.end()
                                                         : font.type3_char_procs.find(name->second);
      if (proc != font.type3_char_procs.end() && !proc->second.empty()) {
        // Everything the procedure draws (paths, strokes, image masks, its
        // own "cm") lands in glyph space, which the font matrix maps to text
        // space.
        const Matrix to_user = matrix_concat(font.font_matrix, glyph_matrix(item, pen, code));
        GraphicsState state;
        state.ctm = matrix_concat(to_user, item.ctm);
        state.fill_color = item.fill_color;
        state.stroke_color = item.stroke_color;
        state.line_width = item.stroke.line_width;
        InterpreterContext inner(context.document, resources);
        std::vector<ContentItem> drawn = interpret_content(inner, proc->second, state);
        if (uncoloured_glyph(proc->second)) recolour(drawn, item.fill_color);
        if (clip) {
          // The filled shapes of the glyph are what it adds to the clip.
          for (const ContentItem& d : drawn) {
            if (const auto* f = d.get_if<ContentItem::Fill>()) {
              add_to_text_clip(canvas, path_mask(canvas, f->path, f->even_odd, f->ctm));
            } else if (const auto* fs = d.get_if<ContentItem::FillStroke>()) {
              add_to_text_clip(canvas, path_mask(canvas, fs->path, fs->even_odd, fs->ctm));
            }
          }
        }
        if (item.render_mode != 7) paint_items(canvas, drawn, nested);
      }
    }
    pen += advance;
  }
}

}  // namespace

Matrix glyph_matrix(const ContentItem::Text& item, double pen, std::uint32_t code) {
  const double fs = item.font_size;
  Matrix local{fs * item.horizontal_scaling / 100.0, 0, 0, fs, pen, 0};
  if (item.vertical) {
    // Vertical glyphs hang from their position vector (vx, vy): by default
    // centred on the line, the top 880 units above the pen.
    double vx = 500;
    double vy = 880;
    if (const FontInfo* font = item.font.get()) {
      const CidMaps* maps = font->code_map.cid_maps ? &*font->code_map.cid_maps : nullptr;
      const std::uint32_t cid = maps ? maps->cmap.cid_for_code(code == kNoCode ? 0 : code) : code;
      if (auto it = font->vertical_metrics.find(cid); it != font->vertical_metrics.end()) {
        vx = it->second[1];
        vy = it->second[2];
      } else {
        vx = font->glyph_width(cid) * 0.5;
        vy = font->default_vertical_metrics[0];
      }
    }
    local = {fs, 0, 0, fs, -vx / 1000.0 * fs, pen - vy / 1000.0 * fs};
  }
  return matrix_concat(local, item.text_matrix);
}

void paint_text_item(Canvas& canvas, const ContentItem::Text& item, const PaintContext& context) {
  if (item.type3) {
    // Type 3 glyphs paint with their own operators.
    if (item.render_mode == 3) return;
    if (item.font && item.font->is_type3) {
      paint_type3_glyphs(canvas, item, context);
    } else if (item.render_mode >= 4) {
      add_to_text_clip(canvas, std::nullopt);
    }
    return;
  }
  const bool clip = item.render_mode >= 4 && item.render_mode <= 7;
  // A clipping mode starts the clip even when no glyph can be drawn: the
  // text then clips everything away.
  if (clip) add_to_text_clip(canvas, std::nullopt);
  if (item.render_mode == 3 || context.glyphs == nullptr) return;
  const std::vector<SharedGlyphPath> outlines = glyph_outlines(*context.glyphs, item);
  if (mode_fills(item.render_mode) && item.fill_paint) paint_pattern_fill(canvas, item, outlines, context);
  double pen = 0;
  for (std::size_t i = 0; i < outlines.size(); ++i) {
    if (outlines[i] && !outlines[i]->empty()) paint_outline(canvas, item, *outlines[i], glyph_matrix(item, pen, item.codes[i]));
    pen += i < item.advances.size() ? item.advances[i] : 0;
  }
}

}  // namespace parvela::engine
