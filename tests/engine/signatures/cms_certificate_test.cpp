/*
 * Checks the certificate parser along two routes. Certificates made by openssl are parsed and
 * compared field by field with what the openssl command line prints for the same file. Names, key
 * algorithms, extensions and damaged input that are easier to spell out by hand are assembled from
 * small DER helpers and compared with fixed expectations. The openssl route needs the tool
 * installed and is left early without it, while the hand-built cases run on their own. A last test
 * feeds stored fuzz inputs through the fuzz entry point.
 */
#include "engine/signatures/cms_certificate.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/signatures/signature_test_util.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/test_support.h"

#define PARVELA_FUZZ_NO_MAIN
#include "tests/fuzz/certificate_fuzz.cpp"

namespace parvela::engine::cms {
namespace {

namespace fs = std::filesystem;
using test::hex_to_bytes;
using test::openssl_field;
using test::shell_quote;

// "Dec 17 05:56:09 2026 GMT" as the formatted text of the same time.
std::string openssl_date(const std::string& text) {
  // Text that does not match the pattern comes back unchanged, so the caller's comparison fails
  // with openssl's own wording in the message. "Dec 17 05:56:09 2026 GMT" becomes
  // "2026-12-17T05:56:09Z"; the zone name is not read.
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Three letters plus the terminating zero, which is why the scan below limits the month to %3s.
  char month[4] = {};
  int day = 0, hour = 0, minute = 0, second = 0, year = 0;
  if (std::sscanf(text.c_str(), "%3s %d %d:%d:%d %d", month, &day, &hour, &minute, &second, &year) != 6) return text;
  // Stays 0 for an unknown month name, which prints as month 00 and cannot match a real date.
  int m = 0;
  for (int i = 0; i < 12; ++i) {
    if (kMonths[i] == month) m = i + 1;
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, m, day, hour, minute, second);
}

// Every field the parser reads, against what openssl prints for the file.
signatures::ParsedCertificate expect_agrees_with_openssl(const fs::path& der) {
  // Names the file in each failure below, since one test calls this for many certificates.
  SCOPED_TRACE(der.filename().string());
  auto parsed = parse_certificate(test::read_file(der));
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().message);
  // The ASSERT macros need a function returning void, so a failed parse is recorded above and an
  // empty certificate is returned; the caller's own checks then fail too.
  if (!parsed) return {};
  const std::string q = shell_quote(der.string());
  // The name options make openssl print "C=DE, O=Example" in UTF-8, the same form the parser
  // gives, so the names compare as plain strings.
  const std::string out = test::run_tool("openssl x509 -inform DER -in " + q +
                                         " -noout -fingerprint -sha1 -serial -dates"
                                         " -subject -issuer -nameopt sep_comma_plus_space,utf8 2>&1")
                              .output;
  // The command above already prints its fingerprint with sha1, so the sha256 one takes a second
  // run.
  const std::string sha256 = test::run_tool("openssl x509 -inform DER -in " + q + " -noout -fingerprint -sha256").output;
  EXPECT_EQ(parsed->thumbprint_sha1, openssl_field(out, "sha1 Fingerprint"));
  EXPECT_EQ(parsed->fingerprint_sha256, openssl_field(sha256, "sha256 Fingerprint"));
  // openssl drops the 00 octet that keeps a serial positive; it is kept here.
  std::string serial = parsed->serial_hex;
  // Cuts "008A1B" to "8A1B" and "00FF" to "FF". The character test works because '8', '9' and 'A'
  // to 'F' all sort at or above '8' in ASCII, which are exactly the hex digits with the top bit
  // set. A lone "00" is left as it is.
  if (serial.size() > 2 && serial.starts_with("00") && serial[2] >= '8') serial.erase(0, 2);
  EXPECT_EQ(serial, openssl_field(out, "serial"));
  EXPECT_TRUE(parsed->not_before && parsed->not_after);
  if (parsed->not_before) {
    EXPECT_EQ(format_civil_time(*parsed->not_before), openssl_date(openssl_field(out, "notBefore", false)));
  }
  if (parsed->not_after) {
    EXPECT_EQ(format_civil_time(*parsed->not_after), openssl_date(openssl_field(out, "notAfter", false)));
  }
  EXPECT_EQ(parsed->subject, openssl_field(out, "subject", false));
  EXPECT_EQ(parsed->issuer, openssl_field(out, "issuer", false));

