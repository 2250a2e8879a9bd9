// The user's certificate database (NSS, sql:$HOME/.pki/nssdb) with the
// tokens registered in it: the certificates that have a private key, and
// signing with such a key where it lives. A password or PIN the database
// or a token needs is asked for with pinentry, and only while signing.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/signatures/signer.h"
#include "platform/failure.h"

namespace parvela::platform::nss {

struct StoreCertificate {
  engine::Bytes der;
  // The name of the token holding it ("NSS Certificate DB" for the
  // database's own).
  std::string store;
  // Held by a token other than the database's own.
  bool on_token = false;
  // The keyUsage bits (digitalSignature 0x80, nonRepudiation 0x40,
  // keyEncipherment 0x20, ...), when the certificate has the extension.
  std::optional<std::uint32_t> key_usage;
};

// The database's folder: $HOME/.pki/nssdb.
std::string database_folder();

// Certificates with a private key, without asking for any password; empty
// when there is no database.
std::expected<std::vector<StoreCertificate>, std::string> list_certificates_with_key();

// The system's pinentry, which asks for passwords unless the caller names
// another program.
inline constexpr std::string_view kSystemPinentry = "/usr/bin/pinentry";

// The signer of the certificate whose SHA-1 thumbprint is `thumbprint`
// (hex, any case; checked by the caller); passwords are asked for with the
// program `pinentry`. Its chain is the one the database builds, without
// revocation checks. Errors: "Certificate not found in the Windows store.
// Plug in the USB token and try again." (kNotFound) and the certificate
// reader's texts (kDamaged).
std::expected<std::unique_ptr<engine::signatures::Signer>, Failure> open_store_signer(const std::string& thumbprint,
                                                                          const std::string& pinentry);

// Asks through the program `pinentry`; none when the user cancels. `error`
// is shown above the prompt on a repeated ask. Fails when pinentry cannot
// be run.
std::expected<std::optional<std::string>, std::string> ask_pin(const std::string& pinentry,
                                                               const std::string& description,
                                                               const std::string& error);

}  // namespace parvela::platform::nss
