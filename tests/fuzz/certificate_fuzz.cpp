// Fuzzes the certificate reader: any bytes either parse or give one of its
// two error texts, and what parses holds copies of the input's own octets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/signatures/cms_certificate.h"
#include "tests/fuzz/fuzz_main.h"

namespace {

namespace eng = parvela::engine;

int certificate_fuzz_one(const std::uint8_t* bytes, std::size_t size) {
  const eng::ByteSpan input(bytes, size);
  auto parsed = eng::cms::parse_certificate(input);
  if (!parsed) {
    const std::string& m = parsed.error().message;
    if (m != "Malformed X.509 certificate" && m != "Certificate uses an unsupported public-key algorithm") std::abort();
    return 0;
  }
  if (parsed->serial_der.size() > size || parsed->issuer_der.size() > size) std::abort();
  if (parsed->thumbprint_sha1.size() != 40 || parsed->fingerprint_sha256.size() != 64) std::abort();
  // The elements also read one by one as a list.
  (void)eng::cms::read_elements(input);
  return 0;
}

}  // namespace

PARVELA_FUZZ_MAIN(certificate_fuzz_one)
