/*
 * Turns a signer's name, signing time, reason and location into the content stream that draws a
 * signature box. Text is split into words, wrapped greedily and measured, then wrapped again at
 * smaller sizes until it fits its part of the box or reaches a minimum size. Measuring and showing
 * both narrow the UTF-8 text to Latin-1, so the widths belong to the codes that are drawn. Layout
 * happens in an upright frame, which a matrix set up front turns to suit the rotation.
 */
#include "engine/signatures/appearance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "engine/fonts/fonts.h"
#include "engine/fonts/text_string.h"
#include "engine/signatures/signing.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::signatures {

namespace {

// Appearance numbers: three decimals at most, whole values as integers.
constexpr NumberFormat kAppearanceNumbers = NumberFormat::trimmed(3);

// A rectangle with its lower left corner at (x, y) and y growing upwards, in the upright frame.
struct Area {
  double x = 0, y = 0, width = 0, height = 0;
};

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    // Trailing space leaves an empty run here; blank text therefore yields no words.
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// The line in the Latin-1 codes the appearance font shows; a line break
// is shown as a space.
std::string line_codes(std::string_view utf8) {
  std::string codes = narrow_to_latin1(utf8);
  std::replace_if(codes.begin(), codes.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return codes;
}

// Width needs its own check because wrapping leaves an overlong word whole. The 0.01 slack keeps
// rounding from rejecting text that fits exactly.
bool fits(const std::vector<std::string>& lines, double size, const Area& area) {
  for (const auto& line : lines) {
    if (measure_helvetica(line, size) > area.width + 0.01) return false;
  }
  return static_cast<double>(lines.size()) * size * kLeading <= area.height + 0.01;
}

void emit_text_lines(ContentWriter& out, const std::vector<std::string>& lines, double size, const Area& area,
                     bool centred) {
  if (lines.empty()) return;
  const double leading = kLeading * size;
  double top = area.y + area.height;
  // Text taller than the area gets no shift, so it starts at the top and loses its last lines, not
  // its first.
  if (centred) top -= std::max(area.height - static_cast<double>(lines.size()) * leading, 0.0) * 0.5;
  out.font("Helv", size);
  double baseline = top - 0.78 * size;
  for (const auto& line : lines) {
    // Text that never fitted stops here, once a baseline lies more than a quarter of the size
    // below the area.
    if (baseline < area.y - 0.25 * size) break;
    out.text_matrix(1, 0, 0, 1, area.x, baseline).show(line_codes(line));
    baseline -= leading;
  }
}

}  // namespace

// Gives one byte per code point, so the result can be shorter than the input; anything above 0xFF
// becomes '?'.
std::string narrow_to_latin1(std::string_view utf8) {
  std::string out;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t c = read_utf8_char(utf8, pos);
    out += c <= 0xFF ? static_cast<char>(c) : '?';
  }
  return out;
}

double measure_helvetica(std::string_view utf8, double size) {
  static const Standard14Metrics* metrics = standard14_metrics("Helvetica");
  double total = 0;
  for (unsigned char c : narrow_to_latin1(utf8)) {
    // Widths are thousandths of the font size. Codes outside printable ASCII count as 556, so "é"
    // at size 10 measures 5.56.
    total += (metrics && c >= 32 && c <= 126) ? metrics->width_of(c) : 556;
  }
  return size * total / 1000.0;
}

std::string format_number(double value) { return format_content_number(value, kAppearanceNumbers); }

