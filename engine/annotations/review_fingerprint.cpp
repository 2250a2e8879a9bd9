#include "engine/annotations/review_fingerprint.h"

#include <string>
#include <string_view>

#include "engine/crypto/crypto.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::annotations {

namespace {

void append_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The first element of the trailer's /ID: written when the file was first
// made and kept by every later save, so it names the document and not one
// state of it.
const std::string* permanent_id(const Document& doc) {
  const Object* id = doc.trailer.get("ID");
  const Array* parts = id != nullptr ? doc.resolve(*id).as_array() : nullptr;
  if (parts == nullptr || parts->empty()) return nullptr;
  const std::string* first = doc.resolve((*parts)[0]).as_string();
  return first != nullptr && !first->empty() ? first : nullptr;
}

}  // namespace

Result<std::string> document_fingerprint(const Document& doc) {
  Bytes named;
  if (const std::string* id = permanent_id(doc)) {
    append_text(named, "id:");
    named.insert(named.end(), id->begin(), id->end());
  } else {
    // Without an /ID, what the pages draw stands in: annotating leaves the
    // page contents as they were.
    append_text(named, "content:");
    for (ObjectId page : doc.page_ids()) {
      const Object* contents = doc.object(page).dict_get("Contents");
      const Bytes data = contents != nullptr ? content::page_content_bytes(doc, *contents) : Bytes{};
      append_text(named, std::to_string(data.size()) + ":");
      named.insert(named.end(), data.begin(), data.end());
    }
  }
  PV_TRY(digest, crypto::sha256(named));
  return hex_lower(digest);
}

}  // namespace parvela::engine::annotations
