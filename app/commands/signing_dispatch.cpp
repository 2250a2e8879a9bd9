// The signing commands and the signature questions: their argument readers
// and answers.
#include "app/commands/signing_dispatch.h"

#include "app/commands/dispatch_support.h"
#include "app/commands/signing.h"
#include "engine/crypto/crypto.h"

namespace parvela::app::dispatch_detail {

// The password is read without the generic type message, which quotes the
// value it found.
CommandResult<std::string> password_arg(const Context& c, std::string_view key) {
  return read_arg<std::string>(c, key, [](const json::Value& v) -> json::Expected<std::string> {
    if (!v.is_string()) return std::unexpected(json::Error{"expected a string", {}});
    return *v.as_string();
  });
}

// The placements' own reader names the key in its texts.
CommandResult<Placements> placements_arg(const Context& c, std::string_view /*key*/) {
  auto placements = SignaturePlacementDto::decode_arg(c.call.name, c.args);
  if (!placements) return std::unexpected(CommandError(placements.error().display()));
  return std::move(*placements);
}

SignRequest sign_request(std::string signer_name, std::string reason, std::string location,
                         std::optional<std::uint64_t> page_index, std::optional<PdfBox> sig_rect,
                         Placements placements) {
  return SignRequest{std::move(signer_name), std::move(reason), std::move(location), page_index, sig_rect,
                     std::move(placements)};
}

CommandList signing_command_entries() {
  return {
      command("sign_with_pfx",
              with_sign_keys(secret_key<std::string>("pfxPassword", &password_arg), key<std::string>("pfxPath")),
              [](Context& c, std::string password, std::string path, auto... sign) {
                auto result = sign_with_pfx(c.state, path, password, sign_request(std::move(sign)...));
                engine::crypto::wipe(password);
                return result;
              }),
      command("get_signatures", [](Context& c) { return get_signatures(c.state); }),
      command("has_signatures", [](Context& c) { return has_signatures(c.state); }),
      command("has_any_signatures", [](Context& c) { return has_any_signatures(c.state); }),
  };
}

}  // namespace parvela::app::dispatch_detail
