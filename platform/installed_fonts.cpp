/*
 * Finds a font file on this computer for a font name and returns its bytes in a form that holds a
 * single font. A name is reduced to a family key and a style, the family table turns these into
 * file names in order of preference, and the folders are walked for them once. Candidates are then
 * read until usable_font_program accepts one, taking the first font out of a collection.
 * read_font_file skips the name matching and looks for a given file name. Unreadable or unsuitable
 * files are passed over, and nothing is cached between calls.
 */
#include "platform/installed_fonts.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "engine/syntax/strings.h"
#include "platform/known_folders.h"

namespace parvela::platform {

namespace {

namespace fs = std::filesystem;

// Font folders nest a few levels (fonts/truetype/<package>/); deeper trees
// are not font folders, and the cap keeps a walk of a strange tree short.
constexpr int kMaxFolderDepth = 6;
// Directory entries one walk of one folder looks at.
constexpr std::size_t kMaxFolderEntries = 100'000;
// The largest font file read: big CJK collections are some tens of
// megabytes.
constexpr std::uintmax_t kMaxFontFileBytes = 128u * 1024 * 1024;
// A subset font in a PDF has six letters and a plus sign before its real name.
constexpr std::size_t kSubsetTagLength = 6;

// These lists are searched as substrings of the lower-cased name, so their entries must be lower
// case.
constexpr std::array<std::string_view, 5> kBoldWords{"bold", "black", "heavy", "semibold", "demibold"};
constexpr std::array<std::string_view, 2> kItalicWords{"italic", "oblique"};
constexpr std::array<std::string_view, 10> kMonospaceWords{
    "courier", "consolas",       "menlo",    "monaco",           "mono",
    "andale",  "lucida console", "cascadia", "dejavu sans mono", "liberation mono"};
constexpr std::array<std::string_view, 20> kSerifWords{
    "times",        "serif",        "georgia",          "cambria",      "garamond",   "palatino", "bookman",
    "caslon",       "didot",        "baskerville",      "constantia",   "minion",     "charter",  "lora",
    "merriweather", "source serif", "liberation serif", "dejavu serif", "noto serif", "ptserif"};
// Removed from a name, in this order, to leave the family key.
constexpr std::array<std::string_view, 16> kStyleWords{
    "bolditalic", "boldoblique", "semibold", "demibold", "bold",      "italic", "oblique", "regular",
    "black",      "heavy",       "light",    "medium",   "condensed", "mt",     "ms",      "ps"};

// File names of one family: regular, bold, italic, bold italic.
using StyleFiles = std::array<std::string_view, 4>;

// Empty names mark a family without files on that side; find_system_font leaves them out.
constexpr StyleFiles kNone{};
constexpr StyleFiles kLiberationSans{"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf",
                                     "LiberationSans-Italic.ttf", "LiberationSans-BoldItalic.ttf"};
constexpr StyleFiles kLiberationSerif{"LiberationSerif-Regular.ttf", "LiberationSerif-Bold.ttf",
                                      "LiberationSerif-Italic.ttf", "LiberationSerif-BoldItalic.ttf"};
constexpr StyleFiles kLiberationMono{"LiberationMono-Regular.ttf", "LiberationMono-Bold.ttf",
                                     "LiberationMono-Italic.ttf", "LiberationMono-BoldItalic.ttf"};
constexpr StyleFiles kDejaVuSans{"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                                 "DejaVuSans-BoldOblique.ttf"};
constexpr StyleFiles kDejaVuSerif{"DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSerif-Italic.ttf",
                                  "DejaVuSerif-BoldItalic.ttf"};
constexpr StyleFiles kDejaVuMono{"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf", "DejaVuSansMono-Oblique.ttf",
                                 "DejaVuSansMono-BoldOblique.ttf"};

// A family: the file names of the Windows fonts (used when a user has
// installed them), then those of the free fonts that stand in for them on
// Linux, metric-compatible where such a font exists. Calibri and Cambria have
// no stand-in of their own: they fall back to Arial and Times below.
struct Family {
  // Keys as font_family_key makes them: lower-case letters and digits without style words. A key
  // written as "comicsansms" would never match, because "ms" has been removed. Unused slots stay
  // empty.
  std::array<std::string_view, 5> keys;
  StyleFiles windows;
  StyleFiles linux_files;
};

// family_for takes the first match. Where a family lacks a file for some style, another of its
// files is repeated in that place, as for Impact, so the positions keep their meaning.
constexpr std::array<Family, 19> kFamilies{{
    {{"arial", "helvetica", "arialnova", "helveticaneue", "liberationsans"},
     {"arial.ttf", "arialbd.ttf", "ariali.ttf", "arialbi.ttf"},
     kLiberationSans},
    {{"times", "timesroman", "timesnewroman", "liberationserif"},
     {"times.ttf", "timesbd.ttf", "timesi.ttf", "timesbi.ttf"},
     kLiberationSerif},
    {{"courier", "couriernew", "liberationmono"},
     {"cour.ttf", "courbd.ttf", "couri.ttf", "courbi.ttf"},
     kLiberationMono},
    {{"segoe", "segoeui"}, {"segoeui.ttf", "segoeuib.ttf", "segoeuii.ttf", "segoeuiz.ttf"}, kDejaVuSans},
    {{"calibri"}, {"calibri.ttf", "calibrib.ttf", "calibrii.ttf", "calibriz.ttf"}, kNone},
    {{"cambria"}, {"cambria.ttc", "cambriab.ttf", "cambriai.ttf", "cambriaz.ttf"}, kNone},
    {{"georgia"}, {"georgia.ttf", "georgiab.ttf", "georgiai.ttf", "georgiaz.ttf"}, kDejaVuSerif},
    {{"verdana"}, {"verdana.ttf", "verdanab.ttf", "verdanai.ttf", "verdanaz.ttf"}, kDejaVuSans},
    {{"tahoma"}, {"tahoma.ttf", "tahomabd.ttf", "tahoma.ttf", "tahomabd.ttf"}, kDejaVuSans},
    {{"trebuchet"}, {"trebuc.ttf", "trebucbd.ttf", "trebucit.ttf", "trebucbi.ttf"}, kDejaVuSans},
    {{"comicsans"}, {"comic.ttf", "comicbd.ttf", "comici.ttf", "comicz.ttf"}, kDejaVuSans},
    {{"consolas"}, {"consola.ttf", "consolab.ttf", "consolai.ttf", "consolaz.ttf"}, kDejaVuMono},
    {{"impact"}, {"impact.ttf", "impact.ttf", "impact.ttf", "impact.ttf"}, kDejaVuSans},
    {{"garamond"}, {"gara.ttf", "garabd.ttf", "garait.ttf", "gara.ttf"}, kDejaVuSerif},
    {{"palatino", "palatinolinotype"}, {"pala.ttf", "palab.ttf", "palai.ttf", "palabi.ttf"}, kDejaVuSerif},
    {{"bookman", "bookantiqua"}, {"BOOKOS.ttf", "BOOKOSB.ttf", "BOOKOSI.ttf", "BOOKOSBI.ttf"}, kDejaVuSerif},
    {{"dejavusans"}, kNone, kDejaVuSans},
    {{"dejavuserif"}, kNone, kDejaVuSerif},
    {{"dejavusansmono"}, kNone, kDejaVuMono},
}};

// "ABCDEF+Arial" gives "Arial"; a "+" elsewhere is part of the name.
std::string_view drop_subset_tag(std::string_view name) {
  // The position of the first plus decides: it must be at index 6, so "ABC+Name" is left whole.
  return name.find('+') == kSubsetTagLength ? name.substr(kSubsetTagLength + 1) : name;
}

template <std::size_t N>
bool contains_any(std::string_view s, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return s.find(w) != std::string_view::npos; });
}

// A name made only of style words, such as "Bold", has an empty key. Without the empty test it
// would match the unused key slots, first those of the Times family.
const Family* family_for(std::string_view key) {
  for (const Family& f : kFamilies) {
    if (std::find(f.keys.begin(), f.keys.end(), key) != f.keys.end() && !key.empty()) return &f;
  }
  return nullptr;
}

// The order of StyleFiles, and of the Arial and Times names in find_system_font, depends on these
// numbers.
std::size_t style_index(bool bold, bool italic) { return bold && italic ? 3 : bold ? 1 : italic ? 2 : 0; }

// Font files store numbers with the high byte first. The caller must make sure that four bytes
// exist at the position.
std::uint32_t be32(const FontBytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

void set_be32(FontBytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The first font of a collection as a standalone file; checksums are
// copied, since each table's bytes are unchanged.
std::optional<FontBytes> first_font_of_collection(const FontBytes& file) {
  // The header needs 16 bytes: the count of fonts at 8 and the offset of the first one at 12. A
  // collection of no fonts has nothing to take.
  if (file.size() <= 15 || be32(file, 8) == 0) return std::nullopt;
  // Held in 64 bits so that the sums below cannot wrap around on a damaged file.
  const std::uint64_t at = be32(file, 12);
  if (at + 12 > file.size()) return std::nullopt;
  const std::uint64_t tables = (std::uint64_t{file[at + 4]} << 8) | file[at + 5];
  // A font starts with 12 bytes and one 16-byte record for each table, so ten tables make a header
  // of 172 bytes.
  const std::uint64_t header = 12 + 16 * tables;
  if (at + header > file.size()) return std::nullopt;
  // Only the header is copied at first; the tables are appended behind it and their records
  // corrected as they land.
  FontBytes out(file.begin() + static_cast<std::ptrdiff_t>(at),
                file.begin() + static_cast<std::ptrdiff_t>(at + header));
  for (std::uint64_t i = 0; i < tables; ++i) {
    // A record holds tag, checksum, offset and length, four bytes each. Offsets in a collection
    // count from the start of the whole file, which is why the data is taken from there and not
    // from the font's own position.
    const std::size_t rec = static_cast<std::size_t>(12 + 16 * i);
    const std::uint64_t offset = be32(out, rec + 8);
    const std::uint64_t length = be32(out, rec + 12);
    // Subtracting after the first test avoids an overflowing sum. One table outside the file
    // rejects the whole font.
    if (offset > file.size() || length > file.size() - offset) return std::nullopt;
    // The table will begin where the output ends now. That is a multiple of four, since the header
    // is one and each table is padded to one.
    set_be32(out, rec + 8, static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(offset),
               file.begin() + static_cast<std::ptrdiff_t>(offset + length));
    while (out.size() % 4 != 0) out.push_back(0);
  }
  return out;
}

// The size is checked before any memory is taken for the content. A file that gives fewer bytes
// than its stated size counts as unreadable, so a partly read font is never returned.
std::optional<FontBytes> read_whole_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxFontFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  FontBytes bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return std::nullopt;
  return bytes;
}

// The files under `folder` whose names, lower-cased, are in `wanted`, by
// lower-cased name, in path order so that the result does not depend on the
// order the file system lists entries in.
void index_folder(const fs::path& folder, const std::set<std::string>& wanted,
                  std::map<std::string, std::vector<fs::path>>& out) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  // A folder that does not exist or cannot be opened adds nothing and is no error.
  if (ec) return;
  std::vector<fs::path> found;
  std::size_t seen = 0;
  for (const fs::recursive_directory_iterator end; it != end && seen < kMaxFolderEntries; it.increment(ec), ++seen) {
    if (ec) break;
    // Entries directly in the folder have depth 0, so those at depth 6 are still looked at but not
    // entered.
    if (it.depth() >= kMaxFolderDepth) it.disable_recursion_pending();
    if (wanted.contains(engine::ascii_lowercase(it->path().filename().string()))) found.push_back(it->path());
  }
  // Sorted within this folder only: paths from folders indexed earlier stay in front in the shared
  // map.
  std::sort(found.begin(), found.end());
  for (const fs::path& p : found) out[engine::ascii_lowercase(p.filename().string())].push_back(p);
}

std::map<std::string, std::vector<fs::path>> index_folders(const std::vector<fs::path>& folders,
                                                           const std::set<std::string>& wanted) {
  std::map<std::string, std::vector<fs::path>> out;
  for (const fs::path& folder : folders) index_folder(folder, wanted, out);
  return out;
}

// A damaged or unreadable copy does not end the search; the next path with that name is tried.
std::optional<FontBytes> first_usable(const std::vector<fs::path>& paths) {
  for (const fs::path& p : paths) {
    if (auto file = read_whole_file(p)) {
      if (auto program = usable_font_program(*file)) return program;
    }
  }
  return std::nullopt;
}

}  // namespace

