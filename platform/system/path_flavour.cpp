/*
 * Fixes the POSIX path rules as the flavour of this build.
 */
#include "platform/system/path_rules.h"

namespace parvela::platform {

PathFlavour host_path_flavour() { return PathFlavour::kPosix; }

}  // namespace parvela::platform
