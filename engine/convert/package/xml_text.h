// Text made safe for XML character data and attribute values, for the
// office and web writers.
#pragma once

#include <string>
#include <string_view>

#include "engine/syntax/strings.h"

namespace parvela::engine::convert {

// The five markup characters as entities; control characters other than
// tab, line feed and carriage return as a space; U+FFFE and U+FFFF
// dropped. Bytes that are not well-formed UTF-8 become U+FFFD, so the
// result is always allowed in an XML 1.0 document.
std::string xml_escape(std::string_view text);
void append_xml_escaped(std::string& out, std::string_view text);

}  // namespace parvela::engine::convert
