/*
 * Lists certificates from the user's NSS database and signs with their private keys through NSS,
 * so key material stays inside the token or database. Listing and signing both start by opening a
 * counted NSS context; a listing drops it on return, while a signer takes it over and holds it for
 * its own lifetime. Signing passes a per-call request record through NSS to the process-wide
 * password callback, which prompts through ask_pin and writes back why no password came. The
 * signer reads that record afterwards to choose its error text. Certificate references must be
 * released before the context they came from is shut down.
 */
#include "platform/nss_store.h"

#include <pwd.h>
#include <unistd.h>

#include <cert.h>
#include <cryptohi.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "engine/crypto/crypto.h"
#include "engine/signatures/cms_certificate.h"
#include "engine/signatures/cms_der.h"
#include "engine/syntax/log.h"
#include "engine/syntax/strings.h"

namespace parvela::platform::nss {

namespace {

constexpr std::string_view kLog = "parvela::platform::nss_store";
constexpr std::string_view kNotFound =
    "Certificate not found in the Windows store. Plug in the USB token and try again.";
// Wrong passwords accepted in a row before NSS is told to give up.
constexpr int kMaxPinAttempts = 3;

// What the password callback may do during one operation, and the program
// it asks with.
struct PinRequest {
  std::string pinentry;
  bool cancelled = false;
  int attempts = 0;
  std::string failure;
};

// NSS calls this when a slot needs a password, and calls it again with `retry` set after a wrong
// one. Returning null ends the attempt; the reason is left in the request for StoreSigner::sign to
// read.
char* ask_password(PK11SlotInfo* slot, PRBool retry, void* arg) {
  // Listing passes no request: it never asks.
  auto* request = static_cast<PinRequest*>(arg);
  // A cancel or a pinentry failure is final for the operation: a further call from NSS returns at
  // once instead of opening another prompt.
  if (!request || request->cancelled || !request->failure.empty()) return nullptr;
  // The count goes up before the prompt, so calls with attempts at 0, 1 and 2 ask, and a fourth
  // call finds 3 and gives up.
  if (request->attempts >= kMaxPinAttempts) return nullptr;
  ++request->attempts;
  const char* token = slot ? PK11_GetTokenName(slot) : nullptr;
  const std::string description =
      fmt::format("Enter the password of \"{}\" to sign the document.", token && *token ? token : "the certificate store");
  auto pin = ask_pin(request->pinentry, description, retry ? "Wrong password, try again." : "");
  if (!pin) {
    request->failure = std::move(pin).error();
    return nullptr;
  }
  // An empty optional means the user cancelled; an empty string is a real answer and goes on to
  // NSS as an empty password.
  if (!*pin) {
    request->cancelled = true;
    return nullptr;
  }
  // NSS takes ownership of the returned string and releases it with its own allocator, so the copy
  // has to come from PORT_Strdup. Our copy is wiped right after.
  char* copy = PORT_Strdup((*pin)->c_str());
  engine::crypto::wipe(**pin);
  return copy;
}

// The callback is a process-wide NSS setting, so installing it once serves every later context.
void install_password_callback() {
  static std::once_flag once;
  std::call_once(once, [] { PK11_SetPasswordFunc(ask_password); });
}

// One use of the database; NSS keeps one instance per process and counts
// the contexts.
class Database {
 public:
  // Has three outcomes: an error when NSS cannot open the database, an empty optional when there
  // is no database, and otherwise an open context. Callers must test both layers before use.
  static std::expected<std::optional<Database>, std::string> open() {
    const std::string folder = database_folder();
    std::error_code ec;
    // The error_code overload keeps exists() from throwing; a folder that cannot be examined
    // counts as having no database.
    if (folder.empty() || !std::filesystem::exists(std::filesystem::path(folder) / "cert9.db", ec))
      return std::optional<Database>();
    install_password_callback();
    // The "sql:" prefix selects the SQLite format, the one that keeps its certificates in
    // cert9.db.
    const std::string config = "sql:" + folder;
    NSSInitContext* context = NSS_InitContext(config.c_str(), "", "", "", nullptr,
                                              NSS_INIT_READONLY | NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE);
    if (!context) return std::unexpected(fmt::format("cannot open {}: {}", config, PORT_ErrorToName(PORT_GetError())));
    return std::optional<Database>(Database(context));
  }
  // The source is left with a null context, so just one of the two destructors shuts it down.
  Database(Database&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  Database& operator=(Database&&) = delete;
  ~Database() {
    if (context_) NSS_ShutdownContext(context_);
  }

 private:
  explicit Database(NSSInitContext* context) : context_(context) {}
  NSSInitContext* context_;
};

engine::Bytes der_of(const CERTCertificate* cert) {
  return engine::Bytes(cert->derCert.data, cert->derCert.data + cert->derCert.len);
}

class StoreSigner final : public engine::signatures::Signer {
 public:
  // Takes over the caller's reference to `cert`, which the caller must not release afterwards.
  StoreSigner(Database database, CERTCertificate* cert, std::vector<engine::Bytes> chain,
              engine::signatures::KeyAlgorithm algorithm, std::string pinentry)
      : database_(std::move(database)),
        cert_(cert),
        certificate_(der_of(cert)),
        chain_(std::move(chain)),
        algorithm_(algorithm),
        pinentry_(std::move(pinentry)) {}
  ~StoreSigner() override {
    // Before the database context goes.
    CERT_DestroyCertificate(cert_);
  }
  StoreSigner(const StoreSigner&) = delete;
  StoreSigner& operator=(const StoreSigner&) = delete;

