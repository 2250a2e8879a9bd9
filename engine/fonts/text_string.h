// PDF text strings (information entries, outline titles): reading them into
// UTF-8 and writing UTF-8 text back in a form every reader understands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/syntax/strings.h"

namespace parvela::engine {

// A text string as UTF-8: UTF-16BE after FE FF, UTF-8 after EF BB BF,
// otherwise PDFDocEncoding. Bytes without a mark that form valid UTF-8 with
// at least one multi-byte character are read as UTF-8: earlier versions of
// this program wrote text that way, and such byte runs are next to never
// meaningful PDFDocEncoding text.
std::string decode_text_string(std::string_view bytes);
// UTF-8 text as a text string: unchanged when it is printable ASCII (the
// same in PDFDocEncoding), else UTF-16BE with its byte-order mark.
std::string encode_text_string(std::string_view utf8);

// Bytes as UTF-8 text, every byte outside a well-formed sequence replaced
// by U+FFFD.
std::string utf8_lossy(std::string_view in);

}  // namespace parvela::engine
