// The font files built into the program: the Liberation 2 Sans, Serif and
// Mono faces, which draw the standard fonts when a document does not embed
// them and no installed font matches.
#pragma once

#include <string_view>
#include <vector>

#include "engine/syntax/object.h"

namespace parvela::engine {

struct BuiltinFontFile {
  std::string_view name;  // the file's base name, e.g. "LiberationSans-Bold"
  ByteSpan data;          // lives as long as the program
};

// Empty when the build had no Liberation files to build in.
std::vector<BuiltinFontFile> builtin_font_files();

}  // namespace parvela::engine
