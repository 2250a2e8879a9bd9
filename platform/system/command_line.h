// The one command line a Windows program receives in place of an argument
// vector. The program splits it again by the rules of its C runtime (and
// of CommandLineToArgvW), so each argument is quoted for those rules here.
// Pure: built and tested on every system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvela::platform {

// One argument quoted so the runtime's splitting gives it back unchanged:
// as it is when it holds no blank or quote and is not empty, else inside
// quotes, with the backslashes before a quote (or before the closing
// quote) doubled and each quote escaped.
std::string quote_windows_argument(std::string_view arg);

// `argv` joined into one command line, argv[0] the program. The program's
// own name is split by simpler rules (quotes only, no escapes), so it is
// always quoted and may not hold a quote. Nothing when argv is empty, the
// program name is empty or holds a quote, or any argument holds a NUL,
// which would end the line early.
std::optional<std::string> windows_command_line(const std::vector<std::string>& argv);

}  // namespace parvela::platform
