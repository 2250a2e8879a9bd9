/*
 * Opens a PKCS#12 file with OpenSSL and signs with the first private key in it. Loading settles
 * the password against the MAC, gathers keys and certificates from the bags, ties the key to a
 * certificate and returns a signer only when the two belong together. The password's form must be
 * settled before any bag is decrypted, because the same object serves both steps. Signing lets
 * OpenSSL hash and sign for RSA, but hashes first and uses the deterministic routine for elliptic
 * curves. OpenSSL keeps errors in a queue, which is cleared wherever a leftover entry could be
 * reported as the cause of a later failure.
 */
#include "engine/signatures/signer_pfx.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <mutex>
#include <string>

#include "engine/crypto/crypto.h"
#include "engine/signatures/signer_ecdsa.h"

namespace parvela::engine::signatures {

// The pointer stays null until loading succeeds. EVP_PKEY_free accepts null, so a signer given up
// halfway can still be destroyed.
struct SoftwareSigner::PrivateKey {
  EVP_PKEY* pkey = nullptr;
  ~PrivateKey() { EVP_PKEY_free(pkey); }  // frees the key material cleared
};

namespace {

// Safe bags nest (a SafeContents bag holds more bags); no real file goes
// past one level.
constexpr int kMaxBagDepth = 8;

// The free function is part of the type, so these smart pointers carry no function pointer. The
// wrappers below supply functions of the one signature the template accepts.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
void free_p12(PKCS12* p) { PKCS12_free(p); }
void free_p8(PKCS8_PRIV_KEY_INFO* p) { PKCS8_PRIV_KEY_INFO_free(p); }
void free_pkey(EVP_PKEY* p) { EVP_PKEY_free(p); }
void free_x509(X509* p) { X509_free(p); }
// Frees the elements along with the stack; freeing the stack alone would leak them.
void free_bags(STACK_OF(PKCS12_SAFEBAG)* s) { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
void free_p7s(STACK_OF(PKCS7)* s) { sk_PKCS7_pop_free(s, PKCS7_free); }
using P12 = std::unique_ptr<PKCS12, Deleter<PKCS12, free_p12>>;
using P8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, free_p8>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, free_pkey>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, free_x509>>;
using Bags = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), Deleter<STACK_OF(PKCS12_SAFEBAG), free_bags>>;
using P7s = std::unique_ptr<STACK_OF(PKCS7), Deleter<STACK_OF(PKCS7), free_p7s>>;

// Files written by older tools protect their bags with RC2 or 3DES, which
// only the legacy provider offers. Loading a provider by hand stops the
// default one from loading itself, so both are loaded.
void load_providers() {
  // Providers are loaded for the whole process, so once is enough even with several threads. A
  // provider that fails to load is not an error here: the queue is cleared, and files that do not
  // need it still open.
  static std::once_flag once;
  std::call_once(once, [] {
    OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER_load(nullptr, "legacy");
    ERR_clear_error();
  });
}

// The password as OpenSSL wants it, wiped when done.
class Password {
 public:
  explicit Password(std::string_view text) : text_(text) {}
  ~Password() { OPENSSL_cleanse(text_.data(), text_.size()); }
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;
  // Null stands for "no password", which some tools write for an empty one.
  const char* get() const { return null_ ? nullptr : text_.c_str(); }
  int size() const { return null_ ? 0 : static_cast<int>(text_.size()); }
  // The two forms derive different keys in PKCS#12: an empty password still contributes its
  // two-octet terminator, a null one contributes nothing.
  void use_null() { null_ = true; }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
  bool null_ = false;
};

// The key stays in its PKCS#8 form until the certificate has told which algorithm to expect.
struct KeyBag {
  P8 key;
  std::optional<Bytes> local_key_id;
};
struct CertBag {
  Bytes der;
  std::optional<Bytes> local_key_id;
};
// Both lists keep the order of the file, which decides the key and the certificate that are used.
struct Contents {
  std::vector<KeyBag> keys;
  std::vector<CertBag> certs;
};

std::unexpected<PdfError> cannot_open(const char* fallback) {
  return std::unexpected(PdfError::other("Cannot open PFX: " + crypto::last_error_text(fallback)));
}

// An attribute of the wrong type counts as absent, so the key is then matched by its public key.
// The octets are copied, since the bag that owns them is freed before the result is used.
std::optional<Bytes> local_key_id(const PKCS12_SAFEBAG* bag) {
  const ASN1_TYPE* attr = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
  if (attr == nullptr || attr->type != V_ASN1_OCTET_STRING) return std::nullopt;
  const ASN1_OCTET_STRING* s = attr->value.octet_string;
  const unsigned char* data = ASN1_STRING_get0_data(s);
  return Bytes(data, data + ASN1_STRING_length(s));
}

// Appends what it finds to out and calls itself for nested bags. The outermost call passes depth
// 0, so eight nested levels are read and a ninth is refused.
Result<void> read_bags(const STACK_OF(PKCS12_SAFEBAG)* bags, const Password& password, Contents& out, int depth) {
  if (depth > kMaxBagDepth) return std::unexpected(PdfError::limit_exceeded("Cannot open PFX: safe bags nest too deeply"));
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_keyBag: {
        const PKCS8_PRIV_KEY_INFO* plain = PKCS12_SAFEBAG_get0_p8inf(bag);
        if (plain == nullptr) return cannot_open("damaged key bag");
        // The bag only lends its key, so a duplicate is stored that outlives the bag.
        out.keys.push_back({P8(static_cast<PKCS8_PRIV_KEY_INFO*>(
                                     ASN1_item_dup(ASN1_ITEM_rptr(PKCS8_PRIV_KEY_INFO), plain))), local_key_id(bag)});
        break;
      }
      case NID_pkcs8ShroudedKeyBag: {
        // One key that cannot be decrypted fails the whole file, even when another key has been
        // read already.
        P8 key(PKCS12_decrypt_skey(bag, password.get(), password.size()));
        if (!key) return cannot_open("cannot decrypt the private key");
        out.keys.push_back({std::move(key), local_key_id(bag)});
        break;
      }
      case NID_certBag: {
        // The bag type only says that a certificate is inside; this second type tells its format,
        // and formats other than X.509 are skipped.
        if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
        X509Ptr cert(PKCS12_SAFEBAG_get1_cert(bag));
        if (!cert) return cannot_open("damaged certificate bag");
        // A null pointer makes i2d_X509 allocate the buffer itself, so it has to be released with
        // OPENSSL_free after the copy.
        unsigned char* der = nullptr;
        const int size = i2d_X509(cert.get(), &der);
        if (size <= 0) return cannot_open("damaged certificate bag");
        out.certs.push_back({Bytes(der, der + size), local_key_id(bag)});
        OPENSSL_free(der);
        break;
      }
      case NID_safeContentsBag:
        PV_CHECK(read_bags(PKCS12_SAFEBAG_get0_safes(bag), password, out, depth + 1));
        break;
      default:
        break;  // CRL and secret bags carry nothing a signer uses
    }
  }
  return {};
}

