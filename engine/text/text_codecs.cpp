/*
 * Converts text between bytes, UTF-8, UTF-16BE and code points, measures encoded text and puts
 * right-to-left text in display order. Functions that read UTF-8 step through it with
 * read_utf8_char, directly or through utf8_to_u32, and visual_order_text goes back to UTF-8 at its
 * end. The operand writers leave quoting to ContentWriter and append_literal_body, while the two
 * string decoders read bytes themselves. No state is kept between calls, so the order of calls
 * does not matter.
 */
#include "engine/text/text_codecs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/fonts/encodings.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/strings.h"

namespace parvela::engine {

namespace {

// A listed width is rounded and held within 0 to kMaxGlyphWidth, so 499.6 counts as 500 and a
// negative width as 0. A code without an entry takes the font's default width as it stands.
std::uint32_t width_entry(const FontInfo& font, std::uint32_t code) {
  // Composite widths are stored by CID; the code selects the CID.
  std::uint32_t key = code;
  if (font.is_composite && font.code_map.cid_maps) key = font.code_map.cid_maps->cmap.cid_for_code(code);
  const auto it = font.widths.find(key);
  if (it == font.widths.end()) return font.default_width;
  const double w = it->second;
  // This test must precede the rounding: lround has no defined result for NaN, and a negative
  // value would wrap to a huge unsigned width.
  if (!std::isfinite(w) || w <= 0) return 0;
  if (w >= static_cast<double>(kMaxGlyphWidth)) return kMaxGlyphWidth;
  return static_cast<std::uint32_t>(std::lround(w));
}

bool is_combining_mark(char32_t c) {
  struct Range {
    char32_t low, high;
  };
  static constexpr Range kMarks[] = {
      {0x0300, 0x036F}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
      {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06ED},
      {0x0711, 0x0711}, {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x08D3, 0x08FF}, {0xFB1E, 0xFB1E},
      {0xFE20, 0xFE2F},
  };
  for (const Range& r : kMarks) {
    if (c >= r.low && c <= r.high) return true;
  }
  return false;
}

// The Arabic-Indic digits at 0660 and 06F0 lie inside the right-to-left range, but numbers read
// left to right, so they count here with the Latin letters and digits.
bool starts_left_to_right(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= 0x00C0 && c <= 0x024F) || (c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9);
}

char32_t mirrored(char32_t c) {
  switch (c) {
    case '(': return ')';
    case ')': return '(';
    case '<': return '>';
    case '>': return '<';
    case '[': return ']';
    case ']': return '[';
    case '{': return '}';
    case '}': return '{';
    case 0x00AB: return 0x00BB;
    case 0x00BB: return 0x00AB;
    case 0x2039: return 0x203A;
    case 0x203A: return 0x2039;
    default: return c;
  }
}

}  // namespace

std::uint32_t encoded_text_width(ByteSpan codes, const FontInfo& font) {
  // The 64-bit sum lets the return see a total beyond 32 bits and cap it there instead of wrapping
  // to a small width.
  std::uint64_t sum = 0;
  if (font.is_composite) {
    for (std::size_t i = 0; i + 1 < codes.size(); i += 2) {
      sum += width_entry(font, (std::uint32_t{codes[i]} << 8) | codes[i + 1]);
    }
  } else {
    for (std::uint8_t b : codes) sum += width_entry(font, b);
  }
  return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(sum);
}

std::string format_pdf_number(double value) { return format_content_number(value, NumberFormat::snapped(4)); }

std::string escape_literal_bytes(ByteSpan bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_literal_body(as_text(bytes), out);
  return out;
}

std::string write_string_operand(ByteSpan bytes, bool hex) {
  ContentWriter out;
  if (hex) {
    out.hex(as_text(bytes));
  } else {
    out.literal(as_text(bytes));
  }
  return out.take_string();
}

std::u32string utf8_to_u32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  // The loop has no step of its own because read_utf8_char moves pos past the character it reads.
  for (std::size_t pos = 0; pos < text.size();) out.push_back(read_utf8_char(text, pos));
  return out;
}

