/*
 * Writes RFC 3161 time-stamp requests and takes the replies apart. parse_timestamp_response deals
 * with the reply's status and passes the token to check_timestamp_token, which descends through
 * ContentInfo, SignedData and the encapsulated octets to TSTInfo. Each level is checked for enough
 * elements before it is indexed, and a mismatch ends in a service error naming the level. The
 * result owns its bytes, because the elements read on the way point into the reply or into a local
 * buffer.
 */
#include "engine/signatures/cms_timestamp.h"

#include <fmt/format.h>

#include "engine/document/writer.h"

namespace parvela::engine::cms {
namespace {

std::unexpected<PdfError> fail(const char* text) { return std::unexpected(PdfError::service(text)); }

}  // namespace

Bytes build_timestamp_request(ByteSpan digest, std::optional<std::uint64_t> nonce, bool cert_req) {
  std::vector<Bytes> fields;
  fields.push_back({0x02, 0x01, 0x01});
  fields.push_back(encode_tlv(0x30, collect_der_contents({algorithm_identifier_with_null(oid::kSha256),
                                                          encode_tlv(0x04, digest)})));
  if (nonce) {
    std::uint8_t octets[8];
    // The nonce is laid out big-endian in eight octets; encode_unsigned_integer then drops the
    // leading zeros, so a nonce of 1 is written as 02 01 01.
    for (int i = 0; i < 8; ++i) octets[i] = static_cast<std::uint8_t>(*nonce >> (56 - 8 * i));
    fields.push_back(encode_unsigned_integer(octets));
  }
  // certReq defaults to FALSE, and DER leaves default values out, so the field is written only
  // when it is TRUE.
  if (cert_req) fields.push_back({0x01, 0x01, 0xFF});
  return encode_tlv(0x30, collect_der_contents(fields));
}

// Flattens an OCTET STRING. BER may split one into a constructed form (0x24) whose segments are
// strings themselves, possibly nested; they are joined in order. A segment of another type, or
// nesting beyond the limit, voids the whole result.
std::optional<Bytes> collect_octet_string(std::uint8_t tag, ByteSpan contents, unsigned depth) {
  if (depth > kMaxOctetStringDepth) return std::nullopt;
  if (tag == 0x04) return Bytes(contents.begin(), contents.end());
  if (tag != 0x24) return std::nullopt;
  Bytes out;
  for (const DerElement& segment : read_elements(contents)) {
    auto part = collect_octet_string(segment.tag, segment.contents, depth + 1);
    if (!part) return std::nullopt;
    out.insert(out.end(), part->begin(), part->end());
  }
  return out;
}

Result<TimestampTokenInfo> parse_timestamp_response(ByteSpan response, std::optional<ByteSpan> expected_digest) {
  if (response.empty() || response.size() > kMaxTimestampResponse) {
    return fail("RFC 3161 timestamp response is empty or exceeds 4 MiB limit");
  }
  auto outer = read_tlv(response);
  if (!outer) return fail("RFC 3161: malformed outer TLV");
  if (outer->tag != 0x30) return fail("RFC 3161: expected SEQUENCE");
  const auto fields = read_elements(outer->contents);
  if (fields.empty()) return fail("RFC 3161: missing PKIStatusInfo");
  // A full response starts with a status SEQUENCE, whereas a bare token starts with its content
  // type identifier. Such a token is accepted directly, without a status to look at.
  if (fields[0].tag == 0x06) return check_timestamp_token(outer->whole, expected_digest);
  const auto status_info = read_elements(fields[0].contents);
  // A missing or empty status counts as 2, a rejection. Only 0 (granted) and 1 (granted with
  // modifications) go on to the token.
  unsigned status = 2;
  if (!status_info.empty() && !status_info[0].contents.empty()) status = status_info[0].contents[0];
  if (status >= 2) {
    return std::unexpected(PdfError::service(fmt::format("RFC 3161: TSA rejected request with status {}", status)));
  }
  if (fields.size() < 2) return fail("RFC 3161: response contains no TimeStampToken");
  return check_timestamp_token(fields[1].whole, expected_digest);
}

Result<TimestampTokenInfo> check_timestamp_token(ByteSpan token, std::optional<ByteSpan> expected_digest) {
  auto content_info = read_tlv(token);
  if (!content_info) return fail("RFC 3161: malformed TimeStampToken");
  const auto ci = read_elements(content_info->contents);
  // The octets of the identifier are compared, then the [0] wrapper around the SignedData is
  // required.
  if (ci.size() < 2 || ci[0].tag != 0x06 || !same_bytes(ci[0].contents, oid::kSignedData) || ci[1].tag != 0xA0) {
    return fail("RFC 3161: TimeStampToken is not CMS SignedData");
  }
  auto signed_data = read_tlv(ci[1].contents);
  if (!signed_data) return fail("RFC 3161: malformed SignedData");
  const auto sd = read_elements(signed_data->contents);
  // Version and digest algorithms come first, so the encapsulated content is the third element.
  if (sd.size() < 3) return fail("RFC 3161: missing encapContentInfo");
  const auto encap = read_elements(sd[2].contents);
  if (encap.empty() || encap[0].tag != 0x06 || !same_bytes(encap[0].contents, oid::kTstInfo)) {
    return fail("RFC 3161: encapContentInfo is not id-ct-TSTInfo");
  }
  if (encap.size() < 2) return fail("RFC 3161: missing TSTInfo eContent");
  auto octet_string = read_tlv(encap[1].contents);
  if (!octet_string) return fail("RFC 3161: malformed TSTInfo OCTET STRING");
  auto octets = collect_octet_string(octet_string->tag, octet_string->contents);
  if (!octets) return fail("RFC 3161: invalid TSTInfo octets");
  // The elements read from here on are slices of octets, so that buffer has to stay alive until
  // the fields are copied into info.
  auto tst_element = read_tlv(*octets);
  if (!tst_element) return fail("RFC 3161: malformed TSTInfo SEQUENCE");
  const auto tst = read_elements(tst_element->contents);
  // Version, policy, imprint, serial number and time are the five mandatory leading fields;
  // optional ones after them are ignored.
  if (tst.size() < 5) return fail("RFC 3161: truncated TSTInfo");
  const auto imprint = read_elements(tst[2].contents);
  if (imprint.size() < 2) return fail("RFC 3161: missing imprint octets");
  // Without an expected digest the comparison is skipped, and the caller can compare
  // message_imprint itself.
  if (expected_digest && !same_bytes(imprint[1].contents, *expected_digest)) {
    return fail("RFC 3161: TSTInfo messageImprint does not match signature digest");
  }
  TimestampTokenInfo info;
  info.serial_hex = hex_upper(tst[3].contents);
  auto gen_time = parse_asn1_time(tst[4].tag, tst[4].contents);
  if (!gen_time) return fail("RFC 3161: invalid TSTInfo genTime");
  info.gen_time = *gen_time;
  info.message_imprint.assign(imprint[1].contents.begin(), imprint[1].contents.end());
  // The token is kept exactly as received, because timestamp_attributes embeds these bytes in the
  // signature and re-encoding could break the token's own signature.
  info.token_der.assign(token.begin(), token.end());
  return info;
}

}  // namespace parvela::engine::cms
