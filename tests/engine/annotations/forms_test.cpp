/*
 * Covers creating form fields, listing them, setting their values and the appearances drawn for
 * those values. Most documents are written as object text by one_page, changed through
 * add_form_field or set_field_value, and then inspected through form_fields and field_value or
 * directly by object number. The later tests also hand in EditServices, whose callback supplies an
 * installed font for characters Helvetica lacks; one of them goes on through flatten and text
 * extraction. Extra objects are numbered from 4 here, and the references inside the strings depend
 * on that.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/annotations/flatten.h"
#include "engine/annotations/forms.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/fonts/text_string.h"
#include "engine/text/page_spans.h"
#include "engine/text_edit/text_edit_fonts.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine::annotations {
namespace {

// Expected values are parsed from PDF syntax, so they are compared as objects and spacing in the
// file does not matter.
const auto parse = &test::parse_object_text;

// A failed open is recorded and an empty document returned, as a fatal assertion cannot be used in
// a function with a result.
Document open_text(const std::string& text) {
  auto doc = Document::open(as_bytes(text));
  EXPECT_TRUE(doc) << doc.error().display();
  return doc ? std::move(*doc) : Document();
}

// A one-page document whose extra objects (from 4 on) and page entries are
// given.
std::string one_page(const std::string& page_extra, const std::vector<std::string>& objects,
                     const std::string& catalog_extra = "") {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page_extra + " >>");
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // "dict entries|data" with a bar makes a stream.
    const auto bar = objects[i].find('|');
    if (bar == std::string::npos) {
      // The number follows from the position: objects[0] is 4, objects[1] is 5 and so on. Strings
      // that refer to each other have to be kept in step by hand.
      b.add(4 + i, objects[i]);
    } else {
      b.add_stream(4 + i, objects[i].substr(0, bar), objects[i].substr(bar + 1));
    }
  }
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// Leaves kind, page and font size at their defaults: a text field on the first page at 12 points,
// as the first test below shows.
FormFieldSpec text_spec(std::string name) {
  FormFieldSpec s;
  s.name = std::move(name);
  s.x = 100;
  s.y = 700;
  s.width = 200;
  s.height = 20;
  return s;
}

TEST(AddFormField, CreatesTheFormOnceAndAttachesEveryWidget) {
  Document doc = open_text(test::simple_pdf(1));
  // Taken before anything is added, so the numbers of the new objects can be worked out from it.
  const std::uint64_t first = doc.next_object_number;
  auto widget = add_form_field(doc, text_spec("Name"));
  ASSERT_TRUE(widget) << widget.error().display();
  // Font, form, widget: consecutive numbers.
  EXPECT_EQ(widget->id, first + 2);
  // This reference is read again after the second add, so adding objects must not move those
  // already in the document.
  const Object& form = doc.object({first + 1, 0});
  // The form gets size 0, which means automatic, as its general default, while the widget's own
  // /DA below carries the real size.
  EXPECT_EQ(*form.dict_get("NeedAppearances"), Object::boolean(true));
  EXPECT_EQ(*form.dict_get("DA"), Object::string("/Helv 0 Tf 0 g"));
  EXPECT_EQ(doc.object(doc.root).dict_get("AcroForm")->as_reference(), (ObjectId{first + 1, 0}));
  const ObjectId page = doc.page_ids()[0];
  EXPECT_EQ(*doc.object(page).dict_get("Annots"), parse(fmt::format("[{} 0 R]", widget->id)));
  EXPECT_EQ(*doc.object(*widget).dict_get("DA"), Object::string("/Helv 12 Tf 0 g"));

  FormFieldSpec box = text_spec("Agree");
  box.kind = FormFieldKind::CheckBox;
  // Size 0 asks for automatic sizing.
  box.font_size = 0;
  auto second = add_form_field(doc, box);
  ASSERT_TRUE(second);
  // The second field joins the existing form: had a new one been made, /Fields here would still
  // hold a single reference.
  EXPECT_EQ(*form.dict_get("Fields"), parse(fmt::format("[{} 0 R {} 0 R]", widget->id, second->id)));
  // Both are drawn at once: the text field by a stream, the check box by
  // an on and an off state, off to begin with, with the frame /MK gives.
  EXPECT_NE(doc.resolve(*doc.object(*widget).dict_get("AP")->dict_get("N")).as_stream(), nullptr);
  const Object& check = doc.object(*second);
  // /AS picks which of the states below is shown, so it has to name one of them.
  EXPECT_EQ(*check.dict_get_name("AS"), "Off");
  const Dictionary* states = doc.resolve(*check.dict_get("AP")->dict_get("N")).as_dictionary();
  ASSERT_NE(states, nullptr);
  for (const char* state : {"Yes", "Off"}) {
    ASSERT_NE(states->get(state), nullptr) << state;
    EXPECT_NE(doc.resolve(*states->get(state)).as_stream(), nullptr) << state;
  }
  EXPECT_EQ(*check.dict_get("MK")->dict_get("BC"), parse("[0 0 0]"));
  // The caption is a character code in ZapfDingbats, where 4 is a tick.
  EXPECT_EQ(*check.dict_get("MK")->dict_get("CA"), Object::string("4"));

  // The lambda is called on the spot, only to build a spec that differs in its page index.
  auto bad = add_form_field(doc, [] {
    auto s = text_spec("X");
    s.page_index = 1;
    return s;
  }());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Invalid page index: 1 (document has 1 pages)");
}

// Objects 4 and 5 are the two empty arrays. The new reference must be added inside them; replacing
// the entry that points to them would leave these objects empty.
TEST(AddFormField, FollowsAnnotsAndFieldsHeldByReference) {
  // /Annots and /Fields are array objects of their own; the form is written
  // in the catalog.
  Document doc = open_text(one_page("/Annots 4 0 R", {"[]", "[]"}, "/AcroForm << /Fields 5 0 R >>"));
  auto widget = add_form_field(doc, text_spec("Name"));
  ASSERT_TRUE(widget) << widget.error().display();
  EXPECT_EQ(doc.object({4, 0}), parse(fmt::format("[{} 0 R]", widget->id)));
  EXPECT_EQ(doc.object({5, 0}), parse(fmt::format("[{} 0 R]", widget->id)));
  auto fields = form_fields(doc);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].name, "Name");
  // The index is found from the new widget, so this also shows that it was tied to the first page.
  EXPECT_EQ(fields[0].page_index, 0u);
}

// The document has no /AcroForm at all: the field is found, and can be set, through the page's
// /Annots alone.
TEST(FormFields, ReadTextStringsAndWriteNonAsciiAsUtf16) {
  // A name in UTF-16BE with its mark ("Größe"), a value in PDFDocEncoding.
  Document doc = open_text(one_page(
      "/Annots [4 0 R]",
      {"<< /Type /Annot /Subtype /Widget /FT /Tx /T <FEFF0047007200F600DF0065> /V (caf\\351) "
       "/Rect [10 10 110 30] /P 3 0 R /DA (/Helv 9.5 Tf 0 g) >>"}));
  // Octal 351 is the byte E9, which is é in PDFDocEncoding. Callers get UTF-8 whichever of the two
  // encodings the file uses.
  auto fields = form_fields(doc);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].name, "Größe");
  EXPECT_EQ(fields[0].value, "café");

  ASSERT_TRUE(set_field_value(doc, "Größe", "Zoë"));
  const Object* v = doc.object({4, 0}).dict_get("V");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->as_string(), nullptr);
  // The length is passed because the string holds zero bytes, at which a plain C string would end:
  // two bytes of mark and two for each of the three letters make 8.
  EXPECT_EQ(*v->as_string(), std::string("\xFE\xFF\x00Z\x00o\x00\xEB", 8));
  EXPECT_EQ(field_value(doc, "Größe"), "Zoë");
  // ASCII stays plain.
  ASSERT_TRUE(set_field_value(doc, "Größe", "plain"));
  EXPECT_EQ(*doc.object({4, 0}).dict_get("V"), Object::string("plain"));

  auto missing = set_field_value(doc, "x", "1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Field 'x' not found");
}

// Object 4 is the form, 5 the widget and 6 its outdated appearance. Size 9.5 stands in the
// widget's /DA and 0 in the form's, so the drawing shows which one wins.
TEST(FormFields, FillingATextFieldGivesItANewAppearance) {
  Document doc = open_text(one_page(
      "/Annots [5 0 R]",
      {"<< /Fields [5 0 R] /DA (/Helv 0 Tf 0 g) >>",
       "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /V (old) /Rect [50 700 250 720] /P 3 0 R "
       "/DA (/Helv 9.5 Tf 0 g) /AP << /N 6 0 R >> >>",
       "/BBox [0 0 200 20]|(old) Tj"},
      "/AcroForm 4 0 R"));
  ASSERT_TRUE(set_field_value(doc, "Name", "a(b"));
  const Object* ap = doc.object({5, 0}).dict_get("AP");
  ASSERT_NE(ap, nullptr);
  auto ref = ap->dict_get("N")->as_reference();
  ASSERT_TRUE(ref);
  // The appearance is a new object: 6 is not rewritten, so anything else that refers to it is
  // unaffected.
  EXPECT_NE(*ref, (ObjectId{6, 0}));
  const Stream* s = doc.object(*ref).as_stream();
  ASSERT_NE(s, nullptr);
  const std::string data(as_text(s->data.copy()));
  EXPECT_NE(data.find("/Helv 9.5 Tf"), std::string::npos) << data;
  // An unbalanced parenthesis would end the PDF string early, so it must be escaped in the content
  // stream.
  EXPECT_NE(data.find("(a\\(b) Tj"), std::string::npos) << data;
  // This sequence turns the rectangle into a clipping path without painting it, which keeps long
  // values inside the field.
  EXPECT_NE(data.find("re W n"), std::string::npos) << data;
  // The box starts at the origin and takes its size from /Rect: 250 - 50 is 200 and 720 - 700 is
  // 20.
  EXPECT_EQ(*s->dict.get("BBox"), parse("[0 0 200.0 20.0]"));
  // Helvetica can show this value, so a viewer may redraw it and the form asks for that. Values in
  // an installed font lead to the opposite setting, as tested further down.
  EXPECT_EQ(*doc.object({4, 0}).dict_get("NeedAppearances"), Object::boolean(true));
}

TEST(FormFields, ButtonValuesAreNamesOnTheFieldAndTheWidgetsFollow) {
  // A radio group: the parent holds the value, two unnamed kid widgets
  // with the on states A and B; and a check box whose on state is "On".
  const std::string on_off_a = "<< /N << /A 20 0 R /Off 20 0 R >> >>";
  const std::string on_off_b = "<< /N << /B 20 0 R /Off 20 0 R >> >>";
  Document doc = open_text(one_page(
      "/Annots [6 0 R 7 0 R 8 0 R]",
      {"<< /Fields [5 0 R 8 0 R] >>",
       "<< /FT /Btn /Ff 32768 /T (Pick) /V /A /Kids [6 0 R 7 0 R] >>",
       "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /Rect [0 0 10 10] /P 3 0 R /AS /A /AP " + on_off_a + " >>",
       "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /Rect [20 0 30 10] /P 3 0 R /AS /Off /AP " + on_off_b +
           " >>",
       "<< /Type /Annot /Subtype /Widget /FT /Btn /T (Agree) /V /Off /AS /Off /Rect [40 0 50 10] /P 3 0 R "
       "/AP << /N << /On 20 0 R /Off 20 0 R >> >> >>"},
      "/AcroForm 4 0 R"));
  auto fields = form_fields(doc);
  // There is one entry per widget, so the group appears twice under the name and value of its
  // parent, followed by the check box.
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].name, "Pick");
  EXPECT_EQ(fields[1].name, "Pick");
  EXPECT_EQ(fields[1].value, "A");
  // Radio buttons and check boxes share the type /Btn; the flag 32768 tells them apart.
  EXPECT_EQ(form_field_type_name(fields[0].field_type, fields[0].flags), "RadioButton");
  EXPECT_EQ(form_field_type_name(fields[2].field_type, fields[2].flags), "CheckBox");

  // The value goes to parent 5, and each widget's /AS becomes B if it has a state of that name and
  // Off if not. A /V on a single widget would compete with the parent's, hence the check that 6
  // has none.
  ASSERT_TRUE(set_field_value(doc, "Pick", "B"));
  EXPECT_EQ(*doc.object({5, 0}).dict_get("V"), Object::name("B"));
  EXPECT_EQ(*doc.object({6, 0}).dict_get("AS"), Object::name("Off"));
  EXPECT_EQ(*doc.object({7, 0}).dict_get("AS"), Object::name("B"));
  EXPECT_EQ(doc.object({6, 0}).dict_get("V"), nullptr);
  for (const auto& f : form_fields(doc)) {
    if (f.name == "Pick") {
      EXPECT_EQ(f.value, "B");
    }
  }
  // Off matches no on state, so it clears the whole group.
  ASSERT_TRUE(set_field_value(doc, "Pick", "Off"));
  EXPECT_EQ(*doc.object({7, 0}).dict_get("AS"), Object::name("Off"));

  // "Yes" from the front end means the box's own on state.
  ASSERT_TRUE(set_field_value(doc, "Agree", "Yes"));
  // The name stored is On and not Yes, because a value that names no state of the box would leave
  // it without a matching appearance.
  EXPECT_EQ(*doc.object({8, 0}).dict_get("V"), Object::name("On"));
  EXPECT_EQ(*doc.object({8, 0}).dict_get("AS"), Object::name("On"));
  ASSERT_TRUE(set_field_value(doc, "Agree", "Off"));
  EXPECT_EQ(*doc.object({8, 0}).dict_get("AS"), Object::name("Off"));
}

// Here no foreign state name has to be looked up: a box made by add_form_field calls its on state
// Yes, so the value and the state agree directly.
TEST(FormFields, ACheckBoxMadeHereGetsStatesWhenTicked) {
  Document doc = open_text(test::simple_pdf(1));
  FormFieldSpec box = text_spec("Agree");
  box.kind = FormFieldKind::CheckBox;
  auto id = add_form_field(doc, box);
  ASSERT_TRUE(id);
  ASSERT_TRUE(set_field_value(doc, "Agree", "Yes"));
  const Object& w = doc.object(*id);
  EXPECT_EQ(*w.dict_get("V"), Object::name("Yes"));
  EXPECT_EQ(*w.dict_get("AS"), Object::name("Yes"));
  const Object* states = w.dict_get("AP")->dict_get("N");
  ASSERT_NE(states, nullptr);
  EXPECT_NE(states->dict_get("Yes"), nullptr);
  EXPECT_NE(states->dict_get("Off"), nullptr);
}

// Both halves are about the walk coming to an end: the first on a loop, the second on depth.
TEST(FormFields, CyclicAndVeryDeepTreesEnd) {
  // 5 -> 6 -> 5 and a widget under 6.
  Document cyclic = open_text(one_page(
      "", {"<< /Fields [5 0 R] >>", "<< /T (a) /Kids [6 0 R] >>", "<< /T (b) /Kids [5 0 R 7 0 R] >>",
           "<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [0 0 1 1] /P 3 0 R >>"},
      "/AcroForm 4 0 R"));
  auto fields = form_fields(cyclic);
  ASSERT_EQ(fields.size(), 1u);
  // Widget 7 has no /T and takes the name of its nearest named ancestor, which is b and not a or a
  // joined a.b.
  EXPECT_EQ(fields[0].name, "b");

  test::PdfBuilder b;
  // Deep enough that a walk using one call frame per level could run out of stack.
  constexpr int kDepth = 10000;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.add(4, "<< /Fields [5 0 R] >>");
  // Level i is object 5 + i and points to 6 + i, so the last level, 9999, points to object 10005,
  // the leaf added next.
  for (int i = 0; i < kDepth; ++i) b.add(5 + i, fmt::format("<< /T (n{}) /Kids [{} 0 R] >>", i, 6 + i));
  b.add(5 + kDepth, "<< /FT /Tx /Rect [0 0 1 1] /V (deep) >>");
  b.finish_table("/Root 1 0 R");
  Document deep = open_text(b.text());
  auto deep_fields = form_fields(deep);
  ASSERT_EQ(deep_fields.size(), 1u);
  // The unnamed leaf again takes the nearest name, that of the last level.
  EXPECT_EQ(deep_fields[0].name, fmt::format("n{}", kDepth - 1));
  EXPECT_EQ(deep_fields[0].value, "deep");
}

// The tree is walked first and the page's /Annots after it, which fixes the order checked below.
// Object 6 is reachable four times here, twice through the tree and twice through the page.
TEST(FormFields, ListingRulesOfTheTreeAndThePages) {
  Document doc = open_text(one_page(
      "/Annots [6 0 R 7 0 R 8 0 R 6 0 R]",
      {"<< /Fields [5 0 R 5 0 R] >>", "<< /T (parent) /Kids [6 0 R] >>",
       "<< /Type /Annot /Subtype /Widget /FT /Ch /T (kid) /Rect [0 0 1 1] /P 3 0 R /Opt [(a) [(x) (y)] (b)] >>",
       "<< /Type /Annot /Subtype /Widget /FT /Tx /T (loose) /Rect [0 0 1 1] >>",
       "<< /Type /Annot /Subtype /Widget /FT /Tx /T (bad) /Rect [0 0 1] >>"},
      "/AcroForm 4 0 R"));
  auto fields = form_fields(doc);
  ASSERT_EQ(fields.size(), 3u);
  // A field /Fields names twice is listed twice; a widget in the tree is
  // not listed again from the page; a three-number rectangle is no field.
  EXPECT_EQ(fields[0].name, "kid");
  EXPECT_EQ(fields[1].name, "kid");
  // The two plain strings come back as options; the pair between them adds no entry.
  EXPECT_EQ(fields[0].options, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fields[2].name, "loose");
  // This widget has neither /P nor a place in the tree, so its page comes from the /Annots that
  // lists it.
  EXPECT_EQ(fields[2].page_index, 0u);
  // Fields go by their own /T alone, so the dotted full name finds nothing.
  EXPECT_FALSE(field_value(doc, "parent.kid"));
}

TEST(FormFields, AWidgetWithoutPIsOnThePageThatListsIt) {
  // pdfTeX writes no /P; the second page's /Annots holds the widget.
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [6 0 R] >>");
  b.add(5, "<< /Fields [6 0 R 7 0 R] >>");
  b.add(6, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /Rect [0 0 10 10] >>");
  b.add(7, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Nowhere) /Rect [0 0 10 10] >>");
  b.finish_table("/Root 1 0 R");
  Document doc = open_text(b.text());
  auto fields = form_fields(doc);
  ASSERT_EQ(fields.size(), 2u);
  // Object 4 is the second page, so its index is 1.
  EXPECT_EQ(fields[0].page_index, 1u);
  // The optional must be empty. A field wrongly put on the first page would hold 0, which still
  // counts as set and would fail here.
  EXPECT_FALSE(fields[1].page_index);
}

// The flag 131072 makes the choice field a combo box. Its second option is a pair of export value
// and shown text.
TEST(FormFields, AChoiceIsWrittenAsItsOptionIsStored) {
  // The options are UTF-16 (as LibreOffice writes them): viewers compare
  // /V with /Opt byte for byte, so the chosen value must be UTF-16 too.
  Document doc = open_text(one_page(
      "/Annots [5 0 R]",
      {"<< /Fields [5 0 R] >>",
       "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (Land) /Rect [0 0 100 20] /P 3 0 R "
       "/Opt [<FEFF0055004B> [(fr) (France)]] >>"},
      "/AcroForm 4 0 R"));
  ASSERT_TRUE(set_field_value(doc, "Land", "UK"));
  // Two bytes of mark and two each for U and K make 6. In a text field the same ASCII value would
  // be stored plain, so here the match with the option decides.
  EXPECT_EQ(*doc.object({5, 0}).dict_get("V"), Object::string(std::string("\xFE\xFF\x00U\x00K", 6)));
  EXPECT_EQ(field_value(doc, "Land"), "UK");
  // The option is chosen by its export value fr, stored as plain bytes, so the value is written
  // the same way.
  ASSERT_TRUE(set_field_value(doc, "Land", "fr"));
  EXPECT_EQ(*doc.object({5, 0}).dict_get("V"), Object::string("fr"));
  // The value is drawn in the widget's appearance.
  const Object& ap = doc.resolve(*doc.object({5, 0}).dict_get("AP")->dict_get("N"));
  ASSERT_NE(ap.as_stream(), nullptr);
  EXPECT_NE(std::string(as_text(ap.as_stream()->data.copy())).find("(fr) Tj"), std::string::npos);
}

// The on state exists by name but draws nothing, and there is no off state. Setting the value must
// make both into streams, or the box would look the same ticked and cleared.
TEST(FormFields, BrokenButtonStatesAreDrawnFromMk) {
  // pdfTeX's check box: its on state is an empty dictionary, not a stream.
  Document doc = open_text(one_page(
      "/Annots [5 0 R]",
      {"<< /Fields [5 0 R] >>",
       "<< /Type /Annot /Subtype /Widget /FT /Btn /T (Check) /Rect [0 0 12 18] /P 3 0 R /V /Off /AS /Off "
       "/AP << /N << /Yes << >> >> >> /MK << /BC [1 0 0] /BG [1 1 1] /CA (4) >> /BS << /W 1 >> >>"},
      "/AcroForm 4 0 R"));
  ASSERT_TRUE(set_field_value(doc, "Check", "Yes"));
  const Object& w = doc.object({5, 0});
  EXPECT_EQ(*w.dict_get("AS"), Object::name("Yes"));
  const Object& on = doc.resolve(*w.dict_get("AP")->dict_get("N")->dict_get("Yes"));
  ASSERT_NE(on.as_stream(), nullptr);
  const std::string drawn(as_text(on.as_stream()->data.copy()));
  // The border colour [1 0 0] from /MK becomes the stroke colour, and its caption 4 the character
  // shown.
  EXPECT_NE(drawn.find("1 0 0 RG"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("(4) Tj"), std::string::npos) << drawn;
  EXPECT_NE(doc.resolve(*w.dict_get("AP")->dict_get("N")->dict_get("Off")).as_stream(), nullptr);
}

// /V of a signature field refers to the signature dictionary. The call reports success but must
// leave that reference alone, since overwriting it with a string would destroy the signature.
TEST(FormFields, ASignatureKeepsItsSignature) {
  Document doc = open_text(one_page(
      "/Annots [5 0 R]",
      {"<< /Fields [5 0 R] >>",
       "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /V 6 0 R /Rect [0 0 0 0] /P 3 0 R >>",
       "<< /Type /Sig /Contents <00> >>"},
      "/AcroForm 4 0 R"));
  ASSERT_TRUE(set_field_value(doc, "Sig1", ""));
  EXPECT_EQ(*doc.object({5, 0}).dict_get("V"), Object::reference({6, 0}));
}

// Size 0 means automatic in a /DA, so it gives no size, the same as a string without Tf. The last
// case has nothing after the operator.
TEST(FormFields, DaFontSize) {
  EXPECT_EQ(da_font_size("/Helv 9.5 Tf 0 g"), 9.5);
  EXPECT_EQ(da_font_size("/Helv 0 Tf 0 g"), std::nullopt);
  EXPECT_EQ(da_font_size("0 g"), std::nullopt);
  EXPECT_EQ(da_font_size("/F1 12 Tf"), 12.0);
}

// ---- Values Helvetica cannot show -----------------------------------------

const std::filesystem::path kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Installed fonts as the app hands them in: DejaVu Sans for any text it
// covers, none for text with a character outside it (here: U+13000).
text_edit::EditServices dejavu_services() {
  text_edit::EditServices services;
  // The wanted font name is ignored. A single uncovered character refuses the whole text, so the
  // caller never gets a font that shows only part of what it asked for.
  services.unicode_font = [](std::optional<std::string_view>, std::u32string_view text) -> std::optional<Bytes> {
    if (text.find(U'\U00013000') != std::u32string_view::npos) return std::nullopt;
    return test::read_file(kDejaVuSans);
  };
  return services;
}

// Two text fields on one page, Helvetica by their /DA.
Document two_field_form() {
  return open_text(one_page(
      "/Annots [5 0 R 6 0 R]",
      {"<< /Fields [5 0 R 6 0 R] /DA (/Helv 0 Tf 0 g) >>",
       "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /Rect [50 700 250 720] /P 3 0 R /DA (/Helv 10 Tf 0 g) >>",
       "<< /Type /Annot /Subtype /Widget /FT /Tx /T (City) /Rect [50 650 250 670] /P 3 0 R /DA (/Helv 10 Tf 0 g) >>"},
      "/AcroForm 4 0 R"));
}

// Gives null if /AP or /N is absent and also if /N is a dictionary of states, so it suits text
// fields but not buttons.
const Stream* normal_appearance(const Document& doc, ObjectId widget) {
  const Object* ap = doc.object(widget).dict_get("AP");
  const Object* n = ap != nullptr ? ap->dict_get("N") : nullptr;
  return n != nullptr ? doc.resolve(*n).as_stream() : nullptr;
}

TEST(FormFields, ValuesHelveticaLacksAreDrawnInAnEmbeddedInstalledFontThatFlatteningKeeps) {
  if (!std::filesystem::exists(kDejaVuSans)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  const text_edit::EditServices services = dejavu_services();
  Document doc = two_field_form();
  // Mixes Latin, Greek and Cyrillic with an apostrophe and a hyphen, so that one font has to serve
  // the whole value.
  const std::string value = "O'Brien-\u0141ukasz \u03a9mega \u041f\u0451\u0442\u0440";
  ASSERT_TRUE(set_field_value(doc, "Name", value, &services));
  EXPECT_EQ(field_value(doc, "Name"), value);

  const Stream* ap = normal_appearance(doc, {5, 0});
  ASSERT_NE(ap, nullptr);
  const std::string data(as_text(ap->data.copy()));
  // No character may be replaced by a question mark, and the ASCII part must not be split off into
  // a Helvetica string. The text is shown as a hex string of glyph codes instead.
  EXPECT_EQ(data.find('?'), std::string::npos) << data;
  EXPECT_EQ(data.find("(O'Brien"), std::string::npos) << data;
  EXPECT_NE(data.find("> Tj"), std::string::npos) << data;
  // The font is the appearance's own: a Type0 subset with a ToUnicode map.
  const Object* fonts = doc.resolve(*ap->dict.get("Resources")).dict_get("Font");
  ASSERT_NE(fonts, nullptr);
  const Dictionary* list = doc.resolve(*fonts).as_dictionary();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 1u);
  const Object& type0 = doc.resolve(list->begin()->second);
  EXPECT_EQ(type0.dict_get_name("Subtype"), std::optional<std::string_view>("Type0"));
  EXPECT_NE(type0.dict_get("ToUnicode"), nullptr);
  // The resource name is read from the dictionary, so the test does not fix it; the size 10 still
  // comes from the widget's /DA.
  EXPECT_NE(data.find("/" + list->begin()->first.str() + " 10 Tf"), std::string::npos) << data;
  // A rebuild from /DA would lose the characters: the form asks for none,
  // not even after a later Latin value elsewhere.
  EXPECT_EQ(*doc.object({4, 0}).dict_get("NeedAppearances"), Object::boolean(false));
  // City first gets a value that needs the installed font too and then one that does not. The flag
  // must stay false after the second, because Name still depends on its embedded font.
  ASSERT_TRUE(set_field_value(doc, "City", "Gda\u0144sk and Z\u00fcrich", &services));
  ASSERT_TRUE(set_field_value(doc, "City", "Zurich", &services));
  EXPECT_EQ(*doc.object({4, 0}).dict_get("NeedAppearances"), Object::boolean(false));
  const Stream* latin = normal_appearance(doc, {6, 0});
  ASSERT_NE(latin, nullptr);
  EXPECT_NE(as_text(latin->data.copy()).find("(Zurich) Tj"), std::string::npos);

  auto flat = flatten(doc, &services);
  ASSERT_TRUE(flat) << flat.error().display();
  // Extraction goes from glyph codes back to characters through the ToUnicode map, so finding the
  // value as one whole line shows that the font and its map outlived the flattening.
  auto lines = page_text_lines(doc, 0);
  ASSERT_TRUE(lines) << lines.error().display();
  std::vector<std::string> texts;
  for (const auto& line : *lines) texts.push_back(line.text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), value), texts.end()) << fmt::format("{}", fmt::join(texts, " | "));
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Zurich"), texts.end()) << fmt::format("{}", fmt::join(texts, " | "));
}

// While the flag is true viewers ignore City's old appearance. Turning it off for the sake of Name
// would bring the stale drawing back into view, so City has to be redrawn from its value in the
// same call.
TEST(FormFields, WhenTheFormNoLongerAsksViewersToRedrawTheOtherFieldsAreRedrawnHere) {
  if (!std::filesystem::exists(kDejaVuSans)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  const text_edit::EditServices services = dejavu_services();
  Document doc = open_text(one_page(
      "/Annots [5 0 R 6 0 R]",
      {"<< /Fields [5 0 R 6 0 R] /NeedAppearances true >>",
       "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /Rect [50 700 250 720] /P 3 0 R /DA (/Helv 10 Tf 0 g) >>",
       "<< /Type /Annot /Subtype /Widget /FT /Tx /T (City) /V (Paris) /Rect [50 650 250 670] /P 3 0 R "
       "/DA (/Helv 10 Tf 0 g) /AP << /N 7 0 R >> >>",
       "/BBox [0 0 200 20]|(stale) Tj"},
      "/AcroForm 4 0 R"));
  ASSERT_TRUE(set_field_value(doc, "Name", "\u0141ukasz", &services));
  EXPECT_EQ(*doc.object({4, 0}).dict_get("NeedAppearances"), Object::boolean(false));
  const Stream* city = normal_appearance(doc, {6, 0});
  ASSERT_NE(city, nullptr);
  EXPECT_NE(as_text(city->data.copy()).find("(Paris) Tj"), std::string::npos) << as_text(city->data.copy());
}

// The flag 4096 makes the field multi-line. A run without spaces offers no word break, so lines
// must be broken between characters.
TEST(FormFields, MultiLineValuesInAnInstalledFontWrapInsideWordlessRuns) {
  if (!std::filesystem::exists(kDejaVuSans)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  const text_edit::EditServices services = dejavu_services();
  Document doc = open_text(one_page(
      "/Annots [5 0 R]",
      {"<< /Fields [5 0 R] >>",
       "<< /Type /Annot /Subtype /Widget /FT /Tx /Ff 4096 /T (Notes) /Rect [0 0 60 100] /P 3 0 R "
       "/DA (/Helv 10 Tf 0 g) >>"},
      "/AcroForm 4 0 R"));
  // Fifteen Greek capitals with no space, then a line of their own.
  ASSERT_TRUE(set_field_value(doc, "Notes", "\u03a9\u03a9\u03a9\u03a9\u03a9\u03a9\u03a9\u03a9\u03a9\u03a9\u03a9\u03a9"
                                            "\u03a9\u03a9\u03a9\n\u0141", &services));
  const Stream* ap = normal_appearance(doc, {5, 0});
  ASSERT_NE(ap, nullptr);
  const std::string data(as_text(ap->data.copy()));
  // 56 pt of room at 10 pt takes seven capital omegas (0.77 em) a line.
  std::size_t shows = 0;
  // The operands are hex digits, so Tj can only match the operator. Fifteen omegas at seven a line
  // take three lines (7, 7 and 1), and the character after the line break takes the fourth.
  for (std::size_t at = data.find("Tj"); at != std::string::npos; at = data.find("Tj", at + 1)) ++shows;
  EXPECT_EQ(shows, 4u) << data;
  EXPECT_NE(data.find("T*"), std::string::npos) << data;
}

// The first case has no font source at all, the second has one that declines the text. The message
// names only the character that cannot be shown, not the letters around it.
TEST(FormFields, ValuesNoInstalledFontCanShowAreRefusedByTheirCharacters) {
  const text_edit::EditServices services = dejavu_services();
  struct Case {
    const text_edit::EditServices* fonts;
    std::string value;
    std::string error;
  };
  const std::vector<Case> cases{
      {nullptr, "\u0141ukasz", "No installed font can show \"\u0141\" in field 'Name'"},
      {&services, "a \U00013000 b", "No installed font can show \"\U00013000\" in field 'Name'"},
  };
  for (const Case& c : cases) {
    // Only the case with services reads the font file, so the other one runs on any machine.
    if (c.fonts != nullptr && !std::filesystem::exists(kDejaVuSans)) continue;
    Document doc = two_field_form();
    auto set = set_field_value(doc, "Name", c.value, c.fonts);
    ASSERT_FALSE(set) << c.value;
    EXPECT_EQ(set.error().display(), c.error);
    // The refusal must come before the widget is changed, so a failed call leaves no half-made
    // appearance behind.
    EXPECT_EQ(normal_appearance(doc, {5, 0}), nullptr) << c.value;
  }
}

TEST(FormFields, ControlCharactersAreLeftOutOfTheDrawing) {
  Document doc = two_field_form();
  // The literal is split because a hex escape takes in as many hex digits as follow: written in
  // one piece, \x01b would be read as a single character.
  ASSERT_TRUE(set_field_value(doc, "Name", "a\x01" "b\x7f" "c"));
  // Only the drawing drops the control characters; the stored value keeps them, so reading it back
  // gives what was set.
  EXPECT_EQ(field_value(doc, "Name"), "a\x01" "b\x7f" "c");
  const Stream* ap = normal_appearance(doc, {5, 0});
  ASSERT_NE(ap, nullptr);
  EXPECT_NE(as_text(ap->data.copy()).find("(abc) Tj"), std::string::npos) << as_text(ap->data.copy());
}

}  // namespace
}  // namespace parvela::engine::annotations
