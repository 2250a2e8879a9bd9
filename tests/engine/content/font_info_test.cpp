/*
 * Checks the path from a font dictionary to shown text: ToUnicode maps, glyph widths, substitute
 * names and encodings first, then the text, advances and positions that come out of interpreting
 * content. Documents are built in memory by filling doc.objects under fixed ids, which the
 * dictionaries refer to. The loader tests call load_font_info directly, while most text tests go
 * through show. The last test compares the result with pdftotext on real files.
 */
#include "engine/content/font_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/content/interpreter.h"
#include "engine/render/renderer.h"
#include "engine/content/text_show.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

Object name(std::string n) { return Object::name(std::move(n)); }
Object integer(std::int64_t v) { return Object::integer(v); }
Object real(double v) { return Object::real(v); }
Object array(Array items) { return Object::array(std::move(items)); }
// The stream's dictionary is empty, so it names no filter and the bytes are read as they stand.
Object stream_of(std::string_view data) { return Object::stream(Dictionary{}, test::to_bytes(data)); }

// Elements of an initializer list are const, so each value is copied into the dictionary even when
// the caller moved it into the list.
Dictionary dict(std::initializer_list<std::pair<std::string, Object>> entries) {
  Dictionary d;
  for (const auto& [k, v] : entries) d.set(k, v);
  return d;
}

// The body holds just the sections under test; the wrapper supplies the lines that open and close
// a CMap.
std::string cmap_with(std::string_view body) {
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n" + std::string(body) +
         "\nendcmap CMapName currentdict /CMap defineresource pop end end";
}

// Interprets `content` on a page whose /Font resources are `fonts`; font
// dictionaries may refer to objects of `doc`.
std::vector<ContentItem::Text> show(Document& doc, Dictionary fonts, std::string_view content) {
  // The context is given the address of this object and looks fonts up in it while interpreting,
  // so it has to be a local that outlives the loop below.
  const Object resources = Object::dictionary(dict({{"Font", Object::dictionary(std::move(fonts))}}));
  InterpreterContext ctx(&doc, &resources);
  std::vector<ContentItem::Text> out;
  for (auto& item : interpret_with_default_state(ctx, as_bytes(content))) {
    // Items of other kinds are dropped, so the indexes used by the tests count text items alone,
    // in content order.
    if (auto* t = item.get_if<ContentItem::Text>()) out.push_back(*t);
  }
  return out;
}

// ---- ToUnicode ----

TEST(ToUnicode, SectionsAndDestinations) {
  // unicode_texts holds a whole destination of several characters, and unicode_chars holds its
  // first character. Code 1, mapped to "fi", therefore appears in both.
  FontInfo font;
  read_tounicode_text(cmap_with("5 beginbfchar\n"
                                "<01> <00660069>\n<20> <D835DC00>\n<41> <0000>\n<42> <00000042>\n"
                                "<43> <43>\n<44> <D800>\nendbfchar\n"
                                "2 beginbfrange\n<50> <52> <0041>\n<60> <62> [<0041> <00660069>]\n"
                                "<30> <2F> <0041>\nendbfrange\n"
                                "1 beginbfrange\n<70> <zz> <0041>\n<71> <71> <0041>\nendbfrange\n"
                                "1 beginbfrange\n<80> <80> <0058>\nendbfrange\n"
                                "1 beginbfchar\n<90> <0059>\n"),
                      font);
  EXPECT_EQ(font.unicode_texts.at(1), U"fi");
  EXPECT_EQ(font.unicode_chars.at(1), U'f');
  // Destinations are UTF-16: the pair D835 DC00 gives 0x10000 + (0x35 << 10) + 0 = U+1D400.
  EXPECT_EQ(font.unicode_chars.at(0x20), U'\U0001D400');
  // A destination that is just NUL leaves the code unmapped, whereas a NUL followed by more text,
  // as for code 0x42, is kept.
  EXPECT_FALSE(font.unicode_chars.contains(0x41));
  // The explicit length is needed because the leading NUL would otherwise end the literal at once
  // and give an empty string.
  EXPECT_EQ(font.unicode_texts.at(0x42), std::u32string(U"\0B", 2));
  EXPECT_EQ(font.unicode_chars.at(0x42), U'\0');
  EXPECT_EQ(font.unicode_chars.at(0x43), U'C');  // two digits: read as a code
  // D800 is half of a surrogate pair with no second half, so it stands for no character.
  EXPECT_FALSE(font.unicode_chars.contains(0x44));
  EXPECT_EQ(font.unicode_chars.at(0x50), U'A');
  // A range adds the distance from its low code: 0x41 + (0x52 - 0x50) = 0x43, which is C.
  EXPECT_EQ(font.unicode_chars.at(0x52), U'C');
  EXPECT_FALSE(font.unicode_texts.contains(0x50));  // ranges fill one character only
  EXPECT_EQ(font.unicode_chars.at(0x60), U'A');
  // An array destination gives one element to each code in turn. The array for 0x60 to 0x62 has
  // two elements, so 0x62 gets nothing.
  EXPECT_EQ(font.unicode_texts.at(0x61), U"fi");
  EXPECT_FALSE(font.unicode_chars.contains(0x62));
  // The range <30> <2F> ends before it starts and maps nothing.
  EXPECT_FALSE(font.unicode_chars.contains(0x2F));
  // An unreadable high code drops the rest of its section, not later ones.
  EXPECT_FALSE(font.unicode_chars.contains(0x71));
  EXPECT_EQ(font.unicode_chars.at(0x80), U'X');
  // A section without its end marker maps nothing.
  EXPECT_FALSE(font.unicode_chars.contains(0x90));
}

