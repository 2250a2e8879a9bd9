// The user's certificate store on Windows (the current user's "MY" store)
// with the keys its providers hold, in software or on a token: listing the
// certificates that have a private key, and signing with such a key where
// it lives. The key's provider asks for a PIN itself, in its own window,
// and only while signing; the pinentry program is not used here.
#include "platform/nss_store.h"

#include <windows.h>

#include <ncrypt.h>
#include <wincrypt.h>

#include <algorithm>

#include <fmt/format.h>

#include "engine/crypto/crypto.h"
#include "engine/signatures/cms_certificate.h"
#include "engine/signatures/cms_der.h"
#include "engine/syntax/log.h"
#include "engine/syntax/strings.h"
#include "platform/system/system_error_win.h"
#include "platform/system/wide_text.h"

namespace parvela::platform::nss {

namespace {

constexpr std::string_view kLog = "parvela::platform::certificate_store";
constexpr std::string_view kNotFound =
    "Certificate not found in the Windows store. Plug in the USB token and try again.";

// Owns the handle of the current user's "MY" store. Opening can fail, which leaves get() null, so
// callers check it before enumerating.
class Store {
 public:
  Store()
      : h_(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                           CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG,
                           L"MY")) {}
  ~Store() {
    // With flags 0, certificate contexts duplicated from the store stay usable after it closes.
    // The signer depends on this, because it keeps a context but no store.
    if (h_ != nullptr) ::CertCloseStore(h_, 0);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  HCERTSTORE get() const { return h_; }

 private:
  HCERTSTORE h_;
};

// Copies the encoding, so the bytes outlive the certificate context.
engine::Bytes der_of(PCCERT_CONTEXT cert) {
  return engine::Bytes(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
}

// The key provider's registration for the certificate, when it has one.
std::optional<std::vector<unsigned char>> key_provider_info(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  // The first call, without a buffer, reports the size. It fails when the certificate has no such
  // property, which is how certificates without a key are told apart.
  if (!::CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) || size == 0) {
    return std::nullopt;
  }
  // The buffer holds a CRYPT_KEY_PROV_INFO followed by the strings its pointers refer to, so it
  // must stay alive while those are read.
  std::vector<unsigned char> info(size);
  if (!::CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, info.data(), &size)) return std::nullopt;
  return info;
}

// Whether the key is held by hardware or a removable token. Asked without
// any window: a key that cannot be reached silently (a token not plugged
// in) is taken to be on a token.
bool key_on_token(PCCERT_CONTEXT cert) {
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
  DWORD spec = 0;
  BOOL owned = FALSE;
  // The silent flag makes the provider fail where it would otherwise show a window, so listing
  // does not stop at a PIN prompt.
  if (!::CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_SILENT_FLAG | CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG,
                                           nullptr, &key, &spec, &owned)) {
    return true;
  }
  DWORD type = 0;
  DWORD got = 0;
  // Either bit is enough. When the provider does not answer the query, the key counts as a
  // software key.
  const bool hardware =
      ::NCryptGetProperty(key, NCRYPT_IMPL_TYPE_PROPERTY, reinterpret_cast<PBYTE>(&type), sizeof type, &got, 0) ==
          ERROR_SUCCESS &&
      (type & (NCRYPT_IMPL_HARDWARE_FLAG | NCRYPT_IMPL_REMOVABLE_FLAG)) != 0;
  // `owned` tells whether the handle is ours to free; a handle cached on the certificate context
  // is not.
  if (owned) ::NCryptFreeObject(key);
  return hardware;
}

// The certificates its chain holds above it, as the system builds the
// chain from the user's stores; revocation is not looked at.
std::vector<engine::Bytes> chain_of(PCCERT_CONTEXT cert) {
  std::vector<engine::Bytes> chain;
  CERT_CHAIN_PARA params{};
  params.cbSize = sizeof params;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  // The certificate's own store is passed as an extra place to find issuers. If no chain can be
  // built, the result is empty and signing can still go ahead.
  if (!::CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &params, 0, nullptr, &built)) return chain;
  const engine::Bytes own = der_of(cert);
  // The first simple chain runs from the certificate itself up towards the root, so the own
  // certificate is met first and skipped by the comparison below.
  if (built->cChain > 0) {
    const PCERT_SIMPLE_CHAIN simple = built->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i) {
      engine::Bytes der = der_of(simple->rgpElement[i]->pCertContext);
      if (der != own && std::find(chain.begin(), chain.end(), der) == chain.end()) chain.push_back(std::move(der));
    }
  }
  ::CertFreeCertificateChain(built);
  return chain;
}