// May switch the password to its null form, which the bags are then decrypted with as well.
Result<Contents> read_pfx(ByteSpan pfx, Password& password) {
  // The d2i functions advance the pointer they are given, so they get a local one.
  const unsigned char* p = pfx.data();
  P12 p12(d2i_PKCS12(nullptr, &p, static_cast<long>(pfx.size())));
  if (!p12) return cannot_open("not a PKCS#12 file");
  // The MAC is optional. Without one, a wrong password shows only when something fails to decrypt.
  if (PKCS12_mac_present(p12.get())) {
    if (PKCS12_verify_mac(p12.get(), password.get(), password.size()) != 1) {
      // Only an empty password gets a second try, as null. A wrong non-empty password fails at
      // once.
      if (!password.empty() || PKCS12_verify_mac(p12.get(), nullptr, 0) != 1) {
        // Replaces whatever the attempts left in the queue with a single MAC error, so a wrong
        // password is reported the same way each time.
        ERR_clear_error();
        ERR_raise(ERR_LIB_PKCS12, PKCS12_R_MAC_VERIFY_FAILURE);
        return cannot_open("mac verify failure");
      }
      password.use_null();
    }
  }
  P7s safes(PKCS12_unpack_authsafes(p12.get()));
  if (!safes) return cannot_open("damaged PKCS#12 contents");
  Contents contents;
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    Bags bags;
    // A plain part can still hold keys that are encrypted one by one; read_bags decrypts those
    // with the same password.
    if (PKCS7_type_is_data(safe)) {
      bags.reset(PKCS12_unpack_p7data(safe));
    } else if (PKCS7_type_is_encrypted(safe)) {
      bags.reset(PKCS12_unpack_p7encdata(safe, password.get(), password.size()));
    } else {
      // Other kinds, such as contents encrypted to a public key, cannot be opened with a password
      // and are skipped.
      continue;
    }
    if (!bags) return cannot_open("cannot decrypt the PKCS#12 contents");
    PV_CHECK(read_bags(bags.get(), password, contents, 0));
  }
  return contents;
}

