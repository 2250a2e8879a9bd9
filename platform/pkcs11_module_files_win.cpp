// Where the Windows installers of the token libraries put them, and the
// checks on a module file before it is loaded.
#include "platform/pkcs11_module_files.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <optional>

#include "platform/pkcs11_policy.h"
#include "platform/system/wide_text.h"

namespace parvela::platform::pkcs11 {

namespace {

std::optional<std::string> program_files() {
  wchar_t* found = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_ProgramFiles, KF_FLAG_DEFAULT, nullptr, &found);
  std::optional<std::string> out;
  if (SUCCEEDED(hr) && found != nullptr) out = from_wide(found);
  // The buffer is the caller's to free, even when the call failed.
  ::CoTaskMemFree(found);
  return out;
}

DWORD attributes_of(const std::string& path) {
  const auto wide = to_wide(path);
  if (!wide) return INVALID_FILE_ATTRIBUTES;
  return ::GetFileAttributesW(wide->c_str());
}

}  // namespace

bool module_file_exists(const std::string& path) { return attributes_of(path) != INVALID_FILE_ATTRIBUTES; }

// A plain file, not a folder and not a link or junction to somewhere else.
// Who may write it is the business of its folder's access list: the
// installers' folders under Program Files are the administrators' alone,
// and a file the user picked is the user's own choice.
bool module_file_safe(const std::string& path) {
  const DWORD attrs = attributes_of(path);
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  return (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::vector<ModuleCandidate> candidate_table() {
  const auto base = program_files();
  if (!base) return {};
  return {
      {"OpenSC", *base + "\\OpenSC Project\\OpenSC\\pkcs11\\opensc-pkcs11.dll"},
      {"YubiKey PIV", *base + "\\Yubico\\Yubico PIV Tool\\bin\\libykcs11.dll"},
  };
}

}  // namespace parvela::platform::pkcs11
