// Font encoding of edited text: whether a page font can show a text, its
// codes in that font, and which font and string operand new text is written
// with (the page font, else the embedded Unicode font, else Helvetica).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/content/font_info.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

// The fonts of the page being edited, by resource name (without the slash).
using PageFontTable = std::map<std::string, FontInfo, std::less<>>;

// Character to code: the font's code-to-character map inverted. Where
// several codes stand for one character the lowest code wins, so the
// result does not depend on hash order.
using UnicodeLookup = std::unordered_map<char32_t, std::uint32_t>;

// Resource names under which the editors add their fallback fonts.
inline constexpr std::string_view kUnicodeFallbackFont = "_Tamsel_CID";
inline constexpr std::string_view kHelveticaFallbackFont = "_Tamsel_Helv";

UnicodeLookup unicode_lookup(const FontInfo& font);

// The text's codes in the font (one byte a character for simple fonts, two
// for composite ones), or none when some character has no code.
std::optional<Bytes> encode_text_for_font(std::string_view text, const FontInfo& font,
                                          const UnicodeLookup& lookup);
// The text encodes and the font holds its glyphs.
bool font_can_encode(const FontInfo& font, std::string_view text, const UnicodeLookup& lookup);
bool page_font_can_encode(std::string_view font_name, std::string_view text, const PageFontTable& fonts);

// Text in a font that may have no space to show: the codes of the runs
// between spaces, and after each run but the last the move (a TJ
// adjustment, negative to the right) that stands for the spaces there.
// A font that shows spaces gives one run holding them.
struct SpacedCodes {
  std::vector<Bytes> runs;
  std::vector<std::int64_t> gaps;
};

// Whether the font draws a space: a code for U+0020 with a width.
// Subsets made for typesetting often keep the code but not the glyph
// and space their words by TJ adjustments instead.
bool font_shows_space(const FontInfo& font, const UnicodeLookup& lookup);
// The advance a space stands for where the font has none, in thousandths
// of an em: as wide as the font's style usually sets it.
std::int64_t missing_space_width(const FontInfo& font);
// The text in the font, spaces written as moves of `space_width` where
// the font shows none; none when a character has no code or glyph.
std::optional<SpacedCodes> encode_spaced_text(std::string_view text, const FontInfo& font,
                                              const UnicodeLookup& lookup, std::int64_t space_width);
// The array operand of a TJ, "[(run) -250 (run)]".
std::string write_spaced_array(const SpacedCodes& codes, bool hex);
// The advance of the spaced text in thousandths of the font size.
std::int64_t spaced_text_width(const SpacedCodes& codes, const FontInfo& font);
// "Tj" for a string operand, "TJ" for an array one.
std::string_view show_operator_for(std::string_view operand);

struct ShowOperand {
  std::string font;     // resource name to select
  // A string operand with its delimiters, or an array one for a font whose
  // spaces are written as moves (shown by TJ: see show_operator_for).
  std::string operand;
  // Characters written as "?" because the last-resort font has no code for
  // them; an editor should refuse rather than put such a text on the page.
  std::size_t unencodable = 0;
};

// Never fails: at worst Helvetica with WinAnsi codes and "?" for what
// WinAnsi lacks. A font embedded for the edit is looked up under
// kUnicodeFallbackFont and selected as `unicode_resource`, the name it has
// in the resources.
ShowOperand encode_show_operand(std::string_view text, std::string_view font_name, const PageFontTable& fonts,
                                std::string_view unicode_resource = kUnicodeFallbackFont);

// The body of a literal string for UTF-8 text: escapes for tab, line feed,
// carriage return, parentheses and backslash; every other character as its
// UTF-8 bytes. For callers that write UTF-8 on purpose.
std::string escape_literal_text(std::string_view text);

// One byte per character; none when a character has no code.
std::optional<Bytes> encode_mac_roman(std::string_view text);
std::optional<Bytes> encode_win_ansi(std::string_view text);
std::optional<std::uint8_t> win_ansi_code(char32_t c);

}  // namespace parvela::engine
