// The certificate-store and token commands: listing what can sign, and
// signing with it. PINs are read without echo in error texts and wiped from
// the call's arguments and our copies once used.
#include "app/commands/dispatch_support.h"
#include "app/commands/signing_dispatch.h"
#include "app/commands/signing_tokens.h"
#include "engine/crypto/crypto.h"

namespace parvela::app::dispatch_detail {

namespace {

// An optional secret: absent or null is none.
CommandResult<std::optional<std::string>> optional_secret_arg(const Context& c, std::string_view key) {
  return read_arg<std::optional<std::string>>(c, key,
                                              [](const json::Value& v) -> json::Expected<std::optional<std::string>> {
                                                // Null is handled before the type check, so it
                                                // counts as no secret instead of as a value of the
                                                // wrong type.
                                                if (v.is_null()) return std::optional<std::string>();
                                                // The error text is fixed and does not quote the
                                                // value, since what was sent may well be the PIN in
                                                // another form.
                                                if (!v.is_string())
                                                  return std::unexpected(json::Error{"expected a string", {}});
                                                return std::optional<std::string>(*v.as_string());
                                              });
}

// Makes an empty text none, so a field left blank does not reach the signer as a key id or
// thumbprint to match: "" gives nullopt, "01" stays "01".
std::optional<std::string> given(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

// A lambda's parameters stand in the order of its keys, with the shared signing arguments last as
// a pack. keyId and thumbprint are both optional strings, so swapping them in one place alone
// would still compile.
CommandList signing_token_command_entries() {
  using OptText = std::optional<std::string>;
  return {
      command("sign_with_system_cert", with_sign_keys(key<std::string>("thumbprint")),
              [](Context& c, std::string thumbprint, auto... sign) {
                auto signer = system_store_signer(thumbprint, c.state.services.pinentry);
                return sign_with_system_cert(c.state, thumbprint, sign_request(std::move(sign)...), signer);
              }),
      command("sign_with_pkcs11",
              with_sign_keys(key<std::string>("modulePath"), key<std::optional<std::uint64_t>>("slotId"),
                             secret_key<std::string>("pin", &password_arg), key<OptText>("keyId"),
                             key<OptText>("thumbprint")),
              [](Context& c, std::string module_path, std::optional<std::uint64_t> slot_id, std::string pin,
                 OptText key_id, OptText thumbprint, auto... sign) {
                // The destructor runs once the return value has been built, and also when signing
                // throws, so the PIN lasts as long as the signer needs it. `text` refers to the
                // lambda's own `pin`; a copy here would leave that one unwiped.
                struct Wipe {
                  std::string& text;
                  ~Wipe() { engine::crypto::wipe(text); }
                } wipe_pin{pin};
                const auto key = given(key_id);
                const auto print = given(thumbprint);
                return sign_with_pkcs11(c.state, module_path, thumbprint, sign_request(std::move(sign)...),
                                        pkcs11_signer(module_path, slot_id, pin, key, print));
              }),
      command("pkcs11_modules", [](Context&) { return pkcs11_modules(); }),
      command("list_pkcs11_certificates",
              request(key<OptText>("modulePath"), secret_key<OptText>("pin", &optional_secret_arg)),
              [](Context&, OptText module_path, OptText pin) {
                // The result is held in a variable so that the wipe can come between the listing,
                // which needs the PIN, and the return.
                auto result = list_pkcs11_certificates(module_path, pin);
                if (pin) engine::crypto::wipe(*pin);
                return result;
              }),
      command("list_system_certificates", [](Context&) { return list_system_certificates(); }),
  };
}

}  // namespace parvela::app::dispatch_detail
