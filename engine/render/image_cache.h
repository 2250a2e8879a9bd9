// Pictures decoded for painting, kept per document so that an image drawn
// many times, on one page or on many, is decoded and reduced once. An entry
// belongs to one document's objects and to one reduction; an edit of the
// image, or of anything its dictionary reaches (its soft mask, colour
// space, decode parameters), retires it, so an edited picture is never
// painted from stale pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/syntax/context.h"
#include "engine/syntax/object.h"
#include "engine/syntax/object_id.h"

namespace parvela::engine {

class Document;

// Decoded bytes one context keeps for all its documents together; past it
// the least recently used pictures go. A scanned page decoded at full size
// is some tens of megabytes: this holds a few while the pages drawn at
// reduced size take far less each.
inline constexpr std::uint64_t kMaxImageCacheBytes = std::uint64_t{128} << 20;
// Objects an image's dictionary may reach for it to be kept; each is looked
// for among the objects edited since. Real images reach a handful.
inline constexpr std::size_t kMaxImageCacheDependencies = 64;

// What an image is painted from at one reduction: colour (none for a
// stencil mask, whose alpha says where the fill colour goes) and opacity.
struct PaintPlanes {
  Bytes rgb;
  std::optional<Bytes> alpha;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Nothing could be decoded: the image paints nothing.
  bool empty() const { return width == 0 || height == 0; }
  std::uint64_t bytes() const { return rgb.size() + (alpha ? alpha->size() : 0); }
};

class ImageCache final : public ContextPart {
 public:
  ImageCache();
  ~ImageCache() override;

  // The planes kept for the image `id` of `document` at `reduction`, when
  // neither it nor what it reaches changed since they were kept.
  std::shared_ptr<const PaintPlanes> find(const Document& document, ObjectId id, std::uint32_t reduction);
  // Keeps `planes` for the image `id` (the object `image`) of `document`.
  // Images whose decoding depends on more than their own objects (a colour
  // space named in the resources), or that reach too many objects, or that
  // are larger than the limit, are not kept.
  void add(const Document& document, ObjectId id, const Object& image, std::uint32_t reduction,
           std::shared_ptr<const PaintPlanes> planes);

  // For tests: the bytes kept, and a smaller limit.
  std::uint64_t bytes() const;
  void set_limit(std::uint64_t bytes);

  void clear() override;
  std::size_t entries() const override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The image cache of `context`.
ImageCache& image_cache(Context& context);

}  // namespace parvela::engine
