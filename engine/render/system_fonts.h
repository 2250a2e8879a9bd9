// Fonts for drawing text whose font the document does not embed: any font
// name resolves to an installed font, a built-in one, or the CJK fallback.
// Names from documents are only ever matched against our own index of the
// installed fonts; no file path is ever made from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/object.h"

namespace parvela::engine {

class Context;

// Font files the index reads at most, and folders below a font root it
// enters: a machine with a huge font collection costs one bounded scan.
inline constexpr std::size_t kMaxIndexedFontFiles = 4000;
inline constexpr int kMaxFontFolderDepth = 6;
// Installed font files larger than this are not loaded for drawing.
inline constexpr std::uintmax_t kMaxSystemFontFileBytes = 64ull << 20;

// An installed font file, mapped read-only (or read, where the file system
// cannot map it). Its bytes stay valid while the object lives.
class FontFile {
 public:
  FontFile() = default;
  FontFile(const FontFile&) = delete;
  FontFile& operator=(const FontFile&) = delete;
  ~FontFile();
  ByteSpan bytes() const { return data_; }

 private:
  friend std::shared_ptr<const FontFile> map_font_file(const std::string& path, std::uintmax_t max_bytes);
  ByteSpan data_;
  Bytes copy_;
  bool mapped_ = false;
};

// The whole regular file at `path`; nothing when it cannot be opened, is
// empty or is larger than `max_bytes`.
std::shared_ptr<const FontFile> map_font_file(const std::string& path, std::uintmax_t max_bytes);

// A font file chosen for drawing; `data` stays valid while `owner` (or,
// for built-in fonts, the program) lives.
struct DrawingFont {
  std::shared_ptr<const FontFile> owner;
  ByteSpan data;
  std::string name;  // the face's own name, for logs and tests
  int face_index = 0;
  // Symbol and dingbat faces: codes select glyphs through the face's own
  // encoding before any Unicode lookup.
  bool builtin_encoding = false;
};

struct DrawingFontRequest {
  std::string_view base_font;  // as the document writes it; may carry a subset tag
  std::uint32_t style = 0;     // kStyle* bits of font_info.h
  bool cjk = false;            // a composite font of a CJK character collection
};

// The names a Type 1 font file (PFB or PFA) gives in its clear-text part:
// the PostScript name, family and style as FreeType reports them for the
// face. None when the file is not a Type 1 font or its header could not be
// read within kMaxType1HeaderBytes; the caller then asks FreeType. Reading
// the names this way costs a few kilobytes instead of decrypting and
// parsing the whole font.
struct Type1FaceNames {
  std::optional<std::string> postscript_name;
  std::string family;
  std::string style;
};
inline constexpr std::size_t kMaxType1HeaderBytes = 256 * 1024;
std::optional<Type1FaceNames> read_type1_face_names(ByteSpan file);
// The same for the file at `path`, the same as read_type1_face_names over
// its first kMaxType1HeaderBytes + 6 bytes, but reading only as much of
// the file as decides the answer.
std::optional<Type1FaceNames> read_type1_file_names(const std::string& path);

// The same names for a single-face TrueType or OpenType file, read from its
// table directory and its 'name' and 'OS/2' tables as FreeType reads them.
// `read(offset, length)` gives that many bytes of the file, nothing when
// they run past its end. Nothing for a collection, a variable font or a
// file this reader does not follow: FreeType then opens it itself.
using FileBytes = std::function<std::optional<Bytes>(std::uint64_t offset, std::size_t length)>;
std::optional<Type1FaceNames> read_sfnt_face_names(const FileBytes& read);

// The index of installed fonts: normalized names (see normalized_font_name)
// to faces; the first face found for a name keeps it.
struct InstalledFace {
  std::string path;
  std::string name;
  int face_index = 0;
  bool operator==(const InstalledFace&) const = default;
};
using InstalledFontIndex = std::map<std::string, InstalledFace>;

// The index of the font files under `roots`, built by naming every face.
InstalledFontIndex build_installed_font_index(const std::vector<std::string>& roots);
// The same index, kept in the file `cache` between processes and rebuilt
// (and written again) when any file under the roots was added, removed or
// changed in size or modification time, or when the kept file is damaged.
// An empty `cache` always builds. `from_cache` tells which happened.
InstalledFontIndex cached_installed_font_index(const std::vector<std::string>& roots, const std::string& cache,
                                               bool* from_cache = nullptr);

// Never fails while any built-in font was built in: the last resort is the
// built-in face of the request's style. The index of installed fonts and
// the files loaded from it are kept in `context`. `use_installed` false
// leaves the installed fonts out (tests of the built-in path).
std::optional<DrawingFont> find_drawing_font(Context& context, const DrawingFontRequest& request,
                                             bool use_installed = true);

// Lower case with spaces, hyphens, underscores and commas removed, and
// without a six-letter subset tag: "ABCDEF+Times New Roman,Bold" gives
// "timesnewromanbold".
std::string normalized_font_name(std::string_view name);

}  // namespace parvela::engine
