// The system's own words for the failures the command tests bring about,
// which the commands pass on as they are.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

#include "tests/support/test_support.h"

namespace parvela::app::system_texts {

// A file that is not there. `folder_too`: nor is its folder, which Windows
// tells apart (ERROR_PATH_NOT_FOUND, else ERROR_FILE_NOT_FOUND).
inline std::string not_found(bool folder_too) {
  if (test::running_on_linux()) return std::generic_category().message(ENOENT);
  return std::system_category().message(folder_too ? 3 : 2);
}

}  // namespace parvela::app::system_texts
