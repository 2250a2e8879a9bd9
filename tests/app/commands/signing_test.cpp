// The signing driver on stand-in signers (the certificate-store and token
// commands share it with the PFX command), its certificate checks, and the
// signature questions with image signatures recorded.
#include "app/commands/signing.h"

#include <gtest/gtest.h>

#include <ctime>

#include "app/commands/tabs.h"
#include "app/commands/undo.h"
#include "app/stores/audit.h"
#include "engine/signatures/listing.h"
#include "engine/signatures/signer_pfx.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

// Stands in for the store and token signers: a software key behind the
// Signer interface.
class StandInSigner final : public engine::signatures::Signer {
 public:
  // The inner signer is moved in, so the wrapper owns it, and certificate() and
  // certificate_chain() return whatever references the inner signer hands out; they must not be
  // used after the wrapper is gone.
  explicit StandInSigner(engine::signatures::SoftwareSigner inner) : inner_(std::move(inner)) {}
  const engine::Bytes& certificate() const override { return inner_.certificate(); }
  const std::vector<engine::Bytes>& certificate_chain() const override { return inner_.certificate_chain(); }
  engine::Result<engine::Bytes> sign(engine::ByteSpan data) override { return inner_.sign(data); }

 private:
  engine::signatures::SoftwareSigner inner_;
};

// Builds a P-256 chain in dir, packs it into a PFX under the password "pw" and loads that back as
// a signer. The names s and s.p12 are fixed, so calls with the same directory share them.
engine::signatures::SoftwareSigner software_signer(const test::TempDir& dir, const test::LeafOptions& leaf) {
  auto chain = test::make_cert_chain(dir.path(), "s", test::KeyKind::P256, leaf);
  auto pfx = test::make_pfx(chain, dir.path() / "s.p12", "pw");
  auto signer = engine::signatures::SoftwareSigner::from_pfx(test::read_file(pfx), "pw");
  // A fatal assertion would need a void function, so a failed load is recorded here without
  // returning.
  EXPECT_TRUE(signer.has_value());
  return std::move(*signer);
}

// Page indexes run from 0 to 2, so index 3 is the first one out of range.
engine::Document three_pages() {
  auto doc = engine::Document::open(test::to_bytes(test::simple_pdf(3)));
  EXPECT_TRUE(doc.has_value());
  return std::move(*doc);
}

struct Fixture {
  AppState state;
  std::vector<std::string> audits;
  Fixture() {
    // The callback keeps a pointer to this fixture, so a Fixture must stay where it was built.
    // Each entry becomes the action, a space and the details as JSON; the optional argument is
    // ignored.
    state.services.audit = [this](std::string_view action, std::optional<std::string>, const AuditDetails& details) {
      audits.push_back(std::string(action) + " " + audit_details_json(details));
    };
    EXPECT_TRUE(install_document_tab(state, three_pages(), std::nullopt, std::nullopt).has_value());
  }
};

TEST(SigningCommands, StoreAndTokenCommandsRunOnTheSharedDriver) {
  // The certificate chain is made with the openssl program, so the test is skipped where that is
  // absent.
  if (!test::programs_or_skip({"openssl"})) return;
  test::TempDir dir("sign-standin");
  const test::LeafOptions leaf;
  Fixture f;
  // Each signing call asks the factory for a signer of its own. The lambda refers to dir and leaf,
  // which therefore have to outlive both calls.
  const SignerFactory stand_in = [&]() -> CommandResult<std::unique_ptr<engine::signatures::Signer>> {
    return std::make_unique<StandInSigner>(software_signer(dir, leaf));
  };
  // The name is only spaces and the placement list is empty, but one box is given: the audit entry
  // below counts that box as 1 placement. The token request has neither box nor list and counts 0.
  SignRequest request{"  ", "Check", "Lab", std::nullopt, PdfBox{10, 10, 200, 60}, std::vector<SignaturePlacementDto>{}};
  auto system = sign_with_system_cert(f.state, "AB12", request, stand_in);
  ASSERT_TRUE(system.has_value()) << system.error().message;
  EXPECT_EQ(*system, "Document signed \u2014 use Save to write the signed file to disk");
  auto token = sign_with_pkcs11(f.state, "/usr/lib/token.so", std::nullopt, SignRequest{"Ann", "", "", {}, {}, {}},
                                stand_in);
  ASSERT_TRUE(token.has_value()) << token.error().message;
  EXPECT_EQ(*token, "Document signed with the token certificate \u2014 use Save to write the signed file to disk");
  // Whole strings are compared, so the order of the keys matters too, as does the missing
  // thumbprint written as null.
  EXPECT_EQ(f.audits, (std::vector<std::string>{
                          R"(document_signed {"method":"system","placements":1,"thumbprint":"AB12"})",
                          R"(document_signed {"method":"pkcs11","module":"/usr/lib/token.so","placements":0,"thumbprint":null})"}));

  // The second signing worked on the document the first had signed, and both signatures are listed
  // in signing order.
  auto listed = get_signatures(f.state);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "Test Signer");  // a blank signer name gives the common name
  EXPECT_EQ((*listed)[1].name, "Ann");
  ASSERT_TRUE((*listed)[0].cert_info.has_value());
  EXPECT_EQ((*listed)[0].cert_info->organization, "Parvela Test");

  // A signer that cannot be made leaves everything as it was.
  const auto undo_before = f.state.undo_stack->lock()->size();
  const SignerFactory refused = []() -> CommandResult<std::unique_ptr<engine::signatures::Signer>> {
    return std::unexpected(std::string("token not present"));
  };
  // Signing marked the document as changed, so the mark is cleared first; otherwise one raised by
  // the failed command would go unnoticed.
  f.state.dirty->store(false);
  auto failed = sign_with_system_cert(f.state, "AB12", request, refused);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "token not present");
  EXPECT_EQ(f.state.undo_stack->lock()->size(), undo_before);
  EXPECT_FALSE(is_document_dirty(f.state));
  EXPECT_EQ(f.audits.size(), 2u);
}

