// RFC 3161 time stamps: the request for a digest and the checks of a reply
// before its token is embedded. The token's own signature and the
// authority's certificate are not verified.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/signatures/cms_der.h"

namespace parvela::engine::cms {

// Replies past this size are refused unread.
inline constexpr std::size_t kMaxTimestampResponse = 4u << 20;
// Segments of a constructed OCTET STRING nest at most this deep.
inline constexpr unsigned kMaxOctetStringDepth = 16;

struct TimestampTokenInfo {
  Bytes token_der;        // the whole TimeStampToken (a ContentInfo)
  Bytes message_imprint;  // hashedMessage of the TSTInfo
  std::string serial_hex;
  CivilTime gen_time;
};

// TimeStampReq for a SHA-256 digest: version 1, the imprint, the nonce when
// given, certReq TRUE when asked.
Bytes build_timestamp_request(ByteSpan digest, std::optional<std::uint64_t> nonce, bool cert_req);
// Accepts a TimeStampResp or a bare TimeStampToken.
Result<TimestampTokenInfo> parse_timestamp_response(ByteSpan response, std::optional<ByteSpan> expected_digest);
Result<TimestampTokenInfo> check_timestamp_token(ByteSpan token, std::optional<ByteSpan> expected_digest);
// The octets of a primitive or constructed OCTET STRING.
std::optional<Bytes> collect_octet_string(std::uint8_t tag, ByteSpan contents, unsigned depth = 0);

}  // namespace parvela::engine::cms
