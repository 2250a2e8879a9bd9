// The OpenSSL calls the signature code shares, behind plain byte types so no
// OpenSSL header reaches other files.
#pragma once

#include <string>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine::crypto {

Bytes sha1(ByteSpan data);
Bytes sha256(ByteSpan data);
// Whether `signature` is a valid SHA-256 signature of `data` under the public
// key of the DER certificate (RSA PKCS#1 v1.5 or a DER ECDSA value).
bool verify_with_certificate(ByteSpan certificate_der, ByteSpan data, ByteSpan signature);
// OpenSSL's text for the most recent error on this thread, emptying the
// queue; `fallback` when there is none.
std::string last_error_text(const char* fallback);

}  // namespace parvela::engine::crypto
