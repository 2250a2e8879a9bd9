/*
 * Turns a Windows error code into UTF-8 text: the system allocates the wide message, which is
 * converted and trimmed, with the bare number as the fallback.
 */
#include "platform/system/system_error_win.h"

#include <windows.h>

#include <optional>

#include "platform/system/wide_text.h"

namespace parvela::platform {

std::string system_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  // No arguments are passed, so placeholders such as %1 must stay as they are.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::optional<std::string> text;
  if (length > 0 && buffer != nullptr) text = from_wide(std::wstring_view(buffer, length));
  // The text is already a copy.
  if (buffer != nullptr) ::LocalFree(buffer);
  if (!text) return "system error " + std::to_string(code);
  // The system's messages end with a line break.
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' ')) text->pop_back();
  return *text;
}

}  // namespace parvela::platform
