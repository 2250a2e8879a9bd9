// Image signatures and stamps on the open document, with undo; and the
// store of saved signature pictures.
#include "app/commands/signature_images.h"

#include <gtest/gtest.h>

#include "app/commands/signing.h"
#include "app/commands/tabs.h"
#include "app/commands/undo.h"
#include "platform/base64.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

std::string b64(const std::vector<unsigned char>& bytes) { return platform::base64_encode(bytes); }

// A three-page document without a path, so valid page indices are 0 to 2. The dirty flag is
// cleared after the install so that a test can tell whether its own command set it.
struct Fixture {
  AppState state;
  Fixture() {
    auto doc = engine::Document::open(test::to_bytes(test::simple_pdf(3)));
    EXPECT_TRUE(doc.has_value());
    EXPECT_TRUE(install_document_tab(state, std::move(*doc), std::nullopt, std::nullopt).has_value());
    state.dirty->store(false);
  }
  std::size_t undo_depth() { return state.undo_stack->lock()->size(); }
  std::size_t placed() { return state.image_signatures->lock()->size(); }
};

// Valid arguments that the refusal cases then spoil one field at a time. The picture is 2 x 1
// pixels: colour takes three bytes a pixel, 6 in all, and alpha one byte a pixel, 2 in all, with
// the second pixel fully transparent.
ImageSignatureArgs picture(std::vector<std::uint64_t> pages) {
  ImageSignatureArgs a;
  a.page_indices = std::move(pages);
  a.x = 50;
  a.y = 60;
  a.width = 120;
  a.height = 40;
  a.img_width = 2;
  a.img_height = 1;
  a.rgb_base64 = b64({0, 0, 0, 10, 20, 30});
  a.alpha_base64 = b64({255, 0});
  return a;
}

TEST(ImageSignatureCommand, RefusalsChangeNothing) {
  Fixture f;
  struct Case {
    ImageSignatureArgs args;
    std::string error_start;
  };
  ImageSignatureArgs unpadded = picture({0});
  // The same six colour bytes as in picture(), written out as text. Dropping the last character
  // leaves 7, which is no multiple of four, so decoding fails before any size is compared.
  unpadded.rgb_base64 = "AAAAChQe";
  unpadded.rgb_base64.pop_back();
  ImageSignatureArgs short_rgb = picture({0});
  // A width of 3 asks for 3 x 1 x 3 = 9 colour bytes where 6 are given. The alpha is now one byte
  // short too, but the colour size is reported, so it is checked first.
  short_rgb.img_width = 3;
  ImageSignatureArgs bad_alpha = picture({0});
  bad_alpha.alpha_base64 = b64({255});
  // Page 0 exists and page 3 does not. One bad index refuses the whole call, and the checks after
  // the loop show that page 0 was not stamped either.
  ImageSignatureArgs past_end = picture({0, 3});
  for (const Case& c : {Case{unpadded, "Invalid RGB base64: "},
                        Case{short_rgb, "RGB data size mismatch: got 6 expected 9 (3x1)"},
                        Case{bad_alpha, "Alpha data size mismatch: got 1 expected 2"},
                        Case{picture({}), "No page given for the signature"},
                        Case{past_end, "Invalid page index: 3 (document has 3 pages)"}}) {
    auto r = add_image_signature(f.state, c.args);
    ASSERT_FALSE(r.has_value()) << c.error_start;
    // rfind with position 0 tests for a prefix, which leaves the decoder's own detail after
    // "Invalid RGB base64: " open.
    EXPECT_EQ(r.error().message.rfind(c.error_start, 0), 0u) << r.error().message;
  }
  EXPECT_EQ(f.undo_depth(), 0u);
  EXPECT_EQ(f.placed(), 0u);
  EXPECT_FALSE(f.state.dirty->load());
}

