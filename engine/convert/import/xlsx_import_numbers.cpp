// Display texts of numeric cells: a handful of number-format features (dates,
// times, percent, dollar, thousands grouping, decimals); everything else
// falls back to plain decimals.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/convert/import/xlsx_import.h"
#include "engine/signatures/cms_der.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::convert::xlsx_import {
namespace {

// Beyond this a double holds no further digits, and 10^p still fits an
// integer; longer requests are clamped to it.
constexpr std::size_t kMaxDecimalPlaces = 15;
// Day numbers kept within years 0001 to 9999; beyond that the calendar
// arithmetic would overflow and no workbook means such a date.
constexpr std::int64_t kMinDay = -693593;
constexpr std::int64_t kMaxDay = 2958465;

// Ids 1 to 4 are the plain and grouped codes every workbook may use without
// defining them; writers such as openpyxl store "#,##0" as id 3 alone.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 28> kBuiltinCodes = {{
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/??"},
    {14, "m/d/yyyy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yyyy h:mm"},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {44, "_($* #,##0.00_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mmss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
}};

std::string_view code_for(std::uint32_t id, const std::map<std::uint32_t, std::string>& formats) {
  if (auto it = formats.find(id); it != formats.end()) return it->second;
  for (const auto& [builtin, code] : kBuiltinCodes)
    if (builtin == id) return code;
  return "General";
}

// The code folded to lower case without its bracketed parts ([Red], [$-409],
// conditions) and quoted literals: letters there are no date or time parts.
std::string date_letters_of(std::string_view code) {
  std::string out;
  char closing = 0;
  for (char c : code) {
    if (closing != 0) {
      if (c == closing) closing = 0;
      continue;
    }
    if (c == '[') closing = ']';
    else if (c == '"') closing = '"';
    else out += ascii_lower(c);
  }
  return out;
}

// Saturating: NaN gives 0.
std::int64_t to_int64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::string format_date(double value, bool with_time) {
  const double whole = std::floor(value);
  std::int64_t n = std::isnan(value) ? 0 : to_int64(whole);
  // The serial numbers count a 29 February 1900 that never was.
  if (n > 59) n -= 1;
  n = std::clamp(n, kMinDay, kMaxDay);
  // 1899-12-31 is day -25568 from 1970-01-01.
  const auto [y, m, d] = cms::civil_from_days(n - 25568);
  std::string out = fmt::format("{:04}-{:02}-{:02}", y, m, d);
  if (!with_time) return out;
  const std::int64_t s = std::isnan(value) ? 0 : to_int64(std::round((value - whole) * 86400.0));
  const auto part = [](std::int64_t v) { return std::max<std::int64_t>(v, 0); };
  out += fmt::format(" {:02}:{:02}:{:02}", part((s / 3600) % 24), part((s / 60) % 60), part(s % 60));
  return out;
}

std::string fixed(double value, std::size_t places) { return fmt::format("{:.{}f}", value, places); }

std::string grouped(double value, std::size_t places) {
  const bool negative = value < 0;
  const double a = std::fabs(value);
  std::int64_t w = to_int64(std::trunc(a));
  const double scale = std::pow(10.0, static_cast<double>(places));
  std::int64_t f = to_int64(std::round(scale * (a - static_cast<double>(w))));
  if (places > 0 && static_cast<double>(f) >= scale) {
    if (w < std::numeric_limits<std::int64_t>::max()) ++w;
    f = 0;
  }
  const std::string digits = std::to_string(w);
  std::string out = negative ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  if (places > 0) out += fmt::format(".{:0{}}", f, places);
  return out;
}

}  // namespace

std::size_t decimal_places(std::string_view code) {
  const std::size_t dot = code.find('.');
  if (dot == std::string_view::npos) return 0;
  std::size_t n = 0;
  for (std::size_t i = dot + 1; i < code.size() && (code[i] == '0' || code[i] == '#'); ++i) ++n;
  return n;
}

std::string format_cell_number(double value, std::uint32_t id, const std::map<std::uint32_t, std::string>& formats) {
  const std::string_view code = code_for(id, formats);
  const std::string letters = date_letters_of(code);
  const std::size_t places = std::min(decimal_places(code), kMaxDecimalPlaces);
  if (letters.find('y') != std::string::npos || letters.find("m/") != std::string::npos ||
      letters.find('d') != std::string::npos) {
    return format_date(value, letters.find('h') != std::string::npos);
  }
  if (code.find('%') != std::string_view::npos) return fixed(value * 100, places) + "%";
  if (code.find('$') != std::string_view::npos) return "$" + fixed(value, 2);
  if (code.find("#,##0") != std::string_view::npos) return grouped(value, places);
  if (!std::isfinite(value) || value != std::floor(value)) return fixed(value, std::max<std::size_t>(places, 2));
  return std::to_string(to_int64(value));
}

}  // namespace parvela::engine::convert::xlsx_import
