// What add_form_field makes of its arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/commands/forms.h"

namespace parvela::app {
namespace {

// Checks how form_field_spec turns a type name and two corners into a field's kind, flags, font
// size, options and box. Type names match by exact case, and an unknown or empty one gives a text
// field; options are kept for the combo box alone.
TEST(FormFieldSpec, TypesAndCorners) {
  struct Case {
    std::string type;
    engine::annotations::FormFieldKind kind;
    std::uint32_t flags;
    double font_size;
    std::size_t options;
  };
  const std::vector<std::string> options{"Red", "Green"};
  for (const Case& c : std::vector<Case>{{"combo", engine::annotations::FormFieldKind::ComboBox, 0x20000, 12, 2},
                                         {"checkbox", engine::annotations::FormFieldKind::CheckBox, 0, 0, 0},
                                         {"Combo", engine::annotations::FormFieldKind::Text, 0, 12, 0},
                                         {"", engine::annotations::FormFieldKind::Text, 0, 12, 0}}) {
    // The right and top corner comes first: x runs from 100 to 300 and y from 700 to 720, so the
    // box is 200 by 20 at (100, 700).
    const auto spec = form_field_spec(c.type, "F", 2, 300, 720, 100, 700, options);
    EXPECT_EQ(spec.kind, c.kind) << c.type;
    EXPECT_EQ(spec.flags, c.flags) << c.type;
    EXPECT_EQ(spec.font_size, c.font_size) << c.type;
    EXPECT_EQ(spec.options.size(), c.options) << c.type;
    EXPECT_EQ(spec.page_index, 2u);
    // Corners in either order give the same box.
    EXPECT_EQ(spec.x, 100);
    EXPECT_EQ(spec.y, 700);
    EXPECT_EQ(spec.width, 200);
    EXPECT_EQ(spec.height, 20);
  }
  // A NaN coordinate loses to the number in the other corner, so x becomes 50; y is still the
  // smaller of 10 and 20.
  const auto nan_corner = form_field_spec("text", "F", 0, std::nan(""), 10, 50, 20, {});
  EXPECT_EQ(nan_corner.x, 50);
  EXPECT_EQ(nan_corner.y, 10);
}

}  // namespace
}  // namespace parvela::app
