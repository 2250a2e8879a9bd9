/*
 * Builds the CMS container around a document digest that the caller has already computed.
 * build_signed_data has the signed attributes encoded and signed as a SET, checks the signature,
 * retags those same bytes for storage, and then nests the parts from the inside out. The order
 * follows from what each step covers: the attributes hold the document digest, the signature
 * covers the attributes, and the optional time-stamp covers the signature. A failure at one of the
 * checked steps ends the call with an error instead of a partial container.
 */
#include "engine/signatures/cms.h"

#include <fmt/format.h>

#include <string>

#include "engine/signatures/cms_timestamp.h"
#include "engine/crypto/crypto.h"

namespace parvela::engine::cms {
namespace {

constexpr std::size_t kSha256Size = 32;

Bytes oid_value(ByteSpan contents) { return encode_tlv(0x06, contents); }

Bytes signed_attributes(ByteSpan digest, ByteSpan certificate, const std::optional<CivilTime>& signing_time) {
  std::vector<Bytes> attributes;
  attributes.push_back(encode_attribute(oid::kContentType, oid_value(oid::kData)));
  attributes.push_back(encode_attribute(oid::kMessageDigest, encode_tlv(0x04, digest)));
  // SigningCertificateV2 { certs SEQUENCE OF { ESSCertIDv2 { certHash } } }:
  // the hash algorithm's default is SHA-256, so it is left out.
  const Bytes cert_id = encode_tlv(0x30, encode_tlv(0x04, crypto::sha256(certificate).value_or(Bytes{})));
  // cert_id is already one SEQUENCE; the two wrappers added here are the list of certificate ids
  // and SigningCertificateV2 itself.
  attributes.push_back(
      encode_attribute(oid::kSigningCertificateV2, encode_tlv(0x30, encode_tlv(0x30, cert_id))));
  if (signing_time) attributes.push_back(encode_attribute(oid::kSigningTime, encode_signing_time(*signing_time)));
  // The order of the pushes above does not matter, because encode_set_of sorts by octets and so,
  // in effect, by length first. With a UTCTime the attributes start 30 18 (contentType), 30 1C
  // (signingTime), 30 2F (messageDigest) and 30 37 (signingCertificateV2).
  return encode_set_of(std::move(attributes));
}

Bytes certificates_field(const signatures::Signer& signer) {
  std::vector<Bytes> certificates{signer.certificate()};
  for (const Bytes& c : signer.certificate_chain()) {
    // The signer's own certificate goes in first; a chain that repeats it, or lists another one
    // twice, adds no second copy.
    bool seen = false;
    for (const Bytes& have : certificates) seen = seen || have == c;
    if (!seen) certificates.push_back(c);
  }
  Bytes set = encode_set_of(std::move(certificates));
  // The field is tagged [0] IMPLICIT, so 0xA0 replaces the SET tag while the length and contents
  // stay as they are.
  set[0] = 0xA0;
  return set;
}

Result<Bytes> timestamp_attributes(TimestampProvider& provider, ByteSpan signature) {
  PV_TRY(digest, crypto::sha256(signature));
  // No nonce is sent, so the digest comparison made while parsing the reply is what ties it to
  // this signature.
  const Bytes request = build_timestamp_request(digest, std::nullopt, true);
  PV_TRY(response, provider.request_timestamp(request));
  PV_TRY(token, parse_timestamp_response(response, ByteSpan(digest)));
  std::vector<Bytes> unsigned_attributes;
  unsigned_attributes.push_back(encode_attribute(oid::kTimeStampToken, token.token_der));
  Bytes set = encode_set_of(std::move(unsigned_attributes));
  set[0] = 0xA1;
  return set;
}

}  // namespace

Bytes encode_signing_time(const CivilTime& t) {
  // The year 2049 still fits the two-digit form and gives "49..."; 2050 needs four digits, since
  // readers take a two-digit 50 as 1950.
  if (t.year >= 1950 && t.year <= 2049) {
    return encode_tlv(0x17, as_bytes(fmt::format("{:02}{:02}{:02}{:02}{:02}{:02}Z", t.year % 100, t.month, t.day,
                                                 t.hour, t.minute, t.second)));
  }
  return encode_tlv(0x18, as_bytes(fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}Z", t.year, t.month, t.day, t.hour,
                                               t.minute, t.second)));
}

Result<Bytes> build_signed_data(signatures::Signer& signer, ByteSpan message_digest,
                                std::optional<CivilTime> signing_time, TimestampProvider* timestamps) {
  if (message_digest.size() != kSha256Size) {
    return std::unexpected(PdfError::invalid_argument("CMS message digest must be a SHA-256 value"));
  }
  const Bytes& certificate = signer.certificate();
  PV_TRY(parsed, parse_certificate(certificate));
  Bytes attributes = signed_attributes(message_digest, certificate, signing_time);
  PV_TRY(signature, signer.sign(attributes));
  if (signature.empty()) return std::unexpected(PdfError::other("Signer returned an empty signature"));
  // A signer whose key is not the certificate's (a wrong token object, a
  // mismatched file) would otherwise give a signature that no reader can
  // verify, reported as a success.
  if (!crypto::verify_with_certificate(certificate, attributes, signature)) {
    return std::unexpected(PdfError::other("Signer returned a signature that does not verify with its certificate"));
  }
  // This must come after signing and verification: the signature covers the attributes with their
  // SET tag 0x31, while SignerInfo stores the same bytes under [0] IMPLICIT.
  attributes[0] = 0xA0;

  // The elements stand in the order SignerInfo prescribes, so the unsigned attributes can only be
  // appended at the end.
  std::vector<Bytes> signer_info{
      Bytes{0x02, 0x01, 0x01},
      encode_tlv(0x30, collect_der_contents({parsed.issuer_der, parsed.serial_der})),
      algorithm_identifier(oid::kSha256),
      std::move(attributes),
      parsed.key_algorithm == signatures::KeyAlgorithm::Rsa ? algorithm_identifier_with_null(oid::kRsaEncryption)
                                                : algorithm_identifier(oid::kEcdsaWithSha256),
      encode_tlv(0x04, signature),
  };
  if (timestamps != nullptr) {
    PV_TRY(unsigned_attributes, timestamp_attributes(*timestamps, signature));
    signer_info.push_back(std::move(unsigned_attributes));
  }
  std::vector<Bytes> infos{encode_tlv(0x30, collect_der_contents(signer_info))};
  std::vector<Bytes> digests{algorithm_identifier(oid::kSha256)};

  // The encapsulated content has a type but no data, which is what makes the signature detached.
  const Bytes signed_data = encode_tlv(
      0x30, collect_der_contents({Bytes{0x02, 0x01, 0x01}, encode_set_of(std::move(digests)),
                                  encode_tlv(0x30, oid_value(oid::kData)), certificates_field(signer),
                                  encode_set_of(std::move(infos))}));
  return encode_tlv(0x30, collect_der_contents({oid_value(oid::kSignedData), encode_tlv(0xA0, signed_data)}));
}

}  // namespace parvela::engine::cms
