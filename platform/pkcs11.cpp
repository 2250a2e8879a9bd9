/*
 * Wraps a PKCS #11 token library: loads it, lists slots and mechanisms, and runs logins, object
 * searches, attribute reads and signatures in sessions. Module::load resolves one exported
 * function, takes the function table from it and initialises the library; later calls go through
 * that table. Modules and the sessions they open share one Library record, so a session can
 * outlive the Module that made it. Calls that return a variable amount of data run twice, first
 * for the size and then for the content, with the library's counts capped before memory is
 * reserved. Most failures come back as a CallError holding the raw code and a readable text.
 */
#include "platform/pkcs11.h"

#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "engine/crypto/crypto.h"
#include "platform/cryptoki.h"
#include "platform/system/shared_library.h"

namespace parvela::platform::pkcs11 {

// A loaded module stays loaded for the life of the process: it is
// initialised and never finalised (other users in the process may still
// hold sessions), and a token library unloaded while initialised can leave
// callbacks behind in libraries the process shares with it. Loading the
// same path again reuses the loaded copy.
struct Library {
  // Empty until Module::load has opened the library.
  std::optional<SharedLibrary> handle;
  // Points to a table inside the loaded library, so it is usable just as long as that stays
  // loaded. Module::load returns no Module without it, which is why the other methods use it
  // unchecked.
  CK_FUNCTION_LIST_PTR fns = nullptr;

  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

namespace {

// Keeps the raw code for callers that branch on it, next to a text such as "C_Login: PKCS11 error:
// CKR_PIN_INCORRECT".
CallError call_error(const char* function, CK_RV rv) {
  return CallError{rv, fmt::format("{}: PKCS11 error: {}", function, rv_name(rv))};
}

// Token fields have a fixed width and no terminator, so the size is passed in. A 32-byte label
// holding "Card" and 28 blanks becomes "Card", and inner blanks stay.
std::string trimmed_field(const unsigned char* field, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(field), size);
  // Fields are blank-padded; some libraries pad with NULs instead.
  constexpr std::string_view kPad(" \t\r\n\0", 5);
  // The pad set is built with an explicit length of 5, because its NUL would otherwise end the
  // literal and not be trimmed.
  const auto first = text.find_first_not_of(kPad);
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(kPad);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string rv_name(Ulong rv) {
  switch (rv) {
    case CKR_OK: return "CKR_OK";
    case CKR_CANCEL: return "CKR_CANCEL";
    case CKR_HOST_MEMORY: return "CKR_HOST_MEMORY";
    case CKR_SLOT_ID_INVALID: return "CKR_SLOT_ID_INVALID";
    case CKR_GENERAL_ERROR: return "CKR_GENERAL_ERROR";
    case CKR_FUNCTION_FAILED: return "CKR_FUNCTION_FAILED";
    case CKR_ARGUMENTS_BAD: return "CKR_ARGUMENTS_BAD";
    case CKR_ATTRIBUTE_SENSITIVE: return "CKR_ATTRIBUTE_SENSITIVE";
    case CKR_ATTRIBUTE_TYPE_INVALID: return "CKR_ATTRIBUTE_TYPE_INVALID";
    case CKR_DEVICE_ERROR: return "CKR_DEVICE_ERROR";
    case CKR_DEVICE_MEMORY: return "CKR_DEVICE_MEMORY";
    case CKR_DEVICE_REMOVED: return "CKR_DEVICE_REMOVED";
    case CKR_DATA_LEN_RANGE: return "CKR_DATA_LEN_RANGE";
    case CKR_FUNCTION_CANCELED: return "CKR_FUNCTION_CANCELED";
    case CKR_FUNCTION_NOT_SUPPORTED: return "CKR_FUNCTION_NOT_SUPPORTED";
    case CKR_KEY_HANDLE_INVALID: return "CKR_KEY_HANDLE_INVALID";
    case CKR_KEY_TYPE_INCONSISTENT: return "CKR_KEY_TYPE_INCONSISTENT";
    case CKR_KEY_FUNCTION_NOT_PERMITTED: return "CKR_KEY_FUNCTION_NOT_PERMITTED";
    case CKR_MECHANISM_INVALID: return "CKR_MECHANISM_INVALID";
    case CKR_MECHANISM_PARAM_INVALID: return "CKR_MECHANISM_PARAM_INVALID";
    case CKR_OBJECT_HANDLE_INVALID: return "CKR_OBJECT_HANDLE_INVALID";
    case CKR_OPERATION_ACTIVE: return "CKR_OPERATION_ACTIVE";
    case CKR_OPERATION_NOT_INITIALIZED: return "CKR_OPERATION_NOT_INITIALIZED";
    case CKR_PIN_INCORRECT: return "CKR_PIN_INCORRECT";
    case CKR_PIN_INVALID: return "CKR_PIN_INVALID";
    case CKR_PIN_LEN_RANGE: return "CKR_PIN_LEN_RANGE";
    case CKR_PIN_EXPIRED: return "CKR_PIN_EXPIRED";
    case CKR_PIN_LOCKED: return "CKR_PIN_LOCKED";
    case CKR_SESSION_CLOSED: return "CKR_SESSION_CLOSED";
    case CKR_SESSION_COUNT: return "CKR_SESSION_COUNT";
    case CKR_SESSION_HANDLE_INVALID: return "CKR_SESSION_HANDLE_INVALID";
    case CKR_TEMPLATE_INCOMPLETE: return "CKR_TEMPLATE_INCOMPLETE";
    case CKR_TEMPLATE_INCONSISTENT: return "CKR_TEMPLATE_INCONSISTENT";
    case CKR_TOKEN_NOT_PRESENT: return "CKR_TOKEN_NOT_PRESENT";
    case CKR_TOKEN_NOT_RECOGNIZED: return "CKR_TOKEN_NOT_RECOGNIZED";
    case CKR_USER_ALREADY_LOGGED_IN: return "CKR_USER_ALREADY_LOGGED_IN";
    case CKR_USER_NOT_LOGGED_IN: return "CKR_USER_NOT_LOGGED_IN";
    case CKR_USER_PIN_NOT_INITIALIZED: return "CKR_USER_PIN_NOT_INITIALIZED";
    case CKR_USER_TYPE_INVALID: return "CKR_USER_TYPE_INVALID";
    case CKR_BUFFER_TOO_SMALL: return "CKR_BUFFER_TOO_SMALL";
    case CKR_CRYPTOKI_NOT_INITIALIZED: return "CKR_CRYPTOKI_NOT_INITIALIZED";
    case CKR_CRYPTOKI_ALREADY_INITIALIZED: return "CKR_CRYPTOKI_ALREADY_INITIALIZED";
    // Codes without a name here, such as vendor-defined ones, are shown in hex with at least eight
    // digits: 0x80000001 stays recognisable as "0x80000001".
    default: return fmt::format("0x{:08X}", rv);
  }
}

// Decodes an attribute that the library stores as a native CK_ULONG, in the machine's own width
// and byte order. A value of another length is refused, not padded or cut.
std::optional<Ulong> attribute_ulong(const engine::Bytes& value) {
  if (value.size() != sizeof(CK_ULONG)) return std::nullopt;
  CK_ULONG out = 0;
  // Copied instead of cast, since the byte buffer is not a CK_ULONG object.
  std::memcpy(&out, value.data(), sizeof out);
  return out;
}

std::expected<Module, std::string> Module::load(const std::string& path) {
  auto library = std::make_shared<Library>();
  auto opened = open_shared_library(path);
  if (!opened) {
    return std::unexpected(
        fmt::format("Cannot load PKCS#11 module {}: cannot load the library ({})", path, opened.error()));
  }
  library->handle = *opened;
  // The one symbol looked up by name; the other functions are reached through the table it
  // returns.
  auto get_list = reinterpret_cast<CK_C_GetFunctionList>(library->handle->symbol("C_GetFunctionList"));
  if (!get_list) {
    return std::unexpected(
        fmt::format("Cannot load PKCS#11 module {}: the library has no C_GetFunctionList", path));
  }
  CK_RV rv = get_list(&library->fns);
  // A library may report success and still leave the table null, so both are checked.
  if (rv != CKR_OK || !library->fns) {
    return std::unexpected(
        fmt::format("Cannot load PKCS#11 module {}: {}", path, call_error("C_GetFunctionList", rv).text));
  }
  CK_C_INITIALIZE_ARGS args{};
  // Lets the library use the system's own locks, which it needs if several threads call it at
  // once.
  args.flags = CKF_OS_LOCKING_OK;
  rv = library->fns->C_Initialize(&args);
  // Initialisation counts per process, so a library that some other user has already initialised
  // is ready for use and not an error.
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    return std::unexpected(fmt::format("PKCS#11 C_Initialize failed: {}", call_error("C_Initialize", rv).text));
  }
  return Module(std::move(library));
}

// Returns the slots that have a token present, as CK_TRUE requests.
CallResult<std::vector<Ulong>> Module::slots_with_token() const {
  CK_ULONG count = 0;
  CK_RV rv = library_->fns->C_GetSlotList(CK_TRUE, nullptr, &count);
  if (rv != CKR_OK) return std::unexpected(call_error("C_GetSlotList", rv));
  // The count comes from the library, so it is limited before it sets the size of an allocation.
  if (count > kMaxFoundObjects) count = kMaxFoundObjects;
  std::vector<CK_SLOT_ID> slots(count);
  if (count > 0) {
    rv = library_->fns->C_GetSlotList(CK_TRUE, slots.data(), &count);
    if (rv != CKR_OK) return std::unexpected(call_error("C_GetSlotList", rv));
    // A token may have been removed between the two calls, so the second count decides; the
    // minimum keeps the list from growing past what was filled.
    slots.resize(std::min<std::size_t>(count, slots.size()));
  }
  return std::vector<Ulong>(slots.begin(), slots.end());
}

// Asks for no login, so a caller can look at login_required before it opens a session.
CallResult<TokenInfo> Module::token_info(Ulong slot) const {
  CK_TOKEN_INFO info{};
  const CK_RV rv = library_->fns->C_GetTokenInfo(slot, &info);
  if (rv != CKR_OK) return std::unexpected(call_error("C_GetTokenInfo", rv));
  TokenInfo out;
  out.label = trimmed_field(info.label, sizeof info.label);
  out.manufacturer = trimmed_field(info.manufacturerID, sizeof info.manufacturerID);
  out.model = trimmed_field(info.model, sizeof info.model);
  out.initialized = (info.flags & CKF_TOKEN_INITIALIZED) != 0;
  out.login_required = (info.flags & CKF_LOGIN_REQUIRED) != 0;
  return out;
}

// Failures give an empty list, so a caller cannot tell a token that did not answer from one
// without mechanisms.
std::vector<Ulong> Module::mechanisms(Ulong slot) const {
  CK_ULONG count = 0;
  if (library_->fns->C_GetMechanismList(slot, nullptr, &count) != CKR_OK) return {};
  if (count > kMaxFoundObjects) count = kMaxFoundObjects;
  std::vector<CK_MECHANISM_TYPE> list(count);
  if (count > 0 && library_->fns->C_GetMechanismList(slot, list.data(), &count) != CKR_OK) return {};
  list.resize(std::min<std::size_t>(count, list.size()));
  return std::vector<Ulong>(list.begin(), list.end());
}

CallResult<Session> Module::open_session(Ulong slot) const {
  CK_SESSION_HANDLE handle = 0;
  // The standard requires the serial flag on every session. Without the read-write flag the
  // session is read-only, which is enough for searching and signing.
  const CK_RV rv = library_->fns->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle);
  if (rv != CKR_OK) return std::unexpected(call_error("C_OpenSession", rv));
  // The session gets its own share of the library record, which it needs for closing itself.
  return Session(library_, handle);
}

// An empty library_ marks a session that has been moved from: the destructor then skips the close,
// so the handle is closed once.
Session::Session(Session&& other) noexcept : library_(std::move(other.library_)), handle_(other.handle_) {
  other.library_.reset();
}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    // The session held so far is closed before its handle is overwritten, or it would stay open in
    // the library.
    if (library_) library_->fns->C_CloseSession(handle_);
    library_ = std::move(other.library_);
    handle_ = other.handle_;
    other.library_.reset();
  }
  return *this;
}