TEST(ToUnicode, HugeRangesAreBounded) {
  // A full 32-bit range in a font whose codes are one byte, and in one with
  // four-byte codes: both end within the code space and the write budget.
  struct Case {
    // An empty codespace selects the simple font, whose codes are one byte; otherwise the text
    // goes into the encoding CMap of a composite font.
    std::string_view codespace;
    std::size_t max_entries;
  };
  const Case cases[] = {
      {"", 256},
      {"1 begincodespacerange <00000000> <FFFFFFFF> endcodespacerange", kMaxToUnicodeWrites},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codespace);
    Document doc;
    doc.objects[ObjectId{5, 0}] =
        stream_of(cmap_with("1 beginbfrange <00000000> <FFFFFFFF> <0041> endbfrange "
                            "1 beginbfrange <00000000> <FFFFFFFF> <0041> endbfrange"));
    Dictionary font = dict({{"Subtype", name("Type1")}, {"ToUnicode", Object::reference({5, 0})}});
    // The four-byte code space comes from the font's Encoding, object 6, and not from the
    // ToUnicode map, so the composite font needs that CMap and a descendant as well.
    if (!c.codespace.empty()) {
      doc.objects[ObjectId{6, 0}] = stream_of(cmap_with(std::string(c.codespace) +
                                                         " 1 begincidrange <00000000> <FFFFFFFF> 0 endcidrange"));
      doc.objects[ObjectId{7, 0}] = Object::dictionary(dict({{"Subtype", name("CIDFontType2")}}));
      font = dict({{"Subtype", name("Type0")},
                   {"Encoding", Object::reference({6, 0})},
                   {"DescendantFonts", array({Object::reference({7, 0})})},
                   {"ToUnicode", Object::reference({5, 0})}});
    }
    // Both readings are taken just before the load, so building the objects does not count. The
    // clock is the thread's CPU time, which other load on the machine hardly changes.
    const auto before = test::heap_in_use_bytes();
    const double start = test::thread_cpu_seconds();
    const FontInfo info = load_font_info(&doc, Object::dictionary(font));
    const double seconds = test::thread_cpu_seconds() - start;
    // The sizes are unsigned. Taking the smaller value keeps the difference from wrapping to a
    // huge number if the heap has shrunk.
    const auto grown = test::heap_in_use_bytes() - std::min(before, test::heap_in_use_bytes());
    EXPECT_LT(seconds, 1.0);
    EXPECT_LT(grown, std::size_t{200} << 20);
    EXPECT_LE(info.unicode_chars.size(), c.max_entries);
    // The bounds must not cost the start of the range: code 1 still gets 0x41 + 1 = B.
    EXPECT_EQ(info.unicode_chars.at(1), U'B');
  }
}

