// The engine's cryptographic primitives: digests, ciphers, random bytes,
// wiping secrets and checking a certificate's signature. The security handler
// and the signature code both call these; no OpenSSL header reaches other
// files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine::crypto {

// Overwrites secret bytes before their memory is released.
void wipe(Bytes& bytes);
void wipe(std::string& text);
// Compares without stopping at the first difference; spans of different
// lengths are unequal.
bool constant_time_equal(ByteSpan a, ByteSpan b);

// MD5 fed in pieces.
class Md5 {
 public:
  void update(ByteSpan data);
  Bytes finish();

 private:
  void block();

  std::array<std::uint32_t, 4> state_ = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t filled_ = 0;
  std::uint64_t total_ = 0;
};

// Digests.
Bytes md5(ByteSpan data);
Result<Bytes> sha1(ByteSpan data);
Result<Bytes> sha256(ByteSpan data);
Result<Bytes> sha384(ByteSpan data);
Result<Bytes> sha512(ByteSpan data);

// Encrypts and decrypts alike; an empty key leaves the data as it is.
Bytes rc4(ByteSpan key, ByteSpan data);

// AES without padding over whole blocks. The ECB mode takes no IV.
enum class AesMode : std::uint8_t { Cbc128, Cbc256, Ecb256 };
// The CBC mode of a 16- or 32-byte key; nothing for other lengths.
std::optional<AesMode> aes_cbc_mode(std::size_t key_length);
Result<Bytes> aes_blocks(AesMode mode, ByteSpan key, ByteSpan iv, ByteSpan data, bool encrypt);
// IV in front, CBC, PKCS#7 padding; the key length picks AES-128 or AES-256.
Result<Bytes> aes_cbc_decrypt(ByteSpan key, ByteSpan data);
// A fresh random IV in front of the ciphertext.
Result<Bytes> aes_cbc_encrypt(ByteSpan key, ByteSpan data);

Result<Bytes> random_bytes(std::size_t count);

// Whether `signature` is a valid SHA-256 signature of `data` under the public
// key of the DER certificate (RSA PKCS#1 v1.5 or a DER ECDSA value).
bool verify_with_certificate(ByteSpan certificate_der, ByteSpan data, ByteSpan signature);
// OpenSSL's text for the most recent error on this thread, emptying the
// queue; `fallback` when there is none.
std::string last_error_text(const char* fallback);

}  // namespace parvela::engine::crypto
