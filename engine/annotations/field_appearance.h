// Appearance streams of form-field widgets, drawn from the field's value and
// the widget's own look (/MK border and background, /BS width, /DA size and
// colour), so that every viewer shows the same thing without building its
// own: text and choice fields show their value, check boxes and radio
// buttons get an on and an off state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::text_edit {
struct EditServices;
}

namespace parvela::engine::annotations {

struct FormField;

// How a widget is drawn, read from its dictionary (and its parent's and the
// form's /DA). Colours hold 1 (grey), 3 (RGB) or 4 (CMYK) components.
struct WidgetLook {
  std::vector<double> border;      // /MK /BC; empty: no border
  std::vector<double> background;  // /MK /BG; empty: transparent
  double border_width = 1;         // /BS /W, else /Border's third number
  double font_size = 0;            // from /DA; 0 sizes the text to the box
  std::vector<double> text_color{0};  // from /DA; grey 0 (black) by default
  std::string caption;             // /MK /CA: the ZapfDingbats mark of a check box
};

WidgetLook read_widget_look(const Document& doc, const Dictionary& widget);

// A w x h form XObject: background, border, and the text on one line
// (wrapped from the top when `multiline`), clipped inside the border.
Stream text_widget_appearance(double w, double h, const WidgetLook& look, std::string_view text, bool multiline);

// The on and off drawings of a check box (its mark from /MK /CA, a tick by
// default) or a radio button (a round button with a dot when on).
struct ButtonAppearances {
  Stream on;
  Stream off;
};
ButtonAppearances button_appearances(double w, double h, const WidgetLook& look, bool radio);

// Whether the widget's normal appearance is a stream (text, choice) or a
// dictionary of states each of which is a stream (buttons).
bool has_usable_appearance(const Document& doc, const Dictionary& widget);

// Builds the widget's normal appearance from the listed field: a text or
// choice field always (its value may have changed), a check box or radio
// button only when it has no usable states, since the producer's own
// drawings are kept. A button's /AS follows its field's value. Push
// buttons and signatures are left alone.
//
// A value Helvetica's WinAnsi codes cannot show is drawn in an installed
// font that has all of its characters, from `fonts`, embedded as a subset
// with a ToUnicode map. When there is none (or no `fonts`) the build fails
// with an error that names the characters, before anything changes;
// control characters are left out of the drawing.
Result<void> build_widget_appearance(Document& doc, const FormField& field,
                                     const text_edit::EditServices* fonts = nullptr);

}  // namespace parvela::engine::annotations
