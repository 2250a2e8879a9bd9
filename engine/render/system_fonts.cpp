#include "engine/render/system_fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/fonts/builtin_fonts.h"
#include "engine/syntax/byte_reader.h"
#include "engine/syntax/context.h"
#include "engine/syntax/file_io.h"
#include "engine/content/font_info.h"
#include "engine/syntax/strings.h"
#include "platform/system/files.h"
#include "platform/system/font_folders.h"
#include "platform/system/memory_map.h"

namespace parvela::engine {
namespace {

namespace fs = std::filesystem;

// The names of a Type 1 font file; `needs_more` tells whether the answer
// depended on reaching the end of `file`, so that a longer piece of the
// same file could change it.
std::optional<Type1FaceNames> type1_face_names(ByteSpan file, bool& needs_more);

// Faces of one collection file the index reads at most.
constexpr FT_Long kMaxFacesPerFile = 16;
// Installed font files kept loaded for drawing at once.
constexpr std::size_t kMaxLoadedFontFiles = 8;

}  // namespace

FontFile::~FontFile() {
  if (mapped_) platform::unmap_read_only(data_.data(), data_.size());
}

std::shared_ptr<const FontFile> map_font_file(const std::string& path, std::uintmax_t max_bytes) {
  auto opened = platform::open_for_reading(platform::path_from_utf8(path));
  if (!opened) return nullptr;
  auto info = platform::file_info(opened->get());
  if (!info || info->kind != platform::FileKind::kRegular || info->size == 0 || info->size > max_bytes ||
      info->size > std::numeric_limits<std::size_t>::max()) {
    return nullptr;
  }
  const auto size = static_cast<std::size_t>(info->size);
  if (const std::uint8_t* at = platform::map_read_only(opened->get(), size)) {
    auto file = std::make_shared<FontFile>();
    file->data_ = ByteSpan(at, size);
    file->mapped_ = true;
    return file;
  }
  // Some file systems cannot map files; read those instead.
  auto file = std::make_shared<FontFile>();
  file->copy_.resize(size);
  const auto got = platform::read_some(opened->get(), file->copy_.data(), size);
  if (!got || *got != size) return nullptr;
  file->data_ = ByteSpan(file->copy_);
  return file;
}

namespace {

using IndexedFace = InstalledFace;
using FontIndex = InstalledFontIndex;

bool font_extension(const fs::path& path) {
  std::string ext = platform::utf8_path(path.extension());
  ext = ascii_lowercase(ext);
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc" || ext == ".pfb" || ext == ".t1";
}

bool ps_delimiter(std::uint8_t c) { return is_pdf_whitespace(c) || is_pdf_delimiter(c); }

// Walks the clear-text tokens of a Type 1 font the way FreeType's parser
// does: strings, hex strings and procedures are skipped whole, comments run
// to the end of the line.
class Type1Tokens {
 public:
  explicit Type1Tokens(std::string_view text) : text_(text) {}

  // The next token; empty at the end or on a malformed one (`failed()`).
  std::string_view next() {
    skip_space();
    if (pos_ >= text_.size()) return {};
    const std::size_t start = pos_;
    const auto c = static_cast<std::uint8_t>(text_[pos_]);
    bool ok = true;
    if (c == '(') {
      ok = skip_string();
    } else if (c == '{') {
      ok = skip_procedure();
    } else if (c == '<') {
      if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '<') {
        pos_ += 2;
      } else {
        const std::size_t end = text_.find('>', pos_);
        ok = end != std::string_view::npos;
        pos_ = ok ? end + 1 : text_.size();
      }
    } else if (c == '>') {
      pos_ += (pos_ + 1 < text_.size() && text_[pos_ + 1] == '>') ? 2 : 1;
    } else if (c == '[' || c == ']' || c == '}' || c == ')') {
      ++pos_;
    } else {
      if (c == '/') ++pos_;
      while (pos_ < text_.size() && !ps_delimiter(static_cast<std::uint8_t>(text_[pos_]))) ++pos_;
    }
    if (!ok) {
      failed_ = true;
      return {};
    }
    return text_.substr(start, pos_ - start);
  }
  bool failed() const { return failed_; }
  // Scanning reached the end of the text: more bytes might have changed
  // the last token.
  bool at_end() const { return pos_ >= text_.size(); }

