#include "platform/system/known_folder_win.h"

namespace parvela::platform {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* found = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &found);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && found != nullptr) out = std::filesystem::path(found);
  // The buffer is the caller's to free, even when the call failed.
  ::CoTaskMemFree(found);
  if (out && !out->is_absolute()) return std::nullopt;
  return out;
}

}  // namespace parvela::platform
