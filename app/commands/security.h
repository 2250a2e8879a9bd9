// Password protection of the active document: writing an encrypted copy
// over its file, and removing the encryption of the open document.
#pragma once

#include <optional>
#include <string>

#include "app/commands/state.h"

namespace parvela::app {

// The algorithm when the caller names none.
inline constexpr std::string_view kDefaultEncryptionAlgorithm = "aes-256";

// Encrypt the document into its own file with every permission granted, or
// with `permissions`. The open document then becomes that file as the owner
// password opens it: its permission value is the file's and it is no longer
// marked as changed, so closing it does not offer to write a plain copy over
// the encrypted file. Refused without any password, and when permissions
// are withheld with no owner password of their own. A document whose
// signatures are valid is refused unless `invalidate_signatures` says the
// user agreed; its signatures are then taken out, and the answer counts
// them.
CommandResult<std::size_t> encrypt_pdf(AppState& state, const std::optional<std::string>& algorithm,
                                       const std::string& user_password, const std::string& owner_password,
                                       bool invalidate_signatures = false);
CommandResult<std::size_t> encrypt_with_permissions(AppState& state, const std::optional<std::string>& algorithm,
                                                    const std::string& user_password,
                                                    const std::string& owner_password,
                                                    const PermissionsDto& permissions,
                                                    bool invalidate_signatures = false);
// Undoable. Refused unless `password` is the owner password; a signed
// document as the encrypt commands are. Counts the signatures taken out.
CommandResult<std::size_t> decrypt_pdf(AppState& state, const std::string& password,
                                       bool invalidate_signatures = false);

}  // namespace parvela::app