// Signs with the key behind one certificate context, which it owns. The key handle is acquired
// anew in each sign() call and not kept between calls.
class StoreSigner final : public engine::signatures::Signer {
 public:
  // Takes over the caller's reference to `cert`; the destructor frees it.
  StoreSigner(PCCERT_CONTEXT cert, std::vector<engine::Bytes> chain, engine::signatures::KeyAlgorithm algorithm)
      : cert_(cert), certificate_(der_of(cert)), chain_(std::move(chain)), algorithm_(algorithm) {}
  ~StoreSigner() override { ::CertFreeCertificateContext(cert_); }
  StoreSigner(const StoreSigner&) = delete;
  StoreSigner& operator=(const StoreSigner&) = delete;

  const engine::Bytes& certificate() const override { return certificate_; }
  const std::vector<engine::Bytes>& certificate_chain() const override { return chain_; }

  engine::Result<engine::Bytes> sign(engine::ByteSpan data) override {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD spec = 0;
    BOOL owned = FALSE;
    // Unlike key_on_token, this passes no silent flag, so the provider may show its own window.
    if (!::CryptAcquireCertificatePrivateKey(cert_, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &key, &spec,
                                             &owned)) {
      // Read at once, before another system call can overwrite it.
      const DWORD code = ::GetLastError();
      // Both codes mean that there is no key to use, so they share one plain text; other codes get
      // the system's description.
      if (code == static_cast<DWORD>(NTE_NO_KEY) || code == static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY)) {
        return windows_failed("The certificate has no accessible private key.");
      }
      return windows_failed(system_error_text(code));
    }
    auto signature = sign_with(key, data);
    if (owned) ::NCryptFreeObject(key);
    return signature;
  }

 private:
  static engine::Result<engine::Bytes> fail(std::string text) {
    return std::unexpected(engine::PdfError::other(std::move(text)));
  }
  static engine::Result<engine::Bytes> windows_failed(std::string_view text) {
    return fail(fmt::format("Windows signing failed: {}", text));
  }

  engine::Result<engine::Bytes> sign_with(NCRYPT_KEY_HANDLE key, engine::ByteSpan data) {
    auto digest = engine::crypto::sha256(data);
    if (!digest) return std::unexpected(std::move(digest).error());
    // The algorithm comes from the parsed certificate and decides the padding arguments as well as
    // the format of the result.
    const bool rsa = algorithm_ == engine::signatures::KeyAlgorithm::Rsa;
    // Given the hash name, the provider builds the DigestInfo and the PKCS #1 padding itself, so
    // the bare 32-byte digest is passed for RSA too. ECDSA takes no padding, hence the null
    // pointer and zero flags.
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    void* padding_info = rsa ? &padding : nullptr;
    const DWORD flags = rsa ? BCRYPT_PAD_PKCS1 : 0;
    DWORD length = 0;
    // Without an output buffer this call just reports the signature length, for example 256 bytes
    // for a 2048-bit RSA key. The second call signs.
    SECURITY_STATUS status = ::NCryptSignHash(key, padding_info, digest->data(), static_cast<DWORD>(digest->size()),
                                              nullptr, 0, &length, flags);
    if (status != ERROR_SUCCESS || length == 0) return windows_failed(system_error_text(static_cast<DWORD>(status)));
    engine::Bytes out(length);
    status = ::NCryptSignHash(key, padding_info, digest->data(), static_cast<DWORD>(digest->size()), out.data(),
                              length, &length, flags);
    // Tested ahead of the general failure so that a dismissed PIN window reads as a cancel, not as
    // a signing error.
    if (status == static_cast<SECURITY_STATUS>(SCARD_W_CANCELLED_BY_USER) ||
        status == static_cast<SECURITY_STATUS>(ERROR_CANCELLED)) {
      return fail("Signing was cancelled.");
    }
    if (status != ERROR_SUCCESS) return windows_failed(system_error_text(static_cast<DWORD>(status)));
    // The second call may write fewer bytes than the first one announced.
    out.resize(length);
    // The provider gives the elliptic-curve signature as r||s.
    if (rsa) return out;
    // CMS expects a DER sequence of the two integers, so the halves, 32 bytes each for P-256, are
    // re-encoded.
    return engine::cms::ecdsa_raw_to_der(out);
  }

  PCCERT_CONTEXT cert_;
  engine::Bytes certificate_;
  std::vector<engine::Bytes> chain_;
  engine::signatures::KeyAlgorithm algorithm_;
};

}  // namespace