// The list of placed signatures has to move with the document through undo and redo; otherwise
// has_any_signatures would report a picture that is no longer on the page.
TEST(ImageSignatureCommand, UndoAndRedoCarryTheRecord) {
  Fixture f;
  ImageSignatureArgs a = picture({0, 2});
  ASSERT_TRUE(add_image_signature(f.state, a).has_value());
  ASSERT_EQ(f.placed(), 1u);
  {
    // Takes a copy, so the lock lasts for this statement alone. picture() gives no signer, hence
    // "Unknown", and one record covers both pages.
    const auto record = f.state.image_signatures->lock()->front();
    EXPECT_EQ(record.signer_name, "Unknown");
    EXPECT_EQ(record.page_indices, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_EQ(record.signed_at.rfind("Signed at ", 0), 0u);
  }
  EXPECT_TRUE(*has_any_signatures(f.state));
  ASSERT_TRUE(undo(f.state).has_value());
  EXPECT_EQ(f.placed(), 0u);
  EXPECT_FALSE(*has_any_signatures(f.state));
  ASSERT_TRUE(redo(f.state).has_value());
  EXPECT_EQ(f.placed(), 1u);
  // An edit made after the placement keeps the record on its own undo.
  ASSERT_TRUE(add_signature_stamp(f.state, 1, 10, 10, 100, 40, "A", "").has_value());
  ASSERT_TRUE(undo(f.state).has_value());
  EXPECT_EQ(f.placed(), 1u);
}

// Indices count from zero, so 3 is the first one past the end of three pages.
TEST(SignatureStampCommand, PageOutOfRangeIsRefused) {
  Fixture f;
  auto r = add_signature_stamp(f.state, 3, 10, 10, 100, 40, "A", "B");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Invalid page index");
  EXPECT_EQ(f.undo_depth(), 0u);
}

TEST(SignedAtText, ClockTimeOfDay) {
  EXPECT_EQ(signed_at_text(0), "Signed at 00:00 UTC");
  // Three whole days drop out and leave 13:07:59. The seconds are cut off, not rounded up to
  // 13:08.
  EXPECT_EQ(signed_at_text(86400 * 3 + 13 * 3600 + 7 * 60 + 59), "Signed at 13:07 UTC");
  EXPECT_EQ(signed_at_text(std::nullopt), "Unknown time");
}

// Gives each test its own empty store. dir is declared before folder and lives as long as the
// store, since folder is made from its path.
struct Store {
  test::TempDir dir{"signature-store"};
  fs::path folder;
  Store() {
    auto f = signature_images_dir(dir.path());
    EXPECT_TRUE(f.has_value());
    folder = *f;
  }
};

// All three saves carry the time 1000, so the ids collide: the first gets "sig-1000", the next two
// the suffixes -1 and -2. A blank name is replaced by a numbered one, here 2 because one entry is
// already saved, while " x " keeps its spaces.
TEST(SignatureStore, SaveListLoadRenameDelete) {
  Store s;
  if (test::linux_only_or_skip("POSIX file modes")) {
    EXPECT_EQ(fs::status(s.folder).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  EXPECT_TRUE(list_saved_signatures(s.folder)->empty());
  const std::string png = b64({0x89, 'P', 'N', 'G', 1, 2, 3});
  auto first = save_signature_image(s.folder, "Mine", png, 10, 5, 1000);
  auto second = save_signature_image(s.folder, "   ", png, 10, 5, 1000);
  auto third = save_signature_image(s.folder, " x ", png, 10, 5, 1000);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->id, "sig-1000");
  EXPECT_EQ(second->id, "sig-1000-1");
  EXPECT_EQ(second->name, "Signature 2");
  EXPECT_EQ(third->id, "sig-1000-2");
  EXPECT_EQ(third->name, " x ");
  auto listed = *list_saved_signatures(s.folder);
  ASSERT_EQ(listed.size(), 3u);
  // The latest save is listed first, which puts "sig-1000" at index 2 for the rename check below.
  EXPECT_EQ(listed[0].id, "sig-1000-2");
  EXPECT_EQ(*load_signature_image(s.folder, "sig-1000"), png);
  ASSERT_TRUE(rename_signature_image(s.folder, "sig-1000", "Renamed").has_value());
  // Renaming an id that is not in the index succeeds without effect, and so does deleting one
  // further down.
  ASSERT_TRUE(rename_signature_image(s.folder, "sig-none", "X").has_value());
  EXPECT_EQ(list_saved_signatures(s.folder)->at(2).name, "Renamed");
  ASSERT_TRUE(delete_signature_image(s.folder, "sig-1000").has_value());
  ASSERT_TRUE(delete_signature_image(s.folder, "sig-none").has_value());
  EXPECT_FALSE(fs::exists(s.folder / "sig-1000.png"));
  EXPECT_EQ(list_saved_signatures(s.folder)->size(), 2u);
  EXPECT_EQ(save_signature_image(s.folder, "", "AAA", 1, 1, 5).error().message.rfind("Invalid PNG base64: ", 0), 0u);
  // The id is well formed but has no picture, so the failure comes from reading the file and not
  // from the id check.
  EXPECT_EQ(load_signature_image(s.folder, "sig-404").error().message.rfind("Cannot read signature: ", 0), 0u);
}

// An id becomes part of a file name, so separators, dots and the empty string are refused before
// the disk is touched. "sig.1" shows that a single dot is enough, even where it leads to no other
// folder.
TEST(SignatureStore, IdsNamingOtherFilesAreRefused) {
  Store s;
  test::write_file(s.dir.path() / "x.png", std::string_view("outside"));
  for (const std::string id : {"../x", "a/b", ".", "..", "a\\b", "", "sig.1"}) {
    EXPECT_EQ(load_signature_image(s.folder, id).error().message, "Invalid signature id") << id;
    EXPECT_EQ(delete_signature_image(s.folder, id).error().message, "Invalid signature id") << id;
  }
  EXPECT_TRUE(fs::exists(s.dir.path() / "x.png"));
  // A refused delete must not write an index as a side effect.
  EXPECT_FALSE(fs::exists(s.folder / kSignatureIndexFile));
}

TEST(SignatureStore, DamagedIndexIsKeptAsBackup) {
  Store s;
  // The text ends inside its first entry and the folder holds no pictures, so nothing can be
  // recovered and the list is empty. The save that follows must keep these bytes in the backup
  // before it writes a new index.
  test::write_file(s.folder / kSignatureIndexFile, std::string_view("[{\"id\": \"sig-1\", \"name\": "));
  EXPECT_TRUE(list_saved_signatures(s.folder)->empty());
  ASSERT_TRUE(save_signature_image(s.folder, "New", b64({1}), 1, 1, 7).has_value());
  EXPECT_EQ(test::read_file(s.folder / "index.json.bak"), test::to_bytes("[{\"id\": \"sig-1\", \"name\": "));
  EXPECT_EQ(list_saved_signatures(s.folder)->size(), 1u);
  // A sound index is replaced without a backup of it.
  ASSERT_TRUE(rename_signature_image(s.folder, "sig-7", "Other").has_value());
  EXPECT_EQ(test::read_file(s.folder / "index.json.bak"), test::to_bytes("[{\"id\": \"sig-1\", \"name\": "));
}

// A damaged index keeps the entries that still read, and the images it no
// longer lists come back, newest first, with numbered names and the sizes
// their PNG headers give.
TEST(SignatureStore, DamagedIndexKeepsWhatReadsAndFindsTheImages) {
  Store s;
  const auto png = [](std::uint32_t w, std::uint32_t h) {
    // Just the start of a PNG: the signature, the length 13 of the first chunk, its type IHDR,
    // then width and height with the high byte first. Nothing follows, so the sizes have to be
    // read from these 24 bytes without decoding a picture.
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {w, h})
      for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
    return b;
  };
  // The text after "sig-" is also passed as the creation time, so id and time agree. Saving
  // "sig-300" at 300 yields that very id.
  for (const char* id : {"sig-300", "sig-200", "sig-100", "sig-50"}) {
    ASSERT_TRUE(save_signature_image(s.folder, id, platform::base64_encode(png(30, 10)), 30, 10,
                                     std::stoull(id + 4)));
  }
  test::write_file(s.folder / "sig-250.png", png(64, 16));  // never indexed: stays out of a sound index
  test::write_file(s.folder / "notes.txt", std::string_view("x"));
  // Each row pairs an index text with the expected "id:name" list. Numbering of found pictures
  // starts after the entries that still read: in the first row "Top" and "Low" survive, so
  // sig-250, sig-200 and sig-100 become 3, 4 and 5. The damaged entry for sig-200 loses its name
  // but not its picture.
  const std::string cases[][2] = {
      // An entry of the wrong shape between sound ones.
      {R"([{"id":"sig-300","name":"Top","width":30,"height":10,"created_at":300},)"
       R"({"id":"sig-200","name":5},)"
       R"({"id":"sig-50","name":"Low","width":30,"height":10,"created_at":50}])",
       "sig-300:Top sig-250:Signature 3 sig-200:Signature 4 sig-100:Signature 5 sig-50:Low"},
      // A file cut short after its first entry.
      {R"([{"id":"sig-300","name":"Top","width":30,"height":10,"created_at":300},{"id":"sig-2)",
       "sig-300:Top sig-250:Signature 2 sig-200:Signature 3 sig-100:Signature 4 sig-50:Signature 5"},
      // Not JSON at all.
      {"\x01garbage", "sig-300:Signature 1 sig-250:Signature 2 sig-200:Signature 3 sig-100:Signature 4 sig-50:Signature 5"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    test::write_file(s.folder / kSignatureIndexFile, std::string_view(text));
    const SignatureIndex listed = list_saved_signatures(s.folder).value();
    std::string got;
    for (const SignatureMeta& m : listed) {
      got += (got.empty() ? "" : " ") + m.id + ":" + m.name;
      // This picture is in none of the index texts, so its size must come from the PNG header and
      // its time from the number in its id.
      if (m.id == "sig-250") {
        EXPECT_EQ(std::pair(m.width, m.height), std::pair(64u, 16u));
        EXPECT_EQ(m.created_at, 250u);
      }
    }
    EXPECT_EQ(got, want);
  }
  // The first write after a damaged read keeps every entry.
  ASSERT_TRUE(rename_signature_image(s.folder, "sig-100", "Found"));
  EXPECT_EQ(list_saved_signatures(s.folder)->size(), 5u);
  // In newest-first order, 300, 250, 200, 100, 50, sig-100 stands at index 3. The new name shows
  // that a picture found again can be renamed like an indexed one.
  EXPECT_EQ(list_saved_signatures(s.folder)->at(3).name, "Found");
}

}  // namespace
}  // namespace parvela::app
