// A document opened from an encrypted file is saved under the same
// protection: full saves, incremental updates of signed files, and files
// that only protect their embedded files.
#include "engine/document/protection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/crypto/crypto.h"
#include "engine/document/document.h"
#include "engine/document/encryption.h"
#include "engine/document/writer.h"
#include "tests/support/encrypted_fixture.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

namespace fs = std::filesystem;
using crypto::aes_cbc_encrypt;
using test::pdfinfo_first_page_turned;
using test::qpdf_protection_summary;
using test::run_command;
using test::shell_quote;

// The text is stored without a filter, so a deciphered content stream must equal this string byte
// for byte, and pdftotext must find "Hello Parvela" in it.
const std::string kContent = "BT /F1 24 Tf 72 700 Td (Hello Parvela) Tj ET";

// One page of text; with `signed_form`, a signature field whose value looks
// like a real signature, so loading keeps the bytes for incremental saves.
std::string text_pdf(bool signed_form) {
  test::PdfBuilder b;
  // The form's only field is object 6, whose /V points to the signature dictionary in object 7.
  // Without the form, both objects are left out and the rest of the file is the same.
  b.add(1, signed_form ? "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /SigFlags 3 >> >>"
                       : "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
           "/Contents 5 0 R >>");
  b.add(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.add_stream(5, "", kContent);
  if (signed_form) {
    b.add(6, "<< /FT /Sig /T (Signature1) /V 7 0 R >>");
    // The byte range and the signature contents are made up. The tests never verify the signature,
    // only that the bytes in front of an update stay as they were.
    b.add(7, "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 10 20 30] /Contents <0102030405> >>");
  }
  b.finish_table("/Root 1 0 R");
  return b.text();
}

class Protection : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the first missing tool skips the whole test instead of
    // failing it.
    for (const char* tool : {"qpdf", "pdfinfo", "pdftotext"}) {
      if (!test::have_program(tool)) GTEST_SKIP() << tool << " not installed";
    }
  }
  // Writes the plain file, then has qpdf encrypt it with user password "u" and owner password "o".
  // Both files go into the test's one directory, so each call in a test needs its own name or it
  // overwrites an earlier file.
  fs::path encrypted(const std::string& name, bool signed_form, const std::string& qpdf_args) {
    const fs::path plain = dir_.path() / (name + "-plain.pdf");
    const fs::path out = dir_.path() / (name + ".pdf");
    test::write_file(plain, text_pdf(signed_form));
    // qpdf reads the user password, the owner password and the key length in that order, then
    // options up to the "--". The weak crypto flag lets it write the RC4 cases.
    auto r = run_command("qpdf --allow-weak-crypto --encrypt u o " + qpdf_args + " -- " + shell_quote(plain.string()) +
                         " " + shell_quote(out.string()));
    // Exit code 3 means qpdf gave warnings but still wrote the file. This is EXPECT because ASSERT
    // can't be used in a function that returns a value.
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << r.output;
    return out;
  }
  // Both passwords open the file in qpdf and poppler, page 1 turned by 90.
  void expect_opens_with_both_passwords(const fs::path& file) {
    for (const std::string pw : {"u", "o"}) {
      SCOPED_TRACE(pw);
      auto check = run_command("qpdf --check --password=" + pw + " " + shell_quote(file.string()));
      EXPECT_EQ(check.exit_code, 0) << check.output;
      // pdfinfo takes the two passwords through different options, so each one is tested in its
      // own role.
      const std::string flag = pw == "u" ? "-upw" : "-opw";
      // The page range makes pdfinfo print the rotation of page 1, which the turned check below
      // needs.
      auto info = run_command("pdfinfo -f 1 -l 1 " + flag + " " + pw + " " + shell_quote(file.string()));
      EXPECT_NE(info.output.find("Encrypted:       yes"), std::string::npos) << info.output;
      EXPECT_TRUE(pdfinfo_first_page_turned(info.output)) << info.output;
    }
    // Extracting the text shows that the content stream deciphers correctly, which goes further
    // than the password being accepted.
    auto text = run_command("pdftotext -q -upw u " + shell_quote(file.string()) + " -");
    EXPECT_NE(text.output.find("Hello Parvela"), std::string::npos) << text.output;
    EXPECT_NE(run_command("pdfinfo " + shell_quote(file.string())).exit_code, 0) << "opened without a password";
  }
  test::TempDir dir_{"protection"};
};

