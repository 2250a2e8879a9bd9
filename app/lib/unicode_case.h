// Unicode lower-casing for search, with the Unicode library loaded the first
// time text is lower-cased rather than when the program starts: mapping and
// relocating it costs every short-lived process (pdfprobe, ipc-run, batch
// runs) as much as reading a small PDF, and most of them never search.
#pragma once

#include <string>
#include <string_view>

namespace parvela::app {

// `utf8` lower-cased under the root locale (final sigma included). Ill-formed
// UTF-8 becomes U+FFFD. When the Unicode library cannot be loaded, only
// ASCII letters are lowered and a warning is logged once.
std::string unicode_lowercase(std::string_view utf8);

}  // namespace parvela::app
