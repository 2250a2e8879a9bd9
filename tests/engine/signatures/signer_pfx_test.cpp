/*
 * Tests the software signer from two sides: its deterministic ECDSA against fixed keys, messages
 * and signatures, and its reading of PFX files that are made during the run. The fixture creates
 * an RSA and a P-256 chain once per suite, and the tests wrap them in PFX files, open them, sign,
 * and have the signature checked against the certificate. A file with a mismatched pair is put
 * together through the OpenSSL library. Refusals are told apart by the text of their messages, so
 * a change of wording there shows up here.
 */
#include "engine/signatures/signer_pfx.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "engine/signatures/cms.h"
#include "engine/crypto/crypto.h"
#include "engine/signatures/signer_ecdsa.h"
#include "tests/engine/signatures/signature_test_util.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/test_support.h"

namespace parvela::engine::signatures {
namespace {

namespace fs = std::filesystem;
using test::hex_to_bytes;

// Ordinary ECDSA draws a random number for each signature and could not be compared with fixed
// values. The deterministic form derives that number from the key and the digest, so one correct
// output exists for each case.
TEST(SoftwareSigner, DeterministicEcdsaMatchesPublishedVectors) {
  struct Case {
    EcdsaCurve curve;
    const char* key;
    const char* message;
    const char* r;
    const char* s;
  };
  constexpr const char* kP256 = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
  constexpr const char* kP384 =
      "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2EDF5";
  const Case cases[] = {
      {EcdsaCurve::P256, kP256, "sample", "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
       "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
      {EcdsaCurve::P256, kP256, "test", "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
       "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
      {EcdsaCurve::P384, kP384, "sample",
       "21B13D1E013C7FA1392D03C5F99AF8B30C570C6F98D4EA8E354B63A21D3DAA33BDE1E888E63355D92FA2B3C36D8FB2CD",
       "F3AA443FB107745BF4BD77CB3891674632068A10CA67E3D45DB2266FA7D1FEEBEFDC63ECCD1AC42EC0CB8668A4FA0AB0"},
      {EcdsaCurve::P384, kP384, "test",
       "6D6DEFAC9AB64DABAFE36C6BF510352A4CC27001263638E5B16D9BB51D451559F918EEDAF2293BE5B475CC8F0188636B",
       "2D46F3BECBCC523D5F1A1256BF0C9B024D879BA9E838144C8BA6BAEB4B53B47D51AB373F9845C0514EEFB14024787265"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The vectors give r and s as plain numbers of equal width, while the signer returns DER, so
    // the expected value is joined and converted first. In DER a number with its top bit set, such
    // as an r starting with EF, gains a zero byte in front.
    Bytes raw = hex_to_bytes(c.r);
    const Bytes s = hex_to_bytes(c.s);
    raw.insert(raw.end(), s.begin(), s.end());
    auto want = cms::ecdsa_raw_to_der(raw);
    // The digest is SHA-256 for both curves, so with P-384 a 32-byte digest meets a 48-byte key.
    auto got = ecdsa_sign_deterministic(c.curve, hex_to_bytes(c.key),
                                        crypto::sha256(as_bytes(c.message)).value());
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, *want);
  }
}

class PfxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An early return leaves the pointers null; SetUp then skips the tests, and the deletes at the
    // end do nothing.
    if (!test::have_program("openssl")) return;
    dir_ = new test::TempDir("pfx");
    rsa_ = new test::CertChain(test::make_cert_chain(dir_->path(), "rsa", test::KeyKind::Rsa2048));
    p256_ = new test::CertChain(test::make_cert_chain(dir_->path(), "p256", test::KeyKind::P256));
  }
  static void TearDownTestSuite() {
    delete rsa_;
    delete p256_;
    delete dir_;
  }
  void SetUp() override {
    if (!test::programs_or_skip({"openssl"})) GTEST_SKIP();
  }
  // All files share one password and one folder, so the name has to be different for each file a
  // test wants to keep.
  static Bytes pfx(const test::CertChain& chain, const std::string& name, bool legacy = false) {
    return test::read_file(test::make_pfx(chain, dir_->path() / name, "s3cret", legacy));
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline test::CertChain* rsa_ = nullptr;
  static inline test::CertChain* p256_ = nullptr;
};

// A file that opens although it should be refused gives a readable text that matches none of the
// expected messages, so the case fails with a clear report.
std::string error_of(const Result<SoftwareSigner>& r) { return r ? std::string("(opened)") : r.error().message; }

TEST_F(PfxTest, OpensModernAndLegacyFiles) {
  const Bytes leaf = test::read_file(rsa_->leaf.der);
  const Bytes intermediate = test::read_file(rsa_->intermediate.der);
  const Bytes root = test::read_file(rsa_->root.der);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "aes");
    const Bytes file = pfx(*rsa_, legacy ? "legacy.pfx" : "aes.pfx", legacy);
    // This makes sure that the fixture wrote the kind of encryption the case is about; otherwise
    // the two rounds could test the same thing. The -legacy switch lets openssl read the old
    // ciphers, and the details are printed to standard error.
    const std::string info = test::run_command("openssl pkcs12 -info -noout -legacy -passin pass:s3cret -in " +
                                               test::shell_quote((dir_->path() / (legacy ? "legacy.pfx" : "aes.pfx")).string()) +
                                               " 2>&1").output;
    EXPECT_NE(info.find(legacy ? "RC2" : "AES"), std::string::npos) << info;
    auto signer = SoftwareSigner::from_pfx(file, "s3cret");
    ASSERT_TRUE(signer) << signer.error().message;
    EXPECT_EQ(signer->key(), SoftwareKey::Rsa);
    EXPECT_EQ(signer->certificate(), leaf);
    // Intermediate and root once each, never the signer's own certificate.
    ASSERT_EQ(signer->certificate_chain().size(), 2u);
    EXPECT_NE(std::find(signer->certificate_chain().begin(), signer->certificate_chain().end(), intermediate),
              signer->certificate_chain().end());
    EXPECT_NE(std::find(signer->certificate_chain().begin(), signer->certificate_chain().end(), root),
              signer->certificate_chain().end());
    EXPECT_EQ(signer->parsed_certificate().subject_cn, "Test Signer");

    // RSA signatures are as long as the modulus and verify with openssl.
    const Bytes data = test::to_bytes("data to sign");
    auto signature = signer->sign(data);
    ASSERT_TRUE(signature);
    // A 2048-bit modulus is 256 bytes.
    EXPECT_EQ(signature->size(), 256u);
    EXPECT_TRUE(crypto::verify_with_certificate(leaf, data, *signature));

    auto wrong = SoftwareSigner::from_pfx(file, "wrong");
    ASSERT_FALSE(wrong);
    // Only the prefix is fixed. What follows is the cause, and the next line just asks that there
    // is some text.
    EXPECT_TRUE(wrong.error().message.starts_with("Cannot open PFX: ")) << wrong.error().message;
    EXPECT_GT(wrong.error().message.size(), std::string("Cannot open PFX: ").size());
  }
}

TEST_F(PfxTest, EcdsaSignaturesAreDeterministicAndVerify) {
  const Bytes file = pfx(*p256_, "p256.pfx");
  auto signer = SoftwareSigner::from_pfx(file, "s3cret");
  ASSERT_TRUE(signer) << signer.error().message;
  EXPECT_EQ(signer->key(), SoftwareKey::P256);
  const Bytes data = test::to_bytes("the signed attributes");
  auto first = signer->sign(data);
  auto second = signer->sign(data);
  ASSERT_TRUE(first && second);
  // Two calls on the same data must agree to the last byte, which a random number in the signature
  // would break.
  EXPECT_EQ(*first, *second);
  EXPECT_EQ((*first)[0], 0x30);
  // At most 72 bytes: a 2-byte header and two integers, each with 2 bytes of header, 32 of value
  // and possibly a zero byte in front. Short values make it smaller, so the length is only
  // bounded.
  EXPECT_LE(first->size(), 72u);
  EXPECT_TRUE(crypto::verify_with_certificate(signer->certificate(), data, *first));
  // Different data must change the signature, otherwise a constant answer would pass the
  // comparison above.
  auto other = signer->sign(test::to_bytes("other data"));
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first);

