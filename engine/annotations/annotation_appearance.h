// Appearance streams the engine draws itself: text-markup and ink marks,
// free-text boxes and stamps. Text is set in Helvetica with WinAnsi codes,
// so accented Latin text shows as written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/annotations/annotation.h"
#include "engine/syntax/error.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::annotations {

// Fill opacity of a markup mark whose record gives none.
inline constexpr double kDefaultMarkupOpacity = 0.35;

// /Type /XObject /Subtype /Form /BBox [0 0 w h].
Dictionary form_xobject_dict(double w, double h);
// Sets /AP << /N ap >> on the stored annotation dictionary.
void set_normal_appearance(Document& doc, ObjectId annot, ObjectId ap);

// The content of a highlight, underline, squiggly or strike-out mark over a
// w x h box, filling or stroking in `color` through /GS0.
Bytes markup_appearance_content(AnnotationKind kind, double w, double h, const Rgb& color);
// The strokes of an ink record relative to its rectangle's first corner.
Bytes ink_appearance_content(const Annotation& ink);

// A note's icon: a sheet of `color` with ruled lines, scaled to w x h.
Bytes note_appearance_content(double w, double h, const Rgb& color);
// A line record's segment, relative to its rectangle's lower-left corner.
Bytes line_appearance_content(const Annotation& line);
// A square or circle record's outline (and fill, with an interior colour)
// inside its rectangle.
Bytes shape_appearance_content(const Annotation& shape);

// UTF-8 text as WinAnsi codes; a character WinAnsi lacks becomes "?".
std::string win_ansi_text(std::string_view utf8);

// A pale-yellow framed box with the text wrapped inside in Helvetica at
// `font_size`; lines that do not fit are left out of the drawing, while
// /Contents keeps the whole text. Gives the annotation's id.
Result<ObjectId> add_free_text(Document& doc, std::size_t page_index, const AnnotRect& rect, std::string_view text,
                               double font_size);
// The free-text box drawing alone (for tests and callers that check it).
Bytes free_text_appearance_content(const AnnotRect& rect, std::string_view text, double font_size);

// A stamp whose appearance is `content`, drawn with /Helv (Helvetica,
// WinAnsi) available, in a space of |x2 - x1| by |y2 - y1|.
Result<ObjectId> add_stamp(Document& doc, std::size_t page_index, const AnnotRect& rect, std::string_view name,
                           std::string content);

// The drawing of a stamp w x h: filled box, 2-point border and the stamp
// text centred, with a second smaller line when `dynamic_text` is given.
// `theme` is "red", "green" or "blue"; any other gives grey.
std::string stamp_appearance_content(double w, double h, std::string_view stamp_type, std::string_view theme,
                                     const std::optional<std::string>& dynamic_text);

}  // namespace parvela::engine::annotations
