/*
 * Converts PDF text strings to UTF-8 and back, and repairs byte runs that may not be well-formed
 * UTF-8. Reading tests for a byte-order mark first, then for unmarked multi-byte UTF-8, and falls
 * back to mapping each byte through PDFDocEncoding, so the order of the tests decides what
 * ambiguous bytes mean. Writing yields either plain ASCII or marked UTF-16BE, and the reading side
 * takes back both. No state is kept between calls.
 */
#include "engine/fonts/text_string.h"

#include <array>
#include <cstdint>

#include "engine/fonts/encodings.h"

namespace parvela::engine {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// PDFDocEncoding where it differs from Latin-1: 0x18..0x1F and 0x80..0x9F.
constexpr std::array<char32_t, 8> kPdfDocLow = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr std::array<char32_t, 32> kPdfDocHigh = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, kReplacement};

char32_t pdf_doc_char(std::uint8_t b) {
  if (b >= 0x18 && b <= 0x1F) return kPdfDocLow[b - 0x18];
  if (b >= 0x80 && b <= 0x9F) return kPdfDocHigh[b - 0x80];
  // 0xA0 and 0xAD lie outside both tables but still differ from Latin-1: the first is the euro
  // sign, the second is undefined.
  if (b == 0xA0) return 0x20AC;
  if (b == 0xAD) return kReplacement;
  return b;
}

std::string decode_utf16be(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  auto unit = [&](std::size_t at) {
    return static_cast<char32_t>((static_cast<std::uint8_t>(s[at]) << 8) | static_cast<std::uint8_t>(s[at + 1]));
  };
  while (i + 1 < s.size()) {
    char32_t u = unit(i);
    i += 2;
    // A lone surrogate uses up its own two bytes only, so the unit after it is still read. D8 3D
    // DE 00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
      char32_t low = unit(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 2;
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  // An odd trailing byte is half a character.
  if (i < s.size()) append_utf8(out, kReplacement);
  return out;
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  for (std::size_t pos = 0; pos < s.size();) append_utf8(out, read_utf8_char(s, pos));
  return out;
}

// Valid UTF-8 holding at least one character outside ASCII. A literal U+FFFD
// in the text is valid too, so validity is judged by how far each character
// advanced, not by the character read.
bool is_multibyte_utf8(std::string_view s) {
  bool multibyte = false;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    const char32_t c = read_utf8_char(s, pos);
    if (c == kReplacement && pos - start != 3) return false;
    multibyte = multibyte || pos - start > 1;
  }
  // False for pure ASCII, which therefore goes through pdf_doc_char, where 0x18..0x1F are accents
  // and not control characters.
  return multibyte;
}

bool is_plain_ascii(std::string_view s) {
  for (char ch : s) {
    const auto b = static_cast<std::uint8_t>(ch);
    // Other control bytes must not pass as plain: 0x18..0x1F would be read back as accents.
    if ((b < 0x20 || b > 0x7E) && b != '\t' && b != '\n' && b != '\r') return false;
  }
  return true;
}

}  // namespace

std::string decode_text_string(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<std::uint8_t>(bytes[0]) == 0xFE && static_cast<std::uint8_t>(bytes[1]) == 0xFF) {
    return decode_utf16be(bytes.substr(2));
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return sanitize_utf8(bytes.substr(3));
  if (is_multibyte_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (char ch : bytes) append_utf8(out, pdf_doc_char(static_cast<std::uint8_t>(ch)));
  return out;
}

std::string encode_text_string(std::string_view utf8) {
  if (is_plain_ascii(utf8)) return std::string(utf8);
  std::string out = "\xFE\xFF";
  auto put = [&out](char32_t u) {
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
    out.push_back(static_cast<char>(u & 0xFF));
  };
  for (std::size_t pos = 0; pos < utf8.size();) {
    char32_t c = read_utf8_char(utf8, pos);
    // Above the 16-bit range a character becomes a surrogate pair: U+1F600 leaves 0xF600, whose
    // top bits 0x3D and low ten bits 0x200 give D83D DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(in[k]); };
  while (i < in.size()) {
    std::uint8_t b = byte(i);
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if ((b & 0xE0) == 0xC0) {
      len = 2;
      min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      min = 0x10000;
    }
    bool ok = len != 0 && i + len <= in.size();
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    std::uint32_t cp = ok ? (b & (0x7F >> len)) : 0;
    for (std::size_t k = 1; ok && k < len; ++k) {
      std::uint8_t c = byte(i + k);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong forms, such as C0 80 for zero, as well as surrogates and values past the
    // Unicode range.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Only one byte is skipped, so a cut-off E2 82 yields two U+FFFD, one for each byte.
      ++i;
    }
  }
  return out;
}

}  // namespace parvela::engine
