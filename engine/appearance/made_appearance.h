// Appearances made for annotations that carry none. A file may leave an
// annotation's look to the viewer; what the page shows of it, and what
// flattening draws of it, is then a form XObject made here from the
// annotation's own entries, drawn the way a stored appearance is. Made
// appearances are not stored: viewing a file never changes what it saves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/syntax/object.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::appearance {

// Points one ink list, polygon or quad-point array contributes at most.
inline constexpr std::size_t kMaxAnnotationPoints = 100'000;
// Zigzag steps of a squiggly underline at most, however wide it is.
inline constexpr std::size_t kMaxZigzags = 100'000;

// A form XObject's dictionary (/Type, /Subtype, /BBox, /Resources when it
// uses any) and its content.
struct MadeAppearance {
  Dictionary form;
  Bytes content;
};

enum class AppearanceUse : std::uint8_t {
  // What the page shows: a drawing of the annotation's marks in the page's
  // own space (its box is the rectangle, so it is placed where it is), its
  // opacity in the content. Strokes may reach past the rectangle, so the
  // renderer does not clip it to its box.
  View,
  // What flattening draws into the page: highlights multiplied over the
  // page and free text written out in Helvetica 12, in a box of the
  // rectangle's size at the origin. Other annotations without an
  // appearance leave nothing behind when flattened.
  Flatten,
};

// The appearance of `annotation` (a dictionary) over `rect`, its rectangle
// with the corners in order (x1 <= x2, y1 <= y2); none when the annotation
// shows nothing of its own (a popup, a link, an unknown kind, marks without
// points).
std::optional<MadeAppearance> make_annotation_appearance(const Document& document, const Object& annotation,
                                                         const std::array<double, 4>& rect, AppearanceUse use);

}  // namespace parvela::engine::appearance
