#include "engine/render/system_fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

Bytes as_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string header(std::string_view info, std::string_view font_name = "/FontName /Sample-BoldItalic def\n") {
  return "%!PS-AdobeFont-1.0: Sample-BoldItalic 1.0\n%%Comment (not a string\n10 dict begin\n"
         "/FontInfo 8 dict dup begin\n/Notice ((c) nested (parens) and \\) escapes) readonly def\n" +
         std::string(info) + "end readonly def\n" + std::string(font_name) +
         "/FontBBox {0 0 1000 1000} readonly def\ncurrentdict end\ncurrentfile eexec\n";
}

TEST(Type1FaceNames, NamesFromTheClearTextHeader) {
  struct Case {
    std::string text;
    std::optional<std::string> ps;
    std::string family;
    std::string style;
  };
  const Case cases[] = {
      {header("/FullName (Sample Bold Italic) def\n/FamilyName (Sample) def\n/Weight (Bold) def\n"), "Sample-BoldItalic",
       "Sample", "Bold Italic"},
      // Hyphens and spaces do not count when the full name repeats the family.
      {header("/FullName (Sample-Pro) def\n/FamilyName (Sample Pro) def\n/Weight (Book) def\n"), "Sample-BoldItalic",
       "Sample Pro", "Regular"},
      // A full name that departs from the family mid-way gives the weight.
      {header("/FullName (Other Bold) def\n/FamilyName (Sample) def\n/Weight (Semibold) def\n"), "Sample-BoldItalic",
       "Sample", "Semibold"},
      // No family: the font name stands in, the style is the weight or Regular.
      {header("/Weight (Light) def\n"), "Sample-BoldItalic", "Sample-BoldItalic", "Light"},
      {header("", "/FontName (Sample-Str) def\n"), "Sample-Str", "Sample-Str", "Regular"},
      {header("/FamilyName (Sample) def\n", ""), std::nullopt, "Sample", "Regular"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto names = read_type1_face_names(as_bytes(c.text));
    ASSERT_TRUE(names);
    EXPECT_EQ(names->postscript_name, c.ps);
    EXPECT_EQ(names->family, c.family);
    EXPECT_EQ(names->style, c.style);
  }
}

TEST(Type1FaceNames, LeavesWhatItCannotReadToFreeType) {
  const std::string good = header("/FamilyName (Sample) def\n");
  Bytes pfb = {0x80, 0x01};
  const auto n = static_cast<std::uint32_t>(good.size());
  for (int i = 0; i < 4; ++i) pfb.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  pfb.insert(pfb.end(), good.begin(), good.end());
  pfb.insert(pfb.end(), {0x80, 0x02, 4, 0, 0, 0, 1, 2, 3, 4, 0x80, 0x03});
  EXPECT_TRUE(read_type1_face_names(pfb));
  Bytes short_segment = pfb;
  short_segment[5] = 0x7F;  // the segment runs past the file
  EXPECT_FALSE(read_type1_face_names(short_segment));

  for (const std::string& text : {
           std::string("%!PS-TrueTypeFont\n/FontName /X def\ncurrentfile eexec\n"),  // not Type 1
           header("/FamilyName 12 def\n"),                                          // FreeType refuses it
           header("/FamilyName (Sample def\n"),                                     // unterminated string
           std::string("%!FontType1-1.0: X\n/FontName /X def\n"),                   // no eexec
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_type1_face_names(as_bytes(text)));
  }
  EXPECT_FALSE(read_type1_face_names({}));
}

// The index reads a Type 1 file's header piece by piece; the names must be
// those of the whole header whatever the file looks like where the first
// piece ends.
TEST(Type1FaceNames, FileReaderMatchesTheWholeHeader) {
  const auto dir = std::filesystem::temp_directory_path() / ("pv-type1-" + std::to_string(parvela::test::process_id()));
  std::filesystem::create_directories(dir);
  std::vector<std::filesystem::path> paths;
  const auto write = [&](const std::string& name, const Bytes& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    paths.push_back(dir / name);
  };
  const std::string start = "%!PS-AdobeFont-1.0: Sample 1.0\n/FontName /Sample-Bold def\n";
  // Pads the text so that `tail` starts `at` bytes into the file.
  const auto pfa = [&](std::size_t at, const std::string& tail) {
    std::string text = start;
    while (text.size() + 2 < at) text += "%\n";
    text.append(at - text.size(), ' ');
    return as_bytes(text + tail + "\n/FamilyName (Late) def\ncurrentfile eexec\n\x01\x02");
  };
  const std::size_t piece = 16 * 1024;
  for (std::size_t at : {piece - 40, piece - 9, piece - 6, piece - 5, piece - 1, piece, piece + 3, 3 * piece}) {
    const std::string n = std::to_string(at);
    write("eexec-" + n + ".t1", pfa(at, "currentfile eexec"));
    write("eexecx-" + n + ".t1", pfa(at, "currentfile eexecx"));  // a longer token, not eexec
    write("string-" + n + ".t1", pfa(at, "/FullName (Sample Bold) def"));
    write("weight-" + n + ".t1", pfa(at, "/Weight /Bold"));
    write("private-" + n + ".t1", pfa(at, "/Private"));
  }
  write("short.t1", as_bytes(start + "currentfile eexec"));
  write("cut.t1", as_bytes(start + "/FullName (Sample"));
  write("foreign.t1", as_bytes("%!PS-TrueTypeFont\n"));
  const std::string good = header("/FamilyName (Sample) def\n");
  Bytes pfb = {0x80, 0x01};
  for (int i = 0; i < 4; ++i) pfb.push_back(static_cast<std::uint8_t>(good.size() >> (8 * i)));
  pfb.insert(pfb.end(), good.begin(), good.end());
  const std::size_t segment_end = pfb.size();
  pfb.insert(pfb.end(), {0x80, 0x02, 4, 0, 0, 0, 1, 2, 3, 4, 0x80, 0x03});
  write("a.pfb", pfb);
  write("cut.pfb", Bytes(pfb.begin(), pfb.begin() + static_cast<std::ptrdiff_t>(segment_end - 3)));
  write("segment-only.pfb", Bytes(pfb.begin(), pfb.begin() + static_cast<std::ptrdiff_t>(segment_end)));
  Bytes two_text = pfb;
  two_text[segment_end + 1] = 0x01;  // a second text segment: left to FreeType
  write("two-text.pfb", two_text);
  for (const char* root : {"/usr/share/fonts", "/usr/local/share/fonts"}) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string ext = it->path().extension().string();
      if (ext == ".pfb" || ext == ".t1") paths.push_back(it->path());
    }
  }
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    std::ifstream in(path, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    file.resize(std::min(file.size(), kMaxType1HeaderBytes + 6));
    const auto want = read_type1_face_names(file);
    const auto got = read_type1_file_names(path.string());
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) continue;
    EXPECT_EQ(got->postscript_name, want->postscript_name);
    EXPECT_EQ(got->family, want->family);
    EXPECT_EQ(got->style, want->style);
  }
  EXPECT_FALSE(read_type1_file_names((dir / "missing.t1").string()));
  std::filesystem::remove_all(dir);
}

