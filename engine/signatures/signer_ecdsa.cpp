/*
 * Computes an ECDSA signature whose nonce comes from the private scalar and the digest. An HMAC
 * state of two values, K and V, is seeded from both, and nonce candidates are drawn from it until
 * one gives a usable r and s. The order of the HMAC calls, their separator octets and the padded
 * widths all feed the nonce, so changing one of them changes every signature.
 */
#include "engine/signatures/signer_ecdsa.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>

#include <memory>
#include <string>

#include "engine/signatures/cms_der.h"
#include "engine/crypto/crypto.h"

namespace parvela::engine::signatures {
namespace {

// Each retry draws a fresh candidate; reaching this many means the curve
// order is wrong, not bad luck (a retry has probability about 2^-128).
constexpr int kMaxNonceAttempts = 16;
// The output size of SHA-256, which is also the length of K and V.
constexpr std::size_t kHmacSize = 32;

// Clears the number before freeing it, since the private scalar, the nonce and its inverse are
// held through this deleter.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BigNum = std::unique_ptr<BIGNUM, BnFree>;
struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// Secret bytes wiped when they go out of scope.
struct Secret {
  Bytes bytes;
  explicit Secret(std::size_t n = 0) : bytes(n) {}
  ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
};

std::unexpected<PdfError> failure(const char* what) {
  return std::unexpected(PdfError::other(
      std::string("ECDSA signing failed: ") + crypto::last_error_text(what)));
}

// HMAC-SHA-256 of the concatenated parts, into `out`.
bool hmac(const Secret& key, std::initializer_list<ByteSpan> parts, Secret& out) {
  // Held as a Secret because the parts can include the private scalar.
  Secret joined;
  for (ByteSpan p : parts) joined.bytes.insert(joined.bytes.end(), p.begin(), p.end());
  out.bytes.resize(kHmacSize);
  unsigned int size = 0;
  return HMAC(EVP_sha256(), key.bytes.data(), static_cast<int>(key.bytes.size()), joined.bytes.data(),
              joined.bytes.size(), out.bytes.data(), &size) != nullptr &&
         size == kHmacSize;
}

// The leftmost bits of a value as wide as the group order. Orders here are
// whole octets wide, so that is the leftmost `octets` octets.
BigNum bits2int(ByteSpan bytes, std::size_t octets) {
  // A shorter value is kept whole: a 32-octet digest stays as it is for P-384, whose order has 48
  // octets.
  if (bytes.size() > octets) bytes = bytes.first(octets);
  return BigNum(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

}  // namespace

Result<Bytes> ecdsa_sign_deterministic(EcdsaCurve curve, ByteSpan private_scalar, ByteSpan digest) {
  const int nid = curve == EcdsaCurve::P256 ? NID_X9_62_prime256v1 : NID_secp384r1;
  std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(nid));
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!group || !ctx) return failure("cannot set up the curve");
  const BIGNUM* order = EC_GROUP_get0_order(group.get());
  const std::size_t rlen = static_cast<std::size_t>(BN_num_bytes(order));

