// The image-signature, stamp and saved-picture commands: their argument
// readers and answers.
#include "app/commands/dispatch_support.h"

#include "app/commands/signature_images.h"

namespace parvela::app::dispatch_detail {

template <>
struct IsRecordAnswer<SignatureMeta> : std::true_type {};
template <>
struct IsRecordAnswer<SignatureIndex> : std::true_type {};

namespace {

// Runs `body` with the store folder, once it could be resolved.
template <class Body>
Answer with_store(Body body) {
  auto folder = signature_images_dir();
  if (!folder) return Answer::error(std::move(folder).error());
  return reply(body(*folder));
}

}  // namespace

CommandList signature_image_command_entries() {
  return legacy({
      {"add_image_signature",
       {false, [](Context& c) {
          PV_ARG(pages, std::vector<std::uint64_t>, "pageIndices");
          PV_ARG(x, double, "x");
          PV_ARG(y, double, "y");
          PV_ARG(width, double, "width");
          PV_ARG(height, double, "height");
          PV_ARG(rgb, std::string, "rgbBase64");
          PV_ARG(alpha, std::string, "alphaBase64");
          PV_ARG(img_width, std::uint32_t, "imgWidth");
          PV_ARG(img_height, std::uint32_t, "imgHeight");
          PV_ARG(signer, std::string, "signerName");
          ImageSignatureArgs args{std::move(*pages), *x,           *y,           *width,     *height,
                                  std::move(*rgb),   std::move(*alpha), *img_width, *img_height, std::move(*signer)};
          return reply(add_image_signature(c.state, args));
        }}},
      {"add_signature_stamp",
       {false, [](Context& c) {
          PV_ARG(page, std::uint64_t, "pageIndex");
          PV_ARG(x, double, "x");
          PV_ARG(y, double, "y");
          PV_ARG(width, double, "width");
          PV_ARG(height, double, "height");
          PV_ARG(name, std::string, "name");
          PV_ARG(reason, std::string, "reason");
          return reply(add_signature_stamp(c.state, *page, *x, *y, *width, *height, *name, *reason));
        }}},
      {"list_saved_signatures",
       {false, [](Context&) { return with_store([](const auto& folder) { return list_saved_signatures(folder); }); }}},
      {"save_signature_image",
       {false, [](Context& c) {
          PV_ARG(name, std::string, "name");
          PV_ARG(png, std::string, "pngBase64");
          PV_ARG(width, std::uint32_t, "width");
          PV_ARG(height, std::uint32_t, "height");
          return with_store([&](const auto& folder) {
            return save_signature_image(folder, *name, *png, *width, *height, signature_time_now());
          });
        }}},
      {"load_signature_image",
       {false, [](Context& c) {
          PV_ARG(id, std::string, "id");
          // Refused before the folder is even resolved: the id names a file.
          if (!valid_signature_id(*id)) return Answer::error({ErrorCode::kInvalidArgument, "Invalid signature id"});
          return with_store([&](const auto& folder) { return load_signature_image(folder, *id); });
        }}},
      {"rename_signature_image",
       {false, [](Context& c) {
          PV_ARG(id, std::string, "id");
          PV_ARG(name, std::string, "name");
          return with_store([&](const auto& folder) { return rename_signature_image(folder, *id, *name); });
        }}},
      {"delete_signature_image",
       {false, [](Context& c) {
          PV_ARG(id, std::string, "id");
          if (!valid_signature_id(*id)) return Answer::error({ErrorCode::kInvalidArgument, "Invalid signature id"});
          return with_store([&](const auto& folder) { return delete_signature_image(folder, *id); });
        }}},
  });
}

}  // namespace parvela::app::dispatch_detail
