/*
 * Turns a DER certificate into the plain record that listings and the CMS builder use.
 * parse_certificate walks the outer SEQUENCE to the to-be-signed part, picks its fields by
 * position, and hands key, dates, extensions and names to small helpers. Those helpers work on
 * slices of the input, while the resulting record owns copies and can outlive it. Structural
 * damage and unknown key types are errors, but unreadable dates or extensions just leave their
 * fields at the defaults.
 */
#include "engine/signatures/cms_certificate.h"

#include "engine/document/writer.h"
#include "engine/fonts/encodings.h"
#include "engine/fonts/text_string.h"
#include "engine/crypto/crypto.h"

namespace parvela::engine::signatures {

std::string_view key_algorithm_name(KeyAlgorithm algorithm) {
  switch (algorithm) {
    case KeyAlgorithm::Rsa: return "RSA";
    case KeyAlgorithm::P256: return "ECDSA P-256";
    case KeyAlgorithm::P384: return "ECDSA P-384";
    case KeyAlgorithm::P521: return "ECDSA P-521";
    // Curves without a name of their own leave the switch and share the plain "ECDSA" label below.
    case KeyAlgorithm::EcOther: break;
  }
  return "ECDSA";
}

}  // namespace parvela::engine::signatures

namespace parvela::engine::cms {
namespace {

constexpr std::string_view kMalformed = "Malformed X.509 certificate";
constexpr std::string_view kUnsupportedKey = "Certificate uses an unsupported public-key algorithm";

PdfError malformed() { return PdfError::malformed(std::string(kMalformed)); }

// BMPString: big-endian UTF-16; a lone trailing octet is dropped and an
// unpaired surrogate shows as U+FFFD.
std::string bmp_string_text(ByteSpan contents) {
  std::string out;
  const std::size_t units = contents.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = static_cast<char32_t>((contents[2 * i] << 8) | contents[2 * i + 1]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t low = static_cast<char32_t>((contents[2 * i + 2] << 8) | contents[2 * i + 3]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each surrogate carries ten bits of the code point. For the octets D8 3D DE 00, 0x10000 +
        // (0x3D << 10) + 0x200 gives U+1F600; the extra ++i then skips the low half.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFD} : u);
  }
  return out;
}

std::string value_text(const DerElement& value) {
  // Only BMPString gets its own decoding; the contents of other string types are read as UTF-8,
  // with loss where they are not.
  if (value.tag == 0x1E) return bmp_string_text(value.contents);
  return utf8_lossy(as_text(value.contents));
}

std::string_view attribute_label(ByteSpan oid_contents) {
  if (same_bytes(oid_contents, oid::kEmail)) return "E";
  // The octets 55 04 encode the arc 2.5.4 of X.520 attributes, so the third octet alone selects
  // the label. An empty label tells distinguished_name_text to leave the attribute out of the
  // text.
  if (oid_contents.size() != 3 || oid_contents[0] != 0x55 || oid_contents[1] != 0x04) return {};
  switch (oid_contents[2]) {
    case 3: return "CN";
    case 5: return "SERIALNUMBER";
    case 6: return "C";
    case 7: return "L";
    case 8: return "ST";
    case 10: return "O";
    case 11: return "OU";
    default: return {};
  }
}

Result<signatures::KeyAlgorithm> key_algorithm_of(const DerElement& spki) {
  const auto parts = read_elements(spki.contents);
  if (parts.empty()) return std::unexpected(malformed());
  const auto algorithm = read_elements(parts[0].contents);
  if (algorithm.empty()) return std::unexpected(PdfError::unsupported(std::string(kUnsupportedKey)));
  const ByteSpan id = algorithm[0].contents;
  if (same_bytes(id, oid::kRsaEncryption)) return signatures::KeyAlgorithm::Rsa;
  if (!same_bytes(id, oid::kEcPublicKey)) return std::unexpected(PdfError::unsupported(std::string(kUnsupportedKey)));
  // An EC key with missing, explicit or unlisted curve parameters is still accepted, as EcOther;
  // only a key that is neither RSA nor EC is refused.
  if (algorithm.size() < 2) return signatures::KeyAlgorithm::EcOther;
  const ByteSpan curve = algorithm[1].contents;
  if (same_bytes(curve, oid::kP256)) return signatures::KeyAlgorithm::P256;
  if (same_bytes(curve, oid::kP384)) return signatures::KeyAlgorithm::P384;
  if (same_bytes(curve, oid::kP521)) return signatures::KeyAlgorithm::P521;
  return signatures::KeyAlgorithm::EcOther;
}

// The first element inside an OCTET STRING extension value.
std::vector<DerElement> inner_elements(const DerElement& extn_value) {
  auto inner = read_tlv(extn_value.contents);
  if (!inner) return {};
  return read_elements(inner->contents);
}

// Fills is_ca and key_usage_allows_signing from the [3] extensions field. A certificate without
// that field, or without one of the two extensions, keeps the defaults of the record: signing
// allowed, not a CA.
void read_extensions(const std::vector<DerElement>& tbs, signatures::ParsedCertificate& cert) {
  const DerElement* wrapper = nullptr;
  for (const DerElement& e : tbs) {
    if (e.tag == 0xA3) {
      wrapper = &e;
      break;
    }
  }
  if (wrapper == nullptr) return;
  auto list = read_tlv(wrapper->contents);
  if (!list) return;
  for (const DerElement& extension : read_elements(list->contents)) {
    const auto parts = read_elements(extension.contents);
    const DerElement* value = nullptr;
    for (const DerElement& p : parts) {
      // The value is found by its tag rather than its position, because an optional critical
      // BOOLEAN may stand between the identifier and the OCTET STRING.
      if (p.tag == 0x04) {
        value = &p;
        break;
      }
    }
    if (parts.empty() || value == nullptr) continue;
    const ByteSpan id = parts[0].contents;
    if (id.size() != 3 || id[0] != 0x55 || id[1] != 0x1D) continue;
    if (id[2] == 0x13) {
      cert.is_ca = false;
      for (const DerElement& field : inner_elements(*value)) {
        // The tag check passes over the path length INTEGER. An absent flag means FALSE, so an
        // empty basicConstraints leaves is_ca false.
        if (field.tag == 0x01 && !field.contents.empty() && field.contents[0] == 0xFF) cert.is_ca = true;
      }
    } else if (id[2] == 0x0F) {
      auto bits = read_tlv(value->contents);
      // Octet 0 of a BIT STRING counts its unused bits, so the flags start at octet 1. Its top two
      // bits are digitalSignature (0x80) and nonRepudiation (0x40), and a value of 0x40 or more
      // has at least one of them set: A0 allows signing, while 06, certificate and CRL signing
      // only, does not.
      if (bits && bits->contents.size() > 1) cert.key_usage_allows_signing = bits->contents[1] >= 0x40;
    }
  }
}

std::optional<CivilTime> time_at(const std::vector<DerElement>& validity, std::size_t index) {
  if (index >= validity.size()) return std::nullopt;
  return parse_asn1_time(validity[index].tag, validity[index].contents);
}

}  // namespace

std::pair<std::string, std::string> distinguished_name_text(ByteSpan name_contents) {
  std::string text;
  std::string last_cn;
  std::string first_value;
  for (const DerElement& rdn : read_elements(name_contents)) {
    if (rdn.tag != 0x31) continue;
    for (const DerElement& atv : read_elements(rdn.contents)) {
      const auto parts = read_elements(atv.contents);
      if (parts.size() < 2 || parts[0].tag != 0x06) continue;
      std::string value = value_text(parts[1]);
      const std::string_view label = attribute_label(parts[0].contents);
      // This runs before the label check, so even an attribute that is left out of the text can
      // serve as the fallback name. With O=Example and no CN the second result is "Example"; with
      // several CNs the last non-empty one wins.
      if (first_value.empty()) first_value = value;
      if (label == "CN") last_cn = value;
      if (label.empty()) continue;
      if (!text.empty()) text += ", ";
      text += label;
      text += '=';
      text += value;
    }
  }
  return {std::move(text), last_cn.empty() ? std::move(first_value) : std::move(last_cn)};
}

Result<signatures::ParsedCertificate> parse_certificate(ByteSpan der) {
  auto outer = read_tlv(der);
  if (!outer || outer->tag != 0x30) return std::unexpected(malformed());
  auto tbs_element = read_tlv(outer->contents);
  if (!tbs_element) return std::unexpected(malformed());
  const auto tbs = read_elements(tbs_element->contents);
  // The version is an optional [0] field, absent in v1 certificates. When it is there, the serial
  // number moves from index 0 to 1 and the public key from 5 to 6, hence the minimum of start + 6
  // elements.
  const std::size_t start = !tbs.empty() && tbs[0].tag == 0xA0 ? 1 : 0;
  if (tbs.size() < start + 6) return std::unexpected(malformed());
  const DerElement& serial = tbs[start];
  const DerElement& issuer = tbs[start + 2];
  const DerElement& validity = tbs[start + 3];
  const DerElement& subject = tbs[start + 4];

  signatures::ParsedCertificate cert;
  PV_TRY(algorithm, key_algorithm_of(tbs[start + 5]));
  cert.key_algorithm = algorithm;
  const auto dates = read_elements(validity.contents);
  cert.not_before = time_at(dates, 0);
  cert.not_after = time_at(dates, 1);
  read_extensions(tbs, cert);
  auto [subject_text, cn] = distinguished_name_text(subject.contents);
  cert.subject = std::move(subject_text);
  cert.subject_cn = std::move(cn);
  cert.issuer = distinguished_name_text(issuer.contents).first;
  // Issuer and serial number are copied octet for octet because build_signed_data puts them into
  // the signer identifier, where they have to match the certificate's own encoding.
  cert.issuer_der = raw_element_bytes(issuer);
  cert.serial_der = raw_element_bytes(serial);
  cert.serial_hex = hex_upper(serial.contents);
  // Both digests run over all of der, not just the outer element, so der should hold exactly one
  // certificate.
  cert.thumbprint_sha1 = hex_upper(crypto::sha1(der).value_or(Bytes{}));
  cert.fingerprint_sha256 = hex_upper(crypto::sha256(der).value_or(Bytes{}));
  return cert;
}

}  // namespace parvela::engine::cms
