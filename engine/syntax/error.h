// The one error type every engine operation returns, and Result<T>.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "engine/syntax/object_id.h"

namespace parvela::engine {

enum class PdfErrorKind : std::uint8_t {
  Io,
  Parse,
  InvalidHeader,
  XrefCorrupted,
  ObjectNotFound,
  TypeMismatch,
  UnsupportedFilter,
  Decompression,
  PageIndex,
  Encryption,
  InvalidPassword,
  UnsupportedEncryption,
  InvalidStructure,
  NoPages,
  Render,
  EncryptedNeedsPassword,
  NotDecrypted,
  // The kinds below carry only their message, which display() gives as it
  // is: they sort failures for callers without changing a word of them.
  InvalidArgument,  // a value the caller passed that the operation cannot use
  Unsupported,      // a format, algorithm or construct this engine does not handle
  LimitExceeded,    // over a named size, count or memory limit
  Malformed,        // data (an image, a font, a key, an encryption entry) that is not what it claims
  Service,          // an outside program or service failed or refused
  Other,            // none of the above
};

// Fields are used according to the kind:
//   Parse: offset, message.  TypeMismatch: message (expected), found.
//   ObjectNotFound: id.  PageIndex: offset (index), count.
//   Render: offset (page), message.  Text-carrying kinds: message.
//   Io: message, and os_error (the errno value) when the system gave one.
struct PdfError {
  PdfErrorKind kind = PdfErrorKind::Other;
  std::string message;
  std::string found;
  std::uint64_t offset = 0;
  std::uint64_t count = 0;
  ObjectId id{};
  int os_error = 0;

  // The text users see.
  std::string display() const;

  static PdfError make(PdfErrorKind kind, std::string message = {}) {
    PdfError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
  }

  static PdfError io(std::string text) { return make(PdfErrorKind::Io, std::move(text)); }
  static PdfError parse(std::uint64_t offset, std::string message) {
    PdfError e = make(PdfErrorKind::Parse, std::move(message));
    e.offset = offset;
    return e;
  }
  static PdfError invalid_header() { return make(PdfErrorKind::InvalidHeader); }
  static PdfError xref_corrupted() { return make(PdfErrorKind::XrefCorrupted); }
  static PdfError object_not_found(ObjectId id) {
    PdfError e = make(PdfErrorKind::ObjectNotFound);
    e.id = id;
    return e;
  }
  static PdfError type_mismatch(std::string expected, std::string found) {
    PdfError e = make(PdfErrorKind::TypeMismatch, std::move(expected));
    e.found = std::move(found);
    return e;
  }
  static PdfError unsupported_filter(std::string name) {
    return make(PdfErrorKind::UnsupportedFilter, std::move(name));
  }
  static PdfError decompression(std::string text) {
    return make(PdfErrorKind::Decompression, std::move(text));
  }
  static PdfError page_index(std::uint64_t index, std::uint64_t count) {
    PdfError e = make(PdfErrorKind::PageIndex);
    e.offset = index;
    e.count = count;
    return e;
  }
  static PdfError encryption(std::string text) { return make(PdfErrorKind::Encryption, std::move(text)); }
  static PdfError invalid_password() { return make(PdfErrorKind::InvalidPassword); }
  static PdfError unsupported_encryption(std::string text) {
    return make(PdfErrorKind::UnsupportedEncryption, std::move(text));
  }
  static PdfError invalid_structure(std::string text) {
    return make(PdfErrorKind::InvalidStructure, std::move(text));
  }
  static PdfError no_pages() { return make(PdfErrorKind::NoPages); }
  static PdfError render(std::uint64_t page, std::string message) {
    PdfError e = make(PdfErrorKind::Render, std::move(message));
    e.offset = page;
    return e;
  }
  static PdfError encrypted_needs_password() { return make(PdfErrorKind::EncryptedNeedsPassword); }
  static PdfError not_decrypted() { return make(PdfErrorKind::NotDecrypted); }
  static PdfError invalid_argument(std::string text) { return make(PdfErrorKind::InvalidArgument, std::move(text)); }
  static PdfError unsupported(std::string text) { return make(PdfErrorKind::Unsupported, std::move(text)); }
  static PdfError limit_exceeded(std::string text) { return make(PdfErrorKind::LimitExceeded, std::move(text)); }
  static PdfError malformed(std::string text) { return make(PdfErrorKind::Malformed, std::move(text)); }
  static PdfError service(std::string text) { return make(PdfErrorKind::Service, std::move(text)); }
  static PdfError other(std::string text) { return make(PdfErrorKind::Other, std::move(text)); }

  bool operator==(const PdfError&) const = default;
};

template <class T>
using Result = std::expected<T, PdfError>;

// Propagates the error of `expr`, else binds its value to `var`. A statement
// of its own.
#define PV_TRY(var, expr)                                                   \
  auto var##_r = (expr);                                                    \
  if (!var##_r) return std::unexpected(std::move(var##_r).error());         \
  auto var = std::move(*var##_r)

// The same for results whose value is not needed.
#define PV_CHECK(expr)                                                      \
  do {                                                                      \
    auto pv_check_r_ = (expr);                                              \
    if (!pv_check_r_) return std::unexpected(std::move(pv_check_r_).error()); \
  } while (0)

}  // namespace parvela::engine
