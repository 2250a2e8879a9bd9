// The signature dictionaries of a document, with a summary of each signer's
// certificate taken from the CMS. Nothing is verified.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/document/document.h"

namespace parvela::engine::signatures {

struct CertificateDetails {
  std::string common_name;
  std::string organization;
  std::string organizational_unit;
  std::string country;
  std::string state;
  std::string locality;
  std::string email;
  std::string serial_number;
  std::string issuer_cn;
  std::string issuer_org;
};

struct SignatureRecord {
  ObjectId signature_id;
  std::string name;
  std::string reason;
  std::string location;
  std::string sub_filter;
  std::string signing_time;
  std::string contact_info;
  std::optional<std::array<std::int64_t, 4>> byte_range;
  // Cut to the CMS's outer element, without the zero fill of the hole.
  Bytes contents;
  std::optional<CertificateDetails> cert_info;
};

// Objects of Type Sig, in object order.
std::vector<SignatureRecord> list_signatures(const Document& doc);
bool has_signatures(const Document& doc);
// The signer's certificate (matched by issuer and serial, else the first
// one) of a CMS ContentInfo.
std::optional<CertificateDetails> certificate_details_from_cms(ByteSpan cms);

}  // namespace parvela::engine::signatures
