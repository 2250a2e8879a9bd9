// The definition behind record_name(): included only by the files that
// declare records and instantiate it for theirs, so that no other file
// instantiates it for a type that is not a record.
#pragma once

#include <string_view>

#include "app/records/json_record.h"

namespace parvela::app {

template <class R>
std::string_view record_name() {
  return json::Describe<R>::kName;
}

}  // namespace parvela::app
