// The small codecs every writer and reader of text operators shares: number
// and string operands, ActualText hex, display order of right-to-left text,
// white-space collapsing and the width of encoded text in a page font.
// Pure functions; none of them fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/content/font_info.h"
#include "engine/syntax/object.h"
#include "engine/syntax/strings.h"

namespace parvela::engine {

// Sum of the glyph widths of the codes, in thousandths of the font size.
// Two-byte fonts read big-endian pairs (a last odd byte is ignored).
std::uint32_t encoded_text_width(ByteSpan codes, const FontInfo& font);

// At most four decimals, trailing zeros dropped; whole numbers (within
// 0.0001) as integers. NaN and infinities give 0: an operand such as "nan"
// would make the whole stream unreadable to most viewers.
std::string format_pdf_number(double value);

// "(" body ")" or "<" upper-case hex ">".
std::string write_string_operand(ByteSpan bytes, bool hex);
// The body of a literal string for arbitrary bytes: printable ASCII as is,
// the usual escapes, every other byte as three octal digits.
std::string escape_literal_bytes(ByteSpan bytes);

// The byte-order mark FE FF and the text's UTF-16BE code units.
std::string utf16be_bytes(std::string_view text);
// The same as upper-case hex.
std::string utf16be_hex(std::string_view text);

bool is_right_to_left(char32_t c);
bool has_right_to_left(std::string_view text);

// Right-to-left text in display order; unchanged without any right-to-left
// character.
std::string visual_order_text(std::string_view text);

// Runs of white space become one space; leading white space and one
// trailing space are dropped.
std::string collapse_white_space(std::string_view text);

// The body of a literal string (nesting and escapes as they stand) decoded.
Bytes unescape_literal_string(ByteSpan body);
// Hex digits without white space; a non-digit counts 0, an odd last digit
// is a high half.
Bytes decode_hex_string(ByteSpan digits);

// UTF-8 text to code points (malformed bytes read as U+FFFD) and back.
std::u32string utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);

}  // namespace parvela::engine
