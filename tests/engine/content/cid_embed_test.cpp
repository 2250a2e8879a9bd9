/*
 * These tests cover writing text with embedded composite fonts, either by adding a new subset of a
 * font file or by extending a font already on the page. A new subset gives a resource name and a
 * code for each character, and the test writes its content stream from those. The result is
 * checked object by object with a tiny made-up font, and from outside with command line tools and
 * rendered pixels using DejaVu Sans. Extending needs an existing font that keeps the installed
 * file's glyph numbers, so a helper builds such a page by hand. Tests that need the installed font
 * or the tools skip when these are absent.
 */
#include "engine/content/cid_embed.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/syntax/byte_reader.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/content/font_info.h"
#include "engine/fonts/font_subset.h"
#include "engine/fonts/truetype.h"
#include "engine/document/writer.h"
#include "tests/engine/fonts/tiny_truetype.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

namespace fs = std::filesystem;

const fs::path kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

Document one_page_document() {
  Document doc = Document::new_document();
  // One page of 612 x 792 points; the pixel arithmetic further down depends on this height.
  EXPECT_TRUE(doc.add_page(612, 792).has_value());
  return doc;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Looks up a font by resource name, following references for the dictionaries on the way. The
// entry itself is returned unresolved, so callers can compare the reference. A missing step gives
// object 0, a number PDF reserves for the free list, instead of a null pointer.
const Object& font_entry(const Document& doc, ObjectId holder, std::string_view name) {
  const Object* resources = doc.object(holder).dict_get("Resources");
  if (resources == nullptr) return doc.object(ObjectId{0, 0});
  const Object* fonts = doc.resolve(*resources).dict_get("Font");
  if (fonts == nullptr) return doc.object(ObjectId{0, 0});
  const Object* entry = doc.resolve(*fonts).dict_get(name);
  return entry != nullptr ? *entry : doc.object(ObjectId{0, 0});
}

std::string hex_codes(const EmbeddedCidFont& font, std::u32string_view text) {
  std::string out;
  // Identity-H reads two bytes for each code, hence four hex digits. A character without an
  // assigned CID makes at() throw, rather than slip silently out of the text.
  for (char32_t c : text) out += fmt::format("{:04X}", font.cid_for_char.at(static_cast<std::uint32_t>(c)));
  return out;
}

// Pixel rows count from the top of the page; bottom and right lie just outside the box.
struct Box {
  int top, bottom, left, right;
};

// The pixels of an 8-bit grey PGM (P5) inside a box, as (offset of the
// first pixel, row stride); nothing for another format.
std::optional<std::pair<std::size_t, std::size_t>> pgm_layout(const Bytes& pgm) {
  // The header is short, so 64 bytes are enough and the search does not run through the pixels.
  const std::string header(pgm.begin(),
                           pgm.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(pgm.size(), 64)));
  std::smatch m;
  // The final \s takes exactly one byte. With \s+ a first pixel whose value happens to be a
  // whitespace code would be counted as header.
  if (!std::regex_search(header, m, std::regex(R"(^P5\s+(\d+)\s+(\d+)\s+255\s)"))) return std::nullopt;
  // The match length is where the pixels begin, and at one byte a pixel the width is also the row
  // stride. For "P5 612 792 255 " that gives offset 15 and stride 612.
  return std::pair{static_cast<std::size_t>(m.length(0)), static_cast<std::size_t>(std::stoul(m[1]))};
}

template <class F>
int count_in(const Bytes& pgm, const Box& box, F&& pick) {
  const auto layout = pgm_layout(pgm);
  // A count of -1 keeps an unreadable image from passing the dark pixel checks, which ask for more
  // than a positive number.
  if (!layout) return -1;
  int count = 0;
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      const std::size_t at = layout->first + static_cast<std::size_t>(y) * layout->second + static_cast<std::size_t>(x);
      // The bounds check comes before pick, which indexes the image with this offset.
      if (at < pgm.size() && pick(at)) ++count;
    }
  }
  return count;
}

int dark_pixels(const Bytes& pgm, const Box& box) {
  return count_in(pgm, box, [&](std::size_t at) { return pgm[at] < 128; });
}

int differing_pixels(const Bytes& a, const Bytes& b, const Box& box) {
  // Offsets come from the layout of the first image, so both must have the same dimensions.
  // Differences up to 64 grey levels are let through.
  return count_in(a, box, [&](std::size_t at) { return at < b.size() && std::abs(int{a[at]} - int{b[at]}) > 64; });
}