  const std::string ext = test::run_command("openssl x509 -inform DER -in " + q +
                                            " -noout -ext keyUsage,basicConstraints 2>&1").output;
  const bool has_key_usage = ext.find("Key Usage") != std::string::npos;
  // A certificate without the key usage extension may sign; with it, either of the two signature
  // bits is enough. Key usage listing only Key Encipherment gives false.
  const bool signing = !has_key_usage || ext.find("Digital Signature") != std::string::npos ||
                       ext.find("Non Repudiation") != std::string::npos;
  EXPECT_EQ(parsed->key_usage_allows_signing, signing) << ext;
  // A missing basicConstraints extension and an explicit CA:FALSE both count as not a CA.
  EXPECT_EQ(parsed->is_ca, ext.find("CA:TRUE") != std::string::npos) << ext;

  // The raw fields are the certificate's own octets.
  const Bytes bytes = test::read_file(der);
  // Finding the issuer as one unbroken run in the file shows that it was copied and not encoded
  // again.
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), parsed->issuer_der.begin(), parsed->issuer_der.end()),
            bytes.end());
  // 0x02 is the INTEGER tag: serial_der holds the whole element with its header, unlike
  // serial_hex, which holds only the value.
  EXPECT_EQ(parsed->serial_der[0], 0x02);
  return *parsed;
}

