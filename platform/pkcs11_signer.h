// Signing with a private key that stays on a PKCS#11 token, and the token
// helpers the certificate listing shares with it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/signatures/cms_certificate.h"
#include "engine/signatures/signer.h"
#include "platform/failure.h"
#include "platform/pkcs11.h"

namespace parvela::platform::pkcs11 {

// A certificate object of a token: CKA_ID (empty when absent) and CKA_VALUE.
struct TokenCertificate {
  engine::Bytes id;
  engine::Bytes der;
};

// The X.509 certificates of the session with a value, in the library's
// order; objects whose attributes cannot be read are skipped.
CallResult<std::vector<TokenCertificate>> read_token_certificates(Session& session);

// Upper-case hex, two digits a byte.
void hex_encode_bytes(engine::ByteSpan bytes, std::string& into);
// The bytes of a hex key id; none for an odd length or a non-hex pair.
std::optional<engine::Bytes> decode_key_id_hex(std::string_view text);

// The DER parses and its SHA-1 thumbprint is `thumbprint` exactly.
bool certificate_matches_thumbprint(engine::ByteSpan der, std::string_view thumbprint);

// The first certificate that matches what was given: with a key id and a
// thumbprint it must match both, so a stale or tampered pair can never pick
// a certificate the user did not choose.
const TokenCertificate* select_token_certificate(const std::vector<TokenCertificate>& certificates,
                                                 const std::optional<engine::Bytes>& key_id,
                                                 const std::optional<std::string>& thumbprint);

// The user's text for a failed C_Login; empty when the session is already
// logged in.
std::string login_error_text(const CallError& error);
// The user's text for a failed signature.
std::string token_sign_error(const CallError& error);

class Pkcs11Signer final : public engine::signatures::Signer {
 public:
  // Loads the (allowed) module, picks the slot, logs in with `pin`, and finds
  // the chosen certificate and its private key. The error texts are the
  // user's; a refused or locked PIN is kPassword, a certificate the token
  // does not hold kNotFound.
  static std::expected<std::unique_ptr<Pkcs11Signer>, Failure> open(const std::string& module_path,
                                                                     std::optional<std::uint64_t> slot_id,
                                                                     const std::string& pin,
                                                                     const std::optional<std::string>& key_id,
                                                                     const std::optional<std::string>& thumbprint);
  ~Pkcs11Signer() override;

  const engine::Bytes& certificate() const override { return certificate_; }
  const std::vector<engine::Bytes>& certificate_chain() const override { return chain_; }
  engine::Result<engine::Bytes> sign(engine::ByteSpan data) override;

 private:
  Pkcs11Signer(Session session, Module module) : session_(std::move(session)), module_(std::move(module)) {}

  engine::Bytes certificate_;
  std::vector<engine::Bytes> chain_;
  std::vector<Ulong> mechanisms_;
  Session session_;
  Module module_;
  Ulong key_ = 0;
  engine::signatures::KeyAlgorithm key_algorithm_ = engine::signatures::KeyAlgorithm::Rsa;
};

}  // namespace parvela::platform::pkcs11
