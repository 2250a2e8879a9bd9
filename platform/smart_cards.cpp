#include "platform/smart_cards.h"

#include <winscard.h>

#include <algorithm>

namespace parvela::platform {

namespace {

// More than any reader list; a service that claims more is not believed.
constexpr DWORD kMaxReaderListChars = 64 * 1024;

std::optional<std::string> failure(LONG rv) {
  // No service and no readers are the ordinary states of a computer
  // without card readers, not problems.
  if (rv == SCARD_E_NO_SERVICE || rv == SCARD_E_SERVICE_STOPPED || rv == SCARD_E_NO_READERS_AVAILABLE)
    return std::nullopt;
  return std::string("Could not query smart card readers: ") + pcsc_stringify_error(rv);
}

}  // namespace

SmartCardReaders list_smart_card_readers() {
  SmartCardReaders out;
  SCARDCONTEXT context = 0;
  LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
  if (rv != SCARD_S_SUCCESS) {
    out.warning = failure(rv);
    return out;
  }
  DWORD chars = 0;
  rv = SCardListReaders(context, nullptr, nullptr, &chars);
  if (rv == SCARD_S_SUCCESS && chars > 2 && chars <= kMaxReaderListChars) {
    std::string multi(chars, '\0');
    rv = SCardListReaders(context, nullptr, multi.data(), &chars);
    if (rv == SCARD_S_SUCCESS) {
      multi.resize(std::min<std::size_t>(chars, multi.size()));
      std::size_t start = 0;
      while (start < multi.size()) {
        const std::size_t end = std::min(multi.find('\0', start), multi.size());
        std::string name = multi.substr(start, end - start);
        if (!name.empty() && std::find(out.readers.begin(), out.readers.end(), name) == out.readers.end())
          out.readers.push_back(std::move(name));
        start = end + 1;
      }
    }
  }
  if (rv != SCARD_S_SUCCESS) out.warning = failure(rv);
  SCardReleaseContext(context);
  return out;
}

}  // namespace parvela::platform
