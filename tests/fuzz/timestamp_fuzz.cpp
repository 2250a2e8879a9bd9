// Fuzzes the time-stamp reply checks. The first byte picks the path (a reply
// or a bare token) and whether a digest is expected; the rest is the reply.
// A reply that passes must carry the expected imprint.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "engine/signatures/cms_timestamp.h"
#include "tests/fuzz/fuzz_main.h"

namespace {

namespace eng = parvela::engine;

int timestamp_fuzz_one(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = bytes[0];
  const eng::ByteSpan data(bytes + 1, size - 1);
  const eng::Bytes digest(32, 0x5A);
  std::optional<eng::ByteSpan> expected;
  if (mode & 2) expected = eng::ByteSpan(digest);
  auto info = mode & 1 ? eng::cms::check_timestamp_token(data, expected)
                       : eng::cms::parse_timestamp_response(data, expected);
  if (!info) {
    if (!info.error().message.starts_with("RFC 3161")) std::abort();
    return 0;
  }
  if (expected && info->message_imprint != digest) std::abort();
  if (info->token_der.size() > data.size()) std::abort();
  return 0;
}

}  // namespace

PARVELA_FUZZ_MAIN(timestamp_fuzz_one)
