// The file-manager verbs: opening and combining PDFs with the running
// program, and converting to PDF the document and image types it can turn
// into PDF. Registered for the current user alone, on every windowed
// launch, so they run the program that ran last: desktop entries on Linux
// (platform/desktop_entries.h), the user's classes in the registry on
// Windows.
#pragma once

#include <expected>
#include <string>

namespace parvela::platform {

std::expected<void, std::string> register_shell_verbs();

}  // namespace parvela::platform
