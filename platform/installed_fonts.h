// Installed fonts: finding a font file on this computer for a PDF font name
// ("ABCDEF+Arial,BoldItalic", "TimesNewRomanPS-BoldMT"), and classifying a
// font name by its style words.
//
// Names from documents are only ever compared with the file names of our own
// family table; a path is never made from them. The files are looked up in an
// index of the font folders' contents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvela::platform {

struct FontStyle {
  bool serif = false;
  bool monospace = false;
  bool bold = false;
  bool italic = false;
};

using FontBytes = std::vector<std::uint8_t>;

FontStyle font_style_from_name(std::string_view name);

// The family key of a font name: subset tag and style words removed, ASCII
// letters lower-cased, only letters and digits kept ("Arial,Bold" gives
// "arial").
std::string font_family_key(std::string_view name);

// The folders searched for installed fonts, in order: the system's, then the
// user's.
std::vector<std::filesystem::path> default_font_folders();

// A single TrueType or OpenType program of an installed font that fits the
// name: the file of the requested style, else the regular one. Nothing for
// a family we do not know.
std::optional<FontBytes> find_system_font(std::string_view name);
std::optional<FontBytes> find_system_font(std::string_view name, const std::vector<std::filesystem::path>& folders);

// The first usable file called `file_name` in the folders (their subfolders
// included), in folder order. A collection gives its first font as a
// standalone program. `file_name` must be a bare file name.
std::optional<FontBytes> read_font_file(std::string_view file_name, const std::vector<std::filesystem::path>& folders);

// The font program in a file's bytes: the bytes themselves for a TrueType
// or OpenType font, the first font copied out of a collection; nothing for
// anything else or a damaged collection.
std::optional<FontBytes> usable_font_program(const FontBytes& file);

}  // namespace parvela::platform
