// Signing an open document: the signature dictionary and its fields are
// added to a copy, the copy is written with a reserved hole for the CMS, and
// the CMS over every byte outside the hole is written into it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/document/document.h"
#include "engine/signatures/cms_der.h"
#include "engine/signatures/signer.h"

namespace parvela::engine::signatures {

inline constexpr std::size_t kReservedSignatureBytes = 16384;
inline constexpr std::size_t kHoleDigits = 2 * kReservedSignatureBytes;
inline constexpr std::string_view kByteRangePlaceholder = "[0 9999999999 9999999999 9999999999]";
inline constexpr std::int64_t kByteRangePlaceholderValue = 9999999999;
inline constexpr std::int64_t kWidgetFlags = 132;  // print + locked
inline constexpr std::string_view kDefaultAppearance = "/Helv 0 Tf 0 g";
inline constexpr std::int64_t kSigFlags = 3;  // signatures exist, append only
inline constexpr std::int32_t kMaxUtcOffsetMinutes = 840;

struct SigningTime {
  cms::CivilTime utc;
  // Minutes that local time is ahead of UTC.
  std::optional<std::int32_t> utc_offset_minutes;
};

enum class SignatureSubFilter : std::uint8_t { Pkcs7Detached = 0, Pkcs7Sha1 = 1, CadesDetached = 2 };

struct SignOptions {
  std::string name;
  std::string reason;
  std::string location;
  std::string contact_info;
  std::optional<SigningTime> signing_time;
  SignatureSubFilter sub_filter = SignatureSubFilter::Pkcs7Detached;

  // A copy whose signing time carries `minutes`, clamped to -840..840.
  SignOptions with_utc_offset(std::int32_t minutes) const;
};

// One visible signature: the page (0-based) and its box in the page's
// unrotated user space, corners in any order.
struct SignaturePlacement {
  std::uint64_t page_index = 0;
  std::array<double, 4> rect{};
};

struct PreparedSignature {
  Bytes bytes;
  std::array<std::uint64_t, 4> byte_range{};
  ObjectId signature_id;
};

// Adds the signature and its fields to `doc` and writes it with the hole.
// A protected document is written under its own protection (handler,
// revision, key and permissions); the hole is left in the clear. Changes `doc` even when it fails: run it on a copy.
Result<PreparedSignature> prepare_signature(Document& doc, const SignOptions& options,
                                            const std::vector<SignaturePlacement>& placements);

std::string format_pdf_date(const cms::CivilTime& utc, std::optional<std::int32_t> offset_minutes);
cms::CivilTime shift_date_time(const cms::CivilTime& utc, std::int32_t minutes);

// The bytes covered by the byte range; a segment outside the file adds
// nothing.
Bytes byte_range_data(const PreparedSignature& prepared);
Bytes byte_range_digest(const PreparedSignature& prepared);
// Checks the range against the file and the hole before anything is
// digested.
Result<void> check_byte_range(const PreparedSignature& prepared);
Result<Bytes> embed_signature_hex(PreparedSignature prepared, ByteSpan cms);
Result<Bytes> sign_prepared(PreparedSignature prepared, Signer& signer, std::optional<cms::CivilTime> signing_time);

}  // namespace parvela::engine::signatures
