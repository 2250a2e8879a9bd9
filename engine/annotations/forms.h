// Interactive form fields: creating a field with its widget, listing the
// fields, reading and filling values, and the one-line appearance a filled
// text or choice field shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

enum class FormFieldKind : std::uint8_t { Text, CheckBox, RadioButton, ComboBox, ListBox, PushButton, Signature };

// Field flags that change what a field is.
inline constexpr std::uint32_t kFieldFlagRadio = 0x8000;
inline constexpr std::uint32_t kFieldFlagPushButton = 0x10000;
inline constexpr std::uint32_t kFieldFlagCombo = 0x20000;

// Annotation flags that keep an annotation off the screen.
inline constexpr std::int64_t kAnnotFlagHidden = 0x2;
inline constexpr std::int64_t kAnnotFlagNoView = 0x20;

// Nodes of the field tree one listing visits at most: a tree whose kids
// are shared many times over would otherwise be walked exponentially often.
inline constexpr std::size_t kMaxFormFieldVisits = 1'000'000;

// A field to create; texts are UTF-8.
struct FormFieldSpec {
  std::string name;
  std::vector<std::string> options;
  std::optional<std::string> value;
  std::optional<std::string> default_value;
  std::optional<std::string> tooltip;
  std::optional<std::uint32_t> max_len;
  // Lower-left corner and size in the page's default user space.
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::size_t page_index = 0;
  double font_size = 12;
  std::uint32_t flags = 0;
  FormFieldKind kind = FormFieldKind::Text;
};

// One field as listed: read from the dictionary that carries the widget
// rectangle, with what it inherits from its parent. Texts are UTF-8.
struct FormField {
  std::string name;
  std::string field_type;
  std::optional<std::string> value;
  // As stored, not normalised.
  std::optional<std::array<double, 4>> rect;
  std::uint32_t flags = 0;
  std::vector<std::string> options;
  std::optional<std::size_t> page_index;
  ObjectId object_id;
  // Check boxes and radio buttons: the name of the state that turns this
  // widget on (each radio button of a group has its own).
  std::optional<std::string> on_state;
};

// The widget dictionary of a new field: field and widget annotation in one.
Dictionary form_widget_dict(const FormFieldSpec& spec, ObjectId page);

// Creates the field on its page (and the document's form when it has
// none); the widget's object id.
Result<ObjectId> add_form_field(Document& doc, const FormFieldSpec& spec);

// Every field that has a widget rectangle: the field tree first (in the
// order of /Fields, kids depth first), then widgets that only pages list.
std::vector<FormField> form_fields(const Document& doc);

// Every dictionary reachable from the form's /Fields, each once.
std::vector<ObjectId> form_field_nodes(const Document& doc);

// The value of the first listed field called `name`.
std::optional<std::string> field_value(const Document& doc, std::string_view name);

// Fills the first listed field called `name`. Check boxes and radio
// buttons take the value as a state name and turn their widgets on or off;
// text and choice fields get a fresh appearance showing the value, in an
// installed font from `fonts` for characters Helvetica lacks (see
// build_widget_appearance).
Result<void> set_field_value(Document& doc, std::string_view name, std::string_view value,
                             const text_edit::EditServices* fonts = nullptr);

// "Text", "CheckBox", "RadioButton", "PushButton", "ComboBox", "ListBox",
// "Signature", or the type name unchanged.
std::string form_field_type_name(std::string_view field_type, std::uint32_t flags);

// The size a /DA string sets with Tf; none when it sets none or a size of
// 0 or less (which asks for automatic sizing).
std::optional<double> da_font_size(std::string_view da);

// A form XObject of `width` x `height` showing `text` on one line in
// Helvetica at `font_size` (0: sized to the box), clipped to the box.
Stream text_field_appearance(double width, double height, double font_size, std::string_view text);


}  // namespace parvela::engine::annotations
