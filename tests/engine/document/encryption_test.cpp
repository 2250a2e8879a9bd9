/*
 * Checks PDF encryption and decryption from the ciphers up to whole documents. The primitive tests
 * compare digests, ciphers, key derivation and password preparation with fixed values, and md5sum
 * where it is installed. The file tests build a one-page PDF in memory, let qpdf, hand-made
 * dictionaries or encrypt_document encipher it, then decrypt it and compare text, strings,
 * metadata and object maps with the plain original. qpdf and pdftotext act as independent judges,
 * so a mistake made the same way in both our encrypting and our decrypting still shows. Documents
 * are changed in place by encrypting and decrypting, which is why the tests reopen or copy them
 * before another attempt.
 */
#include "engine/document/encryption.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "engine/crypto/crypto.h"
#include "engine/document/document.h"
#include "engine/document/writer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

namespace fs = std::filesystem;
using crypto::aes_cbc_decrypt;
using crypto::aes_cbc_encrypt;
using crypto::md5;
using crypto::rc4;
using test::run_command;
using test::shell_quote;

// Lowers only A to F in hex_upper's output, because md5sum and the expected values in the tables
// are written in lower case.
std::string hex(ByteSpan bytes) {
  std::string out = hex_upper(bytes);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return out;
}

// The two as_bytes calls view the same characters, so the begin and end iterators form one valid
// range.
Bytes bytes_of(std::string_view s) { return Bytes(as_bytes(s).begin(), as_bytes(s).end()); }

const std::string kMetadataXml = "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'/><?xpacket end='r'?>";

// 80 bytes long, so run_length stores it as a single run. The uncompressed operators also let a
// test compare the decoded stream byte for byte.
const std::string kContent = "BT /F1 24 Tf 72 700 Td (Hello Parvela) Tj 0 -30 Td (A second line of text) Tj ET";

// Encodes with literal runs only, so the output is slightly longer than the input: kContent's 80
// bytes become the length byte 79, the 80 bytes and the end marker 128, 82 in all. Empty input
// gives the end marker alone.
std::string run_length(std::string_view data) {
  std::string out;
  for (std::size_t at = 0; at < data.size(); at += 128) {
    const std::string_view run = data.substr(at, 128);
    // A length byte L from 0 to 127 means that L + 1 literal bytes follow. Runs hold 1 to 128
    // bytes here, so the value stays in that range and never meets the end marker 128.
    out.push_back(static_cast<char>(run.size() - 1));
    out.append(run);
  }
  out.push_back(static_cast<char>(128));
  return out;
}

// Catalog, page tree, page and font (objects 1 to 4) of the one-page
// fixtures; the page's content is object 5 and the metadata object 6.
void add_page_objects(test::PdfBuilder& b) {
  // The references to objects 5 and 6 dangle until the caller adds them, so a fixture has to
  // supply both the content and the metadata stream.
  b.add(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
           "/Contents 5 0 R >>");
  b.add(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
}

// A one-page document with text, an Info string and a metadata stream: every
// kind of object that encryption touches.
std::string plain_pdf() {
  test::PdfBuilder b;
  add_page_objects(b);
  // RunLength never fails, so decoding it before decryption would lose it.
  b.add_stream(5, "/Filter /RunLengthDecode", run_length(kContent));
  b.add_stream(6, "/Type /Metadata /Subtype /XML", kMetadataXml);
  // The title is the string that the tests look for after decryption, since strings are enciphered
  // separately from streams.
  b.add(7, "<< /Title (Quarterly figures) /Producer (test) >>");
  b.finish_table("/Root 1 0 R /Info 7 0 R");
  return b.text();
}

// The final "-" sends the text to standard output, where it is captured. An empty password adds no
// -upw option, so the file is then read just as a plain file would be.
std::string pdftotext(const fs::path& file, const std::string& password = "") {
  std::string cmd = "pdftotext -q ";
  if (!password.empty()) cmd += "-upw " + shell_quote(password) + " ";
  return test::run_tool(cmd + shell_quote(file.string()) + " -").output;
}

// Returns null for a document without pages or a page without /Contents, so callers assert on the
// pointer first. The stream belongs to the document: use it before the object map is changed or
// moved away.
const Stream* first_page_content(const Document& doc) {
  const auto pages = doc.page_ids();
  if (pages.empty()) return nullptr;
  const Object* contents = doc.object(pages[0]).dict_get("Contents");
  return contents ? doc.resolve(*contents).as_stream() : nullptr;
}

// A missing metadata entry or a non-stream gives an empty string, so a comparison with
// kMetadataXml fails instead of crashing. The std::string is built in the same expression as the
// copied bytes, before that temporary goes away.
std::string metadata_of(const Document& doc) {
  const Object& catalog = doc.object(doc.root);
  const Object* ref = catalog.dict_get("Metadata");
  if (!ref) return {};
  const Stream* s = doc.resolve(*ref).as_stream();
  return s ? std::string(as_text(s->data.copy())) : std::string();
}

// Shared ground for the tests that need qpdf and pdftotext. GoogleTest makes a new fixture object
// for each test, so the plain file is written again every time and no test sees another's output.
class EncryptionFiles : public ::testing::Test {
 protected:
  // When a tool is missing this returns before anything is written, leaving plain_ and plain_text_
  // empty.
  void SetUp() override {
    if (!test::programs_or_skip({"qpdf", "pdftotext"})) return;
    plain_ = dir_.path() / "plain.pdf";
    test::write_file(plain_, plain_pdf());
    plain_text_ = pdftotext(plain_);
    // Without this check an extraction that yields nothing would make later comparisons with
    // plain_text_ pass on two empty strings. A fatal failure here also keeps the test body from
    // running.
    ASSERT_NE(plain_text_.find("Hello Parvela"), std::string::npos);
  }

  // Runs qpdf; exit code 3 means warnings only.
  std::string qpdf(const std::string& args) {
    // EXPECT rather than ASSERT, because ASSERT returns from the function without a value and this
    // one has to return a string. A failed qpdf run is therefore recorded and the test goes on.
    auto r = run_command("qpdf " + args);
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << args << "\n" << r.output;
    return r.output;
  }

  // Our decryption written back as a plain file, and its text.
  std::string decrypted_text(const Document& doc, const std::string& name) {
    // The text is extracted without a password, so the comparison also shows that the rewritten
    // file no longer needs one.
    fs::path out = dir_.path() / name;
    test::write_file(out, write_full(doc));
    return pdftotext(out);
  }

  test::TempDir dir_{"encryption"};
  fs::path plain_;
  // Text of the unencrypted file, the reference that decrypted files are compared with.
  std::string plain_text_;
};

// ---- Ciphers and digests ---------------------------------------------------

TEST(EncryptionPrimitives, Md5MatchesReferenceDigests) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The empty message and "abc" fit in one 64-byte block with their padding. The 80-digit message
  // does not, so it also covers the state carried from block to block.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(md5(as_bytes(c.in))), c.want) << c.in;

  // Every length around the 56- and 64-byte block edges, against md5sum.
  if (!test::programs_or_skip({"md5sum"})) return;
  test::TempDir dir("md5");
  std::string data;
  std::string want;
  for (int len = 0; len <= 130; ++len) {
    // The file is written before the next byte is appended, so the file named 1000 + len holds
    // exactly len bytes, starting with an empty one. The offset gives all names four digits.
    test::write_file(dir.path() / std::to_string(1000 + len), data);
    data.push_back(static_cast<char>(len * 37 + 11));
  }
  const std::string sums = test::run_tool("cd " + shell_quote(dir.path().string()) + " && md5sum *").output;
  // The same bytes are built again with the same formula, 11, 48, 85 and so on modulo 256.
  // Changing the formula in one loop only would break every comparison but that of the empty
  // message.
  data.clear();
  for (int len = 0; len <= 130; ++len) {
    // md5sum prints 32 hex digits, two spaces and the name. Searching for the spaces, the name and
    // the newline finds the whole line ending, and the digest is the 32 characters just before it.
    const std::string line = "  " + std::to_string(1000 + len) + "\n";
    const auto at = sums.find(line);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(hex(md5(as_bytes(data))), sums.substr(at - 32, 32)) << "length " << len;
    data.push_back(static_cast<char>(len * 37 + 11));
  }
}