  // Taken from OpenSSL's secure heap when the process has set one up.
  BigNum d(BN_secure_new());
  if (!d || BN_bin2bn(private_scalar.data(), static_cast<int>(private_scalar.size()), d.get()) == nullptr) {
    return failure("cannot read the private key");
  }
  // Asks OpenSSL for its constant-time code in the operations that honour the flag, so it is set
  // before the scalar enters any arithmetic.
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  // A valid scalar lies between 1 and the order minus 1.
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), order) >= 0) {
    return std::unexpected(PdfError::malformed("ECDSA signing failed: private key out of range"));
  }
  // The digest is reduced modulo the order once, and the same h goes into the nonce derivation and
  // into s.
  BigNum e = bits2int(digest, rlen);
  BigNum h(BN_new());
  if (!e || !h || BN_nnmod(h.get(), e.get(), order, ctx.get()) != 1) return failure("cannot reduce the digest");

  // Both are padded on the left to the width of the order. Without the padding, a scalar with a
  // leading zero octet would change the HMAC input and thus the nonce.
  Secret x(rlen);
  Bytes h1(rlen);
  BN_bn2binpad(d.get(), x.bytes.data(), static_cast<int>(rlen));
  BN_bn2binpad(h.get(), h1.data(), static_cast<int>(rlen));

  Secret k_key(kHmacSize);  // K, all zero octets
  Secret v(kHmacSize);      // V, all 01 octets
  std::fill(v.bytes.begin(), v.bytes.end(), std::uint8_t{1});
  const std::uint8_t zero[1] = {0};
  const std::uint8_t one[1] = {1};
  Secret next;
  // K and V are refreshed twice, with separator 00 and then 01. Each result goes to next and is
  // swapped in, so a value is not overwritten while it is being read. After a failure the
  // remaining HMAC calls are skipped, and one check at the end suffices.
  bool ok = hmac(k_key, {v.bytes, zero, x.bytes, h1}, next);
  k_key.bytes.swap(next.bytes);
  ok = ok && hmac(k_key, {v.bytes}, next);
  v.bytes.swap(next.bytes);
  ok = ok && hmac(k_key, {v.bytes, one, x.bytes, h1}, next);
  k_key.bytes.swap(next.bytes);
  ok = ok && hmac(k_key, {v.bytes}, next);
  v.bytes.swap(next.bytes);
  if (!ok) return failure("nonce derivation failed");

  std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group.get()));
  BigNum r(BN_new()), s(BN_new()), px(BN_new()), kinv(BN_secure_new()), t(BN_secure_new());
  if (!point || !r || !s || !px || !kinv || !t) return failure("out of memory");
  for (int attempt = 0; attempt < kMaxNonceAttempts; ++attempt) {
    Secret candidate;
    // P-256 needs one 32-octet block. P-384 needs 48 octets, so two blocks are drawn and the first
    // 48 of the 64 are used.
    while (candidate.bytes.size() < rlen) {
      if (!hmac(k_key, {v.bytes}, next)) return failure("nonce derivation failed");
      v.bytes.swap(next.bytes);
      candidate.bytes.insert(candidate.bytes.end(), v.bytes.begin(), v.bytes.end());
    }
    BigNum k(BN_secure_new());
    if (!k || BN_bin2bn(candidate.bytes.data(), static_cast<int>(rlen), k.get()) == nullptr) {
      return failure("out of memory");
    }
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    // A candidate outside the range is discarded, not reduced modulo the order, because a
    // reduction would make some nonces more likely than others.
    if (!BN_is_zero(k.get()) && BN_cmp(k.get(), order) < 0) {
      // r = (kG).x mod n; s = k^-1 (e + r d) mod n.
      if (EC_POINT_mul(group.get(), point.get(), k.get(), nullptr, nullptr, ctx.get()) != 1 ||
          EC_POINT_get_affine_coordinates(group.get(), point.get(), px.get(), nullptr, ctx.get()) != 1 ||
          BN_nnmod(r.get(), px.get(), order, ctx.get()) != 1 ||
          BN_mod_inverse(kinv.get(), k.get(), order, ctx.get()) == nullptr ||
          BN_mod_mul(t.get(), r.get(), d.get(), order, ctx.get()) != 1 ||
          BN_mod_add(t.get(), t.get(), h.get(), order, ctx.get()) != 1 ||
          BN_mod_mul(s.get(), t.get(), kinv.get(), order, ctx.get()) != 1) {
        return failure("arithmetic failed");
      }
      // A zero r or s is not a valid signature; the loop then goes on to the next candidate.
      if (!BN_is_zero(r.get()) && !BN_is_zero(s.get())) {
        // Both halves have the full width, so the raw pair can be split in the middle when it is
        // turned into DER.
        Bytes rs(2 * rlen);
        BN_bn2binpad(r.get(), rs.data(), static_cast<int>(rlen));
        BN_bn2binpad(s.get(), rs.data() + rlen, static_cast<int>(rlen));
        return cms::ecdsa_raw_to_der(rs);
      }
    }
    // Reached only when a candidate was rejected. RFC 6979 prescribes this step before the next
    // draw, so a retry still agrees with other implementations.
    if (!hmac(k_key, {v.bytes, zero}, next)) return failure("nonce derivation failed");
    k_key.bytes.swap(next.bytes);
    if (!hmac(k_key, {v.bytes}, next)) return failure("nonce derivation failed");
    v.bytes.swap(next.bytes);
  }
  return std::unexpected(PdfError::other("ECDSA signing failed: no usable nonce"));
}

}  // namespace parvela::engine::signatures
