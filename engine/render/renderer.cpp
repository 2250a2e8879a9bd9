#include "engine/render/renderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "engine/render/annotations_render.h"
#include "engine/render/glyph_cache.h"
#include "engine/render/image_cache.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/content/function.h"
#include "engine/content/interpreter.h"
#include "engine/syntax/log.h"
#include "engine/render/png.h"
#include "engine/render/text_render.h"

namespace parvela::engine {
namespace {

// Pixel sizes round up, but dpi / 72 is rarely exact in binary: 792 pt at
// 150 dpi computes as 1650.0000000000002 and must stay 1650 pixels.
constexpr double kPixelSizeSlack = 1e-6;
double pixel_ceil(double v) { return std::ceil(v - kPixelSizeSlack); }

constexpr std::string_view kLog = "parvela::engine::renderer";

// Curves are flattened to this many device pixels.
constexpr double kFlatnessPixels = 0.2;

PaintColor paint_color(const Rgba& c) { return {c.r, c.g, c.b, c.a}; }

DeviceTransform device_transform(const Canvas& canvas, const Matrix& ctm) {
  const double m[6] = {ctm[0], ctm[1], ctm[2], ctm[3], ctm[4], ctm[5]};
  return DeviceTransform::from_page(m, canvas.scale, canvas.origin_x, canvas.origin_y,
                                    static_cast<double>(canvas.height));
}

// The device size of one user unit under `ctm`.
double device_scale(const Canvas& canvas, const Matrix& ctm) {
  return std::sqrt(std::abs(ctm[0] * ctm[3] - ctm[1] * ctm[2])) * canvas.scale;
}

double flatness_for(double s) { return s > 1e-9 ? kFlatnessPixels / s : kFlatnessPixels; }

Path rect_path(double x1, double y1, double x2, double y2) {
  // fmin/fmax let a NaN lose to the other value.
  PathBuilder builder;
  builder.rect(std::fmin(x1, x2), std::fmin(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1));
  return builder.take();
}

void paint_through(Canvas& canvas, const std::optional<CoverageMask>& mask, const Rgba& color) {
  if (mask && !mask->empty()) canvas.paint_mask(*mask, paint_color(color));
}

// ---- Items ----

void save_state(Canvas& canvas) { canvas.save_stack.push_back({canvas.clip, canvas.soft_mask, canvas.blend_mode}); }

void restore_state(Canvas& canvas) {
  if (canvas.save_stack.empty()) {
    canvas.clip = nullptr;
    canvas.soft_mask = nullptr;
    canvas.blend_mode = kBlendNormal;
    return;
  }
  SavedPaintState saved = std::move(canvas.save_stack.back());
  canvas.save_stack.pop_back();
  canvas.clip = std::move(saved.clip);
  canvas.soft_mask = std::move(saved.soft_mask);
  canvas.blend_mode = saved.blend_mode;
}

void begin_group(Canvas& canvas, const ContentItem::GroupBegin& item, const PaintContext& context) {
  GroupParams params;
  params.opacity = item.opacity;
  // Beyond the layer limit the group is a placeholder and its mask unused;
  // do not render one for nothing.
  if (canvas.layers.size() < kMaxGroupLayers) params.soft_mask = soft_mask_for(canvas, item.soft_mask, context);
  params.blend_mode = item.blend_mode;
  params.isolated = item.isolated;
  params.knockout = item.knockout;
  // A refused buffer is kept in the canvas status; the render reports it.
  (void)canvas.begin_group(params);
}

void paint_item(Canvas& canvas, const ContentItem& item, const PaintContext& context) {
  switch (item.kind()) {
    case ContentItem::Kind::Fill: {
      const auto& v = *item.get_if<ContentItem::Fill>();
      fill_path(canvas, v.path, v.color, v.even_odd, v.ctm);
      break;
    }
    case ContentItem::Kind::Stroke: {
      const auto& v = *item.get_if<ContentItem::Stroke>();
      stroke_path(canvas, v.path, v.color, stroke_style_of(v.stroke), v.ctm);
      break;
    }
    case ContentItem::Kind::FillStroke: {
      const auto& v = *item.get_if<ContentItem::FillStroke>();
      fill_path(canvas, v.path, v.fill_color, v.even_odd, v.ctm);
      stroke_path(canvas, v.path, v.stroke_color, stroke_style_of(v.stroke), v.ctm);
      break;
    }
    case ContentItem::Kind::Clip: {
      const auto& v = *item.get_if<ContentItem::Clip>();
      canvas.intersect_clip(path_mask(canvas, v.path, v.even_odd, v.ctm));
      break;
    }
    case ContentItem::Kind::StrokeClip: {
      const auto& v = *item.get_if<ContentItem::StrokeClip>();
      canvas.intersect_clip(stroke_mask(canvas, v.path, stroke_style_of(v.stroke), v.ctm));
      break;
    }
    case ContentItem::Kind::TextClipEnd: {
      // No glyph collected leaves an empty clip: the text clipped away
      // everything.
      std::optional<CoverageMask> text_clip = std::move(canvas.text_clip);
      canvas.text_clip.reset();
      canvas.intersect_clip(std::move(text_clip));
      break;
    }
    case ContentItem::Kind::SoftMask: {
      const auto& v = *item.get_if<ContentItem::SoftMask>();
      canvas.blend_mode = v.blend_mode;
      canvas.soft_mask = soft_mask_for(canvas, v.soft_mask, context);
      break;
    }
    case ContentItem::Kind::GroupBegin:
      begin_group(canvas, *item.get_if<ContentItem::GroupBegin>(), context);
      break;
    case ContentItem::Kind::GroupEnd:
      canvas.end_group();
      break;
    case ContentItem::Kind::Save:
      save_state(canvas);
      break;
    case ContentItem::Kind::Restore:
      restore_state(canvas);
      break;
    case ContentItem::Kind::Image:
      paint_image_item(canvas, *item.get_if<ContentItem::Image>(), context);
      break;
    case ContentItem::Kind::Shading:
      paint_shading_item(canvas, *item.get_if<ContentItem::Shading>());
      break;
    case ContentItem::Kind::Text:
      paint_text_item(canvas, *item.get_if<ContentItem::Text>(), context);
      break;
  }
}

// ---- Soft masks ----

// The items of a soft mask's group form: its content under its own matrix
// and the mask's, clipped to its bounding box.
std::vector<ContentItem> soft_mask_items(const SoftMaskDef& definition, const Document* document) {
  const Object& form = resolve_object(document, definition.group);
  if (form.as_stream() == nullptr) return {};
  auto data = stream_object_data(document, form);
  if (!data) return {};
  const Matrix ctm = matrix_concat(matrix_from_object(document, form.dict_get("Matrix")), definition.matrix);
  std::vector<ContentItem> items;
  std::vector<double> bbox = number_array(document, form.dict_get("BBox"));
  if (bbox.size() >= 4) items.push_back({ContentItem::Clip{rect_path(bbox[0], bbox[1], bbox[2], bbox[3]), ctm, false}});
  InterpreterContext context(document, form.dict_get("Resources"));
  GraphicsState state;
  state.ctm = ctm;
  std::vector<ContentItem> drawn = interpret_content(context, *data, state);
  items.insert(items.end(), std::make_move_iterator(drawn.begin()), std::make_move_iterator(drawn.end()));
  return items;
}

SharedMask render_soft_mask(Canvas& canvas, const SoftMaskDef& definition, const PaintContext& context) {
  PaintColor start{0, 0, 0, 0};
  double backdrop_luminosity = 0;
  if (definition.luminosity) {
    const Rgba& b = definition.backdrop;
    start = {b.r, b.g, b.b, 1};
    backdrop_luminosity = 0.3 * b.r + 0.59 * b.g + 0.11 * b.b;
  }
  auto nested = canvas.create_nested(start);
  if (!nested) return nullptr;  // over budget: recorded in the canvas status
  const std::vector<ContentItem> items = soft_mask_items(definition, context.document);
  PaintContext inner = context;
  inner.depth = context.depth + 1;
  paint_items(*nested, items, inner);
  std::function<double(double)> transfer;
  if (definition.transfer) {
    transfer = [function = definition.transfer](double v) {
      const double in[1] = {v};
      const std::vector<double> out = evaluate_function(*function, in);
      return out.empty() || !std::isfinite(out[0]) ? v : std::clamp(out[0], 0.0, 1.0);
    };
  }
  auto mask = canvas.soft_mask_from(*nested, definition.luminosity, backdrop_luminosity, transfer);
  canvas.recycle(std::move(nested->pixels));
  return mask ? *mask : nullptr;
}

// ---- Page rendering ----

std::uint32_t saturate_u32(double v) {
  if (!(v > 0)) return 0;  // negative or NaN
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Boxes are read as written; producers do write them with the corners
// swapped, which must not move or blank the page.
PageBox normalized(const PageBox& b) {
  return {std::fmin(b[0], b[2]), std::fmin(b[1], b[3]), std::fmax(b[0], b[2]), std::fmax(b[1], b[3])};
}

// Bytes of a width x height RGBA buffer; none when it overflows.
std::optional<std::size_t> rgba_size(std::uint32_t width, std::uint32_t height) {
  std::size_t pixels = 0;
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(std::size_t{width}, std::size_t{height}, &pixels)) return std::nullopt;
  if (__builtin_mul_overflow(pixels, std::size_t{4}, &bytes)) return std::nullopt;
  return bytes;
}

// A buffer for the result of a pixel operation; an empty page when the
// size does not fit.
RenderedPage blank_page(std::uint32_t width, std::uint32_t height) {
  auto bytes = rgba_size(width, height);
  if (!bytes) return {};
  RenderedPage page;
  page.pixels.assign(*bytes, 0);
  page.width = width;
  page.height = height;
  return page;
}

// The part of a rendered page that is shown, in its pixels.
struct CropWindow {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The part of the media box the page shows: its crop box within it, when
// the crop box is smaller; none when the whole media box shows (or the
// crop box lies outside it). The canvas covers this box alone, its
// fractional edges included, so a crop box that starts a fraction of a
// pixel in moves the drawing by that fraction, as in other viewers.
std::optional<PageBox> shown_box(const PageGeometry& geometry, const PageBox& media) {
  if (!geometry.crop_box) return std::nullopt;
  const PageBox crop = normalized(*geometry.crop_box);
  const double crop_w = crop[2] - crop[0];
  const double crop_h = crop[3] - crop[1];
  if (crop_w == 0 || crop_h == 0) return std::nullopt;
  const bool smaller =
      (media[2] - media[0]) - kCropTolerance > crop_w || (media[3] - media[1]) - kCropTolerance > crop_h;
  if (!smaller) return std::nullopt;
  const PageBox shown{std::max(crop[0], media[0]), std::max(crop[1], media[1]), std::min(crop[2], media[2]),
                      std::min(crop[3], media[3])};
  if (!(shown[2] > shown[0] && shown[3] > shown[1])) return std::nullopt;
  return shown;
}

Result<Canvas> page_canvas(const PageBox& media, const RenderOptions& options, double scale) {
  const std::uint32_t w = saturate_u32(pixel_ceil((media[2] - media[0]) * scale));
  const std::uint32_t h = saturate_u32(pixel_ceil((media[3] - media[1]) * scale));
  if (w == 0 || h == 0) return std::unexpected(PdfError::other("Page has zero dimensions"));
  const std::uint64_t pixels = std::uint64_t{w} * std::uint64_t{h};  // both below 2^32: no overflow
  if (pixels > kMaxRenderPixels) {
    return std::unexpected(PdfError::limit_exceeded(
        fmt::format("Page render of {}x{} px exceeds the {} pixel limit; lower the DPI", w, h, kMaxRenderPixels)));
  }
  const auto& bg = options.background;
  CanvasLimits limits;
  limits.max_threads = options.max_threads;
  PV_TRY(canvas, Canvas::create(w, h, PaintColor{bg[0], bg[1], bg[2], bg[3]}, limits));
  canvas.scale = scale;
  canvas.origin_x = media[0];
  // The page's top edge is the canvas's top edge: a height of a fraction of
  // a pixel over whole rows leaves that fraction below the page, where other
  // viewers leave it too, so rows fall where theirs do.
  canvas.origin_y = media[3] - static_cast<double>(h) / scale;
  return canvas;
}

bool names_blend_mode(const Document& document, const Object& resources) {
  const Dictionary* states = document.resolve(resources).dict_of();
  if (states == nullptr) return false;
  const Object* gs = states->get("ExtGState");
  const Dictionary* by_name = gs ? document.resolve(*gs).dict_of() : nullptr;
  if (by_name == nullptr) return false;
  for (const auto& [name, value] : *by_name) {
    const Dictionary* state = document.resolve(value).dict_of();
    const Object* bm = state ? state->get("BM") : nullptr;
    if (bm == nullptr) continue;
    const Object& mode = document.resolve(*bm);
    const Array* modes = mode.as_array();
    const std::string* first = modes && !modes->empty() ? document.resolve((*modes)[0]).as_name() : mode.as_name();
    if (first && *first != "Normal" && *first != "Compatible") return true;
  }
  return false;
}

// Whether the page's graphics states, or those of the forms it draws
// directly, name a blend mode other than Normal.
bool page_blends(const Document& document, const Object& page) {
  const Object* resources = page_resources(document, page);
  if (resources == nullptr) return false;
  if (names_blend_mode(document, *resources)) return true;
  const Dictionary* dict = document.resolve(*resources).dict_of();
  const Object* xobjects = dict ? dict->get("XObject") : nullptr;
  const Dictionary* by_name = xobjects ? document.resolve(*xobjects).dict_of() : nullptr;
  if (by_name == nullptr) return false;
  for (const auto& [name, value] : *by_name) {
    const Object& xobject = document.resolve(value);
    if (const Object* inner = xobject.dict_get("Resources"); inner && names_blend_mode(document, *inner)) return true;
  }
  return false;
}

// Puts the pixels painted on a transparent canvas onto the opaque `bg`.
void flatten_onto(Bytes& pixels, const std::array<double, 4>& bg) {
  const double back[3] = {std::clamp(bg[0], 0.0, 1.0) * 255, std::clamp(bg[1], 0.0, 1.0) * 255,
                          std::clamp(bg[2], 0.0, 1.0) * 255};
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const double a = pixels[i + 3] / 255.0;
    for (std::size_t k = 0; k < 3; ++k) {
      pixels[i + k] = static_cast<std::uint8_t>(std::lround(pixels[i + k] * a + back[k] * (1 - a)));
    }
    pixels[i + 3] = 255;
  }
}

void paint_page_content(Canvas& canvas, const Document& document, const Object& page) {
  Bytes content;
  if (const Object* contents = page.dict_get("Contents")) content = content::page_content_bytes(document, *contents);
  InterpretLimits limits;
  limits.defer_images = true;
  InterpreterContext context(&document, page_resources(document, page), limits);
  const std::vector<ContentItem> items = interpret_with_default_state(context, content);
  SoftMaskCache cache;
  paint_items(canvas, items,
              PaintContext{.document = &document,
                           .soft_mask_cache = &cache,
                           .glyphs = &glyph_cache(document.context()),
                           .images = &image_cache(document.context())});
  paint_page_annotations(canvas, document, page);
}

RenderedPage rotated(RenderedPage page, std::int64_t rotation) {
  switch (rotation) {
    case 90:
      return rotate_pixels_90(page);
    case 180:
      return rotate_pixels_180(page);
    case 270:
      return rotate_pixels_270(page);
    default:
      return page;
  }
}

// Copies every pixel of `source` to where `place` sends it in a
// target_width x target_height image.
template <class Place>
RenderedPage remap(const RenderedPage& source, std::uint32_t target_width, std::uint32_t target_height,
                   Place place) {
  RenderedPage out = blank_page(target_width, target_height);
  auto need = rgba_size(source.width, source.height);
  if (out.pixels.empty() || !need || source.pixels.size() < *need) return out;
  for (std::uint32_t y = 0; y < source.height; ++y) {
    for (std::uint32_t x = 0; x < source.width; ++x) {
      auto [tx, ty] = place(x, y);
      const std::size_t from = (std::size_t{y} * source.width + x) * 4;
      const std::size_t to = (std::size_t{ty} * target_width + tx) * 4;
      std::memcpy(&out.pixels[to], &source.pixels[from], 4);
    }
  }
  return out;
}

}  // namespace

// The resources of a page, inherited from the nearest ancestor that has
// them.
const Object* page_resources(const Document& document, const Object& page) {
  const Object* node = &page;
  for (int level = 0; level < kMaxInheritanceNodes; ++level) {
    if (const Object* resources = node->dict_get("Resources")) return resources;
    const Object* parent = node->dict_get("Parent");
    if (parent == nullptr) return nullptr;
    const Object& next = document.resolve(*parent);
    if (next.dict_of() == nullptr) return nullptr;
    node = &next;
  }
  return nullptr;
}

// ---- Painter ----

void paint_items(Canvas& canvas, std::span<const ContentItem> items, const PaintContext& context) {
  for (const ContentItem& item : items) paint_item(canvas, item, context);
}

StrokeStyle stroke_style_of(const StrokeParams& params) {
  StrokeStyle style;
  style.dash = params.dash_array;
  style.dash_phase = params.dash_phase;
  style.line_width = params.line_width;
  style.miter_limit = params.miter_limit;
  style.cap = params.line_cap;
  style.join = params.line_join;
  return style;
}

namespace {

// The render's spare memory for the mask of `edges` when the mask is large
// enough for fresh memory to cost more than reuse.
std::vector<std::uint8_t> mask_storage(const Canvas& canvas, const EdgeList& edges, PixelRect clip) {
  const double w = std::min<double>(clip.x1, edges.max_x + 2) - std::max<double>(clip.x0, edges.min_x - 1);
  const double h = std::min<double>(clip.y1, edges.max_y + 2) - std::max<double>(clip.y0, edges.min_y - 1);
  if (!(w > 0 && h > 0) || w * h < static_cast<double>(kMinSpareBufferBytes)) return {};
  const auto bytes = static_cast<std::size_t>(w * h);
  std::vector<std::uint8_t> storage = canvas.spare_buffer(bytes);
  if (storage.capacity() < bytes) {
    // A fresh page-sized mask is faulted in on the render's threads; the
    // rasteriser then writes every byte of it.
    storage.reserve(bytes);
    fault_in(storage.data(), bytes, canvas.max_threads());
  }
  return storage;
}

// Paints through `mask`, then hands its memory back to the render.
void paint_and_recycle(Canvas& canvas, std::optional<CoverageMask> mask, const Rgba& color) {
  paint_through(canvas, mask, color);
  if (mask) canvas.recycle(std::move(mask->coverage));
}

}  // namespace

std::optional<CoverageMask> path_mask(const Canvas& canvas, const Path& path, bool even_odd, const Matrix& ctm) {
  const double s = device_scale(canvas, ctm);
  EdgeList edges;
  edges.add_polylines(flatten_path(path, flatness_for(s)), device_transform(canvas, ctm));
  const PixelRect clip = canvas.clip_rect();
  return rasterize_edges(edges, even_odd, clip, mask_storage(canvas, edges, clip));
}

std::optional<CoverageMask> stroke_mask(const Canvas& canvas, const Path& path, const StrokeStyle& style,
                                        const Matrix& ctm) {
  const double s = device_scale(canvas, ctm);
  if (!(s > 1e-12)) return std::nullopt;  // a degenerate matrix strokes nothing
  StrokeStyle used = style;
  // Every stroke is at least one device pixel wide, hairlines included.
  if (!std::isfinite(used.line_width) || used.line_width * s < 1) used.line_width = 1 / s;
  const PixelRect visible = canvas.clip_rect();
  const EdgeList edges =
      stroke_to_edges(flatten_path(path, flatness_for(s)), used, s, device_transform(canvas, ctm), visible);
  return rasterize_edges(edges, false, visible, mask_storage(canvas, edges, visible));
}

void fill_path(Canvas& canvas, const Path& path, const Rgba& color, bool even_odd, const Matrix& ctm) {
  const double s = device_scale(canvas, ctm);
  EdgeList edges;
  edges.add_fill_polylines(flatten_path(path, flatness_for(s)), device_transform(canvas, ctm));
  const PixelRect clip = canvas.clip_rect();
  paint_and_recycle(canvas, rasterize_edges(edges, even_odd, clip, mask_storage(canvas, edges, clip)), color);
}

void stroke_path(Canvas& canvas, const Path& path, const Rgba& color, const StrokeStyle& style, const Matrix& ctm) {
  paint_and_recycle(canvas, stroke_mask(canvas, path, style, ctm), color);
}

SharedMask soft_mask_for(Canvas& canvas, const SharedSoftMask& definition, const PaintContext& context) {
  if (!definition) return nullptr;
  if (context.soft_mask_cache != nullptr) {
    for (const auto& [known, mask] : context.soft_mask_cache->entries) {
      if (known == definition) return mask;
    }
  }
  SharedMask mask;
  if (context.depth < kMaxSoftMaskDepth) mask = render_soft_mask(canvas, *definition, context);
  if (context.soft_mask_cache != nullptr) context.soft_mask_cache->entries.emplace_back(definition, mask);
  return mask;
}

// ---- Page rendering ----

namespace {

// The page as painted, cropped but not yet turned by its rotation, which
// is returned in `rotation`.
// How the painted page is shown: turned clockwise by `rotation`.
struct Framing {
  std::int64_t rotation = 0;
};

// The page's shown box as painted, before its rotation (in `framing`) is
// applied.
Result<RenderedPage> rasterize_upright(const Document& document, std::size_t page_index, const RenderOptions& options,
                                       Framing& framing) {
  PV_TRY(page_id, document.page_at(page_index));
  const Object& page = document.object(page_id);
  if (const Object* contents = page.dict_get("Contents")) {
    if (auto limit = content::content_limit_error(document, *contents)) return std::unexpected(std::move(*limit));
  }
  const PageGeometry geometry = page_geometry_of(page, document);
  const PageBox media = normalized(geometry.media_box);
  const PageBox box = shown_box(geometry, media).value_or(media);

  const double c = options.dpi / 72.0;
  const double factor = options.supersample ? 2.0 : 1.0;
  // The page group's backdrop is transparent: a blend mode composes a
  // paint with what lies beneath it, and over nothing it gives the paint's
  // own colour. Such pages are drawn on a transparent canvas and then put
  // on the opaque background.
  const bool on_transparent = options.background[3] >= 1 && page_blends(document, page);
  RenderOptions painting = options;
  if (on_transparent) painting.background = {0, 0, 0, 0};
  PV_TRY(canvas, page_canvas(box, painting, c * factor));
  paint_page_content(canvas, document, page);
  // Groups and soft masks that did not fit the memory budget were painted
  // without their buffers; such a page is not what the file shows.
  PV_CHECK(canvas.status());
  canvas.settle();

  RenderedPage result;
  result.width = static_cast<std::uint32_t>(canvas.width);
  result.height = canvas.height;
  result.pixels = std::move(canvas.pixels);
  if (on_transparent) flatten_onto(result.pixels, options.background);
  if (options.supersample) {
    result = downsample_2x(result, saturate_u32(pixel_ceil((box[2] - box[0]) * c)),
                           saturate_u32(pixel_ceil((box[3] - box[1]) * c)), options.max_threads);
  }
  framing.rotation = geometry.rotation();
  return result;
}

// Runs a render step with any internal fault turned into an error.
template <class Step>
auto guarded_render(std::size_t page_index, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (...) {
    const std::string text = panic_message();
    log::warn(kLog, fmt::format("render of page {} failed: {}", page_index, text));
    return std::unexpected(PdfError::invalid_structure(fmt::format("could not {} this file: {}", "render", text)));
  }
}

// Row y of the window `w` of `page` turned clockwise by `rotation` (0, 90,
// 180 or 270), written to `out`. The window lies inside the page's pixels.
void framed_row(const RenderedPage& page, const CropWindow& w, std::int64_t rotation, std::uint32_t y,
                std::uint8_t* out) {
  const std::uint8_t* src = page.pixels.data();
  const std::size_t stride = std::size_t{page.width} * 4;
  const auto at = [&](std::uint32_t col, std::uint32_t row) {
    return src + (std::size_t{w.top} + row) * stride + (std::size_t{w.left} + col) * 4;
  };
  if (rotation == 0) {
    std::memcpy(out, at(0, y), std::size_t{w.width} * 4);
  } else if (rotation == 180) {
    for (std::uint32_t x = 0; x < w.width; ++x) std::memcpy(out + std::size_t{x} * 4, at(w.width - 1 - x, w.height - 1 - y), 4);
  } else if (rotation == 90) {
    // A turned row is a column of the window, read bottom to top.
    for (std::uint32_t x = 0; x < w.height; ++x) std::memcpy(out + std::size_t{x} * 4, at(y, w.height - 1 - x), 4);
  } else {
    for (std::uint32_t x = 0; x < w.height; ++x) std::memcpy(out + std::size_t{x} * 4, at(w.width - 1 - y, x), 4);
  }
}

}  // namespace

Result<RenderedPage> rasterize_page(const Document& document, std::size_t page_index, const RenderOptions& options) {
  Framing framing;
  PV_TRY(page, rasterize_upright(document, page_index, options, framing));
  return rotated(std::move(page), framing.rotation);
}

Result<RenderedPage> catch_render(const Document& document, std::size_t page_index, const RenderOptions& options) {
  return guarded_render(page_index, [&] { return rasterize_page(document, page_index, options); });
}

Result<Bytes> render_page_to_png(const Document& document, std::size_t page_index, const RenderOptions& options) {
  Framing framing;
  PV_TRY(page, guarded_render(page_index, [&] { return rasterize_upright(document, page_index, options, framing); }));
  std::int64_t rotation = framing.rotation;
  if (rotation != 90 && rotation != 180 && rotation != 270) rotation = 0;
  std::optional<CropWindow> window;
  if (rotation != 0) {
    // Turned: the whole page is the window, when its buffer holds it
    // (else the turned page is transparent black).
    const auto need = rgba_size(page.width, page.height);
    if (need && page.pixels.size() >= *need) window = CropWindow{0, 0, page.width, page.height};
  }
  if (!window) {
    if (rotation == 0) return encode_png_rgba_in_place(page.width, page.height, std::move(page.pixels));
    const std::uint32_t width = rotation == 180 ? page.width : page.height;
    const std::uint32_t height = rotation == 180 ? page.height : page.width;
    return encode_png_rgba(width, height, {});
  }
  // A turned page goes row by row from the painted pixels into the PNG,
  // without a turned copy of the page.
  const CropWindow w = *window;
  const bool upright = rotation == 0 || rotation == 180;
  return encode_png_rgba_rows(upright ? w.width : w.height, upright ? w.height : w.width,
                              [&](std::uint32_t y, std::uint8_t* out) { framed_row(page, w, rotation, y, out); });
}

namespace {

// The document lives only for the call, inside the caller's bytes: it keeps
// views of them without owning them.
SharedBytes borrowed(ByteSpan file) { return {std::shared_ptr<const void>(file.data(), [](const void*) {}), file}; }

}  // namespace

Result<RenderedPage> render_first_page_only(ByteSpan file, const RenderOptions& options) {
  PV_TRY(first, open_first_page(borrowed(file)));
  return catch_render(first, 0, options);
}

Result<RenderedPage> open_and_render_first_page(ByteSpan file, const RenderOptions& options) {
  const SharedBytes view = borrowed(file);
  // A failed first-page open is no verdict on the file: the full open,
  // which repairs, follows.
  if (auto first = open_first_page(view)) return catch_render(*first, 0, options);
  PV_TRY(document, catch_open_file("open", view, load_document));
  return catch_render(document, 0, options);
}

Result<Bytes> png_from_rendered_image(const RenderedPage& page) {
  return encode_png_rgba(page.width, page.height, page.pixels);
}

namespace {

// One reduced pixel: the mean of the source pixels of its 2x2 block that
// the source holds (fewer at the right and bottom edges).
void reduce_pixel_at_edge(const RenderedPage& source, std::uint32_t x, std::uint32_t y, std::uint8_t* to) {
  std::uint32_t sum[4] = {0, 0, 0, 0};
  std::uint32_t found = 0;
  for (std::uint64_t sy = std::uint64_t{y} * 2; sy < std::uint64_t{y} * 2 + 2 && sy < source.height; ++sy) {
    for (std::uint64_t sx = std::uint64_t{x} * 2; sx < std::uint64_t{x} * 2 + 2 && sx < source.width; ++sx) {
      const std::uint64_t at = (sy * source.width + sx) * 4;
      if (at + 4 > source.pixels.size()) continue;
      for (int k = 0; k < 4; ++k) sum[k] += source.pixels[at + k];
      ++found;
    }
  }
  if (found == 0) return;
  for (int k = 0; k < 4; ++k) to[k] = static_cast<std::uint8_t>(sum[k] / found);
}

// Reduces target rows [y0, y1). Pixels whose whole block lies in the source
// take the plain loop; the others go through the checked one above.
void reduce_rows(const RenderedPage& source, RenderedPage& out, std::uint32_t y0, std::uint32_t y1) {
  const bool whole_source = rgba_size(source.width, source.height).value_or(SIZE_MAX) <= source.pixels.size();
  const std::uint32_t full_cols = whole_source ? std::min(out.width, source.width / 2) : 0;
  const std::uint32_t full_rows = whole_source ? std::min(out.height, source.height / 2) : 0;
  const std::size_t stride = std::size_t{source.width} * 4;
  for (std::uint32_t y = y0; y < y1; ++y) {
    std::uint8_t* to = out.pixels.data() + std::size_t{y} * out.width * 4;
    std::uint32_t x = 0;
    if (y < full_rows) {
      const std::uint8_t* top = source.pixels.data() + std::size_t{y} * 2 * stride;
      const std::uint8_t* bottom = top + stride;
      for (; x < full_cols; ++x) {
        const std::size_t at = std::size_t{x} * 8;
        for (std::size_t k = 0; k < 4; ++k) {
          const unsigned sum = unsigned{top[at + k]} + top[at + 4 + k] + bottom[at + k] + bottom[at + 4 + k];
          to[std::size_t{x} * 4 + k] = static_cast<std::uint8_t>(sum / 4);
        }
      }
    }
    for (; x < out.width; ++x) reduce_pixel_at_edge(source, x, y, to + std::size_t{x} * 4);
  }
}

// Below this many reduced rows the work is too small to share out.
constexpr std::size_t kMinRowsPerReduceThread = 256;

}  // namespace

RenderedPage downsample_2x(const RenderedPage& source, std::uint32_t target_width, std::uint32_t target_height,
                           unsigned max_threads) {
  auto bytes = rgba_size(target_width, target_height);
  if (!bytes) return {};
  RenderedPage out;
  out.width = target_width;
  out.height = target_height;
  // Room for the filter byte of each row, which the PNG encoder adds in
  // place; the memory is faulted in on several threads before it is zeroed.
  out.pixels.reserve(*bytes + target_height);
  fault_in(out.pixels.data(), *bytes, max_threads);
  out.pixels.assign(*bytes, 0);
  run_in_parts(target_height, kMinRowsPerReduceThread, max_threads, [&](std::size_t y0, std::size_t y1) {
    reduce_rows(source, out, static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(y1));
  });
  return out;
}

std::optional<RenderedPage> crop_pixels(const RenderedPage& source, std::uint32_t left, std::uint32_t top,
                                        std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || top >= source.height || left >= source.width) return std::nullopt;
  const auto need = rgba_size(source.width, source.height);
  if (!need || source.pixels.size() < *need) return std::nullopt;
  const auto w = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{left} + width, source.width) - left);
  const auto h = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{top} + height, source.height) - top);
  RenderedPage out = blank_page(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::size_t from = ((std::size_t{top} + y) * source.width + left) * 4;
    std::memcpy(&out.pixels[std::size_t{y} * w * 4], &source.pixels[from], std::size_t{w} * 4);
  }
  return out;
}

RenderedPage rotate_pixels_90(const RenderedPage& source) {
  const std::uint32_t h = source.height;
  return remap(source, source.height, source.width,
               [h](std::uint32_t x, std::uint32_t y) { return std::pair{h - 1 - y, x}; });
}

RenderedPage rotate_pixels_180(const RenderedPage& source) {
  const std::uint32_t w = source.width;
  const std::uint32_t h = source.height;
  return remap(source, w, h, [w, h](std::uint32_t x, std::uint32_t y) { return std::pair{w - 1 - x, h - 1 - y}; });
}

RenderedPage rotate_pixels_270(const RenderedPage& source) {
  const std::uint32_t w = source.width;
  return remap(source, source.height, source.width,
               [w](std::uint32_t x, std::uint32_t y) { return std::pair{y, w - 1 - x}; });
}

}  // namespace parvela::engine