// ---- Font records ----

TEST(FontInfo, CompositeWidths) {
  Document doc;
  // Each call replaces object 3 and loads the font afresh. A null dw leaves DW out altogether,
  // which is a different case from a DW of 0.
  const auto load = [&](Object w, Object dw) {
    Dictionary desc = dict({{"Subtype", name("CIDFontType2")}, {"W", std::move(w)}});
    if (!dw.is_null()) desc.set("DW", std::move(dw));
    doc.objects[ObjectId{3, 0}] = Object::dictionary(desc);
    return load_font_info(&doc, Object::dictionary(dict({{"Subtype", name("Type0")},
                                                          {"Encoding", name("Identity-H")},
                                                          {"DescendantFonts", array({Object::reference({3, 0})})}})));
  };
  // The list gives widths to CIDs 1, 2 and 3. The string is no width but still takes the place of
  // CID 2, which falls back to the default of 1000; 700.4 is rounded to 700.
  FontInfo f = load(array({integer(1), array({integer(500), Object::string("x"), real(700.4)})}), Object{});
  EXPECT_EQ(f.glyph_width(1), 500);
  EXPECT_EQ(f.glyph_width(2), 1000);
  EXPECT_EQ(f.glyph_width(3), 700);
  // The range runs from 10 down to 5, so it sets no width.
  f = load(array({integer(10), integer(5), integer(300)}), integer(70000));
  EXPECT_TRUE(f.widths.empty());
  EXPECT_EQ(f.default_width, 70000u);  // not cut to 16 bits
  // A negative DW becomes 0, while a width of 90000 is kept and, like the default, must not be cut
  // to 16 bits.
  f = load(array({integer(1), integer(2), integer(90000)}), integer(-5));
  EXPECT_EQ(f.default_width, 0u);
  EXPECT_EQ(f.glyph_width(2), 90000);

  // A range over every 32-bit CID, repeated: clipped to the CIDs a font can
  // have, and bounded in total work.
  Array huge;
  // Each triple asks for 2^32 CIDs. Clipping alone would still leave 2000 passes over the same
  // CIDs, hence the limit on total work as well.
  for (int i = 0; i < 2000; ++i) {
    huge.push_back(integer(0));
    huge.push_back(integer(4294967295));
    huge.push_back(integer(500));
  }
  const auto before = test::heap_in_use_bytes();
  const double start = test::thread_cpu_seconds();
  f = load(array(huge), Object{});
  EXPECT_LT(test::thread_cpu_seconds() - start, 1.0);
  EXPECT_LT(test::heap_in_use_bytes() - std::min(before, test::heap_in_use_bytes()), std::size_t{200} << 20);
  EXPECT_EQ(f.widths.size(), std::size_t{kMaxCid} + 1);
  EXPECT_EQ(f.glyph_width(65535), 500);
  // This CID lies past kMaxCid, so the range never reached it and the default of 1000 applies.
  EXPECT_EQ(f.glyph_width(70000), 1000);
}

TEST(FontInfo, SimpleWidthsAndStandardMetrics) {
  Document doc;
  // LastChar ends the range at 34, so the last two of the five widths belong to no code. Of the
  // others, 2.6 rounds to 3 and -3 becomes 0.
  FontInfo f = load_font_info(&doc, Object::dictionary(dict({{"Subtype", name("Type1")},
                                                             {"BaseFont", name("Helvetica")},
                                                             {"FirstChar", integer(32)},
                                                             {"LastChar", integer(34)},
                                                             {"Widths", array({integer(1), real(2.6), integer(-3),
                                                                               integer(4), integer(5)})}})));
  EXPECT_EQ(f.glyph_width(32), 1);
  EXPECT_EQ(f.glyph_width(33), 3);
  EXPECT_EQ(f.glyph_width(34), 0);
  // Past the Widths: the descriptor's MissingWidth (none: 0), not Helvetica's.
  EXPECT_EQ(f.glyph_width(35), 0);
  // With no Encoding in the dictionary, code 65 still reads as A.
  EXPECT_EQ(f.unicode_for_code(65), U'A');
  f = load_font_info(&doc, Object::dictionary(dict({{"Subtype", name("Type1")}, {"BaseFont", name("Helvetica")}})));
  // Without Widths, the standard font's own metrics are used.
  EXPECT_EQ(f.glyph_width(35), 556);  // Helvetica's numbersign
  f = load_font_info(&doc,
                     Object::dictionary(dict({{"Subtype", name("Type1")}, {"BaseFont", name("ABCDEF+Helvetica")}})));
  // The subset prefix means the name no longer counts as the standard font, so the width is the
  // general default of 600 and not that of Helvetica's A.
  EXPECT_EQ(f.glyph_width(65), 600);
  // A font entry that is not a dictionary still yields a usable record with default widths.
  EXPECT_EQ(load_font_info(&doc, name("F1")).default_width, 600u);
}

