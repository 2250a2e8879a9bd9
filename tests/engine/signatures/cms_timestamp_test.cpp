/*
 * Checks time-stamp requests and replies against `openssl ts`, which plays the authority, and
 * against tokens built by hand for replies that are awkward to get from it. Requests and replies
 * pass through files in a folder that belongs to one authority. One test follows the whole path:
 * sign, have the signature value stamped, take the token out of the finished message again and let
 * openssl verify it. The tests on hand-built tokens need no openssl. The fuzz target is included
 * as source so that its fixtures can be replayed here as an ordinary test.
 */
#include "engine/signatures/cms_timestamp.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/document/writer.h"
#include "engine/signatures/cms.h"
#include "engine/crypto/crypto.h"
#include "engine/signatures/signer_pfx.h"
#include "tests/engine/signatures/signature_test_util.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/test_support.h"

#define PARVELA_FUZZ_NO_MAIN
#include "tests/fuzz/timestamp_fuzz.cpp"

namespace parvela::engine::cms {
namespace {

namespace fs = std::filesystem;
using test::hex_to_bytes;
using test::shell_quote;

std::string q(const fs::path& p) { return shell_quote(p.string()); }

// A time-stamp authority run by `openssl ts -reply` in a folder of its own.
class OpensslTsa : public TimestampProvider {
 public:
  // The folder must exist already, and the chain is kept by reference, so it must outlive the
  // authority. openssl reads the next serial number from the serial file and writes the following
  // one back, which is why each authority has its own folder. The digests argument lists the
  // hashes it accepts; leaving out SHA-256 gives an authority that refuses these requests.
  OpensslTsa(const fs::path& dir, const test::CertChain& chain, std::string_view digests) : dir_(dir), chain_(chain) {
    test::write_file(dir_ / "serial", std::string_view("01\n"));
    test::write_file(dir_ / "tsa.cnf",
                     "[tsa]\ndefault_tsa = tsa1\n[tsa1]\nserial = " + (dir_ / "serial").string() +
                         "\ncrypto_device = builtin\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                         "digests = " + std::string(digests) +
                         "\naccuracy = secs:1\nordering = no\ntsa_name = no\ness_cert_id_chain = no\n"
                         "ess_cert_id_alg = sha256\n");
  }
  // The reply to a request file; `token_only` gives the bare token.
  Bytes reply(const Bytes& request, bool token_only = false) {
    // The file names are fixed, so a new call overwrites the last request and reply. A test that
    // reads reply.tsr afterwards sees the latest answer only.
    test::write_file(dir_ / "request.tsq", request);
    test::run_tool("openssl ts -reply -config " + q(dir_ / "tsa.cnf") + " -queryfile " + q(dir_ / "request.tsq") +
                   " -signer " + q(chain_.leaf.pem) + " -inkey " + q(chain_.leaf.key) + " -chain " +
                   q(chain_.chain_pem) + (token_only ? " -token_out" : "") + " -out " + q(dir_ / "reply.tsr") +
                   " 2>&1");
    return test::read_file(dir_ / "reply.tsr");
  }
  Result<Bytes> request_timestamp(ByteSpan request) override {
    // Only calls through the provider interface are counted; a test that calls reply directly
    // leaves the counter alone.
    ++calls;
    return reply(Bytes(request.begin(), request.end()));
  }
  int calls = 0;

 private:
  fs::path dir_;
  const test::CertChain& chain_;
};

class TimestampTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning early leaves both pointers null, which is harmless to delete later, and SetUp
    // skips the tests that would use them.
    if (!test::have_program("openssl")) return;
    dir_ = new test::TempDir("tsa");
    test::LeafOptions tsa;
    tsa.subject = "/O=Parvela Test/CN=Test TSA";
    // RFC 3161 wants this usage, marked critical, in an authority's certificate, and openssl will
    // not issue stamps with a certificate that lacks it.
    tsa.extra_extensions = "extendedKeyUsage=critical,timeStamping\n";
    tsa_chain_ = new test::CertChain(test::make_cert_chain(dir_->path(), "tsa", test::KeyKind::P256, tsa));
  }
  static void TearDownTestSuite() {
    delete tsa_chain_;
    delete dir_;
  }
  void SetUp() override {
    if (!test::programs_or_skip({"openssl"})) GTEST_SKIP();
  }
  static inline test::TempDir* dir_ = nullptr;
  static inline test::CertChain* tsa_chain_ = nullptr;
};