// The kept index must always be what a fresh walk gives: after fonts are
// added, removed or changed, and whatever damage the kept file has.
TEST(InstalledFontIndex, KeptIndexMatchesAFreshWalk) {
  const std::filesystem::path sans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
  const std::filesystem::path serif = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf";
  std::filesystem::path type1;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/fonts", ec);
       !ec && it != std::filesystem::recursive_directory_iterator() && type1.empty(); it.increment(ec)) {
    if (it->path().extension() == ".pfb") type1 = it->path();
  }
  if (!std::filesystem::exists(sans) || !std::filesystem::exists(serif) || type1.empty()) {
    GTEST_SKIP() << "the sample fonts are not installed";
  }
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("pv-index-" + std::to_string(parvela::test::process_id()));
  const fs::path root = dir / "fonts";
  const std::string cache = (dir / "cache" / "font-index").string();
  // A folder of an earlier run under the same process id starts afresh.
  fs::remove_all(dir);
  fs::create_directories(root / "sub");
  fs::copy_file(sans, root / "a.ttf");
  fs::copy_file(type1, root / "sub" / "b.pfb");
  const std::vector<std::string> roots{root.string(), (dir / "missing").string()};

  const auto check = [&](bool want_kept, const char* step) {
    SCOPED_TRACE(step);
    bool kept = false;
    const InstalledFontIndex got = cached_installed_font_index(roots, cache, &kept);
    const InstalledFontIndex fresh = build_installed_font_index(roots);
    EXPECT_FALSE(fresh.empty());
    EXPECT_EQ(got, fresh);
    EXPECT_EQ(kept, want_kept);
  };
  check(false, "nothing kept yet");
  check(true, "kept");
  fs::copy_file(serif, root / "sub" / "c.ttf");
  check(false, "a font added");
  check(true, "kept after the addition");
  fs::copy_file(serif, root / "a.ttf", fs::copy_options::overwrite_existing);
  check(false, "a font replaced by another");
  fs::last_write_time(root / "a.ttf", fs::last_write_time(root / "a.ttf") - std::chrono::hours(1));
  check(false, "a font touched");
  fs::remove(root / "sub" / "c.ttf");
  check(false, "a font removed");
  check(true, "kept after the removal");
  EXPECT_EQ(cached_installed_font_index(roots, ""), build_installed_font_index(roots));

  // Read and closed at once: Windows lets no one replace a file held open.
  const Bytes good = [&] {
    std::ifstream in(cache, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  ASSERT_GT(good.size(), 64u);
  std::vector<Bytes> damaged{{}, Bytes(good.begin(), good.begin() + 20), Bytes(good.begin(), good.end() - 1)};
  for (std::size_t at : {std::size_t{0}, std::size_t{25}, good.size() / 3, good.size() / 2, good.size() - 12,
                         good.size() - 1}) {
    Bytes flipped = good;
    flipped[at] ^= 0x20;
    damaged.push_back(std::move(flipped));
  }
  Bytes longer = good;
  longer.push_back(0);
  damaged.push_back(std::move(longer));
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    std::ofstream(cache, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(damaged[i].data()), static_cast<std::streamsize>(damaged[i].size()));
    check(false, ("damaged copy " + std::to_string(i)).c_str());
  }
  check(true, "rewritten after the damage");
  fs::remove_all(dir);
}