TEST(FontInfo, StyleClassification) {
  struct Case {
    std::string base;
    std::int64_t flags;
    std::string want;
  };
  // Name and flags are combined. "Anything" tells nothing, so the flags decide: 2 is serif and
  // 0x40 italic, giving Times-Italic. In the last case flag 1, fixed pitch, picks Courier while
  // "Semibold" in the name adds the weight. With flags 0 the name decides alone.
  const Case cases[] = {
      {"ABCDEF+Arial-BoldMT", 0, "Helvetica-Bold"},
      {"CourierNewPS", 0, "Courier"},
      {"Georgia-Italic", 0, "Times-Italic"},
      {"Anything", 2 | 0x40, "Times-Italic"},
      {"MyriadPro-Semibold", 1, "Courier-Bold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    // The choice is made from these two fields, so no document or loaded font is needed.
    FontInfo f;
    f.base_font = c.base;
    f.flags = c.flags;
    EXPECT_EQ(type3_substitute_font(f), c.want);
  }
}

// An embedded Type 1 program without /Encoding on a symbolic font, as pdfTeX
// writes them: the program's own encoding names the characters.
TEST(FontInfo, SymbolicType1UsesProgramEncoding) {
  const std::filesystem::path t1 = "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1";
  if (!std::filesystem::exists(t1)) GTEST_SKIP() << "fonts-urw-base35 not installed";
  Document doc;
  doc.objects[ObjectId{4, 0}] = Object::stream(Dictionary{}, test::read_file(t1));
  // Flag 4 marks the font as symbolic. FontFile carries the program whose built-in encoding is to
  // be used, as the font dictionary below has no Encoding.
  doc.objects[ObjectId{3, 0}] =
      Object::dictionary(dict({{"Flags", integer(4)}, {"FontFile", Object::reference({4, 0})}}));
  const FontInfo f = load_font_info(&doc, Object::dictionary(dict({{"Subtype", name("Type1")},
                                                                   {"BaseFont", name("XYZABC+CMR10")},
                                                                   {"FontDescriptor", Object::reference({3, 0})}})));
  EXPECT_EQ(f.code_map.program_kind, FontProgramKind::Type1);
  EXPECT_EQ(f.unicode_chars.at('A'), U'A');
  EXPECT_EQ(f.unicode_chars.at(0xAE), U'\uFB01');  // StandardEncoding's fi
  // The code must lead to a glyph in the program as well as to a character.
  EXPECT_TRUE(f.glyph_for_code('A').has_value());
}

// ---- Text showing ----

TEST(TextShow, AdvancesAndSpacing) {
  Document doc;
  // Codes 32 to 65 are 34 codes, each 667 units wide.
  Dictionary widths_font = dict({{"Subtype", name("Type1")},
                                 {"BaseFont", name("Custom")},
                                 {"FirstChar", integer(32)},
                                 {"LastChar", integer(65)},
                                 {"Widths", array(Array(34, integer(667)))}});
  const auto items = show(doc, dict({{"F1", Object::dictionary(widths_font)}}),
                          "BT /F1 10 Tf 50 Tz (A) Tj 1 Tc (A) Tj 0 Tc 2 Tw ( ) Tj () Tj ET");
  ASSERT_EQ(items.size(), 4u);
  // Horizontal scaling applies to glyph and spacing alike. At 50% a glyph moves 0.667 * 10 * 0.5 =
  // 3.335; with Tc 1 it is (6.67 + 1) * 0.5 = 3.835; with Tw 2 on a space, (6.67 + 2) * 0.5 =
  // 4.335.
  EXPECT_DOUBLE_EQ(items[0].advances.at(0), 3.335);
  EXPECT_DOUBLE_EQ(items[1].advances.at(0), 3.835);
  EXPECT_DOUBLE_EQ(items[2].advances.at(0), 3.335 + 1.0);
  // An empty string still makes an item, which here shows where the three strings before it left
  // the text matrix.
  EXPECT_TRUE(items[3].text.empty());
  EXPECT_DOUBLE_EQ(items[3].text_matrix[4], 3.335 + 3.835 + 4.335);
  EXPECT_EQ(items[0].base_font, "Custom");
}

TEST(TextShow, MissingFontFallsBack) {
  Document doc;
  const auto items = show(doc, Dictionary{}, "BT /Nope 10 Tf (ab) Tj (c) Tj ET");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "\uFFFD\uFFFD");
  EXPECT_EQ(items[0].base_font, "Helvetica");
  // The fallback width is 600 units, so each code advances 0.6 * 10 = 6 and the next string starts
  // at 12. With no usable mapping, each code reads as U+FFFD.
  EXPECT_EQ(items[0].advances, (std::vector<double>{6, 6}));
  EXPECT_EQ(items[1].text_matrix[4], 12);
}