Bytes render(const fs::path& pdf, const fs::path& prefix) {
  // At 72 dots an inch one pixel is one point, so text coordinates can be used directly as pixel
  // columns and rows.
  const auto result = test::run_command("pdftoppm -r 72 -gray -f 1 -l 1 " + test::shell_quote(pdf.string()) + " " +
                                        test::shell_quote(prefix.string()));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  // The tool appends the page number and the extension to the prefix it is given.
  return test::read_file(prefix.string() + "-1.pgm");
}

// "Zürich" in a simple TrueType font that embeds the whole font file, at the
// place the test writes it: what the text must look like.
Bytes reference_pdf(const Bytes& font_bytes, const TrueTypeFont& font) {
  Document doc = one_page_document();
  Dictionary file;
  // Length1 is the length of the font program before any compression.
  file.set("Length1", Object::integer(static_cast<std::int64_t>(font_bytes.size())));
  // The objects are added from the inside out, file, descriptor, then font, because each one needs
  // the id of the one before.
  const ObjectId file_id = *content::add_object(doc, Object::stream(std::move(file), font_bytes));
  Dictionary descriptor;
  descriptor.set("Type", Object::name("FontDescriptor"));
  descriptor.set("FontName", Object::name("DejaVuSans"));
  descriptor.set("Flags", Object::integer(32));
  descriptor.set("FontBBox", Object::array({Object::integer(0), Object::integer(-300), Object::integer(1000),
                                            Object::integer(1000)}));
  descriptor.set("ItalicAngle", Object::integer(0));
  descriptor.set("Ascent", Object::integer(900));
  descriptor.set("Descent", Object::integer(-300));
  descriptor.set("CapHeight", Object::integer(700));
  descriptor.set("StemV", Object::integer(80));
  descriptor.set("FontFile2", Object::reference(file_id));
  const ObjectId descriptor_id = *content::add_object(doc, Object::dictionary(std::move(descriptor)));
  // WinAnsi is Latin-1 for the letters used here.
  Array widths;
  // One width for each code from 32 to 255; this range has to agree with FirstChar and LastChar
  // below, or the widths would belong to the wrong letters.
  for (std::uint32_t code = 32; code <= 255; ++code) {
    const std::uint16_t g = font.gid_for_char(code);
    // PDF widths are in thousandths of an em. In a font of 2048 units an advance of 1024 becomes
    // 500.
    widths.push_back(Object::integer(static_cast<std::int64_t>(font.widths[g] * (1000.0 / font.units_per_em))));
  }
  Dictionary dict;
  dict.set("Type", Object::name("Font"));
  dict.set("Subtype", Object::name("TrueType"));
  dict.set("BaseFont", Object::name("DejaVuSans"));
  dict.set("FirstChar", Object::integer(32));
  dict.set("LastChar", Object::integer(255));
  dict.set("Widths", Object::array(std::move(widths)));
  dict.set("Encoding", Object::name("WinAnsiEncoding"));
  dict.set("FontDescriptor", Object::reference(descriptor_id));
  const ObjectId font_id = *content::add_object(doc, Object::dictionary(std::move(dict)));
  Dictionary fonts;
  fonts.set("R", Object::reference(font_id));
  Dictionary resources;
  resources.set("Font", Object::dictionary(std::move(fonts)));
  const ObjectId page = doc.page_ids()[0];
  doc.objects[page].dict_of_mut()->set("Resources", Object::dictionary(std::move(resources)));
  // The escape puts the single byte 0xFC into the string, which is ü in WinAnsi. Size and position
  // repeat those of the text under test, so the two pages can be compared pixel by pixel.
  EXPECT_TRUE(doc.append_page_content(page.id, 0, as_bytes("BT /R 40 Tf 50 700 Td (Z\374rich) Tj ET\n")).has_value());
  return *write(doc, default_write_options(doc));
}

