// Where the token libraries of the Linux packages live, and the checks on a
// module file before it is loaded.
#include "platform/pkcs11_module_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/pkcs11_policy.h"

namespace parvela::platform::pkcs11 {

namespace {

#if defined(__x86_64__)
constexpr const char* kLibDir = "/usr/lib/x86_64-linux-gnu";
#elif defined(__aarch64__)
constexpr const char* kLibDir = "/usr/lib/aarch64-linux-gnu";
#else
constexpr const char* kLibDir = "/usr/lib";
#endif

}  // namespace

bool module_file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Root's or ours, a plain file, and writable by its owner alone.
bool module_file_safe(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::vector<ModuleCandidate> candidate_table() {
  const std::string lib = kLibDir;
  return {
      {"OpenSC", lib + "/opensc-pkcs11.so"},
      {"YubiKey PIV", lib + "/libykcs11.so.2"},
      {"SoftHSM", lib + "/softhsm/libsofthsm2.so"},
      // Reaches every module registered with p11-kit.
      {"p11-kit proxy", lib + "/p11-kit-proxy.so"},
  };
}

}  // namespace parvela::platform::pkcs11
