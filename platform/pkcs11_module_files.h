// The system's side of choosing a PKCS#11 module: whether a module file is
// there, and whether it is one no other user could have changed.
#pragma once

#include <string>

namespace parvela::platform::pkcs11 {

bool module_file_exists(const std::string& path);

// A plain file that only its owner (the system or this user) can write.
bool module_file_safe(const std::string& path);

}  // namespace parvela::platform::pkcs11
