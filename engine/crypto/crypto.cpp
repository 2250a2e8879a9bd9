/*
 * Provides the engine's AES, digests, random bytes and signature check through OpenSSL, and
 * computes MD5 and RC4 itself. aes_cbc_encrypt and aes_cbc_decrypt are the two ends of one format,
 * a 16-byte IV followed by padded ciphertext; both choose the mode by key length and handle the
 * padding themselves, because aes_blocks works on whole blocks only. Md5 takes its input in pieces
 * of any length through update and must be closed by a single finish. OpenSSL keeps its errors in
 * a queue per thread, which verify_with_certificate clears and last_error_text drains.
 */
#include "engine/crypto/crypto.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <utility>

#include "engine/syntax/log.h"

namespace parvela::engine::crypto {
namespace {

constexpr std::size_t kAesBlock = 16;

void append(Bytes& out, ByteSpan bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void append_le32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// `c` must be 1 to 31, since a shift by 32 is undefined; the MD5 shifts lie between 4 and 23.
std::uint32_t rotl(std::uint32_t x, unsigned c) { return (x << c) | (x >> (32 - c)); }

// ---- OpenSSL wrappers ---------------------------------------------------------

class CipherContext {
 public:
  CipherContext() : ctx_(EVP_CIPHER_CTX_new()) {}
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx_); }
  // The context is freed by its one owner; a copy would free it twice.
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
  EVP_CIPHER_CTX* get() const { return ctx_; }

 private:
  EVP_CIPHER_CTX* ctx_;
};

PdfError crypto_failure(std::string_view what) { return PdfError::encryption(std::string(what)); }

const EVP_CIPHER* aes_cipher(AesMode mode) {
  switch (mode) {
    case AesMode::Cbc128: return EVP_aes_128_cbc();
    case AesMode::Cbc256: return EVP_aes_256_cbc();
    case AesMode::Ecb256: return EVP_aes_256_ecb();
  }
  // Reached only by a value outside the enumerators.
  return nullptr;
}

Result<Bytes> digest(const EVP_MD* md, ByteSpan data) {
  // Room for the longest digest, cut afterwards to the length OpenSSL reports: 20 bytes for SHA-1,
  // 64 for SHA-512.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1) {
    return std::unexpected(crypto_failure("digest failed"));
  }
  out.resize(length);
  return out;
}

}  // namespace

// ---- MD5 (RFC 1321) ---------------------------------------------------------

void Md5::update(ByteSpan data) {
  // This also counts the padding that finish sends through here, which is why finish takes the bit
  // length before it pads.
  total_ += data.size();
  for (std::uint8_t b : data) {
    buffer_[filled_++] = b;
    if (filled_ == buffer_.size()) {
      block();
      filled_ = 0;
    }
  }
}

