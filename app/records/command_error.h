// The error record a command (or a service client below the commands)
// answers with: a code from a small fixed set, which the front end decides
// by, and the text the user sees, which it only shows; and its JSON form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/failure.h"

namespace parvela::app {

// The codes travel as their names (the comment's word) to the front end;
// a new code needs a reader there before it is worth adding.
enum class ErrorCode : std::uint8_t {
  kError,            // "error": nothing more precise is known
  kNoDocument,       // "no_document": the command needs an open document
  kNotFound,         // "not_found": the file or folder named does not exist
  kPermission,       // "permission": refused by the document's permissions or the system's
  kInvalidArgument,  // "invalid_argument": an argument the command cannot use
  kPassword,         // "password": the password given is wrong, or the protection refuses it
  kPasswordRequired, // "password_required": the file is protected; ask for its password and try again
  kDamaged,          // "damaged": the file is not a readable instance of its format
  kUnsupported,      // "unsupported": a format or feature this program does not handle
  kTooLarge,         // "too_large": over a named size or count limit
  kCancelled,        // "cancelled": stopped at the user's request
  kIo,               // "io": reading or writing a local file failed
  kFileChanged,      // "file_changed": another program rewrote the open file under the document
  kNetwork,          // "network": an outside service failed, refused or could not be reached
  kBusy,             // "busy": another operation has to end first
  kInternal,         // "internal": a fault of the program itself
  kHistoryEmpty,     // "history_empty": there is nothing to undo (or redo)
  kSigned,           // "signed": it would invalidate the document's signatures; ask, then pass the consent
  kStale,            // "stale": it names what an earlier state of the document held; read it again
  kChangedOnDisk,    // "changed_on_disk": another program changed the file since it was opened; ask, then pass the consent
};

std::string_view error_code_name(ErrorCode code);

struct CommandError {
  ErrorCode code = ErrorCode::kError;
  std::string message;

  CommandError() = default;
  // A bare text is an error of no particular kind.
  CommandError(std::string text) : message(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  CommandError(const char* text) : message(text) {}             // NOLINT(google-explicit-constructor)
  CommandError(ErrorCode c, std::string text) : code(c), message(std::move(text)) {}
};

// The code of a system error number: a missing file or folder
// (ENOENT, ENOTDIR) is "not_found", a refused access (EACCES, EPERM)
// "permission", a file that changed under its reader (ESTALE)
// "file_changed", any other failure "io".
ErrorCode os_error_code(int os_error);
// A failed system call as an error with `text`, coded by its number; a code
// of another category than the system's says nothing of files and is "io".
CommandError system_error(const std::error_code& error, std::string text);

// A host interface's failure with its text, coded by its kind (an I/O
// failure by its error number, as system_error).
CommandError platform_error(platform::Failure failure);

// The JSON form an error travels in: {"code": name, "message": text}.
std::string error_json(ErrorCode code, std::string_view message);

}  // namespace parvela::app
