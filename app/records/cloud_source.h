// The cloud file a local document came from, and what an upload to it
// answers: the document state keeps the one and the save job reports the
// other, without needing the rest of the cloud records.
#pragma once

#include <cstdint>
#include <string>

namespace parvela::app {

struct CloudSource {
  std::string provider;
  std::string file_id;
  std::string file_name;
  std::int64_t remote_modified = 0;
};

struct CloudUploadResult {
  std::string provider;
  std::string file_id;
  std::string file_name;
  std::int64_t remote_modified = 0;
  std::string message;
};

}  // namespace parvela::app
