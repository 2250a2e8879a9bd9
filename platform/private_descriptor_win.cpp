/*
 * Turns the process token into the user's SID, puts its text into an access rule and has Windows
 * parse that. A failed step leaves the descriptor null.
 */
#include "platform/private_descriptor_win.h"

#include <sddl.h>

#include <string>

namespace parvela::platform {

PrivateDescriptor::PrivateDescriptor() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
  DWORD size = 0;
  const bool got = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  ::CloseHandle(token);
  if (!got) return;
  wchar_t* sid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) return;
  // P shuts out inherited entries; OICI hands this single full-access entry down to files and
  // subfolders.
  const std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")";
  ::LocalFree(sid);
  ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr);
}

PrivateDescriptor::~PrivateDescriptor() {
  if (descriptor_ != nullptr) ::LocalFree(descriptor_);
}

}  // namespace parvela::platform
