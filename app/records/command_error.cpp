#include "app/records/command_error.h"

#include <nlohmann/json.hpp>

namespace parvela::app {

std::string_view error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::kError: return "error";
    case ErrorCode::kNoDocument: return "no_document";
    case ErrorCode::kNotFound: return "not_found";
    case ErrorCode::kPermission: return "permission";
    case ErrorCode::kInvalidArgument: return "invalid_argument";
    case ErrorCode::kPassword: return "password";
    case ErrorCode::kDamaged: return "damaged";
    case ErrorCode::kUnsupported: return "unsupported";
    case ErrorCode::kTooLarge: return "too_large";
    case ErrorCode::kCancelled: return "cancelled";
    case ErrorCode::kIo: return "io";
    case ErrorCode::kNetwork: return "network";
    case ErrorCode::kBusy: return "busy";
    case ErrorCode::kInternal: return "internal";
  }
  return "error";
}

std::string error_json(ErrorCode code, std::string_view message) {
  nlohmann::json body = nlohmann::json::object();
  body["code"] = std::string(error_code_name(code));
  body["message"] = std::string(message);
  // A text with bytes that are not UTF-8 (a path from the system) reads as
  // the browser would read it as plain text: with replacement characters.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace parvela::app
