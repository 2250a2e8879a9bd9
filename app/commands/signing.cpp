/*
 * Signs the open document and reports the signatures it carries. Each signing command supplies a
 * signer factory, an audit record and a success text to one shared driver, which runs inside an
 * edit of the active document: it builds the signer, signs a copy, then opens the signed bytes in
 * the document's place. The result stays in memory until the user saves. The signature questions
 * read certificate signatures from the document and image signatures from a separate list in the
 * state, taking the document's lock first.
 */
#include "app/commands/signing.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "engine/crypto/crypto.h"
#include "engine/document/encryption.h"
#include "engine/document/protection.h"
#include "engine/signatures/cms_certificate.h"
#include "engine/signatures/listing.h"
#include "engine/signatures/signer_pfx.h"
#include "engine/signatures/signing.h"
#include "engine/syntax/file_io.h"
#include "engine/syntax/strings.h"
#include "platform/system/clock.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

namespace sig = engine::signatures;

bool blank(std::string_view text) { return engine::trim_ascii_space(text).empty(); }

std::int64_t unix_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock set before 1970 gives 0, so no negative time reaches the signing code.
  return seconds < 0 ? 0 : seconds;
}

// An offset the platform cannot tell counts as 0, and the signing time is then given as UTC.
std::int64_t local_utc_offset_seconds() { return platform::local_utc_offset(std::time(nullptr)).value_or(0); }

// (year, month, day, hour, minute): a certificate that ends within the
// current minute still signs.
bool expired(const engine::cms::CivilTime& not_after, const engine::cms::CivilTime& now) {
  // The tuples compare from year down to minute. An end at 12:30 against a present of 12:30 is not
  // less, so it passes; at 12:31 it is less and the certificate has expired. Both times must be in
  // the same zone.
  return std::tie(not_after.year, not_after.month, not_after.day, not_after.hour, not_after.minute) <
         std::tie(now.year, now.month, now.day, now.hour, now.minute);
}

// The common template of the three signing commands: the modify gate is
// checked before the key source is touched.
CommandResult<std::string> sign_active(AppState& state, const SignRequest& request, const SignerFactory& make_signer,
                                       const std::function<AuditDetails(std::size_t)>& details,
                                       std::string_view success) {
  const std::vector<SignaturePlacementDto> placements = effective_placements(request);
  EditOptions options;
  options.gate = Gate::kModify;
  // The audit entry gets the number of placements, 0 for an invisible signature. The callback
  // refers to locals of this function and must not be kept after it returns.
  options.audit = [&](AppState& s) { audit_current_document(s, "document_signed", details(placements.size())); };
  auto done = edit_active_document(state, options, [&](engine::Document& doc) -> CommandResult<void> {
    // Built inside the edit, so a refused edit never reads a key file or asks a token for its key.
    auto signer = make_signer();
    if (!signer) return std::unexpected(std::move(signer).error());
    // Signing works on its own copy, so a failure up to this point leaves the document as it was.
    auto bytes = sign_document_with_signer(doc, request, placements, **signer, unix_now(), local_utc_offset_seconds());
    if (!bytes) return std::unexpected(std::move(bytes).error());
    // The signed file is written under the document's protection; it is
    // read back with the same key, and keeps the rights it was opened with.
    const auto kept = doc.kept_encryption;
    const auto permissions = doc.permissions;
    const bool owner = doc.owner_authenticated;
    // From here the document lives in the slot and `doc` is moved from. No step before the move
    // back may return early, or the open document would be lost.
    std::optional<engine::Document> slot = std::move(doc);
    auto installed = install_signed_bytes(slot, *bytes);
    // Decryption is needed only when the signed bytes opened, the earlier document had kept its
    // key, and the new one is still encrypted.
    if (installed && kept && slot->is_encrypted()) {
      auto plain = engine::decrypt_document_with(*slot, kept->handler);
      if (!plain) installed = std::unexpected(engine_error(plain.error()));
      slot->permissions = permissions;
      slot->owner_authenticated = owner;
    }
    // Runs on failure too: when the signed bytes do not open, the slot still holds the former
    // document, which is put back here before the error is returned.
    doc = std::move(*slot);
    return installed;
  });
  if (!done) return std::unexpected(std::move(done).error());
  return std::string(success);
}

