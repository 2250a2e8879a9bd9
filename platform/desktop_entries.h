// The file-manager verbs on Linux: two desktop entries in the user's
// applications folder, rewritten on every windowed launch so they run the
// program that ran last. One opens and combines PDFs, the other converts
// the document and image types the program can turn into PDF.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace parvela::platform {

inline constexpr std::string_view kPdfEntryName = "com.tamsel.desktop.desktop";
inline constexpr std::string_view kConvertEntryName = "com.tamsel.desktop.convert.desktop";

// One Exec argument: double-quoted with " ` $ and \ escaped, % doubled,
// then backslashes doubled as every string value needs. Paths holding a
// control character cannot be written and are refused.
std::expected<std::string, std::string> desktop_exec_argument(std::string_view argument);

std::string pdf_entry_text(const std::string& quoted_program);
std::string convert_entry_text(const std::string& quoted_program);

// Writes both entries into `applications` (each through a temporary file
// and a rename) and refreshes the folder's MIME cache.
std::expected<void, std::string> write_desktop_entries(const std::filesystem::path& program,
                                                       const std::filesystem::path& applications);

}  // namespace parvela::platform
