/*
 * Prepares signatures in small PDFs, fills in the signature bytes and checks both the file and
 * what can be read back from it. Control runs from prepare_signature, which adds the fields to the
 * document and returns file bytes with a hole and a byte range, to embed_signature_hex or
 * sign_prepared, which fill that hole. list_signatures then reads the result. Preparing changes
 * the document passed in, so the tests inspect that document as well as the returned bytes. The
 * last two tests sign with a generated PKCS#12 identity and also have outside PDF tools judge the
 * output.
 */
#include "engine/signatures/signing.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/fonts/text_string.h"
#include "engine/signatures/appearance.h"
#include "engine/signatures/listing.h"
#include "engine/signatures/signer_pfx.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/signed_fixture.h"
#include "tests/support/test_support.h"

namespace parvela::engine::signatures {
namespace {

namespace fs = std::filesystem;

// The signing time is kept as UTC plus an offset in minutes: 18:30 with an offset of 60 is written
// as 19:30+01'00'.
SignOptions options_named(std::string name) {
  SignOptions o;
  o.name = std::move(name);
  o.signing_time = SigningTime{{2026, 12, 15, 18, 30, 0}, 60};
  return o;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Creates a certificate chain and a password-protected id.p12 inside dir, then loads the signer
// from the bytes of that file. The caller's cn becomes the subject's common name, which the tests
// later look for in the listing and in the tools' reports.
SoftwareSigner pfx_signer(const fs::path& dir, const std::string& cn) {
  test::LeafOptions leaf;
  leaf.subject = "/C=DE/O=Parvela Test/CN=" + cn;
  auto chain = test::make_cert_chain(dir, "t", test::KeyKind::Rsa2048, leaf);
  auto pfx = test::make_pfx(chain, dir / "id.p12", "pw");
  auto signer = SoftwareSigner::from_pfx(test::read_file(pfx), "pw");
  EXPECT_TRUE(signer.has_value());
  return std::move(*signer);
}

TEST(PrepareSignature, FieldsTakeTheLowestFreeNumbersEachAndStayOnTheirPages) {
  // Signature1 and Signature3 exist; SignatureX is no number.
  Document doc = test::open_document(test::simple_pdf(3));
  // These fields go straight into the object table without being linked from a form or a page
  // here, and they have no V entry.
  for (const char* name : {"Signature1", "Signature3", "SignatureX"}) {
    Dictionary field;
    field.set("FT", Object::name("Sig"));
    field.set("T", Object::string(name));
    doc.replace_object({doc.next_object_number++, 0}, Object::dictionary(std::move(field)));
  }
  // The first rectangle has its corners swapped: 300, 200, 100, 150 must come out with the lower
  // left corner first, as 100, 150, 300, 200. The placements also name the pages out of order,
  // index 2 before index 0.
  auto prepared = prepare_signature(doc, options_named("A"), {{2, {300, 200, 100, 150}}, {0, {10, 10, 60, 30}}});
  ASSERT_TRUE(prepared.has_value()) << prepared.error().display();
  std::vector<std::string> names;
  const std::vector<ObjectId> pages = doc.page_ids();
  for (const auto& [id, object] : doc.objects) {
    // Requiring V skips the three fields made by hand above and leaves the ones prepare_signature
    // added.
    if (object.dict_get_name("FT") != std::optional<std::string_view>("Sig") || !object.dict_get("V")) continue;
    names.push_back(*object.dict_get("T")->as_string());
    const auto rect = *object.dict_get("Rect")->as_array();
    // The first new field met belongs to the first placement, so it must point at the third page.
    if (names.size() == 1) {
      EXPECT_EQ(object.dict_get("P")->as_reference(), pages[2]);
      EXPECT_EQ(rect[0].as_number(), 100);
      EXPECT_EQ(rect[3].as_number(), 200);
    }
  }
  // 1 and 3 are taken, so the two placements get 2 and then 4. A search that only counted up from
  // the highest number would give 4 and 5.
  EXPECT_EQ(names, (std::vector<std::string>{"Signature2", "Signature4"}));
  const auto& b = prepared->byte_range;
  // The first segment stops before the opening bracket and the second starts after the closing
  // one, so the gap is the hex digits plus two brackets. The second segment must then reach
  // exactly to the end of the file.
  EXPECT_EQ(b[1] + kHoleDigits + 2, b[2]);
  EXPECT_EQ(b[2] + b[3], prepared->bytes.size());
}

TEST(PrepareSignature, RefusesBadPlacementsAndEmptyDocumentsBeforeAddingAnything) {
  Document doc = test::open_document(test::simple_pdf(3));
  const auto before = doc.objects;
  // Page indexes start at 0, so with three pages index 3 is the first one out of range.
  auto far = prepare_signature(doc, options_named("A"), {{3, {0, 0, 100, 50}}});
  ASSERT_FALSE(far.has_value());
  EXPECT_EQ(far.error(), PdfError::page_index(3, 3));
  EXPECT_TRUE(doc.objects == before);

  Document empty = Document::new_document();
  auto none = prepare_signature(empty, options_named("A"), {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().display(), "No pages in document");
}

TEST(PrepareSignature, TextEntriesAreTextStringsAndReadBack) {
  Document doc = test::open_document(test::simple_pdf(1));
  SignOptions o = options_named("Zo\xC3\xAB");
  o.reason = "Approved";
  o.location = "K\xC3\xB6ln";
  // With no placement given, one signature is still made, as the listing below shows.
  auto prepared = prepare_signature(doc, o, {});
  ASSERT_TRUE(prepared.has_value());
  const Object& sig = doc.object(prepared->signature_id);
  // The length is spelled out because the text holds zero bytes, where a plain literal would end.
  // Two bytes of byte order mark and three UTF-16BE units make 8. Reason is plain ASCII and stays
  // as it is.
  EXPECT_EQ(*sig.dict_get("Name")->as_string(), std::string("\xFE\xFF\x00Z\x00o\x00\xEB", 8));
  EXPECT_EQ(*sig.dict_get("Reason")->as_string(), "Approved");
  EXPECT_EQ(*sig.dict_get("M")->as_string(), "D:20261215193000+01'00'");
  auto listed = list_signatures(doc);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Zo\xC3\xAB");
  EXPECT_EQ(listed[0].location, "K\xC3\xB6ln");
  // Nothing has been signed yet, so the entry has its texts but no certificate.
  EXPECT_FALSE(listed[0].cert_info.has_value());
}

TEST(SignPrepared, ByteRangeAndHoleChecks) {
  Document doc = test::open_document(test::simple_pdf(1));
  auto prepared = prepare_signature(doc, options_named("A"), {});
  ASSERT_TRUE(prepared.has_value());
  EXPECT_TRUE(check_byte_range(*prepared).has_value());
  const std::uint64_t size = prepared->bytes.size();
  const auto b = prepared->byte_range;
  struct Case {
    const char* what;
    std::array<std::uint64_t, 4> range;
  };
  // Each case spoils the good range in one way. The last one moves the start and shortens the
  // length by one, so the segment still ends at the end of the file and only the bracket check can
  // refuse it.
  const Case cases[] = {
      {"second segment past the end", {0, b[1], b[2], b[3] + 1}},
      {"first segment past the end", {0, size + 1, b[2], b[3]}},
      {"hole not starting at <", {0, b[1] - 1, b[2], b[3]}},
      {"hole not ending at >", {0, b[1], b[2] + 1, b[3] - 1}},
  };
  for (const auto& c : cases) {
    PreparedSignature bad = *prepared;
    bad.byte_range = c.range;
    // Two bytes easily fit the hole, so a refusal here can only come from the range.
    auto refused = embed_signature_hex(bad, Bytes{0x30, 0x82});
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error().display(), "Signature placeholder not found") << c.what;
  }
  // One byte over the reserve of 16384 must be refused, not cut off.
  auto too_large = embed_signature_hex(*prepared, Bytes(kReservedSignatureBytes + 1, 0x30));
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().display(), "Signature too large: 16385 bytes, max 16384 bytes");
  // A CMS filling the hole leaves no fill digit and changes no byte outside.
  auto full = embed_signature_hex(*prepared, Bytes(kReservedSignatureBytes, 0xAB));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->size(), size);
  // The first segment's length is also the offset of the opening bracket, because that segment
  // starts at 0.
  EXPECT_EQ(text_of(*full).substr(b[1], 3), "<AB");
  EXPECT_EQ((*full)[b[2] - 1], '>');
  PreparedSignature after = *prepared;
  after.bytes = *full;
  // The digest covers only the two segments, so filling the hole must leave it the same. Otherwise
  // a signature would break the moment it is embedded.
  EXPECT_EQ(byte_range_digest(after), byte_range_digest(*prepared));
}

TEST(SignDates, OffsetsAndClamp) {
  const cms::CivilTime t{2026, 12, 31, 23, 30, 5};
  EXPECT_EQ(format_pdf_date(t, std::nullopt), "D:20261231233005Z");
  // One hour added to 23:30:05 on 31 December carries through day, month and year.
  EXPECT_EQ(format_pdf_date(t, 60), "D:20270101003005+01'00'");
  // 02:00 minus 5 hours 30 minutes is 20:30 the day before, which is 28 February because 2026 is
  // no leap year.
  EXPECT_EQ(format_pdf_date({2026, 3, 1, 2, 0, 0}, -330), "D:20260228203000-05'30'");
  SignOptions o = options_named("A").with_utc_offset(900);
  // 900 minutes is cut to 840, which is 14 hours.
  EXPECT_EQ(o.signing_time->utc_offset_minutes, 840);
}

TEST(SignatureAppearance, LayoutEscapingAndRotation) {
  EXPECT_EQ(format_number(100), "100");
  // Numbers keep at most three decimals and lose trailing zeros, so 0.0001 rounds to a bare 0.
  EXPECT_EQ(format_number(2.3456), "2.346");
  EXPECT_EQ(format_number(0.0001), "0");
  SignOptions o = options_named("O'Neil (QA) Zo\xC3\xAB");
  const std::string wide = build_signature_appearance(o, 200, 50, 0);
  EXPECT_NE(wide.find("(Digitally signed by) Tj"), std::string::npos) << wide;
  EXPECT_NE(wide.find("\\(QA\\)"), std::string::npos);
  // The two UTF-8 bytes become the single byte 0xEB, written as octal 353.
  EXPECT_NE(wide.find("Zo\\353"), std::string::npos);
  EXPECT_NE(wide.find("1 0 0 1 101.5 "), std::string::npos);  // details column
  // The matrix sends (x, y) to (50 - y, x), so a layout 200 wide and 50 high fills the box that is
  // 50 wide and 200 high. Finding the text at position 0 makes this a prefix check.
  EXPECT_EQ(build_signature_appearance(o, 50, 200, 90).rfind("q\n0 1 -1 0 50 0 cm\n", 0), 0u);
  // A box 3 units high gets an empty but balanced drawing instead of text.
  EXPECT_EQ(build_signature_appearance(o, 100, 3, 0), "q\nQ\n");
}

TEST(SignDocument, PfxSignatureValidatesAndListsItsSigner) {
  if (!test::programs_or_skip({"openssl", "pdfsig", "qpdf"})) return;
  test::TempDir dir("sign-pfx");
  SoftwareSigner signer = pfx_signer(dir.path(), "Engine Signer");
  Document doc = test::open_document(test::simple_pdf(2));
  SignOptions o = options_named("Engine Signer");
  auto prepared = prepare_signature(doc, o, {{1, {100, 100, 300, 160}}});
  ASSERT_TRUE(prepared.has_value());
  auto signed_bytes = sign_prepared(std::move(*prepared), signer, o.signing_time->utc);
  ASSERT_TRUE(signed_bytes.has_value()) << signed_bytes.error().display();
  test::write_file(dir.path() / "signed.pdf", *signed_bytes);
  auto report = test::run_command("pdfsig " + test::shell_quote((dir.path() / "signed.pdf").string()));
  EXPECT_NE(report.output.find("Signature is Valid"), std::string::npos) << report.output;
  EXPECT_NE(report.output.find("Engine Signer"), std::string::npos) << report.output;
  test::run_tool("qpdf --check " + test::shell_quote((dir.path() / "signed.pdf").string()));

  // The listing is read from the signed bytes, since the signature went into those and not into
  // doc.
  auto reopened = Document::open(*signed_bytes);
  ASSERT_TRUE(reopened.has_value());
  auto listed = list_signatures(*reopened);
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_TRUE(listed[0].cert_info.has_value());
  EXPECT_EQ(listed[0].cert_info->common_name, "Engine Signer");
  EXPECT_EQ(listed[0].cert_info->organization, "Parvela Test");
  // The leading 00 is part of the DER integer: 8A has its top bit set and would otherwise read as
  // negative.
  EXPECT_EQ(listed[0].cert_info->serial_number, "008A1B2C3D4E5F60718293");
  EXPECT_EQ(listed[0].sub_filter, "adbe.pkcs7.detached");
}

class SignSignedFixture : public test::SignedPdfTest {};

// Signs a file that already carries a signature. The second one must be appended, because the
// first covers byte offsets in the old file.
TEST_F(SignSignedFixture, AnEarlierSignatureStaysValidAndItsBytesAPrefix) {
  SoftwareSigner signer = pfx_signer(dir_.path(), "Second Signer");
  auto doc = Document::open(source_);
  ASSERT_TRUE(doc.has_value());
  SignOptions o = options_named("Second Signer");
  auto prepared = prepare_signature(*doc, o, {});
  ASSERT_TRUE(prepared.has_value());
  auto signed_bytes = sign_prepared(std::move(*prepared), signer, o.signing_time->utc);
  ASSERT_TRUE(signed_bytes.has_value());
  // Checked first so that std::equal, which takes no end for its second range, cannot run past the
  // signed bytes.
  ASSERT_GT(signed_bytes->size(), source_.size());
  EXPECT_TRUE(std::equal(source_.begin(), source_.end(), signed_bytes->begin()));
  test::write_file(dir_.path() / "twice.pdf", *signed_bytes);
  const std::string report = verify(dir_.path() / "twice.pdf");
  std::size_t valid = 0;
  for (std::size_t at = report.find("Signature is Valid"); at != std::string::npos;
       at = report.find("Signature is Valid", at + 1)) {
    ++valid;
  }
  EXPECT_EQ(valid, 2u) << report;
  auto listed = list_signatures(*Document::open(*signed_bytes));
  ASSERT_EQ(listed.size(), 2u);
  // The earlier signature is listed first.
  EXPECT_EQ(listed[0].cert_info->common_name, "ParvelaTest");
  EXPECT_EQ(listed[1].cert_info->common_name, "Second Signer");
}

}  // namespace
}  // namespace parvela::engine::signatures
