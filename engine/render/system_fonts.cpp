#include "engine/render/system_fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/fonts/builtin_fonts.h"
#include "engine/content/font_info.h"

namespace parvela::engine {
namespace {

namespace fs = std::filesystem;

// Faces of one collection file the index reads at most.
constexpr FT_Long kMaxFacesPerFile = 16;
// Installed font files kept loaded for drawing at once.
constexpr std::size_t kMaxLoadedFontFiles = 8;

struct IndexedFace {
  std::string path;
  std::string name;
  int face_index = 0;
};

// Normalized names to faces; the first face found for a name keeps it.
using FontIndex = std::map<std::string, IndexedFace>;

bool font_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc" || ext == ".pfb" || ext == ".t1";
}

bool ps_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }
bool ps_delimiter(std::uint8_t c) {
  return ps_space(c) || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}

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

 private:
  void skip_space() {
    while (pos_ < text_.size()) {
      const auto c = static_cast<std::uint8_t>(text_[pos_]);
      if (c == '%') {
        while (pos_ < text_.size() && text_[pos_] != '\r' && text_[pos_] != '\n') ++pos_;
      } else if (ps_space(c)) {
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
  IndexedFace entry{path.string(), "", face_index};
  entry.name = ps ? ps : family + " " + style;
  std::vector<std::string> keys;
  if (ps) keys.push_back(normalized_font_name(ps));
  keys.push_back(normalized_font_name(family + style));
  const std::string s = normalized_font_name(style);
  if (s.empty() || s == "regular" || s == "book" || s == "roman" || s == "normal") {
    keys.push_back(normalized_font_name(family));
  }
  if (face_index == 0) keys.push_back(normalized_font_name(path.stem().string()));
  for (const std::string& key : keys) {
    if (!key.empty()) index.emplace(key, entry);
  }
}

// Type 1 faces are named from their clear-text header: FreeType would
// decrypt and parse every glyph program just to report the same names,
// which for a few dozen installed Type 1 files costs more than a page.
bool index_type1_file(const fs::path& path, FontIndex& index) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext != ".pfb" && ext != ".t1") return false;
  std::ifstream in(path, std::ios::binary);
  Bytes head(kMaxType1HeaderBytes + 6);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  const auto names = read_type1_face_names(head);
  if (!names) return false;
  add_face(index, path, 0, names->postscript_name ? names->postscript_name->c_str() : nullptr, names->family,
           names->style);
  return true;
}

void index_file(FT_Library library, const fs::path& path, FontIndex& index) {
  if (index_type1_file(path, index)) return;
  FT_Long count = 1;
  for (FT_Long i = 0; i < count && i < kMaxFacesPerFile; ++i) {
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), i, &face) != 0) return;
    count = face->num_faces;
    add_face(index, path, static_cast<int>(i), FT_Get_Postscript_Name(face),
             face->family_name ? face->family_name : "", face->style_name ? face->style_name : "");
    FT_Done_Face(face);
  }
}

std::vector<fs::path> font_roots() {
  std::vector<fs::path> roots{"/usr/share/fonts", "/usr/local/share/fonts"};
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    roots.push_back(fs::path(home) / ".local/share/fonts");
    roots.push_back(fs::path(home) / ".fonts");
  }
  return roots;
}

FontIndex build_index() {
  FontIndex index;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return index;
  std::size_t files = 0;
  for (const fs::path& root : font_roots()) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it.depth() >= kMaxFontFolderDepth) it.disable_recursion_pending();
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec) || !font_extension(it->path())) continue;
      if (++files > kMaxIndexedFontFiles) break;
      index_file(library, it->path(), index);
    }
  }
  FT_Done_FreeType(library);
  return index;
}

const FontIndex& installed_index() {
  static std::once_flag once;
  static FontIndex index;
  std::call_once(once, [] { index = build_index(); });
  return index;
}

std::shared_ptr<const Bytes> read_font_file(const std::string& path) {
  static std::mutex mutex;
  static std::vector<std::pair<std::string, std::shared_ptr<const Bytes>>> loaded;
  std::lock_guard lock(mutex);
  for (const auto& [p, bytes] : loaded) {
    if (p == path) return bytes;
  }
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size == 0 || size > kMaxSystemFontFileBytes) return nullptr;
  std::ifstream in(path, std::ios::binary);
  auto bytes = std::make_shared<Bytes>(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size))) return nullptr;
  if (loaded.size() >= kMaxLoadedFontFiles) loaded.erase(loaded.begin());
  loaded.emplace_back(path, bytes);
  return bytes;
}

std::optional<DrawingFont> installed(std::string_view key, bool builtin_encoding = false) {
  const FontIndex& index = installed_index();
  auto it = index.find(std::string(key));
  if (it == index.end()) return std::nullopt;
  auto bytes = read_font_file(it->second.path);
  if (!bytes) return std::nullopt;
  DrawingFont font;
  font.data = ByteSpan(*bytes);
  font.owner = std::move(bytes);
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

std::string normalized_font_name(std::string_view name) {
  if (name.size() > 7 && name[6] == '+' &&
      std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; })) {
    name.remove_prefix(7);
  }
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    if (c == ' ' || c == '-' || c == '_' || c == ',') continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

std::optional<DrawingFont> find_drawing_font(const DrawingFontRequest& request, bool use_installed) {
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
      if (auto f = installed(symbol ? "standardsymbolsps" : "d050000l", true)) return f;
      if (auto f = installed("dejavusans")) return f;
    }
    return builtin(Family::Sans, false, false);
  }
  if (standard_name(n)) return builtin(family_by_name(n).value_or(Family::Sans), bold, italic);
  if (use_installed && !n.empty()) {
    if (auto f = installed(n)) return f;
  }
  if (request.cjk && use_installed) {
    for (std::string_view key : {"droidsansfallbackfull", "droidsansfallback", "notosanscjkjpregular",
                                 "notosanscjkscregular", "notosanscjk", "notoserifcjk"}) {
      if (auto f = installed(key)) return f;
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


std::optional<Type1FaceNames> read_type1_face_names(ByteSpan file) {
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
    if (token == "RD" || token == "-|" || token == "/Private") return std::nullopt;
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
      return std::nullopt;  // FreeType refuses the face
    }
  }
  if (tokens.failed() || (!ended && !pfb)) return std::nullopt;
  Type1FaceNames names;
  names.postscript_name = font_name;
  names.style = type1_style(family, full, weight);
  names.family = family ? *family : font_name.value_or("");
  return names;
}

}  // namespace parvela::engine
