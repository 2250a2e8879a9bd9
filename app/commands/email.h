// Sending the active document by e-mail: a copy written where the user
// chose (pending redactions applied), shown in the file manager, and a new
// mail opened with it, attached when the mail hand-off can attach files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/state.h"
#include "app/records/records.h"

namespace parvela::app {

inline constexpr std::string_view kDefaultMailSubject = "Signed PDF document";
inline constexpr std::string_view kDefaultMailBody = "Please find the signed PDF attached.";

// The UTF-8 bytes with everything but A-Z a-z 0-9 - . _ ~ written as %XX.
std::string percent_encode_mailto(std::string_view text);
// "mailto:{recipient}?subject={subject}&body={body}", each value encoded.
std::string mailto_link(std::string_view recipient, std::string_view subject, std::string_view body);
// A file: URI of an absolute path, every byte outside the unreserved set
// and "/" percent-encoded.
std::string file_uri(std::string_view absolute_path);

// Applies the pending redactions to the live document and writes it, as one
// undoable edit; a failure half-way leaves the document as it was.
CommandResult<void> export_edited(AppState& state, const std::string& save_path);

// Shows the file in the file manager; a failure is only logged, since the
// file has been written by then.
void reveal_in_file_manager(const std::string& path);

// A flattened copy, or one with pending redactions applied, of a signed
// document is refused ("signed") unless `invalidate_signatures` carries the
// user's consent.
CommandResult<EmailExportResult> export_for_email(AppState& state, const std::string& save_path, bool flatten,
                                                  const std::optional<std::string>& email,
                                                  const std::optional<std::string>& subject,
                                                  const std::optional<std::string>& body,
                                                  bool invalidate_signatures = false);

}  // namespace parvela::app