Session::~Session() {
  if (library_) library_->fns->C_CloseSession(handle_);
}

CallResult<void> Session::login(const std::string& pin) {
  // C_Login takes a non-const pointer, so it gets a copy, wiped before the result is examined so
  // that failures clear it too. The caller's `pin` is left as it was.
  std::string buffer = pin;
  const CK_RV rv = library_->fns->C_Login(handle_, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(buffer.data()),
                                          buffer.size());
  engine::crypto::wipe(buffer);
  // CKR_USER_ALREADY_LOGGED_IN comes back as an error as well. PKCS #11 shares the login among an
  // application's sessions on a token, so a caller may want to accept that code.
  if (rv != CKR_OK) return std::unexpected(call_error("C_Login", rv));
  return {};
}

// The result is dropped, so logging out without a login does no harm.
void Session::logout() { library_->fns->C_Logout(handle_); }

// Finds the objects of one class, narrowed to those with the given CKA_ID when there is one.
CallResult<std::vector<Ulong>> Session::find_objects(Ulong object_class, const std::optional<engine::Bytes>& id) {
  CK_OBJECT_CLASS cls = object_class;
  CK_CERTIFICATE_TYPE x509 = CKC_X_509;
  // The template stores pointers to `cls`, `x509` and `id_copy`, so these locals must stay in
  // place until C_FindObjectsInit has read them.
  std::vector<CK_ATTRIBUTE> templ;
  templ.push_back({CKA_CLASS, &cls, sizeof cls});
  if (object_class == kClassCertificate) templ.push_back({CKA_CERTIFICATE_TYPE, &x509, sizeof x509});
  engine::Bytes id_copy = id.value_or(engine::Bytes{});
  // Tests whether an id was given, not whether it has bytes: an empty id still searches for an
  // empty CKA_ID.
  if (id) templ.push_back({CKA_ID, id_copy.data(), static_cast<CK_ULONG>(id_copy.size())});
  CK_RV rv = library_->fns->C_FindObjectsInit(handle_, templ.data(), templ.size());
  if (rv != CKR_OK) return std::unexpected(call_error("C_FindObjectsInit", rv));
  std::vector<Ulong> found;
  // The limit is checked before a batch of up to 10, so the result can exceed it by as many as 9
  // handles.
  while (found.size() < kMaxFoundObjects) {
    CK_OBJECT_HANDLE batch[10];
    CK_ULONG got = 0;
    rv = library_->fns->C_FindObjects(handle_, batch, 10, &got);
    if (rv != CKR_OK) {
      // A search left open would make the next C_FindObjectsInit in this session fail with
      // CKR_OPERATION_ACTIVE, so it is ended on this path too.
      library_->fns->C_FindObjectsFinal(handle_);
      return std::unexpected(call_error("C_FindObjects", rv));
    }
    if (got == 0) break;
    found.insert(found.end(), batch, batch + std::min<CK_ULONG>(got, 10));
  }
  library_->fns->C_FindObjectsFinal(handle_);
  return found;
}

