// The error of a host interface that knows what failed: the text the user
// is shown, and its kind, which the application turns into its error code.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace parvela::platform {

enum class FailureKind : std::uint8_t {
  kOther,       // nothing more is known
  kIo,          // a system call failed; `os_error` holds its number when there is one
  kNotFound,    // what was named is not there
  kPermission,  // refused by the system or by our own rules
  kPassword,    // the PIN or password given was refused
  kTooLarge,    // over a size limit
  kDamaged,     // not a readable instance of its format
};

struct Failure {
  FailureKind kind = FailureKind::kOther;
  int os_error = 0;
  std::string text;

  Failure() = default;
  // A bare text is a failure of no known kind.
  Failure(std::string t) : text(std::move(t)) {}  // NOLINT(google-explicit-constructor)
  Failure(const char* t) : text(t) {}             // NOLINT(google-explicit-constructor)
  Failure(FailureKind k, std::string t) : kind(k), text(std::move(t)) {}

  static Failure system(int number, std::string t) {
    Failure f(FailureKind::kIo, std::move(t));
    f.os_error = number;
    return f;
  }
};

}  // namespace parvela::platform
