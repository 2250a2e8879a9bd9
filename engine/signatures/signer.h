// What the CMS builder needs from whatever holds the private key: the
// certificate, further certificates to embed, and a signature over the DER
// signed attributes (SHA-256; PKCS#1 v1.5 for RSA, DER ECDSA-Sig-Value for
// elliptic curves, never a raw r||s pair).
#pragma once

#include <vector>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine::signatures {

class Signer {
 public:
  virtual ~Signer() = default;
  // Borrowed; valid while the signer lives.
  virtual const Bytes& certificate() const = 0;
  // May be empty and may repeat the signer certificate.
  virtual const std::vector<Bytes>& certificate_chain() const = 0;
  virtual Result<Bytes> sign(ByteSpan data) = 0;
};

}  // namespace parvela::engine::signatures
