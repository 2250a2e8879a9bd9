/*
 * Builds CMS signed data with RSA, P-256 and P-384 keys and lets the openssl command line judge
 * the result, so the encoder is not checked only against itself. The fixture makes the certificate
 * chains once per suite in a temporary folder and turns a chain into an open signer by way of a
 * PFX file. A wrapper signer can sit between the builder and the key, so that a test can see what
 * was signed or damage the answer. The encoding of the signing time is tested on its own and needs
 * no openssl.
 */
#include "engine/signatures/cms.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/document/writer.h"
#include "engine/signatures/cms_timestamp.h"
#include "engine/crypto/crypto.h"
#include "engine/signatures/signer_pfx.h"
#include "tests/engine/signatures/signature_test_util.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/test_support.h"

namespace parvela::engine::cms {
namespace {

namespace fs = std::filesystem;
using test::hex_to_bytes;
using test::shell_quote;

std::string q(const fs::path& p) { return shell_quote(p.string()); }

// A signer around another that counts calls and can spoil its answer.
class ProbeSigner : public signatures::Signer {
 public:
  // The inner signer is held by reference and must outlive the probe. The chain is the probe's
  // own, so a test can offer a list that differs from the inner signer's.
  ProbeSigner(signatures::Signer& inner, std::vector<Bytes> chain) : inner_(inner), chain_(std::move(chain)) {}
  const Bytes& certificate() const override { return inner_.certificate(); }
  const std::vector<Bytes>& certificate_chain() const override { return chain_; }
  Result<Bytes> sign(ByteSpan data) override {
    ++calls;
    last_data.assign(data.begin(), data.end());
    auto out = inner_.sign(data);
    // Changing one bit keeps the length, so only a real verification of the signature can notice
    // it.
    if (out && spoil && !out->empty()) out->back() ^= 1;
    // The result stays a success with zero bytes in it, which is a different case from a signer
    // that reports an error.
    if (out && empty) out->clear();
    return out;
  }
  int calls = 0;
  bool spoil = false;
  bool empty = false;
  Bytes last_data;

