/*
 * These tests run the PDF/A and accessibility checks over one-page documents whose catalog,
 * objects, version and trailer vary by case. Findings are flattened to strings and compared as
 * whole lists, so a missing, extra or reordered finding fails the test. The PDF/A cases also
 * compare the conformance flag, which errors clear and warnings leave set. The accessibility cases
 * cover document-wide findings first and then a walk through the structure tree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/checks/accessibility.h"
#include "engine/checks/pdfa.h"
#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"

namespace parvela::engine {
namespace {

// catalog 1, pages 2, page 3, content 4; `objects` add or replace bodies.
Document make(const std::string& catalog_extra, const std::vector<std::pair<std::uint64_t, std::string>>& objects,
              const std::string& version = "1.7", const std::string& page_extra = "",
              const std::string& trailer_extra = "", const std::string& content = "") {
  // The version goes into the builder at construction, since it belongs to the file header.
  test::PdfBuilder b(version);
  b.add(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " + page_extra + " >>");
  b.add_stream(4, "", content);
  // Added after the fixed objects, so a body given under one of the numbers 1 to 4 takes the place
  // of the default.
  for (const auto& [id, body] : objects) b.add(id, body);
  b.finish_table("/Root 1 0 R " + trailer_extra);
  auto doc = Document::open(as_bytes(b.text()));
  EXPECT_TRUE(doc);
  // A failed open has already failed the test; the blank document just gives the caller something
  // to return.
  return doc ? std::move(*doc) : Document::new_document();
}

// Joins severity, clause and message, for example "Error 6.8 ...", so that one comparison covers
// all three and a mismatch prints readably.
std::vector<std::string> messages(const PdfaReport& r) {
  std::vector<std::string> out;
  for (const PdfaIssue& i : r.issues) {
    out.push_back(std::string(pdfa_severity_name(i.severity)) + " " + i.clause + " " + i.message);
  }
  return out;
}

// Enough to silence the metadata and output intent findings. The cases add no object 10 and leave
// the array empty, so it is the presence of the entries that counts here.
const std::string kConformant = "/Metadata 10 0 R /OutputIntents [] ";

TEST(Pdfa, EachFindingAtItsLevels) {
  // Version and page entries come last with defaults, so that rows which don't need them can leave
  // them out.
  struct Case {
    const char* what;
    std::string catalog;
    std::vector<std::pair<std::uint64_t, std::string>> objects;
    PdfaLevel level;
    std::vector<std::string> want;
    std::string version = "1.7";
    std::string page_extra = "";
  };
  const std::string transparent = "/Group << /S /Transparency >>";
  // Fonts and file specifications in these rows are not referenced from the page, so they are
  // found by going through the document's objects. In the composite row both 7 and 8 are fonts,
  // yet one finding is expected: the parent is judged through its descendant and not reported
  // twice.
  const std::vector<Case> cases = {
      {"clean at A2b", kConformant, {}, PdfaLevel::A2b, {}},
      {"level A needs MarkInfo", kConformant, {}, PdfaLevel::A2a,
       {"Error 6.8 PDF/A level A requires MarkInfo with Marked=true"}},
      {"no metadata, no intents", "", {}, PdfaLevel::A3b,
       {"Error 6.7.2 Missing XMP Metadata stream in catalog", "Error 6.2.2 Missing OutputIntents array in catalog"}},
      {"transparency in part 1", kConformant, {}, PdfaLevel::A1b, {"Error 6.4 PDF/A-1 prohibits transparency"},
       "1.4", transparent},
      {"transparency allowed in part 2", kConformant, {}, PdfaLevel::A2b, {}, "1.7", transparent},
      {"version 2.0 in part 1", kConformant, {}, PdfaLevel::A1b,
       {"Warning 6.1.2 PDF/A-1 is based on PDF 1.4, document is version 2.0"}, "2.0"},
      {"external file", kConformant, {{7, "<< /F (a.pdf) /FS /URL >>"}}, PdfaLevel::A2b,
       {"Warning 6.1.7 External file references may violate PDF/A"}},
      {"standard font not embedded", kConformant, {{7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
       PdfaLevel::A2b, {"Error 6.3.5 Font 'Helvetica' should be embedded for PDF/A"}},
      {"descriptor without program", kConformant,
       {{7, "<< /Type /Font /Subtype /TrueType /BaseFont /ArialMT /FontDescriptor 8 0 R >>"},
        {8, "<< /Type /FontDescriptor /FontName /ArialMT >>"}},
       PdfaLevel::A2b, {"Error 6.3.5 Font 'ArialMT' should be embedded for PDF/A"}},
      {"composite font judged by its descendant", kConformant,
       {{7, "<< /Type /Font /Subtype /Type0 /BaseFont /Foo /DescendantFonts [8 0 R] >>"},
        {8, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Foo /FontDescriptor 9 0 R >>"},
        {9, "<< /Type /FontDescriptor /FontName /Foo >>"}},
       PdfaLevel::A2b, {"Error 6.3.5 Font 'Foo' should be embedded for PDF/A"}},
      {"embedded and Type 3 fonts pass", kConformant,
       {{7, "<< /Type /Font /Subtype /Type1 /BaseFont /Bar /FontDescriptor 8 0 R >>"},
        {8, "<< /Type /FontDescriptor /FontFile3 9 0 R >>"},
        {9, "<< /Type /Font /Subtype /Type3 /FontMatrix [1 0 0 1 0 0] >>"}},
       PdfaLevel::A2b, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Document doc = make(c.catalog, c.objects, c.version, c.page_extra);
    const PdfaReport r = validate_pdfa(doc, c.level);
    EXPECT_EQ(messages(r), c.want);
    // Derived from the expected list. The version 2.0 row expects one warning and no error, so the
    // document must still count as conformant.
    bool errors = false;
    for (const auto& w : c.want) errors = errors || w.starts_with("Error");
    EXPECT_EQ(r.is_conformant, !errors);
  }
}

TEST(Pdfa, MissingCatalogAndLevelNames) {
  Document doc = make(kConformant, {});
  // The root id stays set while its object is gone. This must give one finding and stop, without
  // also reporting the metadata or MarkInfo entries that a catalog would hold.
  doc.objects.erase(doc.root);
  EXPECT_EQ(messages(validate_pdfa(doc, PdfaLevel::A2a)),
            std::vector<std::string>{"Error 6.1.2 Missing document catalog"});
  EXPECT_EQ(parse_pdfa_level("A2b"), PdfaLevel::A2b);
  // Level names are case-sensitive.
  EXPECT_FALSE(parse_pdfa_level("a1b"));
  EXPECT_EQ(pdfa_level_name(PdfaLevel::A3b), "A3b");
}

std::vector<std::string> codes(const std::vector<AccessibilityIssue>& issues) {
  std::vector<std::string> out;
  // A missing alternate text carries its message along, because the code alone would not tell a
  // Figure from a Formula.
  for (const auto& i : issues) out.push_back(i.code + (i.code == "MISSING_ALT" ? ":" + i.message : ""));
  return out;
}

TEST(Accessibility, DocumentFindingsInOrder) {
  EXPECT_EQ(codes(check_accessibility(make("", {}))), (std::vector<std::string>{"NOT_TAGGED", "NO_LANG", "NO_TITLE"}));
  // Marked content without a tree is tagged; an empty language counts; a
  // blank title does not.
  const Document marked = make("/MarkInfo << /Marked true >> /Lang ()", {{5, "<< /Title (   ) >>"}}, "1.7", "", "/Info 5 0 R");
  EXPECT_EQ(codes(check_accessibility(marked)), std::vector<std::string>{"NO_TITLE"});
  // A MarkInfo that says false counts the same as having none.
  const Document unmarked = make("/MarkInfo << /Marked false >> /Lang (en)", {{5, "<< /Title (T) >>"}}, "1.7", "", "/Info 5 0 R");
  EXPECT_EQ(codes(check_accessibility(unmarked)), std::vector<std::string>{"NOT_TAGGED"});
}

TEST(Accessibility, FiguresAndFormulasWithoutAltDepthFirstAndCyclesEnd) {
  // Language, tree and title are all supplied, so whatever is reported must come from walking the
  // tree.
  const std::string head = "/Lang (en) /StructTreeRoot 10 0 R";
  const std::vector<std::pair<std::uint64_t, std::string>> tree = {
      {5, "<< /Title (T) >>"},
      {10, "<< /Type /StructTreeRoot /K 11 0 R >>"},
      {11, "<< /S /Document /K [12 0 R 15 0 R 16 0 R 17 0 R] >>"},
      {12, "<< /S /Sect /K [13 0 R 14 0 R << /S /Formula >>] >>"},
      {13, "<< /S /Figure /Alt (Chart of sales) >>"},
      {14, "<< /S /Figure /Alt ( ) /ActualText (x) /K 11 0 R >>"},  // leads back to an ancestor
      {15, "<< /S /Form >>"},
      {16, "<< /S /Image >>"},
      {17, "<< /S /Figure /K [3 << /Type /MCR /MCID 4 >>] >>"},
  };
  // The first finding is object 14, whose blank /Alt does not count and whose /ActualText is no
  // substitute. Then come the Formula written inline in object 12 and finally object 17. Form and
  // Image elements are not reported. Object 14 points back to 11, so a walk that forgot where it
  // had been would not end.
  EXPECT_EQ(codes(check_accessibility(make(head, tree, "1.7", "", "/Info 5 0 R"))),
            (std::vector<std::string>{"MISSING_ALT:Figure element is missing alternate text (/Alt).",
                                      "MISSING_ALT:Formula element is missing alternate text (/Alt).",
                                      "MISSING_ALT:Figure element is missing alternate text (/Alt)."}));
  // A root held directly in the catalog is not read.
  const Document direct = make("/Lang (en) /StructTreeRoot << /K << /S /Figure >> >>", {{5, "<< /Title (T) >>"}}, "1.7",
                               "", "/Info 5 0 R");
  // Its Figure has no alternate text and would be reported if the tree were read. The document is
  // not called untagged either.
  EXPECT_TRUE(check_accessibility(direct).empty());
}

}  // namespace
}  // namespace parvela::engine
