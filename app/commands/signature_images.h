// Image signatures and text stamps on the open document, and the store of
// signature pictures the user keeps for reuse.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/state.h"
#include "app/records/signature_records.h"

namespace parvela::app {

struct ImageSignatureArgs {
  std::vector<std::uint64_t> page_indices;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::string rgb_base64;
  std::string alpha_base64;
  std::uint32_t img_width = 0;
  std::uint32_t img_height = 0;
  std::string signer_name;
};

// "Signed at HH:MM UTC" for a Unix time, "Unknown time" before 1970.
std::string signed_at_text(std::optional<std::int64_t> unix_seconds);

CommandResult<void> add_image_signature(AppState& state, const ImageSignatureArgs& args);
CommandResult<void> add_signature_stamp(AppState& state, std::uint64_t page_index, double x, double y, double width,
                                        double height, const std::string& name, const std::string& reason);

// Ids that name a file of the store: letters, digits and "-" only.
bool valid_signature_id(std::string_view id);

// The store folder: "signatures" in the application's data folder, created
// readable by the user alone. `data_home` is the per-user data folder; none
// takes the system's.
CommandResult<std::filesystem::path> signature_images_dir(
    const std::optional<std::filesystem::path>& data_home = std::nullopt);

CommandResult<SignatureIndex> list_saved_signatures(const std::filesystem::path& folder);
CommandResult<SignatureMeta> save_signature_image(const std::filesystem::path& folder, const std::string& name,
                                                  std::string_view png_base64, std::uint32_t width,
                                                  std::uint32_t height, std::uint64_t created_at);
CommandResult<std::string> load_signature_image(const std::filesystem::path& folder, const std::string& id);
CommandResult<void> rename_signature_image(const std::filesystem::path& folder, const std::string& id,
                                           const std::string& name);
CommandResult<void> delete_signature_image(const std::filesystem::path& folder, const std::string& id);

}  // namespace parvela::app
