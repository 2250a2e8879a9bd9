// The signing commands and the signature questions: their argument readers
// and answers.
#include "app/commands/signing_dispatch.h"

#include "app/commands/dispatch_support.h"
#include "app/commands/signing.h"
#include "engine/document/encryption.h"

namespace parvela::app::dispatch_detail {

template <>
struct IsRecordAnswer<std::vector<SignatureInfo>> : std::true_type {};

// The password is read without the generic type message, which quotes the
// value it found.
CommandResult<std::string> password_arg(const Context& c, std::string_view key) {
  return read_arg<std::string>(c, key, [](const json::Value& v) -> json::Expected<std::string> {
    if (!v.is_string()) return std::unexpected(json::Error{"expected a string", {}});
    return *v.as_string();
  });
}

CommandResult<SignRequest> sign_request(const Context& c) {
  SignRequest r;
  auto name = arg<std::string>(c, "signerName");
  if (!name) return std::unexpected(std::move(name).error());
  auto reason = arg<std::string>(c, "reason");
  if (!reason) return std::unexpected(std::move(reason).error());
  auto location = arg<std::string>(c, "location");
  if (!location) return std::unexpected(std::move(location).error());
  auto page = arg<std::optional<std::uint64_t>>(c, "pageIndex");
  if (!page) return std::unexpected(std::move(page).error());
  auto rect = arg<std::optional<PdfBox>>(c, "sigRect");
  if (!rect) return std::unexpected(std::move(rect).error());
  auto placements = SignaturePlacementDto::decode_arg(c.call.name, c.args);
  if (!placements) return std::unexpected(placements.error().display());
  r.signer_name = std::move(*name);
  r.reason = std::move(*reason);
  r.location = std::move(*location);
  r.page_index = *page;
  r.sig_rect = *rect;
  r.placements = std::move(*placements);
  return r;
}

CommandList signing_command_entries() {
  return legacy({
      {"sign_with_pfx",
       {false, [](Context& c) {
          auto password = password_arg(c, "pfxPassword");
          wipe_arg(c, "pfxPassword");
          if (!password) return Answer::error(std::move(password).error());
          auto path = arg<std::string>(c, "pfxPath");
          auto request = path ? sign_request(c) : CommandResult<SignRequest>(std::unexpected(path.error()));
          if (!request) {
            engine::wipe(*password);
            return Answer::error(std::move(request).error());
          }
          auto result = sign_with_pfx(c.state, *path, *password, *request);
          engine::wipe(*password);
          return reply(std::move(result));
        }}},
      {"get_signatures", {false, [](Context& c) { return reply(get_signatures(c.state)); }}},
      {"has_signatures", {false, [](Context& c) { return reply(has_signatures(c.state)); }}},
      {"has_any_signatures", {false, [](Context& c) { return reply(has_any_signatures(c.state)); }}},
  });
}

}  // namespace parvela::app::dispatch_detail