 private:
  void skip_space() {
    while (pos_ < text_.size()) {
      const auto c = static_cast<std::uint8_t>(text_[pos_]);
      if (c == '%') {
        while (pos_ < text_.size() && text_[pos_] != '\r' && text_[pos_] != '\n') ++pos_;
      } else if (is_pdf_whitespace(c)) {
        ++pos_;
      } else {
        return;
      }
    }
  }
  bool skip_string() {
    int depth = 0;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '\\') {
        ++pos_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        return true;
      }
    }
    return false;
  }
  bool skip_procedure() {
    int depth = 0;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '(') {
        if (!skip_string()) return false;
        continue;
      }
      ++pos_;
      if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        return true;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// The clear-text part of a PFB (its first segment, when a binary one
// follows) or of a PFA (the whole file; parsing stops at "eexec").
std::optional<std::string_view> type1_clear_text(ByteSpan file) {
  std::string_view text;
  if (file.size() >= 6 && file[0] == 0x80) {
    if (file[1] != 0x01) return std::nullopt;
    const std::size_t length = std::size_t{file[2]} | std::size_t{file[3]} << 8 | std::size_t{file[4]} << 16 |
                               std::size_t{file[5]} << 24;
    if (length > file.size() - 6 || length > kMaxType1HeaderBytes) return std::nullopt;
    // Several text segments in a row are read as one by FreeType; leave
    // such files to it.
    if (file.size() - 6 - length >= 2 && file[6 + length] == 0x80 && file[7 + length] == 0x01) return std::nullopt;
    text = std::string_view(reinterpret_cast<const char*>(file.data()) + 6, length);
  } else {
    text = std::string_view(reinterpret_cast<const char*>(file.data()), std::min(file.size(), kMaxType1HeaderBytes));
  }
  if (!text.starts_with("%!PS-AdobeFont") && !text.starts_with("%!FontType")) return std::nullopt;
  return text;
}

// FreeType's style name of a Type 1 face: what the full name adds to the
// family name (spaces and hyphens not counting), "Regular" when it adds
// nothing, else the weight.
std::string type1_style(const std::optional<std::string>& family, const std::optional<std::string>& full,
                        const std::optional<std::string>& weight) {
  if (family && full) {
    std::size_t f = 0;
    std::size_t g = 0;
    const std::string& a = *full;
    const std::string& b = *family;
    while (f < a.size()) {
      const char fc = a[f];
      const char gc = g < b.size() ? b[g] : '\0';
      if (fc == gc) {
        ++f;
        ++g;
      } else if (fc == ' ' || fc == '-') {
        ++f;
      } else if (gc == ' ' || gc == '-') {
        ++g;
      } else {
        if (g >= b.size()) return a.substr(f);
        return weight.value_or("Regular");
      }
    }
    return "Regular";
  }
  return weight.value_or("Regular");
}

// Enters one face under its PostScript name, family plus style, family
// alone for a regular style, and the file name for a file's first face.
void add_face(FontIndex& index, const fs::path& path, int face_index, const char* ps, const std::string& family,
              const std::string& style) {
  IndexedFace entry{platform::utf8_path(path), "", face_index};
  entry.name = ps ? ps : family + " " + style;
  std::vector<std::string> keys;
  if (ps) keys.push_back(normalized_font_name(ps));
  keys.push_back(normalized_font_name(family + style));
  const std::string s = normalized_font_name(style);
  if (s.empty() || s == "regular" || s == "book" || s == "roman" || s == "normal") {
    keys.push_back(normalized_font_name(family));
  }
  if (face_index == 0) keys.push_back(normalized_font_name(platform::utf8_path(path.stem())));
  for (const std::string& key : keys) {
    if (!key.empty()) index.emplace(key, entry);
  }
}

// Type 1 faces are named from their clear-text header: FreeType would
// decrypt and parse every glyph program just to report the same names,
// which for a few dozen installed Type 1 files costs more than a page.
// Only the header is read: a PFB says how long its clear text is; a PFA is
// read in one small piece first, and whole (up to the header limit) only
// when its names do not end within that piece.
constexpr std::size_t kType1FirstRead = 16 * 1024;

// `length` bytes of the file from `offset` into `out`; false when the file
// is shorter or cannot be read.
bool read_exactly(platform::FileHandle fd, std::uint64_t offset, std::size_t length, std::uint8_t* out) {
  const auto got = platform::read_at(fd, out, length, offset);
  return got && *got == length;
}

// The first `length` bytes of the file into `buffer`; false when the file
// is shorter or cannot be read.
bool read_prefix(platform::FileHandle fd, std::size_t length, Bytes& buffer) {
  if (buffer.size() < length) buffer.resize(length);
  return read_exactly(fd, 0, length, buffer.data());
}

