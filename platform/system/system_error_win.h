// The system's own text for a Windows error code. Built on Windows only.
#pragma once

#include <string>

namespace parvela::platform {

// The message the system gives for `code` (a GetLastError value), in
// UTF-8, without its closing line break; "system error N" when it has none.
std::string system_error_text(unsigned long code);

}  // namespace parvela::platform
