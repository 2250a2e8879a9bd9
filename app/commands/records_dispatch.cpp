// The commands on the user's own records kept beside the documents: the
// recent-files list.
#include "app/commands/dispatch_support.h"
#include "app/stores/recent.h"

namespace parvela::app::dispatch_detail {

// Ties each recent-files command name to a handler whose arguments are the request's keys in the
// order listed. For add_recent_file both are strings, so swapping them would still compile but
// exchange path and name. The context goes unused by these handlers.
CommandList record_command_entries() {
  return {
      command("add_recent_file", request(key<std::string>("path"), key<std::string>("name")),
              [](Context&, std::string path, std::string name) { return add_recent_file(path, name); }),
      command("get_recent_files", [](Context&) { return get_recent_files(); }),
      command("remove_recent_file", request(key<std::string>("path")),
              [](Context&, std::string path) { return remove_recent_file(path); }),
      command("clear_recent_files", [](Context&) { return clear_recent_files(); }),
      command("sync_recent_now", [](Context&) { return sync_recent_now(); }),
  };
}

}  // namespace parvela::app::dispatch_detail
