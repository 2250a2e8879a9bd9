// Flattening: what annotations and form fields show becomes page content,
// and the annotations, the form and the signatures go.
#pragma once

#include <cstddef>

#include "engine/syntax/error.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::text_edit {
struct EditServices;
}

namespace parvela::engine::annotations {

struct FlattenResult {
  // Annotations other than form fields drawn into page content, on all
  // pages.
  std::size_t annotations = 0;
  // Form fields drawn, from their appearances or their values; a field
  // with several widgets counts once.
  std::size_t forms = 0;
};

// Gives every field without a usable appearance one (and text and choice
// fields a fresh one when the form sets NeedAppearances), flattens every
// page, then the remaining form fields, then removes the signatures. On
// failure the pages before the failing one stay flattened: callers keep a
// copy to go back to. Values Helvetica cannot show are drawn in an
// installed font from `fonts` (see build_widget_appearance).
Result<FlattenResult> flatten(Document& doc, const text_edit::EditServices* fonts = nullptr);

// Draws the appearances of one page's annotations into its content and
// removes them from the page; the number drawn. Widgets without an
// appearance stay for the field step.
Result<std::size_t> flatten_page_annotations(Document& doc, std::size_t page_index);

// Draws the values of the fields that have no appearance, removes every
// widget of the form and the form itself; the number drawn.
Result<std::size_t> flatten_form_fields(Document& doc);

}  // namespace parvela::engine::annotations