// Several flags can be set at once, except that monospace rules out serif: "Liberation Mono" in
// any style is never serif.
FontStyle font_style_from_name(std::string_view name) {
  const std::string s = engine::ascii_lowercase(drop_subset_tag(name));
  FontStyle style;
  style.bold = contains_any(s, kBoldWords);
  style.italic = contains_any(s, kItalicWords);
  style.monospace = contains_any(s, kMonospaceWords);
  style.serif = !style.monospace && contains_any(s, kSerifWords);
  return style;
}

// "TimesNewRomanPS-BoldMT" loses "bold", "mt" and "ps", then the hyphen, and becomes
// "timesnewroman". Longer words come first in the list, since removing "bold" early would leave
// "semi" behind. The result can be empty.
std::string font_family_key(std::string_view name) {
  std::string s = engine::ascii_lowercase(drop_subset_tag(name));
  for (std::string_view word : kStyleWords) {
    // The search goes on from where the word was cut out, so repeated words are removed too.
    for (std::size_t at = s.find(word); at != std::string::npos; at = s.find(word, at)) s.erase(at, word.size());
  }
  std::string key;
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key.push_back(c);
  }
  return key;
}

std::vector<fs::path> default_font_folders() {
  std::vector<fs::path> out{"/usr/share/fonts", "/usr/local/share/fonts"};
  // The user's own folder is last, so of two files with the same name the system's is tried first.
  if (auto data = data_home()) out.push_back(*data / "fonts");
  return out;
}

