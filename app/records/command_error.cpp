#include "app/records/command_error.h"

#include <cerrno>

#include "app/records/json.h"
#include "app/records/json_record.h"
#include "platform/failure.h"
#include "platform/system/files.h"

namespace parvela::app {

std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::kError: return "error";
    case ErrorCode::kNoDocument: return "no_document";
    case ErrorCode::kNotFound: return "not_found";
    case ErrorCode::kPermission: return "permission";
    case ErrorCode::kInvalidArgument: return "invalid_argument";
    case ErrorCode::kPassword: return "password";
    case ErrorCode::kPasswordRequired: return "password_required";
    case ErrorCode::kDamaged: return "damaged";
    case ErrorCode::kUnsupported: return "unsupported";
    case ErrorCode::kTooLarge: return "too_large";
    case ErrorCode::kCancelled: return "cancelled";
    case ErrorCode::kIo: return "io";
    case ErrorCode::kFileChanged: return "file_changed";
    case ErrorCode::kNetwork: return "network";
    case ErrorCode::kBusy: return "busy";
    case ErrorCode::kInternal: return "internal";
    case ErrorCode::kHistoryEmpty: return "history_empty";
    case ErrorCode::kSigned: return "signed";
    case ErrorCode::kStale: return "stale";
    case ErrorCode::kChangedOnDisk: return "changed_on_disk";
  }
  return "error";
}

ErrorCode os_error_code(int os_error) {
  if (os_error == ENOENT || os_error == ENOTDIR) return ErrorCode::kNotFound;
  if (os_error == EACCES || os_error == EPERM) return ErrorCode::kPermission;
  if (os_error == platform::file_changed_error_number()) return ErrorCode::kFileChanged;
  return ErrorCode::kIo;
}

CommandError system_error(const std::error_code& error, std::string text) {
  // The system's own numbers (Windows' error codes are no errno values) as
  // the errno values the file calls word them by.
  return {os_error_code(platform::errno_of(error)), std::move(text)};
}

CommandError platform_error(platform::Failure failure) {
  using platform::FailureKind;
  ErrorCode code = ErrorCode::kError;
  switch (failure.kind) {
    case FailureKind::kOther: break;
    case FailureKind::kIo: code = failure.os_error != 0 ? os_error_code(failure.os_error) : ErrorCode::kIo; break;
    case FailureKind::kNotFound: code = ErrorCode::kNotFound; break;
    case FailureKind::kPermission: code = ErrorCode::kPermission; break;
    case FailureKind::kPassword: code = ErrorCode::kPassword; break;
    case FailureKind::kTooLarge: code = ErrorCode::kTooLarge; break;
    case FailureKind::kDamaged: code = ErrorCode::kDamaged; break;
  }
  return {code, std::move(failure.text)};
}

namespace {

// An error as it travels: its code's name and its text.
struct ErrorRecord {
  std::string code;
  std::string message;
};

}  // namespace

namespace json {
PV_RECORD(ErrorRecord, field("code", &ErrorRecord::code), field("message", &ErrorRecord::message));
}  // namespace json

std::string error_json(ErrorCode code, std::string_view message) {
  // The writer puts U+FFFD for bytes that are not UTF-8 (a path from the
  // system), as a browser reads such plain text; two fields never nest too
  // deep.
  return json::write(ErrorRecord{std::string(error_code_name(code)), std::string(message)}).value_or("{}");
}

}  // namespace parvela::app