TEST_F(TimestampTest, RequestsEqualOpensslAndRepliesCheck) {
  const fs::path d = dir_->path();
  const Bytes digest = crypto::sha256(test::to_bytes("a signature value")).value();
  const std::string digest_hex = hex_upper(digest);
  // A random nonce would make the two requests differ, so it is left out on both sides; -cert
  // matches the true passed below.
  test::run_tool("openssl ts -query -digest " + digest_hex + " -sha256 -cert -no_nonce -out " + q(d / "q.tsq"));
  const Bytes request = build_timestamp_request(digest, std::nullopt, true);
  EXPECT_EQ(request, test::read_file(d / "q.tsq"));
  // The sum is 2 bytes of outer header, 3 of version, 51 of message imprint and 3 for the
  // certificate flag. The imprint is a 2-byte header, 15 bytes of algorithm and 34 of digest.
  EXPECT_EQ(request.size(), 59u);

  fs::create_directories(d / "good");
  OpensslTsa tsa(d / "good", *tsa_chain_, "sha256, sha1");
  const Bytes other = crypto::sha256(test::to_bytes("another value")).value();
  // The parser must take a full response as well as the bare token inside it, so both forms go
  // through the same checks.
  for (bool token_only : {false, true}) {
    SCOPED_TRACE(token_only ? "token" : "response");
    const Bytes reply = tsa.reply(request, token_only);
    auto info = parse_timestamp_response(reply, ByteSpan(digest));
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->message_imprint, digest);
    EXPECT_FALSE(info->serial_hex.empty());
    // The authority stamps the current clock, so the test can only ask for a plausible lower
    // bound.
    EXPECT_GE(info->gen_time.year, 2024);
    // This reads the very file the reply came from, as the next reply would carry another serial
    // number. The bare token needs -token_in to be understood.
    const std::string text = test::run_tool("openssl ts -reply -text -in " + q(d / "good" / "reply.tsr") +
                                            (token_only ? " -token_in" : "") + " 2>&1").output;
    EXPECT_NE(text.find("Serial number: 0x" + info->serial_hex), std::string::npos) << text << info->serial_hex;
    // Without an expected digest there is nothing to compare, and the same reply is accepted.
    EXPECT_TRUE(parse_timestamp_response(reply, std::nullopt));

    // The other digest has the same length, so the refusal must come from comparing the values.
    auto mismatch = parse_timestamp_response(reply, ByteSpan(other));
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().message, "RFC 3161: TSTInfo messageImprint does not match signature digest");
  }

  fs::create_directories(d / "refusing");
  // This authority knows only SHA-1 while the request carries a SHA-256 digest. It still sends a
  // well-formed response, but one with a rejection status and no token.
  OpensslTsa refusing(d / "refusing", *tsa_chain_, "sha1");
  auto refused = parse_timestamp_response(refusing.reply(request), ByteSpan(digest));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "RFC 3161: TSA rejected request with status 2");

  // Nonces are unsigned 64-bit INTEGERs.
  const Bytes zero = build_timestamp_request(digest, 0, false);
  EXPECT_EQ(Bytes(zero.end() - 3, zero.end()), hex_to_bytes("020100"));
  // With its top bit set the number would read as negative, so DER puts a zero byte in front: 9
  // content bytes plus tag and length make the 11 compared.
  const Bytes high = build_timestamp_request(digest, 0x8000000000000001ull, false);
  EXPECT_EQ(Bytes(high.end() - 11, high.end()), hex_to_bytes("0209 00 8000000000000001"));
}

