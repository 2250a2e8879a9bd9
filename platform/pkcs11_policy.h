// Which PKCS#11 libraries we know and which we agree to load. Loading a
// library runs its code inside the program, and the module path arrives
// from the front end, so only two kinds of path are loaded: a library of the
// known-vendor table that exists here, and a file the user picked in the
// open-file dialog during this run. Either must be a regular file owned by
// root or by us that no one else may write.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/pkcs11.h"

namespace parvela::platform::pkcs11 {

struct ModuleCandidate {
  std::string label;
  std::string path;
};

// The known token libraries of this system, in the order they are offered.
std::vector<ModuleCandidate> candidate_table();
// The rows whose path exists, each path once (the first row keeps it).
std::vector<ModuleCandidate> existing_candidates(const std::vector<ModuleCandidate>& rows);

// Called by the shell for every path its open-file dialog returns.
void note_picked_file(const std::string& path);

// Why `path` may not be loaded, or nothing: "PKCS#11 module not found: {}"
// when nothing is there, "PKCS#11 module not allowed: {}" when it is neither
// a known library nor a picked file, or when its owner or mode would let
// someone else change what we run.
std::optional<std::string> module_refusal(const std::string& path);

// The allowed module, loaded and initialised; the texts of module_refusal
// (a missing module is kNotFound, one not allowed kPermission) and
// Module::load.
std::expected<Module, Failure> open_module(const std::string& path);

}  // namespace parvela::platform::pkcs11
