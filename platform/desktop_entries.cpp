/*
 * Writes two desktop entries that let file managers start the running program on PDFs and on files
 * to convert. Registration finds the program's own path and the user's applications folder, quotes
 * the path for an Exec line, builds both texts, writes each file and then refreshes the MIME
 * cache. The first failure stops the sequence and comes back as text; files already replaced stay
 * so.
 */
#include "platform/desktop_entries.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "platform/process.h"
#include "platform/shell_verbs.h"

namespace parvela::platform {

namespace {

namespace fs = std::filesystem;

// Readers see either the old entry or the whole new one. The temporary file lies in the target's
// own folder because rename replaces a file in one step only within a file system.
std::expected<void, std::string> write_atomically(const fs::path& path, const std::string& text) {
  const fs::path temp = path.parent_path() / fmt::format(".{}.{}.tmp", path.filename().string(), ::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the check, as buffered text may reach the disk only here and a full disk would
    // otherwise go unnoticed.
    out.close();
    if (!out) return std::unexpected(fmt::format("cannot write {}", temp.string()));
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    return std::unexpected(fmt::format("cannot replace {}", path.string()));
  }
  return {};
}

// XDG_DATA_HOME counts only as an absolute path; unset, empty or relative, it gives way to HOME
// under the same test. With neither there is no folder, and registration fails.
std::optional<fs::path> applications_folder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data == '/') return fs::path(data) / "applications";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return fs::path(home) / ".local" / "share" / "applications";
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> desktop_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    // The cast matters where char is signed: bytes of UTF-8 letters would be negative and be
    // refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return std::unexpected(std::string("the program path holds a control character"));
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      // A single % would start a field code such as %F in the Exec line.
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  // The string-value escape comes on top of the quoting rule.
  std::string out;
  // Undone first by the reader, so it is applied last. For a$b the first pass gives "a\$b" and
  // this one "a\\$b"; a single backslash in the path ends up as four.
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// `quoted_program` must come from desktop_exec_argument, as it goes in unchanged, once for the
// main entry and once for the combine action. The launcher replaces %F with all the selected
// files, so one start gets the whole selection.
std::string pdf_entry_text(const std::string& quoted_program) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Parvela\n"
      "GenericName=PDF Editor\n"
      "Comment=Open with Parvela\n"
      "Exec={0} %F\n"
      "Terminal=false\n"
      "MimeType=application/pdf;\n"
      "Categories=Office;Viewer;\n"
      "Actions=combine;\n"
      "\n"
      "[Desktop Action combine]\n"
      "Name=Combine with Parvela\n"
      "Exec={0} --combine %F\n",
      quoted_program);
}

// NoDisplay keeps this entry out of the application menus while file managers can still offer it
// for the listed types.
std::string convert_entry_text(const std::string& quoted_program) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Convert to PDF with Parvela\n"
      "Exec={} --convert %F\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType=application/vnd.openxmlformats-officedocument.wordprocessingml.document;image/png;image/jpeg;"
      "text/plain;text/markdown;\n",
      quoted_program);
}

std::expected<void, std::string> write_desktop_entries(const fs::path& program, const fs::path& applications) {
  // Done before anything is written, so a path that is refused leaves the folder as it was.
  auto quoted = desktop_exec_argument(program.string());
  if (!quoted) return std::unexpected(quoted.error());
  std::error_code ec;
  fs::create_directories(applications, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", applications.string(), ec.message()));
  if (auto w = write_atomically(applications / kPdfEntryName, pdf_entry_text(*quoted)); !w) return w;
  if (auto w = write_atomically(applications / kConvertEntryName, convert_entry_text(*quoted)); !w) return w;
  // Only after both entries are in place, as file managers read the cache.
  auto refreshed = platform::run_program({"update-desktop-database", applications.string()});
  // Two kinds of failure: the tool could not be run, or it ran and reported an error. Both entries
  // are already in place in either case.
  if (!refreshed) return std::unexpected(fmt::format("update-desktop-database: {}", refreshed.error()));
  if (refreshed->exit_code != 0) return std::unexpected(std::string("update-desktop-database failed"));
  return {};
}

std::expected<void, std::string> register_shell_verbs() {
  std::error_code ec;
  // The link names the executable of this very process, whatever the working directory, PATH or
  // argv[0] say.
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  auto folder = applications_folder();
  if (!folder) return std::unexpected(std::string("no applications folder"));
  return write_desktop_entries(program, *folder);
}

}  // namespace parvela::platform
