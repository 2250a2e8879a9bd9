/*
 * Tests the value types the parser builds on: dictionaries and their keys, lookups on objects, the
 * order of object ids and the wording of errors. Dictionary order is by unsigned bytes, and
 * DictKey must keep to it whichever way it stores its text. Lookups that find nothing, or a value
 * of another type, give null or nullopt rather than an error.
 */
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace parvela::engine {
namespace {

using namespace std::string_literals;

TEST(Dictionary, IteratesInUnsignedByteOrderAndReplacesKeys) {
  Dictionary d;
  d.set("B", Object::integer(1));
  d.set("AB", Object::integer(2));
  d.set("A", Object::integer(3));
  d.set("\xE9", Object::integer(4));  // high bytes sort after ASCII
  d.set("A", Object::integer(5));
  std::vector<std::string> keys;
  for (auto& [k, v] : d) keys.push_back(k.str());
  // A prefix sorts before the longer key, and the second set of A replaced its value without
  // adding an entry.
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "AB", "B", "\xE9"}));
  EXPECT_EQ(d.get("A")->as_integer(), 5);
  EXPECT_EQ(d.get("a"), nullptr);
  EXPECT_TRUE(d.erase("AB"));
  EXPECT_FALSE(d.erase("AB"));
}

// Keys take one of three forms by their length and whether the name is a
// common one; each must read back, copy, move and order as its text.
TEST(DictKey, EveryFormReadsCopiesAndOrdersAsItsText) {
  // The lengths sit at the edges between forms: seven bytes are kept in place, eight are owned,
  // and one byte added to the common name Resources makes it owned. The s suffix keeps the text
  // after the embedded NUL, which a plain literal would lose.
  const std::vector<std::string> texts = {
      "",        "F1",          "Type\0x"s,      "abcdefg",          // kept in place
      "Resources", "MediaBox",  "StructParents",                      // common names
      "abcdefgh", "PTEX.FileName", std::string(300, '\xE9'), "Resourcesx"};  // owned
  std::vector<DictKey> keys(texts.begin(), texts.end());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(keys[i].view(), texts[i]);
    DictKey copy = keys[i];
    EXPECT_EQ(copy, texts[i]);
    DictKey moved = std::move(copy);
    EXPECT_EQ(moved.view(), texts[i]);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from key is empty
    for (std::size_t j = 0; j < texts.size(); ++j) {
      // Assigns each form over each other one, so whatever the target held before must be replaced
      // properly, be it in place, common or owned.
      DictKey assigned = keys[j];
      assigned = keys[i];
      EXPECT_EQ(assigned.view(), texts[i]);
      EXPECT_EQ(keys[i] == keys[j], texts[i] == texts[j]);
      // std::string_view compares chars as unsigned, so \xE9 sorts after the ASCII texts here as
      // well.
      EXPECT_EQ(keys[i] < keys[j], std::string_view(texts[i]) < std::string_view(texts[j]));
    }
  }
}

TEST(Object, DictLookupsFollowTheVariant) {
  Dictionary d;
  d.set("Type", Object::name("Page"));
  // A string, not a name: dict_get_name must refuse it though the key exists.
  d.set("Kind", Object::string("Pages"));
  Object dict = Object::dictionary(d);
  Object stream = Object::stream(d, Bytes{1, 2});
  EXPECT_EQ(dict.dict_get_name("Type"), "Page");
  EXPECT_EQ(stream.dict_get_name("Type"), "Page");
  EXPECT_EQ(dict.dict_get("type"), nullptr);
  EXPECT_EQ(dict.dict_get_name("Kind"), std::nullopt);
  // Objects without a dictionary answer as if the key were absent, so callers can look up without
  // checking the type first.
  for (const Object& o : {Object::array({}), Object::integer(3), Object()}) {
    EXPECT_EQ(o.dict_get("Type"), nullptr);
    EXPECT_EQ(o.dict_get_name("Type"), std::nullopt);
  }
  EXPECT_TRUE(Object::null_ref().is_null());
}

TEST(ObjectId, OrdersByNumberThenGeneration) {
  EXPECT_LT((ObjectId{3, 0}), (ObjectId{3, 1}));
  // The higher generation on the left must not outweigh the lower number.
  EXPECT_LT((ObjectId{3, 1}), (ObjectId{4, 0}));
}

TEST(PdfError, DisplayTexts) {
  struct Case {
    PdfError error;
    std::string want;
  };
  // The texts are compared whole, so any change of wording in display() must be made here too.
  // Numbers appear as passed in: page index 5 stays 5.
  const Case cases[] = {
      {PdfError::object_not_found({12, 0}), "Object not found: 12 0 obj"},
      {PdfError::page_index(5, 3), "Invalid page index: 5 (document has 3 pages)"},
      {PdfError::other("pages_per_chunk must be > 0"), "pages_per_chunk must be > 0"},
      {PdfError::parse(17, "Expected digits"), "PDF parse error at byte offset 17: Expected digits"},
      {PdfError::type_mismatch("dictionary", "array"), "Invalid object type: expected dictionary, found array"},
      {PdfError::no_pages(),
       "Document has no pages \xE2\x80\x94 the page tree is empty or could not be resolved"},
      {PdfError::not_decrypted(),
       "Document content is encrypted but has not been decrypted \xE2\x80\x94 call decrypt() first"},
      {PdfError::render(2, "boom"), "Page 2 could not be rendered: boom"},
      {PdfError::invalid_header(), "Invalid PDF header: expected %PDF-x.y"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.want);
}

}  // namespace
}  // namespace parvela::engine
