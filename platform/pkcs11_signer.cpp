/*
 * Finds a certificate and its private key on a token and signs with that key, which never leaves
 * the token. Pkcs11Signer::open does the work in a fixed order: module, slot, session, login,
 * certificate, key. Certificates are read once into a list that serves both the selection and the
 * chain. The finished signer owns the session and module, and sign then chooses between ECDSA, RSA
 * hashed by the token and RSA over a digest made here, by key algorithm and by the mechanisms read
 * at opening.
 */
#include "platform/pkcs11_signer.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/crypto/crypto.h"
#include "engine/signatures/cms_der.h"
#include "engine/syntax/log.h"
#include "engine/syntax/strings.h"
#include "platform/pkcs11_policy.h"

namespace parvela::platform::pkcs11 {

namespace {

constexpr std::string_view kLog = "parvela::platform::pkcs11";

engine::Result<engine::Bytes> sign_error(const CallError& error) {
  return std::unexpected(engine::PdfError::other(token_sign_error(error)));
}

}  // namespace

CallResult<std::vector<TokenCertificate>> read_token_certificates(Session& session) {
  auto handles = session.find_objects(kClassCertificate);
  if (!handles) return std::unexpected(handles.error());
  std::vector<TokenCertificate> out;
  for (Ulong handle : *handles) {
    auto values = session.attributes(handle, {kAttrValue, kAttrId});
    if (!values) continue;
    auto value = values->find(kAttrValue);
    if (value == values->end()) continue;
    TokenCertificate cert;
    cert.der = std::move(value->second);
    // Without a CKA_ID the id stays empty and the certificate is still listed; a thumbprint can
    // select it.
    if (auto id = values->find(kAttrId); id != values->end()) cert.id = std::move(id->second);
    out.push_back(std::move(cert));
  }
  return out;
}

void hex_encode_bytes(engine::ByteSpan bytes, std::string& into) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::uint8_t b : bytes) {
    // High half first: 0xA3 gives digit 10, 'A', then digit 3, '3'.
    into.push_back(kDigits[b >> 4]);
    into.push_back(kDigits[b & 0x0F]);
  }
}

std::optional<engine::Bytes> decode_key_id_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  engine::Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = engine::hex_digit_value(text[i]);
    const int lo = engine::hex_digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "3F" gives 3 * 16 + 15 = 63; two digits reach 255 at most, so the cast loses nothing. Empty
    // text never enters the loop and gives empty bytes, which select_token_certificate treats as
    // no key id.
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

bool certificate_matches_thumbprint(engine::ByteSpan der, std::string_view thumbprint) {
  auto parsed = engine::cms::parse_certificate(der);
  return parsed && parsed->thumbprint_sha1 == thumbprint;
}

// The result points into `certificates`, so that vector must outlive it and stay unchanged. With
// neither criterion given the answer is null, not the first certificate.
const TokenCertificate* select_token_certificate(const std::vector<TokenCertificate>& certificates,
                                                 const std::optional<engine::Bytes>& key_id,
                                                 const std::optional<std::string>& thumbprint) {
  const bool use_id = key_id && !key_id->empty();
  if (!use_id && !thumbprint) return nullptr;
  for (const auto& c : certificates) {
    if (use_id && c.id != *key_id) continue;
    if (thumbprint && !certificate_matches_thumbprint(c.der, *thumbprint)) continue;
    return &c;
  }
  return nullptr;
}

std::string login_error_text(const CallError& error) {
  switch (error.rv) {
    case kPinIncorrect: return "Incorrect token PIN.";
    case kPinLocked: return "The token PIN is locked. Unlock it with the vendor's token tool.";
    // The empty text tells open to carry on with the session instead of failing.
    case kUserAlreadyLoggedIn: return {};
    default: return fmt::format("Token login failed: {}", error.text);
  }
}

std::string token_sign_error(const CallError& error) {
  switch (error.rv) {
    case kFunctionCanceled: return "Signing was cancelled on the token.";
    case kPinIncorrect: return "Incorrect token PIN.";
    default: return fmt::format("Token signing failed: {}", error.text);
  }
}