TEST(TextShow, LigaturesAndMultiCharacterCodes) {
  Document doc;
  doc.objects[ObjectId{5, 0}] = stream_of(cmap_with("1 beginbfchar <01> <00660069> endbfchar"));
  // Two codes reach "fi" by different routes: code 1 through ToUnicode, and code 2 through its
  // glyph name in Differences.
  Dictionary f = dict({{"Subtype", name("Type1")},
                       {"BaseFont", name("Times-Roman")},
                       {"Encoding", Object::dictionary(dict({{"Differences", array({integer(2), name("fi")})}}))},
                       {"ToUnicode", Object::reference({5, 0})}});
  const auto items = show(doc, dict({{"F1", Object::dictionary(f)}}), "BT /F1 10 Tf <0102> Tj ET");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, "fifi");
  // codes, glyph_ids and advances run parallel to the letters of the text. The first letter of a
  // code carries its number, and the following ones hold kNoCode.
  EXPECT_EQ(items[0].codes, (std::vector<std::uint32_t>{1, kNoCode, 2, kNoCode}));
  EXPECT_EQ(items[0].glyph_ids[1], kNoCode);
  // One code's advance is shared by its letters.
  EXPECT_EQ(items[0].advances[0], items[0].advances[1]);
  // Code 2, named fi by the Differences, takes fi's width in the metrics.
  EXPECT_DOUBLE_EQ(items[0].advances[2] + items[0].advances[3], 5.56);
}

