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

template <>
struct IsRecordAnswer<std::vector<CloudFileEntry>> : std::true_type {};
template <>
struct IsRecordAnswer<CloudDownloadResult> : std::true_type {};
template <>
struct IsRecordAnswer<CloudUploadResult> : std::true_type {};
template <>
struct IsRecordAnswer<std::optional<CloudSource>> : std::true_type {};
template <>
struct IsRecordAnswer<CloudAuthStatus> : std::true_type {};
template <>
struct IsRecordAnswer<CloudOAuthInfo> : std::true_type {};

CommandList cloud_command_entries() {
  return legacy({
      {"cloud_auth_login",
       {true, [](Context& c) {
          PV_ARG(provider, std::string, "provider");
          return reply(cloud_auth_login(*provider, c.state.services.endpoints.cloud));
        }}},
      {"cloud_auth_logout",
       {true, [](Context& c) {
          PV_ARG(provider, std::string, "provider");
          return reply(cloud_auth_logout(*provider));
        }}},
      {"get_cloud_auth_status",
       {true, [](Context& c) {
          return reply(CommandResult<CloudAuthStatus>(get_cloud_auth_status(c.state.services.endpoints.cloud)));
        }}},
      {"get_cloud_oauth_config",
       {true, [](Context& c) {
          return reply(CommandResult<CloudOAuthInfo>(get_cloud_oauth_config(c.state.services.endpoints.cloud)));
        }}},
      {"cloud_list_pdfs",
       {true, [](Context& c) {
          PV_ARG(provider, std::string, "provider");
          PV_ARG(query, std::optional<std::string>, "query");
          PV_ARG(limit, std::optional<std::uint64_t>, "limit");
          return reply(cloud_list_pdfs(c.state, *provider, *query, *limit));
        }}},
      {"cloud_open_pdf",
       {false, [](Context& c) {
          PV_ARG(provider, std::string, "provider");
          PV_ARG(file_id, std::string, "fileId");
          PV_ARG(file_name, std::string, "fileName");
          PV_ARG(force, std::optional<bool>, "forceRefresh");
          return reply(cloud_open_pdf(c.state, *provider, *file_id, *file_name, *force));
        }}},
      {"cloud_download_pdf",
       {true, [](Context& c) {
          PV_ARG(provider, std::string, "provider");
          PV_ARG(file_id, std::string, "fileId");
          PV_ARG(file_name, std::string, "fileName");
          PV_ARG(force, std::optional<bool>, "forceRefresh");
          return reply(cloud_download_pdf(c.state, *provider, *file_id, *file_name, *force));
        }}},
      {"cloud_save_pdf", {false, [](Context& c) { return reply(cloud_save_pdf(handle_of(c), c.state, c.runtime)); }}},
      {"get_cloud_source",
       {false, [](Context& c) { return reply(CommandResult<std::optional<CloudSource>>(get_cloud_source(c.state))); }}},
  });
}

}  // namespace parvela::app::dispatch_detail