TEST(CidEmbed, WritesTextInManyScriptsThatToolsReadBack) {
  if (!fs::exists(kDejaVuSans)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  if (!test::programs_or_skip({"pdffonts", "pdftotext", "pdftoppm"})) return;
  const Bytes font_bytes = test::read_file(kDejaVuSans);
  // Latin, Greek and Cyrillic in one string, which no single-byte encoding in ordinary PDF use
  // covers.
  const std::u32string text = U"Z\u00FCrich \u03A9\u03BC\u03AD\u03B3\u03B1 \u041F\u0440\u0438\u0432\u0435\u0442";
  Document doc = one_page_document();
  auto embedded = embed_subset_font(doc, font_bytes, text, 0);
  ASSERT_TRUE(embedded.has_value()) << embedded.error().display();
  // The font's resource name and its codes are both known only after embedding, so the content is
  // written afterwards.
  const std::string content =
      fmt::format("BT /{} 40 Tf 50 700 Td <{}> Tj ET\n", embedded->resource_name, hex_codes(*embedded, text));
  ASSERT_TRUE(doc.append_page_content(doc.page_ids()[0].id, 0, as_bytes(content)).has_value());
  auto saved = write(doc, default_write_options(doc));
  ASSERT_TRUE(saved.has_value());
  test::TempDir dir("cid-embed");
  const fs::path pdf = dir.path() / "text.pdf";
  test::write_file(pdf, *saved);

  const auto fonts = test::run_tool("pdffonts " + test::shell_quote(pdf.string()));
  // The three final columns say that the font is embedded, is a subset and has a ToUnicode map.
  EXPECT_TRUE(
      std::regex_search(fonts.output, std::regex(R"([A-Z]{6}\+\S.*CID TrueType\s+Identity-H\s+yes\s+yes\s+yes)")))
      << fonts.output;

  const auto extracted = test::run_tool("pdftotext -enc UTF-8 " + test::shell_quote(pdf.string()) + " -");
  // Cut at the first line end or form feed, as the tool closes a page with a form feed.
  EXPECT_EQ(extracted.output.substr(0, extracted.output.find_first_of("\n\f")), "Zürich Ωμέγα Привет");

  // The subset, read back from the saved file, passes fontTools with
  // checksum checking, every table and every glyph's components resolved.
  auto reopened = Document::open(*saved);
  ASSERT_TRUE(reopened.has_value());
  // The resource name is "CID" followed by the number of the first object created, which is the
  // font file: CID12 means object 12. This also relies on saving to keep the object numbers.
  const Object& file_obj = reopened->object(ObjectId{std::stoull(embedded->resource_name.substr(3)), 0});
  ASSERT_NE(file_obj.as_stream(), nullptr);
  const fs::path subset_path = dir.path() / "subset.ttf";
  // Decoded first, because the saved stream may be compressed while the font tool needs the plain
  // file.
  test::write_file(subset_path, content::decode_stream_data(*reopened, *file_obj.as_stream()));
  // Without fontTools the rest still runs and the test reports Skipped.
  if (test::run_command("/usr/bin/python3 -c 'import fontTools'").exit_code != 0) {
    test::skip_part("python3-fonttools is not installed");
  } else {
    // The value 2 turns a wrong checksum into an exception. Touching each table forces it to be
    // parsed, and asking for coordinates resolves the components of composite glyphs.
    const auto check = test::run_command(
        "/usr/bin/python3 -c 'import sys; from fontTools.ttLib import TTFont; f = TTFont(sys.argv[1], "
        "checkChecksums=2); [f[t] for t in f.keys()]; g = f[\"glyf\"]; "
        "[g[n].getCoordinates(g) for n in f.getGlyphOrder()]; print(\"ok\", f[\"maxp\"].numGlyphs)' " +
        test::shell_quote(subset_path.string()));
    EXPECT_EQ(check.exit_code, 0) << check.output;
  }

  // "Zürich" must look as it does when a viewer draws it from the whole
  // font file: the dieresis is a component that no character of the text
  // reaches by itself, and without it the letter is drawn wrong or empty.
  auto font = parse_truetype(font_bytes);
  ASSERT_TRUE(font.has_value());
  const fs::path reference = dir.path() / "reference.pdf";
  test::write_file(reference, reference_pdf(font_bytes, *font));
  const Bytes pgm = render(pdf, dir.path() / "page");
  const Bytes want = render(reference, dir.path() / "reference");
  // The pixel comparison uses offsets from one image in the other, so it makes sense only when the
  // sizes agree.
  ASSERT_EQ(pgm.size(), want.size());
  // Advance in points at the 40-point size the text is set in.
  auto advance = [&](char32_t c) { return font->widths[font->gid_for_char(c)] * 40.0 / font->units_per_em; };
  double right = 50;
  for (char32_t c : std::u32string_view(U"Z\u00FCrich")) right += advance(c);
  // PDF measures from the bottom and the image from the top, so the baseline at 700 is row 92.
  const int baseline = 792 - 700;
  // Rows 60 to 101, which leaves room above for the capitals and the dieresis and below for
  // descenders. The columns begin two pixels before the text and end about two after it.
  const Box word{baseline - 32, baseline + 10, 48, static_cast<int>(right) + 2};
  // Guards the comparison that follows: two blank images would agree perfectly.
  EXPECT_GT(dark_pixels(pgm, word), 300);
  EXPECT_LE(differing_pixels(pgm, want, word), 4);
  // The dots over the u: the band above the x-height over the letter.
  const double u_left = 50 + advance(U'Z');
  // Rows 61 to 68, drawn in two pixels on either side so that the neighbouring letters do not
  // count as dots.
  const Box dots{baseline - 31, baseline - 23, static_cast<int>(u_left) + 2,
                 static_cast<int>(u_left + advance(U'\u00FC')) - 2};
  EXPECT_GT(dark_pixels(pgm, dots), 10);
}

TEST(CidEmbed, CreatesFiveObjectsAndRegistersTheFont) {
  Document doc = one_page_document();
  // A fixed start makes the numbers predictable: 12 is the font file, 13 the descriptor, 14 the
  // CID font, 15 the ToUnicode map and 16 the Type0 font, leaving 17 as the next free number.
  doc.next_object_number = 12;
  const Bytes font = test::tiny_truetype();
  auto embedded = embed_subset_font(doc, font, U"AB\u00C1Z", 0);
  ASSERT_TRUE(embedded.has_value()) << embedded.error().display();
  EXPECT_EQ(embedded->resource_name, "CID12");
  EXPECT_EQ(doc.next_object_number, 17u);
  // The tiny font has no Z, so it gets CID 0, the missing glyph, instead of making the call fail.
  const std::map<std::uint32_t, std::uint16_t> codes{{'A', 1}, {'B', 2}, {0xC1, 3}, {'Z', 0}};
  EXPECT_EQ(embedded->cid_for_char, codes);

  const ObjectId page = doc.page_ids()[0];
  // The page refers to the Type0 font, the outermost of the five objects.
  EXPECT_EQ(font_entry(doc, page, "CID12").as_reference(), (ObjectId{16, 0}));
  const Object& type0 = doc.object(ObjectId{16, 0});
  EXPECT_EQ(type0.dict_get_name("Subtype"), std::optional<std::string_view>("Type0"));
  EXPECT_EQ(type0.dict_get_name("Encoding"), std::optional<std::string_view>("Identity-H"));
  const std::string base(*type0.dict_get_name("BaseFont"));
  // A subset's name starts with six capitals and a plus sign, as PDF requires.
  EXPECT_TRUE(std::regex_match(base, std::regex("[A-Z]{6}\\+TinySans"))) << base;

  const Object& cid_font = doc.object(ObjectId{14, 0});
  EXPECT_EQ(cid_font.dict_get("DW")->as_integer(), 500);
  const Array& w = *cid_font.dict_get("W")->as_array();
  // The CIDs run without a gap, so a single pair holds them all: the first CID and an array of
  // widths.
  ASSERT_EQ(w.size(), 2u);
  std::vector<std::int64_t> widths;
  for (const Object& v : *w[1].as_array()) widths.push_back(*v.as_integer());
  // The accent (source glyph 5) came in as a component of Á and is CID 4.
  EXPECT_EQ(widths, (std::vector<std::int64_t>{500, 510, 520, 530, 550}));

  const Object& descriptor = doc.object(ObjectId{13, 0});
  EXPECT_EQ(descriptor.dict_get("Ascent")->as_integer(), 800);
  EXPECT_EQ(descriptor.dict_get("Descent")->as_integer(), -200);
  EXPECT_EQ(descriptor.dict_get("CapHeight")->as_integer(), 560);
  // Equal lengths show that the program is held uncompressed in memory.
  EXPECT_EQ(doc.object(ObjectId{12, 0}).as_stream()->dict.get("Length1")->as_integer(),
            static_cast<std::int64_t>(doc.object(ObjectId{12, 0}).as_stream()->data.size()));
  const std::string cmap = text_of(doc.object(ObjectId{15, 0}).as_stream()->data.copy());
  // Z shares code 0 with the missing glyph and is still mapped, so its text can be read back
  // although its shape is not there. Entries are sorted by code.
  EXPECT_NE(cmap.find("<0000> <005A>\n<0001> <0041>\n"), std::string::npos) << cmap;

  // A second subset of the same font gets a tag of its own.
  auto again = embed_subset_font(doc, font, U"AB\u00C1Z", 0);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->resource_name, "CID17");
  // The second run uses objects 17 to 21, so its Type0 font is 21. Different tags keep viewers
  // from taking the two subsets for the same font.
  EXPECT_NE(*doc.object(ObjectId{21, 0}).dict_get_name("BaseFont"), base);
}

