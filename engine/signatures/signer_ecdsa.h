// ECDSA with deterministic nonces (RFC 6979, HMAC-SHA-256 DRBG): the same
// key and digest always give the same signature, and a weak random source
// can never leak the key through a repeated nonce.
#pragma once

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine::signatures {

enum class EcdsaCurve : std::uint8_t { P256, P384 };

// The DER ECDSA-Sig-Value of `digest` (a SHA-256 value) under the private
// scalar (big-endian).
Result<Bytes> ecdsa_sign_deterministic(EcdsaCurve curve, ByteSpan private_scalar, ByteSpan digest);

}  // namespace parvela::engine::signatures