std::expected<std::unique_ptr<Pkcs11Signer>, Failure> Pkcs11Signer::open(
    const std::string& module_path, std::optional<std::uint64_t> slot_id, const std::string& pin,
    const std::optional<std::string>& key_id, const std::optional<std::string>& thumbprint) {
  auto module = open_module(module_path);
  if (!module) return std::unexpected(std::move(module).error());
  auto slots = module->slots_with_token();
  if (!slots) return std::unexpected(fmt::format("Cannot enumerate token slots: {}", slots.error().text));
  Ulong slot = 0;
  if (slot_id) {
    // Finding the id in the list also proves that it fits a Ulong, which is narrower than 64 bits
    // on some platforms, so the cast below keeps its value.
    if (std::find(slots->begin(), slots->end(), *slot_id) == slots->end())
      return std::unexpected(std::string("The token is no longer present in that slot. Re-plug it and refresh."));
    slot = static_cast<Ulong>(*slot_id);
  } else {
    if (slots->empty()) return std::unexpected(std::string("No token detected. Plug in the USB token and try again."));
    slot = slots->front();
  }
  // A failed query leaves this list empty and does not stop the opening; sign then takes the
  // DigestInfo path for RSA keys.
  std::vector<Ulong> mechanisms = module->mechanisms(slot);
  auto session = module->open_session(slot);
  if (!session) return std::unexpected(fmt::format("Cannot open a session with the token: {}", session.error().text));
  // From here on a failure drops the session (closed without logout) and
  // then the module.
  if (auto login = session->login(pin); !login) {
    std::string text = login_error_text(login.error());
    const bool refused = login.error().rv == kPinIncorrect || login.error().rv == kPinLocked;
    if (!text.empty()) return std::unexpected(Failure(refused ? FailureKind::kPassword : FailureKind::kOther, text));
  }

  const std::optional<engine::Bytes> id_bytes = key_id ? decode_key_id_hex(*key_id) : std::nullopt;
  auto certificates = read_token_certificates(*session);
  if (!certificates)
    return std::unexpected(fmt::format("Cannot read certificates from token: {}", certificates.error().text));
  const TokenCertificate* chosen = select_token_certificate(*certificates, id_bytes, thumbprint);
  if (!chosen) {
    return std::unexpected(Failure(FailureKind::kNotFound, "The selected certificate was not found on the token."));
  }
  auto parsed = engine::cms::parse_certificate(chosen->der);
  if (!parsed) return std::unexpected(Failure(FailureKind::kDamaged, parsed.error().display()));

  auto keys = session->find_objects(kClassPrivateKey, chosen->id.empty() ? std::nullopt
                                                                         : std::optional<engine::Bytes>(chosen->id));
  if (!keys) return std::unexpected(fmt::format("Cannot read private keys from token: {}", keys.error().text));
  std::optional<Ulong> key;
  if (!keys->empty()) {
    key = keys->front();
  } else if (!chosen->id.empty()) {
    // Some tokens give the key another CKA_ID than its certificate; a lone
    // key is taken, and the CMS builder's check of the signature against the
    // certificate refuses it if it belongs to another certificate.
    auto all = session->find_objects(kClassPrivateKey);
    if (all && all->size() == 1) key = all->front();
  }
  if (!key) return std::unexpected(std::string("No private key on the token matches the selected certificate."));
  // This check refuses only a proven mismatch: a type that cannot be read, is absent or has an
  // unexpected size lets the key through. Any certificate that is not RSA needs an EC key, since
  // sign treats it as ECDSA.
  if (auto type = session->attributes(*key, {kAttrKeyType}); type) {
    if (auto it = type->find(kAttrKeyType); it != type->end()) {
      if (auto key_type = attribute_ulong(it->second)) {
        const bool rsa = parsed->key_algorithm == engine::signatures::KeyAlgorithm::Rsa;
        if ((rsa && *key_type != kKeyRsa) || (!rsa && *key_type != kKeyEc))
          return std::unexpected(std::string("The token's private key does not match the certificate's key type."));
      }
    }
  }

  // The session and module move into the signer here, so the locals must not be used below.
  // `chosen` still points into `certificates`, hence the copy of its bytes.
  std::unique_ptr<Pkcs11Signer> signer(new Pkcs11Signer(std::move(*session), std::move(*module)));
  signer->certificate_ = chosen->der;
  for (const auto& c : *certificates) {
    // Comparing the bytes leaves out every copy of the chosen certificate, even one stored as a
    // second object. Of the rest only CA certificates join the chain, in the token's order; one
    // that does not parse is passed over.
    if (c.der == chosen->der) continue;
    auto p = engine::cms::parse_certificate(c.der);
    if (p && p->is_ca) signer->chain_.push_back(c.der);
  }
  signer->mechanisms_ = std::move(mechanisms);
  signer->key_ = *key;
  signer->key_algorithm_ = parsed->key_algorithm;
  return signer;
}

// The body runs before the members are destroyed, so the logout reaches a session that is still
// open; the session's own destructor closes it afterwards.
Pkcs11Signer::~Pkcs11Signer() { session_.logout(); }

engine::Result<engine::Bytes> Pkcs11Signer::sign(engine::ByteSpan data) {
  namespace crypto = engine::crypto;
  if (key_algorithm_ != engine::signatures::KeyAlgorithm::Rsa) {
    // This mechanism signs a finished digest and does no hashing, so the token gets the 32 bytes
    // of SHA-256 and not the data.
    auto digest = crypto::sha256(data);
    if (!digest) return std::unexpected(std::move(digest).error());
    auto raw = session_.sign(kMechEcdsa, key_, *digest);
    if (!raw) return sign_error(raw.error());
    // The token returns r and s as two joined halves of equal length, 64 bytes in all for P-256,
    // while CMS expects a DER sequence of two integers.
    return engine::cms::ecdsa_raw_to_der(*raw);
  }
  if (std::find(mechanisms_.begin(), mechanisms_.end(), kMechSha256RsaPkcs) != mechanisms_.end()) {
    // Here the token hashes and pads by itself, so it gets the whole data.
    auto signature = session_.sign(kMechSha256RsaPkcs, key_, data);
    if (signature) return std::move(*signature);
    // Only an invalid mechanism leads to the second attempt. Any other error ends here, so a
    // signature the user cancelled on the token is not asked for again.
    if (signature.error().rv != kMechanismInvalid) return sign_error(signature.error());
    log::debug(kLog, "the token refused SHA256-RSA-PKCS; signing a DigestInfo instead");
  }
  auto digest = crypto::sha256(data);
  if (!digest) return std::unexpected(std::move(digest).error());
  // This mechanism only pads and signs what it is given, so the DigestInfo naming the hash has to
  // be built here: 19 bytes of prefix and the 32 of the digest, 51 in all.
  auto signature = session_.sign(kMechRsaPkcs, key_, engine::cms::digest_info_sha256(*digest));
  if (!signature) return sign_error(signature.error());
  return std::move(*signature);
}

}  // namespace parvela::platform::pkcs11