TEST(TextShow, CompositeAndVerticalFonts) {
  Document doc;
  // CID 32, which is code 0x0020, is 250 units wide; other CIDs take the default of 1000.
  doc.objects[ObjectId{3, 0}] = Object::dictionary(dict({{"Subtype", name("CIDFontType0")},
                                                         {"W", array({integer(32), array({integer(250)})})}}));
  // Code 0x41 stands for the three letters "ffi". Code 0x42 maps to the single ligature character
  // U+FB01, which is expected to come out as "fi".
  doc.objects[ObjectId{4, 0}] = stream_of(cmap_with("2 beginbfchar <0041> <006600660069> <0042> <FB01> endbfchar"));
  const auto font = [](std::string_view encoding) {
    return Object::dictionary(dict({{"Subtype", name("Type0")},
                                    {"Encoding", name(std::string(encoding))},
                                    {"DescendantFonts", array({Object::reference({3, 0})})},
                                    {"ToUnicode", Object::reference({4, 0})}}));
  };
  auto items = show(doc, dict({{"H", font("Identity-H")}, {"V", font("Identity-V")}}),
                    "BT /H 10 Tf 3 Tw <00200041> Tj /V 12 Tf <00410041> Tj [<0041> -1000 <0041>] TJ "
                    "/H 10 Tf <0042> Tj ET");
  // The TJ array gives one item for each of its two strings, so the items are one string in H, one
  // in V, two from the array and one more in H.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[4].text, "fi");
  // A two-byte code 0x0020 takes no word spacing; a code that stands for
  // three letters keeps all three.
  EXPECT_EQ(items[0].text, "\uFFFD" "ffi");
  ASSERT_EQ(items[0].advances.size(), 4u);
  // 250 units at size 10 are 2.5; word spacing of 3 would have made it 5.5.
  EXPECT_EQ(items[0].advances[0], 2.5);
  // The advance of 10 is split evenly among the three letters, so multiplying one share by 3 gives
  // it back.
  EXPECT_DOUBLE_EQ(items[0].advances[1] * 3, 10);
  EXPECT_EQ(items[0].codes, (std::vector<std::uint32_t>{0x20, 0x41, kNoCode, kNoCode}));
  EXPECT_FALSE(items[0].vertical);
  EXPECT_TRUE(items[1].vertical);
  // A vertical code moves -1000/1000 * 12 = -12. Split over three letters this is -4 each, for the
  // six letters of two codes.
  EXPECT_EQ(items[1].advances, (std::vector<double>(6, -4.0)));
  // Vertical advances move the y position: two codes of -12 put the next string at -24.
  EXPECT_DOUBLE_EQ(items[2].text_matrix[5], -24);
  // The adjustment moves against the downward advance: 12 up.
  EXPECT_DOUBLE_EQ(items[3].text_matrix[5], -24 - 12 + 12);
}

// Type 3 glyphs the glyph list does not name, without ToUnicode, read as
// other readers read them.
TEST(TextShow, Type3TextWithoutToUnicode) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::int64_t, const char*>> differences;  // code, glyph name
    std::string shown;
    std::string text;
  };
  // "C50" is hex 0x50 = 80, the glyph's own code, so it reads as P. In "a72" the number differs
  // from code 1 and is taken as a decimal character: 72 is H and 105 is i. "square" tells nothing,
  // so code 97 reads as itself, but code 1 is a control character and becomes U+FFFD.
  const std::vector<Case> cases = {
      {"standard names", {{1, "H"}, {2, "e"}, {3, "l"}, {4, "o"}}, "\x01\x02\x03\x03\x04", "Hello"},
      {"unknown names and unnamed codes read as the codes", {{97, "square"}, {98, "triangle"}}, "ab ba", "ab ba"},
      {"a name spelling its code in hex", {{80, "C50"}, {114, "C72"}}, "Pr", "Pr"},
      {"letters and another number: that character", {{1, "a72"}, {2, "a105"}}, "\x01\x02", "Hi"},
      {"control codes read as nothing known", {{1, "square"}}, "\x01", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Document doc;
    Array differences;
    Dictionary procs;
    // Writing the code before each name restarts the numbering, so the codes in a case need not be
    // consecutive. Each glyph also gets a procedure under the same name.
    for (const auto& [code, glyph] : c.differences) {
      differences.push_back(integer(code));
      differences.push_back(name(glyph));
      procs.set(glyph, stream_of("600 0 d0"));
    }
    Dictionary t3 = dict({{"Subtype", name("Type3")},
                          {"FontMatrix", array({real(0.001), integer(0), integer(0), real(0.001), integer(0), integer(0)})},
                          {"CharProcs", Object::dictionary(procs)},
                          {"Encoding", Object::dictionary(dict({{"Differences", Object::array(differences)}}))}});
    std::string content = "BT /T 10 Tf <";
    // Hex strings carry control bytes such as 0x01 without any escaping. The unsigned loop
    // variable keeps a byte of 0x80 or more from being formatted as a negative number.
    for (unsigned char b : c.shown) content += fmt::format("{:02X}", b);
    content += "> Tj ET";
    const auto items = show(doc, dict({{"T", Object::dictionary(t3)}}), content);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, c.text);
  }
}