// The certificates the file ties to a key: those sharing its local key id;
// for a key without one, those holding its public key.
std::vector<const Bytes*> key_certificates(const Contents& contents, const KeyBag& key) {
  // The pointers refer to entries of contents, which must outlive the result and must not change
  // meanwhile.
  std::vector<const Bytes*> out;
  PKey pkey;
  // Decoded only when there is no id to compare. If decoding fails, no certificate matches and the
  // result is empty.
  if (!key.local_key_id) pkey.reset(EVP_PKCS82PKEY(key.key.get()));
  for (const CertBag& cert : contents.certs) {
    if (key.local_key_id) {
      // Several certificates can share the id; they are returned in file order.
      if (cert.local_key_id == key.local_key_id) out.push_back(&cert.der);
      continue;
    }
    const unsigned char* p = cert.der.data();
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(cert.der.size())));
    if (pkey && x && EVP_PKEY_eq(X509_get0_pubkey(x.get()), pkey.get()) == 1) out.push_back(&cert.der);
  }
  // A certificate or key that did not decode leaves errors behind that must not surface in a later
  // message.
  ERR_clear_error();
  return out;
}

std::unexpected<PdfError> invalid_key(const char* prefix, const char* fallback) {
  return std::unexpected(PdfError::other(prefix + crypto::last_error_text(fallback)));
}

// Decodes the key as the certificate's algorithm requires.
Result<PKey> decode_key(const PKCS8_PRIV_KEY_INFO* p8, KeyAlgorithm algorithm) {
  // The curve stays null for RSA, and the code below uses that to tell the two families apart.
  const char* prefix = nullptr;
  const char* curve = nullptr;
  switch (algorithm) {
    case KeyAlgorithm::Rsa: prefix = "Invalid RSA private key: "; break;
    case KeyAlgorithm::P256: prefix = "Invalid P-256 key: "; curve = "prime256v1"; break;
    case KeyAlgorithm::P384: prefix = "Invalid P-384 key: "; curve = "secp384r1"; break;
    case KeyAlgorithm::P521:
    case KeyAlgorithm::EcOther:
      return std::unexpected(PdfError::unsupported("Unsupported key type for software signing: " +
                                             std::string(key_algorithm_name(algorithm))));
  }
  PKey key(EVP_PKCS82PKEY(p8));
  if (!key) return invalid_key(prefix, "cannot decode the key");
  if (curve == nullptr) {
    if (!EVP_PKEY_is_a(key.get(), "RSA")) return invalid_key(prefix, "not an RSA key");
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    // The first check covers the private components, the second whether they fit the public ones.
    // A damaged key is thus refused on loading and not at the first signature.
    if (!ctx || EVP_PKEY_private_check(ctx.get()) != 1 || EVP_PKEY_pairwise_check(ctx.get()) != 1) {
      return invalid_key(prefix, "inconsistent key components");
    }
    return key;
  }
  // Room for a name of 63 characters; if the name cannot be fetched, the key is reported as not
  // being on the curve.
  char group[64] = {};
  std::size_t group_size = 0;
  if (!EVP_PKEY_is_a(key.get(), "EC") ||
      EVP_PKEY_get_group_name(key.get(), group, sizeof group, &group_size) != 1 || std::string(group) != curve) {
    ERR_clear_error();
    return std::unexpected(PdfError::malformed(std::string(prefix) + "the key is not on the certificate's curve"));
  }
  return key;
}

}  // namespace

SoftwareSigner::SoftwareSigner() : key_(std::make_unique<PrivateKey>()) {}
// Defaulted here because PrivateKey is a complete type only in this source. A moved-from signer
// has no key_, which sign dereferences, so it may only be destroyed or assigned to.
SoftwareSigner::SoftwareSigner(SoftwareSigner&&) noexcept = default;
SoftwareSigner& SoftwareSigner::operator=(SoftwareSigner&&) noexcept = default;
SoftwareSigner::~SoftwareSigner() = default;

