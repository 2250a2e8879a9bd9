// Annotations on pages: attaching new ones to a page's /Annots, listing the
// supported ones, deleting and moving them, and the convenience additions
// (highlight, measurements, links).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/annotations/annotation.h"
#include "engine/syntax/error.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::annotations {

// /Annots arrays longer than this are crafted; they are listed and searched
// no further.
inline constexpr std::size_t kMaxListedAnnots = 100'000;

// Adds a reference to `annot` at the end of the page's /Annots: the array is
// created when missing and followed when the page holds it by reference.
// A missing page object is ObjectNotFound; an /Annots of any other form
// (a number, a reference to a non-array) is InvalidStructure, so nothing is
// stored unattached and reported as added.
Result<void> append_page_annot(Document& doc, ObjectId page, ObjectId annot);
Result<void> append_page_annot(Document& doc, std::size_t page_index, ObjectId annot);

// Stores the record with an appearance drawn from it (text markup, ink with
// strokes, notes, lines, squares and circles; other viewers show nothing
// for these without one) and attaches it to the page. Fails with PageIndex before
// anything is stored.
Result<ObjectId> add_annotation(Document& doc, std::size_t page_index, Annotation annotation);

// The supported annotations of the page in /Annots order.
Result<std::vector<Annotation>> page_annotations(const Document& doc, std::size_t page_index);

// Whether the page's /Annots (direct or by reference) holds a reference to
// `id`.
Result<bool> page_lists_annot(const Document& doc, std::size_t page_index, ObjectId id);
// The first page whose /Annots holds a reference to `id`.
std::optional<std::size_t> page_listing_annot(const Document& doc, ObjectId id);

// Removes the references to `id` from the page's /Annots (the key goes
// with the last one) and then the object itself. An id the page does not
// list is left alone, whatever object it names: only annotations of that
// page can be deleted this way. Gives whether anything was removed.
Result<bool> delete_annotation(Document& doc, std::size_t page_index, ObjectId id);

// Sets /Rect of the annotation object; when the size changes, the normal
// appearance's /BBox is re-based to [0 0 w h] so the drawing fits the new
// rectangle, while a move that keeps the size leaves the appearance alone.
// Fails with ObjectNotFound when no page lists the object, TypeMismatch
// when it is not a dictionary.
Result<void> move_annotation(Document& doc, ObjectId id, const AnnotRect& rect);

// A yellow (or `color`) highlight whose quad points cover the rectangle.
Result<ObjectId> add_highlight(Document& doc, std::size_t page_index, const AnnotRect& rect,
                               std::optional<Rgb> color = std::nullopt);
// A blue line from (x1, y1) to (x2, y2) with the label as its contents.
Result<ObjectId> add_measurement_line(Document& doc, std::size_t page_index, double x1, double y1, double x2,
                                      double y2, std::string label);
// A blue square over the rectangle with the label as its contents.
Result<ObjectId> add_measurement_area(Document& doc, std::size_t page_index, const AnnotRect& rect,
                                      std::string label);
// An invisible link to `uri` (stored as given; callers check the scheme).
Result<ObjectId> add_link(Document& doc, std::size_t page_index, const AnnotRect& rect, std::string_view uri);

}  // namespace parvela::engine::annotations