  const engine::Bytes& certificate() const override { return certificate_; }
  const std::vector<engine::Bytes>& certificate_chain() const override { return chain_; }

  engine::Result<engine::Bytes> sign(engine::ByteSpan data) override {
    // A fresh request per call keeps a cancel or used-up attempts from blocking the next
    // signature.
    PinRequest request;
    request.pinentry = pinentry_;
    // `&request` is what NSS hands to ask_password as `arg`, should the key's slot need a login.
    SECKEYPrivateKey* key = PK11_FindKeyByAnyCert(cert_, &request);
    if (!key) {
      // The order goes from the most specific cause to the least: a cancel also leaves attempts at
      // 1, so testing attempts first would report it as a rejected password.
      if (request.cancelled) return fail("Signing was cancelled.");
      if (!request.failure.empty()) return windows_failed(request.failure);
      if (request.attempts > 0) return windows_failed("The password was not accepted.");
      return windows_failed("The certificate has no accessible private key.");
    }
    auto signature = sign_with(key, data);
    SECKEY_DestroyPrivateKey(key);
    return signature;
  }

 private:
  static engine::Result<engine::Bytes> fail(std::string text) {
    return std::unexpected(engine::PdfError::other(std::move(text)));
  }
  static engine::Result<engine::Bytes> windows_failed(std::string_view text) {
    return fail(fmt::format("Windows signing failed: {}", text));
  }

  engine::Result<engine::Bytes> sign_with(SECKEYPrivateKey* key, engine::ByteSpan data) {
    const KeyType type = SECKEY_GetPrivateKeyType(key);
    auto digest = engine::crypto::sha256(data);
    if (!digest) return std::unexpected(std::move(digest).error());
    engine::Bytes input = std::move(*digest);
    // PK11_Sign adds the PKCS #1 padding for RSA but not the hash identifier, so the 32-byte
    // digest is wrapped into a 51-byte DigestInfo first. An EC key signs the bare digest.
    if (type == rsaKey) {
      input = engine::cms::digest_info_sha256(input);
    } else if (type != ecKey) {
      return windows_failed("The certificate has no accessible private key.");
    }
    const int length = PK11_SignatureLen(key);
    if (length <= 0) return windows_failed(PORT_ErrorToName(PORT_GetError()));
    engine::Bytes out(static_cast<std::size_t>(length));
    // `sig.len` goes in as the room available and comes back as the bytes written, which is why
    // `out` is resized to it below.
    SECItem sig{siBuffer, out.data(), static_cast<unsigned>(out.size())};
    SECItem hash{siBuffer, input.data(), static_cast<unsigned>(input.size())};
    if (PK11_Sign(key, &sig, &hash) != SECSuccess) return windows_failed(PORT_ErrorToName(PORT_GetError()));
    out.resize(sig.len);
    if (algorithm_ == engine::signatures::KeyAlgorithm::Rsa) return out;
    // NSS gives r and s side by side, for P-256 two 32-byte halves, whereas CMS carries them as a
    // DER sequence.
    return engine::cms::ecdsa_raw_to_der(out);
  }