  // openssl checks it as well.
  const fs::path d = dir_->path();
  test::write_file(d / "data.bin", data);
  test::write_file(d / "sig.der", *first);
  // openssl dgst verifies with a public key and not with a certificate, so the key is taken out of
  // the leaf first.
  test::run_tool("openssl x509 -in " + test::shell_quote(p256_->leaf.pem.string()) + " -pubkey -noout > " +
                 test::shell_quote((d / "pub.pem").string()));
  test::run_tool("openssl dgst -sha256 -verify " + test::shell_quote((d / "pub.pem").string()) + " -signature " +
                 test::shell_quote((d / "sig.der").string()) + " " + test::shell_quote((d / "data.bin").string()));
}

// A PFX whose key bag and certificate bag share a local key id but hold an
// unrelated pair; openssl's own tools refuse to write one.
Bytes mismatched_pfx(const fs::path& key_pem, const fs::path& cert_pem) {
  FILE* kf = std::fopen(key_pem.string().c_str(), "r");
  EVP_PKEY* key = PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr);
  std::fclose(kf);
  FILE* cf = std::fopen(cert_pem.string().c_str(), "r");
  X509* cert = PEM_read_X509(cf, nullptr, nullptr, nullptr);
  std::fclose(cf);
  STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
  // Both bags carry this id, which is how a PFX links a key to its certificate. The reader
  // therefore pairs them up and has to discover by itself that they do not belong together.
  unsigned char id[] = {1, 2, 3, 4};
  PKCS12_SAFEBAG* cert_bag = PKCS12_add_cert(&bags, cert);
  PKCS12_add_localkeyid(cert_bag, id, sizeof id);
  PKCS12_SAFEBAG* key_bag = PKCS12_add_key(&bags, key, 0, 2048, NID_aes_256_cbc, "s3cret");
  PKCS12_add_localkeyid(key_bag, id, sizeof id);
  STACK_OF(PKCS7)* safes = nullptr;
  // The -1 leaves the bags in a plain, unencrypted safe; the key bag is already encrypted on its
  // own.
  PKCS12_add_safe(&safes, bags, -1, 0, nullptr);
  PKCS12* p12 = PKCS12_add_safes(safes, 0);
  // The MAC covers the finished safes, so it has to come after they are packed. With it the
  // password check succeeds and the reader gets as far as comparing key and certificate.
  PKCS12_set_mac(p12, "s3cret", -1, nullptr, 0, 2048, EVP_sha256());
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PKCS12 allocates the buffer itself. The bytes are copied out before
  // it is released with OPENSSL_free.
  const int size = i2d_PKCS12(p12, &der);
  Bytes out(der, der + size);
  OPENSSL_free(der);
  PKCS12_free(p12);
  // Freeing a stack also frees its elements, so the two bag pointers from above must not be freed
  // separately. The key and the certificate were only read into the bags and still belong to this
  // function.
  sk_PKCS7_pop_free(safes, PKCS7_free);
  sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