std::optional<FontBytes> find_system_font(std::string_view name) {
  return find_system_font(name, default_font_folders());
}

std::optional<FontBytes> find_system_font(std::string_view name, const std::vector<fs::path>& folders) {
  const std::string_view bare = drop_subset_tag(name);
  if (bare.empty()) return std::nullopt;
  const FontStyle style = font_style_from_name(bare);
  const std::string key = font_family_key(bare);
  // A family missing from the table ends the search here, before any folder is walked.
  const Family* family = family_for(key);
  if (family == nullptr) return std::nullopt;

  const std::size_t want = style_index(style.bold, style.italic);
  std::vector<std::string> candidates;
  // The wanted style is tried from both sources before the regular one. "Arial-BoldMT" gives
  // arialbd.ttf, liberationsans-bold.ttf, arial.ttf and liberationsans-regular.ttf. A bold text
  // may thus get a regular font, but not one of another family while a file of its own is usable.
  for (std::size_t s : {want, std::size_t{0}}) {
    for (std::string_view file : {family->windows[s], family->linux_files[s]}) {
      if (!file.empty()) candidates.push_back(engine::ascii_lowercase(file));
    }
  }
  // All names are looked up in one walk of the folders; the set merges the doubles that arise when
  // the regular style was wanted.
  const auto index = index_folders(folders, {candidates.begin(), candidates.end()});
  for (const std::string& file : candidates) {
    const auto it = index.find(file);
    if (it == index.end()) continue;
    if (auto program = first_usable(it->second)) return program;
  }

  static constexpr std::array<std::string_view, 4> kArial{"ArialMT", "Arial-BoldMT", "Arial-ItalicMT",
                                                          "Arial-BoldItalicMT"};
  static constexpr std::array<std::string_view, 4> kTimes{"Times-Roman", "Times-Bold", "Times-Italic",
                                                          "Times-BoldItalic"};
  // Reached only when no file of the family itself was usable. The name passed on keeps the style,
  // and its key is "arial" or a Times key, so the call cannot repeat itself further.
  if (key == "calibri") return find_system_font(kArial[want], folders);
  if (key == "cambria") return find_system_font(kTimes[want], folders);
  return std::nullopt;
}