  // Declared first so that it is destroyed last, after the destructor body has released cert_.
  Database database_;
  CERTCertificate* cert_;
  engine::Bytes certificate_;
  std::vector<engine::Bytes> chain_;
  engine::signatures::KeyAlgorithm algorithm_;
  std::string pinentry_;
};

std::vector<engine::Bytes> chain_of(CERTCertificate* cert) {
  std::vector<engine::Bytes> chain;
  // Built from what the database holds; revocation is not looked at.
  CERTCertificateList* list = CERT_CertChainFromCert(cert, certUsageEmailSigner, PR_TRUE);
  if (!list) return chain;
  for (int i = 0; i < list->len; ++i) {
    engine::Bytes der(list->certs[i].data, list->certs[i].data + list->certs[i].len);
    // The signer's own certificate is left out, since certificate() already supplies it, and
    // repeated entries are kept once.
    if (der != der_of(cert) && std::find(chain.begin(), chain.end(), der) == chain.end()) chain.push_back(der);
  }
  CERT_DestroyCertificateList(list);
  return chain;
}

}  // namespace

std::string database_folder() {
  const char* home = std::getenv("HOME");
  std::string base = home && *home ? home : "";
  if (base.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) base = pw->pw_dir;
  }
  if (base.empty()) return {};
  return base + "/.pki/nssdb";
}

std::expected<std::vector<StoreCertificate>, std::string> list_certificates_with_key() {
  auto database = Database::open();
  if (!database) return std::unexpected(std::move(database).error());
  std::vector<StoreCertificate> out;
  if (!*database) return out;
  // The null argument reaches ask_password as a missing request, so a locked token is not prompted
  // for.
  CERTCertList* list = PK11_ListCerts(PK11CertListUser, nullptr);
  if (!list) return out;
  for (CERTCertListNode* node = CERT_LIST_HEAD(list); !CERT_LIST_END(node, list); node = CERT_LIST_NEXT(node)) {
    CERTCertificate* cert = node->cert;
    StoreCertificate entry;
    entry.der = der_of(cert);
    // Both branches yield a counted reference, so the single PK11_FreeSlot below balances either
    // one.
    PK11SlotInfo* slot = cert->slot ? PK11_ReferenceSlot(cert->slot) : PK11_GetInternalKeySlot();
    if (slot) {
      entry.store = PK11_GetTokenName(slot);
      entry.on_token = !PK11_IsInternalKeySlot(slot);
      PK11_FreeSlot(slot);
    }
    if (cert->keyUsagePresent) entry.key_usage = cert->rawKeyUsage;
    out.push_back(std::move(entry));
  }
  CERT_DestroyCertList(list);
  log::debug(kLog, fmt::format("{} certificates with a key", out.size()));
  return out;
}

std::expected<std::unique_ptr<engine::signatures::Signer>, Failure> open_store_signer(const std::string& thumbprint,
                                                                          const std::string& pinentry) {
  auto database = Database::open();
  if (!database) return std::unexpected(std::move(database).error());
  if (!*database) return std::unexpected(Failure(FailureKind::kNotFound, std::string(kNotFound)));
  const std::string wanted = engine::ascii_uppercase(thumbprint);
  CERTCertificate* found = nullptr;
  // This list is not limited to certificates with a key; a match without a reachable one fails
  // later, in sign().
  if (CERTCertList* list = PK11_ListCerts(PK11CertListUnique, nullptr)) {
    for (CERTCertListNode* node = CERT_LIST_HEAD(list); !CERT_LIST_END(node, list); node = CERT_LIST_NEXT(node)) {
      // SHA-1 gives 20 bytes, so 40 upper-case digits are compared. A failed hash becomes an empty
      // text and does not match such a thumbprint.
      if (engine::hex_upper(engine::crypto::sha1(der_of(node->cert)).value_or(engine::Bytes{})) == wanted) {
        // The list drops its references when destroyed, so the match needs one of its own.
        found = CERT_DupCertificate(node->cert);
        break;
      }
    }
    CERT_DestroyCertList(list);
  }
  if (!found) return std::unexpected(Failure(FailureKind::kNotFound, std::string(kNotFound)));
  auto parsed = engine::cms::parse_certificate(der_of(found));
  if (!parsed) {
    // No signer has taken the reference yet, so it is released here, while `database` is still
    // open.
    CERT_DestroyCertificate(found);
    return std::unexpected(Failure(FailureKind::kDamaged, parsed.error().display()));
  }
  std::vector<engine::Bytes> chain = chain_of(found);
  // The open context and the reference in `found` both pass to the signer here.
  return std::make_unique<StoreSigner>(std::move(**database), found, std::move(chain), parsed->key_algorithm,
                                       pinentry);
}

}  // namespace parvela::platform::nss
