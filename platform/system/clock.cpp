/*
 * Breaks a moment down into local calendar fields and reads the UTC offset from that same
 * breakdown, so both fail together.
 */
#include "platform/system/clock.h"

namespace parvela::platform {

std::optional<std::tm> local_time(std::time_t moment) {
  std::tm local{};
  if (::localtime_r(&moment, &local) == nullptr) return std::nullopt;
  return local;
}

std::optional<std::int64_t> local_utc_offset(std::time_t moment) {
  auto local = local_time(moment);
  if (!local) return std::nullopt;
  return local->tm_gmtoff;
}

}  // namespace parvela::platform
