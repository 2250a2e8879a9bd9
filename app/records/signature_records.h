// The records of the digital-signature commands: saved signature images and
// their index.json, the signatures of a document, the certificates offered
// for signing (read from the store-listing script's output as well), and
// the token libraries found on this computer.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/command_error.h"
#include "app/records/json.h"
#include "engine/signatures/listing.h"

namespace parvela::app {

// One signature image saved for reuse: <id>.png beside index.json.
struct SignatureMeta {
  std::string id;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Milliseconds since 1970.
  std::uint64_t created_at = 0;

  bool operator==(const SignatureMeta&) const = default;
};

using SignatureIndex = std::vector<SignatureMeta>;

inline constexpr std::string_view kSignatureIndexFile = "index.json";

// The entry a save adds to `index` (the caller puts it at the front): the id
// is "sig-<created_at>", with "-1", "-2", ... added while that id is taken;
// a name that is blank becomes "Signature <entries + 1>", any other is kept
// exactly as given.
SignatureMeta new_signature_entry(const SignatureIndex& index, std::string_view name, std::uint32_t width,
                                  std::uint32_t height, std::uint64_t created_at);
// Milliseconds since 1970 now, 0 when the clock reads earlier.
std::uint64_t signature_time_now();

// index.json as text: a pretty array, newest first.
json::Expected<std::string> write_signature_index(const SignatureIndex& index);
// The whole text must read; any fault rejects the whole index.
json::Expected<SignatureIndex> parse_signature_index(std::string_view text);
// The index in `folder`; empty when the file is missing. Of an index that
// does not read whole, the entries that still read are kept, and every
// saved image it no longer lists comes back as "Signature <n>".
SignatureIndex load_signature_index(const std::filesystem::path& folder);
// Replaces index.json in `folder` atomically, readable by the user alone.
// An index.json that does not read is first renamed to index.json.bak.
// The error text is the system's, and the error keeps the system's kind.
std::expected<void, CommandError> store_signature_index(const std::filesystem::path& folder,
                                                        const SignatureIndex& index);

// Subject and issuer of the certificate that signed a document signature,
// as the signature listing reads them.
using CertificateDetails = engine::signatures::CertificateDetails;

// One entry of the document's signature list.
struct SignatureInfo {
  std::string name;
  std::string reason;
  std::string location;
  std::string sub_filter;
  bool has_contents = false;
  std::string signing_time;
  std::string contact_info;
  std::optional<CertificateDetails> cert_info;

  // The entry of an image signature placed since the document was opened:
  // `pages` are 1-based, `placed_at` is Unix seconds (nothing when the clock
  // read earlier than 1970).
  static SignatureInfo placed_image(std::optional<std::string_view> signer, const std::vector<std::uint64_t>& pages,
                                    std::optional<std::int64_t> placed_at);
};

// One certificate offered for signing: from the Windows stores ("windows")
// or from a PKCS#11 token ("pkcs11").
struct CertificateInfo {
  std::string subject;
  std::string issuer;
  std::string serial;
  std::string thumbprint;
  std::string not_before;
  std::string not_after;
  bool has_private_key = false;
  std::optional<std::string> store;
  bool on_token = false;
  std::string source;
  std::optional<std::string> key_algorithm;
  std::optional<std::string> module_path;
  std::optional<std::uint64_t> slot_id;
  std::optional<std::string> token_label;
  std::optional<std::string> key_id;
  bool login_required = false;

  bool operator==(const CertificateInfo&) const = default;
};

struct CertificateListResult {
  std::vector<CertificateInfo> certificates;
  std::vector<std::string> readers;
  std::optional<std::string> warning;
};

struct Pkcs11ModuleCandidate {
  std::string label;
  std::string path;
};

// One CertificateInfo from text: the snake_case keys and, for the keys the
// store-listing script prints, their PascalCase spellings.
json::Expected<CertificateInfo> parse_certificate_info(std::string_view text);

// The store-listing script's output as the listing command's result, every
// certificate marked as coming from "windows". Fails with "Failed to parse
// certificates: <json>" or "Certificate query returned no JSON. <output>".
std::expected<CertificateListResult, std::string> read_certificate_listing(std::string_view output);

// Compact JSON for the IPC answers.
json::Expected<std::string> to_json(const SignatureMeta& value, json::Style style = json::Style::Compact);
json::Expected<std::string> to_json(const SignatureIndex& value, json::Style style = json::Style::Compact);
json::Expected<std::string> to_json(const std::vector<SignatureInfo>& value, json::Style style = json::Style::Compact);
json::Expected<std::string> to_json(const CertificateInfo& value, json::Style style = json::Style::Compact);
json::Expected<std::string> to_json(const CertificateListResult& value, json::Style style = json::Style::Compact);
json::Expected<std::string> to_json(const std::vector<Pkcs11ModuleCandidate>& value,
                                    json::Style style = json::Style::Compact);

}  // namespace parvela::app
