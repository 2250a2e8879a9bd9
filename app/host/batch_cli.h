// The headless batch command line: OCR or conversion over files, with no
// window, started by the first command-line argument.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvela::app {

inline constexpr std::string_view kBatchUsage =
    "Parvela batch automation (headless)\n"
    "\n"
    "Usage:\n"
    "parvela --batch-ocr [--editable] [--out DIR] FILE [FILE...]\n"
    "parvela --batch-convert --to docx|png FILE [FILE...]\n"
    "\n"
    "Examples:\n"
    "parvela --batch-ocr scans/*.pdf --out ./ocr-out\n"
    "parvela --batch-convert --to docx report.pdf\n"
    "\n";

// `args` are the program's arguments, its name first. Nothing when the first
// argument after the name asks for no batch (the window starts as usual);
// otherwise the exit status once the usage text or the batch is done: 0, or
// 1 after a failure, which stops the batch and writes one line to `err`.
// Every written file's path goes to `out` on a line of its own. The files
// are those the window's batch commands write (batch_ocr, batch_convert):
// PNG gives an image of every page, "NAME.png", then "NAME-2.png" on.
std::optional<int> run_batch_cli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// The same over the process's arguments and standard streams. An argument
// that is not UTF-8 text is taken with U+FFFD in place of its bad bytes.
std::optional<int> run_batch_cli(int argc, char** argv);

}  // namespace parvela::app
