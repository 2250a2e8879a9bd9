// The cloud commands: browse a drive, open or fetch a cloud PDF, upload the
// saved document back in the background, and the steps that finish every
// upload (here and after a save).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/state.h"
#include "app/records/cloud_records.h"
#include "app/runtime.h"

namespace parvela::app {

CommandResult<std::vector<CloudFileEntry>> cloud_list_pdfs(const AppState& state, const std::string& provider,
                                                           const std::optional<std::string>& query,
                                                           std::optional<std::uint64_t> limit);
CommandResult<DocInfo> cloud_open_pdf(AppState& state, const std::string& provider, const std::string& file_id,
                                      const std::string& file_name, std::optional<bool> force_refresh);
CommandResult<CloudDownloadResult> cloud_download_pdf(AppState& state, const std::string& provider,
                                                      const std::string& file_id, const std::string& file_name,
                                                      std::optional<bool> force_refresh);
CommandResult<CloudUploadResult> cloud_save_pdf(const std::shared_ptr<Shell>& handle, AppState& state,
                                                Runtime& runtime);
std::optional<CloudSource> get_cloud_source(AppState& state);

// After an upload: the new remote time goes to the origin of the tab that
// was uploaded (live or stashed), and only while that origin still names
// the uploaded cloud file; the active document is never given an origin
// that is not its own.
void record_uploaded_origin(AppState& state, const std::optional<std::string>& tab_id, const CloudUploadResult& done);

// The message of a failed upload: the cloud file's name, then why.
std::string upload_failure_text(const CloudSource& source, std::string_view why);

// Gives the save job its upload.
void install_cloud_services(AppServices& services);

}  // namespace parvela::app