std::string u32_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::string utf16be_bytes(std::string_view text) {
  std::string out = "\xFE\xFF";
  const auto unit = [&out](std::uint32_t u) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  };
  for (char32_t c : utf8_to_u32(text)) {
    // Characters above FFFF take a surrogate pair. For U+1F600, v is F600, its upper bits 3D give
    // D83D and its low ten bits 200 give DE00.
    if (c >= 0x10000) {
      const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(static_cast<std::uint32_t>(c));
    }
  }
  return out;
}

std::string utf16be_hex(std::string_view text) { return hex_upper(as_bytes(utf16be_bytes(text))); }

bool is_right_to_left(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EEFF);
}

bool has_right_to_left(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_right_to_left(read_utf8_char(text, pos))) return true;
  }
  return false;
}

// Works in three steps: marks are joined to their base character, neighbouring clusters of one
// direction form groups, and the groups are written from last to first. Clusters inside a
// left-to-right group keep their order, those in other groups are reversed. Alef, bet, space, 1, 2
// thus becomes 1, 2, space, bet, alef.
std::string visual_order_text(std::string_view text) {
  if (!has_right_to_left(text)) return std::string(text);
  const std::u32string chars = utf8_to_u32(text);
  std::vector<std::u32string> clusters;
  for (char32_t c : chars) {
    // A mark at the very start has no base to join and opens a cluster, so no cluster is empty and
    // front() below is valid.
    if (is_combining_mark(c) && !clusters.empty()) {
      clusters.back().push_back(c);
    } else {
      clusters.emplace_back(1, c);
    }
  }
  struct Group {
    bool ltr;
    std::size_t first, last;  // cluster indices, inclusive
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    const bool ltr = starts_left_to_right(clusters[i].front());
    if (!groups.empty() && groups.back().ltr == ltr) {
      groups.back().last = i;
    } else {
      groups.push_back({ltr, i, i});
    }
  }
  std::u32string out;
  out.reserve(chars.size());
  for (std::size_t g = groups.size(); g-- > 0;) {
    const Group& group = groups[g];
    if (group.ltr) {
      for (std::size_t i = group.first; i <= group.last; ++i) out += clusters[i];
    } else {
      for (std::size_t i = group.last + 1; i-- > group.first;) {
        // Brackets are swapped because their order is reversed. The marks follow their base in
        // stored order, since reversing them too would attach them to the wrong character.
        out.push_back(mirrored(clusters[i].front()));
        out.append(clusters[i], 1);
      }
    }
  }
  return u32_to_utf8(out);
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t begin = pos;
    const char32_t c = read_utf8_char(text, pos);
    if (is_unicode_white_space(c)) {
      in_space = true;
      continue;
    }
    // The space is written only once a visible character follows, which is what drops white space
    // at both ends: "  a  b " gives "a b".
    if (in_space && !out.empty()) out.push_back(' ');
    in_space = false;
    // Copies the source bytes rather than encoding c again, so malformed bytes pass through
    // unchanged.
    out.append(text.substr(begin, pos - begin));
  }
  return out;
}

Bytes unescape_literal_string(ByteSpan body) {
  Bytes out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    const std::uint8_t b = body[i];
    // A backslash that ends the body has nothing to escape and is kept as data.
    if (b != '\\' || i + 1 == body.size()) {
      out.push_back(b);
      continue;
    }
    const std::uint8_t e = body[++i];
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      default:
        if (e >= '0' && e <= '7') {
          unsigned value = e - '0';
          // Takes at most two more octal digits, so "\0053" is byte 5 followed by the character 3.
          // Values above 255 keep their low eight bits: "\777" is 511 and gives 255.
          for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7'; ++k) {
            value = value * 8 + (body[++i] - '0');
          }
          out.push_back(static_cast<std::uint8_t>(value & 0xFF));
        } else {
          // "\(", "\)", "\\" and an unknown escape all keep the byte.
          out.push_back(e);
        }
    }
  }
  return out;
}

Bytes decode_hex_string(ByteSpan digits) {
  Bytes out;
  out.reserve(digits.size() / 2 + 1);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    // A negative result for a non-digit is raised to 0, so "4G7" decodes to the bytes 40 and 70.
    const int high = std::max(hex_digit_value(digits[i]), 0);
    const int low = i + 1 < digits.size() ? std::max(hex_digit_value(digits[i + 1]), 0) : 0;
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

}  // namespace parvela::engine
