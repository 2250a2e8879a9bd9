// Painting content items into a canvas, and rendering whole pages: sizing
// the canvas from the page, interpreting its content, painting it, then
// downsampling, cropping and rotating the pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/render/canvas.h"
#include "engine/syntax/error.h"
#include "engine/content/graphics.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

class Document;
class GlyphCache;
class ImageCache;

// ---- Painter ----

// Soft masks nested deeper than this do not mask.
inline constexpr std::uint32_t kMaxSoftMaskDepth = 12;

// Soft masks already rendered on one canvas, by definition identity. The
// cache keeps the definitions alive, so their addresses stay unique.
struct SoftMaskCache {
  std::vector<std::pair<SharedSoftMask, SharedMask>> entries;
};

// What paint_items needs besides the canvas.
struct PaintContext {
  const Document* document = nullptr;
  // Shared by every paint_items call on one canvas; null: no caching.
  SoftMaskCache* soft_mask_cache = nullptr;
  // Soft-mask nesting; 0 for page content.
  std::uint32_t depth = 0;
  // Type 3 glyph procedures being run around the items; 0 for page content.
  std::uint32_t type3_depth = 0;
  // Where text finds its glyphs: the glyph cache of the document's context,
  // looked up once per page rather than per text item. Null: text items
  // draw no glyphs (their clip modes still clip).
  GlyphCache* glyphs = nullptr;
  // Where images left undecoded by the interpreter keep their decoded
  // pixels: the image cache of the document's context. Null: each is
  // decoded where it is painted.
  ImageCache* images = nullptr;
};

// Paints the items in order. Never fails: what cannot be painted is
// skipped; budget failures are left in canvas.status().
void paint_items(Canvas& canvas, std::span<const ContentItem> items, const PaintContext& context);

StrokeStyle stroke_style_of(const StrokeParams& params);

// Image samples (or a stencil mask in the fill colour) through the item's
// matrix onto the unit square it places; fill opacity applies.
void paint_image_item(Canvas& canvas, const ContentItem::Image& item);
// The same for an item whose image the interpreter left undecoded too:
// decoded from the context's document (through its image cache).
void paint_image_item(Canvas& canvas, const ContentItem::Image& item, const PaintContext& context);
// A shading over its clip path, or over the whole current clip for "sh".
void paint_shading_item(Canvas& canvas, const ContentItem::Shading& item);

// Coverage of a filled or stroked user-space path placed by `ctm`, within
// the current clip's rectangle. None when nothing is covered.
std::optional<CoverageMask> path_mask(const Canvas& canvas, const Path& path, bool even_odd, const Matrix& ctm);
std::optional<CoverageMask> stroke_mask(const Canvas& canvas, const Path& path, const StrokeStyle& style,
                                        const Matrix& ctm);

void fill_path(Canvas& canvas, const Path& path, const Rgba& color, bool even_odd, const Matrix& ctm);
void stroke_path(Canvas& canvas, const Path& path, const Rgba& color, const StrokeStyle& style, const Matrix& ctm);

// The rendered soft mask of `definition`, cached per definition; none when
// it cannot be rendered or is nested too deep.
SharedMask soft_mask_for(Canvas& canvas, const SharedSoftMask& definition, const PaintContext& context);

// ---- Page rendering ----

// Pixels one render may paint (at the painting resolution, so before the
// supersampled image is reduced).
inline constexpr std::uint64_t kMaxRenderPixels = 150'000'000;
// A crop box must be smaller than the media box by more than this (page
// units) to crop: rounding noise in producers' boxes is not a crop.
inline constexpr double kCropTolerance = 0.5;

struct RenderOptions {
  double dpi = 72;
  std::array<double, 4> background{1, 1, 1, 1};
  // Paint at twice the resolution and average 2 x 2 blocks.
  bool supersample = false;
  // Threads a large page may be painted and reduced on; 1 keeps it all on
  // the caller's. The pixels are the same either way.
  unsigned max_threads = kMaxWorkThreads;
};

struct RenderedPage {
  Bytes pixels;  // RGBA8, straight alpha, rows from the top
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

Result<RenderedPage> rasterize_page(const Document& document, std::size_t page_index, const RenderOptions& options);
// rasterize_page with any internal fault turned into an InvalidStructure
// error naming the operation "render".
Result<RenderedPage> catch_render(const Document& document, std::size_t page_index, const RenderOptions& options);
Result<Bytes> render_page_to_png(const Document& document, std::size_t page_index, const RenderOptions& options);
// Page 1 of a file just read, through open_first_page alone: an error where
// the file needs the full open (repair, a password).
Result<RenderedPage> render_first_page_only(ByteSpan file, const RenderOptions& options);
// The same, taking the full open where the first-page open fails.
Result<RenderedPage> open_and_render_first_page(ByteSpan file, const RenderOptions& options);
Result<Bytes> png_from_rendered_image(const RenderedPage& page);

// Pixel operations of the driver, on RGBA8 buffers.
RenderedPage downsample_2x(const RenderedPage& source, std::uint32_t target_width, std::uint32_t target_height,
                           unsigned max_threads = kMaxWorkThreads);
// None when the rectangle is empty or starts outside the image; otherwise
// clipped to the image.
std::optional<RenderedPage> crop_pixels(const RenderedPage& source, std::uint32_t left, std::uint32_t top,
                                        std::uint32_t width, std::uint32_t height);
RenderedPage rotate_pixels_90(const RenderedPage& source);  // clockwise
RenderedPage rotate_pixels_180(const RenderedPage& source);
RenderedPage rotate_pixels_270(const RenderedPage& source);

// The resources of a page, inherited from the nearest ancestor that has
// them; null when none has.
const Object* page_resources(const Document& document, const Object& page);

}  // namespace parvela::engine
