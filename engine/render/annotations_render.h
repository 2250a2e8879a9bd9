// Painting annotations onto a rendered page: each annotation's normal
// appearance stream fitted to its rectangle, or, without a usable one, the
// appearance engine/appearance makes of its own entries. Only appearance
// streams are drawn here.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "engine/render/canvas.h"
#include "engine/content/graphics.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

class Document;

// Annotations painted per page at most; a page listing more is a crafted
// file, and the rest are left out.
inline constexpr std::size_t kMaxPageAnnotations = 10'000;

// Paints the page's "Annots" in array order. Never fails: an annotation that
// cannot be painted is skipped and the next one painted.
void paint_page_annotations(Canvas& canvas, const Document& document, const Object& page);

// Paints one annotation; never fails.
void paint_annotation(Canvas& canvas, const Object& annotation, const Document& document);

// The first four elements as numbers (integers converted, anything else 0);
// none with fewer than four.
std::optional<std::array<double, 4>> rect_from_objects(std::span<const Object> objects);
// The resolved object's value when it is a number.
std::optional<double> resolve_number(const Document* document, const Object& object);

}  // namespace parvela::engine