TEST(EncryptionPrimitives, Rc4KnownVectorAndRoundTrip) {
  EXPECT_EQ(hex(rc4(as_bytes("Key"), as_bytes("Plaintext"))), "bbf316e8d940af0ad3");
  EXPECT_EQ(hex(rc4(as_bytes("Secret"), as_bytes("Attack at dawn"))), "4543cb48deea40ac797757fb1333");
  Bytes data = bytes_of("some data to hide");
  // RC4 combines the data with a keystream by exclusive or, so the same call both enciphers and
  // deciphers.
  EXPECT_EQ(rc4(as_bytes("k1234"), rc4(as_bytes("k1234"), data)), data);
}

TEST(EncryptionPrimitives, AesSizesRoundTripAndErrors) {
  const Bytes key16(16, 7);
  const Bytes key32(32, 9);
  for (const Bytes* key : {&key16, &key32}) {
    auto empty = aes_cbc_encrypt(*key, {});
    ASSERT_TRUE(empty);
    // The 16-byte IV comes first, and padding is always added: empty input still gets a full
    // padding block, 16 + 16 = 32 bytes.
    EXPECT_EQ(empty->size(), 32u);
    Bytes block(16, 'x');
    auto one = aes_cbc_encrypt(*key, block);
    auto again = aes_cbc_encrypt(*key, block);
    ASSERT_TRUE(one && again);
    // A whole block of data gets another whole block of padding, so this is 16 for the IV, 16 for
    // the data and 16 for the padding.
    EXPECT_EQ(one->size(), 48u);
    EXPECT_NE(*one, *again) << "every IV must be fresh";
    EXPECT_EQ(aes_cbc_decrypt(*key, *one).value(), block);
    EXPECT_EQ(aes_cbc_decrypt(*key, *empty).value(), Bytes{});
  }

  struct Case {
    std::size_t key_length;
    std::size_t data_length;
    std::string want;
  };
  // 15 bytes cannot hold the IV; 16 hold it but leave no block to carry padding; 40 leave 24,
  // which is not a multiple of 16. The last case has a valid data length, so the key length alone
  // causes its error.
  const Case cases[] = {
      {16, 15, "AES ciphertext too short (need IV)"},
      {16, 16, "AES-128 decryption/padding error"},
      {32, 16, "AES-256 decryption/padding error"},
      {16, 40, "AES-128 decryption/padding error"},
      {10, 32, "Unsupported AES key length: 10"},
  };
  for (const auto& c : cases) {
    auto r = aes_cbc_decrypt(Bytes(c.key_length, 1), Bytes(c.data_length, 2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.want);
  }
  // A block that decrypts to a bad pad byte.
  Bytes bad = aes_cbc_encrypt(key16, Bytes(16, 'x')).value();
  // Keeps the IV and the first cipher block, which decrypts to sixteen 'x' bytes. The last one is
  // 120, beyond the 1 to 16 that a padding byte may hold.
  bad.resize(32);
  EXPECT_FALSE(aes_cbc_decrypt(key16, bad)) << "the padding block was cut off";
}

TEST(EncryptionPrimitives, KeyDerivationEdges) {
  // Passwords longer than 32 bytes are cut to 32; an empty one becomes the complete 32-byte
  // padding string, as the next check shows.
  EXPECT_EQ(pad_password(Bytes(40, 'a')), Bytes(32, 'a'));
  EXPECT_EQ(hex(pad_password({})), "28bf7f20dcef9844d386e1df6054b3f17c49251d70ecaeea260402c5bb9e582a");

  const Bytes o(32, 0x11);
  const Bytes id(16, 0x22);
  // The last argument must not change the key in revisions 2 and 3, but must change it in revision
  // 4. Mixing it in too early would derive wrong keys for older files.
  for (int revision : {2, 3}) {
    EXPECT_EQ(compute_file_key(as_bytes("pw"), o, -4, id, 16, revision, true),
              compute_file_key(as_bytes("pw"), o, -4, id, 16, revision, false));
  }
  EXPECT_NE(compute_file_key(as_bytes("pw"), o, -4, id, 16, 4, true),
            compute_file_key(as_bytes("pw"), o, -4, id, 16, 4, false));

  // The object key is five bytes longer than the file key but at most 16: 5 + 5 gives 10, while 16
  // + 5 is held at 16.
  EXPECT_EQ(object_key(Bytes(5, 1), 7, 0, false).size(), 10u);
  EXPECT_EQ(object_key(Bytes(16, 1), 7, 0, true).size(), 16u);
  // Only the low three bytes of the object number count.
  EXPECT_EQ(object_key(Bytes(16, 1), 16777217, 0, false), object_key(Bytes(16, 1), 1, 0, false));
}

TEST(EncryptionPrimitives, PasswordPreparation) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The literal in the no-break space case is split because a hex escape takes in all hex digits
  // that follow: written as one literal, the "b" would become part of the escape.
  const Case cases[] = {
      {"\xEF\xAC\x81", "fi"},                    // U+FB01
      {"a\xC2\xA0" "b", "a b"},                  // no-break space
      {"\xEF\xBC\xA1", "A"},                     // fullwidth A
      {"e\xCC\x81", "\xC3\xA9"},                 // e + combining acute
      {"e\xCC\x81\xCC\x81", "\xC3\xA9\xCC\x81"}, // one base takes one mark
      {"x\xC2\xADy", "xy"},                      // soft hyphen removed
      {"\xC2\xB2", "2"},
      {"\xFF\xFE", "\xFF\xFE"},                  // not UTF-8: unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(prepare_aes256_password(c.in), c.want) << c.in;
  // The limit is 127 bytes after preparation, so a longer password is cut, not refused.
  EXPECT_EQ(prepare_aes256_password(std::string(200, 'p')).size(), 127u);

  // The euro sign takes three bytes in UTF-8 but one, A0, in PDFDocEncoding.
  EXPECT_EQ(to_pdf_doc_encoding("p\xC3\xA4ss\xE2\x82\xAC").value(), "p\xE4ss\xA0");
  // The ligature has a code of its own here and is kept, whereas prepare_aes256_password splits it
  // into "fi".
  EXPECT_EQ(to_pdf_doc_encoding("\xEF\xAC\x81").value(), "\x93");
  EXPECT_FALSE(to_pdf_doc_encoding("\xE4\xB8\xAD"));  // a CJK character has no code
}

// ---- Opening files other tools encrypted -------------------------------------

TEST_F(EncryptionFiles, OpensEveryQpdfAlgorithmWithUserAndOwnerPassword) {
  struct Case {
    std::string name;
    std::string args;
  };
  // The arguments after --encrypt are the user password, the owner password and the key length.
  // Generated object streams put strings inside enciphered streams, where they must not be
  // deciphered a second time; the cleartext cases need the metadata stream left as it is.
  const Case cases[] = {
      {"rc4-40", "--object-streams=generate --encrypt u o 40 --print=n --"},
      {"rc4-128", "--encrypt u o 128 --modify=none --"},
      {"rc4-128-objstm", "--object-streams=generate --encrypt u o 128 --"},
      {"aes-128", "--object-streams=generate --encrypt u o 128 --use-aes=y --extract=n --"},
      {"aes-128-clear-metadata", "--object-streams=generate --encrypt u o 128 --use-aes=y --cleartext-metadata --"},
      {"aes-256", "--object-streams=generate --encrypt u o 256 --print=low --"},
      {"aes-256-r5", "--object-streams=generate --encrypt u o 256 --force-R5 --"},
      {"aes-256-clear-metadata", "--encrypt u o 256 --cleartext-metadata --"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir_.path() / (c.name + ".pdf");
    // qpdf can refuse to write RC4 files without --allow-weak-crypto. The flag is passed in all
    // cases, so one command line serves them all.
    qpdf("--allow-weak-crypto " + c.args + " " + shell_quote(plain_.string()) + " " + shell_quote(file.string()));
    std::string shown = qpdf("--show-encryption --password=u " + shell_quote(file.string()));
    auto p_at = shown.find("P = ");
    ASSERT_NE(p_at, std::string::npos) << shown;
    // The number starts four characters after the match, past "P = ", and stoll stops at the first
    // character that is not a digit. Going through 64 bits accepts a signed or an unsigned
    // spelling of the 32-bit value.
    const auto qpdf_p = static_cast<std::int32_t>(std::stoll(shown.substr(p_at + 4)));
    const Bytes bytes = test::read_file(file);

    // Filled in the "u" pass and read in the "o" pass, so the order of the two passwords matters.
    ObjectMap by_user;
    for (const std::string password : {"u", "o"}) {
      SCOPED_TRACE(password);
      // Decrypting changes the document, so each password starts from the same bytes.
      auto doc = Document::open(bytes);
      ASSERT_TRUE(doc) << doc.error().display();
      auto outcome = decrypt_document(*doc, password);
      ASSERT_TRUE(outcome) << outcome.error().display();
      EXPECT_EQ(outcome->owner_authenticated, password == "o");
      // The mask sets the bits outside 0xF3F to one, whatever the file holds. Only the bits within
      // 0xF3F come through as written: -4 stays -4.
      EXPECT_EQ(outcome->permissions, static_cast<std::int32_t>(static_cast<std::uint32_t>(qpdf_p) | 0xFFFFF0C0u));
      EXPECT_EQ(doc->permissions, outcome->permissions);
      // A cross-reference stream kept in the store is not encrypted: its /ID
      // must still be the trailer's.
      for (const auto& [id, object] : doc->objects) {
        if (object.dict_get_name("Type") == "XRef") {
          EXPECT_EQ(*object.dict_get("ID"), *doc->trailer.get("ID"));
        }
      }
      EXPECT_FALSE(doc->is_encrypted());
      EXPECT_TRUE(doc->check_content_access());
      // Holds for enciphered and for cleartext metadata alike, so a stream that was never
      // enciphered must not be run through the cipher.
      EXPECT_EQ(metadata_of(*doc), kMetadataXml);
      // Decoded after decryption, as the parser decodes plain files.
      const Stream* content = first_page_content(*doc);
      ASSERT_TRUE(content);
      EXPECT_FALSE(content->dict.contains("Filter"));
      EXPECT_EQ(as_text(content->data.copy()), kContent);
      const Object* info = doc->trailer.get("Info");
      ASSERT_TRUE(info);
      EXPECT_EQ(*doc->resolve(*info).dict_get("Title")->as_string(), "Quarterly figures");
      // The owner password must give exactly what the user password gave.
      if (password == "u") {
        EXPECT_EQ(decrypted_text(*doc, c.name + "-out.pdf"), plain_text_);
        // Moving the map empties the document, so this has to come after the last use of it, the
        // rewrite above included.
        by_user = std::move(doc->objects);
      } else {
        EXPECT_TRUE(doc->objects == by_user);
      }
    }
  }
}

TEST_F(EncryptionFiles, WrongPasswordChangesNothing) {
  for (const std::string bits : {"40", "256"}) {
    SCOPED_TRACE(bits);
    fs::path file = dir_.path() / ("wrong-" + bits + ".pdf");
    qpdf("--allow-weak-crypto --object-streams=generate --encrypt u o " + bits + " -- " +
         shell_quote(plain_.string()) + " " + shell_quote(file.string()));
    auto doc = Document::open(test::read_file(file));
    ASSERT_TRUE(doc);
    // A full copy taken before the attempt, so a change left behind by the failed call shows up as
    // a difference.
    const Document before = *doc;
    auto r = decrypt_document(*doc, "not it");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Invalid password");
    EXPECT_TRUE(doc->objects == before.objects);
    EXPECT_TRUE(doc->trailer == before.trailer);
    EXPECT_FALSE(doc->permissions);
    EXPECT_EQ(doc->compressed_entries.size(), before.compressed_entries.size());
    // Still usable: the right password works afterwards.
    EXPECT_TRUE(decrypt_document(*doc, "u"));
    // A successful decryption removes the encryption, so a second call with the same password is
    // an error and not a silent success.
    EXPECT_EQ(decrypt_document(*doc, "u").error().display(), "Document is not encrypted");
  }
}

TEST_F(EncryptionFiles, NonAsciiPasswordsAgreeWithOtherTools) {
  // The PDF standard takes passwords as PDFDocEncoding up to revision 4 and as UTF-8 for AES-256.
  // The 128 and 256 passes therefore feed different bytes of the same text into the key, and both
  // have to agree with qpdf.
  const std::string password = "p\xC3\xA4sswort\xE2\x82\xAC";  // "pässwort€"
  for (const std::string bits : {"128", "256"}) {
    SCOPED_TRACE(bits);
    fs::path file = dir_.path() / ("utf8-" + bits + ".pdf");
    qpdf("--allow-weak-crypto --encrypt " + shell_quote(password) + " o " + bits + " -- " + shell_quote(plain_.string()) + " " +
         shell_quote(file.string()));
    auto doc = open_with_password(test::read_file(file), password);
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(decrypted_text(*doc, "utf8-" + bits + "-out.pdf"), plain_text_);

    // And the other way round: what we write, qpdf opens with the same text.
    auto plain = Document::open(test::read_file(plain_));
    ASSERT_TRUE(plain);
    EncryptOptions options{password, "o", -4,
                           bits == "128" ? EncryptionAlgorithm::Rc4_128 : EncryptionAlgorithm::Aes256};
    ASSERT_TRUE(encrypt_document(*plain, options));
    fs::path ours = dir_.path() / ("ours-utf8-" + bits + ".pdf");
    test::write_file(ours, write_full(*plain));
    auto check = run_command("qpdf --check --password=" + shell_quote(password) + " " + shell_quote(ours.string()));
    EXPECT_EQ(check.exit_code, 0) << check.output;
  }
}

// Dictionary forms qpdf does not write, enciphered here with the primitives:
// qpdf's check confirms that the fixture is what it claims to be.
struct HandMade {
  std::string name;
  std::string encrypt_entries;  // besides /Filter /O /U /P
  int revision;
  // File key length in bytes, as a reader should derive it from encrypt_entries: /Length 56 gives
  // 7. The fixture does not parse that text, so the two must be kept in step by hand.
  std::size_t n;
  // These two must match what /StrF and /StmF say in encrypt_entries, or the fixture contradicts
  // its own dictionary.
  CryptMethod strings;
  CryptMethod streams;
  // The metadata stream names its own crypt filter (Identity) and stays clear.
  bool identity_metadata;
  // Bytes added to (or, when negative, cut from) the end of /O and /U as
  // written; their last eight bytes are zero.
  int entry_change = 0;
};

// Builds the page of plain_pdf, enciphered for the user password "u". The file key comes first,
// then /U, then the strings and streams, because each step needs the key. Generation numbers are 0
// throughout.
std::string hand_encrypted(const HandMade& m) {
  const Bytes id(16, 0x5A);
  // Arbitrary bytes, not derived from an owner password: the key calculation only takes /O as
  // input. The eight zeros at the end mean that a cut of up to eight bytes loses nothing but
  // zeros.
  Bytes o(24, 0x33);
  o.resize(32, 0);
  const std::int32_t p = -44;
  // Uses the full 32-byte /O, before as_written changes its length. A reader must bring a longer
  // or shorter entry back to those 32 bytes to reach the same key.
  const Bytes key = compute_file_key(as_bytes("u"), o, p, id, m.n, m.revision, true);
  // Revision 2 keeps the padding string itself under the key.
  const Bytes u = m.revision == 2 ? rc4(key, pad_password({})) : compute_u_value(key, id);
  // The object number is part of the key, so it has to be the number under which the result is
  // added below; with another number the data would decipher to garbage.
  auto cipher = [&](CryptMethod method, std::uint64_t number, std::string_view data) {
    Bytes out;
    if (method == CryptMethod::Rc4) out = rc4(object_key(key, number, 0, false), as_bytes(data));
    if (method == CryptMethod::Aes128) out = aes_cbc_encrypt(object_key(key, number, 0, true), as_bytes(data)).value();
    if (method == CryptMethod::Identity) out = Bytes(as_bytes(data).begin(), as_bytes(data).end());
    return out;
  };
  auto hex_string = [](const Bytes& b) { return "<" + hex_upper(b) + ">"; };
  auto as_written = [&](Bytes entry) {
    // A change of -6 leaves 26 of the 32 bytes and inserts nothing; a change of 16 cuts nothing
    // and appends sixteen 0xAB bytes, giving 48.
    if (m.entry_change < 0) entry.resize(entry.size() - static_cast<std::size_t>(-m.entry_change));
    entry.insert(entry.end(), static_cast<std::size_t>(std::max(m.entry_change, 0)), 0xAB);
    return hex_string(entry);
  };

  test::PdfBuilder b;
  add_page_objects(b);
  b.add_stream(5, "", as_text(cipher(m.streams, 5, kContent)));
  if (m.identity_metadata) {
    // Written in the clear, and the /Crypt filter says so. A reader that ignored it would run the
    // cipher over plain XML.
    b.add_stream(6, "/Type /Metadata /Subtype /XML /Filter [/Crypt] /DecodeParms [<< /Name /Identity >>]",
                 kMetadataXml);
  } else {
    b.add_stream(6, "/Type /Metadata /Subtype /XML", as_text(cipher(m.streams, 6, kMetadataXml)));
  }
  // The empty /Subject is stored without an IV even when strings use AES. It has to be read back
  // as an empty string, not reported as ciphertext that is too short.
  b.add(7, "<< /Title " + hex_string(cipher(m.strings, 7, "Quarterly figures")) + " /Subject () >>");
  // /O and /U stay readable because the key is derived and checked from them before anything can
  // be deciphered.
  b.add(8, "<< /Filter /Standard " + m.encrypt_entries + " /O " + as_written(o) + " /U " + as_written(u) +
               " /P " + std::to_string(p) + " >>");
  // The first /ID string goes into the key, so it must be the same value that compute_file_key was
  // given.
  b.finish_table("/Root 1 0 R /Info 7 0 R /Encrypt 8 0 R /ID [" + hex_string(id) + " " + hex_string(id) + "]");
  return b.text();
}

TEST_F(EncryptionFiles, KeyLengthsAndCryptFiltersAsTheDictionarySays) {
  // Covers a key length between 40 and 128 bits, a V4 dictionary that still uses RC4, a stream
  // exempted by its own filter, and streams left clear while strings are enciphered.
  const HandMade cases[] = {
      {"rc4-56", "/V 2 /R 3 /Length 56", 3, 7, CryptMethod::Rc4, CryptMethod::Rc4, false},
      {"v4-rc4", "/V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /V2 /Length 16 >> >> /StmF /StdCF /StrF /StdCF", 4,
       16, CryptMethod::Rc4, CryptMethod::Rc4, false},
      {"v4-aes-identity", "/V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /AESV2 /Length 16 >> >> /StmF /StdCF "
                          "/StrF /StdCF",
       4, 16, CryptMethod::Aes128, CryptMethod::Aes128, true},
      {"v4-clear-streams", "/V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /AESV2 /Length 16 >> >> /StmF /Identity "
                           "/StrF /StdCF",
       4, 16, CryptMethod::Aes128, CryptMethod::Identity, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir_.path() / ("hand-" + c.name + ".pdf");
    test::write_file(file, hand_encrypted(c));
    // The fixture has to pass qpdf and pdftotext first, so a failure further down points to our
    // reader rather than to the fixture.
    auto check = run_command("qpdf --check --password=u " + shell_quote(file.string()));
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_EQ(pdftotext(file, "u"), plain_text_);

    auto doc = open_with_password(test::read_file(file), "u");
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(decrypted_text(*doc, "hand-" + c.name + "-out.pdf"), plain_text_);
    EXPECT_EQ(metadata_of(*doc), kMetadataXml);
    EXPECT_FALSE(doc->object({6, 0}).dict_get("Filter")) << "the Crypt step is undone";
    const Object& info = doc->object({7, 0});
    EXPECT_EQ(*info.dict_get("Title")->as_string(), "Quarterly figures");
    EXPECT_EQ(*info.dict_get("Subject")->as_string(), "");
    EXPECT_EQ(doc->permissions, -44);
  }
}

// Dictionaries that break the rules in ways poppler reads past while the key
// can still be derived: poppler's text and ours are the plain file's.
TEST_F(EncryptionFiles, DamagedDictionariesThatStillGiveTheKeyOpen) {
  // The entries contradict each other, and n gives the length that really applies: /Length 256
  // still means a 16-byte key, and /V 1 does not hold revision 3 to 5 bytes. The last number in
  // some rows is entry_change, which is 0 where it is left out.
  const HandMade cases[] = {
      {"v2-r2", "/V 2 /R 2 /Length 40", 2, 5, CryptMethod::Rc4, CryptMethod::Rc4, false},
      {"v1-r3", "/V 1 /R 3 /Length 128", 3, 16, CryptMethod::Rc4, CryptMethod::Rc4, false},
      {"length-256", "/V 2 /R 3 /Length 256", 3, 16, CryptMethod::Rc4, CryptMethod::Rc4, false},
      {"long-o-u", "/V 2 /R 3 /Length 128", 3, 16, CryptMethod::Rc4, CryptMethod::Rc4, false, 16},
      {"short-o-u", "/V 2 /R 3 /Length 128", 3, 16, CryptMethod::Rc4, CryptMethod::Rc4, false, -6},
      {"v4-long-o-u", "/V 4 /R 4 /CF << /StdCF << /CFM /AESV2 /Length 16 >> >> /StmF /StdCF /StrF /StdCF", 4, 16,
       CryptMethod::Aes128, CryptMethod::Aes128, false, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir_.path() / ("damaged-" + c.name + ".pdf");
    test::write_file(file, hand_encrypted(c));
    EXPECT_EQ(pdftotext(file, "u"), plain_text_);
    auto doc = open_with_password(test::read_file(file), "u");
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(decrypted_text(*doc, "damaged-" + c.name + "-out.pdf"), plain_text_);
    EXPECT_EQ(*doc->object({7, 0}).dict_get("Title")->as_string(), "Quarterly figures");
    // Padding or cutting /O and /U to size must not weaken the comparison so far that any password
    // is accepted.
    EXPECT_FALSE(open_with_password(test::read_file(file), "x")) << "a wrong password still fails";
  }
}

// ---- Encrypting -------------------------------------------------------------

TEST_F(EncryptionFiles, WhatWeEncryptOtherToolsOpen) {
  struct Case {
    EncryptionAlgorithm algorithm;
    std::string name;
    std::int64_t v;
    std::int64_t r;
    std::int64_t length;
    // Name written in the dictionary, empty for the RC4 forms, which have no crypt filter to
    // inspect. qpdf prints its own spelling, AESv2 for AESV2, hence the separate field below.
    std::string cfm;
    std::string qpdf_method;
  };
  const Case cases[] = {
      {EncryptionAlgorithm::Rc4_40, "rc4-40", 1, 2, 40, "", "RC4"},
      {EncryptionAlgorithm::Rc4_128, "rc4-128", 2, 3, 128, "", "RC4"},
      {EncryptionAlgorithm::Aes128, "aes-128", 4, 4, 128, "AESV2", "AESv2"},
      {EncryptionAlgorithm::Aes256, "aes-256", 5, 6, 256, "AESV3", "AESv3"},
  };
  const std::int32_t permissions = -3392;  // printing and copying withheld
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encryption_algorithm_from_keyword(c.name), c.algorithm);
    auto doc = Document::open(test::read_file(plain_));
    ASSERT_TRUE(doc);
    // The encryption dictionary takes the next free object number, so the number is noted before
    // the call and the counter must then have moved by one.
    const std::uint64_t e = doc->next_object_number;
    ASSERT_TRUE(encrypt_document(*doc, EncryptOptions{"u", "o", permissions, c.algorithm}));
    EXPECT_EQ(doc->next_object_number, e + 1);
    ASSERT_EQ(doc->trailer.get("Encrypt")->as_reference(), (ObjectId{e, 0}));
    const Object& dict = doc->object({e, 0});
    EXPECT_EQ(dict.dict_get("V")->as_integer(), c.v);
    EXPECT_EQ(dict.dict_get("R")->as_integer(), c.r);
    EXPECT_EQ(dict.dict_get("Length")->as_integer(), c.length);
    EXPECT_EQ(dict.dict_get("P")->as_integer(), permissions);
    if (!c.cfm.empty()) {
      const Object* std_cf = dict.dict_get("CF")->dict_get("StdCF");
      EXPECT_EQ(std_cf->dict_get_name("CFM"), c.cfm);
    }
    const Array& id = *doc->trailer.get("ID")->as_array();
    ASSERT_EQ(id.size(), 2u);
    EXPECT_EQ(id[0].as_string()->size(), kFileIdLength);
    // Both halves are equal because the identifier is new; the first half is the one that goes
    // into the RC4 and AES-128 keys.
    EXPECT_EQ(id[0], id[1]);

    fs::path file = dir_.path() / ("ours-" + c.name + ".pdf");
    const Bytes bytes = write_full(*doc);
    test::write_file(file, bytes);
    auto check = run_command("qpdf --check --password=u " + shell_quote(file.string()));
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << check.output;
    // Uses the owner password, so qpdf's remark that it is the owner password can be checked along
    // with /P and /R.
    std::string shown = qpdf("--show-encryption --password=o " + shell_quote(file.string()));
    EXPECT_NE(shown.find("P = " + std::to_string(permissions)), std::string::npos) << shown;
    EXPECT_NE(shown.find("R = " + std::to_string(c.r)), std::string::npos) << shown;
    EXPECT_NE(shown.find("Supplied password is owner password"), std::string::npos) << shown;
    if (!c.cfm.empty()) {
      EXPECT_NE(shown.find("stream encryption method: " + c.qpdf_method), std::string::npos) << shown;
    }
    EXPECT_EQ(pdftotext(file, "u"), plain_text_);

    auto by_user = open_with_password(bytes, "u");
    auto by_owner = open_with_password(bytes, "o");
    ASSERT_TRUE(by_user && by_owner);
    EXPECT_EQ(metadata_of(*by_user), kMetadataXml);
    EXPECT_EQ(decrypted_text(*by_user, "ours-" + c.name + "-decrypted.pdf"), plain_text_);
    EXPECT_TRUE(by_owner->objects == by_user->objects);
    // -3392 is 0xFFFFF2C0, which already has all the bits of the mask, so the value comes back
    // unchanged.
    EXPECT_EQ(by_user->permissions, static_cast<std::int32_t>(static_cast<std::uint32_t>(permissions) | 0xFFFFF0C0u));
  }
}

TEST_F(EncryptionFiles, EmptyPasswordsAndFreshIdentifiers) {
  auto plain = Document::open(test::read_file(plain_));
  ASSERT_TRUE(plain);

  // Empty user password: anyone opens it, only the owner password is owner.
  Document open_copy = *plain;
  ASSERT_TRUE(encrypt_document(open_copy, EncryptOptions{"", "o", -4, EncryptionAlgorithm::Aes256}));
  const Bytes open_bytes = write_full(open_copy);
  auto anyone = Document::open(open_bytes);
  ASSERT_TRUE(anyone);
  auto as_user = decrypt_document(*anyone, "");
  ASSERT_TRUE(as_user);
  EXPECT_FALSE(as_user->owner_authenticated);
  auto owner = Document::open(open_bytes);
  EXPECT_TRUE(decrypt_document(*owner, "o").value().owner_authenticated);

  // Empty owner password: the user password is the owner password too.
  Document closed = *plain;
  ASSERT_TRUE(encrypt_document(closed, EncryptOptions{"u", "", -4, EncryptionAlgorithm::Rc4_128}));
  const Bytes closed_bytes = write_full(closed);
  // An empty owner password must not be stored as a password in its own right, or anyone could
  // open the file as its owner.
  EXPECT_EQ(open_with_password(closed_bytes, "").error().display(), "Invalid password");
  auto reopened = Document::open(closed_bytes);
  EXPECT_TRUE(decrypt_document(*reopened, "u").value().owner_authenticated);

  // Two encryptions of the same document with the same password never share
  // an identifier, and so never an RC4 keystream.
  Document again = *plain;
  ASSERT_TRUE(encrypt_document(again, EncryptOptions{"u", "", -4, EncryptionAlgorithm::Rc4_128}));
  EXPECT_NE(*closed.trailer.get("ID"), *again.trailer.get("ID"));
}

TEST(Encryption, AlteredPermissionsStillOpenAndOldDictionaryIsDropped) {
  auto doc = Document::open(test::to_bytes(plain_pdf()));
  ASSERT_TRUE(doc);
  // -3904 is 0xFFFFF0C0, with all the bits in 0xF3F clear, so the later change to -4 is as visible
  // as possible. AES-256 suits this test because its file key does not depend on /P; with the
  // older methods an edited /P would change the key and the password would fail.
  ASSERT_TRUE(encrypt_document(*doc, EncryptOptions{"u", "o", -3904, EncryptionAlgorithm::Aes256}));
  const ObjectId encrypt_id = *doc->trailer.get("Encrypt")->as_reference();
  // Granting every permission by editing /P leaves /Perms disagreeing: the
  // file opens (with a warning), as it does elsewhere.
  doc->objects[encrypt_id].as_dictionary_mut()->set("P", Object::integer(-4));
  auto back = open_with_password(write_full(*doc), "u");
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->permissions, -4);
  EXPECT_EQ(back->object_opt(encrypt_id), nullptr) << "no password hashes left in the plain document";
}

TEST(Encryption, StreamsAreCompressedBeforeEncryption) {
  Document doc;
  doc.version = "1.7";
  Dictionary jpeg;
  jpeg.set("Filter", Object::name("DCTDecode"));
  // Three kinds of stream: 400 equal bytes that shrink well, eight bytes that compression cannot
  // shorten, and one that already has a filter and must not get a second.
  doc.objects[{1, 0}] = Object::stream({}, Bytes(400, 'a'));
  doc.objects[{2, 0}] = Object::stream({}, Bytes{0x8f, 0x13, 0xa7, 0x55, 0x02, 0xee, 0x91, 0x3c});
  doc.objects[{3, 0}] = Object::stream(jpeg, Bytes(400, 'b'));
  doc.objects[{4, 0}] = Object::string("");
  // Objects 1 to 4 are placed by hand, so the counter has to be set as well. The encryption
  // dictionary then becomes object 5, which is read at the end.
  doc.next_object_number = 5;
  ASSERT_TRUE(encrypt_document(doc, EncryptOptions{"u", "o", -4, EncryptionAlgorithm::Rc4_128}));
  EXPECT_EQ(doc.object({1, 0}).dict_get_name("Filter"), "FlateDecode");
  EXPECT_FALSE(doc.object({2, 0}).dict_get("Filter"));
  EXPECT_EQ(doc.object({3, 0}).dict_get_name("Filter"), "DCTDecode");
  // RC4 keeps the length, so 400 bytes show that nothing was compressed again, and the next check
  // that the bytes were still enciphered. AES would give 16 + 400 + 16 = 432.
  EXPECT_EQ(doc.object({3, 0}).as_stream()->data.size(), 400u);
  EXPECT_NE(doc.object({3, 0}).as_stream()->data, Bytes(400, 'b'));
  EXPECT_EQ(*doc.object({4, 0}).as_string(), "");
  // The Encrypt dictionary keeps its strings in the clear.
  EXPECT_EQ(doc.object({5, 0}).dict_get("O")->as_string()->size(), 32u);
}

TEST(Encryption, EncryptEntryErrors) {
  struct Case {
    std::string trailer_encrypt;  // object 9 holds the integer 5
    std::string want;
  };
  // Object 9 exists but is an integer, and object 10 does not exist; both give the same error. A
  // real number such as 2.0 is not taken as an integer, so /V counts as 0. The /O and /U strings
  // are empty, yet the version and filter errors are the ones reported.
  const Case cases[] = {
      {"", "Document is not encrypted"},
      {"/Encrypt 5", "Invalid /Encrypt entry"},
      {"/Encrypt 9 0 R", "Invalid /Encrypt reference"},
      {"/Encrypt 10 0 R", "Invalid /Encrypt reference"},
      {"/Encrypt << /V 3 /R 3 /O () /U () >>", "Unsupported encryption: V=3, R=3"},
      {"/Encrypt << /V 4 /R 3 /O () /U () >>", "Unsupported encryption: V=4, R=3"},
      {"/Encrypt << /V 2.0 /R 3 /O () /U () >>", "Unsupported encryption: V=0, R=3"},
      {"/Encrypt << /V 2 /R 3 /U () >>", "Missing /O in encrypt dict"},
      {"/Encrypt << /V 4 /R 4 /O () /U () /CF << /StdCF << /CFM /Foo >> >> >>",
       "Unsupported encryption: crypt filter method Foo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trailer_encrypt);
    test::PdfBuilder b;
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.add(9, "5");
    b.finish_table("/Root 1 0 R /ID [<00112233445566778899aabbccddeeff> <00>] " + c.trailer_encrypt);
    auto doc = Document::open(test::to_bytes(b.text()));
    ASSERT_TRUE(doc) << doc.error().display();
    auto r = decrypt_document(*doc, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.want);
  }
}

// Part of the labelled corpus run: every encrypted file there that pdfinfo
// opens without a password must open here with the empty password.
TEST(Corpus, EncryptedFilesOpenWithTheEmptyPassword) {
  if (!test::corpus_or_skip() || !test::programs_or_skip({"pdfinfo", "pdftotext"})) return;
  const fs::path corpus = test::corpus_dir();
  // The -a option makes grep search binary files as text and -l prints only their paths. This
  // gathers candidates, since /Encrypt may stand anywhere in a file; pdfinfo decides below.
  const std::string listing =
      test::run_tool("grep -rla --include='*.pdf' /Encrypt " + shell_quote(corpus.string())).output;
  test::TempDir dir("encryption-corpus");
  int encrypted = 0;
  int opened = 0;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    // Lets the last path count even if the listing does not end with a newline.
    if (end == std::string::npos) end = listing.size();
    const std::string path = listing.substr(start, end - start);
    start = end + 1;
    const std::string info = run_command("pdfinfo " + shell_quote(path)).output;
    // Files that are not encrypted, or that pdfinfo cannot open without a password, lack this line
    // and are left out of both counts.
    if (info.find("Encrypted:       yes") == std::string::npos) continue;
    ++encrypted;
    auto doc = open_with_password(test::read_file(path), "");
    // The message is evaluated only on failure, when there is an error to show. EXPECT does not
    // leave the test, so the next line skips the file and the sweep goes on.
    EXPECT_TRUE(doc) << path << ": " << doc.error().display();
    if (!doc) continue;
    ++opened;
    auto pages = info.find("Pages:");
    if (pages != std::string::npos) {
      // Skips the six characters of "Pages:"; stoul passes over the spaces before the number.
      EXPECT_EQ(doc->page_count(), std::stoul(info.substr(pages + 6))) << path;
    }
    // Numbered names keep corpus files with the same base name in different directories apart.
    const fs::path out = dir.path() / (std::to_string(encrypted) + ".pdf");
    test::write_file(out, write_full(*doc));
    // Our decrypted copy is compared with what pdftotext reads from the encrypted original, so no
    // stored expected text is needed.
    EXPECT_EQ(pdftotext(out), pdftotext(path)) << path;
  }
  std::cout << "encrypted corpus files opened with the empty password: " << opened << " of " << encrypted << "\n";
  // The corpus holds such files; finding none means the sweep checked nothing.
  EXPECT_GT(encrypted, 0) << "no encrypted file in " << corpus;
}

}  // namespace
}  // namespace parvela::engine
