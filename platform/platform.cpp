/*
 * Supplies the host system's name as a fixed string.
 */
#include "platform/platform.h"

namespace parvela::platform {

std::string system_name() { return "linux"; }

}  // namespace parvela::platform