TEST(CidEmbed, RegistersThroughReferencedResourcesAndReportsFailures) {
  const Bytes font = test::tiny_truetype();
  {
    Document doc = one_page_document();
    const ObjectId page = doc.page_ids()[0];
    auto resources = content::add_object(doc, Object::dictionary({}));
    // The font must be added to the referenced dictionary. Giving the page a new one in its place
    // would drop whatever else the shared resources hold.
    doc.objects[page].dict_of_mut()->set("Resources", Object::reference(*resources));
    auto embedded = embed_subset_font(doc, font, U"A", 0);
    ASSERT_TRUE(embedded.has_value());
    const Object* fonts = doc.object(*resources).dict_get("Font");
    ASSERT_NE(fonts, nullptr);
    EXPECT_NE(fonts->dict_get(embedded->resource_name), nullptr);
  }
  {
    Document doc = one_page_document();
    // Object 99 does not exist, so there is no dictionary to register the font in, and this is an
    // error rather than a reason to create one.
    doc.objects[doc.page_ids()[0]].dict_of_mut()->set("Resources", Object::reference(ObjectId{99, 0}));
    auto result = embed_subset_font(doc, font, U"A", 0);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, PdfErrorKind::ObjectNotFound);
  }
  {
    Document doc = one_page_document();
    const std::uint64_t before = doc.next_object_number;
    auto result = embed_subset_font(doc, font, U"A", 1);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, PdfErrorKind::PageIndex);
    // The five objects are created before the page is looked up, so a wrong page index is noticed
    // after their numbers have been used.
    EXPECT_EQ(doc.next_object_number, before + 5);
  }
  // Fonts that must not or cannot be embedded leave the document alone.
  Bytes collection = font;
  // The bytes "ttcf" mark a collection of several fonts, which is refused because a single font is
  // expected.
  collection[0] = 't';
  collection[1] = 't';
  collection[2] = 'c';
  collection[3] = 'f';
  struct Case {
    Bytes bytes;
    std::string_view message;
  };
  // The three refusals come from the font's embedding permission, its outline format and its file
  // signature.
  const Case cases[] = {{test::tiny_truetype({.fs_type = 0x0002}), "licence"},
                        {test::tiny_truetype({.cff = true}), "CFF"},
                        {collection, "Not a TrueType/OpenType font"}};
  for (const auto& [bytes, message] : cases) {
    SCOPED_TRACE(message);
    Document doc = one_page_document();
    const std::size_t objects = doc.objects.size();
    auto result = embed_subset_font(doc, bytes, U"A", 0);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().display().find(message), std::string::npos) << result.error().display();
    // The font is examined before anything is added, so a refusal leaves no orphaned objects
    // behind.
    EXPECT_EQ(doc.objects.size(), objects);
  }
}

