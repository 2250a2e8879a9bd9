/*
 * Reduces the text reports of qpdf and pdfinfo to what a test compares: the protection lines, or a
 * yes or no for the page's rotation.
 */
#include "tests/support/encrypted_fixture.h"

#include "tests/support/test_support.h"

namespace parvela::test {

std::string qpdf_protection_summary(const std::filesystem::path& file, const std::string& password) {
  auto r = run_command("qpdf --show-encryption --password=" + shell_quote(password) + " " + shell_quote(file.string()));
  std::string out;
  std::size_t start = 0;
  while (start < r.output.size()) {
    std::size_t end = r.output.find('\n', start);
    // A last line without a line break runs to the end of the text.
    if (end == std::string::npos) end = r.output.size();
    const std::string line = r.output.substr(start, end - start);
    if (line.starts_with("R = ") || line.starts_with("P = ") || line.find("method") != std::string::npos ||
        line.find("not encrypted") != std::string::npos) {
      out += line + "\n";
    }
    start = end + 1;
  }
  return out;
}

bool pdfinfo_first_page_turned(const std::string& info) {
  std::size_t at = info.find("rot:");
  if (at == std::string::npos) return false;
  at += 4;
  while (at < info.size() && info[at] == ' ') ++at;
  // The line break is part of the match, so "rot: 90" followed by more digits does not count.
  return info.compare(at, 3, "90\n") == 0;
}

}  // namespace parvela::test