// The names FreeType reports for `face` are the ones read from the file.
void expect_freetype_names(FT_Face face, const Type1FaceNames& names) {
  const char* ps = FT_Get_Postscript_Name(face);
  EXPECT_EQ(names.postscript_name, ps ? std::optional<std::string>(ps) : std::nullopt);
  EXPECT_EQ(names.family, face->family_name ? face->family_name : "");
  EXPECT_EQ(names.style, face->style_name ? face->style_name : "");
}

// Every installed Type 1 font must get from the header reader exactly the
// names FreeType gives it, or the index of installed fonts would change.
TEST(Type1FaceNames, InstalledFontsMatchFreeType) {
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  int compared = 0;
  for (const char* root : {"/usr/share/fonts", "/usr/local/share/fonts"}) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string ext = it->path().extension().string();
      if (ext != ".pfb" && ext != ".t1") continue;
      std::ifstream in(it->path(), std::ios::binary);
      const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      FT_Face face = nullptr;
      if (FT_New_Face(library, it->path().string().c_str(), 0, &face) != 0) continue;
      SCOPED_TRACE(it->path().string());
      const auto names = read_type1_face_names(file);
      ASSERT_TRUE(names);
      expect_freetype_names(face, *names);
      FT_Done_Face(face);
      ++compared;
    }
  }
  FT_Done_FreeType(library);
  if (compared == 0) GTEST_SKIP() << "no Type 1 fonts installed";
}