// Greedy: a word joins the line unless that exceeds `max_width`. A single wider word still gets a
// line of its own, so callers must check the result with fits().
std::vector<std::string> wrap_text_lines(const std::vector<std::string>& words, double max_width, double size,
                                         const WidthFunction& width) {
  std::vector<std::string> lines;
  std::string current;
  for (const auto& word : words) {
    if (current.empty()) {
      current = word;
      continue;
    }
    std::string candidate = current + " " + word;
    if (width(candidate, size) > max_width) {
      lines.push_back(std::move(current));
      current = word;
    } else {
      current = std::move(candidate);
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

// `w` and `h` are the box before rotation, W and H the sides as the text runs. At 90 degrees (x,
// y) goes to (w - y, x), which keeps the W by H frame inside the box.
std::string build_signature_appearance(const SignOptions& options, double w, double h, std::int16_t rotation) {
  const bool sideways = rotation == 90 || rotation == 270;
  const double W = sideways ? h : w;
  const double H = sideways ? w : h;
  ContentWriter out(kAppearanceNumbers);
  out.save();
  if (rotation == 90) out.concat(0, 1, -1, 0, w, 0);
  if (rotation == 180) out.concat(-1, 0, 0, -1, w, h);
  if (rotation == 270) out.concat(0, -1, 1, 0, 0, h);
  if (W < kMinAppearanceSide || H < kMinAppearanceSide) return out.restore().take_string();

  std::vector<std::string> details{"Digitally signed by " + options.name};
  if (options.signing_time) {
    // A missing offset prints as +00'00'. The sign is printed apart from the absolute value, so
    // -330 minutes gives -05'30'.
    const std::int32_t offset = options.signing_time->utc_offset_minutes.value_or(0);
    const cms::CivilTime t = shift_date_time(options.signing_time->utc, offset);
    const std::int32_t a = std::abs(offset);
    details.push_back(fmt::format("Date: {:04}.{:02}.{:02} {:02}:{:02}:{:02} {}{:02}'{:02}'", t.year, t.month, t.day,
                                  t.hour, t.minute, t.second, offset >= 0 ? '+' : '-', a / 60, a % 60));
  }
  if (!options.reason.empty()) details.push_back("Reason: " + options.reason);
  if (!options.location.empty()) details.push_back("Location: " + options.location);

  const double p = std::clamp(std::min(w, h) * 0.06, 1.0, 4.0);
  Area name_area, details_area;
  // Both layouts leave a gap of `p` between the areas. With W 200, H 50 and p 3, the name spans x
  // 3 to 98.5 and the details 101.5 to 197.
  if (W >= 1.5 * H) {
    name_area = {p, p, 0.5 * W - 1.5 * p, H - 2 * p};
    details_area = {0.5 * W + 0.5 * p, p, W - 0.5 * W - 1.5 * p, H - 2 * p};
  } else {
    const double inner = H - 2 * p;
    name_area = {p, H - p - 0.4 * inner, W - 2 * p, 0.4 * inner};
    details_area = {p, p, W - 2 * p, inner - 0.4 * inner - p};
  }
  out.begin_text().fill_gray(0);

  std::vector<std::string> name_words = split_words(options.name);
  if (name_words.empty()) name_words = {"Signed"};
  double g = std::max(name_area.height, 4.0);
  std::vector<std::string> lines;
  // Wrapping is redone at each size, since smaller text breaks differently. The clamp lands
  // exactly on 4, where the loop ends even if the name still does not fit.
  for (;;) {
    lines = wrap_text_lines(name_words, name_area.width, g, measure_helvetica);
    if (g <= 4 || fits(lines, g, name_area)) break;
    g = std::max(g * kShrinkStep, 4.0);
  }
  emit_text_lines(out, lines, g, name_area, true);

  double s = 11;
  for (;;) {
    lines.clear();
    // Each detail is wrapped separately so it starts on a new line, but all share one size,
    // between 11 and 3.
    for (const auto& text : details) {
      auto part = wrap_text_lines(split_words(text), details_area.width, s, measure_helvetica);
      lines.insert(lines.end(), part.begin(), part.end());
    }
    if (fits(lines, s, details_area) || s <= 3) break;
    s = std::max(s * kShrinkStep, 3.0);
  }
  emit_text_lines(out, lines, s, details_area, false);
  return out.end_text().restore().take_string();
}

}  // namespace parvela::engine::signatures
