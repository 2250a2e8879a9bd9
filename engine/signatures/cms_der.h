// The DER toolkit of the certificate and CMS code: a tolerant element reader
// for certificates and time-stamp replies, the small encoders the CMS builder
// and the signers write with, and the calendar record of certificate times.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine::cms {

// A UTC date and time of day. Values read from certificates are kept as
// written, without calendar checks; field order gives order in time.
struct CivilTime {
  std::int32_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;

  auto operator<=>(const CivilTime&) const = default;
};

// One BER element inside a slice of the input.
struct DerElement {
  std::uint8_t tag = 0;
  // The contents, without the end-of-contents octets of an indefinite length.
  ByteSpan contents;
  // The whole element, from its tag octet to its last octet (end-of-contents
  // octets included).
  ByteSpan whole;
  std::size_t size() const { return whole.size(); }
};

// Deep enough for any certificate or time-stamp reply (depths 0 to 32 are
// read); indefinite lengths nest only this far, so hostile input cannot
// exhaust the stack.
inline constexpr unsigned kMaxDerDepth = 32;
inline constexpr unsigned kMaxIndefiniteDepth = 31;

// Reads one element at the start of `bytes` (BER: indefinite lengths of
// constructed elements accepted). Nothing when it cannot be read.
std::optional<DerElement> read_tlv(ByteSpan bytes, unsigned depth = 0);
// Consecutive elements from the start of `bytes`, up to the end, an
// end-of-contents marker or the first element that cannot be read.
std::vector<DerElement> read_elements(ByteSpan bytes);
// A copy of the element's complete encoding.
Bytes raw_element_bytes(const DerElement& element);

// Certificate times (UTCTime 0x17, GeneralizedTime 0x18). Anything after the
// fixed fields (fractions, Z, an offset) is ignored.
std::optional<CivilTime> parse_asn1_time(std::uint8_t tag, ByteSpan contents);
// Unsigned decimal digits only.
std::optional<std::uint32_t> parse_decimal_field(std::string_view digits);
CivilTime civil_from_unix(std::int64_t seconds);
// The proleptic Gregorian year, month and day of a day count from
// 1970-01-01.
std::array<std::int64_t, 3> civil_from_days(std::int64_t days);
// 2026-03-09T07:05:00Z
std::string format_civil_time(const CivilTime& time);

// DER writers; each returns a new encoding.
Bytes encode_tlv(std::uint8_t tag, ByteSpan contents);
// INTEGER of an unsigned big-endian value, minimal, with a 00 where the top
// bit would read as a sign.
Bytes encode_unsigned_integer(ByteSpan big_endian);
// SET OF: the encodings sorted octet by octet (a prefix first), as DER asks.
Bytes encode_set_of(std::vector<Bytes> encodings);
Bytes collect_der_contents(const std::vector<Bytes>& encodings);
// Attribute ::= SEQUENCE { OID, SET OF { value } } with one value.
Bytes encode_attribute(ByteSpan oid_contents, ByteSpan value_encoding);
Bytes algorithm_identifier(ByteSpan oid_contents);
Bytes algorithm_identifier_with_null(ByteSpan oid_contents);
// ECDSA-Sig-Value from a raw r||s pair.
Result<Bytes> ecdsa_raw_to_der(ByteSpan raw);
// DigestInfo { SHA-256 with NULL, digest }: what an RSA device signs.
Bytes digest_info_sha256(ByteSpan digest);

// Object identifier contents used by the certificate and CMS code.
namespace oid {
inline constexpr std::uint8_t kData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
inline constexpr std::uint8_t kSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
inline constexpr std::uint8_t kContentType[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03};
inline constexpr std::uint8_t kMessageDigest[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
inline constexpr std::uint8_t kSigningTime[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
inline constexpr std::uint8_t kSigningCertificateV2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                                         0x01, 0x09, 0x10, 0x02, 0x2F};
inline constexpr std::uint8_t kTimeStampToken[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                                   0x01, 0x09, 0x10, 0x02, 0x0E};
inline constexpr std::uint8_t kTstInfo[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04};
inline constexpr std::uint8_t kSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
inline constexpr std::uint8_t kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
inline constexpr std::uint8_t kEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
inline constexpr std::uint8_t kEcdsaWithSha256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
inline constexpr std::uint8_t kP256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
inline constexpr std::uint8_t kP384[] = {0x2B, 0x81, 0x04, 0x00, 0x22};
inline constexpr std::uint8_t kP521[] = {0x2B, 0x81, 0x04, 0x00, 0x23};
inline constexpr std::uint8_t kEmail[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
}  // namespace oid

bool same_bytes(ByteSpan a, ByteSpan b);

}  // namespace parvela::engine::cms