TEST(SigningCommands, CertificateChecks) {
  if (!test::programs_or_skip({"openssl"})) return;
  test::TempDir dir("sign-certs");
  const engine::Document doc = three_pages();
  // The current time keeps the validity period out of the first check, leaving key usage as the
  // reason for the refusal.
  const std::int64_t now = std::time(nullptr);

  test::LeafOptions encipher_only;
  encipher_only.subject = "/CN=Cipher Only";
  // Key agreement alone leaves out the digital signature usage that the driver asks for.
  encipher_only.key_usage = "critical,keyAgreement";
  engine::signatures::SoftwareSigner cipher = software_signer(dir, encipher_only);
  auto refused = sign_document_with_signer(doc, {}, {}, cipher, now, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "The certificate 'Cipher Only' does not allow digital signatures");

  // A certificate that is not valid yet still signs.
  test::TempDir dir2("sign-certs-2");
  engine::signatures::SoftwareSigner signer = software_signer(dir2, {});
  // A signing time of 0 is the start of 1970, long before the start date of a certificate made by
  // this test.
  auto early = sign_document_with_signer(doc, {}, {}, signer, 0, 0);
  ASSERT_TRUE(early.has_value()) << early.error().message;

  // Index 3 is one past the last of three pages. The expected text is taken from PdfError itself,
  // so only the choice of error and its numbers are checked.
  auto far_page = sign_document_with_signer(doc, {}, {{3, {0, 0, 50, 50}}}, signer, now, 0);
  ASSERT_FALSE(far_page.has_value());
  EXPECT_EQ(far_page.error().message, engine::PdfError::page_index(3, 3).display());
}

TEST(SignatureQueries, ImageSignaturesCountAndFollowTheDigitalOnes) {
  Fixture f;
  // The fallback passed to value_or is the opposite of the expected answer, so an error result
  // fails the check as well.
  EXPECT_EQ(has_any_signatures(f.state).value_or(true), false);
  // Pages are recorded from zero and shown from one: 0 and 2 become "1, 3" in the reason below.
  f.state.image_signatures->lock()->push_back({"Bo", {0, 2}, "2026-12-15 10:00"});
  EXPECT_EQ(has_signatures(f.state).value_or(true), false);
  EXPECT_EQ(has_any_signatures(f.state).value_or(false), true);
  auto listed = get_signatures(f.state);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "Visual: Bo");
  EXPECT_EQ((*listed)[0].reason, "Image signature on page(s) 1, 3");
  EXPECT_EQ((*listed)[0].sub_filter, "Visual Stamp");
  EXPECT_FALSE((*listed)[0].cert_info.has_value());

  AppState empty;
  // A recorded image signature does not answer the question when no document is open; that error
  // comes first.
  empty.image_signatures->lock()->push_back({"Bo", {0}, ""});
  EXPECT_EQ(has_any_signatures(empty).error().message, "No document open");
}

}  // namespace
}  // namespace parvela::app
