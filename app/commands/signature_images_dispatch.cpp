// The image-signature, stamp and saved-picture commands: their requests
// and answers.
#include "app/commands/dispatch_support.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "app/commands/signature_images.h"

namespace parvela::app::dispatch_detail {

namespace {

// Runs `body` with the store folder, once it could be resolved.
template <class Body>
auto with_store(Body body) -> std::invoke_result_t<Body&, const std::filesystem::path&> {
  // Called without a data home, so the system's per-user folder is used. The body runs before this
  // function returns, which is why the commands below may capture their arguments by reference.
  auto folder = signature_images_dir();
  if (!folder) return std::unexpected(std::move(folder).error());
  return body(*folder);
}

// Refused before the folder is even resolved: the id names a file.
CommandResult<void> check_id(const std::string& id) {
  // Only letters, digits and "-" pass, so an id such as "../x" is refused here and cannot lead out
  // of the store folder.
  if (!valid_signature_id(id)) return invalid_args("Invalid signature id");
  return {};
}

// The keys of the request and the parameters of the body pair up by position, not by name. The
// four doubles follow one another, so swapping two of them in one list alone would still compile
// and would misplace the image.
Command add_image_signature_command() {
  return command(
      "add_image_signature",
      request(key<std::vector<std::uint64_t>>("pageIndices"), key<double>("x"), key<double>("y"), key<double>("width"),
              key<double>("height"), key<std::string>("rgbBase64"), key<std::string>("alphaBase64"),
              key<std::uint32_t>("imgWidth"), key<std::uint32_t>("imgHeight"), key<std::string>("signerName")),
      [](Context& c, std::vector<std::uint64_t> pages, double x, double y, double width, double height, std::string rgb,
         std::string alpha, std::uint32_t img_width, std::uint32_t img_height, std::string signer) {
        // Filled by position as well: the order must stay that of the fields of
        // ImageSignatureArgs, where the colour and alpha texts have the same type, as do the two
        // pixel sizes.
        ImageSignatureArgs args{
            std::move(pages), x, y, width, height, std::move(rgb), std::move(alpha), img_width, img_height,
            std::move(signer)};
        return add_image_signature(c.state, args);
      });
}

// Name and reason are both strings and are matched by position, so the key list and the parameters
// must change together.
Command add_signature_stamp_command() {
  return command(
      "add_signature_stamp",
      request(key<std::uint64_t>("pageIndex"), key<double>("x"), key<double>("y"), key<double>("width"),
              key<double>("height"), key<std::string>("name"), key<std::string>("reason")),
      [](Context& c, std::uint64_t page, double x, double y, double width, double height, std::string name,
         std::string reason) { return add_signature_stamp(c.state, page, x, y, width, height, name, reason); });
}

Command save_signature_image_command() {
  return command("save_signature_image",
                 request(key<std::string>("name"), key<std::string>("pngBase64"), key<std::uint32_t>("width"),
                         key<std::uint32_t>("height")),
                 [](Context&, std::string name, std::string png, std::uint32_t width, std::uint32_t height) {
                   return with_store([&](const std::filesystem::path& folder) {
                     // The creation time is taken here, when the command runs; it is not a key of
                     // the request, so the caller cannot choose it.
                     return save_signature_image(folder, name, png, width, height, signature_time_now());
                   });
                 });
}

}  // namespace

CommandList signature_image_command_entries() {
  return {
      add_image_signature_command(),
      add_signature_stamp_command(),
      command("list_saved_signatures",
              [](Context&) {
                return with_store([](const std::filesystem::path& folder) { return list_saved_signatures(folder); });
              }),
      save_signature_image_command(),
      command("load_signature_image", request(key<std::string>("id")),
              [](Context&, std::string id) -> CommandResult<std::string> {
                // The check's result has no value and the answer carries a string, so the error is
                // moved into a new result. The written return type lets both returns agree.
                if (auto checked = check_id(id); !checked) return std::unexpected(std::move(checked).error());
                return with_store(
                    [&](const std::filesystem::path& folder) { return load_signature_image(folder, id); });
              }),
      command("rename_signature_image", request(key<std::string>("id"), key<std::string>("name")),
              [](Context&, std::string id, std::string name) {
                return with_store(
                    [&](const std::filesystem::path& folder) { return rename_signature_image(folder, id, name); });
              }),
      command("delete_signature_image", request(key<std::string>("id")),
              [](Context&, std::string id) -> CommandResult<void> {
                // The check and the answer have the same type here, so a refusal is returned as it
                // stands.
                if (auto checked = check_id(id); !checked) return checked;
                return with_store(
                    [&](const std::filesystem::path& folder) { return delete_signature_image(folder, id); });
              }),
  };
}

}  // namespace parvela::app::dispatch_detail