// Every installed single-face TrueType or OpenType font the table reader
// names must get exactly FreeType's names, or the index would change.
TEST(SfntFaceNames, InstalledFontsMatchFreeType) {
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  int compared = 0;
  for (const char* root : {"/usr/share/fonts", "/usr/local/share/fonts"}) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string ext = it->path().extension().string();
      if (ext != ".ttf" && ext != ".otf" && ext != ".TTF" && ext != ".OTF") continue;
      std::ifstream in(it->path(), std::ios::binary);
      const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const FileBytes read = [&file](std::uint64_t offset, std::size_t length) -> std::optional<Bytes> {
        if (offset > file.size() || length > file.size() - offset) return std::nullopt;
        return Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
                     file.begin() + static_cast<std::ptrdiff_t>(offset + length));
      };
      const auto names = read_sfnt_face_names(read);
      if (!names) continue;
      FT_Face face = nullptr;
      SCOPED_TRACE(it->path().string());
      ASSERT_EQ(FT_New_Face(library, it->path().string().c_str(), 0, &face), 0);
      expect_freetype_names(face, *names);
      FT_Done_Face(face);
      ++compared;
    }
  }
  FT_Done_FreeType(library);
  if (compared == 0) GTEST_SKIP() << "no TrueType or OpenType fonts installed";
}

// Truncated or foreign files are left to FreeType, never read past their end.
TEST(SfntFaceNames, LeavesWhatItCannotReadToFreeType) {
  const std::filesystem::path sample = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
  std::ifstream in(sample, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.empty()) GTEST_SKIP() << "missing " << sample;
  for (std::size_t keep : {std::size_t{0}, std::size_t{11}, std::size_t{40}, file.size() / 2, file.size()}) {
    SCOPED_TRACE(keep);
    const FileBytes read = [&](std::uint64_t offset, std::size_t length) -> std::optional<Bytes> {
      if (offset > keep || length > keep - offset) return std::nullopt;
      return Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
                   file.begin() + static_cast<std::ptrdiff_t>(offset + length));
    };
    const auto names = read_sfnt_face_names(read);
    EXPECT_EQ(names.has_value(), keep == file.size());
  }
  const std::string collection("ttcf\0\2\0\0\0\0\0\1\0\0\0\x10", 16);
  const FileBytes read = [&](std::uint64_t offset, std::size_t length) -> std::optional<Bytes> {
    if (offset > collection.size() || length > collection.size() - offset) return std::nullopt;
    return Bytes(collection.begin() + static_cast<std::ptrdiff_t>(offset),
                 collection.begin() + static_cast<std::ptrdiff_t>(offset + length));
  };
  EXPECT_FALSE(read_sfnt_face_names(read));
}

// Installed fonts are mapped, not read: the bytes must be the file's, the
// size limit must still hold, and what cannot be mapped gives nothing.
TEST(FontFiles, MappedBytesMatchTheFileWithinTheLimit) {
  const auto dir = std::filesystem::temp_directory_path() / ("pv-fontfile-" + std::to_string(parvela::test::process_id()));
  std::filesystem::create_directories(dir);
  Bytes content(70000);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const auto write = [&](const std::string& name, const Bytes& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return (dir / name).string();
  };
  const std::string font = write("a.ttf", content);
  const std::string empty = write("empty.ttf", {});

  {
    auto file = map_font_file(font, content.size());
    ASSERT_TRUE(file);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), file->bytes().begin(), file->bytes().end()));
    EXPECT_FALSE(map_font_file(font, content.size() - 1));  // one byte over the limit
    EXPECT_FALSE(map_font_file(empty, content.size()));
    EXPECT_FALSE(map_font_file((dir / "missing.ttf").string(), content.size()));
    EXPECT_FALSE(map_font_file(dir.string(), content.size()));  // a folder

    // The mapping outlives the file's name: a font replaced while drawing
    // keeps the bytes it was opened with.
    std::filesystem::remove(font);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), file->bytes().begin(), file->bytes().end()));
  }
  // A removed file's name stays on Windows while a view of it is open, and
  // its folder with it: the folder goes once the mapping has.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace parvela::engine
