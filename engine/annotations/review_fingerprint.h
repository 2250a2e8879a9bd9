// The fingerprint a review package carries to name the document it was
// exported from.
#pragma once

#include <string>

#include "engine/syntax/error.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::annotations {

// 64 lower-case hex digits: the SHA-256 of the file's permanent ID (the
// first element of /ID), which saving and annotating keep; for a file
// without one, of its pages' content streams.
Result<std::string> document_fingerprint(const Document& doc);

}  // namespace parvela::engine::annotations
