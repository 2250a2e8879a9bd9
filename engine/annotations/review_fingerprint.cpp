#include "engine/annotations/review_fingerprint.h"

#include "engine/document/document.h"
#include "engine/document/encryption.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::annotations {

Result<std::string> document_fingerprint(const Document& doc) {
  PV_TRY(bytes, doc.save());
  PV_TRY(digest, sha256(bytes));
  return hex_lower(digest);
}

}  // namespace parvela::engine::annotations