TEST_F(PfxTest, RefusesFilesItCannotSignWith) {
  const fs::path d = dir_->path();
  const auto q = [](const fs::path& p) { return test::shell_quote(p.string()); };

  // Two files that are each half of what is needed: certificates without a key, then a key without
  // certificates.
  test::run_tool("openssl pkcs12 -export -nokeys -in " + q(rsa_->leaf.pem) + " -certfile " + q(rsa_->chain_pem) +
                 " -passout pass:s3cret -out " + q(d / "certs.pfx") + " 2>&1");
  test::run_tool("openssl pkcs12 -export -nocerts -inkey " + q(rsa_->leaf.key) + " -passout pass:s3cret -out " +
                 q(d / "keyonly.pfx") + " 2>&1");
  const test::CertChain p521 = test::make_cert_chain(d, "p521", test::KeyKind::P521);
  const test::CertChain p384 = test::make_cert_chain(d, "p384", test::KeyKind::P384);

  struct Case {
    Bytes file;
    std::string want;
  };
  // Two cases look alike but stop at different checks. A P-256 key beside a P-384 certificate is
  // refused because of the curve. The intermediate's key beside the P-256 leaf passes that check
  // and is refused only when the key is compared with the certificate. P-521 is a sound pair that
  // the signer does not support.
  const Case cases[] = {
      {test::read_file(d / "certs.pfx"), "PFX does not contain a private key with a certificate"},
      {test::read_file(d / "keyonly.pfx"), "PFX private key has no matching certificate"},
      {pfx(p521, "p521.pfx"), "Unsupported key type for software signing: ECDSA P-521"},
      {mismatched_pfx(p256_->leaf.key, p384.leaf.pem), "Invalid P-384 key: the key is not on the certificate's curve"},
      {mismatched_pfx(p256_->intermediate.key, p256_->leaf.pem), "PFX private key does not match its certificate"},
      {test::to_bytes("not a pfx"), "Cannot open PFX: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const std::string got = error_of(SoftwareSigner::from_pfx(c.file, "s3cret"));
    // Comparing the start is enough, because the last case ends in a cause that is not fixed here.
    EXPECT_TRUE(got.starts_with(c.want)) << got;
  }

  // P-384 itself is supported, so the refusal above was due to the mismatched pair and not to the
  // curve.
  auto p384_signer = SoftwareSigner::from_pfx(pfx(p384, "p384.pfx"), "s3cret");
  ASSERT_TRUE(p384_signer) << p384_signer.error().message;
  EXPECT_EQ(p384_signer->key(), SoftwareKey::P384);
  auto sig = p384_signer->sign(test::to_bytes("x"));
  ASSERT_TRUE(sig);
  // The same sum as for P-256 with 48-byte values: 2 + 2 * (2 + 49) = 104.
  EXPECT_LE(sig->size(), 104u);
  EXPECT_TRUE(crypto::verify_with_certificate(p384_signer->certificate(), test::to_bytes("x"), *sig));
}

}  // namespace
}  // namespace parvela::engine::signatures
