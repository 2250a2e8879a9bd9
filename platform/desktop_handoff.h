// Handing files and links to the desktop's own programs: the mail program,
// the file manager, and whatever opens a link by default.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "platform/failure.h"

namespace parvela::platform {

// Opens a new mail from the mailto: `link` with `file` attached; true when
// the mail program took it. Where the desktop offers no way to attach a
// file to a new mail, false: the caller opens the link on its own.
bool mail_with_attachment(const std::string& link, const std::string& file);

// Shows the item at the file: `uri` selected in the file manager; true
// when the file manager took it.
bool show_item_in_file_manager(const std::string& uri);

// Opens `target`, a link or a folder, with the desktop's default program;
// a launcher that cannot be started keeps the system's kind.
std::expected<void, Failure> open_with_desktop(const std::string& target);

// Opens the web page at `url` in the user's browser, waiting up to `wait`
// for the opener to say whether it could; an opener still busy then has
// started the browser. The failure names the opener and says what went
// wrong ("xdg-open: <the system's text>", "xdg-open code 4").
std::expected<void, std::string> open_in_browser(const std::string& url, std::chrono::milliseconds wait);

}  // namespace parvela::platform
