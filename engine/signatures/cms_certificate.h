// Reading an X.509 certificate: names, serial number, validity, key type, the
// two extension facts signing needs, and the certificate's digests. Nothing
// is verified here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/signatures/cms_der.h"

namespace parvela::engine::signatures {

enum class KeyAlgorithm : std::uint8_t { Rsa, P256, P384, P521, EcOther };

// "RSA", "ECDSA P-256", ... as the certificate listings show them.
std::string_view key_algorithm_name(KeyAlgorithm algorithm);

struct ParsedCertificate {
  Bytes issuer_der;  // the issuer Name exactly as encoded
  Bytes serial_der;  // the serialNumber INTEGER exactly as encoded
  std::string serial_hex;
  std::string subject_cn;
  std::string subject;
  std::string issuer;
  std::string thumbprint_sha1;
  std::string fingerprint_sha256;
  std::optional<cms::CivilTime> not_before;
  std::optional<cms::CivilTime> not_after;
  bool key_usage_allows_signing = true;
  bool is_ca = false;
  KeyAlgorithm key_algorithm = KeyAlgorithm::Rsa;
};

}  // namespace parvela::engine::signatures

namespace parvela::engine::cms {

Result<signatures::ParsedCertificate> parse_certificate(ByteSpan der);
// The text of a Name's contents ("C=DE, O=Example, CN=Jane", in encoding
// order) and its common name.
std::pair<std::string, std::string> distinguished_name_text(ByteSpan name_contents);

}  // namespace parvela::engine::cms
