// The software signer: certificate, chain and private key read from a
// PKCS#12 (PFX) file, signing in memory.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "engine/signatures/cms_certificate.h"
#include "engine/signatures/signer.h"

namespace parvela::engine::signatures {

enum class SoftwareKey : std::uint8_t { Rsa, P256, P384 };

class SoftwareSigner final : public Signer {
 public:
  // The password is copied only into a buffer that is wiped before this
  // returns; nothing of it or of the key is logged.
  static Result<SoftwareSigner> from_pfx(ByteSpan pfx, std::string_view password);

  SoftwareSigner(SoftwareSigner&&) noexcept;
  SoftwareSigner& operator=(SoftwareSigner&&) noexcept;
  ~SoftwareSigner() override;

  const Bytes& certificate() const override { return certificate_der_; }
  const std::vector<Bytes>& certificate_chain() const override { return chain_; }
  // PKCS#1 v1.5 with SHA-256 for RSA; deterministic ECDSA over SHA-256 as a
  // DER ECDSA-Sig-Value for P-256 and P-384.
  Result<Bytes> sign(ByteSpan data) override;

  SoftwareKey key() const { return key_type_; }
  const ParsedCertificate& parsed_certificate() const { return parsed_certificate_; }

  struct PrivateKey;

 private:
  SoftwareSigner();

  SoftwareKey key_type_ = SoftwareKey::Rsa;
  std::unique_ptr<PrivateKey> key_;
  Bytes certificate_der_;
  std::vector<Bytes> chain_;
  ParsedCertificate parsed_certificate_;
};

}  // namespace parvela::engine::signatures
