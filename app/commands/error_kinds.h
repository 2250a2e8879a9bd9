// The kinds of failures the command bodies meet beside the engine's own:
// a system call's error number, and the engine's errors in the words a
// command puts before them; the code follows the kind.
#pragma once

#include <string>
#include <system_error>

#include "app/records/command_error.h"
#include "engine/syntax/error.h"

namespace parvela::app {

// A failed system call as a command error with `text`, its code as an
// engine I/O error with that error number gets: a missing file or folder is
// "not_found", a refused one "permission", any other "io".
CommandError os_error(const std::error_code& error, std::string text);

// Applying the pending redactions to what is about to be written failed.
CommandError redactions_not_applied(const engine::PdfError& error);

}  // namespace parvela::app
