#include "platform/pkcs11_policy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

namespace parvela::platform::pkcs11 {

namespace {

#if defined(__x86_64__)
constexpr const char* kLibDir = "/usr/lib/x86_64-linux-gnu";
#elif defined(__aarch64__)
constexpr const char* kLibDir = "/usr/lib/aarch64-linux-gnu";
#else
constexpr const char* kLibDir = "/usr/lib";
#endif

struct PickedFiles {
  std::mutex mutex;
  std::set<std::string> paths;
};

PickedFiles& picked() {
  static PickedFiles files;
  return files;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Root's or ours, a plain file, and writable by its owner alone.
bool safe_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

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

std::vector<ModuleCandidate> existing_candidates(const std::vector<ModuleCandidate>& rows) {
  std::vector<ModuleCandidate> out;
  for (const auto& row : rows) {
    if (!exists(row.path)) continue;
    if (std::any_of(out.begin(), out.end(), [&](const ModuleCandidate& c) { return c.path == row.path; })) continue;
    out.push_back(row);
  }
  return out;
}

void note_picked_file(const std::string& path) {
  auto& files = picked();
  std::lock_guard lock(files.mutex);
  files.paths.insert(path);
}

std::optional<std::string> module_refusal(const std::string& path) {
  if (!exists(path)) return fmt::format("PKCS#11 module not found: {}", path);
  const auto known = existing_candidates(candidate_table());
  bool listed = std::any_of(known.begin(), known.end(), [&](const ModuleCandidate& c) { return c.path == path; });
  if (!listed) {
    auto& files = picked();
    std::lock_guard lock(files.mutex);
    listed = files.paths.contains(path);
  }
  if (!listed || !safe_file(path)) return fmt::format("PKCS#11 module not allowed: {}", path);
  return std::nullopt;
}

std::expected<Module, Failure> open_module(const std::string& path) {
  const bool there = exists(path);
  if (auto refused = module_refusal(path)) {
    return std::unexpected(Failure(there ? FailureKind::kPermission : FailureKind::kNotFound, std::move(*refused)));
  }
  auto module = Module::load(path);
  if (!module) return std::unexpected(std::move(module).error());
  return std::move(*module);
}

}  // namespace parvela::platform::pkcs11