TEST(CmsCertificate, AgreesWithOpenssl) {
  if (!test::programs_or_skip({"openssl"})) return;
  test::TempDir dir("cms-cert");
  const fs::path d = dir.path();

  // The wanted values are stated here as well as read from openssl, so a misread of openssl's text
  // cannot hide a parser error that happens to agree with it.
  struct Case {
    const char* tag;
    test::KeyKind kind;
    test::LeafOptions leaf;
    signatures::KeyAlgorithm want_algorithm;
    bool want_signing;
  };
  // Digital signature and non-repudiation each allow signing alone, while the P-521 case has only
  // key encipherment and must not. Serials 0x7F and 0x00FF lie on either side of the point where
  // DER needs a leading 00 octet.
  const Case cases[] = {
      {"rsa", test::KeyKind::Rsa2048, {}, signatures::KeyAlgorithm::Rsa, true},
      {"p384", test::KeyKind::P384, {"/CN=P384 Signer", "digitalSignature", "0x01", ""},
       signatures::KeyAlgorithm::P384, true},
      {"p521", test::KeyKind::P521, {"/CN=P521", "critical,keyEncipherment", "0x7F", ""},
       signatures::KeyAlgorithm::P521, false},
      {"nonrep", test::KeyKind::P256, {"/C=DE/O=Example/CN=Jane", "nonRepudiation", "0x0102", ""},
       signatures::KeyAlgorithm::P256, true},
      {"noku", test::KeyKind::P256, {"/O=Example/OU=Unit/L=Town/ST=State/CN=No Usage", "", "0x00FF", ""},
       signatures::KeyAlgorithm::P256, true},
  };
  // The chains share one directory, with the tag keeping their files apart; the check after the
  // loop relies on this when it opens rsa-leaf.der.
  for (const Case& c : cases) {
    const test::CertChain chain = test::make_cert_chain(d, c.tag, c.kind, c.leaf);
    const signatures::ParsedCertificate leaf = expect_agrees_with_openssl(chain.leaf.der);
    EXPECT_EQ(leaf.key_algorithm, c.want_algorithm) << c.tag;
    EXPECT_EQ(leaf.key_usage_allows_signing, c.want_signing) << c.tag;
    EXPECT_FALSE(leaf.is_ca) << c.tag;
    // The intermediate is the opposite case to the leaf: a CA whose key usage does not cover
    // signing data.
    const signatures::ParsedCertificate intermediate = expect_agrees_with_openssl(chain.intermediate.der);
    EXPECT_TRUE(intermediate.is_ca);
    EXPECT_FALSE(intermediate.key_usage_allows_signing);
    EXPECT_EQ(intermediate.subject_cn, std::string("Test Intermediate ") + c.tag);
  }
  // A superfluous leading 00 in the serial stays in the hex and the DER.
  const signatures::ParsedCertificate rsa = expect_agrees_with_openssl(d / "rsa-leaf.der");
  EXPECT_EQ(rsa.serial_hex, "008A1B2C3D4E5F60718293");
  // 02 is the INTEGER tag and 0B the length, 11 octets: the leading 00 and the ten octets from 8A
  // to 93.
  EXPECT_EQ(rsa.serial_der, hex_to_bytes("020B008A1B2C3D4E5F60718293"));
  EXPECT_EQ(rsa.subject, "C=DE, O=Parvela Test, CN=Test Signer");
  EXPECT_EQ(rsa.subject_cn, "Test Signer");

  // Version 1: no explicit version, no extensions.
  const fs::path key = test::make_key(d, "v1", test::KeyKind::P256);
  // The request is signed with its own key and no extension file is named. The same key is used
  // again for the BMPString certificate below.
  test::run_tool("openssl req -new -key " + shell_quote(key.string()) + " -subj '/CN=Version One' -out " +
                 shell_quote((d / "v1.csr").string()) + " 2>&1");
  test::run_tool("openssl x509 -req -in " + shell_quote((d / "v1.csr").string()) + " -signkey " +
                 shell_quote(key.string()) + " -days 30 -outform DER -out " + shell_quote((d / "v1.der").string()) +
                 " 2>&1");
  const signatures::ParsedCertificate v1 = expect_agrees_with_openssl(d / "v1.der");
  // With neither extension present the defaults apply: signing is allowed and the certificate is
  // not a CA.
  EXPECT_TRUE(v1.key_usage_allows_signing);
  EXPECT_FALSE(v1.is_ca);
  EXPECT_EQ(v1.subject_cn, "Version One");

  // BMPString values are UTF-16.
  test::write_file(d / "bmp.cnf",
                   "[req]\ndistinguished_name=dn\nstring_mask=default\nutf8=yes\nprompt=no\n"
                   "[dn]\nC=JP\nO=\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0 AG\nCN=\xE6\x97\xA5\xE6\x9C\xAC Signer\n");
  test::run_tool("openssl req -new -x509 -key " + shell_quote(key.string()) + " -config " +
                 shell_quote((d / "bmp.cnf").string()) + " -days 30 -outform DER -out " +
                 shell_quote((d / "bmp.der").string()) + " 2>&1");
  // Confirms that openssl really chose BMPString. Had it written UTF-8 strings, the checks below
  // would pass without touching the UTF-16 conversion.
  const std::string dump = test::run_tool("openssl asn1parse -inform DER -in " + shell_quote((d / "bmp.der").string())).output;
  EXPECT_NE(dump.find("BMPSTRING"), std::string::npos);
  const signatures::ParsedCertificate bmp = expect_agrees_with_openssl(d / "bmp.der");
  // The UTF-16 units 65E5 and 672C come out as the UTF-8 octets E6 97 A5 and E6 9C AC.
  EXPECT_EQ(bmp.subject_cn, "\xE6\x97\xA5\xE6\x9C\xAC Signer");

  // Ed25519 is not a signing key this system uses.
  const test::CertChain ed = test::make_cert_chain(d, "ed", test::KeyKind::Ed25519);
  auto refused = parse_certificate(test::read_file(ed.leaf.der));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Certificate uses an unsupported public-key algorithm");
}

Bytes tlv(std::uint8_t tag, const Bytes& contents) { return encode_tlv(tag, contents); }
Bytes cat(std::initializer_list<Bytes> parts) { return collect_der_contents(parts); }
// Builds one complete RDN: a SET holding a SEQUENCE of attribute type and value. Country "DE"
// gives 31 0B 30 09 06 03 55 04 06 13 02 44 45. The tag is passed in so that a case can pick the
// string type.
Bytes atv(Bytes oid, std::uint8_t tag, std::string_view value) {
  return tlv(0x31, tlv(0x30, cat({tlv(0x06, oid), tlv(tag, Bytes(value.begin(), value.end()))})));
}