std::optional<Type1FaceNames> type1_file_names(platform::FileHandle fd, std::size_t size, Bytes& buffer) {
  const std::size_t head = std::min(size, kMaxType1HeaderBytes + 6);
  std::size_t first = std::min(head, kType1FirstRead);
  if (head >= 6) {
    if (!read_prefix(fd, 6, buffer)) return std::nullopt;
    if (buffer[0] == 0x80) {
      const std::size_t length = std::size_t{buffer[2]} | std::size_t{buffer[3]} << 8 |
                                 std::size_t{buffer[4]} << 16 | std::size_t{buffer[5]} << 24;
      // The segment and the two bytes after it decide everything.
      first = std::min(head, length + 8);
    }
  }
  if (!read_prefix(fd, first, buffer)) return std::nullopt;
  bool needs_more = false;
  auto names = type1_face_names(ByteSpan(buffer.data(), first), needs_more);
  if (!needs_more || first == head) return names;
  if (!read_prefix(fd, head, buffer)) return std::nullopt;
  return type1_face_names(ByteSpan(buffer.data(), head), needs_more);
}

std::optional<Type1FaceNames> type1_path_names(const std::string& path, Bytes& buffer) {
  auto file = platform::open_for_reading(platform::path_from_utf8(path));
  if (!file) return std::nullopt;
  std::optional<Type1FaceNames> names;
  if (auto info = platform::file_info(file->get()); info && info->size > 0) {
    names = type1_file_names(file->get(), static_cast<std::size_t>(info->size), buffer);
  }
  return names;
}

bool index_type1_file(const fs::path& path, FontIndex& index, Bytes& buffer) {
  std::string ext = platform::utf8_path(path.extension());
  ext = ascii_lowercase(ext);
  if (ext != ".pfb" && ext != ".t1") return false;
  const auto names = type1_path_names(platform::utf8_path(path), buffer);
  if (!names) return false;
  add_face(index, path, 0, names->postscript_name ? names->postscript_name->c_str() : nullptr, names->family,
           names->style);
  return true;
}

// TrueType and OpenType faces are named from their 'name' table: opening
// each with FreeType maps the whole file and loads its metrics and
// character maps, which for the installed fonts costs more than a page.
bool index_sfnt_file(const fs::path& path, FontIndex& index) {
  std::string ext = platform::utf8_path(path.extension());
  ext = ascii_lowercase(ext);
  if (ext != ".ttf" && ext != ".otf") return false;
  auto file = platform::open_for_reading(path);
  if (!file) return false;
  const platform::FileHandle fd = file->get();
  const FileBytes read = [fd](std::uint64_t offset, std::size_t length) -> std::optional<Bytes> {
    Bytes out(length);
    if (!read_exactly(fd, offset, length, out.data())) return std::nullopt;
    return out;
  };
  const auto names = read_sfnt_face_names(read);
  file->close();
  if (!names) return false;
  add_face(index, path, 0, names->postscript_name ? names->postscript_name->c_str() : nullptr, names->family,
           names->style);
  return true;
}

void index_file(FT_Library library, const fs::path& path, FontIndex& index, Bytes& buffer) {
  if (index_type1_file(path, index, buffer) || index_sfnt_file(path, index)) return;
  FT_Long count = 1;
  for (FT_Long i = 0; i < count && i < kMaxFacesPerFile; ++i) {
    FT_Face face = nullptr;
    if (FT_New_Face(library, platform::utf8_path(path).c_str(), i, &face) != 0) return;
    count = face->num_faces;
    add_face(index, path, static_cast<int>(i), FT_Get_Postscript_Name(face),
             face->family_name ? face->family_name : "", face->style_name ? face->style_name : "");
    FT_Done_Face(face);
  }
}

std::vector<std::string> font_roots() { return platform::installed_font_folders(); }

// The font files under the roots, in walk order, within the file and depth
// limits.
std::vector<fs::path> font_files(const std::vector<std::string>& roots) {
  std::vector<fs::path> out;
  std::size_t files = 0;
  for (const std::string& root : roots) {
    std::error_code ec;
    fs::recursive_directory_iterator it(platform::path_from_utf8(root), fs::directory_options::skip_permission_denied,
                                        ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it.depth() >= kMaxFontFolderDepth) it.disable_recursion_pending();
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec) || !font_extension(it->path())) continue;
      if (++files > kMaxIndexedFontFiles) break;
      out.push_back(it->path());
    }
  }
  return out;
}

FontIndex index_files(const std::vector<fs::path>& files) {
  FontIndex index;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return index;
  Bytes buffer;  // reused for every file's header
  for (const fs::path& file : files) index_file(library, file, index, buffer);
  FT_Done_FreeType(library);
  return index;
}

