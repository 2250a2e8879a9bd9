/*
 * Turns text into characters XML 1.0 accepts, in one pass from left to right. ASCII bytes are
 * settled one at a time, while longer sequences go through read_utf8_char, which moves the
 * position on. xml_escape does the same work on a fresh string.
 */
#include "engine/convert/package/xml_text.h"

#include "engine/fonts/encodings.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::convert {

void append_xml_escaped(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      ++pos;
      switch (byte) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&apos;";
          break;
        case '\t':
        case '\n':
        case '\r':
          out += static_cast<char>(byte);
          break;
        default:
          // XML 1.0 allows no other C0 control, not even as a reference.
          out += byte < 0x20 ? ' ' : static_cast<char>(byte);
          break;
      }
      continue;
    }
    const std::size_t start = pos;
    const char32_t c = read_utf8_char(text, pos);
    if (c == 0xFFFE || c == 0xFFFF) continue;
    // U+FFFD is encoded afresh because it may stand for malformed bytes, which must not be copied;
    // other characters keep their source bytes.
    if (c == 0xFFFD) {
      append_utf8(out, c);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  append_xml_escaped(out, text);
  return out;
}

}  // namespace parvela::engine::convert
