// Arguments that a record reads out of the call itself: its decode_arg
// names the key and words the refusals, which the front end has always been
// shown as they are.
#pragma once

#include <string_view>
#include <utility>

#include "app/commands/dispatch_support.h"

namespace parvela::app::dispatch_detail {

// A key reader (for key<T>(name, reader)) over a record's decode_arg; the
// request's key must be the one the record reads.
template <class T, json::Expected<T> (*Decode)(std::string_view command, const json::Value& args)>
CommandResult<T> decoded_arg(const Context& c, std::string_view) {
  auto value = Decode(c.call.name, c.args);
  if (!value) return invalid_args(value.error().display());
  return std::move(*value);
}

}  // namespace parvela::app::dispatch_detail