// A label for the store, not a path in the file system.
std::string database_folder() { return "CurrentUser\\My"; }

std::expected<std::vector<StoreCertificate>, std::string> list_certificates_with_key() {
  const Store store;
  std::vector<StoreCertificate> out;
  // A store that cannot be opened gives an empty list, not an error.
  if (store.get() == nullptr) return out;
  // Passing the previous context back frees it, so the loop body must not free `cert`, and
  // `continue` leaks nothing.
  for (PCCERT_CONTEXT cert = ::CertEnumCertificatesInStore(store.get(), nullptr); cert != nullptr;
       cert = ::CertEnumCertificatesInStore(store.get(), cert)) {
    const auto provider = key_provider_info(cert);
    if (!provider) continue;
    StoreCertificate entry;
    entry.der = der_of(cert);
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(provider->data());
    // `info` points into `provider`, which lives until the end of this pass. A missing or
    // unconvertible name leaves the store name empty.
    if (info->pwszProvName != nullptr) entry.store = from_wide(info->pwszProvName).value_or(std::string());
    entry.on_token = key_on_token(cert);
    // The call returns false when the certificate has no keyUsage extension, and key_usage then
    // stays unset.
    BYTE usage[2] = {0, 0};
    if (::CertGetIntendedKeyUsage(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, cert->pCertInfo, usage, sizeof usage)) {
      // The first byte holds the low bits: C0 00 gives 0xC0, digitalSignature with nonRepudiation,
      // and 00 80 gives 0x8000.
      entry.key_usage = static_cast<std::uint32_t>(usage[0]) | (static_cast<std::uint32_t>(usage[1]) << 8);
    }
    out.push_back(std::move(entry));
  }
  log::debug(kLog, fmt::format("{} certificates with a key", out.size()));
  return out;
}

std::expected<std::unique_ptr<engine::signatures::Signer>, Failure> open_store_signer(const std::string& thumbprint,
                                                                                      const std::string&) {
  const Store store;
  // An unopenable store is reported like a missing certificate, so the caller has one case to
  // handle.
  if (store.get() == nullptr) return std::unexpected(Failure(FailureKind::kNotFound, std::string(kNotFound)));
  const std::string wanted = engine::ascii_uppercase(thumbprint);
  PCCERT_CONTEXT found = nullptr;
  for (PCCERT_CONTEXT cert = ::CertEnumCertificatesInStore(store.get(), nullptr); cert != nullptr;
       cert = ::CertEnumCertificatesInStore(store.get(), cert)) {
    // A failed hash turns into an empty text, which cannot equal the 40 digits of a SHA-1
    // thumbprint.
    if (engine::hex_upper(engine::crypto::sha1(der_of(cert)).value_or(engine::Bytes{})) == wanted) {
      // Leaving the loop early skips the enumeration's own release, so the match is duplicated and
      // the enumerated context then freed by hand.
      found = ::CertDuplicateCertificateContext(cert);
      ::CertFreeCertificateContext(cert);
      break;
    }
  }
  if (found == nullptr) return std::unexpected(Failure(FailureKind::kNotFound, std::string(kNotFound)));
  auto parsed = engine::cms::parse_certificate(der_of(found));
  if (!parsed) {
    ::CertFreeCertificateContext(found);
    return std::unexpected(Failure(FailureKind::kDamaged, parsed.error().display()));
  }
  std::vector<engine::Bytes> chain = chain_of(found);
  // The signer takes over `found`. The store closes on return, and the context remains valid
  // without it.
  return std::make_unique<StoreSigner>(found, std::move(chain), parsed->key_algorithm);
}

}  // namespace parvela::platform::nss