// Reads several attributes at once. Those the token withholds, does not know or reports as too
// large are missing from the map, so callers must look each one up instead of assuming it is
// there.
CallResult<std::map<Ulong, engine::Bytes>> Session::attributes(Ulong object, const std::vector<Ulong>& types) {
  std::vector<CK_ATTRIBUTE> templ;
  // A null value pointer asks for the length alone.
  for (Ulong t : types) templ.push_back({t, nullptr, 0});
  CK_RV rv = library_->fns->C_GetAttributeValue(handle_, object, templ.data(), templ.size());
  // These codes concern single attributes; the library still fills in the other entries, so the
  // work goes on with what is available.
  if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE && rv != CKR_ATTRIBUTE_TYPE_INVALID &&
      rv != CKR_BUFFER_TOO_SMALL) {
    return std::unexpected(call_error("C_GetAttributeValue", rv));
  }
  // Sized once and not grown afterwards, because `wanted` keeps pointers into these buffers.
  std::vector<engine::Bytes> buffers(templ.size());
  std::vector<CK_ATTRIBUTE> wanted;
  std::vector<std::size_t> index;
  for (std::size_t i = 0; i < templ.size(); ++i) {
    if (templ[i].ulValueLen == CK_UNAVAILABLE_INFORMATION || templ[i].ulValueLen > kMaxAttributeBytes) continue;
    buffers[i].resize(templ[i].ulValueLen);
    wanted.push_back({templ[i].type, buffers[i].data(), templ[i].ulValueLen});
    // Remembers which buffer an entry uses. If the second of three types is unavailable, `wanted`
    // has two entries and `index` holds 0 and 2.
    index.push_back(i);
  }
  std::map<Ulong, engine::Bytes> out;
  if (wanted.empty()) return out;
  rv = library_->fns->C_GetAttributeValue(handle_, object, wanted.data(), wanted.size());
  if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE && rv != CKR_ATTRIBUTE_TYPE_INVALID) {
    return std::unexpected(call_error("C_GetAttributeValue", rv));
  }
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    // An attribute can still be refused in the second pass, even though its length was given in
    // the first.
    if (wanted[k].ulValueLen == CK_UNAVAILABLE_INFORMATION) continue;
    engine::Bytes value = std::move(buffers[index[k]]);
    // The value may turn out shorter than announced; the minimum prevents growth beyond the bytes
    // the library was given room for.
    value.resize(std::min<std::size_t>(wanted[k].ulValueLen, value.size()));
    out.emplace(wanted[k].type, std::move(value));
  }
  return out;
}