SignatureInfo info_of(const sig::SignatureRecord& r) {
  SignatureInfo info;
  info.name = r.name;
  info.reason = r.reason;
  info.location = r.location;
  info.sub_filter = r.sub_filter;
  info.has_contents = !r.contents.empty();
  info.signing_time = r.signing_time;
  info.contact_info = r.contact_info;
  info.cert_info = r.cert_info;
  return info;
}

SignatureInfo info_of(const ImageSignatureRecord& r) {
  SignatureInfo info;
  // The prefix tells an image signature from a certificate signature in the common list.
  info.name = "Visual: " + r.signer_name;
  std::string pages;
  for (std::size_t i = 0; i < r.page_indices.size(); ++i) {
    if (i > 0) pages += ", ";
    // Pages are stored from 0 and shown from 1: indices 0 and 2 read "1, 3".
    pages += std::to_string(r.page_indices[i] + 1);
  }
  info.reason = "Image signature on page(s) " + pages;
  info.location = r.signed_at;
  info.sub_filter = "Visual Stamp";
  info.has_contents = true;
  info.signing_time = r.signed_at;
  return info;
}

}  // namespace

std::vector<SignaturePlacementDto> effective_placements(const SignRequest& request) {
  // An empty list counts as no list, so the single rectangle below still gets its turn.
  if (request.placements && !request.placements->empty()) return *request.placements;
  // The page index matters only together with a rectangle; a page without one still gives an
  // invisible signature.
  if (request.sig_rect) return {SignaturePlacementDto{request.page_index.value_or(0), *request.sig_rect}};
  return {};
}

CommandResult<engine::Bytes> sign_document_with_signer(const engine::Document& doc, const SignRequest& request,
                                                       const std::vector<SignaturePlacementDto>& placements,
                                                       engine::signatures::Signer& signer, std::int64_t now_unix,
                                                       std::int64_t utc_offset_seconds) {
  // This one moment serves the expiry check, the signing time in the options and the signing step,
  // so the three cannot disagree.
  const engine::cms::CivilTime now = engine::cms::civil_from_unix(now_unix < 0 ? 0 : now_unix);
  auto certificate = engine::cms::parse_certificate(signer.certificate());
  if (!certificate) {
    return std::unexpected(engine_error(
        certificate.error(), fmt::format("Signing certificate is not usable: {}", certificate.error().display())));
  }
  // A certificate that states no end date passes this check.
  if (certificate->not_after && expired(*certificate->not_after, now)) {
    return command_error(ErrorCode::kInvalidArgument,
                         fmt::format("The certificate '{}' expired on {}", certificate->subject_cn,
                                     engine::cms::format_civil_time(*certificate->not_after)));
  }
  // A key meant for other work (key agreement, certificate signing) would
  // give signatures that validators reject.
  if (!certificate->key_usage_allows_signing) {
    return command_error(ErrorCode::kInvalidArgument,
                         fmt::format("The certificate '{}' does not allow digital signatures",
                                     certificate->subject_cn));
  }

  sig::SignOptions options;
  // A name of nothing but spaces counts as missing, and the certificate's common name takes its
  // place.
  options.name = blank(request.signer_name) ? certificate->subject_cn : request.signer_name;
  options.reason = request.reason;
  options.location = request.location;
  options.signing_time = sig::SigningTime{now, std::nullopt};
  // The offset goes from seconds to whole minutes: 19800 becomes 330 and -12600 becomes -210. The
  // clamp comes before the narrowing cast, so a huge value cannot wrap round.
  options = options.with_utc_offset(static_cast<std::int32_t>(
      std::clamp<std::int64_t>(utc_offset_seconds / 60, INT32_MIN, INT32_MAX)));

  std::vector<sig::SignaturePlacement> engine_placements;
  for (const auto& p : placements) engine_placements.push_back({p.page_index, p.rect});
  // Preparing the signature takes a document it may change, while the caller's is const; hence the
  // copy.
  engine::Document copy = doc;
  auto prepared = sig::prepare_signature(copy, options, engine_placements);
  if (!prepared) return std::unexpected(engine_error(prepared.error()));
  auto signed_bytes = sig::sign_prepared(std::move(*prepared), signer, now);
  if (!signed_bytes) {
    return std::unexpected(
        engine_error(signed_bytes.error(), fmt::format("Signing failed: {}", signed_bytes.error().display())));
  }
  return std::move(*signed_bytes);
}