TEST(CidEmbed, ToUnicodeBlocksAndWidthRuns) {
  std::map<std::uint32_t, std::uint16_t> many;
  // The codes 0 to 149 are more than one block may hold, as a CMap limits a block to 100 entries.
  for (std::uint16_t i = 0; i < 150; ++i) many[0x4E00 + i] = i;
  const std::string text = text_of(write_tounicode_cmap(many));
  EXPECT_NE(text.find("100 beginbfchar\n<0000> <4E00>\n"), std::string::npos);
  // The second block continues at code 100: hex 64, and 4E00 + 64 = 4E64.
  EXPECT_NE(text.find("endbfchar\n50 beginbfchar\n<0064> <4E64>\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n"));

  // The lowest code point of a CID wins; astral characters are surrogate
  // pairs; an empty map writes no block.
  const std::string small = text_of(write_tounicode_cmap({{0x1F600, 5}, {0x42, 7}, {0x41, 7}}));
  // For 1F600, subtracting 10000 leaves F600. Its upper ten bits give D800 + 3D = D83D and its
  // lower ten DC00 + 200 = DE00. Both 41 and 42 use CID 7, so one line remains for them and the
  // count is 2.
  EXPECT_NE(small.find("2 beginbfchar\n<0005> <D83DDE00>\n<0007> <0041>\nendbfchar\n"), std::string::npos) << small;
  EXPECT_EQ(text_of(write_tounicode_cmap({})).find("beginbfchar"), std::string::npos);

  TrueTypeFont font;
  font.widths = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  // The map leads from source glyph to CID, and the widths are scaled by 0.5. CIDs 3, 4 and 5 form
  // one run; the gap before 9 starts another, which 10 joins. The result is 3 [15 20 25] 9 [45 0].
  const Object w = build_w_array(font, {{3, 3}, {4, 4}, {5, 5}, {9, 9}, {12, 10}}, 0.5);
  const Array& runs = *w.as_array();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].as_integer(), 3);
  EXPECT_EQ(runs[1].as_array()->size(), 3u);
  EXPECT_EQ((*runs[1].as_array())[2].as_integer(), 25);
  EXPECT_EQ(runs[2].as_integer(), 9);
  // Glyph 12 lies beyond the widths: width 0.
  EXPECT_EQ(runs[3].as_array()->size(), 2u);
  EXPECT_EQ((*runs[3].as_array())[1].as_integer(), 0);
}

