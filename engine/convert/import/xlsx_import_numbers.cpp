// Display texts of numeric cells: a handful of number-format features (dates,
// times, percent, currency and the literal text around the digits,
// thousands grouping, decimals); everything else falls back to plain
// decimals.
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

// |value| in fixed notation the way a spreadsheet rounds it: on the number's
// 15 significant digits, halves up, so 2.675 with two decimals shows 2.68
// and 4.25 with one shows 4.3. `drop_fraction` keeps the whole part of a
// number shown without decimals unrounded, as grouped codes always have
// here. `value` must be finite.
std::string shown_decimal(double value, std::size_t places, bool drop_fraction = false) {
  const std::string e = fmt::format("{:.14e}", std::fabs(value));
  const std::size_t mark = e.find('e');
  std::string digits = e.substr(0, 1) + e.substr(2, mark - 2);
  const int point = std::stoi(e.substr(mark + 1)) + 1;  // digits before the decimal point
  std::string whole;
  std::string fraction;
  if (point <= 0) {
    whole = "0";
    fraction = std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    whole = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    whole = digits.substr(0, static_cast<std::size_t>(point));
    fraction = digits.substr(static_cast<std::size_t>(point));
  }
  const bool up = (places > 0 || !drop_fraction) && fraction.size() > places && fraction[places] >= '5';
  fraction.resize(places, '0');
  if (up) {
    std::string all = whole + fraction;
    std::size_t i = all.size();
    while (i > 0 && all[i - 1] == '9') all[--i] = '0';
    if (i == 0) all.insert(all.begin(), '1');
    else ++all[i - 1];
    whole = all.substr(0, all.size() - places);
    fraction = all.substr(all.size() - places);
  }
  return places > 0 ? whole + "." + fraction : whole;
}

// Commas between every three digits of the whole part of `number`.
std::string with_grouping(const std::string& number) {
  const std::size_t dot = std::min(number.find('.'), number.size());
  std::string out;
  for (std::size_t i = 0; i < dot; ++i) {
    if (i > 0 && (dot - i) % 3 == 0) out += ',';
    out += number[i];
  }
  return out + number.substr(dot);
}

// The first section of a code: up to the first semicolon outside quotes,
// brackets and escapes. Negative, zero and text sections are not followed.
std::string_view first_section(std::string_view code) {
  char closing = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (closing != 0) {
      if (c == closing) closing = 0;
    } else if (c == '\\') {
      ++i;
    } else if (c == '"') {
      closing = '"';
    } else if (c == '[') {
      closing = ']';
    } else if (c == ';') {
      return code.substr(0, i);
    }
  }
  return code;
}

bool is_placeholder(char c) { return c == '0' || c == '#' || c == '?'; }

// A number shown the way its code lays it out: the literal text before and
// after the digits (quoted text, escaped characters, currency symbols,
// "[$€-407]" currency tags), grouping when a comma stands between the
// integer digit placeholders, each comma right after them dividing by a
// thousand, and the decimals the code asks for. Padding (_x) becomes a
// space, fills (*x), colours and conditions are dropped; the sign goes in
// front of it all. None when the code holds no digit placeholder.
std::optional<std::string> laid_out_number(double value, std::string_view code) {
  std::string prefix;
  std::string suffix;
  bool digits_seen = false;
  bool after_dot = false;
  bool comma_between = false;
  std::size_t trailing_commas = 0;
  std::size_t places = 0;
  auto literal = [&](std::string_view text) {
    if (digits_seen) suffix += text;
    else prefix += text;
  };
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (is_placeholder(c) && suffix.empty()) {
      digits_seen = true;
      if (after_dot) {
        ++places;
      } else if (trailing_commas > 0) {
        comma_between = true;
        trailing_commas = 0;
      }
      continue;
    }
    if (digits_seen && suffix.empty() && c == ',' && !after_dot) {
      ++trailing_commas;
      continue;
    }
    const bool digit_next = i + 1 < code.size() && is_placeholder(code[i + 1]);
    if (c == '.' && suffix.empty() && !after_dot && (digits_seen || digit_next)) {
      after_dot = true;
      digits_seen = true;
      continue;
    }
    if (c == '"') {
      const std::size_t end = code.find('"', i + 1);
      literal(code.substr(i + 1, (end == std::string_view::npos ? code.size() : end) - i - 1));
      i = end == std::string_view::npos ? code.size() : end;
    } else if (c == '\\' || c == '_') {
      if (i + 1 < code.size()) literal(c == '_' ? std::string_view(" ") : code.substr(i + 1, 1));
      ++i;
    } else if (c == '*') {
      ++i;
    } else if (c == '[') {
      const std::size_t end = code.find(']', i + 1);
      const std::string_view tag = code.substr(i + 1, (end == std::string_view::npos ? code.size() : end) - i - 1);
      // "[$€-407]": the symbol before the locale.
      if (tag.starts_with("$")) {
        const std::size_t dash = tag.find('-', 1);
        literal(tag.substr(1, dash == std::string_view::npos ? tag.npos : dash - 1));
      }
      i = end == std::string_view::npos ? code.size() : end;
    } else if (c == '%' || c == 'E' || c == 'e' || c == '/' || c == '@') {
      return std::nullopt;
    } else {
      literal(code.substr(i, 1));
    }
  }
  if (!digits_seen) return std::nullopt;
  places = std::min(places, kMaxDecimalPlaces);
  double magnitude = std::fabs(value) / std::pow(1000.0, static_cast<double>(trailing_commas));
  std::string number = shown_decimal(magnitude, places, comma_between);
  if (comma_between) number = with_grouping(number);
  const bool negative = value < 0 && number.find_first_not_of("0.,") != std::string::npos;
  std::string out = std::string(negative ? "-" : "") + prefix + number + suffix;
  return std::string(trim_unicode_white_space(out));
}

// Codes whose layout the general rules below would lose: currency and
// grouped numbers.
bool shows_currency_or_grouping(std::string_view code) {
  if (code.find('$') != std::string_view::npos || code.find("\u20AC") != std::string_view::npos ||
      code.find("\u00A3") != std::string_view::npos || code.find("\u00A5") != std::string_view::npos)
    return true;
  for (std::size_t i = 1; i + 1 < code.size(); ++i)
    if (code[i] == ',' && is_placeholder(code[i - 1]) && is_placeholder(code[i + 1])) return true;
  return false;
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
  if (code.find('%') != std::string_view::npos) {
    if (!std::isfinite(value)) return fixed(value * 100, places) + "%";
    const std::string shown = shown_decimal(value * 100, places);
    return (value < 0 && shown.find_first_not_of("0.") != std::string::npos ? "-" : "") + shown + "%";
  }
  if (shows_currency_or_grouping(code) && std::isfinite(value)) {
    if (auto shown = laid_out_number(value, first_section(code))) return *shown;
  }
  if (code.find('$') != std::string_view::npos) return "$" + fixed(value, 2);
  if (code.find("#,##0") != std::string_view::npos) return grouped(value, places);
  if (!std::isfinite(value) || value != std::floor(value)) return fixed(value, std::max<std::size_t>(places, 2));
  return std::to_string(to_int64(value));
}

}  // namespace parvela::engine::convert::xlsx_import
