// Where signing keys come from besides PFX files: the user's certificate
// database with its tokens, and PKCS#11 token libraries. The listings feed
// the certificate picker; the signer factories feed the signing commands.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/signing.h"
#include "app/records/signature_records.h"
#include "engine/signatures/cms_certificate.h"

namespace parvela::app {

// The picker's entry for a certificate: names, serial, thumbprint, dates as
// full UTC timestamps, the key type's display name; token fields unset.
CertificateInfo certificate_info_from_parsed(const engine::signatures::ParsedCertificate& parsed, std::string source);

// The known token libraries present on this computer.
std::vector<Pkcs11ModuleCandidate> pkcs11_modules();

// One module's tokens: their certificates and reader texts, or the error
// text of the module itself.
CommandResult<CertificateListResult> list_token_certificates(const std::string& module_path,
                                                             const std::optional<std::string>& pin);

// Every problem becomes the warning; a blank `module_path` means every known
// module present, an empty `pin` none.
CertificateListResult list_pkcs11_certificates(const std::optional<std::string>& module_path,
                                               const std::optional<std::string>& pin);

// The signing certificates of the user's certificate database and the
// smart-card readers present.
CommandResult<CertificateListResult> list_system_certificates();

// The signer factories of sign_with_system_cert and sign_with_pkcs11.
// The store's signer asks for passwords with the program `pinentry`.
SignerFactory system_store_signer(const std::string& thumbprint, const std::string& pinentry);
SignerFactory pkcs11_signer(const std::string& module_path, std::optional<std::uint64_t> slot_id,
                            const std::string& pin, const std::optional<std::string>& key_id,
                            const std::optional<std::string>& thumbprint);

}  // namespace parvela::app