TEST_F(TimestampTest, TimestampedSignatureVerifies) {
  const fs::path d = dir_->path();
  // The signer has a chain of its own, apart from the authority's, so the two openssl checks below
  // are given different roots.
  const test::CertChain chain = test::make_cert_chain(d, "signer", test::KeyKind::P256);
  auto signer =
      signatures::SoftwareSigner::from_pfx(test::read_file(test::make_pfx(chain, d / "signer.pfx", "pw")), "pw");
  ASSERT_TRUE(signer);
  fs::create_directories(d / "embed");
  OpensslTsa tsa(d / "embed", *tsa_chain_, "sha256");
  const Bytes content = test::to_bytes("content");
  test::write_file(d / "content.bin", content);
  auto cms = build_signed_data(*signer, crypto::sha256(content).value(), std::nullopt, &tsa);
  ASSERT_TRUE(cms) << cms.error().message;
  EXPECT_EQ(tsa.calls, 1);
  test::write_file(d / "stamped.p7s", *cms);
  // The token is stored among the unsigned attributes, which the signature does not cover, so
  // adding it after signing must leave the signature valid.
  const auto verified = test::run_tool("openssl cms -verify -inform DER -binary -in " + q(d / "stamped.p7s") +
                                       " -content " + q(d / "content.bin") + " -CAfile " + q(chain.root.pem) +
                                       " -purpose any -out /dev/null 2>&1");
  EXPECT_NE(verified.output.find("Verification successful"), std::string::npos) << verified.output;

  // Walk to the signer info: its signature and the token in its unsigned attributes.
  auto content_info = read_elements(read_tlv(*cms)->contents);
  auto signed_data = read_elements(read_tlv(content_info[1].contents)->contents);
  // Index 4 relies on the certificates being present and no revocation lists: version, digest
  // algorithms, content, certificates, then signer infos.
  auto infos = read_elements(signed_data[4].contents);
  auto fields = read_elements(infos[0].contents);
  // The seven are version, signer id, digest algorithm, signed attributes, signature algorithm,
  // signature and unsigned attributes. Without a token the last would be missing and the count
  // six.
  ASSERT_EQ(fields.size(), 7u);
  EXPECT_EQ(fields[6].tag, 0xA1);
  const Bytes signature(fields[5].contents.begin(), fields[5].contents.end());
  auto attribute = read_elements(read_tlv(fields[6].contents)->contents);
  EXPECT_TRUE(same_bytes(attribute[0].contents, oid::kTimeStampToken));
  // The attribute's values form a SET and the token is its first element. It is written with its
  // own header, since openssl expects a complete DER object.
  const DerElement token = *read_tlv(attribute[1].contents);
  test::write_file(d / "token.der", raw_element_bytes(token));
  // The stamp covers the hash of the signature value and not of the document, so the digest is
  // computed from the bytes just taken out of the signer info.
  const auto ts = test::run_tool("openssl ts -verify -digest " + hex_upper(crypto::sha256(signature).value()) +
                                 " -in " + q(d / "token.der") + " -token_in -CAfile " + q(tsa_chain_->root.pem) +
                                 " -untrusted " + q(tsa_chain_->chain_pem) + " 2>&1");
  EXPECT_NE(ts.output.find("Verification: OK"), std::string::npos) << ts.output;
}

// A token around `tst_info`, its eContent as one OCTET STRING or split.
Bytes token_around(const Bytes& tst_info, bool split) {
  Bytes octets = encode_tlv(0x04, tst_info);
  if (split) {
    const std::size_t half = tst_info.size() / 2;
    // 0x24 is a constructed OCTET STRING. The second half sits one level deeper than the first, so
    // joining the pieces has to follow nesting and keep the order.
    octets = encode_tlv(0x24, collect_der_contents({encode_tlv(0x04, ByteSpan(tst_info).first(half)),
                                                    encode_tlv(0x24, encode_tlv(0x04, ByteSpan(tst_info).subspan(half)))}));
  }
  const Bytes encap = encode_tlv(0x30, collect_der_contents({encode_tlv(0x06, oid::kTstInfo), encode_tlv(0xA0, octets)}));
  // The digest algorithm set is empty and there are no certificates or signer infos. That is
  // enough for the parser, which is tested here on the stamped content.
  const Bytes signed_data = encode_tlv(0x30, collect_der_contents({Bytes{0x02, 0x01, 0x03}, encode_tlv(0x31, {}), encap}));
  return encode_tlv(0x30, collect_der_contents({encode_tlv(0x06, oid::kSignedData), encode_tlv(0xA0, signed_data)}));
}

Bytes tst_info(const Bytes& imprint, std::string_view gen_time, std::uint8_t time_tag = 0x18) {
  const Bytes message_imprint =
      encode_tlv(0x30, collect_der_contents({algorithm_identifier_with_null(oid::kSha256), encode_tlv(0x04, imprint)}));
  // The fields are version, policy, imprint, serial number and time, in that order. The serial is
  // the two bytes 0A BC, which the parser reports as "0ABC" with its leading zero kept.
  return encode_tlv(0x30, collect_der_contents({Bytes{0x02, 0x01, 0x01}, encode_tlv(0x06, Bytes{0x2A, 0x03}),
                                                message_imprint, Bytes{0x02, 0x02, 0x0A, 0xBC},
                                                encode_tlv(time_tag, as_bytes(gen_time))}));
}

