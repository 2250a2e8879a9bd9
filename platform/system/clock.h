// The local calendar time of a moment, as the system's time zone rules
// give it.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace parvela::platform {

// The local date and time of `moment`; nothing when the system cannot
// represent it.
std::optional<std::tm> local_time(std::time_t moment);

// Seconds east of UTC of the local time at `moment`, summer time included;
// nothing when the system cannot tell.
std::optional<std::int64_t> local_utc_offset(std::time_t moment);

}  // namespace parvela::platform
