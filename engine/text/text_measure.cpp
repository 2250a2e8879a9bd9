/*
 * Measures text and breaks or shortens it to a width. Glyph widths are summed in thousandths of
 * the font size and scaled to a length at the end or per character. measure_text_width uses the
 * page font when it is known and has character or width data, else the standard 14 metrics. Both
 * wrappers share wrap_greedy and differ only in the measure they pass, while
 * fit_text_with_ellipsis works from the standard metrics alone.
 */
#include "engine/text/text_measure.h"

#include <cmath>

#include "engine/fonts/encodings.h"
#include "engine/fonts/fonts.h"
#include "engine/fonts/text_string.h"
#include "engine/text/text_codecs.h"
#include "engine/text/text_font_encoding.h"

namespace parvela::engine {

namespace {

const Standard14Metrics& metrics_for(std::string_view base_font) {
  if (const Standard14Metrics* m = standard14_metrics(base_font)) return *m;
  // Dereferenced unchecked, so the standard metrics must always include Helvetica; it stands in
  // for any base font they lack.
  return *standard14_metrics("Helvetica");
}

// The advance of one character, written in WinAnsiEncoding as the text
// writers set the standard fonts; a character that encoding lacks takes the
// font's default width.
double standard14_char_width(const Standard14Metrics& m, char32_t c) {
  if (auto code = win_ansi_code(c)) return m.width_in(win_ansi_encoding(), *code);
  return m.default_width;
}

double standard14_width(std::string_view base_font, double font_size, std::string_view text) {
  const Standard14Metrics& m = metrics_for(base_font);
  double sum = 0;
  // read_utf8_char moves pos past the character it reads, so the loop has no step of its own.
  // Widths summing to 1500 at size 12 give 18.
  for (std::size_t pos = 0; pos < text.size();) sum += standard14_char_width(m, read_utf8_char(text, pos));
  return sum / 1000.0 * font_size;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t begin = pos;
    if (is_unicode_white_space(read_utf8_char(text, pos))) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is cleared before the next word. Runs
      // of white space yield no empty words.
      current.clear();
    } else {
      current.append(text.substr(begin, pos - begin));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Fills a line until the next word would pass max_width. With a limit of 100, a space of 5 and
// words of 60, 30 and 20, the first two share a line (95) and the third would reach 120, so it
// starts a new one. A word wider than the limit is not split but gets a line to itself, because an
// empty line takes any word.
template <class Measure>
std::vector<std::string> wrap_greedy(std::string_view text, double max_width, double space, Measure measure) {
  std::vector<std::string> lines;
  std::string line;
  double width = 0;
  for (std::string& word : split_words(text)) {
    const double ww = measure(word);
    if (!line.empty() && width + space + ww > max_width) {
      lines.push_back(std::move(line));
      line = std::move(word);
      width = ww;
      continue;
    }
    if (!line.empty()) {
      line.push_back(' ');
      width += space;
    }
    line += word;
    width += ww;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  // Text without words still gives one empty line, so callers can count on at least one.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

}  // namespace

double measure_text_width(std::string_view base_font, double font_size, std::string_view text,
                          const PageFontTable& fonts, std::optional<std::string_view> font_name) {
  if (text.empty()) return 0;
  if (font_name) {
    const auto it = fonts.find(*font_name);
    // A font with neither a character map nor widths has nothing to measure by, so it is treated
    // like an unknown name and the standard metrics decide.
    if (it != fonts.end() && (!it->second.unicode_chars.empty() || !it->second.widths.empty())) {
      const FontInfo& font = it->second;
      const UnicodeLookup lookup = unicode_lookup(font);
      const bool shows_space = font_shows_space(font, lookup);
      double sum = 0;
      for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t begin = pos;
        const char32_t c = read_utf8_char(text, pos);
        // Encoding one character at a time confines a missing code to that character, which then
        // takes the default width; encoding the whole text at once would give none for all of it.
        const auto codes = encode_text_for_font(text.substr(begin, pos - begin), font, lookup);
        if (c == U' ' && !shows_space) {
          // A font without a space glyph is written with its words moved
          // apart by the space of its face: that is what a blank takes.
          sum += static_cast<double>(missing_space_width(font));
        } else if (codes) {
          sum += encoded_text_width(*codes, font);
        } else {
          sum += font.default_width;
        }
      }
      return font_size * sum / 1000.0;
    }
  }
  return standard14_width(base_font, font_size, text);
}

std::vector<std::string> wrap_text_to_width(std::string_view base_font, double font_size, std::string_view text,
                                            double max_width) {
  const double space = standard14_width(base_font, font_size, " ");
  return wrap_greedy(text, max_width, space,
                     [&](const std::string& word) { return standard14_width(base_font, font_size, word); });
}

std::vector<std::string> wrap_text_for_font(const PageFontTable& fonts, std::optional<std::string_view> font_name,
                                            std::string_view base_font, double font_size, std::string_view text,
                                            double max_width) {
  // The space is measured the same way as the words, so a font that shows no space contributes its
  // missing_space_width between words here too.
  const double space = measure_text_width(base_font, font_size, " ", fonts, font_name);
  return wrap_greedy(text, max_width, space, [&](const std::string& word) {
    return measure_text_width(base_font, font_size, word, fonts, font_name);
  });
}

std::string fit_text_with_ellipsis(std::string_view base_font, double font_size, std::string_view text,
                                   double max_width) {
  const Standard14Metrics& m = metrics_for(base_font);
  // Room for the three dots is set aside before any text is counted. With a dot of 250 at size 10
  // they take 7.5, so a max_width of 50 leaves 42.5 for text.
  const double budget = max_width - 3 * (m.width_of('.') * font_size / 1000.0);
  double total = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t begin = pos;
    const char32_t c = read_utf8_char(text, pos);
    total += standard14_char_width(m, c) * font_size / 1000.0;
    // The cut falls before the character that went over, so a UTF-8 sequence is never split. If
    // the first character already exceeds the budget, the result is the dots alone.
    if (total > budget) return std::string(text.substr(0, begin)) + "...";
  }
  return std::string(text);
}

}  // namespace parvela::engine