CommandResult<void> install_signed_bytes(std::optional<engine::Document>& slot, const engine::Bytes& bytes) {
  // The slot is assigned only after the bytes have opened, which is what lets sign_active restore
  // the former document.
  auto opened = engine::Document::open(bytes);
  if (!opened) return std::unexpected(engine_error(opened.error()));
  slot = std::move(*opened);
  return {};
}

CommandResult<std::string> sign_with_pfx(AppState& state, const std::string& pfx_path, std::string& pfx_password,
                                         const SignRequest& request) {
  const SignerFactory make_signer = [&]() -> CommandResult<std::unique_ptr<engine::signatures::Signer>> {
    auto bytes = engine::read_file(platform::path_from_utf8(pfx_path));
    if (!bytes) {
      return std::unexpected(
          engine_error(bytes.error(), fmt::format("Cannot read PFX file: {}", bytes.error().display())));
    }
    auto signer = engine::signatures::SoftwareSigner::from_pfx(*bytes, pfx_password);
    // The file's bytes and the password are wiped before the result is looked at, so both outcomes
    // pass through here.
    engine::crypto::wipe(*bytes);
    engine::crypto::wipe(pfx_password);
    if (!signer) {
      std::string text = signer.error().display();
      // The engine gives the cause only as text here, so the wording decides the error code: a
      // text with "MAC", "mac" or "password" becomes a password error, and others keep their own
      // message. A change in the engine's wording changes this choice.
      if (text.find("MAC") != std::string::npos || text.find("mac") != std::string::npos ||
          text.find("password") != std::string::npos) {
        return command_error(ErrorCode::kPassword, "Cannot open PFX: wrong password or unsupported encryption.");
      }
      return std::unexpected(engine_error(signer.error(), std::move(text)));
    }
    return std::make_unique<engine::signatures::SoftwareSigner>(std::move(*signer));
  };
  auto result = sign_active(
      state, request, make_signer,
      [](std::size_t n) {
        return audit::SignedWithFile{.placements = n};
      },
      "Document signed with PFX certificate \u2014 use Save to write the signed file to disk");
  // Needed besides the wipe in the factory, which is not reached when the edit is refused or the
  // PFX file cannot be read. The caller's string is cleared in place, so it cannot be used for a
  // second try.
  engine::crypto::wipe(pfx_password);
  return result;
}

CommandResult<std::string> sign_with_system_cert(AppState& state, const std::string& thumbprint,
                                                 const SignRequest& request, const SignerFactory& make_signer) {
  // The thumbprint is only recorded in the audit entry here. The key comes from the factory, so
  // the caller must build that for the same certificate.
  return sign_active(
      state, request, make_signer,
      [&](std::size_t n) {
        return audit::SignedWithSystemCert{.placements = n, .thumbprint = thumbprint};
      },
      "Document signed \u2014 use Save to write the signed file to disk");
}

CommandResult<std::string> sign_with_pkcs11(AppState& state, const std::string& module_path,
                                            const std::optional<std::string>& thumbprint, const SignRequest& request,
                                            const SignerFactory& make_signer) {
  return sign_active(
      state, request, make_signer,
      [&](std::size_t n) {
        return audit::SignedWithToken{.module = module_path, .placements = n, .thumbprint = thumbprint};
      },
      "Document signed with the token certificate \u2014 use Save to write the signed file to disk");
}

CommandResult<std::vector<SignatureInfo>> get_signatures(AppState& state) {
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  std::vector<SignatureInfo> out;
  for (const auto& r : sig::list_signatures(**doc)) out.push_back(info_of(r));
  // The document's lock is still held while this one is taken. Code that needs both should keep
  // this order, since the opposite order could deadlock. Image signatures come after those of the
  // document.
  auto images = state.image_signatures->lock();
  for (const auto& r : *images) out.push_back(info_of(r));
  return out;
}

CommandResult<bool> has_signatures(AppState& state) {
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  return sig::has_signatures(**doc);
}

// Counts image signatures as well, unlike has_signatures, which asks only about those inside the
// document.
CommandResult<bool> has_any_signatures(AppState& state) {
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  const bool images = !state.image_signatures->lock()->empty();
  return images || sig::has_signatures(**doc);
}

}  // namespace parvela::app
