/*
 * Has iconv convert each high byte on its own to UTF-32LE and collects the results in a table
 * indexed from 0x80.
 */
#include "platform/system/code_pages.h"

#include <iconv.h>

#include <string>

namespace parvela::platform {

std::optional<std::array<char32_t, 128>> code_page_high_half(int code_page) {
  const std::string name = "CP" + std::to_string(code_page);
  iconv_t cd = ::iconv_open("UTF-32LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::array<char32_t, 128> table{};
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in = static_cast<char>(b);
    std::array<unsigned char, 8> outbuf{};
    char* inp = &in;
    std::size_t inleft = 1;
    char* outp = reinterpret_cast<char*>(outbuf.data());
    std::size_t outleft = outbuf.size();
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // The reset above drops any state the previous byte left. One UTF-32LE character fills four of
    // the eight bytes, so any other remainder means none or several and also gives U+FFFD.
    if (::iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<std::size_t>(-1) || outleft != 4) {
      table[b - 0x80] = 0xFFFD;
      continue;
    }
    table[b - 0x80] = static_cast<char32_t>(outbuf[0] | (outbuf[1] << 8) | (outbuf[2] << 16) | (outbuf[3] << 24));
  }
  ::iconv_close(cd);
  return table;
}

}  // namespace parvela::platform