TEST_F(Protection, FullSavesKeepTheProtectionUntilItIsRemoved) {
  struct Case {
    std::string name;
    std::string args;
  };
  // RC4 is what qpdf uses at 40 and 128 bits unless AES is asked for, while 256 bits is AES. Each
  // case also restricts printing or changes, so the saved file has more than default permissions
  // to carry over.
  const Case cases[] = {
      {"rc4-40", "40 --print=n"},
      {"rc4-128", "128 --modify=none --print=low"},
      {"aes-128", "128 --use-aes=y --modify=none --print=low"},
      {"aes-256", "256 --modify=none --print=low"},
  };
  for (const Case& c : cases) {
    // Either password must be enough to open, edit and save, and the saved file must still accept
    // both.
    for (const std::string password : {"u", "o"}) {
      SCOPED_TRACE(c.name + " opened with " + password);
      const std::string name = c.name + "-" + password;
      const fs::path in = encrypted(name, false, c.args);
      const Bytes bytes = test::read_file(in);
      auto doc = Document::open(bytes);
      ASSERT_TRUE(doc) << doc.error().display();
      ASSERT_TRUE(decrypt_document(*doc, password));
      // After decrypt_document the two flags differ: the content is readable in memory, yet the
      // document remembers its protection, so a default save enciphers it again.
      EXPECT_TRUE(doc->is_protected());
      EXPECT_FALSE(doc->is_encrypted()) << "decrypted in memory";
      // Page index 0 is page 1 in pdfinfo. Callers of expect_opens_with_both_passwords must make
      // this turn before saving, since it checks for it.
      ASSERT_TRUE(doc->rotate_page(0, 90));

      const fs::path out = dir_.path() / (name + "-saved.pdf");
      auto saved = write(*doc, default_write_options(*doc));
      ASSERT_TRUE(saved) << saved.error().display();
      test::write_file(out, *saved);
      EXPECT_EQ(qpdf_protection_summary(out, "u"), qpdf_protection_summary(in, "u"));
      expect_opens_with_both_passwords(out);
      // The same file identifier, so the same file key.
      auto reread = Document::open(*saved);
      ASSERT_TRUE(reread);
      // At 40 and 128 bits the identifier is hashed into the file key, so under a new one the kept
      // password entries would no longer match "u" and "o". The 256-bit key doesn't depend on it,
      // but the identifier must be kept there too.
      EXPECT_EQ(*reread->trailer.get("ID"), *Document::open(bytes)->trailer.get("ID"));

      // Removing it takes the owner password; then the save is plain.
      Document removed = *doc;
      // A refused password must leave the protection in place, so that the right one can be tried
      // next on the same object.
      EXPECT_EQ(removed.decrypt("wrong").error().display(), "Invalid password");
      EXPECT_TRUE(removed.is_protected());
      ASSERT_TRUE(removed.decrypt("o"));
      EXPECT_FALSE(removed.is_protected());
      const fs::path plain = dir_.path() / (name + "-plain-saved.pdf");
      test::write_file(plain, write(removed, default_write_options(removed)).value());
      EXPECT_NE(qpdf_protection_summary(plain, "").find("File is not encrypted"), std::string::npos);
      // The undo history and stashed tabs keep the bytes decrypted.
      EXPECT_TRUE(Document::open(write(*doc, unprotected_write_options(*doc)).value())->check_content_access());
    }
  }
}

