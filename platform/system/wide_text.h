// Text for the Windows interfaces, which take UTF-16 in wchar_t. Built on
// Windows only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parvela::platform {

// UTF-8 as wide text for the system; nothing when it is not valid UTF-8 or
// holds a NUL, which the system would take for the end of the text.
std::optional<std::wstring> to_wide(std::string_view utf8);

// Wide text from the system as UTF-8; nothing when it is not valid UTF-16.
std::optional<std::string> from_wide(std::wstring_view wide);

}  // namespace parvela::platform