TEST(TextShow, Type3AdvancesFollowTheFontMatrix) {
  Document doc;
  Dictionary t3 = dict({{"Subtype", name("Type3")},
                        {"Name", name("T3")},
                        {"BaseFont", name("SomeBoldFace")},
                        {"FontMatrix", array({real(0.01), integer(0), integer(0), real(0.01), integer(0), integer(0)})},
                        {"FirstChar", integer(65)},
                        {"LastChar", integer(65)},
                        {"Widths", array({integer(50)})},
                        {"CharProcs", Object::dictionary(dict({{"a", stream_of("50 0 d0")}}))},
                        {"Encoding", Object::dictionary(dict({{"Differences", array({integer(65), name("a")})}}))}});
  const auto items = show(doc, dict({{"T", Object::dictionary(t3)}}), "BT /T 10 Tf (AA) Tj ET");
  ASSERT_EQ(items.size(), 1u);
  // Type 3 widths are scaled by the font matrix instead of by 1/1000: 50 * 0.01 * 10 = 5.
  EXPECT_DOUBLE_EQ(items[0].advances[0], 5.0);
  EXPECT_TRUE(items[0].type3);
  EXPECT_FALSE(items[0].has_glyph_map);
  // A Type 3 font has no font program to name, so base_font holds the substitute chosen from
  // "SomeBoldFace".
  EXPECT_EQ(items[0].base_font, "Helvetica-Bold");
  // The text follows the glyph name that Differences gives to code 65, not the code, which would
  // read as A.
  EXPECT_EQ(items[0].text, "aa");

  // Glyph space in whole units: fractional widths stay fractional.
  t3.set("FontMatrix", array({integer(1), integer(0), integer(0), integer(1), integer(0), integer(0)}));
  // The advance is 0.6 * 1 * 14 = 8.4. Rounding the width to a whole number, as the simple and
  // composite fonts above do, would give 14.
  t3.set("Widths", array({real(0.6)}));
  TextState ts;
  ts.font_size = 14;
  const DecodedRun run = decode_shown_text(load_font_info(&doc, Object::dictionary(t3)), ts, as_bytes("A"));
  EXPECT_DOUBLE_EQ(run.advances.at(0), 8.4);
}

TEST(TextShow, RenderModesAndAlpha) {
  Document doc;
  Object resources = Object::dictionary(
      dict({{"ExtGState", Object::dictionary(dict({{"G", Object::dictionary(dict({{"ca", real(0.005)}}))}}))}}));
  InterpreterContext ctx(&doc, &resources);
  // The alpha of 0.005 is so low that the filled "a" gives no item. Mode 7 adds text to the
  // clipping path and paints nothing, so "b" is kept, and ET then adds the item that ends the text
  // clip.
  const auto items = interpret_with_default_state(ctx, as_bytes("/G gs BT 0 Tr (a) Tj 7 Tr (b) Tj ET"));
  ASSERT_EQ(items.size(), 2u);
  const auto* text = items[0].get_if<ContentItem::Text>();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text, "\uFFFD");
  EXPECT_EQ(text->render_mode, 7);
  EXPECT_EQ(items[1].kind(), ContentItem::Kind::TextClipEnd);
}

