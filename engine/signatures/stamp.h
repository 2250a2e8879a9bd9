// The framed text stamp that names a signer and a reason on a page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/document/document.h"
#include "engine/syntax/error.h"

namespace parvela::engine::signatures {

struct StampSpec {
  // Lower-left corner and size in the page's user space.
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::string name;
  std::string reason;
};

// The shortest decimal that reads back as `value`, never in exponent form.
std::string shortest_decimal(double value);
// The frame: a pale filled rectangle with a dark blue outline.
std::string stamp_frame_content(const StampSpec& spec);
// A quarter of the height, kept between 6 and 14 points.
double stamp_font_size(double height);
// Draws the frame and the two lines "Digitally signed by: <name>" and
// "Reason: <reason>" on the page.
Result<void> add_signature_stamp(Document& doc, std::size_t page_index, const StampSpec& spec);

}  // namespace parvela::engine::signatures
