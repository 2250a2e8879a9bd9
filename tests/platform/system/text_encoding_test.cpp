#include "platform/system/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace parvela::platform {
namespace {

using namespace std::string_view_literals;

TEST(TextEncoding, WellFormedTextGoesBothWaysUnchanged) {
  struct Case {
    std::string_view utf8;
    std::u16string_view utf16;
  };
  const Case kCases[] = {
      {"", u""},
      {"C:\\a.pdf", u"C:\\a.pdf"},
      {"r\xC3\xA9sum\xC3\xA9-\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.pdf", u"r\u00E9sum\u00E9-\u0442\u0435\u0441\u0442.pdf"},
      // The edges of each sequence length, and one past the BMP.
      {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", u"\u007F\u0080\u07FF\u0800\uFFFF"},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", u"\U00010000\U0010FFFF"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\0b"sv, u"a\0b"sv},
  };
  for (const auto& [utf8, utf16] : kCases) {
    SCOPED_TRACE(std::string(utf8));
    EXPECT_EQ(to_utf16(utf8), std::u16string(utf16));
    EXPECT_EQ(from_utf16(utf16), std::string(utf8));
  }
}

TEST(TextEncoding, IllFormedUtf8IsRefusedWhereItStarts) {
  struct Case {
    std::string_view utf8;
    std::size_t offset;
  };
  const Case kCases[] = {
      {"ab\x80", 2},                  // a continuation byte with no lead
      {"\xC0\xAF", 0},                // overlong '/'
      {"\xC1\xBF", 0},                // overlong
      {"x\xE0\x80\xAF", 1},           // overlong three-byte '/'
      {"\xF0\x80\x80\xAF", 0},        // overlong four-byte '/'
      {"\xED\xA0\x80", 0},            // a surrogate written as UTF-8
      {"\xF4\x90\x80\x80", 0},        // past U+10FFFF
      {"\xF5\x80\x80\x80", 0},        // no lead byte at all
      {"\xFF", 0},
      {"ok\xE2\x82", 2},              // cut short at the end
      {"\xE2\x82(", 0},               // cut short by an ASCII byte
      {"\xC3\xA9\xC3", 2},
  };
  for (const auto& [utf8, offset] : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(utf8)));
    EXPECT_EQ(to_utf16(utf8), std::unexpected(EncodingError{offset}));
  }
}

TEST(TextEncoding, UnpairedSurrogatesAreRefusedWhereTheyStand) {
  struct Case {
    std::u16string utf16;
    std::size_t offset;
  };
  const Case kCases[] = {
      {std::u16string{u'a', char16_t(0xDC00)}, 1},          // a low surrogate alone
      {std::u16string{char16_t(0xD800)}, 0},                // a high surrogate at the end
      {std::u16string{u'a', char16_t(0xDBFF), u'b'}, 1},    // a high one followed by no low one
      {std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)}, 0},
  };
  for (const auto& [utf16, offset] : kCases) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(from_utf16(utf16), std::unexpected(EncodingError{offset}));
  }
}

}  // namespace
}  // namespace parvela::platform