// ---- The index kept between processes ----
//
// Walking the font folders is cheap; opening every font file to name its
// faces is what costs. The index is therefore kept in the user's cache
// folder with the path, size and modification time of every file it was
// built from, and used only when the walk finds exactly those files again.

constexpr std::string_view kIndexCacheMagic = "parvela font index 1\n";
// A kept index larger than this is not read: even a machine with the most
// font files the index takes writes far less.
constexpr std::uint64_t kMaxIndexCacheBytes = 32ull << 20;
constexpr std::size_t kMaxIndexCacheString = 4096;

struct FileStamp {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

std::vector<FileStamp> stamps_of(const std::vector<fs::path>& files) {
  std::vector<FileStamp> out;
  out.reserve(files.size());
  for (const fs::path& file : files) {
    FileStamp stamp{platform::utf8_path(file)};
    if (auto info = platform::path_info(file, true)) {
      stamp.size = info->size;
      stamp.mtime_ns = static_cast<std::uint64_t>(info->modified_ns);
    }
    out.push_back(std::move(stamp));
  }
  return out;
}

void put_u32(Bytes& out, std::uint64_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_u64(Bytes& out, std::uint64_t v) {
  put_u32(out, v >> 32);
  put_u32(out, v & 0xFFFFFFFFu);
}
void put_string(Bytes& out, std::string_view s) {
  put_u32(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

// FNV-1a: any one changed byte changes it, so a damaged copy is never
// taken for a different but valid index.
std::uint64_t cache_checksum(ByteSpan bytes) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3u;
  return h;
}

Bytes encode_index_cache(const std::vector<FileStamp>& stamps, const FontIndex& index) {
  Bytes out(kIndexCacheMagic.begin(), kIndexCacheMagic.end());
  put_u32(out, stamps.size());
  for (const FileStamp& stamp : stamps) {
    put_string(out, stamp.path);
    put_u64(out, stamp.size);
    put_u64(out, stamp.mtime_ns);
  }
  put_u32(out, index.size());
  for (const auto& [key, face] : index) {
    put_string(out, key);
    put_string(out, face.path);
    put_string(out, face.name);
    put_u32(out, static_cast<std::uint32_t>(face.face_index));
  }
  put_u64(out, cache_checksum(out));
  return out;
}

std::optional<std::string> read_string(ByteReader& in) {
  const auto length = in.next_u32();
  if (!length || *length > kMaxIndexCacheString) return std::nullopt;
  const auto bytes = in.take(*length);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<std::uint64_t> read_u64(ByteReader& in) {
  const auto high = in.next_u32();
  const auto low = in.next_u32();
  if (!high || !low) return std::nullopt;
  return (std::uint64_t{*high} << 32) | *low;
}

// The kept index when it was built from exactly `stamps`; nothing when it
// was not, or when the file is damaged in any way.
std::optional<FontIndex> decode_index_cache(ByteSpan data, const std::vector<FileStamp>& stamps) {
  if (data.size() < 8) return std::nullopt;
  ByteReader tail(data, data.size() - 8);
  data = data.first(data.size() - 8);
  if (read_u64(tail) != cache_checksum(data)) return std::nullopt;
  ByteReader in(data);
  const auto magic = in.take(kIndexCacheMagic.size());
  if (!magic || !std::equal(magic->begin(), magic->end(), kIndexCacheMagic.begin())) return std::nullopt;
  const auto file_count = in.next_u32();
  if (!file_count || *file_count != stamps.size()) return std::nullopt;
  for (const FileStamp& want : stamps) {
    auto path = read_string(in);
    const auto size = read_u64(in);
    const auto mtime = read_u64(in);
    if (!path || !size || !mtime) return std::nullopt;
    if (FileStamp{std::move(*path), *size, *mtime} != want) return std::nullopt;
  }
  const auto entries = in.next_u32();
  if (!entries) return std::nullopt;
  FontIndex index;
  for (std::uint32_t i = 0; i < *entries; ++i) {
    auto key = read_string(in);
    auto path = read_string(in);
    auto name = read_string(in);
    const auto face_index = in.next_u32();
    if (!key || !path || !name || !face_index || *face_index >= kMaxFacesPerFile) return std::nullopt;
    if (!index.emplace(std::move(*key), IndexedFace{std::move(*path), std::move(*name), static_cast<int>(*face_index)})
             .second) {
      return std::nullopt;
    }
  }
  if (!in.at_end()) return std::nullopt;
  return index;
}

std::optional<std::string> default_index_cache() { return platform::font_index_cache_file(); }

// The installed fonts, a part of the engine context: the index, built on
// first use, and the font files loaded for drawing. Each has its own lock,
// so loading a file does not wait for an index being built.
struct InstalledFonts final : ContextPart {
  mutable std::mutex index_mutex;
  std::shared_ptr<const FontIndex> index;  // null until first asked for
  mutable std::mutex files_mutex;
  std::vector<std::pair<std::string, std::shared_ptr<const FontFile>>> loaded;

  void clear() override {
    {
      std::lock_guard lock(index_mutex);
      index.reset();
    }
    std::lock_guard lock(files_mutex);
    loaded.clear();
  }

  std::size_t entries() const override {
    std::size_t n = 0;
    {
      std::lock_guard lock(index_mutex);
      n += index ? index->size() : 0;
    }
    std::lock_guard lock(files_mutex);
    return n + loaded.size();
  }
};

// The index is built under its lock: threads asking meanwhile wait for it
// instead of walking the fonts too.
std::shared_ptr<const FontIndex> installed_index(InstalledFonts& fonts) {
  std::lock_guard lock(fonts.index_mutex);
  if (!fonts.index) {
    fonts.index = std::make_shared<const FontIndex>(
        cached_installed_font_index(font_roots(), default_index_cache().value_or("")));
  }
  return fonts.index;
}

std::shared_ptr<const FontFile> read_font_file(InstalledFonts& fonts, const std::string& path) {
  std::lock_guard lock(fonts.files_mutex);
  for (const auto& [p, file] : fonts.loaded) {
    if (p == path) return file;
  }
  auto file = map_font_file(path, kMaxSystemFontFileBytes);
  if (!file) return nullptr;
  if (fonts.loaded.size() >= kMaxLoadedFontFiles) fonts.loaded.erase(fonts.loaded.begin());
  fonts.loaded.emplace_back(path, file);
  return file;
}

std::optional<DrawingFont> installed(InstalledFonts& fonts, std::string_view key, bool builtin_encoding = false) {
  const std::shared_ptr<const FontIndex> index = installed_index(fonts);
  auto it = index->find(std::string(key));
  if (it == index->end()) return std::nullopt;
  auto file = read_font_file(fonts, it->second.path);
  if (!file) return std::nullopt;
  DrawingFont font;
  font.data = file->bytes();
  font.owner = std::move(file);
  font.name = it->second.name;
  font.face_index = it->second.face_index;
  font.builtin_encoding = builtin_encoding;
  return font;
}

enum class Family : std::uint8_t { Sans, Serif, Mono };

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::optional<DrawingFont> builtin(Family family, bool bold, bool italic) {
  static constexpr std::array<std::string_view, 3> kFamilies{"LiberationSans", "LiberationSerif", "LiberationMono"};
  static constexpr std::array<std::string_view, 4> kVariants{"Regular", "Bold", "Italic", "BoldItalic"};
  const std::size_t variant = (bold ? 1 : 0) + (italic ? 2 : 0);
  const std::string wanted =
      std::string(kFamilies[static_cast<std::size_t>(family)]) + "-" + std::string(kVariants[variant]);
  const std::vector<BuiltinFontFile> files = builtin_font_files();
  for (const BuiltinFontFile& file : files) {
    if (file.name == wanted) return DrawingFont{nullptr, file.data, std::string(file.name), 0, false};
  }
  if (!files.empty()) return DrawingFont{nullptr, files.front().data, std::string(files.front().name), 0, false};
  return std::nullopt;
}

// The metric-compatible family of a well-known name; none for names that
// say nothing of their family.
std::optional<Family> family_by_name(std::string_view n) {
  for (std::string_view part : {"courier", "mono", "consol", "typewriter", "fixed"}) {
    if (contains(n, part)) return Family::Mono;
  }
  for (std::string_view part : {"helvetica", "arial", "sans", "verdana", "tahoma", "calibri", "gothic", "grotesk"}) {
    if (contains(n, part)) return Family::Sans;
  }
  for (std::string_view part : {"times", "serif", "roman", "georgia", "garamond", "cambria", "book", "minion"}) {
    if (contains(n, part)) return Family::Serif;
  }
  return std::nullopt;
}

// The standard Helvetica, Times and Courier names (normalized): they always
// draw with the built-in faces, whatever is installed under those names.
bool standard_name(std::string_view n) {
  if (n.starts_with("helvetica")) return true;
  if (n.starts_with("courier") && !n.starts_with("couriernew")) return true;
  return n == "timesroman" || n == "timesbold" || n == "timesitalic" || n == "timesbolditalic";
}

}  // namespace

InstalledFontIndex build_installed_font_index(const std::vector<std::string>& roots) {
  return index_files(font_files(roots));
}

InstalledFontIndex cached_installed_font_index(const std::vector<std::string>& roots, const std::string& cache,
                                               bool* from_cache) {
  if (from_cache) *from_cache = false;
  const std::vector<fs::path> files = font_files(roots);
  if (cache.empty()) return index_files(files);
  const std::vector<FileStamp> stamps = stamps_of(files);
  ReadOptions options;
  options.max_bytes = kMaxIndexCacheBytes;
  const fs::path cache_path = platform::path_from_utf8(cache);
  if (auto kept = read_file(cache_path, options)) {
    if (auto index = decode_index_cache(*kept, stamps)) {
      if (from_cache) *from_cache = true;
      return std::move(*index);
    }
  }
  FontIndex index = index_files(files);
  // A cache that cannot be written only costs the next process the walk.
  std::error_code ec;
  fs::create_directories(cache_path.parent_path(), ec);
  (void)write_file_atomic(cache_path, encode_index_cache(stamps, index), fs::perms::owner_read | fs::perms::owner_write);
  return index;
}

std::string normalized_font_name(std::string_view name) {
  if (name.size() > 7 && name[6] == '+' &&
      std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; })) {
    name.remove_prefix(7);
  }
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    if (c == ' ' || c == '-' || c == '_' || c == ',') continue;
    out.push_back(ascii_lower(c));
  }
  return out;
}

