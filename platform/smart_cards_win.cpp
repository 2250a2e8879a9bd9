// The smart-card readers the Windows smart-card service knows.
#include "platform/smart_cards.h"

#include <windows.h>

#include <winscard.h>

#include <algorithm>
#include <string_view>

#include "platform/system/system_error_win.h"
#include "platform/system/wide_text.h"

namespace parvela::platform {

namespace {

// More than any reader list; a service that claims more is not believed.
constexpr DWORD kMaxReaderListChars = 64 * 1024;

std::optional<std::string> failure(LONG rv) {
  // No service and no readers are the ordinary states of a computer
  // without card readers, not problems.
  if (rv == static_cast<LONG>(SCARD_E_NO_SERVICE) || rv == static_cast<LONG>(SCARD_E_SERVICE_STOPPED) ||
      rv == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE))
    return std::nullopt;
  return std::string("Could not query smart card readers: ") + system_error_text(static_cast<unsigned long>(rv));
}

}  // namespace

SmartCardReaders list_smart_card_readers() {
  SmartCardReaders out;
  SCARDCONTEXT context = 0;
  LONG rv = ::SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
  if (rv != SCARD_S_SUCCESS) {
    out.warning = failure(rv);
    return out;
  }
  DWORD chars = 0;
  rv = ::SCardListReadersW(context, nullptr, nullptr, &chars);
  if (rv == SCARD_S_SUCCESS && chars > 2 && chars <= kMaxReaderListChars) {
    std::wstring multi(chars, L'\0');
    rv = ::SCardListReadersW(context, nullptr, multi.data(), &chars);
    if (rv == SCARD_S_SUCCESS) {
      multi.resize(std::min<std::size_t>(chars, multi.size()));
      std::size_t start = 0;
      while (start < multi.size()) {
        const std::size_t end = std::min(multi.find(L'\0', start), multi.size());
        const auto name = from_wide(std::wstring_view(multi).substr(start, end - start));
        if (name && !name->empty() && std::find(out.readers.begin(), out.readers.end(), *name) == out.readers.end())
          out.readers.push_back(*name);
        start = end + 1;
      }
    }
  }
  if (rv != SCARD_S_SUCCESS) out.warning = failure(rv);
  ::SCardReleaseContext(context);
  return out;
}

}  // namespace parvela::platform
