// The smart-card readers the system's PC/SC service (pcscd) knows.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace parvela::platform {

struct SmartCardReaders {
  std::vector<std::string> readers;
  // "Could not query smart card readers: ..." when the service answered
  // with an error; a service that is not running simply has no readers.
  std::optional<std::string> warning;
};

SmartCardReaders list_smart_card_readers();

}  // namespace parvela::platform
