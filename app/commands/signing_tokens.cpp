/*
 * Lists the certificates a user can sign with and builds the signer factories for the signing
 * commands. For tokens, each slot of a PKCS#11 module is read on its own, the slots are joined
 * into one result per module, and the modules into one answer without duplicates. Problems travel
 * as warning texts beside the certificates, and the joining step recognises two of them by shared
 * constants. The system list comes from the NSS store instead. The factories do their work only
 * when called, at signing time.
 */
#include "app/commands/signing_tokens.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "engine/signatures/cms_der.h"
#include "engine/syntax/log.h"
#include "engine/syntax/strings.h"
#include "platform/nss_store.h"
#include "platform/pkcs11_policy.h"
#include "platform/pkcs11_signer.h"
#include "platform/smart_cards.h"

namespace parvela::app {

namespace {

namespace p11 = platform::pkcs11;

constexpr std::string_view kLog = "parvela_desktop_lib::signing::tokens";

// Bits of the X.509 key usage extension as they stand in its first byte, where the first named bit
// is the highest.
constexpr std::uint32_t kUsageDigitalSignature = 0x80;
constexpr std::uint32_t kUsageNonRepudiation = 0x40;
constexpr std::uint32_t kUsageKeyEncipherment = 0x20;

bool blank(std::string_view text) { return engine::trim_ascii_space(text).empty(); }

// A missing date gives an empty text. Month and day are padded to two digits, so month 4 reads
// "04".
std::string date_only(const std::optional<engine::cms::CivilTime>& t) {
  if (!t) return {};
  return fmt::format("{:04}-{:02}-{:02}", t->year, t->month, t->day);
}

// What one token slot adds to the listing.
struct SlotListing {
  std::vector<CertificateInfo> certificates;
  // Set once the token has described itself, even if no session can be opened afterwards.
  std::optional<std::string> reader;
  std::optional<std::string> pin_problem;
};

// Whether a certificate of the token is offered, and with a key or not.
std::optional<bool> offer(const p11::TokenCertificate& cert, const engine::signatures::ParsedCertificate& parsed,
                          const std::vector<std::optional<engine::Bytes>>& key_ids, bool with_pin) {
  // A key whose id could not be read is present as an empty entry and does not count here.
  const bool has_key_ids =
      std::any_of(key_ids.begin(), key_ids.end(), [](const auto& id) { return id.has_value(); });
  // A matching key settles it first, so a CA certificate whose key is on the token is offered too.
  if (std::any_of(key_ids.begin(), key_ids.end(), [&](const auto& id) { return id && *id == cert.id; })) return true;
  if (parsed.is_ca) {
    if (with_pin) return std::nullopt;
    // A self-issued CA certificate may well be the user's own signing key.
    if (parsed.subject == parsed.issuer) return true;
    return std::nullopt;
  }
  // Without a PIN the private keys may be hidden, so a missing match proves nothing and the
  // certificate is offered as having a key.
  if (!with_pin) return true;
  // With a PIN but no readable key id there is nothing to compare, so the certificate is listed as
  // having no key. If there are ids and none matches, it is left out: a key id of 01 drops a
  // certificate with id 02.
  if (!has_key_ids) return false;
  return std::nullopt;
}

SlotListing list_slot(const p11::Module& module, const std::string& module_path, p11::Ulong slot,
                      const std::optional<std::string>& pin) {
  SlotListing out;
  auto info = module.token_info(slot);
  // A slot that cannot be read or holds an uninitialised token adds nothing, not even a reader,
  // and the other slots are still listed.
  if (!info || !info->initialized) return out;
  out.reader = fmt::format("{} ({} {})", info->label.empty() ? "Token" : info->label, info->manufacturer, info->model);
  auto session = module.open_session(slot);
  if (!session) return out;
  if (pin) {
    // A failed login does not end the listing: the certificates readable without it are still
    // collected, and the problem is reported beside them.
    if (auto login = session->login(*pin); !login) {
      std::string reason;
      switch (login.error().rv) {
        case p11::kPinIncorrect: reason = "incorrect PIN"; break;
        case p11::kPinLocked: reason = "PIN locked"; break;
        // The token is already open to this application, so the reason stays empty and no problem
        // is reported.
        case p11::kUserAlreadyLoggedIn: break;
        default: reason = login.error().text;
      }
      if (!reason.empty()) out.pin_problem = fmt::format("{}: {}", info->label, reason);
    }
  }
  // Read after the login, because PKCS#11 shows private objects only to a logged-in user.
  auto certificates = p11::read_token_certificates(*session);
  std::vector<std::optional<engine::Bytes>> key_ids;
  if (auto keys = session->find_objects(p11::kClassPrivateKey)) {
    for (auto key : *keys) {
      auto id = session->attributes(key, {p11::kAttrId});
      if (id && id->contains(p11::kAttrId)) {
        key_ids.emplace_back(id->at(p11::kAttrId));
      } else {
        key_ids.emplace_back(std::nullopt);
      }
    }
  }
  if (certificates) {
    for (const auto& cert : *certificates) {
      auto parsed = engine::cms::parse_certificate(cert.der);
      if (!parsed) continue;
      // The last argument says that a PIN was given, not that the token accepted it.
      auto with_key = offer(cert, *parsed, key_ids, pin.has_value());
      if (!with_key) continue;
      CertificateInfo entry = certificate_info_from_parsed(*parsed, "pkcs11");
      // Replaces the `true` that certificate_info_from_parsed sets, as does the token flag below;
      // both must come after that call.
      entry.has_private_key = *with_key;
      entry.on_token = true;
      entry.store = info->label;
      entry.token_label = info->label;
      entry.module_path = module_path;
      entry.slot_id = slot;
      std::string key_id;
      p11::hex_encode_bytes(cert.id, key_id);
      entry.key_id = std::move(key_id);
      entry.login_required = info->login_required;
      out.certificates.push_back(std::move(entry));
    }
  }
  session->logout();
  return out;
}

}  // namespace

// Fills what the certificate itself tells and assumes a private key, no token and no login. A
// caller that knows better must overwrite these fields afterwards.
CertificateInfo certificate_info_from_parsed(const engine::signatures::ParsedCertificate& parsed, std::string source) {
  CertificateInfo info;
  info.subject = parsed.subject;
  info.issuer = parsed.issuer;
  info.serial = parsed.serial_hex;
  info.thumbprint = parsed.thumbprint_sha1;
  info.not_before = parsed.not_before ? engine::cms::format_civil_time(*parsed.not_before) : std::string();
  info.not_after = parsed.not_after ? engine::cms::format_civil_time(*parsed.not_after) : std::string();
  info.has_private_key = true;
  info.on_token = false;
  info.login_required = false;
  info.source = std::move(source);
  info.key_algorithm = std::string(engine::signatures::key_algorithm_name(parsed.key_algorithm));
  return info;
}

std::vector<Pkcs11ModuleCandidate> pkcs11_modules() {
  std::vector<Pkcs11ModuleCandidate> out;
  for (auto& row : p11::existing_candidates(p11::candidate_table())) out.push_back({row.label, row.path});
  return out;
}

// These two texts are also markers: list_pkcs11_certificates finds them again by prefix and by
// equality. Both sides must go on using the constants.
constexpr std::string_view kPinRejected = "PIN rejected: ";
constexpr std::string_view kNoToken = "No token detected. Plug in the USB token and make sure its driver is installed.";

CommandResult<CertificateListResult> list_token_certificates(const std::string& module_path,
                                                             const std::optional<std::string>& pin) {
  // A module that does not load, or cannot list its slots, is an error; a module without a token
  // is a success with a warning.
  auto module = p11::open_module(module_path);
  if (!module) return std::unexpected(platform_error(std::move(module).error()));
  auto slots = module->slots_with_token();
  if (!slots) return std::unexpected(fmt::format("Cannot enumerate token slots: {}", slots.error().text));
  CertificateListResult result;
  if (slots->empty()) {
    result.warning = std::string(kNoToken);
    return result;
  }
  std::vector<std::string> pin_problems;
  for (auto slot : *slots) {
    SlotListing listing = list_slot(*module, module_path, slot, pin);
    if (listing.reader) result.readers.push_back(std::move(*listing.reader));
    if (listing.pin_problem) pin_problems.push_back(std::move(*listing.pin_problem));
    for (auto& c : listing.certificates) result.certificates.push_back(std::move(c));
  }
  // A rejected PIN goes before the other warnings, since it may be the very reason why nothing was
  // found. Two bad slots read "PIN rejected: A: incorrect PIN; B: PIN locked".
  if (!pin_problems.empty()) {
    result.warning = std::string(kPinRejected) + fmt::format("{}", fmt::join(pin_problems, "; "));
  } else if (result.certificates.empty()) {
    result.warning = pin ? "Token found but it holds no signing certificate."
                         : "Token found but it exposes no certificates without a PIN. Enter the token PIN and refresh.";
  }
  return result;
}

CertificateListResult list_pkcs11_certificates(const std::optional<std::string>& module_path,
                                               const std::optional<std::string>& pin_arg) {
  // An empty PIN means none. Passed on as it is, it would cause a login attempt and make offer()
  // apply its stricter rules.
  const std::optional<std::string> pin = pin_arg && !pin_arg->empty() ? pin_arg : std::nullopt;
  std::vector<std::string> paths;
  if (module_path && !blank(*module_path)) {
    paths.push_back(*module_path);
  } else {
    for (auto& m : pkcs11_modules()) paths.push_back(m.path);
  }
  CertificateListResult answer;
  if (paths.empty()) {
    answer.warning =
        "No PKCS#11 module found. Install the token vendor's driver, or browse to its PKCS#11 module (.so).";
    return answer;
  }
  std::vector<std::string> warnings;
  // A rejected PIN is said even when the token's public certificates were
  // listed: signing with that PIN would fail.
  std::vector<std::string> pin_warnings;
  // One module finding a token makes the others' "no token" beside the point.
  bool token_found = false;
  // The p11-kit proxy reaches the same tokens as the modules it loads: a
  // certificate (and its token's reader) is listed where it was first found.
  std::set<std::string> thumbprints;
  for (const auto& path : paths) {
    auto listed = list_token_certificates(path, pin);
    // One failing module does not stop the others; its message is shown only if no certificate is
    // found at all.
    if (!listed) {
      log::warn(kLog, fmt::format("token module {}: {}", path, listed.error().message));
      warnings.push_back(std::move(listed).error().message);
      continue;
    }
    // A result without a warning also differs from the constant, so it too counts as a token
    // found.
    if (listed->warning != kNoToken) token_found = true;
    for (auto& c : listed->certificates) {
      if (thumbprints.insert(c.thumbprint).second) answer.certificates.push_back(std::move(c));
    }
    for (auto& r : listed->readers) {
      if (std::find(answer.readers.begin(), answer.readers.end(), r) == answer.readers.end()) {
        answer.readers.push_back(std::move(r));
      }
    }
    if (listed->warning) {
      // Copied before the next line moves the text away, so the order of these two lines matters.
      if (listed->warning->starts_with(kPinRejected)) pin_warnings.push_back(*listed->warning);
      warnings.push_back(std::move(*listed->warning));
    }
  }
  if (token_found) std::erase(warnings, std::string(kNoToken));
  // With at least one certificate to offer, the general warnings are dropped and only those about
  // the PIN remain.
  if (answer.certificates.empty() && !warnings.empty()) {
    // Each text once, where it first came: two modules without a token
    // need not be neighbours in the list.
    std::set<std::string> said;
    // The insertion fails for a text already seen, so A, B, A becomes A, B. The set is captured by
    // reference, so copies of the predicate share it.
    std::erase_if(warnings, [&](const std::string& w) { return !said.insert(w).second; });
    answer.warning = fmt::format("{}", fmt::join(warnings, " "));
  } else if (!pin_warnings.empty()) {
    answer.warning = fmt::format("{}", fmt::join(pin_warnings, " "));
  }
  return answer;
}

CommandResult<CertificateListResult> list_system_certificates() {
  CertificateListResult result;
  auto readers = platform::list_smart_card_readers();
  result.readers = std::move(readers.readers);
  result.warning = std::move(readers.warning);
  auto listed = platform::nss::list_certificates_with_key();
  // A failed query gives up the whole answer, including the readers and the warning gathered
  // above.
  if (!listed) return std::unexpected(fmt::format("Failed to query certificates: {}", listed.error()));
  std::set<std::string> seen;
  for (const auto& c : *listed) {
    auto parsed = engine::cms::parse_certificate(c.der);
    // The thumbprint is how a certificate is later chosen for signing and how repeats are found,
    // so one without it cannot be listed.
    if (!parsed || parsed->thumbprint_sha1.empty()) {
      log::debug(kLog, fmt::format("a certificate of {} does not read: {}", c.store,
                                   parsed ? "no thumbprint" : parsed.error().display()));
      continue;
    }
    if (parsed->is_ca) continue;
    // A certificate that states no key usage passes. The three bits make 0xe0: a usage of 0x20
    // passes, while 0x06 shares no bit with it and is skipped.
    if (c.key_usage &&
        (*c.key_usage & (kUsageDigitalSignature | kUsageNonRepudiation | kUsageKeyEncipherment)) == 0) {
      log::debug(kLog, fmt::format("{}: key usage {:#x} does not sign", parsed->subject, *c.key_usage));
      continue;
    }
    // The same certificate in a second store is skipped, so the entry keeps the store where it was
    // first met.
    if (!seen.insert(parsed->thumbprint_sha1).second) continue;
    CertificateInfo info;
    info.subject = parsed->subject;
    info.issuer = parsed->issuer;
    info.serial = parsed->serial_hex;
    info.thumbprint = parsed->thumbprint_sha1;
    // Only the day is given here, whereas certificate_info_from_parsed uses the engine's own time
    // format for the same fields.
    info.not_before = date_only(parsed->not_before);
    info.not_after = date_only(parsed->not_after);
    info.has_private_key = true;
    info.store = c.store;
    info.on_token = c.on_token;
    info.source = "windows";
    result.certificates.push_back(std::move(info));
  }
  return result;
}

// The factory holds the thumbprint by reference and the PIN prompt text by value. The caller's
// thumbprint must therefore outlive the factory, and a temporary must not be passed.
SignerFactory system_store_signer(const std::string& thumbprint, const std::string& pinentry) {
  return [&thumbprint, pinentry]() -> CommandResult<std::unique_ptr<engine::signatures::Signer>> {
    // Checked before the database is opened: the text goes nowhere else,
    // but a thumbprint is hex and nothing more.
    if (!std::all_of(thumbprint.begin(), thumbprint.end(), engine::is_hex_digit))
      return command_error(ErrorCode::kInvalidArgument, "Invalid certificate thumbprint");
    auto signer = platform::nss::open_store_signer(thumbprint, pinentry);
    if (!signer) return std::unexpected(platform_error(std::move(signer).error()));
    return std::move(*signer);
  };
}

SignerFactory pkcs11_signer(const std::string& module_path, std::optional<std::uint64_t> slot_id,
                            const std::string& pin, const std::optional<std::string>& key_id,
                            const std::optional<std::string>& thumbprint) {
  // Only the slot id is copied. Module path, PIN, key id and thumbprint are references to the
  // caller's strings and must live until the factory has run; the PIN is thus not duplicated in
  // the factory.
  return [&, slot_id]() -> CommandResult<std::unique_ptr<engine::signatures::Signer>> {
    auto signer = p11::Pkcs11Signer::open(module_path, slot_id, pin, key_id, thumbprint);
    if (!signer) return std::unexpected(platform_error(std::move(signer).error()));
    return std::unique_ptr<engine::signatures::Signer>(std::move(*signer));
  };
}

}  // namespace parvela::app