TEST(TextShow, FontsAreLoadedOncePerDocumentObject) {
  Document doc;
  doc.objects[ObjectId{9, 0}] = Object::dictionary(dict({{"Subtype", name("Type1")}, {"BaseFont", name("Courier")}}));
  Object resources = Object::dictionary(
      dict({{"Font", Object::dictionary(dict({{"A", Object::reference({9, 0})}, {"B", Object::reference({9, 0})}}))}}));
  InterpreterContext ctx(&doc, &resources);
  const auto a = ctx.get_font("A");
  // The names A and B refer to the same object, so the record is shared by object and not by
  // resource name. A nested context shares it too.
  EXPECT_EQ(ctx.get_font("B"), a);
  InterpreterContext form = ctx.nested(&resources);
  EXPECT_EQ(form.get_font("A"), a);
  EXPECT_EQ(a->base_font, "Courier");
  // Separate runs (two pages) load the font each; runs given one cache for
  // the document share it, and runs over other documents keep their own.
  EXPECT_NE(InterpreterContext(&doc, &resources).get_font("A"), a);
  const Document other;
  const auto fonts = std::make_shared<FontObjectCache>(doc);
  // The context is a temporary. Holding the pointer keeps the record alive, so a record loaded
  // later cannot turn up at the same address and spoil the comparisons.
  const std::shared_ptr<const FontInfo> shared = InterpreterContext(&doc, &resources, {}, fonts).get_font("A");
  EXPECT_EQ(InterpreterContext(&doc, &resources, {}, fonts).get_font("B"), shared);
  EXPECT_NE(InterpreterContext(&other, &resources, {}, fonts).get_font("A"), shared);
  EXPECT_NE(InterpreterContext(&doc, &resources).get_font("A"), shared);
}

// The simple fonts of pdfTeX and LibreOffice output map their codes to the
// characters poppler shows.
TEST(Corpus, SimpleFontsMatchPdftotext) {
  // A skip inside a helper ends the helper alone, so the test has to return by itself.
  if (!test::corpus_or_skip() || !test::programs_or_skip({"pdftotext"})) return;
  const char* kFiles[] = {
      "sample-files/004-pdflatex-4-pages_pdflatex-4-pages.pdf",
      "sample-files/026-latex-multicolumn_multicolumn.pdf",
      "sample-files/021-pdfa_crazyones-pdfa.pdf",
      "sample-files/002-trivial-libre-office-writer_002-trivial-libre-office-writer.pdf",
      "pdfjs/quadpoints.pdf",
      "pdfjs/issue1905.pdf",
      "pdfjs/issue18823.pdf",
  };
  for (const char* name : kFiles) {
    const auto path = test::corpus_dir() / name;
    SCOPED_TRACE(name);
    ASSERT_TRUE(std::filesystem::exists(path)) << "not in the corpus";
    auto doc = Document::open(test::read_file(path));
    ASSERT_TRUE(doc.has_value());
    const auto pages = doc->page_ids();
    ASSERT_FALSE(pages.empty());
    const Object& page = doc->object(pages[0]);
    const Object* contents = page.dict_get("Contents");
    // A page without Contents is treated as empty content.
    const Bytes bytes = contents ? content::page_content_bytes(*doc, *contents) : Bytes{};
    InterpreterContext ctx(&*doc, page_resources(*doc, page));
    // White space is removed from both sides because pdftotext lays out its own spaces, line ends
    // and form feeds, which need not match those in the content.
    const auto no_space = [](std::string_view text) {
      std::string out;
      for (const char c : text) {
        if (c != ' ' && c != '\n' && c != '\f' && c != '\r') out += c;
      }
      return out;
    };
    std::string ours;
    for (const auto& item : interpret_with_default_state(ctx, bytes)) {
      if (const auto* t = item.get_if<ContentItem::Text>()) ours += no_space(t->text);
    }
    // The options limit the tool to page 1 and, with -raw, keep the text in content stream order,
    // which the search below relies on.
    const auto poppler = test::run_tool("pdftotext -q -f 1 -l 1 -raw " + test::shell_quote(path.string()) + " -");
    const std::string theirs = no_space(poppler.output);
    // The UTF-8 bytes of poppler's text, each found in ours close after the
    // previous one: content order is reading order on these pages.
    std::size_t missing = 0;
    std::size_t at = 0;
    for (const char c : theirs) {
      const std::size_t found = ours.find(c, at);
      // A byte may lie at most 8 places past the search position. With at = 10, a match at 18
      // counts and moves at to 19; one at 19 is missing and leaves at where it was, so a single
      // stray byte cannot skip over the text that follows.
      if (found == std::string::npos || found > at + 8) {
        ++missing;
      } else {
        at = found + 1;
      }
    }
    // Up to 2% of the bytes may be missing: for 1000 bytes of text, 20 pass and 21 fail.
    EXPECT_LE(missing * 50, theirs.size()) << "of " << theirs.size();
  }
}

}  // namespace
}  // namespace parvela::engine
