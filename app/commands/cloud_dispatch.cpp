// The cloud commands. Sign-in waits for the browser for minutes and the
// listing, the download and the status (which may renew a token) wait on
// the network: they run on the task pool. Opening a tab and starting an
// upload change the document state and keep call order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/cloud.h"
#include "app/commands/dispatch_support.h"
#include "app/services/cloud_oauth.h"

namespace parvela::app::dispatch_detail {

// Builds the table that ties each cloud command name to its request keys and handler. The keys
// stand in the same order and with the same types as the handler's parameters after the context.
// Keep both lists in step: fileId and fileName are both strings, so swapping one side alone would
// still compile and pass the name as the id.
CommandList cloud_command_entries() {
  return {
      command(
          "cloud_auth_login", request(key<std::string>("provider")),
          [](Context& c, std::string provider) { return cloud_auth_login(provider, c.state.services.endpoints.cloud); },
          Run::kTask),
      command(
          "cloud_auth_logout", request(key<std::string>("provider")),
          [](Context&, std::string provider) { return cloud_auth_logout(provider); }, Run::kTask),
      command(
          "get_cloud_auth_status",
          [](Context& c) {
            // The status is a plain value without an error branch, so it is wrapped as a
            // successful CommandResult.
            return CommandResult<CloudAuthStatus>(get_cloud_auth_status(c.state.services.endpoints.cloud));
          },
          Run::kTask),
      command(
          "get_cloud_oauth_config",
          [](Context& c) {
            // Wrapped for the same reason as the status above.
            return CommandResult<CloudOAuthInfo>(get_cloud_oauth_config(c.state.services.endpoints.cloud));
          },
          Run::kTask),
      command(
          "cloud_list_pdfs",
          request(key<std::string>("provider"), key<std::optional<std::string>>("query"),
                  key<std::optional<std::uint64_t>>("limit")),
          [](Context& c, std::string provider, std::optional<std::string> query, std::optional<std::uint64_t> limit) {
            // Query and limit are passed on still optional, so a missing limit stays distinct from
            // a limit of 0.
            return cloud_list_pdfs(c.state, provider, query, limit);
          },
          Run::kTask),
      command("cloud_open_pdf",
              request(key<std::string>("provider"), key<std::string>("fileId"), key<std::string>("fileName"),
                      key<std::optional<bool>>("forceRefresh")),
              [](Context& c, std::string provider, std::string file_id, std::string file_name,
                 std::optional<bool> force) { return cloud_open_pdf(c.state, provider, file_id, file_name, force); }),
      command(
          "cloud_download_pdf",
          request(key<std::string>("provider"), key<std::string>("fileId"), key<std::string>("fileName"),
                  key<std::optional<bool>>("forceRefresh")),
          [](Context& c, std::string provider, std::string file_id, std::string file_name, std::optional<bool> force) {
            // This gets the same mutable state as cloud_open_pdf but runs as a task, so other
            // commands may be using that state meanwhile.
            return cloud_download_pdf(c.state, provider, file_id, file_name, force);
          },
          Run::kTask),
      command("cloud_save_pdf", [](Context& c) { return cloud_save_pdf(handle_of(c), c.state, c.runtime); }),
      command("get_cloud_source", [](Context& c) { return get_cloud_source(c.state); }),
  };
}

}  // namespace parvela::app::dispatch_detail
