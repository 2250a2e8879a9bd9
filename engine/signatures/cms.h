// The detached CMS SignedData a PDF signature carries: signed attributes
// (contentType, signingTime, messageDigest, signingCertificateV2) signed by a
// Signer, its certificates, and optionally an RFC 3161 time-stamp token.
#pragma once

#include <optional>

#include "engine/signatures/cms_certificate.h"
#include "engine/signatures/cms_der.h"
#include "engine/signatures/signer.h"

namespace parvela::engine::cms {

// Sends a TimeStampReq somewhere and returns the TimeStampResp.
class TimestampProvider {
 public:
  virtual ~TimestampProvider() = default;
  virtual Result<Bytes> request_timestamp(ByteSpan request_der) = 0;
};

// The ContentInfo bytes. `message_digest` is the SHA-256 of the signed
// content. The signer's answer is checked against its certificate before
// anything is assembled.
Result<Bytes> build_signed_data(signatures::Signer& signer, ByteSpan message_digest,
                                std::optional<CivilTime> signing_time, TimestampProvider* timestamps = nullptr);

// signingTime value: UTCTime for 1950 to 2049, else GeneralizedTime.
Bytes encode_signing_time(const CivilTime& time);

}  // namespace parvela::engine::cms
