// Marks stamped onto whole pages without touching their existing content:
// the shared ground of watermarks, Bates numbers and headers and footers.
// Every mark is laid out on the page as the reader sees it (the effective
// media box, turned by /Rotate) and drawn upright there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {
class ContentWriter;
}

namespace parvela::engine::annotations {

// Resource names tried after the preferred one is taken.
inline constexpr int kMaxStampResourceNames = 1000;

// The page as shown: its size, and the matrix from that upright space
// (origin at the bottom left of the shown page, y up) to the page's user
// space.
struct StampFrame {
  double width = 612;
  double height = 792;
  Matrix to_user{1, 0, 0, 1, 0, 0};

  bool is_identity() const;
  // "a b c d e f cm\n" for a frame that is not the identity, else empty.
  std::string operators() const;
  // The same operator written to `out`.
  void write(ContentWriter& out) const;
};

StampFrame stamp_frame(const PageGeometry& geometry);

// The estimated width of a stamped text: half the size per character (one
// byte of the single-byte encoding the text is written in).
double estimated_text_width(std::string_view utf8, double font_size);

// The text in WinAnsi codes, one byte a character; characters it cannot
// hold become "?".
Bytes encode_win_ansi_lossy(std::string_view utf8);

// Whether `name` is taken in the page's /Resources /<category> (its own
// resources, else the ones it inherits).
bool page_resource_taken(const Document& doc, ObjectId page, std::string_view category, std::string_view name);
// The page's entry /Resources /<category> /<name>, resolved, or none.
const Object* page_resource(const Document& doc, ObjectId page, std::string_view category, std::string_view name);


// Writes a text block (its x and y in the frame's upright space) onto the
// page, in its own content stream after the existing content.
Result<void> add_stamp_text(Document& doc, ObjectId page, const StampFrame& frame, const TextBlockSpec& spec);

// The standard font of a base font name, Helvetica for any other name.
StandardFont standard_font_named(std::string_view name);

}  // namespace parvela::engine::annotations