// Pads with 0x80 and zeros up to byte 56 of a block, then fills the last 8 bytes with the message
// length in bits. A 55-byte message needs no zeros and ends in one block; one of 56 bytes has no
// room left for the length and runs into a second. The state is not reset, so each message needs a
// fresh object.
Bytes Md5::finish() {
  const std::uint64_t bits = total_ * 8;
  const std::uint8_t one = 0x80;
  update(ByteSpan(&one, 1));
  const std::uint8_t zero = 0;
  while (filled_ != 56) update(ByteSpan(&zero, 1));
  std::array<std::uint8_t, 8> length{};
  // MD5 writes the length low byte first.
  for (int i = 0; i < 8; ++i) length[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  update(length);
  Bytes out;
  for (std::uint32_t word : state_) append_le32(out, word);
  buffer_.fill(0);
  return out;
}

void Md5::block() {
  static constexpr std::array<std::uint32_t, 64> kSine = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static constexpr std::array<unsigned, 16> kShift = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
  std::array<std::uint32_t, 16> m{};
  for (std::size_t i = 0; i < 16; ++i) {
    // Words are assembled low byte first by shifts, so the result does not depend on the byte
    // order of the machine.
    m[i] = static_cast<std::uint32_t>(buffer_[4 * i]) | (static_cast<std::uint32_t>(buffer_[4 * i + 1]) << 8) |
           (static_cast<std::uint32_t>(buffer_[4 * i + 2]) << 16) |
           (static_cast<std::uint32_t>(buffer_[4 * i + 3]) << 24);
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (std::size_t i = 0; i < 64; ++i) {
    std::uint32_t f = 0;
    std::size_t g = 0;
    switch (i / 16) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    // Each round of 16 steps cycles through its own four shifts. Step 17 is in round 1, so it
    // reads word (5 * 17 + 1) % 16 = 6 and rotates by kShift[5] = 9.
    const std::uint32_t next = b + rotl(a + f + kSine[i] + m[g], kShift[(i / 16) * 4 + i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding to the old state, rather than replacing it, chains this block to those before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

// ---- Public primitives ----------------------------------------------------------

std::optional<AesMode> aes_cbc_mode(std::size_t key_length) {
  // A 24-byte key has no mode here and gives nullopt, which the callers report as unsupported.
  if (key_length == 16) return AesMode::Cbc128;
  if (key_length == 32) return AesMode::Cbc256;
  return std::nullopt;
}

// The key length is not checked here, so it must fit the mode: 16 bytes for Cbc128, 32 for the
// other two. A non-empty `iv` must hold 16 bytes, as OpenSSL reads a full block from it.
Result<Bytes> aes_blocks(AesMode mode, ByteSpan key, ByteSpan iv, ByteSpan data, bool encrypt) {
  // OpenSSL takes the length as an int, and the output buffer is one block longer than the data,
  // so the limit leaves space for that block.
  if (data.size() % kAesBlock != 0 || data.size() > static_cast<std::size_t>(INT_MAX) - kAesBlock) {
    return std::unexpected(crypto_failure("AES data is not a whole number of blocks"));
  }
  CipherContext ctx;
  if (!ctx.get()) return std::unexpected(crypto_failure("no cipher context"));
  if (EVP_CipherInit_ex(ctx.get(), aes_cipher(mode), nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return std::unexpected(crypto_failure("AES setup failed"));
  }
  Bytes out(data.size() + kAesBlock);
  int written = 0;
  int last = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1) {
    return std::unexpected(crypto_failure("AES failed"));
  }
  out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
  return out;
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
// again. The size stays as it was; only the contents become zero.
void wipe(Bytes& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

bool constant_time_equal(ByteSpan a, ByteSpan b) {
  // CRYPTO_memcmp takes the same time wherever the bytes differ. Unequal lengths return at once,
  // so the length itself is not hidden.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Bytes md5(ByteSpan data) {
  Md5 h;
  h.update(data);
  return h.finish();
}

Result<Bytes> sha1(ByteSpan data) { return digest(EVP_sha1(), data); }
Result<Bytes> sha256(ByteSpan data) { return digest(EVP_sha256(), data); }
Result<Bytes> sha384(ByteSpan data) { return digest(EVP_sha384(), data); }
Result<Bytes> sha512(ByteSpan data) { return digest(EVP_sha512(), data); }

// Encrypts and decrypts alike, since the key stream is XORed onto the data.
Bytes rc4(ByteSpan key, ByteSpan data) {
  Bytes out(data.begin(), data.end());
  // Without this, the modulo by the key length below would divide by zero; the data comes back
  // unchanged.
  if (key.empty()) return out;
  std::array<std::uint8_t, 256> s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i);
  std::uint8_t j = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The key repeats as needed, so a 5-byte key supplies key[2] at i = 7. The casts to 8 bits
    // keep every index within the 256 entries.
    j = static_cast<std::uint8_t>(j + s[i] + key[i % key.size()]);
    std::swap(s[i], s[j]);
  }
  std::uint8_t x = 0;
  std::uint8_t y = 0;
  for (auto& b : out) {
    x = static_cast<std::uint8_t>(x + 1);
    y = static_cast<std::uint8_t>(y + s[x]);
    std::swap(s[x], s[y]);
    b ^= s[static_cast<std::uint8_t>(s[x] + s[y])];
  }
  OPENSSL_cleanse(s.data(), s.size());
  return out;
}

Result<Bytes> random_bytes(std::size_t count) {
  Bytes out(count);
  if (count > static_cast<std::size_t>(INT_MAX) || RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    return std::unexpected(crypto_failure("no random bytes available"));
  }
  return out;
}

Result<Bytes> aes_cbc_decrypt(ByteSpan key, ByteSpan data) {
  if (data.size() < kAesBlock) return std::unexpected(PdfError::malformed("AES ciphertext too short (need IV)"));
  const std::optional<AesMode> mode = aes_cbc_mode(key.size());
  if (!mode) return std::unexpected(PdfError::unsupported(fmt::format("Unsupported AES key length: {}", key.size())));
  const PdfError padding_error =
      PdfError::malformed(key.size() == 16 ? "AES-128 decryption/padding error" : "AES-256 decryption/padding error");
  ByteSpan iv = data.first(kAesBlock);
  ByteSpan body = data.subspan(kAesBlock);
  // Even an empty plaintext is padded to a full block, so an IV alone is not valid input.
  if (body.empty() || body.size() % kAesBlock != 0) return std::unexpected(padding_error);
  auto plain = aes_blocks(*mode, key, iv, body, false);
  if (!plain || plain->empty()) return std::unexpected(padding_error);
  const std::uint8_t t = plain->back();
  // The range check has to come first: it keeps `end() - t` inside the plaintext, which holds at
  // least one block. With 32 bytes ending in 5, the last five must all be 5, and 27 bytes remain.
  if (t < 1 || t > kAesBlock) return std::unexpected(padding_error);
  if (!std::all_of(plain->end() - t, plain->end(), [t](std::uint8_t b) { return b == t; })) {
    return std::unexpected(padding_error);
  }
  plain->resize(plain->size() - t);
  return plain;
}

Result<Bytes> aes_cbc_encrypt(ByteSpan key, ByteSpan data) {
  const std::optional<AesMode> mode = aes_cbc_mode(key.size());
  if (!mode) {
    log::error(log::kEncryption, fmt::format("AES key must be 16 or 32 bytes, got {}", key.size()));
    return std::unexpected(PdfError::unsupported(fmt::format("Unsupported AES key length: {}", key.size())));
  }
  Bytes padded(data.begin(), data.end());
  // Runs from 1 to 16 and is never 0, so decryption always finds a count in the last byte: 20
  // bytes get 12 more, and 16 bytes get a whole extra block.
  const auto pad = static_cast<std::uint8_t>(kAesBlock - data.size() % kAesBlock);
  padded.insert(padded.end(), pad, pad);
  // A new IV for each call makes equal plaintexts encrypt differently; it is put in front of the
  // ciphertext because decryption needs it.
  PV_TRY(iv, random_bytes(kAesBlock));
  PV_TRY(body, aes_blocks(*mode, key, iv, padded, true));
  Bytes out = std::move(iv);
  append(out, body);
  return out;
}

// True means only that the certificate's public key fits this SHA-256 signature over `data`. The
// certificate's dates, issuer and purpose are not looked at.
bool verify_with_certificate(ByteSpan certificate_der, ByteSpan data, ByteSpan signature) {
  // d2i_X509 moves the pointer it is given, so it gets a copy.
  const unsigned char* p = certificate_der.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      d2i_X509(nullptr, &p, static_cast<long>(certificate_der.size())), X509_free);
  if (!cert) {
    ERR_clear_error();
    return false;
  }
  // Borrowed from `cert`, so it is not freed here and must not outlive it.
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const bool ok = key != nullptr && ctx &&
                  EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
  // Failures leave entries in the queue that last_error_text would later report for some other
  // operation.
  ERR_clear_error();
  return ok;
}

// The queue gives the oldest error first, so the loop keeps the newest. It is empty afterwards,
// and a second call returns `fallback`, which must not be null.
std::string last_error_text(const char* fallback) {
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return fallback;
  const char* reason = ERR_reason_error_string(last);
  if (reason != nullptr) return reason;
  // Some codes have no reason text; they are formatted with their number, cut to fit the buffer.
  char buffer[256];
  ERR_error_string_n(last, buffer, sizeof buffer);
  return buffer;
}

}  // namespace parvela::engine::crypto
