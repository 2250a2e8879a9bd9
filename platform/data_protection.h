// Keeps secrets (API keys, client secrets, tokens) unreadable in the files
// the program stores, bound to the current user. A secret is kept as
// "prot:v1:" followed by the base64 of nonce, ciphertext and tag, sealed with
// AES-256-GCM under a random key held in a file only the user can read.
// On Windows the system's data protection for the current user seals it
// (the base64 then holds the system's blob) and no key file is kept.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace parvela::platform {

inline constexpr std::string_view kProtectedPrefix = "prot:v1:";

// The key file inside the folder the callers pass (the user's data folder).
inline constexpr std::string_view kProtectionKeyFile = "secret.key";

// Seals `plain` under the key in `key_dir`, creating the folder and the key
// on first use. The error text never contains the secret.
std::expected<std::string, std::string> protect_secret(std::string_view plain, const std::filesystem::path& key_dir);

// The secret behind a stored value. A value without the prefix was stored
// before protection existed and is taken as it is; one that does not open
// (no key, another user's key, damaged text) gives the empty text.
std::string unprotect_secret(std::string_view stored, const std::filesystem::path& key_dir);

}  // namespace parvela::platform
