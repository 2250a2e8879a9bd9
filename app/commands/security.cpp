#include "app/commands/security.h"

#include <utility>

#include <fmt/format.h>

#include "app/commands/save.h"
#include "app/commands/undo.h"
#include "engine/crypto/crypto.h"
#include "engine/document/encryption.h"
#include "engine/syntax/file_io.h"
#include "engine/syntax/log.h"
#include "engine/syntax/strings.h"
#include "engine/document/writer.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

constexpr std::string_view kOwnerRequiredToChange =
    "The owner password is required to change the security of this document";
constexpr std::string_view kOwnerRequiredToRemove = "The owner password is required to remove the encryption";
// P with every permission granted.
constexpr std::int32_t kAllPermissions = -4;
constexpr std::string_view kNoPasswords =
    "Enter a user or owner password: a file encrypted with neither opens for anyone with every right";
constexpr std::string_view kOwnerNeeded =
    "Withheld permissions need an owner password that differs from the user password: without one, whoever "
    "opens the file can lift them";

audit::DocumentEncrypted audit_details(std::string_view algorithm, const std::string& path) {
  return {std::string(algorithm), path};
}

// Secrets live in these options only while the copy is encrypted.
struct WipedOptions {
  engine::EncryptOptions options;
  ~WipedOptions() {
    engine::crypto::wipe(options.user_password);
    engine::crypto::wipe(options.owner_password);
  }
};

// The open document becomes the file just written, as its owner opens it.
// Without this the document would stay plain and unrestricted, and the
// next save would put a plain copy over the encrypted file without a word.
void adopt_written_file(AppState& state, const engine::Bytes& bytes, const engine::EncryptOptions& options,
                        const std::optional<std::string>& tab) {
  const std::string& owner = options.owner_password.empty() ? options.user_password : options.owner_password;
  auto reopened = engine::open_with_password(bytes, owner);
  if (!reopened) {
    log::warn(kCommandsLog, "the encrypted file could not be read back; the open document stays as it was");
    return;
  }
  // Whoever just chose the passwords holds the owner's rights.
  reopened->owner_authenticated = true;
  auto doc = state.document->lock();
  // A tab switch meanwhile: the live document is another tab's.
  if (!*doc || *state.active_tab.lock() != tab) return;
  *doc = std::move(*reopened);
  state.render_cache->lock()->clear();
  // The file holds exactly this document now.
  state.edit_generation->fetch_add(1);
  state.dirty->store(false);
}