TEST(CmsCertificate, DistinguishedNames) {
  const Bytes cn = {0x55, 0x04, 0x03}, c = {0x55, 0x04, 0x06}, o = {0x55, 0x04, 0x0A};
  const Bytes org_id = {0x55, 0x04, 0x61};  // organizationIdentifier: no label
  // The name is the run of RDNs without the outer SEQUENCE header, which is what
  // distinguished_name_text takes.
  struct Case {
    Bytes name;
    std::string text;
    std::string common_name;
  };
  // An attribute without a label is left out of the text but can still supply the common name, as
  // "VATDE-123" does. The fallback takes the first value that is not empty, so "FR" wins over the
  // empty O and CN. Undecodable input becomes U+FFFD (EF BF BD). In the BMPString case D83D DE00
  // joins into F0 9F 98 80, the lone DC00 is replaced and the odd last octet is dropped; its
  // explicit length of 9 keeps the embedded zeros.
  const Case cases[] = {
      {cat({atv(c, 0x13, "DE"), atv(o, 0x0C, "Example"), atv(cn, 0x0C, "Jane")}), "C=DE, O=Example, CN=Jane", "Jane"},
      {cat({atv(org_id, 0x0C, "VATDE-123"), atv(o, 0x0C, "Example")}), "O=Example", "VATDE-123"},
      // The last CN wins; an empty one falls back to the first value.
      {cat({atv(cn, 0x0C, "First"), atv(cn, 0x0C, "Second")}), "CN=First, CN=Second", "Second"},
      {cat({atv(o, 0x0C, ""), atv(cn, 0x0C, ""), atv(c, 0x13, "FR")}), "O=, CN=, C=FR", "FR"},
      // TeletexString Latin-1 octets are not UTF-8.
      {atv(cn, 0x14, "J\xFCrgen"), "CN=J\xEF\xBF\xBDrgen", "J\xEF\xBF\xBDrgen"},
      // BMPString with a surrogate pair, an unpaired surrogate and an odd octet.
      {atv(cn, 0x1E, std::string("\x00\x41\xD8\x3D\xDE\x00\xDC\x00\x00", 9)),
       "CN=A\xF0\x9F\x98\x80\xEF\xBF\xBD", "A\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      // Two attributes in one RDN give two parts; non-RDN elements are skipped.
      {cat({tlv(0x31, cat({tlv(0x30, cat({tlv(0x06, o), tlv(0x0C, Bytes{'X'})})),
                            tlv(0x30, cat({tlv(0x06, cn), tlv(0x0C, Bytes{'Y'})}))})),
            tlv(0x30, Bytes{})}),
       "O=X, CN=Y", "Y"},
      {Bytes{}, "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    auto [text, common] = distinguished_name_text(k.name);
    EXPECT_EQ(text, k.text);
    EXPECT_EQ(common, k.common_name);
  }
}

// A certificate skeleton with the given tbs fields, enough for the parser.
Bytes certificate_with(const Bytes& spki, const Bytes& extensions = {}) {
  // Serves as both issuer and subject.
  const Bytes name = tlv(0x30, atv({0x55, 0x04, 0x03}, 0x0C, "T"));
  // The first time is a UTCTime that cannot be read and the second a valid GeneralizedTime, so
  // each key case below also covers one absent and one present date.
  const Bytes validity = tlv(0x30, cat({tlv(0x17, Bytes{'x'}), tlv(0x18, test::to_bytes("20300101000000Z"))}));
  Bytes tbs = cat({tlv(0xA0, Bytes{0x02, 0x01, 0x02}), Bytes{0x02, 0x01, 0x05}, tlv(0x30, Bytes{}), name, validity,
                   name, spki});
  // Extensions sit in a [3] wrapper around a SEQUENCE. The wrapper is omitted altogether when
  // there are none, which is a different input from an empty list.
  if (!extensions.empty()) tbs = cat({tbs, tlv(0xA3, tlv(0x30, extensions))});
  // The signature is an empty BIT STRING; parsing succeeds because it does not verify the
  // signature.
  return tlv(0x30, cat({tlv(0x30, tbs), tlv(0x30, Bytes{}), Bytes{0x03, 0x01, 0x00}}));
}

TEST(CmsCertificate, KeysExtensionsAndDamage) {
  const Bytes ec = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
  // The key bits are empty, so the outcome rests on the algorithm identifier alone.
  auto spki = [](const Bytes& algorithm) { return tlv(0x30, cat({tlv(0x30, algorithm), Bytes{0x03, 0x01, 0x00}})); };
  // No wanted value means the certificate must be refused.
  struct KeyCase {
    Bytes algorithm;
    std::optional<signatures::KeyAlgorithm> want;
  };
  // An EC key with no parameters, or with an explicit curve, is still accepted as EcOther; only a
  // named curve selects a specific one. An empty algorithm identifier counts as unsupported and
  // not as malformed.
  const KeyCase keys[] = {
      {tlv(0x06, ec), signatures::KeyAlgorithm::EcOther},
      {cat({tlv(0x06, ec), tlv(0x30, Bytes{0x02, 0x01, 0x01})}), signatures::KeyAlgorithm::EcOther},  // explicit curve
      {cat({tlv(0x06, ec), tlv(0x06, Bytes{0x2B, 0x81, 0x04, 0x00, 0x22})}), signatures::KeyAlgorithm::P384},
      {tlv(0x06, Bytes{0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01}), std::nullopt},  // DSA
      {Bytes{}, std::nullopt},
  };
  for (const KeyCase& k : keys) {
    auto parsed = parse_certificate(certificate_with(spki(k.algorithm)));
    if (k.want) {
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->key_algorithm, *k.want);
      // An unreadable date is absent, not an error.
      EXPECT_FALSE(parsed->not_before);
      EXPECT_EQ(parsed->not_after, (CivilTime{2030, 1, 1, 0, 0, 0}));
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message, "Certificate uses an unsupported public-key algorithm");
    }
  }

  const Bytes rsa_spki = spki(tlv(0x06, Bytes{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}));
  // The id is the last octet of the 2.5.29 extension OID: 0x0F for key usage, 0x13 for basic
  // constraints. The optional critical flag sits between OID and value, so the parser has to find
  // the value with and without it.
  auto extension = [](std::uint8_t id, const Bytes& value, bool critical = false) {
    Bytes fields = tlv(0x06, Bytes{0x55, 0x1D, id});
    if (critical) fields = cat({fields, Bytes{0x01, 0x01, 0xFF}});
    return tlv(0x30, cat({fields, tlv(0x04, value)}));
  };
  struct ExtCase {
    Bytes extensions;
    bool signing;
    bool ca;
  };
  // In a key usage BIT STRING the first content octet counts unused bits and the next holds the
  // flags: 0x80 digital signature, 0x40 non-repudiation, 0x20 key encipherment. The last case goes
  // from 0x20 to 0x80 and so ends up allowing signing.
  const ExtCase exts[] = {
      {extension(0x0F, Bytes{0x03, 0x02, 0x05, 0x20}, true), false, false},  // keyEncipherment
      {extension(0x0F, Bytes{0x03, 0x02, 0x06, 0x40}), true, false},         // nonRepudiation
      {extension(0x0F, Bytes{0x03, 0x01, 0x00}), true, false},               // no bits octet
      {extension(0x13, Bytes{0x30, 0x03, 0x01, 0x01, 0xFF}, true), true, true},
      {extension(0x13, Bytes{0x30, 0x03, 0x01, 0x01, 0x00}), true, false},
      // A later extension of the same kind wins.
      {cat({extension(0x0F, Bytes{0x03, 0x02, 0x05, 0x20}), extension(0x0F, Bytes{0x03, 0x02, 0x07, 0x80})}), true,
       false},
  };
  for (const ExtCase& e : exts) {
    auto parsed = parse_certificate(certificate_with(rsa_spki, e.extensions));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->key_usage_allows_signing, e.signing);
    EXPECT_EQ(parsed->is_ca, e.ca);
  }

  // In order: no input, a SET where a SEQUENCE belongs, a cut-off inner element, a body that ends
  // after the serial and algorithm, and an empty public-key field. All must give the same message.
  const Bytes malformed[] = {Bytes{}, Bytes{0x31, 0x00}, tlv(0x30, Bytes{0x05}),
                             tlv(0x30, tlv(0x30, cat({Bytes{0x02, 0x01, 0x05}, tlv(0x30, Bytes{})}))),
                             certificate_with(tlv(0x30, Bytes{}))};
  for (const Bytes& m : malformed) {
    auto parsed = parse_certificate(m);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, "Malformed X.509 certificate");
  }
}

TEST(CmsCertificate, FuzzFixturesReplay) {
  // Requiring more than zero keeps the test from passing when no fixture was replayed.
  EXPECT_GT(test::replay_fuzz_fixtures("certificate", certificate_fuzz_one), 0u);
}

}  // namespace
}  // namespace parvela::engine::cms