TEST_F(Protection, SignedFilesAreUpdatedIncrementallyUnderTheirProtection) {
  for (const std::string args : {"128 --use-aes=y", "256"}) {
    SCOPED_TRACE(args);
    const fs::path in = encrypted(args == "256" ? "signed-256" : "signed-128", true, args);
    const Bytes bytes = test::read_file(in);
    auto doc = Document::open(bytes);
    ASSERT_TRUE(doc);
    ASSERT_TRUE(decrypt_document(*doc, "u"));
    // Nothing changed: the loaded bytes as they are.
    EXPECT_EQ(write(*doc, default_write_options(*doc)).value(), bytes);
    // The turn comes after the unchanged save has been compared, because from here on a save has
    // something to append.
    ASSERT_TRUE(doc->rotate_page(0, 90));
    auto saved = write(*doc, default_write_options(*doc));
    ASSERT_TRUE(saved) << saved.error().display();
    // This must stop the test on failure: the comparison below reads as many bytes from the saved
    // file as the original has.
    ASSERT_GT(saved->size(), bytes.size());
    // A signature covers byte ranges of the original file, so the update may only add bytes after
    // them.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), saved->begin())) << "not an incremental update";
    const fs::path out = dir_.path() / ("signed-saved-" + std::to_string(saved->size()) + ".pdf");
    test::write_file(out, *saved);
    EXPECT_EQ(qpdf_protection_summary(out, "u"), qpdf_protection_summary(in, "u"));
    expect_opens_with_both_passwords(out);
  }
}