TEST(Timestamp, ReplyRulesAndTexts) {
  const Bytes digest(32, 0x5A);
  // Split eContent is put back together; fractions of a second ignored.
  auto split = check_timestamp_token(token_around(tst_info(digest, "20260309070500.123Z"), true), ByteSpan(digest));
  ASSERT_TRUE(split) << split.error().message;
  EXPECT_EQ(split->gen_time, (CivilTime{2026, 3, 9, 7, 5, 0}));
  EXPECT_EQ(split->serial_hex, "0ABC");

  const Bytes good = token_around(tst_info(digest, "20260309070500Z"), false);
  const Bytes granted_no_token = encode_tlv(0x30, encode_tlv(0x30, Bytes{0x02, 0x01, 0x00}));
  // Status 1 means granted with changes, and it is accepted just like status 0.
  const Bytes granted = encode_tlv(0x30, collect_der_contents({encode_tlv(0x30, Bytes{0x02, 0x01, 0x01}), good}));
  EXPECT_TRUE(parse_timestamp_response(granted, ByteSpan(digest)));

  const Bytes signed_data_oid = encode_tlv(0x06, oid::kSignedData);
  struct Case {
    Bytes response;
    std::string want;
  };
  // The cases go roughly from the outside in: size, outer element, status, token type, signed
  // data, then the stamped content. The size limit is inclusive, so a reply of exactly that size
  // gets as far as the tag check, while one byte more is refused outright. A status element with
  // nothing in it counts as a rejection with status 2. `30 05` promises five bytes and has none.
  const Case cases[] = {
      {Bytes{}, "RFC 3161 timestamp response is empty or exceeds 4 MiB limit"},
      {Bytes(kMaxTimestampResponse + 1, 0x30), "RFC 3161 timestamp response is empty or exceeds 4 MiB limit"},
      {Bytes(kMaxTimestampResponse, 0), "RFC 3161: expected SEQUENCE"},  // read, not refused for size
      {Bytes{0x30, 0x05}, "RFC 3161: malformed outer TLV"},
      {Bytes{0x30, 0x00}, "RFC 3161: missing PKIStatusInfo"},
      {encode_tlv(0x30, encode_tlv(0x30, Bytes{0x02, 0x01, 0x02})), "RFC 3161: TSA rejected request with status 2"},
      {encode_tlv(0x30, encode_tlv(0x30, Bytes{0x02, 0x01, 0x05})), "RFC 3161: TSA rejected request with status 5"},
      {encode_tlv(0x30, encode_tlv(0x30, Bytes{})), "RFC 3161: TSA rejected request with status 2"},
      {granted_no_token, "RFC 3161: response contains no TimeStampToken"},
      {encode_tlv(0x30, collect_der_contents({encode_tlv(0x06, oid::kData), encode_tlv(0xA0, {})})),
       "RFC 3161: TimeStampToken is not CMS SignedData"},
      {encode_tlv(0x30, collect_der_contents({signed_data_oid, encode_tlv(0xA0, Bytes{0x30})})),
       "RFC 3161: malformed SignedData"},
      {encode_tlv(0x30, collect_der_contents({signed_data_oid, encode_tlv(0xA0, encode_tlv(0x30, Bytes{0x02, 0x01, 0x03}))})),
       "RFC 3161: missing encapContentInfo"},
      {token_around(tst_info(Bytes(32, 0x11), "20260309070500Z"), false),
       "RFC 3161: TSTInfo messageImprint does not match signature digest"},
      {token_around(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, false), "RFC 3161: truncated TSTInfo"},
      {token_around(Bytes{0x31, 0x00}, false), "RFC 3161: truncated TSTInfo"},
      {token_around(Bytes{0x30}, false), "RFC 3161: malformed TSTInfo SEQUENCE"},
      {token_around(tst_info(digest, "2026"), false), "RFC 3161: invalid TSTInfo genTime"},
  };
  // The same digest is expected throughout, so the case built on 0x11 bytes fails on the imprint,
  // while the others fail for their structure, status or time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = parse_timestamp_response(c.response, ByteSpan(digest));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.want);
  }

  // A primitive string gives its bytes unchanged. Another tag is refused, and so is a constructed
  // string that holds something other than octet strings, here a NULL.
  EXPECT_EQ(collect_octet_string(0x04, Bytes{1, 2}), (Bytes{1, 2}));
  EXPECT_FALSE(collect_octet_string(0x03, Bytes{1, 2}));
  EXPECT_FALSE(collect_octet_string(0x24, Bytes{0x05, 0x00}));
  // Constructed segments nested past the limit are refused.
  Bytes nested = encode_tlv(0x04, Bytes{7});
  // One wrapper more than the limit goes round the primitive string, so it is the depth that is
  // refused and not the content.
  for (unsigned i = 0; i < kMaxOctetStringDepth + 1; ++i) nested = encode_tlv(0x24, nested);
  auto deep = read_tlv(nested);
  EXPECT_FALSE(collect_octet_string(deep->tag, deep->contents));
}

// The result must be above zero, so a run that finds nothing to replay fails instead of passing
// unnoticed.
TEST(Timestamp, FuzzFixturesReplay) { EXPECT_GT(test::replay_fuzz_fixtures("timestamp", timestamp_fuzz_one), 0u); }

}  // namespace
}  // namespace parvela::engine::cms
