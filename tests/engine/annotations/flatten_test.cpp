/*
 * Builds small PDFs as text, opens them, flattens their annotations and form fields, and checks
 * the outcome at two levels: the objects and content bytes left in the document, and the text
 * pdftotext finds in the saved file. Hand-written cases go from inheriting_page through open_text
 * to flatten, and all_content and saved_text read back what it left. Object numbers inside the
 * test strings follow from list position, so an object put in the middle shifts the later ones and
 * their references must be changed with it. Each test builds its own document.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "engine/annotations/flatten.h"
#include "engine/annotations/forms.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/document/writer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine::annotations {
namespace {

// Google Test's fatal assertions need a function that returns void, so a failed open is recorded
// with EXPECT and an empty document is handed back for the caller to run on with.
Document open_text(const std::string& text) {
  auto doc = Document::open(as_bytes(text));
  EXPECT_TRUE(doc) << doc.error().display();
  return doc ? std::move(*doc) : Document();
}

// "dict entries|data" with a bar makes a stream, anything else an object.
void add_object(test::PdfBuilder& b, std::uint64_t id, const std::string& text) {
  // Only the first bar splits: stream data may hold further bars, but a plain object may hold
  // none.
  const auto bar = text.find('|');
  if (bar == std::string::npos) {
    b.add(id, text);
  } else {
    b.add_stream(id, text.substr(0, bar), text.substr(bar + 1));
  }
}

// Resources and the media box live on the page tree node: the page
// inherits them.
std::string inheriting_page(const std::string& page_extra, const std::vector<std::string>& objects,
                            const std::string& catalog_extra = "") {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  b.add(2,
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 300] "
        "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
  // A /Resources or /MediaBox in page_extra would override the inherited one and so defeat the
  // purpose of this builder.
  b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + page_extra + " >>");
  // The stream ends with a blue fill colour still set and no q and Q of its own, so whatever is
  // painted after it shows whether the graphics state was restored.
  b.add_stream(4, "", "BT /F1 12 Tf 20 250 Td (PAGETEXT) Tj ET 0 0 1 rg");
  // Extras start at number 5, so the eight entries of the first test become objects 5 to 12.
  for (std::size_t i = 0; i < objects.size(); ++i) add_object(b, 5 + i, objects[i]);
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// Reads the result back through outside programs, so a mistake shared by the writer and the parser
// here does not go unseen. The file must be written before either tool runs.
std::string saved_text(const Document& doc, const test::TempDir& dir, const std::string& name) {
  auto bytes = write(doc, default_write_options(doc));
  EXPECT_TRUE(bytes) << bytes.error().display();
  const auto path = dir.path() / name;
  // After a failed write an empty file is saved, so the tools still have a path to open and the
  // failure above stays the first one reported.
  test::write_file(path, bytes ? *bytes : Bytes{});
  test::run_tool("qpdf --check " + test::shell_quote(path.string()));
  // The last dash sends the text to standard output, which is where the returned output is taken
  // from.
  return test::run_tool("pdftotext -layout " + test::shell_quote(path.string()) + " -").output;
}

// Gives the content of the first page only, and expects the page to have a /Contents entry, since
// the pointer is dereferenced unchecked.
std::string all_content(const Document& doc) {
  const ObjectId page = doc.page_ids()[0];
  const Bytes b = content::page_content_bytes(doc, *doc.object(page).dict_get("Contents"));
  return std::string(as_text(b));
}

TEST(Flatten, DrawsAppearancesAndValuesAndLeavesNothingInteractive) {
  // A helper can only return from itself, so the test has to leave on its own when a program is
  // not there.
  if (!test::programs_or_skip({"qpdf", "pdftotext"})) return;
  // 5 a stamp with an appearance that uses its own font; 6 a hidden note
  // with an appearance; 7 a text field without appearance; 8 a check box
  // without appearance whose value is Yes; 9 a link.
  Document doc = open_text(inheriting_page(
      "/Annots [5 0 R 6 0 R 7 0 R 8 0 R 9 0 R]",
      {"<< /Type /Annot /Subtype /Stamp /Rect [100 100 200 130] /AP << /N 11 0 R >> >>",
       "<< /Type /Annot /Subtype /Text /F 2 /Rect [10 10 40 40] /AP << /N 12 0 R >> >>",
       "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /V (FIELDVALUE) /Rect [20 200 200 220] /P 3 0 R "
       "/DA (/Helv 10 Tf 0 g) >>",
       "<< /Type /Annot /Subtype /Widget /FT /Btn /T (Agree) /V /Yes /Rect [20 180 30 190] /P 3 0 R >>",
       "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] >>",
       "<< /Fields [7 0 R 8 0 R] >>",
       "/Type /XObject /Subtype /Form /BBox [0 0 50 15] /Matrix [1 0 0 1 0 0] "
       "/Resources << /Font << /Own << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >> >>"
       "|BT /Own 10 Tf 2 4 Td (STAMPTEXT) Tj ET",
       "/BBox [0 0 30 30]|BT /F1 8 Tf 0 0 Td (HIDDEN) Tj ET"},
      "/AcroForm 10 0 R"));
  auto result = flatten(doc);
  ASSERT_TRUE(result) << result.error().display();
  // The fields without appearances get theirs first (the check box a tick,
  // not the word Yes); the stamp is the one annotation drawn, the two fields
  // count as fields.
  EXPECT_EQ(result->annotations, 1u);
  EXPECT_EQ(result->forms, 2u);

  // The page is looked up after flattening, so the checks below see its rewritten dictionary and
  // not an earlier state.
  const ObjectId page = doc.page_ids()[0];
  const Object& p = doc.object(page);
  EXPECT_EQ(p.dict_get("Annots"), nullptr);
  EXPECT_EQ(doc.object(doc.root).dict_get("AcroForm"), nullptr);
  // Unlinking the annotations from the page is not enough: the objects themselves, and the form
  // dictionary 10, must be gone, or the saved file would still carry the field values as data.
  for (std::uint64_t gone : {5, 6, 7, 8, 9, 10}) EXPECT_EQ(doc.object_opt({gone, 0}), nullptr) << gone;
  // The inherited font is still there beside the new XObjects.
  const Object* resources = p.dict_get("Resources");
  // The page started without a /Resources of its own. Once it has one, the entry on the parent
  // node no longer applies, so /F1 must have been carried over or PAGETEXT would lose its font.
  ASSERT_NE(resources, nullptr);
  EXPECT_NE(resources->dict_get("Font")->dict_get("F1"), nullptr);
  // Three forms are drawn: the stamp, the text field and the check box. The hidden note and the
  // link add none.
  EXPECT_EQ(resources->dict_get("XObject")->as_dictionary()->size(), 3u);
  // The old content is wrapped, so its colour does not leak into ours.
  const std::string content = all_content(doc);
  // Searching backwards from position 0 can only match at the very start, which makes this a test
  // for a prefix.
  EXPECT_EQ(content.rfind("q\n", 0), 0u) << content;
  EXPECT_NE(content.find("0 0 1 rg\nQ\n"), std::string::npos) << content;
  // The stamp's box is placed at its rectangle, scaled from 50 x 15 to 100 x 30.
  EXPECT_NE(content.find("2 0 0 2 100 100 cm\n/Fl11 Do"), std::string::npos) << content;
  EXPECT_EQ(content.find("Yes"), std::string::npos) << content;

  test::TempDir dir("flatten");
  const std::string text = saved_text(doc, dir, "out.pdf");
  // The tick is looked for as U+2714, the character that text extraction reports for the check
  // box's mark.
  for (const char* word : {"PAGETEXT", "STAMPTEXT", "FIELDVALUE", "\u2714"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word << " missing from:\n" << text;
  }
  // Flag value 2 in /F is the Hidden bit, so the note must vanish without its appearance ever
  // being painted.
  EXPECT_EQ(text.find("HIDDEN"), std::string::npos) << text;
}

// Without the flag on the form, an existing appearance would be a fair thing to paint. Here it has
// to be replaced before drawing, so both the presence of the new text and the absence of the old
// are checked.
TEST(Flatten, NeedAppearancesRedrawsStaleFieldsFromTheirValues) {
  if (!test::programs_or_skip({"qpdf", "pdftotext"})) return;
  // The field's appearance still shows an older value; the form asks
  // viewers to build appearances, so what they show is NEWVALUE.
  Document doc = open_text(inheriting_page(
      "/Annots [5 0 R]",
      {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /V (NEWVALUE) /Rect [20 200 200 220] /P 3 0 R "
       "/DA (/Helv 10 Tf 0 g) /AP << /N 7 0 R >> >>",
       "<< /Fields [5 0 R] /NeedAppearances true >>",
       "/Type /XObject /Subtype /Form /BBox [0 0 180 20] "
       "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"
       "|BT /F1 10 Tf 2 5 Td (OLDVALUE) Tj ET"},
      "/AcroForm 6 0 R"));
  auto result = flatten(doc);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->annotations, 0u);
  EXPECT_EQ(result->forms, 1u);
  test::TempDir dir("flatten");
  const std::string text = saved_text(doc, dir, "out.pdf");
  EXPECT_NE(text.find("NEWVALUE"), std::string::npos) << text;
  EXPECT_EQ(text.find("OLDVALUE"), std::string::npos) << text;
}

// The flags 49152 are 32768 (radio) plus 16384 (no toggle to off). Both widgets are removed, but
// they share parent 5, so the count is 1 and not 2, and the note is counted apart.
TEST(Flatten, ARadioGroupCountsAsOneFieldBesideTheAnnotations) {
  // 5 a radio group of two buttons (6, 7) with appearances; 8 a note.
  Document doc = open_text(inheriting_page(
      "/Annots [6 0 R 7 0 R 8 0 R]",
      {"<< /FT /Btn /Ff 49152 /T (Choice) /V /A /Kids [6 0 R 7 0 R] >>",
       "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /Rect [20 200 32 212] /P 3 0 R /AS /A "
       "/AP << /N << /A 9 0 R /Off 9 0 R >> >> >>",
       "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /Rect [40 200 52 212] /P 3 0 R /AS /Off "
       "/AP << /N << /B 9 0 R /Off 9 0 R >> >> >>",
       "<< /Type /Annot /Subtype /Text /Rect [100 100 120 120] /AP << /N 9 0 R >> >>",
       "/Type /XObject /Subtype /Form /BBox [0 0 12 12]|0 0 12 12 re S",
       "<< /Fields [5 0 R] >>"},
      "/AcroForm 10 0 R"));
  auto result = flatten(doc);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->annotations, 1u);
  EXPECT_EQ(result->forms, 1u);
  EXPECT_EQ(doc.object(doc.page_ids()[0]).dict_get("Annots"), nullptr);
}

// The rectangle's corners are given in reverse, [100 200 50 180]. Put in order, its lower left
// corner is 50 180 and its size is 50 by 20, which gives both the cm operands and the path in the
// form.
TEST(Flatten, HighlightWithoutAppearanceMultipliesAndLinksAloneStay) {
  Document doc = open_text(inheriting_page(
      "/Annots [5 0 R 6 0 R]", {"<< /Type /Annot /Subtype /Highlight /Rect [100 200 50 180] /C [0.5] >>",
                                "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] >>"}));
  auto drawn = flatten_page_annotations(doc, 0);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(*drawn, 1u);
  const std::string content = all_content(doc);
  EXPECT_NE(content.find("1 0 0 1 50 180 cm"), std::string::npos) << content;
  const Object* xobjects = doc.object(doc.page_ids()[0]).dict_get("Resources")->dict_get("XObject");
  ASSERT_NE(xobjects, nullptr);
  // The highlight is the only thing drawn, so the first XObject entry must be its form.
  const auto& [name, ref] = *xobjects->as_dictionary()->begin();
  const Stream* form = doc.object(*ref.as_reference()).as_stream();
  ASSERT_NE(form, nullptr);
  // The single number in /C is taken as red, with green 1 and blue 0. The path starts at 0 0
  // because the cm on the page does the placing.
  EXPECT_EQ(std::string(as_text(form->data.copy())), "/GS0 gs\n0.5 1 0 rg\n0 0 50 20 re f\n");
  // Multiply lets the text under the highlight show through; painted normally, the opaque
  // rectangle would cover it.
  EXPECT_EQ(*form->dict.get("Resources")->dict_get("ExtGState")->dict_get("GS0")->dict_get("BM"),
            Object::name("Multiply"));

  Document links = open_text(inheriting_page("/Annots [5 0 R]", {"<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] >>"}));
  auto none = flatten(links);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->annotations, 0u);
  // With nothing to draw, the page keeps its /Annots and the link goes on working.
  EXPECT_NE(links.object(links.page_ids()[0]).dict_get("Annots"), nullptr);

  // Page indexes count from zero, so 1 is the first one past the end of a one-page document.
  auto bad = flatten_page_annotations(links, 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Invalid page index: 1 (document has 1 pages)");
}

// Runs the whole path with fields made by add_form_field instead of hand-written ones: create,
// fill, flatten, save, extract.
TEST(Flatten, FilledFieldsAndCheckedBoxesMadeHereSurvive) {
  if (!test::programs_or_skip({"qpdf", "pdftotext"})) return;
  Document doc = open_text(test::simple_pdf(1));
  FormFieldSpec name;
  name.name = "Name";
  name.x = 100;
  name.y = 700;
  name.width = 200;
  name.height = 20;
  ASSERT_TRUE(add_form_field(doc, name));
  // The copy takes over x, height and the other settings, so only what differs is set; the name
  // must differ because set_field_value finds fields by name.
  FormFieldSpec box = name;
  box.name = "Agree";
  box.kind = FormFieldKind::CheckBox;
  box.y = 650;
  box.width = 20;
  ASSERT_TRUE(add_form_field(doc, box));
  ASSERT_TRUE(set_field_value(doc, "Name", "Zoë"));
  ASSERT_TRUE(set_field_value(doc, "Agree", "Yes"));
  auto result = flatten(doc);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->annotations, 0u);
  EXPECT_EQ(result->forms, 2u);
  // Nothing may be left to list, neither from the form nor from the page's annotations.
  EXPECT_TRUE(form_fields(doc).empty());
  test::TempDir dir("flatten-fields");
  const std::string text = saved_text(doc, dir, "out.pdf");
  EXPECT_NE(text.find("Zoë"), std::string::npos) << text;
}

}  // namespace
}  // namespace parvela::engine::annotations