std::optional<DrawingFont> find_drawing_font(Context& context, const DrawingFontRequest& request,
                                             bool use_installed) {
  InstalledFonts& fonts = context.part<InstalledFonts>();
  const std::string n = normalized_font_name(request.base_font);
  const bool bold = (request.style & kStyleBold) != 0 || contains(n, "bold") || contains(n, "black") ||
                    contains(n, "heavy") || contains(n, "demi");
  const bool italic = (request.style & kStyleItalic) != 0 || contains(n, "italic") || contains(n, "oblique");

  // Symbol and dingbat codes only make sense in faces that have those
  // glyphs under the same encoding.
  const bool symbol = n == "symbol" || n == "symbolmt" || n == "symbolps";
  const bool dingbats = contains(n, "dingbats");
  if (symbol || dingbats) {
    if (use_installed) {
      if (auto f = installed(fonts, symbol ? "standardsymbolsps" : "d050000l", true)) return f;
      if (auto f = installed(fonts, "dejavusans")) return f;
    }
    return builtin(Family::Sans, false, false);
  }
  if (standard_name(n)) return builtin(family_by_name(n).value_or(Family::Sans), bold, italic);
  if (use_installed && !n.empty()) {
    if (auto f = installed(fonts, n)) return f;
  }
  if (request.cjk && use_installed) {
    for (std::string_view key : {"droidsansfallbackfull", "droidsansfallback", "notosanscjkjpregular",
                                 "notosanscjkscregular", "notosanscjk", "notoserifcjk"}) {
      if (auto f = installed(fonts, key)) return f;
    }
  }
  Family family = Family::Sans;
  if (auto by_name = family_by_name(n)) {
    family = *by_name;
  } else if (request.style & kStyleFixedPitch) {
    family = Family::Mono;
  } else if (request.style & kStyleSerif) {
    family = Family::Serif;
  }
  return builtin(family, bold, italic);
}


