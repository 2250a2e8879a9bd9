// A small PKCS#11 client: loads a token library by path, initialises it and
// calls the handful of functions listing and signing need. Plain integer
// types stand in for the CK_ types, so no PKCS#11 header reaches other
// files. A module stays loaded while any handle of it (the module, a
// session) lives; C_Finalize is never called, since other users of the same
// library in this process may still be working with it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/syntax/object.h"

namespace parvela::platform::pkcs11 {

using Ulong = unsigned long;

// Return values, object classes, attributes and mechanisms we name.
inline constexpr Ulong kOk = 0x0;
inline constexpr Ulong kFunctionCanceled = 0x50;
inline constexpr Ulong kMechanismInvalid = 0x70;
inline constexpr Ulong kPinIncorrect = 0xA0;
inline constexpr Ulong kPinLocked = 0xA4;
inline constexpr Ulong kUserAlreadyLoggedIn = 0x100;

inline constexpr Ulong kClassCertificate = 1;
inline constexpr Ulong kClassPrivateKey = 3;
inline constexpr Ulong kAttrValue = 0x11;
inline constexpr Ulong kAttrId = 0x102;
inline constexpr Ulong kAttrKeyType = 0x100;
inline constexpr Ulong kKeyRsa = 0x0;
inline constexpr Ulong kKeyEc = 0x3;
inline constexpr Ulong kMechRsaPkcs = 0x1;
inline constexpr Ulong kMechSha256RsaPkcs = 0x40;
inline constexpr Ulong kMechEcdsa = 0x1041;

// Upper bound of objects one search collects: a token is small, a hostile
// library could answer forever.
inline constexpr std::size_t kMaxFoundObjects = 4096;
// Upper bound of one attribute value or signature a library may ask us to
// allocate.
inline constexpr std::size_t kMaxAttributeBytes = 1 << 20;

// A failed call: its return value and "C_Name: PKCS11 error: description".
struct CallError {
  Ulong rv = 0;
  std::string text;
};

template <class T>
using CallResult = std::expected<T, CallError>;

// "CKR_PIN_INCORRECT" and friends, or the number in hex.
std::string rv_name(Ulong rv);

struct TokenInfo {
  std::string label;         // trimmed
  std::string manufacturer;  // trimmed
  std::string model;         // trimmed
  bool initialized = false;
  bool login_required = false;
};

struct Library;
class Session;

// A loaded, initialised module.
class Module {
 public:
  // Loads `path` (which the caller has already allowed) and initialises it.
  // Errors: "Cannot load PKCS#11 module {path}: {reason}" or
  // "PKCS#11 C_Initialize failed: {client text}".
  static std::expected<Module, std::string> load(const std::string& path);

  // Slots holding a token, in the library's order.
  CallResult<std::vector<Ulong>> slots_with_token() const;
  CallResult<TokenInfo> token_info(Ulong slot) const;
  // The token's mechanism types; empty when the call fails.
  std::vector<Ulong> mechanisms(Ulong slot) const;
  // A read-only serial session.
  CallResult<Session> open_session(Ulong slot) const;

 private:
  explicit Module(std::shared_ptr<Library> library) : library_(std::move(library)) {}
  std::shared_ptr<Library> library_;
};

// An open session; closed (not logged out) when dropped.
class Session {
 public:
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // C_Login as the user. The PIN is copied into a buffer that is wiped right
  // after the call.
  CallResult<void> login(const std::string& pin);
  // C_Logout; the result does not matter to any caller.
  void logout();
  // Objects matching the class (and CKA_ID when given), in the library's
  // order. Certificates are restricted to X.509.
  CallResult<std::vector<Ulong>> find_objects(Ulong object_class, const std::optional<engine::Bytes>& id = {});
  // The values of `types`; an attribute the object does not give (sensitive,
  // unknown, unavailable) is left out of the answer.
  CallResult<std::map<Ulong, engine::Bytes>> attributes(Ulong object, const std::vector<Ulong>& types);
  CallResult<engine::Bytes> sign(Ulong mechanism, Ulong key, engine::ByteSpan data);

 private:
  friend class Module;
  Session(std::shared_ptr<Library> library, Ulong handle) : library_(std::move(library)), handle_(handle) {}
  std::shared_ptr<Library> library_;
  Ulong handle_ = 0;
};

// The CK_ULONG an attribute value holds (CKA_KEY_TYPE), when it has that size.
std::optional<Ulong> attribute_ulong(const engine::Bytes& value);

}  // namespace parvela::platform::pkcs11
