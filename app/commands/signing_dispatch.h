// The argument readers every signing command shares.
#pragma once

#include <string_view>

#include "app/commands/dispatch_support.h"
#include "app/commands/signing.h"

namespace parvela::app::dispatch_detail {

// A secret text (password, PIN): a value of another type is refused
// without quoting it.
CommandResult<std::string> password_arg(const Context& c, std::string_view key);
// The name, reason, location and placement arguments.
CommandResult<SignRequest> sign_request(const Context& c);

}  // namespace parvela::app::dispatch_detail