namespace {

// A name table larger than this is left to FreeType.
constexpr std::size_t kMaxSfntNameTableBytes = std::size_t{1} << 20;
constexpr std::uint32_t kTagOs2 = 0x4F532F32;   // "OS/2"
constexpr std::uint32_t kTagName = 0x6E616D65;  // "name"
constexpr std::uint32_t kTagFvar = 0x66766172;  // "fvar"
constexpr std::uint16_t kNoOs2 = 0xFFFF;

std::uint32_t be16(ByteSpan b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }
std::uint32_t be32(ByteSpan b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }

struct TableEntry {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

struct NameRecord {
  std::uint32_t platform = 0;
  std::uint32_t encoding = 0;
  std::uint32_t language = 0;
  std::uint32_t id = 0;
  std::size_t offset = 0;  // within the name table
  std::size_t length = 0;
};

// The records FreeType keeps: non-empty strings inside the storage area.
std::optional<std::vector<NameRecord>> name_records(ByteSpan table) {
  if (table.size() < 6 || be16(table, 0) != 0) return std::nullopt;  // format 1 language tags: FreeType
  const std::size_t count = be16(table, 2);
  const std::size_t storage_start = 6 + 12 * count;
  const std::size_t storage = be16(table, 4);
  if (storage_start > table.size()) return std::nullopt;
  std::vector<NameRecord> out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 12 * i;
    NameRecord r{be16(table, at), be16(table, at + 2), be16(table, at + 4), be16(table, at + 6),
                 storage + be16(table, at + 10), be16(table, at + 8)};
    if (r.length == 0 || r.offset < storage_start || r.offset + r.length > table.size()) continue;
    out.push_back(r);
  }
  return out;
}

// FreeType's reduction of a name to ASCII: '?' for anything outside
// printable ASCII, cut at a NUL.
std::string ascii_name(ByteSpan bytes, bool utf16) {
  std::string out;
  const std::size_t step = utf16 ? 2 : 1;
  for (std::size_t i = 0; i + step <= bytes.size(); i += step) {
    const std::uint32_t c = utf16 ? be16(bytes, i) : bytes[i];
    if (c == 0) break;
    out.push_back(c < 32 || c > 127 ? '?' : static_cast<char>(c));
  }
  return out;
}

// The string FreeType gives for `id`: an English Windows entry, else an
// Apple one (English, then Roman), else a Unicode-platform one.
std::optional<std::string> face_name(ByteSpan table, const std::vector<NameRecord>& records, std::uint32_t id) {
  const NameRecord* win = nullptr;
  const NameRecord* apple_english = nullptr;
  const NameRecord* apple_roman = nullptr;
  const NameRecord* unicode = nullptr;
  bool english = false;
  for (const NameRecord& r : records) {
    if (r.id != id) continue;
    if (r.platform == 0 || r.platform == 2) {
      unicode = &r;
    } else if (r.platform == 1) {
      if (r.language == 0) apple_english = &r;
      else if (r.encoding == 0) apple_roman = &r;
    } else if (r.platform == 3 && (win == nullptr || (r.language & 0x3FF) == 0x009)) {
      if (r.encoding == 0 || r.encoding == 1 || r.encoding == 10) {
        english = (r.language & 0x3FF) == 0x009;
        win = &r;
      }
    }
  }
  const NameRecord* apple = apple_english ? apple_english : apple_roman;
  auto text = [&](const NameRecord* r, bool utf16) { return ascii_name(table.subspan(r->offset, r->length), utf16); };
  if (win && !(apple && !english)) return text(win, true);
  if (apple) return text(apple, false);
  if (unicode) return text(unicode, true);
  return std::nullopt;
}

bool postscript_char(std::uint32_t c) {
  if (c < 33 || c > 126) return false;
  return std::string_view("[](){}<>/%").find(static_cast<char>(c)) == std::string_view::npos;
}

// FreeType's PostScript name: name 6 from Windows (US English preferred),
// else Apple (language 0 preferred); a string with any character outside
// the PostScript set is refused.
std::optional<std::string> postscript_name(ByteSpan table, const std::vector<NameRecord>& records) {
  const NameRecord* win = nullptr;
  const NameRecord* apple = nullptr;
  for (const NameRecord& r : records) {
    if (r.id != 6) continue;
    if (r.platform == 3 && (r.encoding == 0 || r.encoding == 1) && (r.language == 0x409 || win == nullptr)) win = &r;
    if (r.platform == 1 && r.encoding == 0 && (r.language == 0 || apple == nullptr)) apple = &r;
  }
  auto decode = [&](const NameRecord* r, bool utf16) -> std::optional<std::string> {
    const ByteSpan bytes = table.subspan(r->offset, r->length);
    std::string out;
    const std::size_t step = utf16 ? 2 : 1;
    for (std::size_t i = 0; i + step <= bytes.size(); i += step) {
      if (utf16 && bytes[i] != 0) return std::nullopt;
      const std::uint8_t c = bytes[i + step - 1];
      if (!postscript_char(c)) return std::nullopt;
      out.push_back(static_cast<char>(c));
    }
    return out;
  };
  std::optional<std::string> name;
  if (win) name = decode(win, true);
  if (!name && apple) name = decode(apple, false);
  return name;
}

// fsSelection of the OS/2 table, or kNoOs2 where FreeType would treat the
// table as missing (too short for its version).
std::uint32_t os2_selection(const FileBytes& read, std::optional<TableEntry> os2) {
  if (!os2) return kNoOs2;
  auto base = read(os2->offset, 78);
  if (!base) return kNoOs2;
  const std::uint32_t version = be16(*base, 0);
  std::size_t needed = 78;
  if (version >= 1) needed += 8;
  if (version >= 2) needed += 10;
  if (version >= 5) needed += 4;
  if (needed > 78 && !read(os2->offset, needed)) return kNoOs2;
  return be16(*base, 62);
}

}  // namespace

