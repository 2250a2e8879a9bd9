// What an audit entry says about the action it records: one record per
// kind of entry. The audit store writes them (app/stores/audit.cpp) with
// their fields in ascending key order, as the log has always had them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace parvela::app::audit {

// document_saved; the save is always one of the background kind.
struct DocumentSaved {
  bool async = true;
  bool cloud_sync = false;
  std::string path;
  std::uint64_t redactions_applied = 0;
};

// cloud_opened, cloud_uploaded: the file of the cloud drive.
struct CloudFile {
  std::string file_id;
  std::string file_name;
  std::string provider;
};

// ocr_completed
struct OcrCompleted {
  bool editable = false;
  std::uint64_t page_count = 0;
  std::uint64_t total_regions = 0;
};

// document_encrypted
struct DocumentEncrypted {
  std::string algorithm;
  std::string path;
};

// sign_and_send
struct SignAndSend {
  bool attachment_added = false;
  std::string path;
  std::string recipient;
};

// signature_added
struct SignatureAdded {
  std::string name;
  std::uint64_t page_index = 0;
  std::string reason;
};

// review_imported
struct ReviewImported {
  bool allow_mismatch = false;
  std::uint64_t annotations = 0;
  bool merge = false;
};

// document_signed, one record for each way of signing.
struct SignedWithFile {
  std::string method = "pfx";
  std::uint64_t placements = 0;
};
struct SignedWithSystemCert {
  std::string method = "system";
  std::uint64_t placements = 0;
  std::string thumbprint;
};
struct SignedWithToken {
  std::string method = "pkcs11";
  std::string module;
  std::uint64_t placements = 0;
  // null when the token's certificate was not chosen by thumbprint.
  std::optional<std::string> thumbprint;
};

// document_flattened
struct DocumentFlattened {
  std::uint64_t annotations = 0;
  std::uint64_t forms = 0;
};

// redaction_added; a coordinate that is not finite is written as null.
struct RedactionAdded {
  std::uint64_t page_index = 0;
  double x1 = 0;
  double x2 = 0;
  double y1 = 0;
  double y2 = 0;
};

// redaction_applied, to one page or to all of them.
struct PageRedacted {
  std::uint64_t glyphs_removed = 0;
  std::uint64_t images_modified = 0;
  std::uint64_t page_index = 0;
  std::uint64_t redactions_applied = 0;
  std::uint64_t tokens_removed = 0;
};
struct AllPagesRedacted {
  bool all_pages = true;
  std::uint64_t glyphs_removed = 0;
  std::uint64_t images_modified = 0;
  std::uint64_t redactions_applied = 0;
  std::uint64_t tokens_removed = 0;
};

// search_redact_applied. The query stays out: it is the very text the user
// wanted gone.
struct MatchesRedacted {
  std::uint64_t matches_redacted = 0;
};

}  // namespace parvela::app::audit

namespace parvela::app {

using AuditDetails =
    std::variant<audit::DocumentSaved, audit::CloudFile, audit::OcrCompleted, audit::DocumentEncrypted,
                 audit::SignAndSend, audit::SignatureAdded, audit::ReviewImported, audit::SignedWithFile,
                 audit::SignedWithSystemCert, audit::SignedWithToken, audit::DocumentFlattened,
                 audit::RedactionAdded, audit::PageRedacted, audit::AllPagesRedacted, audit::MatchesRedacted>;

}  // namespace parvela::app
