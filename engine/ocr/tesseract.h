// What the Tesseract program is given and what is read back from it: its
// argument list and the word rows of its TSV output. Running it is the
// application's job (it owns process spawning).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ocr/ocr.h"

namespace parvela::engine::ocr {

struct TesseractSettings {
  // Path or name (looked up on PATH) of the program.
  std::string program = "tesseract";
  // Several languages are joined by "+".
  std::string language = "eng";
  // Its language-data folder; the program's own default when none.
  std::optional<std::string> tessdata;
  // Page segmentation mode: 3 is fully automatic.
  std::uint8_t psm = 3;
};

// The data folder as handed to the program, ending in a separator.
std::string tessdata_folder_text(std::string_view folder);

// The arguments after the program name: input image, output base (the
// program appends ".tsv"), language, segmentation, resolution, data folder
// and the TSV switch.
std::vector<std::string> tesseract_arguments(const TesseractSettings& settings, const std::string& input,
                                             const std::string& output_base, std::uint32_t dpi);

// The language codes: `language` split at every "+".
std::vector<std::string> tesseract_languages(std::string_view language);

// The "-c" setting that has the program write its hOCR result as well
// (the output base and ".hocr"): its lines carry the baselines it fitted.
inline constexpr std::string_view kTesseractHocrSetting = "tessedit_create_hocr=1";

// The word rows of a TSV result of an image `height` pixels high rendered at
// `dpi`, in points of the page with y upwards, in row order. Rows that are
// short, have no confidence or no text are skipped. With the hOCR result of
// the same run, each word gets the baseline of its line (the hOCR line with
// the TSV line's box); words of a line hOCR does not give have none.
std::vector<OcrWord> parse_tesseract_tsv(std::string_view tsv, std::uint32_t height, std::uint32_t dpi,
                                         std::string_view hocr = {});

}  // namespace parvela::engine::ocr