 private:
  signatures::Signer& inner_;
  std::vector<Bytes> chain_;
};

class CmsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without openssl the folder stays null and the chain list empty; SetUp then skips the test
    // before its body can touch them.
    if (!test::have_program("openssl")) return;
    dir_ = new test::TempDir("cms");
    // The order counts: later tests take chains_[1] as the P-256 chain and chains_[2] as the P-384
    // one.
    for (auto [tag, kind] : {std::pair{"rsa", test::KeyKind::Rsa2048}, std::pair{"p256", test::KeyKind::P256},
                             std::pair{"p384", test::KeyKind::P384}}) {
      chains_.push_back(test::make_cert_chain(dir_->path(), tag, kind));
    }
  }
  static void TearDownTestSuite() {
    chains_.clear();
    delete dir_;
  }
  void SetUp() override {
    if (!test::programs_or_skip({"openssl"})) GTEST_SKIP();
  }
  static signatures::SoftwareSigner signer(const test::CertChain& chain) {
    // The PFX takes its name from the leaf's DER file, so the chains do not overwrite each other's
    // files in the shared folder.
    const fs::path file = test::make_pfx(chain, dir_->path() / (chain.leaf.der.stem().string() + ".pfx"), "pw");
    auto s = signatures::SoftwareSigner::from_pfx(test::read_file(file), "pw");
    EXPECT_TRUE(s) << s.error().message;
    return std::move(*s);
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline std::vector<test::CertChain> chains_;
};

// The offsets and headers of `openssl asn1parse -i` lines, for order checks.
std::vector<std::string> asn1_lines(const fs::path& der) {
  const std::string out = test::run_tool("openssl asn1parse -inform DER -i -in " + q(der)).output;
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    // A last line without a newline still counts; at then moves past the end and the loop stops.
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

TEST_F(CmsTest, OpensslVerifiesTheSignedData) {
  const fs::path d = dir_->path();
  const Bytes content = test::to_bytes("%PDF-1.7 the signed byte ranges of a document\n");
  test::write_file(d / "content.bin", content);
  // The builder gets only this digest. The content stays outside the message, so openssl has to be
  // given it separately below.
  const Bytes digest = crypto::sha256(content).value();
  for (const test::CertChain& chain : chains_) {
    const std::string tag = chain.leaf.der.stem().string();
    SCOPED_TRACE(tag);
    signatures::SoftwareSigner inner = signer(chain);
    // The chain repeats the signer's certificate and the intermediate.
    std::vector<Bytes> chain_list = inner.certificate_chain();
    chain_list.push_back(inner.certificate());
    chain_list.push_back(chain_list.front());
    ProbeSigner probe(inner, chain_list);
    for (bool with_time : {true, false}) {
      const std::optional<CivilTime> when =
          with_time ? std::optional(CivilTime{2026, 3, 9, 7, 5, 0}) : std::nullopt;
      auto cms = build_signed_data(probe, digest, when);
      ASSERT_TRUE(cms) << cms.error().message;
      const fs::path out = d / (tag + (with_time ? "-t.p7s" : ".p7s"));
      test::write_file(out, *cms);
      // -binary stops openssl from translating line ends, which would change the digest. -purpose
      // any drops the S/MIME purpose check on the signer's certificate. The verdict goes to
      // standard error, hence the redirection.
      const auto verified = test::run_tool("openssl cms -verify -inform DER -binary -in " + q(out) + " -content " +
                                           q(d / "content.bin") + " -CAfile " + q(chain.root.pem) +
                                           " -purpose any -out /dev/null 2>&1");
      EXPECT_NE(verified.output.find("Verification successful"), std::string::npos) << verified.output;

      const std::vector<std::string> lines = asn1_lines(out);
      std::vector<std::string> attributes;
      for (const std::string& line : lines) {
        for (const char* name : {"contentType", "signingTime", "messageDigest", "id-smime-aa-signingCertificateV2"}) {
          if (line.find(std::string(":") + name) != std::string::npos) attributes.push_back(name);
        }
      }
      // The order is part of the check. DER sorts a SET OF by encoded bytes, so here the shorter
      // attribute comes first: the contents of the first three take 24, 28 and 47 bytes, and the
      // certificate attribute is longer still. Leaving out the time must not disturb the rest.
      const std::vector<std::string> want =
          with_time ? std::vector<std::string>{"contentType", "signingTime", "messageDigest",
                                               "id-smime-aa-signingCertificateV2"}
                    : std::vector<std::string>{"contentType", "messageDigest", "id-smime-aa-signingCertificateV2"};
      EXPECT_EQ(attributes, want);
      // Each certificate once, though the chain repeated two of them.
      for (const fs::path& cert : {chain.leaf.der, chain.intermediate.der, chain.root.der}) {
        const Bytes der = test::read_file(cert);
        std::size_t count = 0;
        // After a hit the search goes on one byte further, so a second copy anywhere in the
        // message is counted too.
        for (auto it = cms->begin(); (it = std::search(it, cms->end(), der.begin(), der.end())) != cms->end(); ++it) {
          ++count;
        }
        EXPECT_EQ(count, 1u) << cert;
      }

      // The ESS certHash is openssl's SHA-256 of the certificate.
      const std::string dgst = test::run_tool("openssl dgst -sha256 -r " + q(chain.leaf.der)).output.substr(0, 64);
      EXPECT_NE(hex_upper(*cms).find(hex_upper(hex_to_bytes(dgst))), std::string::npos);
      // The sid is the certificate's issuer and serial, byte for byte.
      const signatures::ParsedCertificate& parsed = inner.parsed_certificate();
      Bytes sid = encode_tlv(0x30, collect_der_contents({parsed.issuer_der, parsed.serial_der}));
      EXPECT_NE(std::search(cms->begin(), cms->end(), sid.begin(), sid.end()), cms->end());
      // Signature algorithm per key type.
      const Bytes algorithm = tag == "rsa-leaf" ? hex_to_bytes("300D06092A864886F70D0101010500")
                                                : hex_to_bytes("300A06082A8648CE3D040302");
      Bytes tail = algorithm;
      // The signature follows its algorithm as an OCTET STRING, tag 0x04. Including that tag keeps
      // the search from being satisfied by the same identifier inside a certificate, where another
      // tag comes next.
      tail.push_back(0x04);
      EXPECT_NE(std::search(cms->begin(), cms->end(), tail.begin(), tail.end()), cms->end());
      // What was signed is the SET OF form of the [0] attributes in the output.
      Bytes signed_form = probe.last_data;
      // The signer sees the attributes under the SET tag, 0x31, while the message stores them
      // under 0xA0. Length and contents are the same in both, so replacing the first byte is
      // enough to find them.
      signed_form[0] = 0xA0;
      EXPECT_NE(std::search(cms->begin(), cms->end(), signed_form.begin(), signed_form.end()), cms->end());
    }
  }
}

TEST_F(CmsTest, RefusesBadDigestsAndBadSignatures) {
  signatures::SoftwareSigner inner = signer(chains_[1]);
  ProbeSigner probe(inner, {});
  // An empty digest, one that is too short and one that is too long; only 32 bytes are right.
  for (std::size_t size : {0u, 20u, 48u}) {
    auto r = build_signed_data(probe, Bytes(size, 1), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "CMS message digest must be a SHA-256 value");
  }
  // The length is checked before the signer is called, so a bad digest does not cost a use of the
  // key.
  EXPECT_EQ(probe.calls, 0);

  probe.spoil = true;
  auto spoiled = build_signed_data(probe, Bytes(32, 1), std::nullopt);
  ASSERT_FALSE(spoiled);
  EXPECT_EQ(spoiled.error().message, "Signer returned a signature that does not verify with its certificate");

  // Only one kind of damage is on at a time, so the message can be tied to its cause.
  probe.spoil = false;
  probe.empty = true;
  auto empty = build_signed_data(probe, Bytes(32, 1), std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "Signer returned an empty signature");

  // A signer holding another certificate's key.
  signatures::SoftwareSigner other = signer(chains_[2]);
  class Crossed : public signatures::Signer {
   public:
    Crossed(signatures::Signer& cert_from, signatures::Signer& key_from) : cert_(cert_from), key_(key_from) {}
    const Bytes& certificate() const override { return cert_.certificate(); }
    const std::vector<Bytes>& certificate_chain() const override { return cert_.certificate_chain(); }
    Result<Bytes> sign(ByteSpan data) override { return key_.sign(data); }

   private:
    signatures::Signer& cert_;
    signatures::Signer& key_;
  } crossed(inner, other);
  // Here a P-384 key signs for a P-256 certificate. The signer itself reports success, so the
  // builder has to find the mismatch by verifying the answer against the certificate.
  auto crossed_r = build_signed_data(crossed, Bytes(32, 1), std::nullopt);
  ASSERT_FALSE(crossed_r);
  EXPECT_EQ(crossed_r.error().message, "Signer returned a signature that does not verify with its certificate");
}

TEST(CmsSigningTime, UtcTimeOnlyFrom1950To2049) {
  struct Case {
    CivilTime time;
    std::string_view want;
  };
  // UTCTime, tag 0x17, has a two-digit year that stands for 1950 to 2049, so its text is 13
  // characters (0x0D) long. Years outside that range need GeneralizedTime, tag 0x18, with four
  // digits and 15 characters (0x0F). The cases sit on both sides of each limit: 2049 and 2050,
  // 1950 and 1949.
  const Case cases[] = {{{2049, 12, 31, 23, 59, 59}, "17 0D 3439313233313233353935395A"},
                        {{1950, 1, 1, 0, 0, 0}, "17 0D 3530303130313030303030305A"},
                        {{2050, 1, 1, 0, 0, 0}, "18 0F 32303530303130313030303030305A"},
                        {{1949, 6, 1, 12, 0, 0}, "18 0F 31393439303630313132303030305A"}};
  for (const Case& c : cases) EXPECT_EQ(encode_signing_time(c.time), hex_to_bytes(c.want));
}

}  // namespace
}  // namespace parvela::engine::cms