std::optional<FontBytes> read_font_file(std::string_view file_name, const std::vector<fs::path>& folders) {
  // Only a plain file name is accepted, as it is compared with names found in the folders and
  // never joined to a path.
  if (file_name.empty() || file_name.find('/') != std::string_view::npos || file_name == "." || file_name == "..") {
    return std::nullopt;
  }
  const std::string wanted = engine::ascii_lowercase(file_name);
  // Folders are walked one at a time, so a usable file in an earlier one spares the walk of the
  // rest.
  for (const fs::path& folder : folders) {
    std::map<std::string, std::vector<fs::path>> index;
    index_folder(folder, {wanted}, index);
    if (auto program = first_usable(index[wanted])) return program;
  }
  return std::nullopt;
}

// Only the first four bytes decide the format: TrueType and OTTO files are returned as they are,
// without a look at their tables. Any other format gives none, which lets the callers move on to
// the next file.
std::optional<FontBytes> usable_font_program(const FontBytes& file) {
  if (file.size() <= 12) return std::nullopt;
  const std::uint32_t tag = be32(file, 0);
  if (tag == 0x00010000 || tag == 0x4F54544F /* OTTO */) return file;
  if (tag == 0x74746366 /* ttcf */) return first_font_of_collection(file);
  return std::nullopt;
}

}  // namespace parvela::platform
