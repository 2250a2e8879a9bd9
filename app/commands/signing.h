// Signing the active document with a certificate and its private key, and
// the questions about the signatures it carries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/state.h"
#include "app/records/records.h"
#include "app/records/signature_records.h"
#include "engine/signatures/signer.h"

namespace parvela::app {

// What every signing command takes besides its key source.
struct SignRequest {
  std::string signer_name;
  std::string reason;
  std::string location;
  std::optional<std::uint64_t> page_index;
  std::optional<PdfBox> sig_rect;
  std::optional<std::vector<SignaturePlacementDto>> placements;
};

// `placements` when not empty, else one placement from `sig_rect` (on
// `page_index`, 0 when absent), else none: an invisible signature.
std::vector<SignaturePlacementDto> effective_placements(const SignRequest& request);

// The signed file's bytes; `doc` is not changed. `now_unix` is the signing
// moment and `utc_offset_seconds` the local clock's offset from UTC.
CommandResult<engine::Bytes> sign_document_with_signer(const engine::Document& doc, const SignRequest& request,
                                                       const std::vector<SignaturePlacementDto>& placements,
                                                       engine::signatures::Signer& signer, std::int64_t now_unix,
                                                       std::int64_t utc_offset_seconds);

// Opens the signed bytes in place of `slot`'s document; on failure `slot`
// is unchanged.
CommandResult<void> install_signed_bytes(std::optional<engine::Document>& slot, const engine::Bytes& bytes);

CommandResult<std::string> sign_with_pfx(AppState& state, const std::string& pfx_path, std::string& pfx_password,
                                         const SignRequest& request);

// Builds the signer of a key source once the document may be changed.
using SignerFactory = std::function<CommandResult<std::unique_ptr<engine::signatures::Signer>>()>;

// The certificate-store and token commands on the same driver; their
// signers come from `make_signer`.
CommandResult<std::string> sign_with_system_cert(AppState& state, const std::string& thumbprint,
                                                 const SignRequest& request, const SignerFactory& make_signer);
CommandResult<std::string> sign_with_pkcs11(AppState& state, const std::string& module_path,
                                            const std::optional<std::string>& thumbprint, const SignRequest& request,
                                            const SignerFactory& make_signer);

CommandResult<std::vector<SignatureInfo>> get_signatures(AppState& state);
CommandResult<bool> has_signatures(AppState& state);
CommandResult<bool> has_any_signatures(AppState& state);

}  // namespace parvela::app