// Signs in one step with a mechanism that takes no parameter. Whether `data` must already be
// hashed or wrapped depends on the mechanism the caller picks.
CallResult<engine::Bytes> Session::sign(Ulong mechanism, Ulong key, engine::ByteSpan data) {
  CK_MECHANISM mech{mechanism, nullptr, 0};
  CK_RV rv = library_->fns->C_SignInit(handle_, &mech, key);
  if (rv != CKR_OK) return std::unexpected(call_error("C_SignInit", rv));
  engine::Bytes input(data.begin(), data.end());
  CK_ULONG length = 0;
  // Asking for the length leaves the signing operation active, so the second C_Sign needs no new
  // C_SignInit.
  rv = library_->fns->C_Sign(handle_, input.data(), input.size(), nullptr, &length);
  if (rv != CKR_OK) return std::unexpected(call_error("C_Sign", rv));
  // The library reported success here, so a general error stands in for a length that is zero or
  // beyond the limit.
  if (length == 0 || length > kMaxAttributeBytes) return std::unexpected(call_error("C_Sign", CKR_GENERAL_ERROR));
  engine::Bytes signature(length);
  rv = library_->fns->C_Sign(handle_, input.data(), input.size(), signature.data(), &length);
  if (rv != CKR_OK) return std::unexpected(call_error("C_Sign", rv));
  // The first length may be an upper bound; the second call gives the actual one.
  signature.resize(std::min<std::size_t>(length, signature.size()));
  return signature;
}

}  // namespace parvela::platform::pkcs11
