// The fingerprint a review package carries to name the exact state of the
// document it was exported from.
#pragma once

#include <string>

#include "engine/syntax/error.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::annotations {

// SHA-256 of the document as saved, 64 lower-case hex digits: equal to the
// digest of the file a save writes, and changed by any edit.
Result<std::string> document_fingerprint(const Document& doc);

}  // namespace parvela::engine::annotations
