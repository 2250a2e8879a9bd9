// Page content: reading the decoded bytes behind streams and a page's
// /Contents, adding new objects, and writing blocks of text in the standard
// fonts onto pages.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

class Document;

// The 14 standard Type 1 fonts, which every viewer has without embedding.
enum class StandardFont : std::uint8_t {
  Helvetica,
  HelveticaBold,
  HelveticaOblique,
  HelveticaBoldOblique,
  TimesRoman,
  TimesBold,
  TimesItalic,
  TimesBoldItalic,
  Courier,
  CourierBold,
  CourierOblique,
  CourierBoldOblique,
  Symbol,
  ZapfDingbats,
};

// "Helvetica", "Times-BoldItalic", ...
std::string_view base_font_name(StandardFont font);
// "F1" for Helvetica up to "F14" for ZapfDingbats: the page resource name a
// new font of that kind gets when it is free.
std::string_view preferred_resource_name(StandardFont font);

// A block of text to write onto a page in one standard font.
struct TextBlockSpec {
  // UTF-8; lines end at LF, a CR before the LF belonging to the line end.
  std::string text;
  double font_size = 12;
  // Red, green, blue, written as given.
  std::array<double, 3> color{0, 0, 0};
  // Distance between baselines, as a factor of font_size.
  double line_height = 1.2;
  StandardFont font = StandardFont::Helvetica;
  // Start of the first baseline in the page's user space.
  double x = 0;
  double y = 0;
  // Above 0: the width in points lines are wrapped to; else no wrapping.
  double max_width = 0;
};

// The body of a literal string (no parentheses): "(", ")" and backslash
// escaped, every other byte unchanged.
std::string escape_literal_string(std::string_view text);
// Appends the body of a literal string holding `bytes`, written so that it
// survives any later line-end rewriting: "(", ")", backslash, tab, LF and CR
// escaped, other bytes outside printable ASCII as three-digit octal.
void append_escaped_literal(ByteSpan bytes, std::string& out);

namespace content {

// A stream's data through its whole filter chain. Filter names and
// parameters may be references. Never fails: a chain that cannot be
// decoded gives empty bytes, which callers read as empty content.
Bytes decode_stream_data(const Document& document, const Stream& stream);

// The decoded content of a /Contents value (a stream, an array of streams,
// or a reference to either), array elements each followed by a line feed.
// Never fails: anything unreadable contributes nothing.
Bytes page_content_bytes(const Document& document, const Object& contents);

// The error of the first stream of a /Contents value whose data went over
// a decoding limit (a decompression bomb): such a page is refused by name
// instead of drawn blank.
std::optional<PdfError> content_limit_error(const Document& document, const Object& contents);

// Stores `object` under the next free object number (generation 0).
// Fails only when the numbers are exhausted.
Result<ObjectId> add_object(Document& document, Object object);

// /Type /Font /Subtype /Type1 /BaseFont, and /Encoding /WinAnsiEncoding for
// the Latin fonts. Symbol and ZapfDingbats keep their built-in encodings:
// WinAnsi would map their codes onto glyph names the fonts do not have.
Dictionary standard_font_dict(StandardFont font);

// Makes `font` reachable from the page's font resources and gives its
// resource name: the preferred name when it already holds this font or is
// free, else the first free "PF1".."PF100". A page without resources of
// its own gets a copy of the ones it inherits, so its content keeps them.
// On failure nothing is changed.
Result<std::string> add_font_resource(Document& document, std::uint64_t page_id, std::uint16_t page_gen,
                                      StandardFont font);

// The content-stream operators of a text block set in the font under
// `resource_name`, the text converted to the font's encoding. Characters
// the font cannot show are written as "?" (with one warning giving their
// number); never fails.
Bytes text_block_operators(const TextBlockSpec& spec, std::string_view resource_name);

// A number as content streams want it: plain decimal, the fewest digits that
// read back to the same value, no exponent, no fraction when integral.
std::string format_number(double value);

}  // namespace content
}  // namespace parvela::engine
