#include "app/lib/unicode_case.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include "engine/syntax/log.h"
#include "engine/syntax/strings.h"
#include "platform/system/shared_library.h"

namespace parvela::app {
namespace {

// The library's entry points carry its version in their names
// (u_strToLower_72); its headers rename them, so stringifying the renamed
// macro gives the exported name.
#define PV_ICU_NAME_TEXT(name) #name
#define PV_ICU_NAME(name) PV_ICU_NAME_TEXT(name)

struct IcuCase {
  decltype(&u_strFromUTF8WithSub) from_utf8 = nullptr;
  decltype(&u_strToLower) to_lower = nullptr;
  decltype(&u_strToUTF8WithSub) to_utf8 = nullptr;
};

// Loaded once and kept for the life of the process.
const IcuCase* load_icu() {
  static IcuCase icu;
  static const IcuCase* loaded = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string name = platform::unicode_library_name(U_ICU_VERSION_SHORT);
    if (auto lib = platform::open_shared_library(name)) {
      icu.from_utf8 = reinterpret_cast<decltype(icu.from_utf8)>(lib->symbol(PV_ICU_NAME(u_strFromUTF8WithSub)));
      icu.to_lower = reinterpret_cast<decltype(icu.to_lower)>(lib->symbol(PV_ICU_NAME(u_strToLower)));
      icu.to_utf8 = reinterpret_cast<decltype(icu.to_utf8)>(lib->symbol(PV_ICU_NAME(u_strToUTF8WithSub)));
    }
    if (icu.from_utf8 && icu.to_lower && icu.to_utf8) {
      loaded = &icu;
    } else {
      log::warn("parvela::app::unicode_case",
                "the Unicode library (" + name + ") could not be loaded; search lower-cases ASCII letters only");
    }
  });
  return loaded;
}

// Runs `step` with a buffer of `capacity` units and again with the size it
// asks for when that was too small. Returns the units written, or -1.
template <class Unit, class Step>
std::int32_t with_buffer(std::vector<Unit>& buffer, std::int32_t capacity, Step step) {
  buffer.resize(static_cast<std::size_t>(capacity));
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = step(buffer.data(), capacity, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR && length > capacity) {
    buffer.resize(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    length = step(buffer.data(), length, &status);
  }
  return U_SUCCESS(status) ? length : -1;
}

}  // namespace

std::string unicode_lowercase(std::string_view utf8) {
  const IcuCase* icu = load_icu();
  if (!icu || utf8.size() > static_cast<std::size_t>(INT32_MAX / 4)) return engine::ascii_lowercase(utf8);
  const auto bytes = static_cast<std::int32_t>(utf8.size());
  // UTF-16 never needs more units than UTF-8 has bytes.
  std::vector<UChar> wide;
  const std::int32_t wide_length = with_buffer(wide, bytes + 1, [&](UChar* out, std::int32_t cap, UErrorCode* status) {
    std::int32_t length = 0;
    icu->from_utf8(out, cap, &length, utf8.data(), bytes, 0xFFFD, nullptr, status);
    return length;
  });
  if (wide_length < 0) return engine::ascii_lowercase(utf8);
  std::vector<UChar> lower;
  const std::int32_t lower_length = with_buffer(lower, wide_length + 1, [&](UChar* out, std::int32_t cap, UErrorCode* status) {
    return icu->to_lower(out, cap, wide.data(), wide_length, "", status);
  });
  if (lower_length < 0) return engine::ascii_lowercase(utf8);
  std::vector<char> narrow;
  const std::int32_t narrow_length =
      with_buffer(narrow, lower_length * 3 + 1, [&](char* out, std::int32_t cap, UErrorCode* status) {
        std::int32_t length = 0;
        icu->to_utf8(out, cap, &length, lower.data(), lower_length, 0xFFFD, nullptr, status);
        return length;
      });
  if (narrow_length < 0) return engine::ascii_lowercase(utf8);
  return std::string(narrow.data(), static_cast<std::size_t>(narrow_length));
}

}  // namespace parvela::app
