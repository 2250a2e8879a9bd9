/*
 * Decides whether a library path may be loaded, and loads it only after that. A path qualifies
 * through the candidate table or through the set of paths noted from the dialog, and must then
 * pass the file check too. The set is shared by the whole process, lives until it exits, and is
 * read and written under its mutex.
 */
#include "platform/pkcs11_policy.h"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "platform/pkcs11_module_files.h"

namespace parvela::platform::pkcs11 {

namespace {

struct PickedFiles {
  std::mutex mutex;
  std::set<std::string> paths;
};

PickedFiles& picked() {
  static PickedFiles files;
  return files;
}

}  // namespace

std::vector<ModuleCandidate> existing_candidates(const std::vector<ModuleCandidate>& rows) {
  std::vector<ModuleCandidate> out;
  for (const auto& row : rows) {
    if (!module_file_exists(row.path)) continue;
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
  if (!module_file_exists(path)) return fmt::format("PKCS#11 module not found: {}", path);
  const auto known = existing_candidates(candidate_table());
  bool listed = std::any_of(known.begin(), known.end(), [&](const ModuleCandidate& c) { return c.path == path; });
  if (!listed) {
    auto& files = picked();
    std::lock_guard lock(files.mutex);
    // Paths are compared as exact strings, so another spelling of a picked file, say with "/./" in
    // it, does not match.
    listed = files.paths.contains(path);
  }
  if (!listed || !module_file_safe(path)) return fmt::format("PKCS#11 module not allowed: {}", path);
  return std::nullopt;
}

std::expected<Module, Failure> open_module(const std::string& path) {
  // The refusal is only a text, so the failure kind comes from this separate existence check.
  const bool there = module_file_exists(path);
  if (auto refused = module_refusal(path)) {
    return std::unexpected(Failure(there ? FailureKind::kPermission : FailureKind::kNotFound, std::move(*refused)));
  }
  auto module = Module::load(path);
  if (!module) return std::unexpected(std::move(module).error());
  return std::move(*module);
}

}  // namespace parvela::platform::pkcs11
