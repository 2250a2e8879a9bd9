/*
 * Encodes UTF-8 text as the byte codes of a page font and builds the operand that shows it.
 * encode_show_operand tries the named font first, then the Unicode fallback, and ends with
 * Helvetica, which takes any text by substituting what it cannot encode. Encoding goes through
 * encode_text_for_font, which splits composite from simple fonts, and font_can_encode adds a check
 * that the glyphs exist. A space the font cannot show becomes a gap between two runs of codes, so
 * SpacedCodes holds one run more than it has gaps. The UnicodeLookup passed around is the font's
 * code-to-character map turned round by unicode_lookup.
 */
#include "engine/text/text_font_encoding.h"

#include <array>
#include <utility>

#include "engine/fonts/encodings.h"
#include "engine/fonts/text_string.h"
#include "engine/fonts/truetype.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/strings.h"
#include "engine/text/text_codecs.h"

namespace parvela::engine {

namespace {

// The characters code page 1252 places in 0x80..0x9F.
constexpr std::array<std::pair<char32_t, std::uint8_t>, 27> kWinAnsiHigh = {{
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
    {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
    {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
    {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
    {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
}};

// Each character tries three sources in turn: the font's own map, the character value itself under
// a Unicode-based CMap, and the glyph index from the font program under an Identity CMap. One
// character without a code fails the whole text, so the caller never gets a partial result.
std::optional<Bytes> encode_composite(std::string_view text, const FontInfo& font, const UnicodeLookup& lookup) {
  const bool unicode_cmap = font.code_map.cid_maps && font.code_map.cid_maps->cmap.unicode_based;
  const bool identity = font.cmap_name && (*font.cmap_name == "Identity-H" || *font.cmap_name == "Identity-V");
  Bytes out;
  for (char32_t c : utf8_to_u32(text)) {
    std::uint32_t code = 0;
    if (auto it = lookup.find(c); it != lookup.end()) {
      code = it->second;
    } else if (unicode_cmap) {
      code = static_cast<std::uint32_t>(c);
    } else if (identity && font.font_program) {
      const auto gid = truetype_gid_for_unicode(*font.font_program, static_cast<std::uint32_t>(c));
      if (!gid) return std::nullopt;
      code = *gid;
    } else {
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>((code >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(code & 0xFF));
  }
  return out;
}

std::optional<Bytes> encode_simple(std::string_view text, const FontInfo& font, const UnicodeLookup& lookup) {
  // A non-empty map has the last word: a character it lacks fails the text and the named encoding
  // is not tried. Only without a map do the encoding names count, and after them codes equal to
  // the character value up to FF.
  if (!lookup.empty()) {
    Bytes out;
    for (char32_t c : utf8_to_u32(text)) {
      const auto it = lookup.find(c);
      if (it == lookup.end() || it->second > 0xFF) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(it->second));
    }
    return out;
  }
  if (font.encoding_name == "WinAnsiEncoding") return encode_win_ansi(text);
  if (font.encoding_name == "MacRomanEncoding") return encode_mac_roman(text);
  Bytes out;
  for (char32_t c : utf8_to_u32(text)) {
    if (c > 0xFF) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(c));
  }
  return out;
}

// Every code's glyph lies in the program and has an outline, white space
// excepted. A program that does not parse does not block the font.
bool composite_glyphs_present(const FontInfo& font, std::string_view text, ByteSpan codes) {
  // When the font lists widths, a CID missing from the list counts as a missing glyph, even though
  // a default width exists. An empty list proves nothing and is skipped.
  if (!font.widths.empty()) {
    for (std::size_t i = 0; i + 1 < codes.size(); i += 2) {
      const std::uint32_t code = (std::uint32_t{codes[i]} << 8) | codes[i + 1];
      std::uint32_t cid = code;
      if (font.code_map.cid_maps) cid = font.code_map.cid_maps->cmap.cid_for_code(code);
      if (!font.widths.contains(cid)) return false;
    }
  }
  if (!font.font_program) return true;
  const auto program = parse_truetype(*font.font_program);
  if (!program) return true;
  const std::u32string chars = utf8_to_u32(text);
  // Character k belongs to the bytes 2k and 2k + 1, because encode_composite writes exactly two
  // bytes per character. Codes from an encoder with another length would pair with the wrong
  // characters here.
  for (std::size_t k = 0; k < chars.size() && 2 * k + 1 < codes.size(); ++k) {
    const std::uint32_t code = (std::uint32_t{codes[2 * k]} << 8) | codes[2 * k + 1];
    const auto glyph = font.glyph_for_code(code);
    if (!glyph) return false;
    const auto outline = program->glyph_range(*glyph);
    if (!outline) return false;
    if (outline->empty() && !is_unicode_white_space(chars[k])) return false;
  }
  return true;
}

// Accepts the text at once when every code leads to a glyph other than 0, the missing-glyph box.
// Otherwise the characters are looked up in the program's own cmap, and a font without a readable
// program is accepted.
bool simple_glyphs_present(const FontInfo& font, std::string_view text, ByteSpan codes) {
  bool all = true;
  for (std::uint8_t b : codes) {
    const auto glyph = font.glyph_for_code(b);
    if (!glyph || *glyph == 0) {
      all = false;
      break;
    }
  }
  if (all || !font.font_program) return true;
  const auto program = parse_truetype(*font.font_program);
  if (!program) return true;
  for (char32_t c : utf8_to_u32(text)) {
    if (c == U' ') continue;
    const auto it = program->cmap.find(static_cast<std::uint32_t>(c));
    if (it == program->cmap.end() || it->second == 0) return false;
  }
  return true;
}

// Space widths in thousandths of an em of the common text faces, by style.
constexpr std::int64_t kSerifSpace = 250;
constexpr std::int64_t kSansSpace = 278;
constexpr std::int64_t kMonoSpace = 600;

}  // namespace

// Tells whether a space can be written as a code, or has to become a gap in encode_spaced_text.
bool font_shows_space(const FontInfo& font, const UnicodeLookup& lookup) {
  const auto it = lookup.find(U' ');
  if (it == lookup.end()) {
    // Without a map the simple encodings place the space at 32.
    if (!lookup.empty() || font.is_composite) return false;
    return font.widths.empty() || font.glyph_width(0x20) > 0;
  }
  std::uint32_t key = it->second;
  if (font.is_composite && font.code_map.cid_maps) key = font.code_map.cid_maps->cmap.cid_for_code(key);
  // With listed widths, a simple font that omits the space is taken not to show it, while a
  // composite font falls back on its default width.
  if (!font.widths.empty() && !font.widths.contains(key)) return font.is_composite && font.default_width > 0;
  return font.glyph_width(key) > 0;
}

std::int64_t missing_space_width(const FontInfo& font) {
  const std::uint32_t style = classify_font_style(font);
  // Fixed pitch is tested first, so a monospaced serif face gets 600 and not 250.
  if ((style & kStyleFixedPitch) != 0) return kMonoSpace;
  return (style & kStyleSerif) != 0 ? kSerifSpace : kSansSpace;
}

// If the font shows spaces, the text is one run without gaps. Otherwise it is cut at the spaces:
// "a  b" with a space width of 278 gives the runs "a" and "b" and the gap -556. A leading space
// leaves an empty first run.
std::optional<SpacedCodes> encode_spaced_text(std::string_view text, const FontInfo& font,
                                              const UnicodeLookup& lookup, std::int64_t space_width) {
  SpacedCodes out;
  if (font_shows_space(font, lookup)) {
    auto codes = encode_text_for_font(text, font, lookup);
    if (!codes || (!text.empty() && !font_can_encode(font, text, lookup))) return std::nullopt;
    out.runs.push_back(std::move(*codes));
    return out;
  }
  std::string run;
  std::int64_t spaces = 0;
  const auto close_run = [&]() -> bool {
    auto codes = encode_text_for_font(run, font, lookup);
    if (!codes || (!run.empty() && !font_can_encode(font, run, lookup))) return false;
    out.runs.push_back(std::move(*codes));
    run.clear();
    return true;
  };
  for (char32_t c : utf8_to_u32(text)) {
    if (c == U' ') {
      // Only the first space of a series closes the run; the following ones just widen the gap.
      if (spaces == 0 && !close_run()) return std::nullopt;
      ++spaces;
      continue;
    }
    if (spaces > 0) {
      // Gaps are negative because a TJ number is subtracted from the position, so a negative one
      // moves the next glyph to the right.
      out.gaps.push_back(-spaces * space_width);
      spaces = 0;
    }
    append_utf8(run, c);
  }
  if (spaces > 0) {
    out.gaps.push_back(-spaces * space_width);
    // Text that ends in spaces gets an empty last run, which keeps one run more than gaps.
    out.runs.emplace_back();
  } else if (!close_run()) {
    return std::nullopt;
  }
  return out;
}

std::string write_spaced_array(const SpacedCodes& codes, bool hex) {
  ContentWriter out;
  for (std::size_t i = 0; i < codes.runs.size(); ++i) {
    // An empty run writes no string, but its gap below still goes out, or a leading space would be
    // lost.
    if (!codes.runs[i].empty()) {
      if (hex) {
        out.hex(as_text(codes.runs[i]));
      } else {
        out.literal(as_text(codes.runs[i]));
      }
    }
    if (i < codes.gaps.size()) out.integer(codes.gaps[i]);
  }
  return out.take_array();
}

std::int64_t spaced_text_width(const SpacedCodes& codes, const FontInfo& font) {
  std::int64_t width = 0;
  for (const Bytes& run : codes.runs) width += encoded_text_width(run, font);
  // Subtracting a negative gap adds to the width: runs of 1000 with a gap of -556 measure 1556.
  for (std::int64_t gap : codes.gaps) width -= gap;
  return width;
}

std::string_view show_operator_for(std::string_view operand) {
  return !operand.empty() && operand.front() == '[' ? "TJ" : "Tj";
}

UnicodeLookup unicode_lookup(const FontInfo& font) {
  UnicodeLookup lookup;
  for (const auto& [code, c] : font.unicode_chars) {
    auto [it, inserted] = lookup.emplace(c, code);
    // When several codes show the same character the lowest wins, whatever order the map is walked
    // in: a space at 32 and 160 is encoded as 32.
    if (!inserted && code < it->second) it->second = code;
  }
  return lookup;
}

std::optional<std::uint8_t> win_ansi_code(char32_t c) {
  // In these two ranges the code equals the character. Everything else must be in the table, so
  // U+20AC gives 80 while the control characters give no code.
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint8_t>(c);
  for (const auto& [ch, code] : kWinAnsiHigh) {
    if (ch == c) return code;
  }
  return std::nullopt;
}

std::optional<Bytes> encode_win_ansi(std::string_view text) {
  Bytes out;
  for (char32_t c : utf8_to_u32(text)) {
    const auto code = win_ansi_code(c);
    if (!code) return std::nullopt;
    out.push_back(*code);
  }
  return out;
}

std::optional<Bytes> encode_mac_roman(std::string_view text) {
  Bytes out;
  for (char32_t c : utf8_to_u32(text)) {
    std::optional<std::uint8_t> found;
    // Searches the decoding table backwards from character to code; the first match ends the
    // search, so the lowest code is taken.
    for (std::uint32_t code = 0; code < 256 && !found; ++code) {
      if (mac_roman_char(code) == c) found = static_cast<std::uint8_t>(code);
    }
    if (!found) return std::nullopt;
    out.push_back(*found);
  }
  return out;
}

std::optional<Bytes> encode_text_for_font(std::string_view text, const FontInfo& font,
                                          const UnicodeLookup& lookup) {
  return font.is_composite ? encode_composite(text, font, lookup) : encode_simple(text, font, lookup);
}

bool font_can_encode(const FontInfo& font, std::string_view text, const UnicodeLookup& lookup) {
  const auto codes = encode_text_for_font(text, font, lookup);
  if (!codes) return false;
  return font.is_composite ? composite_glyphs_present(font, text, *codes) : simple_glyphs_present(font, text, *codes);
}

bool page_font_can_encode(std::string_view font_name, std::string_view text, const PageFontTable& fonts) {
  const auto it = fonts.find(font_name);
  if (it == fonts.end()) return false;
  // The lookup is built anew on each call; for many texts in one font, building it once and
  // calling font_can_encode saves that work.
  return font_can_encode(it->second, text, unicode_lookup(it->second));
}

ShowOperand encode_show_operand(std::string_view text, std::string_view font_name, const PageFontTable& fonts,
                                std::string_view unicode_resource) {
  if (const auto it = fonts.find(font_name); it != fonts.end()) {
    const FontInfo& font = it->second;
    const UnicodeLookup lookup = unicode_lookup(font);
    if (const auto spaced = encode_spaced_text(text, font, lookup, missing_space_width(font))) {
      const bool hex = font.is_composite;
      // Without gaps there is exactly one run, even for empty text, so front() is valid and a
      // plain string is enough.
      if (spaced->gaps.empty()) return {std::string(font_name), write_string_operand(spaced->runs.front(), hex), 0};
      return {std::string(font_name), write_spaced_array(*spaced, hex), 0};
    }
  }
  if (const auto it = fonts.find(kUnicodeFallbackFont); it != fonts.end()) {
    if (const auto codes = encode_text_for_font(text, it->second, unicode_lookup(it->second))) {
      // The font is found under its fixed table name, but the operand names the resource the
      // caller passed in.
      return {std::string(unicode_resource), write_string_operand(*codes, true), 0};
    }
  }
  // The Helvetica fallback is declared with WinAnsiEncoding, so its string
  // must hold WinAnsi codes: UTF-8 bytes would show as two wrong glyphs.
  ShowOperand out{std::string(kHelveticaFallbackFont), {}, 0};
  Bytes codes;
  for (char32_t c : utf8_to_u32(text)) {
    const auto code = win_ansi_code(c);
    // Each character without a code is shown as a question mark and counted, so the caller can
    // tell that text was lost.
    if (!code) ++out.unencodable;
    codes.push_back(code.value_or('?'));
  }
  out.operand = write_string_operand(codes, false);
  return out;
}

// Works byte by byte in a single pass, so the backslashes it adds are not escaped again. The bytes
// of multi-byte UTF-8 characters are all above 7F and pass through unchanged.
std::string escape_literal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace parvela::engine