// Only the embedded file is enciphered (under /EFF); strings and streams are
// in the clear. qpdf accepts the handler and the password.
TEST_F(Protection, EmbeddedFileProtectionOpensWithoutAPassword) {
  // The identifier, owner entry and permissions all go into the key, so the same values must
  // appear again in the /Encrypt dictionary and the trailer. The owner entry is just filler, not
  // made from an owner password, so only "u" is used with this file.
  const Bytes id(16, 0x5A);
  const Bytes o(32, 0x33);
  // As 32 bits, -4 is 0xFFFFFFFC, every bit set but the lowest two. It must match the /P written
  // below.
  const std::int32_t p = -4;
  // The key length here is in bytes: 16 bytes are the 128 bits given as /Length in the /Encrypt
  // dictionary.
  const Bytes key = compute_file_key(as_bytes("u"), o, p, id, 16, 4, true);
  const std::string attachment = "the secret attachment";
  // The object number and generation go into the key, so these bytes decipher only as object 8,
  // generation 0.
  const Bytes sealed = aes_cbc_encrypt(object_key(key, 8, 0, true), as_bytes(attachment)).value();
  auto hex = [](ByteSpan b) { return "<" + hex_upper(b) + ">"; };

  test::PdfBuilder b;
  // The attachment is reached from the name tree through file specification 7 to stream 8.
  b.add(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a.txt) 7 0 R] >> >> >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
           "/Contents 5 0 R >>");
  b.add(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.add_stream(5, "", kContent);
  b.add(7, "<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 8 0 R >> >>");
  b.add_stream(8, "/Type /EmbeddedFile", as_text(sealed));
  // A stream that names its own crypt filter.
  const std::string note = "a note under its own filter";
  // Its own /Crypt filter overrides the /Identity default for streams, so this stream is
  // enciphered while page content stays clear. The key is made for object 10.
  b.add_stream(10, "/Filter /Crypt /DecodeParms << /Name /StdCF >>",
               as_text(aes_cbc_encrypt(object_key(key, 10, 0, true), as_bytes(note)).value()));
  // /StmF and /StrF leave streams and strings alone, and /EFF applies the AES filter to embedded
  // files. The /U value is computed from the key, which is how a reader can tell that "u" is
  // right.
  b.add(9, "<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /AESV2 /AuthEvent /EFOpen "
           "/Length 16 >> >> /StmF /Identity /StrF /Identity /EFF /StdCF /O " + hex(o) + " /U " +
               hex(compute_u_value(key, id)) + " /P -4 >>");
  b.finish_table("/Root 1 0 R /Encrypt 9 0 R /ID [" + hex(id) + " " + hex(id) + "]");
  const fs::path file = dir_.path() / "efopen.pdf";
  test::write_file(file, b.text());
  // Checks the handmade file with qpdf first, so a mistake in building it isn't taken for an
  // engine failure.
  auto check = run_command("qpdf --check --password=u " + shell_quote(file.string()));
  ASSERT_EQ(check.exit_code, 0) << check.output;

  auto doc = Document::open(test::read_file(file));
  ASSERT_TRUE(doc);
  EXPECT_TRUE(opens_without_password(*doc));
  // The empty password isn't the file's password, but it is accepted here because the page content
  // needs no key.
  auto opened = decrypt_document(*doc, "");
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_FALSE(opened->owner_authenticated);
  EXPECT_TRUE(doc->check_content_access());
  EXPECT_EQ(as_text(doc->object({5, 0}).as_stream()->data.copy()), kContent);
  EXPECT_EQ(doc->object({8, 0}).as_stream()->data, sealed) << "the attachment waits for its password";

  // Saved with its protection, the attachment still opens with the password.
  const Bytes saved = write(*doc, default_write_options(*doc)).value();
  const fs::path out = dir_.path() / "efopen-saved.pdf";
  test::write_file(out, saved);
  check = run_command("qpdf --check --password=u " + shell_quote(out.string()));
  EXPECT_EQ(check.exit_code, 0) << check.output;
  auto reread = Document::open(saved);
  ASSERT_TRUE(reread);
  EXPECT_TRUE(opens_without_password(*reread));
  ASSERT_TRUE(reread->decrypt("u"));
  // Getting the plain text back also shows that the save didn't encipher the sealed bytes a second
  // time; one decryption would then not have been enough.
  EXPECT_EQ(as_text(reread->object({8, 0}).as_stream()->data.copy()), attachment);

  // Removing the protection needs the password, and deciphers the attachment.
  Document removed = *doc;
  // The failed attempt must not touch the data: the stream is still sealed afterwards, and the
  // right password then works on the same copy.
  EXPECT_FALSE(removed.decrypt("wrong"));
  EXPECT_EQ(removed.object({8, 0}).as_stream()->data, sealed);
  ASSERT_TRUE(removed.decrypt("u"));
  EXPECT_EQ(as_text(removed.object({8, 0}).as_stream()->data.copy()), attachment);
  EXPECT_FALSE(removed.is_protected());
  // With the password, a stream under its own crypt filter is read, and
  // saved under that filter again.
  auto keyed = Document::open(test::read_file(file));
  ASSERT_TRUE(keyed);
  // Opening with "u" instead of the empty password supplies the key that object 10 needs.
  ASSERT_TRUE(decrypt_document(*keyed, "u"));
  EXPECT_EQ(as_text(keyed->object({10, 0}).as_stream()->data.copy()), note);
  const Bytes keyed_saved = write(*keyed, default_write_options(*keyed)).value();
  EXPECT_EQ(as_text(keyed_saved).find(note), std::string::npos) << "saved in the clear";
  test::write_file(dir_.path() / "keyed-saved.pdf", keyed_saved);
  check = run_command("qpdf --check --password=u " + shell_quote((dir_.path() / "keyed-saved.pdf").string()));
  EXPECT_EQ(check.exit_code, 0) << check.output;
  auto keyed_back = open_with_password(keyed_saved, "u");
  ASSERT_TRUE(keyed_back);
  // The round trip must keep object 10 under its number, even though nothing in the catalog refers
  // to it.
  EXPECT_EQ(as_text(keyed_back->object({10, 0}).as_stream()->data.copy()), note);

  // A file whose pages are enciphered still asks.
  auto locked = Document::open(test::read_file(encrypted("locked", false, "256")));
  ASSERT_TRUE(locked);
  // Here qpdf enciphered the page content as well, so the empty password is refused, unlike with
  // the attachment-only file.
  EXPECT_FALSE(opens_without_password(*locked));
  EXPECT_EQ(decrypt_document(*locked, "").error().display(), "Invalid password");
}

}  // namespace
}  // namespace parvela::engine