Result<SoftwareSigner> SoftwareSigner::from_pfx(ByteSpan pfx, std::string_view password_text) {
  load_providers();
  // Errors left by earlier OpenSSL calls on this thread would otherwise be reported as the reason
  // this file does not open.
  ERR_clear_error();
  Password password(password_text);
  PV_TRY(contents, read_pfx(pfx, password));
  if (contents.keys.empty()) {
    return std::unexpected(PdfError::malformed("PFX does not contain a private key with a certificate"));
  }
  // Further keys in the file are ignored, but their certificates still end up in the chain.
  const KeyBag& key = contents.keys.front();
  const std::vector<const Bytes*> own = key_certificates(contents, key);
  if (own.empty()) return std::unexpected(PdfError::malformed("PFX private key has no matching certificate"));

  SoftwareSigner signer;
  signer.certificate_der_ = *own.front();
  // Keeps the chain free of the signer's own certificate and of duplicates, which lets the loops
  // below offer certificates freely.
  auto add_to_chain = [&signer](const Bytes& der) {
    if (der == signer.certificate_der_) return;
    for (const Bytes& have : signer.chain_) {
      if (have == der) return;
    }
    signer.chain_.push_back(der);
  };
  // Certificates tied to the key go first, then the rest in file order. With a leaf, an
  // intermediate and a root where only the leaf carries the key's id, the chain becomes
  // intermediate, root.
  for (std::size_t i = 1; i < own.size(); ++i) add_to_chain(*own[i]);
  for (const CertBag& cert : contents.certs) add_to_chain(cert.der);

  PV_TRY(parsed, cms::parse_certificate(signer.certificate_der_));
  // The certificate decides how the key is read, so it has to be parsed first.
  PV_TRY(pkey, decode_key(key.key.get(), parsed.key_algorithm));
  // A key that is not the certificate's signs happily, and every reader
  // then rejects the signature; refuse the pair up front.
  const unsigned char* p = signer.certificate_der_.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(signer.certificate_der_.size())));
  // A shared local key id is only a label in the file; this comparison of public keys is what
  // proves the match.
  if (!cert || EVP_PKEY_eq(X509_get0_pubkey(cert.get()), pkey.get()) != 1) {
    ERR_clear_error();
    return std::unexpected(PdfError::malformed("PFX private key does not match its certificate"));
  }
  // The last branch can only mean P-384, since decode_key has already refused the other curves.
  signer.key_type_ = parsed.key_algorithm == KeyAlgorithm::Rsa    ? SoftwareKey::Rsa
                     : parsed.key_algorithm == KeyAlgorithm::P256 ? SoftwareKey::P256
                                                                  : SoftwareKey::P384;
  signer.parsed_certificate_ = std::move(parsed);
  // Ownership passes to the signer, which frees the key when it is destroyed.
  signer.key_->pkey = pkey.release();
  return signer;
}

Result<Bytes> SoftwareSigner::sign(ByteSpan data) {
  EVP_PKEY* pkey = key_->pkey;
  if (key_type_ == SoftwareKey::Rsa) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t size = 0;
    // No padding is set, so OpenSSL's default for RSA applies, PKCS#1 v1.5. The call with a null
    // buffer only asks for the largest signature size, 256 octets for a 2048-bit key.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, data.data(), data.size()) != 1) {
      return std::unexpected(PdfError::other("RSA signing failed: " + crypto::last_error_text("error")));
    }
    Bytes signature(size);
    if (EVP_DigestSign(ctx.get(), signature.data(), &size, data.data(), data.size()) != 1) {
      return std::unexpected(PdfError::other("RSA signing failed: " + crypto::last_error_text("error")));
    }
    // The second call stores the length actually written, which may be below the size asked for.
    signature.resize(size);
    return signature;
  }
  BIGNUM* scalar = nullptr;
  // With a null pointer passed in, OpenSSL allocates the number. It belongs to this function, so
  // each way out below has to clear and free it.
  if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &scalar) != 1) {
    return std::unexpected(PdfError::other("ECDSA signing failed: " +
                                           crypto::last_error_text("cannot read the private key")));
  }
  auto digest = crypto::sha256(data);
  if (!digest) {
    BN_clear_free(scalar);
    return std::unexpected(std::move(digest).error());
  }
  // Leading zero octets are dropped, so this can be shorter than the curve's width. The signing
  // routine reads it as a big-endian number and pads it again.
  Bytes octets(static_cast<std::size_t>(BN_num_bytes(scalar)));
  BN_bn2bin(scalar, octets.data());
  BN_clear_free(scalar);
  auto signature =
      ecdsa_sign_deterministic(key_type_ == SoftwareKey::P256 ? EcdsaCurve::P256 : EcdsaCurve::P384, octets, *digest);
  // Wiped before the result is looked at, so a failed signature clears the scalar's octets too.
  OPENSSL_cleanse(octets.data(), octets.size());
  return signature;
}

}  // namespace parvela::engine::signatures
