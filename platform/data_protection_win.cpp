// Secrets sealed by the system's data protection for the current user: no
// key of ours is kept, and `key_dir` is not used. The stored form is the
// same prefix followed by the base64 of the sealed blob.
#include "platform/data_protection.h"

#include <windows.h>

#include <dpapi.h>

#include <optional>
#include <vector>

#include "platform/base64.h"

namespace parvela::platform {

namespace {

// Bound into every blob, so a blob sealed by another program for this user
// (or one of another format version) does not open as ours.
constexpr std::string_view kEntropy = "prot:v1";

DATA_BLOB blob_of(const void* data, std::size_t size) {
  return DATA_BLOB{static_cast<DWORD>(size), static_cast<BYTE*>(const_cast<void*>(data))};
}

// Frees a blob the system allocated, wiping it first when it held a secret.
struct SystemBlob {
  DATA_BLOB blob{0, nullptr};
  bool secret = false;
  ~SystemBlob() {
    if (blob.pbData == nullptr) return;
    if (secret) ::SecureZeroMemory(blob.pbData, blob.cbData);
    ::LocalFree(blob.pbData);
  }
};

}  // namespace

std::expected<std::string, std::string> protect_secret(std::string_view plain, const std::filesystem::path&) {
  if (plain.size() > 0x7fffffff) return std::unexpected("Cannot protect the secret");
  DATA_BLOB in = blob_of(plain.data(), plain.size());
  DATA_BLOB entropy = blob_of(kEntropy.data(), kEntropy.size());
  SystemBlob out;
  if (!::CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
    return std::unexpected("Cannot protect the secret");
  }
  return std::string(kProtectedPrefix) + base64_encode({out.blob.pbData, out.blob.cbData});
}

std::string unprotect_secret(std::string_view stored, const std::filesystem::path&) {
  if (!stored.starts_with(kProtectedPrefix)) return std::string(stored);
  auto sealed = base64_decode(stored.substr(kProtectedPrefix.size()));
  if (!sealed || sealed->empty()) return {};
  DATA_BLOB in = blob_of(sealed->data(), sealed->size());
  DATA_BLOB entropy = blob_of(kEntropy.data(), kEntropy.size());
  SystemBlob out;
  out.secret = true;
  if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

}  // namespace parvela::platform
