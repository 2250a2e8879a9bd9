/*
 * Builds a single command line from an argument vector: windows_command_line first refuses what
 * cannot be expressed, then wraps the program name in plain quotes and appends each later argument
 * through quote_windows_argument after one space.
 */
#include "platform/system/command_line.h"

namespace parvela::platform {

std::string quote_windows_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  // Length of the backslash run not yet written, held back because its output depends on what
  // follows: one backslash stays one before a letter, becomes three before a quote and two at the
  // end.
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote.
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote must not be escaped by a trailing backslash.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::optional<std::string> windows_command_line(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return std::nullopt;
  for (const std::string& a : argv) {
    if (a.find('\0') != std::string::npos) return std::nullopt;
  }
  const std::string& program = argv.front();
  if (program.find('"') != std::string::npos) return std::nullopt;
  std::string line = "\"" + program + "\"";
  for (std::size_t i = 1; i < argv.size(); ++i) {
    line.push_back(' ');
    line += quote_windows_argument(argv[i]);
  }
  return line;
}

}  // namespace parvela::platform
