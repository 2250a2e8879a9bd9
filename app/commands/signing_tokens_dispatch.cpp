// The certificate-store and token commands: listing what can sign, and
// signing with it. PINs are read without echo in error texts and wiped from
// the call's arguments and our copies once used.
#include "app/commands/dispatch_support.h"
#include "app/commands/signing_dispatch.h"
#include "app/commands/signing_tokens.h"
#include "engine/document/encryption.h"

namespace parvela::app::dispatch_detail {

template <>
struct IsRecordAnswer<CertificateListResult> : std::true_type {};
template <>
struct IsRecordAnswer<std::vector<Pkcs11ModuleCandidate>> : std::true_type {};

namespace {

// An optional secret: absent or null is none.
CommandResult<std::optional<std::string>> optional_secret_arg(const Context& c, std::string_view key) {
  return read_arg<std::optional<std::string>>(c, key,
                                              [](const json::Value& v) -> json::Expected<std::optional<std::string>> {
                                                if (v.is_null()) return std::optional<std::string>();
                                                if (!v.is_string())
                                                  return std::unexpected(json::Error{"expected a string", {}});
                                                return std::optional<std::string>(*v.as_string());
                                              });
}

std::optional<std::string> given(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

Answer sign_with_pkcs11_call(Context& c) {
  PV_ARG(module_path, std::string, "modulePath");
  PV_ARG(slot_id, std::optional<std::uint64_t>, "slotId");
  auto pin = password_arg(c, "pin");
  wipe_arg(c, "pin");
  if (!pin) return Answer::error(std::move(pin).error());
  struct Wipe {
    std::string& text;
    ~Wipe() { engine::wipe(text); }
  } wipe_pin{*pin};
  PV_ARG(key_id, std::optional<std::string>, "keyId");
  PV_ARG(thumbprint, std::optional<std::string>, "thumbprint");
  auto request = sign_request(c);
  if (!request) return Answer::error(std::move(request).error());
  const auto key = given(*key_id);
  const auto print = given(*thumbprint);
  return reply(sign_with_pkcs11(c.state, *module_path, *thumbprint, *request,
                                pkcs11_signer(*module_path, *slot_id, *pin, key, print)));
}

}  // namespace

CommandList signing_token_command_entries() {
  return legacy({
      {"sign_with_system_cert",
       {false, [](Context& c) {
          PV_ARG(thumbprint, std::string, "thumbprint");
          auto request = sign_request(c);
          if (!request) return Answer::error(std::move(request).error());
          auto signer = system_store_signer(*thumbprint, c.state.services.pinentry);
          return reply(sign_with_system_cert(c.state, *thumbprint, *request, signer));
        }}},
      {"sign_with_pkcs11", {false, sign_with_pkcs11_call}},
      {"pkcs11_modules",
       {false, [](Context&) { return reply(CommandResult<std::vector<Pkcs11ModuleCandidate>>(pkcs11_modules())); }}},
      {"list_pkcs11_certificates",
       {false, [](Context& c) {
          PV_ARG(module_path, std::optional<std::string>, "modulePath");
          auto pin = optional_secret_arg(c, "pin");
          wipe_arg(c, "pin");
          if (!pin) return Answer::error(std::move(pin).error());
          auto result = list_pkcs11_certificates(*module_path, *pin);
          if (*pin) engine::wipe(**pin);
          return reply(CommandResult<CertificateListResult>(std::move(result)));
        }}},
      {"list_system_certificates", {false, [](Context&) { return reply(list_system_certificates()); }}},
  });
}

}  // namespace parvela::app::dispatch_detail
