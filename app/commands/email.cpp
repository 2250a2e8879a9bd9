/*
 * Writes a copy of the active document, shows it in the file manager and, if there is a recipient,
 * hands a message to the desktop's mail program. export_for_email checks for refusals under the
 * document lock, then flattens if asked, writes, and turns to the mail last. Pending redactions
 * lead to export_edited, which applies them to the live document as an undo step; otherwise
 * export_plain writes the document as it stands. Both take the document lock themselves, so the
 * caller must have released it first.
 */
#include "app/commands/email.h"

#include <filesystem>

#include <fmt/format.h>

#include "app/commands/text_edit.h"
#include "app/commands/undo.h"
#include "app/lib/shell_helpers.h"
#include "app/services/desktop_handoff.h"
#include "app/stores/recent.h"
#include "engine/annotations/flatten.h"
#include "engine/syntax/log.h"
#include "engine/syntax/strings.h"
#include "engine/document/writer.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

namespace fs = std::filesystem;

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Works byte by byte, so a UTF-8 character becomes one escape per byte: "é" gives %C3%A9. A space
// gives %20, not a plus sign.
std::string encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Where char is signed, a byte such as 0xC3 would be negative, and the shift below would index
    // outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Falls back to the path as given when no absolute form can be found. The normalising is purely
// textual: "/a/b/../c" becomes "/a/c" without a look at the disk.
std::string absolute_text(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(platform::path_from_utf8(path), ec);
  return ec ? path : platform::utf8_path(abs.lexically_normal());
}

// The whole file is built in memory first, so an engine error leaves the target path untouched.
CommandResult<void> write_copy(const engine::Document& doc, const std::string& save_path) {
  auto bytes = engine::write(doc, engine::default_write_options(doc));
  if (!bytes) return std::unexpected(engine_error(bytes.error()));
  auto written = write_user_file(platform::path_from_utf8(save_path), *bytes);
  if (!written) return std::unexpected(system_error(written.error(), io_error_to_string(written.error())));
  return {};
}

}  // namespace

CommandResult<void> export_edited(AppState& state, const std::string& save_path) {
  state.render_cache->lock()->clear();
  {
    auto doc = state.document->lock();
    if (!*doc) return no_document_error();
    // Opened before the first change, so that a failed redaction or a failed write can be rolled
    // back to this state.
    HistoryStep step(state, **doc);
    CommandResult<void> outcome;
    if (state.services.apply_all_redactions) {
      auto applied = state.services.apply_all_redactions(**doc);
      if (!applied) outcome = std::unexpected(redactions_not_applied(applied.error()));
    }
    // A default outcome is success, so the write is skipped only when applying the redactions
    // failed.
    if (outcome) outcome = write_copy(**doc, save_path);
    if (!outcome) {
      step.roll_back();
      return outcome;
    }
    // Committed only once the file is written. The live document now carries the applied
    // redactions, so cached page images are dropped again and it is marked as changed.
    step.commit();
    state.render_cache->lock()->clear();
    mark_dirty(state);
  }
  return {};
}

namespace {

CommandResult<void> export_plain(AppState& state, const std::string& save_path) {
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  return write_copy(**doc, save_path);
}

}  // namespace

std::string percent_encode_mailto(std::string_view text) { return encode(text); }

// Encoding each part keeps its characters from acting as link syntax: a subject "A&B" becomes
// A%26B and cannot start another field.
std::string mailto_link(std::string_view recipient, std::string_view subject, std::string_view body) {
  return fmt::format("mailto:{}?subject={}&body={}", percent_encode_mailto(recipient), percent_encode_mailto(subject),
                     percent_encode_mailto(body));
}

std::string file_uri(std::string_view absolute_path) { return local_file_url(std::string(absolute_path)).url; }

void reveal_in_file_manager(const std::string& path) {
  const std::string abs = absolute_text(path);
  show_in_file_manager(file_uri(abs), platform::utf8_path(platform::path_from_utf8(abs).parent_path()));
}

CommandResult<EmailExportResult> export_for_email(AppState& state, const std::string& save_path, bool flatten,
                                                  const std::optional<std::string>& email,
                                                  const std::optional<std::string>& subject,
                                                  const std::optional<std::string>& body,
                                                  bool invalidate_signatures) {
  std::uint64_t pending = 0;
  {
    auto doc = state.document->lock();
    if (!*doc) return no_document_error();
    if (state.services.pending_redaction_count) pending = state.services.pending_redaction_count(**doc);
    // The copy keeps the protection the document was opened with, and its
    // permissions with it; a document without it is a plain copy.
    if (!(*doc)->is_protected()) {
      // A flattened copy is refused first for the flattening.
      if (flatten) {
        if (auto refusal = gate_refusal((*doc)->permissions, Gate::kModify)) return std::unexpected(std::move(*refusal));
      }
      if (auto refusal = copy_out_refusal(**doc, CopyOut::kContent)) return std::unexpected(std::move(*refusal));
    }
    // Applying the marks rewrites the document in full, as a save does.
    if (pending > 0) {
      // export_edited does not check signatures, so consent is settled here, before flattening can
      // change the live document.
      const SignatureGuard guard{kApplyingRedactions, invalidate_signatures};
      if (auto refusal = refuse_signature_loss(**doc, guard)) return std::unexpected(std::move(*refusal));
    }
  }
  // A flattened copy is made by flattening the live document, with an undo
  // entry, under the same permission as the flatten command.
  if (flatten) {
    EditOptions edit;
    edit.gate = Gate::kModify;
    edit.signatures = SignatureGuard{kFlatteningIt, invalidate_signatures};
    auto done = edit_active_document(state, edit, [](engine::Document& doc) -> CommandResult<void> {
      auto flat = engine::annotations::flatten(doc, &text_edit_services());
      if (!flat) return std::unexpected(engine_error(flat.error()));
      return {};
    });
    if (!done) return std::unexpected(std::move(done).error());
  }
  auto written = pending > 0 ? export_edited(state, save_path) : export_plain(state, save_path);
  if (!written) return std::unexpected(written.error());

  reveal_in_file_manager(save_path);

  // An address of spaces alone trims to empty and counts as none: the copy is saved and shown, but
  // no mail program is opened.
  const std::string recipient = email ? std::string(engine::trim_ascii_space(*email)) : std::string();
  if (recipient.empty() || is_blank(recipient)) return EmailExportResult::saved(save_path);
  const std::string link =
      mailto_link(recipient, subject ? *subject : kDefaultMailSubject, body ? *body : kDefaultMailBody);
  // If attaching fails, the link is opened without the file, which the file manager has been asked
  // to show; the result is then revealed, not attached.
  const bool attached = mail_with_attachment(link, absolute_text(save_path));
  if (!attached) {
    if (auto opened = open_with_desktop(link); !opened) {
      const CommandError& e = opened.error();
      return std::unexpected(CommandError(e.code, fmt::format("Failed to open email client: {}", e.message)));
    }
  }
  // Reached only after one of the two mail routes succeeded, so a plain save leaves no such entry.
  audit_current_document(state, "sign_and_send", audit::SignAndSend{attached, save_path, recipient});
  return attached ? EmailExportResult::attached(save_path) : EmailExportResult::revealed(save_path);
}

}  // namespace parvela::app
