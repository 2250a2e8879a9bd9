// The byte classes and token readers the text-editing scanners share. Every
// reader takes a position inside the data and returns a position no further
// than its end; unterminated strings end at the end of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/syntax/object.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::text_edit {

// Records one run matcher extends a start by. Runs of empty shows never
// grow the joined text, so without this the matchers would be quadratic.
inline constexpr std::size_t kMaxRunRecords = 256;
// Records one matcher call looks at over all its starts together: a stream
// of many shows at one point gives as many starts. Real runs near a point
// take a few dozen.
inline constexpr std::size_t kMaxRunSteps = std::size_t{1} << 18;

constexpr bool is_operator_byte(std::uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '*';
}

// The byte at `pos`, or 0 past the end.
inline std::uint8_t byte_at(ByteSpan in, std::size_t pos) { return pos < in.size() ? in[pos] : 0; }

std::size_t skip_white_space(ByteSpan in, std::size_t pos);
// Past a comment starting at `pos`, up to its line end.
std::size_t skip_comment(ByteSpan in, std::size_t pos);
// A digit, or a sign ("+" only when allowed) or point followed by a digit
// or a point.
bool starts_number(ByteSpan in, std::size_t pos, bool allow_plus);
// Over digits and points, and signs too when `with_signs`.
std::size_t number_end(ByteSpan in, std::size_t pos, bool with_signs);
std::optional<double> parse_number(ByteSpan token);
// The end of a name whose first byte after the slash is at `pos`.
std::size_t name_end(ByteSpan in, std::size_t pos);

struct StringToken {
  ByteSpan body;        // between the delimiters (hex: digits only)
  Bytes hex_digits;     // hex strings: the digits without white space
  std::size_t end = 0;  // past the closing delimiter
};
// At "(": balanced parentheses, a backslash keeps the next byte with it.
StringToken read_literal_string(ByteSpan in, std::size_t pos);
// At "<" (not "<<"): up to ">", white space dropped.
StringToken read_hex_string(ByteSpan in, std::size_t pos);

}  // namespace parvela::engine::text_edit
