// Text edits inside a form XObject drawn in more than one place: the edited
// placement gets a copy of the form of its own (copy on write), so the
// other placements, on this page or elsewhere, keep showing the old text.
#pragma once

#include <cstddef>
#include <optional>

#include "engine/content/geometry.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::text_edit {

// Forms drawn more often than this by one page are not told apart: the
// edit goes to the form itself, as for a form drawn by nested forms.
inline constexpr std::size_t kMaxFormPlacements = 10'000;

// The form the edit of one placement of `form` on the page should write:
// `form` itself when nothing else draws it; otherwise a new copy, drawn by
// the page's placement whose text lies nearest `near` (page space; the
// first placement without it) in place of the original. Placements made
// by other forms are not told apart and keep editing `form` itself.
Result<ObjectId> form_for_placement(Document& document, std::size_t page_index, ObjectId form,
                                    std::optional<Point> near);

}  // namespace parvela::engine::text_edit
