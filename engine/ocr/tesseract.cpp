#include "engine/ocr/tesseract.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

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

std::vector<OcrWord> parse_tesseract_tsv(std::string_view tsv, std::uint32_t height, std::uint32_t dpi) {
  std::vector<OcrWord> words;
  const double s = dpi == 0 ? 0.0 : 72.0 / dpi;
  const double page_height = height * s;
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
    if (confidence < 0 || text.empty()) continue;
    const double left = parse_number(f[6]).value_or(0);
    const double top = parse_number(f[7]).value_or(0);
    const double width = parse_number(f[8]).value_or(0);
    const double h = parse_number(f[9]).value_or(0);
    // Block, paragraph and line numbers name the word's line.
    const auto number = [&](std::size_t i) { return static_cast<std::uint64_t>(std::max(parse_number(f[i]).value_or(0), 0.0)); };
    const std::uint64_t line_key = (number(2) * 10000 + number(3)) * 10000 + number(4) + 1;
    words.push_back(OcrWord{std::string(text), left * s, page_height - (top + h) * s, width * s, h * s,
                            confidence / 100, line_key});
  }
  return words;
}

}  // namespace parvela::engine::ocr
