#include "engine/ocr/tesseract.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <map>

#include "engine/syntax/strings.h"
#include "engine/text/plain_text.h"

namespace parvela::engine::ocr {

namespace {

constexpr std::size_t kTsvColumns = 12;

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(at, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::optional<double> parse_number(std::string_view field) {
  while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.remove_prefix(1);
  while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.remove_suffix(1);
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size() || field.empty()) return std::nullopt;
  return value;
}

// A line's box in pixels: left, top, right, bottom.
using PixelBox = std::array<long long, 4>;

struct HocrLine {
  PixelBox box{};
  // "baseline": the rise per pixel (downwards) and the offset from the
  // box's bottom at its left edge; "x_size": the line's height from its
  // tall letters to its descenders; "x_descenders" and "x_ascenders": how
  // far those reach below the baseline and above the small letters.
  double slope = 0, offset = 0, size = 0, descenders = 0, ascenders = 0;
  double x_height() const { return size - descenders - ascenders; }
};

// Lines whose small letters are as high as each other's within this
// fraction are taken to be set in one size.
constexpr double kSameXHeight = 0.1;
// Each line is compared with every other: past this many lines (no page
// holds them) the lines keep their own heights.
constexpr std::size_t kMaxEvenedLines = 5000;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The ascenders and descenders of each line as the median of the lines
// set in its size: a line without tall letters or descenders, or with a
// speck above or below it, gets those of its like.
void even_out_line_heights(std::vector<HocrLine>& lines) {
  if (lines.size() > kMaxEvenedLines) return;
  std::vector<std::pair<double, double>> evened;
  evened.reserve(lines.size());
  for (const HocrLine& line : lines) {
    std::vector<double> ascenders, descenders;
    const double x = line.x_height();
    for (const HocrLine& other : lines) {
      if (!(std::abs(other.x_height() - x) <= kSameXHeight * x)) continue;
      ascenders.push_back(other.ascenders);
      descenders.push_back(other.descenders);
    }
    if (ascenders.empty()) {
      evened.emplace_back(line.ascenders, line.descenders);
    } else {
      evened.emplace_back(median(std::move(ascenders)), median(std::move(descenders)));
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const double x = lines[i].x_height();
    lines[i].ascenders = evened[i].first;
    lines[i].descenders = evened[i].second;
    lines[i].size = x + evened[i].first + evened[i].second;
  }
}

// The numbers after `key` (followed by a space) in an hOCR title, up to
// the next ";".
std::vector<double> title_numbers(std::string_view title, std::string_view key) {
  std::vector<double> out;
  for (std::string_view part : split(title, ';')) {
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() <= key.size() || part.substr(0, key.size()) != key || part[key.size()] != ' ') continue;
    for (std::string_view field : split(part.substr(key.size() + 1), ' ')) {
      if (field.empty()) continue;
      const auto v = parse_number(field);
      if (!v) return {};
      out.push_back(*v);
    }
    return out;
  }
  return out;
}

// The titles of the hOCR elements that carry a baseline: its lines,
// whatever their class (plain lines, headers, captions).
std::vector<HocrLine> hocr_lines(std::string_view hocr) {
  std::vector<HocrLine> out;
  std::size_t at = 0;
  while ((at = hocr.find("title=", at)) != std::string_view::npos) {
    at += 6;
    if (at >= hocr.size() || (hocr[at] != '"' && hocr[at] != '\'')) continue;
    const char quote = hocr[at++];
    const std::size_t end = hocr.find(quote, at);
    if (end == std::string_view::npos) break;
    const std::string_view title = hocr.substr(at, end - at);
    at = end + 1;
    if (title.find("baseline") == std::string_view::npos) continue;
    const auto box = title_numbers(title, "bbox");
    const auto baseline = title_numbers(title, "baseline");
    const auto size = title_numbers(title, "x_size");
    const auto descenders = title_numbers(title, "x_descenders");
    const auto ascenders = title_numbers(title, "x_ascenders");
    if (box.size() != 4 || baseline.size() != 2 || size.size() != 1 || descenders.size() != 1 ||
        ascenders.size() != 1) {
      continue;
    }
    HocrLine line;
    for (std::size_t i = 0; i < 4; ++i) line.box[i] = std::llround(box[i]);
    line.slope = baseline[0];
    line.offset = baseline[1];
    line.size = size[0];
    line.descenders = descenders[0];
    line.ascenders = ascenders[0];
    out.push_back(line);
  }
  return out;
}

}  // namespace

std::string tessdata_folder_text(std::string_view folder) {
  std::string out(folder);
  // The program joins file names straight onto the folder text.
  if (out.empty() || (out.back() != '/' && out.back() != '\\')) out += '/';
  return out;
}

std::vector<std::string> tesseract_arguments(const TesseractSettings& settings, const std::string& input,
                                             const std::string& output_base, std::uint32_t dpi) {
  std::vector<std::string> args = {input, output_base, "-l", settings.language, "--psm", std::to_string(settings.psm),
                                   "--dpi", std::to_string(dpi)};
  if (settings.tessdata) {
    args.push_back("--tessdata-dir");
    args.push_back(tessdata_folder_text(*settings.tessdata));
  }
  args.push_back("-c");
  args.push_back("tessedit_create_tsv=1");
  return args;
}

std::vector<std::string> tesseract_languages(std::string_view language) {
  std::vector<std::string> out;
  for (std::string_view piece : split(language, '+')) out.emplace_back(piece);
  return out;
}

std::vector<OcrWord> parse_tesseract_tsv(std::string_view tsv, std::uint32_t height, std::uint32_t dpi,
                                         std::string_view hocr) {
  std::vector<OcrWord> words;
  const double s = dpi == 0 ? 0.0 : 72.0 / dpi;
  const double page_height = height * s;
  // The boxes of the TSV's line rows, by line key.
  std::map<std::uint64_t, PixelBox> line_boxes;
  bool header = true;
  for (std::string_view line : split(tsv, '\n')) {
    if (header) {
      header = false;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> f = split(line, '\t');
    if (f.size() < kTsvColumns) continue;
    const double confidence = parse_number(f[10]).value_or(-1);
    const std::string_view text = trim_unicode_white_space(f[11]);
    const double left = parse_number(f[6]).value_or(0);
    const double top = parse_number(f[7]).value_or(0);
    const double width = parse_number(f[8]).value_or(0);
    const double h = parse_number(f[9]).value_or(0);
    // Block, paragraph and line numbers name the word's line.
    const auto number = [&](std::size_t i) { return static_cast<std::uint64_t>(std::max(parse_number(f[i]).value_or(0), 0.0)); };
    const std::uint64_t line_key = (number(2) * 10000 + number(3)) * 10000 + number(4) + 1;
    if (f[0] == "4") {
      line_boxes[line_key] = {std::llround(left), std::llround(top), std::llround(left + width), std::llround(top + h)};
      continue;
    }
    if (confidence < 0 || text.empty()) continue;
    words.push_back(OcrWord{std::string(text), left * s, page_height - (top + h) * s, width * s, h * s,
                            confidence / 100, line_key});
  }
  if (hocr.empty() || words.empty()) return words;
  std::map<PixelBox, OcrBaseline> baselines;
  std::vector<HocrLine> lines = hocr_lines(hocr);
  even_out_line_heights(lines);
  for (const HocrLine& line : lines) {
    // In pixels the baseline runs through the box's lower-left corner
    // raised by the offset, falling `slope` a pixel; y turns upwards here.
    const double left = static_cast<double>(line.box[0]);
    const double foot = static_cast<double>(line.box[3]) + line.offset;
    baselines[line.box] = OcrBaseline{left * s, page_height - foot * s, -line.slope,
                                      std::max(line.size - line.descenders, 0.0) * s,
                                      std::max(line.descenders, 0.0) * s};
  }
  for (OcrWord& w : words) {
    const auto box = line_boxes.find(w.line);
    if (box == line_boxes.end()) continue;
    if (const auto b = baselines.find(box->second); b != baselines.end()) w.baseline = b->second;
  }
  return words;
}

}  // namespace parvela::engine::ocr