TEST(CidEmbed, IdentityFontTest) {
  struct Case {
    std::string_view name;
    Object encoding;
    std::optional<Object> cid_to_gid;
    bool identity;
  };
  // A missing CIDToGIDMap counts as identity, while a map stream does not, whatever it contains.
  const Case cases[] = {
      {"Identity-V without map", Object::name("Identity-V"), std::nullopt, true},
      {"Identity map", Object::name("Identity-H"), Object::name("Identity"), true},
      {"map stream", Object::name("Identity-H"), Object::stream({}, Bytes{0, 1}), false},
      {"encoding by reference", Object::reference(ObjectId{5, 0}), std::nullopt, false},
      {"other CMap", Object::name("UniJIS-UTF16-H"), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = one_page_document();
    // The object behind the reference does say Identity-H, so the "encoding by reference" row
    // shows that the encoding is not resolved before it is compared.
    doc.objects[ObjectId{5, 0}] = Object::name("Identity-H");
    Dictionary descendant;
    // Left out entirely when the case has no map, which differs from storing a null.
    if (c.cid_to_gid) descendant.set("CIDToGIDMap", *c.cid_to_gid);
    doc.objects[ObjectId{6, 0}] = Object::dictionary(std::move(descendant));
    Dictionary type0;
    type0.set("Encoding", c.encoding);
    type0.set("DescendantFonts", Object::array({Object::reference(ObjectId{6, 0})}));
    doc.objects[ObjectId{7, 0}] = Object::dictionary(std::move(type0));
    EXPECT_EQ(is_identity_cid_font(doc, ObjectId{7, 0}), c.identity);
  }
}

// A page whose font F1 is DejaVu Sans embedded with glyph ids kept, as
// another program would have written it: its text uses the glyphs of "H",
// a ligature the ToUnicode map spells "fi", and a glyph reached through no
// map at all.
struct IdentityFontPage {
  Document doc;
  std::uint16_t ligature = 0;
  std::uint16_t unmapped = 0;
  // Fixed numbers, so that tests can reach the objects directly after a change. The descendant
  // font is 11 and the descriptor 12.
  ObjectId type0{10, 0};
  ObjectId file{14, 0};
  ObjectId tounicode{13, 0};
};

IdentityFontPage identity_font_page(const TrueTypeFont& installed) {
  IdentityFontPage p;
  const std::vector<std::uint16_t> mapped = installed.cmap_glyph_set();
  const std::set<std::uint16_t> in_cmap(mapped.begin(), mapped.end());
  std::vector<std::uint16_t> outside;
  // Takes the first two glyphs that have an outline but no character leading to them. Glyph 0 is
  // skipped because it is the missing glyph.
  for (std::uint16_t g = 1; g < installed.num_glyphs && outside.size() < 2; ++g) {
    const auto glyph = installed.glyph_range(g);
    if (!in_cmap.contains(g) && glyph && !glyph->empty()) outside.push_back(g);
  }
  EXPECT_EQ(outside.size(), 2u);
  p.ligature = outside.at(0);
  p.unmapped = outside.at(1);
  // The program is cut down to these two glyphs. H is named in the ToUnicode map but not requested
  // here, so extending the font has to bring it in.
  auto program = subset_truetype(installed, outside);
  EXPECT_TRUE(program.has_value());

  p.doc = one_page_document();
  const ObjectId page = p.doc.page_ids()[0];
  Dictionary fonts;
  fonts.set("F1", Object::reference(p.type0));
  Dictionary resources;
  resources.set("Font", Object::dictionary(std::move(fonts)));
  p.doc.objects[page].dict_of_mut()->set("Resources", Object::dictionary(std::move(resources)));

  Dictionary type0;
  type0.set("Type", Object::name("Font"));
  type0.set("Subtype", Object::name("Type0"));
  // The subset tag must be removed before the installed font can be looked up by name.
  type0.set("BaseFont", Object::name("QWERTY+DejaVuSans"));
  type0.set("Encoding", Object::name("Identity-H"));
  type0.set("DescendantFonts", Object::array({Object::reference(ObjectId{11, 0})}));
  type0.set("ToUnicode", Object::reference(p.tounicode));
  p.doc.objects[p.type0] = Object::dictionary(std::move(type0));
  Dictionary cid_font;
  cid_font.set("Type", Object::name("Font"));
  cid_font.set("Subtype", Object::name("CIDFontType2"));
  cid_font.set("BaseFont", Object::name("QWERTY+DejaVuSans"));
  cid_font.set("FontDescriptor", Object::reference(ObjectId{12, 0}));
  cid_font.set("CIDToGIDMap", Object::name("Identity"));
  // Starts empty, so a width found later must have been added by the extension.
  cid_font.set("W", Object::array({}));
  p.doc.objects[ObjectId{11, 0}] = Object::dictionary(std::move(cid_font));
  Dictionary descriptor;
  descriptor.set("Type", Object::name("FontDescriptor"));
  descriptor.set("FontFile2", Object::reference(p.file));
  p.doc.objects[ObjectId{12, 0}] = Object::dictionary(std::move(descriptor));
  // H maps to one character and the ligature to two, 0066 and 0069. The second glyph is
  // deliberately left out of the map.
  const std::string cmap = fmt::format(
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> <FFFF> "
      "endcodespacerange 2 beginbfchar <{:04X}> <0048> <{:04X}> <00660069> endbfchar endcmap end end\n",
      installed.gid_for_char('H'), p.ligature);
  p.doc.objects[p.tounicode] = Object::stream({}, Bytes(cmap.begin(), cmap.end()));
  Dictionary file;
  file.set("Length1", Object::integer(static_cast<std::int64_t>(program->size())));
  p.doc.objects[p.file] = Object::stream(std::move(file), *program);
  // The objects above were stored under chosen numbers without going through the counter, so it is
  // moved past 14 to keep new objects from overwriting them.
  p.doc.next_object_number = 15;
  return p;
}

TEST(CidEmbed, ExtendsAnIdentityFontFromTheInstalledFile) {
  if (!fs::exists(kDejaVuSans)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  const Bytes installed_bytes = test::read_file(kDejaVuSans);
  auto installed = parse_truetype(installed_bytes);
  ASSERT_TRUE(installed.has_value());
  IdentityFontPage p = identity_font_page(*installed);
  const FontInfo info = load_font_info(&p.doc, p.doc.object(p.type0));
  ASSERT_TRUE(info.is_composite);
  ASSERT_TRUE(info.font_program.has_value());

  std::vector<std::string> asked;
  // Records each name asked for and answers to one name only, so a lookup with the tag still
  // attached would find nothing.
  const SystemFontFinder finder = [&](std::string_view name) -> std::optional<Bytes> {
    asked.emplace_back(name);
    if (name == "DejaVuSans") return installed_bytes;
    return std::nullopt;
  };
  auto extended = embed_cid_font(p.doc, 0, "F1", U"\u03A9", info, finder);
  ASSERT_TRUE(extended.has_value()) << extended.error().display();
  // The result has two layers: an error, or a flag that tells whether the font was extended.
  EXPECT_TRUE(*extended);
  EXPECT_EQ(asked, std::vector<std::string>{"DejaVuSans"});

  const std::uint16_t omega = installed->gid_for_char(0x3A9);
  // Read from the same object as before, since the font file is replaced in place and existing
  // references keep working.
  auto program = parse_truetype(p.doc.object(p.file).as_stream()->data.copy());
  ASSERT_TRUE(program.has_value());
  // The new glyph and the old ones must sit at the installed font's numbers with identical outline
  // bytes. Text already on the page uses these numbers as codes, so renumbering would change what
  // it shows.
  for (std::uint16_t g : {omega, p.ligature, p.unmapped, installed->gid_for_char('H')}) {
    SCOPED_TRACE(g);
    const auto mine = program->glyph_range(g);
    const auto theirs = installed->glyph_range(g);
    ASSERT_TRUE(mine && theirs && !mine->empty());
    EXPECT_TRUE(std::equal(mine->begin(), mine->end(), theirs->begin(), theirs->end()));
  }
  const std::string cmap = text_of(p.doc.object(p.tounicode).as_stream()->data.copy());
  EXPECT_NE(cmap.find(fmt::format("<{:04X}> <03A9>", omega)), std::string::npos);
  // Old entries have to survive, including the one that spells two characters; rebuilding the map
  // from the installed font's character table would lose it.
  EXPECT_NE(cmap.find(fmt::format("<{:04X}> <00660069>", p.ligature)), std::string::npos);
  EXPECT_NE(cmap.find(fmt::format("<{:04X}> <0048>", installed->gid_for_char('H'))), std::string::npos);
  const Array& w = *p.doc.object(ObjectId{11, 0}).dict_get("W")->as_array();
  bool omega_width = false;
  // The array is read as pairs of a first CID and a list of widths: 5 [500 510] covers 5 and 6.
  // The omega must fall into one of these runs.
  for (std::size_t i = 0; i + 1 < w.size(); i += 2) {
    const std::int64_t first = *w[i].as_integer();
    const auto count = static_cast<std::int64_t>(w[i + 1].as_array()->size());
    if (omega >= first && omega < first + count) omega_width = true;
  }
  EXPECT_TRUE(omega_width);
}

TEST(CidEmbed, DoesNotExtendFontsItCannotMatch) {
  if (!fs::exists(kDejaVuSans)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  const Bytes installed_bytes = test::read_file(kDejaVuSans);
  int lookups = 0;
  const SystemFontFinder finder = [&](std::string_view) -> std::optional<Bytes> {
    ++lookups;
    // Offers the font under whatever name is asked, so a refusal below cannot be blamed on a
    // failed lookup.
    return installed_bytes;
  };
  // A program too short to hold a glyph: no lookup at all.
  FontInfo tiny;
  tiny.font_program = Bytes(32, 0);
  tiny.is_composite = true;
  Document doc = one_page_document();
  // The expected value is a plain false, not an error: the font is left as it is, and the caller
  // may choose another way to write the text.
  EXPECT_EQ(embed_cid_font(doc, 0, "F1", U"A", tiny, finder), false);
  EXPECT_EQ(lookups, 0);

  // A renumbered subset's glyph 1 is not the installed glyph 1.
  auto embedded = embed_subset_font(doc, installed_bytes, U"Hello", 0);
  ASSERT_TRUE(embedded.has_value());
  const ObjectId type0 = *font_entry(doc, doc.page_ids()[0], embedded->resource_name).as_reference();
  const FontInfo info = load_font_info(&doc, doc.object(type0));
  // A full copy taken before the call, to show afterwards that a refusal changed neither the
  // object counter nor the font file.
  const Document before = doc;
  // The glyph numbers of this subset were assigned afresh, so a glyph added at its installed
  // number could clash with one already in use.
  EXPECT_EQ(embed_cid_font(doc, 0, embedded->resource_name, U"\u03A9", info, finder), false);
  EXPECT_EQ(doc.next_object_number, before.next_object_number);
  const ObjectId file{std::stoull(embedded->resource_name.substr(3)), 0};
  EXPECT_EQ(doc.object(file).as_stream()->data, before.object(file).as_stream()->data);
}

}  // namespace
}  // namespace parvela::engine
