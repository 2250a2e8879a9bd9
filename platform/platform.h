// Host services the program expects from its operating system. Each has a
// Linux implementation here; later modules add theirs beside it.
#pragma once

#include <string>

namespace parvela::platform {

// A short name of the host system, for diagnostics.
std::string system_name();

}  // namespace parvela::platform
