// The small system calls every layer reaches through platform/system, as
// the program relies on them whichever system it was built for.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/system/clock.h"
#include "platform/system/code_pages.h"
#include "platform/system/shared_library.h"
#include "platform/system/unicode_ctype.h"

namespace parvela::platform {
namespace {

TEST(SystemCalls, UnicodeClassesAndUpperCase) {
  struct Case {
    char32_t c;
    bool letter;
    bool upper;
    char32_t to_upper;
  };
  constexpr Case kCases[] = {
      {U'a', true, false, U'A'},         {U'Z', true, true, U'Z'},
      {U'\u00E9', true, false, U'\u00C9'},  // é
      {U'\u0436', true, false, U'\u0416'},  // ж
      {U'\u0416', true, true, U'\u0416'},
      {U'\u03C9', true, false, U'\u03A9'},  // ω
      {U'\u00DF', true, false, U'\u00DF'},  // ß has no one-character upper case
      {U'5', false, false, U'5'},        {U'\u2022', false, false, U'\u2022'},
      {U'\u4E2D', true, false, U'\u4E2D'},  // a letter with no case
      {char32_t{0xD800}, false, false, char32_t{0xD800}},
      {char32_t{0x110000}, false, false, char32_t{0x110000}},
  };
  for (const auto& [c, letter, upper, to_upper] : kCases) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_EQ(unicode_is_letter(c), letter);
    EXPECT_EQ(unicode_is_upper(c), upper);
    EXPECT_EQ(unicode_upper(c), to_upper);
  }
}

TEST(SystemCalls, CodePagesGiveTheirHighBytes) {
  const auto cyrillic = code_page_high_half(1251);
  ASSERT_TRUE(cyrillic);
  EXPECT_EQ((*cyrillic)[0xC0 - 0x80], U'\u0410');
  EXPECT_EQ((*cyrillic)[0xFF - 0x80], U'\u044F');
  EXPECT_EQ((*cyrillic)[0x88 - 0x80], U'\u20AC');
  EXPECT_EQ((*cyrillic)[0x98 - 0x80], U'\uFFFD');  // a gap of the page
  const auto greek = code_page_high_half(1253);
  ASSERT_TRUE(greek);
  EXPECT_EQ((*greek)[0xC1 - 0x80], U'\u0391');
  EXPECT_EQ((*greek)[0xAA - 0x80], U'\uFFFD');
  // A lead byte of a two-byte page stands for nothing alone; its
  // single-byte katakana do.
  const auto japanese = code_page_high_half(932);
  ASSERT_TRUE(japanese);
  EXPECT_EQ((*japanese)[0x82 - 0x80], U'\uFFFD');
  EXPECT_EQ((*japanese)[0xB1 - 0x80], U'\uFF71');
  EXPECT_EQ(code_page_high_half(98765), std::nullopt);
}

TEST(SystemCalls, LocalTimeAndItsOffsetAgree) {
  const std::time_t moment = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
  const auto local = local_time(moment);
  const auto offset = local_utc_offset(moment);
  ASSERT_TRUE(local);
  ASSERT_TRUE(offset);
  EXPECT_LE(*offset < 0 ? -*offset : *offset, 14 * 3600);
  // The local calendar time, less the offset, is the moment's UTC time.
  const std::int64_t local_seconds = local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec;
  const std::int64_t utc_seconds = 22 * 3600 + 13 * 60 + 20;
  const std::int64_t day_shift = (local->tm_mday - 14) * 86400;
  EXPECT_EQ(local_seconds + day_shift - *offset, utc_seconds);
  EXPECT_EQ(local->tm_year, 123);
  EXPECT_EQ(local->tm_mon, 10);
}

TEST(SystemCalls, SharedLibrariesOpenOrSayWhy) {
  auto missing = open_shared_library("parvela-no-such-library-here");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("parvela-no-such-library-here"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace parvela::platform
