// Handing files and links to the desktop's own programs: the mail program,
// the file manager, and whatever opens a link by default.
#pragma once

#include <expected>
#include <string>

#include "app/records/command_error.h"

namespace parvela::app {

// Opens a new mail from the mailto: `link` with `file` attached; true when
// the mail program took it.
bool mail_with_attachment(const std::string& link, const std::string& file);

// Shows the item at the file: `uri` in the file manager, else opens
// `folder`; a failure is only logged.
void show_in_file_manager(const std::string& uri, const std::string& folder);

// Opens `target`, a link or a path, with the desktop's default program; a
// launcher that cannot be started keeps the system's kind.
std::expected<void, CommandError> open_with_desktop(const std::string& target);

}  // namespace parvela::app
