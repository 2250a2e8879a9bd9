// The commands on the user's own records kept beside the documents: the
// recent-files list.
#include "app/commands/dispatch_support.h"
#include "app/stores/recent.h"

namespace parvela::app::dispatch_detail {

template <>
struct IsRecordAnswer<RecentList> : std::true_type {};

CommandList record_command_entries() {
  return legacy({
      {"add_recent_file",
       {false,
        [](Context& c) {
          PV_ARG(path, std::string, "path");
          PV_ARG(name, std::string, "name");
          return reply(add_recent_file(*path, *name));
        }}},
      {"get_recent_files", {false, [](Context&) { return reply(CommandResult<RecentList>(get_recent_files())); }}},
      {"remove_recent_file",
       {false,
        [](Context& c) {
          PV_ARG(path, std::string, "path");
          return reply(remove_recent_file(*path));
        }}},
      {"clear_recent_files", {false, [](Context&) { return reply(clear_recent_files()); }}},
      {"sync_recent_now", {false, [](Context&) { return reply(sync_recent_now()); }}},
  });
}

}  // namespace parvela::app::dispatch_detail
