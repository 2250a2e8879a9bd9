#include "engine/annotations/review_fingerprint.h"

#include "engine/document/document.h"
#include "engine/document/encryption.h"

namespace parvela::engine::annotations {

Result<std::string> document_fingerprint(const Document& doc) {
  PV_TRY(bytes, doc.save());
  PV_TRY(digest, sha256(bytes));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (std::uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

}  // namespace parvela::engine::annotations
