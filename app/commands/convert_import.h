// Converting a file of another format (office documents, images, text,
// HTML, CSV, RTF) into a new PDF file on disk. Nothing is opened in a tab.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/state.h"
#include "engine/convert/import/import_fonts.h"

namespace parvela::app {

inline constexpr std::string_view kAlreadyPdf = "The file is already a PDF.";

// Converts `input_path` by its extension and writes the PDF to
// `output_path`, or, without one, next to the input as "{stem}.pdf", or
// "{stem} (n).pdf" when that is taken. Answers the path written. The file
// is written whole through a temporary file, so a failure keeps what was
// there before.
CommandResult<std::string> convert_file_to_pdf(const std::string& input_path,
                                               const std::optional<std::string>& output_path);

// The installed fonts imported text takes the characters from that the
// built-in faces lack: the choice text editing makes.
const engine::convert::ImportFontSource& import_font_source();

// `folder`/"{stem}.{ext}", or the first of "{stem} (1).{ext}",
// "{stem} (2).{ext}" ... at which nothing exists (a folder or a dangling
// link counts as taken).
std::filesystem::path first_free_name(const std::filesystem::path& folder, std::string_view stem,
                                      std::string_view extension);

}  // namespace parvela::app