CommandResult<std::size_t> encrypt_to_file(AppState& state, const std::optional<std::string>& algorithm,
                                           const std::string& user_password, const std::string& owner_password,
                                           std::int32_t p, bool audited, bool invalidate_signatures) {
  // An empty owner password means the user password.
  const std::string& owner = owner_password.empty() ? user_password : owner_password;
  if (owner.empty()) return command_error(ErrorCode::kInvalidArgument, std::string(kNoPasswords));
  if (p != kAllPermissions && owner == user_password)
    return command_error(ErrorCode::kInvalidArgument, std::string(kOwnerNeeded));
  std::size_t signatures = 0;
  engine::Bytes plain;
  // The file and the tab of the document serialised, read together with it.
  std::optional<std::string> path;
  std::optional<std::string> tab;
  {
    auto doc = state.document->lock();
    if (!*doc) return no_document_error();
    path = *state.file_path->lock();
    tab = *state.active_tab.lock();
    // A document opened with the user password carries the owner's
    // restrictions; new passwords or permissions would lift them.
    if ((*doc)->permissions && !(*doc)->owner_authenticated)
      return command_error(ErrorCode::kPassword, std::string(kOwnerRequiredToChange));
    // The file is written in full: its signatures would no longer match.
    const SignatureGuard guard{"Encrypting it", invalidate_signatures};
    if (auto refusal = refuse_signature_loss(**doc, guard)) return std::unexpected(std::move(*refusal));
    signatures = (*doc)->intact_signature_count();
    // The copy gets new protection in place of the kept one.
    auto bytes = engine::write(**doc, engine::unprotected_write_options(**doc));
    if (!bytes) {
      return std::unexpected(
          engine_error(bytes.error(), fmt::format("Failed to serialize PDF: {}", engine_error_text(bytes.error()))));
    }
    plain = std::move(*bytes);
  }
  auto copy = engine::Document::open(plain);
  if (!copy) {
    return std::unexpected(engine_error(
        copy.error(), fmt::format("Failed to re-parse PDF for encryption: {}", engine_error_text(copy.error()))));
  }
  // The user agreed: signatures that no longer match are taken out rather
  // than left to be reported as broken.
  if (signatures > 0) copy->remove_signatures();
  const std::string keyword = algorithm.value_or(std::string(kDefaultEncryptionAlgorithm));
  auto chosen = engine::encryption_algorithm_from_keyword(keyword);
  if (!chosen) return command_error(ErrorCode::kInvalidArgument, fmt::format("Unknown algorithm: {}", keyword));
  WipedOptions wiped{{user_password, owner_password, p, *chosen}};
  if (auto r = copy->encrypt(wiped.options); !r) return std::unexpected(engine_error(r.error()));
  if (!path) return std::unexpected(std::string("No file path \xE2\x80\x94 save the document first"));
  auto bytes = engine::write(*copy, engine::default_write_options(*copy));
  if (!bytes) {
    return std::unexpected(engine_error(
        bytes.error(), fmt::format("Failed to serialize encrypted PDF: {}", engine_error_text(bytes.error()))));
  }
  // The file is rewritten whole, as a save writes it: another program's
  // changes to it since the tab read it are not lost without a word, and a
  // read-only file is left alone.
  auto written = engine::replace_file_streamed(
      platform::path_from_utf8(*path), [&](const engine::ByteSink& sink) { return sink(*bytes); },
      engine::ReplaceOptions{recorded_file(state, tab, *path)});
  if (!written) {
    if (auto refusal = replace_refusal(*path, written.error().refusal)) return std::unexpected(std::move(*refusal));
    const engine::PdfError& e = written.error().error;
    return std::unexpected(engine_error(e, fmt::format("Failed to write encrypted PDF: {}", e.message)));
  }
  // The tab's file is this one now: a later save compares against it.
  remember_written_file(state, tab, *path, *written);
  if (audited) audit_current_document(state, "document_encrypted", audit_details(keyword, *path));
  adopt_written_file(state, *bytes, wiped.options, tab);
  return signatures;
}

}  // namespace

CommandResult<std::size_t> encrypt_pdf(AppState& state, const std::optional<std::string>& algorithm,
                                       const std::string& user_password, const std::string& owner_password,
                                       bool invalidate_signatures) {
  return encrypt_to_file(state, algorithm, user_password, owner_password, kAllPermissions, false,
                         invalidate_signatures);
}

CommandResult<std::size_t> encrypt_with_permissions(AppState& state, const std::optional<std::string>& algorithm,
                                                    const std::string& user_password,
                                                    const std::string& owner_password,
                                                    const PermissionsDto& permissions, bool invalidate_signatures) {
  return encrypt_to_file(state, algorithm, user_password, owner_password, permissions.permission_value(), true,
                         invalidate_signatures);
}

CommandResult<std::size_t> decrypt_pdf(AppState& state, const std::string& password, bool invalidate_signatures) {
  state.render_cache->lock()->clear();
  std::size_t signatures = 0;
  {
    auto doc = state.document->lock();
    if (!*doc) return no_document_error();
    // The next save writes the file in full, unprotected: its signatures
    // would no longer match.
    const SignatureGuard guard{"Removing its encryption", invalidate_signatures};
    if (auto refusal = refuse_signature_loss(**doc, guard)) return std::unexpected(std::move(*refusal));
    signatures = (*doc)->intact_signature_count();
    // Decrypted aside: a wrong password, or only the user password, leaves
    // the open document exactly as it was.
    engine::Document decrypted = **doc;
    if (auto r = decrypted.decrypt(password); !r) return std::unexpected(engine_error(r.error()));
    if (!decrypted.owner_authenticated) return command_error(ErrorCode::kPassword, std::string(kOwnerRequiredToRemove));
    if (signatures > 0) decrypted.remove_signatures();
    HistoryStep step(state, **doc);
    **doc = std::move(decrypted);
    step.commit();
    mark_dirty(state);
  }
  return signatures;
}

}  // namespace parvela::app