std::optional<Type1FaceNames> read_sfnt_face_names(const FileBytes& read) {
  auto head = read(0, 12);
  if (!head) return std::nullopt;
  const std::uint32_t version = be32(*head, 0);
  if (version != 0x00010000 && version != 0x4F54544F /* OTTO */ && version != 0x74727565 /* true */) {
    return std::nullopt;
  }
  const std::size_t tables = be16(*head, 4);
  auto directory = read(12, 16 * tables);
  if (!directory) return std::nullopt;
  std::optional<TableEntry> name_entry;
  std::optional<TableEntry> os2_entry;
  for (std::size_t i = 0; i < tables; ++i) {
    const std::size_t at = 16 * i;
    const std::uint32_t tag = be32(*directory, at);
    const TableEntry entry{be32(*directory, at + 8), be32(*directory, at + 12)};
    if (tag == kTagFvar) return std::nullopt;  // instances get generated names
    if (entry.length == 0) continue;
    if (tag == kTagName && !name_entry) name_entry = entry;
    if (tag == kTagOs2 && !os2_entry) os2_entry = entry;
  }
  if (!name_entry || name_entry->length > kMaxSfntNameTableBytes) return std::nullopt;
  // Tables running past the end of the file are skipped by FreeType.
  auto table = read(name_entry->offset, name_entry->length);
  if (!table) return std::nullopt;
  if (os2_entry && !read(os2_entry->offset, os2_entry->length)) return std::nullopt;
  const auto records = name_records(*table);
  if (!records) return std::nullopt;

  std::optional<std::string> family;
  std::optional<std::string> style;
  const std::uint32_t selection = os2_selection(read, os2_entry);
  if (selection != kNoOs2 && (selection & 256) != 0) {
    family = face_name(*table, *records, 16);
    if (!family) family = face_name(*table, *records, 1);
    style = face_name(*table, *records, 17);
    if (!style) style = face_name(*table, *records, 2);
  } else {
    family = face_name(*table, *records, 21);
    if (!family) family = face_name(*table, *records, 16);
    if (!family) family = face_name(*table, *records, 1);
    style = face_name(*table, *records, 22);
    if (!style) style = face_name(*table, *records, 17);
    if (!style) style = face_name(*table, *records, 2);
  }
  Type1FaceNames names;
  names.postscript_name = postscript_name(*table, *records);
  names.family = family.value_or("");
  names.style = style.value_or("");
  return names;
}

