// Reading an encrypted file's protection back through tools we did not
// write, so tests compare what a saved file really carries.
#pragma once

#include <filesystem>
#include <string>

namespace parvela::test {

// The lines of qpdf's --show-encryption report that describe the protection
// (revision, permissions, methods, or "File is not encrypted"), opened with
// `password`.
std::string qpdf_protection_summary(const std::filesystem::path& file, const std::string& password);

// Whether pdfinfo output for page 1 ("-f 1 -l 1") shows it turned by 90 degrees.
bool pdfinfo_first_page_turned(const std::string& info);

}  // namespace parvela::test
