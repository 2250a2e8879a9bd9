/*
 * Checks how a font name is reduced to a family key and a style, and how such names and plain file
 * names lead to font bytes. Found bytes are parsed again so that results can be compared by the
 * font's own name. One test looks through the fonts of the machine; another builds its own folders
 * from a real font, with damaged copies in the folder searched first. Tests that need the
 * Liberation or DejaVu fonts are skipped where those are absent.
 */
#include "platform/installed_fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>

#include "engine/fonts/truetype.h"
#include "tests/support/test_support.h"

namespace parvela::platform {
namespace {

namespace fs = std::filesystem;

const fs::path kLiberation = "/usr/share/fonts/truetype/liberation2";

// Two different texts keep "nothing was found" apart from "something was found that does not
// parse", so a failed comparison shows which one happened.
std::string full_name(const std::optional<FontBytes>& bytes) {
  if (!bytes) return "(none)";
  auto font = engine::parse_truetype(*bytes);
  return font ? font->name : "(unparsable)";
}

// Font files store numbers with the highest byte first: 0x00000110 is written as 00, 00, 01, 10.
// The caller makes sure that four bytes exist from `at` on.
void put32(FontBytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A one-font collection around `font`: the collection header, then the
// font with its table offsets moved along.
FontBytes collection_of(const FontBytes& font, bool table_past_end = false) {
  // The tag, version 1.0, a count of one font, and the offset 16 at which that font begins, right
  // behind this header.
  constexpr std::uint8_t kHeader[] = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
  FontBytes out(sizeof kHeader + font.size());
  std::copy(std::begin(kHeader), std::end(kHeader), out.begin());
  std::copy(font.begin(), font.end(), out.begin() + sizeof kHeader);
  // The table count is a 16-bit number, high byte first, at byte 4 of the font.
  const std::size_t tables = (std::size_t{font[4]} << 8) | font[5];
  for (std::size_t i = 0; i < tables; ++i) {
    // Position of a table record's offset field: 16 for the collection header, 12 for the font's
    // own header, 16 for each earlier record, then 8 into this one. The first is at 36, the second
    // at 52.
    const std::size_t rec = 16 + 12 + 16 * i + 8;
    const std::uint32_t offset = (std::uint32_t{out[rec]} << 24) | (std::uint32_t{out[rec + 1]} << 16) |
                                 (std::uint32_t{out[rec + 2]} << 8) | out[rec + 3];
    // Table offsets count from the start of the file, so each grows by the 16 bytes put in front.
    // For the damaged variant the first table starts exactly at the end of the file, which leaves
    // no room for its data.
    put32(out, rec, table_past_end && i == 0 ? static_cast<std::uint32_t>(out.size()) : offset + 16);
  }
  return out;
}

TEST(InstalledFonts, FamilyKeysAndStyles) {
  struct Case {
    std::string_view name;
    std::string_view key;
    bool serif, monospace, bold, italic;
  };
  // A prefix of six capitals and a plus sign is dropped, but the shorter "AB+" is not and ends up
  // in the key as "abarial". Style words leave the key even when they set no flag, as "Light"
  // does, while "Black" counts as bold.
  constexpr Case kCases[] = {
      {"TimesNewRomanPS-BoldItalicMT", "timesnewroman", true, false, true, true},
      {"Arial,Bold", "arial", false, false, true, false},
      {"Comic Sans MS", "comicsans", false, false, false, false},
      {"Segoe UI Light", "segoeui", false, false, false, false},
      {"ABCDEF+CourierNew-Bold", "couriernew", false, true, true, false},
      {"Georgia-Italic", "georgia", true, false, false, true},
      {"AB+Arial", "abarial", false, false, false, false},
      {"Arial Black", "arial", false, false, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(font_family_key(c.name), c.key);
    const FontStyle style = font_style_from_name(c.name);
    EXPECT_EQ(style.serif, c.serif);
    EXPECT_EQ(style.monospace, c.monospace);
    EXPECT_EQ(style.bold, c.bold);
    EXPECT_EQ(style.italic, c.italic);
  }
}

TEST(InstalledFonts, FindsTheFreeCounterpartsOfWindowsFamilies) {
  // Both font packages are needed, because the table below expects Liberation and DejaVu names
  // side by side.
  if (!fs::exists(kLiberation) || !fs::exists("/usr/share/fonts/truetype/dejavu")) {
    GTEST_SKIP() << "fonts-liberation2 or fonts-dejavu-core is not installed";
  }
  struct Case {
    std::string_view name;
    std::string_view found;
  };
  constexpr Case kCases[] = {
      {"ABCDEF+Arial,BoldItalic", "Liberation Sans Bold Italic"},
      {"Helvetica-Oblique", "Liberation Sans Italic"},
      {"TimesNewRomanPS-BoldMT", "Liberation Serif Bold"},
      {"CourierNewPSMT", "Liberation Mono"},
      // No stand-in of their own: Calibri falls back to Arial, Cambria to
      // Times.
      {"Calibri-Bold", "Liberation Sans Bold"},
      {"Cambria-Italic", "Liberation Serif Italic"},
      {"Verdana", "DejaVu Sans"},
      {"DejaVuSans-Bold", "DejaVu Sans Bold"},
      {"ABCDEF+Wingdings", "(none)"},
      {"", "(none)"},
  };
  for (const auto& [name, found] : kCases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(full_name(find_system_font(name)), found);
  }
}

TEST(InstalledFonts, SearchesFoldersInOrderAndReadsCollections) {
  const fs::path regular = kLiberation / "LiberationSans-Regular.ttf";
  if (!fs::exists(regular)) GTEST_SKIP() << "fonts-liberation2 is not installed";
  const FontBytes font = test::read_file(regular);
  test::TempDir dir("installed-fonts");
  const fs::path first = dir.path() / "first";
  const fs::path second = dir.path() / "second";
  fs::create_directories(first / "deep" / "er");
  fs::create_directories(second);
  // The first folder's collection is damaged and its "TrueType" file has a
  // foreign tag; the second folder's copies are used.
  test::write_file(first / "deep" / "er" / "cambria.ttc", collection_of(font, true));
  FontBytes foreign = font;
  foreign[0] = 't';
  foreign[1] = 'r';
  foreign[2] = 'u';
  foreign[3] = 'e';
  test::write_file(first / "LiberationSans-Regular.ttf", foreign);
  // The name on disk is in mixed case while the lookups below use "cambria.ttc", so file names
  // must match regardless of case even on a file system that tells them apart.
  test::write_file(second / "Cambria.TTC", collection_of(font));
  test::write_file(second / "LiberationSans-Regular.ttf", font);
  const std::vector<fs::path> folders{first, second};

  // Bold is missing: the regular file stands in.
  EXPECT_EQ(find_system_font("Arial,Bold", folders), font);
  // Only one Cambria file exists, so the bold request is met by it as well. The damaged copy in
  // the first folder must not end the search.
  const auto from_collection = find_system_font("Cambria,Bold", folders);
  EXPECT_EQ(full_name(from_collection), "Liberation Sans");
  // A sans font is within reach, but it is not handed out for a serif family that has no file
  // here.
  EXPECT_FALSE(find_system_font("Georgia", folders).has_value());

  // With only the first folder to search, the damaged collection gives no result instead of
  // unusable bytes.
  EXPECT_EQ(read_font_file("cambria.ttc", {first}), std::nullopt);
  // A name with a path in it finds nothing, although the folder it points to is itself among those
  // searched.
  EXPECT_EQ(read_font_file("../second/cambria.ttc", folders), std::nullopt);
  EXPECT_EQ(full_name(read_font_file("cambria.ttc", folders)), "Liberation Sans");
}

}  // namespace
}  // namespace parvela::platform