std::optional<Type1FaceNames> read_type1_file_names(const std::string& path) {
  Bytes buffer;
  return type1_path_names(path, buffer);
}

std::optional<Type1FaceNames> read_type1_face_names(ByteSpan file) {
  bool needs_more = false;
  return type1_face_names(file, needs_more);
}

namespace {

std::optional<Type1FaceNames> type1_face_names(ByteSpan file, bool& needs_more) {
  needs_more = false;
  const auto text = type1_clear_text(file);
  if (!text) return std::nullopt;
  const bool pfb = file[0] == 0x80;
  std::optional<std::string> font_name;
  std::optional<std::string> family;
  std::optional<std::string> full;
  std::optional<std::string> weight;
  Type1Tokens tokens(*text);
  bool ended = false;
  for (std::string_view token = tokens.next(); !token.empty(); token = tokens.next()) {
    if (token == "eexec" || token == "closefile") {
      ended = true;
      break;
    }
    // Binary data after a count ("RD", "-|") or a private dictionary in
    // clear text is more than this reader follows.
    if (token == "RD" || token == "-|" || token == "/Private") {
      needs_more = tokens.at_end();
      return std::nullopt;
    }
    std::optional<std::string>* field = nullptr;
    if (token == "/FontName") field = &font_name;
    if (token == "/FamilyName") field = &family;
    if (token == "/FullName") field = &full;
    if (token == "/Weight") field = &weight;
    if (field == nullptr) continue;
    const std::string_view value = tokens.next();
    if (value.size() >= 2 && value.front() == '(') {
      *field = std::string(value.substr(1, value.size() - 2));
    } else if (!value.empty() && value.front() == '/') {
      *field = std::string(value.substr(1));
    } else {
      needs_more = tokens.at_end();
      return std::nullopt;  // FreeType refuses the face
    }
  }
  needs_more = tokens.at_end();
  if (tokens.failed() || (!ended && !pfb)) return std::nullopt;
  Type1FaceNames names;
  names.postscript_name = font_name;
  names.style = type1_style(family, full, weight);
  names.family = family ? *family : font_name.value_or("");
  return names;
}

}  // namespace

}  // namespace parvela::engine
