#include "platform/system/clock.h"

namespace parvela::platform {

std::optional<std::tm> local_time(std::time_t moment) {
  std::tm local{};
  if (::localtime_s(&local, &moment) != 0) return std::nullopt;
  return local;
}

// The C library keeps no offset in its calendar times: read the local time
// back as if it were UTC, and the difference from the moment is the offset.
std::optional<std::int64_t> local_utc_offset(std::time_t moment) {
  auto local = local_time(moment);
  if (!local) return std::nullopt;
  local->tm_isdst = 0;
  const std::time_t as_utc = ::_mkgmtime(&*local);
  if (as_utc == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(as_utc) - static_cast<std::int64_t>(moment);
}

}  // namespace parvela::platform
