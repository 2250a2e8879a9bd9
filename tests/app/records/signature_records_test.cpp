/*
 * Tests the records kept for signatures: the index of saved signature images, the entries that
 * describe signatures in a document, and the certificates listed by a script or a token. The index
 * tests create entries against the current index, store them in a folder and load them again, with
 * a damaged index reading as empty. The certificate tests go from a single object with alternative
 * key names to whole script outputs with other text around the JSON. The writing tests fix the key
 * order and the nulls of the finished records.
 */
#include "app/records/signature_records.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

// Returns the permission bits alone, without the file type that st_mode also holds. If stat fails,
// the zeroed struct makes the result 0, so the caller's comparison fails too.
unsigned file_mode(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.string().c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(SignatureIndex, SavesInOneMillisecondGetDistinctIdsAndBlankNamesAreNumbered) {
  SignatureIndex index;
  // New entries go to the front, so index[2] is the oldest. Each call must see the entries made
  // before it, because the id and the number in the name are worked out from the index it is
  // given.
  for (int i = 0; i < 3; ++i) index.insert(index.begin(), new_signature_entry(index, "   ", 200, 80, 1704164645123));
  // The first entry gets the plain id, and later ones in the same millisecond get the first free
  // suffix: -1, then -2.
  EXPECT_EQ(index[2].id, "sig-1704164645123");
  EXPECT_EQ(index[1].id, "sig-1704164645123-1");
  EXPECT_EQ(index[0].id, "sig-1704164645123-2");
  EXPECT_EQ(index[2].name, "Signature 1");
  EXPECT_EQ(index[0].name, "Signature 3");
  // A later save whose plain id was freed by a delete takes it again.
  index.erase(index.begin() + 2);
  // Creating an entry does not add it to the index, so two entries remain for the checks that
  // follow.
  EXPECT_EQ(new_signature_entry(index, "x", 1, 1, 1704164645123).id, "sig-1704164645123");
  // Names with content keep their surrounding blanks.
  EXPECT_EQ(new_signature_entry(index, "  Ana  ", 1, 1, 5).name, "  Ana  ");
  // The number is the count of entries plus one: two are left, so this one becomes Signature 3.
  // One of those two already has that name, so names may repeat where ids may not. Blanks outside
  // ASCII count as blank too.
  EXPECT_EQ(new_signature_entry(index, "\xE3\x80\x80", 1, 1, 5).name, "Signature 3");  // ideographic space
}

TEST(SignatureIndex, FileRoundTripsPrivatelyAndBadIndexReadsEmpty) {
  if (!test::linux_only_or_skip("POSIX file modes")) return;
  test::TempDir dir("signature-index");
  const auto folder = dir.path() / "signatures";
  // The folder does not exist yet, and that reads as an empty index, not as an error.
  EXPECT_TRUE(load_signature_index(folder).empty());
  // The largest 32-bit width and the largest 64-bit time must survive the trip. A reader that went
  // through a double would lose the last digits of the time.
  const SignatureIndex index = {{"sig-1704164645124", "Ana \"A\"\tB", 4294967295u, 0, 1704164645124},
                                {"sig-1704164645123", "Signature 1", 200, 80, 18446744073709551615ull}};
  ASSERT_TRUE(store_signature_index(folder, index));
  const auto path = folder / kSignatureIndexFile;
  // Readable and writable by the owner alone, whatever the process's default mode would have
  // given.
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_EQ(load_signature_index(folder), index);
  const auto bytes = test::read_file(path);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"sig-1704164645124\",\n")) << text;
  // The file ends with the closing bracket and has no newline after it. The same holds for the
  // empty index below, which is exactly two bytes long.
  EXPECT_TRUE(text.ends_with("\n  }\n]")) << text;
  EXPECT_NE(text.find("\"created_at\": 1704164645124\n"), std::string::npos);
  ASSERT_TRUE(store_signature_index(folder, {}));
  EXPECT_EQ(test::read_file(path), test::to_bytes("[]"));

  // An index whose only entry does not read (and with no image files
  // beside it) reads as empty.
  const char* kBad[] = {
      R"([{"id":"a","name":"b","width":12.0,"height":1,"created_at":1}])",
      R"([{"id":"a","name":"b","width":12,"height":1}])",
      R"([{"id":"a","name":"b","width":-1,"height":1,"created_at":1}])",
      R"([{"id":"a","id":"a","name":"b","width":1,"height":1,"created_at":1}])",
      R"({"id":"a","name":"b","width":1,"height":1,"created_at":1})",
      "[] x",
  };
  // Each text breaks one rule: a width with a decimal part, a missing time, a negative width, a
  // repeated key, an object in place of the list, and text after the end. Loading hides the reason
  // and returns an empty index; parse_signature_index, used below, reports it.
  for (const char* bad : kBad) {
    SCOPED_TRACE(bad);
    test::write_file(path, std::string_view(bad));
    EXPECT_TRUE(load_signature_index(folder).empty());
  }
  // The array form of an entry and unknown keys read.
  auto read = parse_signature_index(R"([["sig-1","n",1,2,3],{"created_at":4,"id":"i","name":"m","width":5,"height":6,"x":[{}]}])");
  ASSERT_TRUE(read) << read.error().display();
  // The array form takes its values in the order id, name, width, height, time, while the object
  // form may list its keys in any order.
  EXPECT_EQ(*read, (SignatureIndex{{"sig-1", "n", 1, 2, 3}, {"i", "m", 5, 6, 4}}));
  // Column 18 is the bracket that closes the inner array, the point at which the fifth value turns
  // out to be missing.
  EXPECT_EQ(parse_signature_index(R"([["sig-1","n",1,2]])").error().display(),
            "invalid length 4, expected struct SignatureMeta with 5 elements at line 1 column 18");
}

TEST(SignatureInfo, PlacedImageEntry) {
  // The time is in seconds here, unlike the milliseconds of the index: 1704164645 is 03:04:05 UTC
  // on 2 January 2024, and the text keeps hours and minutes.
  const auto info = SignatureInfo::placed_image(std::nullopt, {1, 3}, 1704164645);
  auto text = to_json(std::vector<SignatureInfo>{info});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"([{"name":"Visual: Unknown","reason":"Image signature on page(s) 1, 3","location":"Signed at 03:04 UTC",)"
            R"("sub_filter":"Visual Stamp","has_contents":true,"signing_time":"Signed at 03:04 UTC","contact_info":"",)"
            R"("cert_info":null}])");
  // Without a time the text says so instead of showing a made-up hour, and an absent name becomes
  // Unknown in the entry above.
  EXPECT_EQ(SignatureInfo::placed_image("Ana", {2}, std::nullopt).location, "Unknown time");
  EXPECT_EQ(SignatureInfo::placed_image("Ana", {2}, std::nullopt).name, "Visual: Ana");
}

// A certificate with the script's capitalised keys and just the six required values, so that the
// rest has to come from defaults.
constexpr std::string_view kStoreCert =
    R"({"Subject":"CN=Ana","Issuer":"CN=CA","Serial":"0A1B","Thumbprint":"AB12","NotBefore":"2024-01-02","NotAfter":"2026-01-02"})";

TEST(CertificateInfo, ReadsScriptAliasesWithDefaults) {
  auto cert = parse_certificate_info(kStoreCert);
  ASSERT_TRUE(cert) << cert.error().display();
  EXPECT_EQ(cert->subject, "CN=Ana");
  EXPECT_EQ(cert->not_after, "2026-01-02");
  EXPECT_FALSE(cert->has_private_key);
  EXPECT_FALSE(cert->store);
  EXPECT_FALSE(cert->on_token);
  // The plain parser leaves the source empty. It is the listing reader further down that sets it
  // to windows.
  EXPECT_EQ(cert->source, "");
  EXPECT_FALSE(cert->key_id);
  EXPECT_FALSE(cert->slot_id);

  // Mixes the record's own key names with the script's, which is allowed as long as no field
  // appears twice. The largest 64-bit slot number must be read exactly, and the unknown Extra
  // object is skipped.
  auto full = parse_certificate_info(
      R"({"subject":"s","issuer":"i","serial":"1","thumbprint":"t","not_before":"","not_after":"","HasPrivateKey":true,)"
      R"("Store":"CurrentUser\\My","OnToken":true,"source":"pkcs11","slot_id":18446744073709551615,"key_id":"",)"
      R"("login_required":true,"Extra":{"a":[1,2]}})");
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_TRUE(full->has_private_key);
  EXPECT_EQ(full->store, "CurrentUser\\My");
  EXPECT_EQ(full->slot_id, 18446744073709551615ull);
  // An empty key id is a value that was given, and is kept apart from one that is absent.
  EXPECT_EQ(full->key_id, "");
  EXPECT_TRUE(full->login_required);

  // The array form needs the six names; the rest may be cut off.
  auto six = parse_certificate_info(R"(["s","i","1","t","a","b"])");
  ASSERT_TRUE(six) << six.error().display();
  EXPECT_EQ(six->not_after, "b");
  EXPECT_FALSE(six->has_private_key);

  struct Bad {
    std::string_view text;
    std::string_view error;
  };
  // An alias and the record's own name count as one field, so Thumbprint followed by thumbprint is
  // a duplicate. Aliases match by exact case: SUBJECT is an unknown key, and subject is then
  // missing. The word "True" in quotes is no boolean.
  const Bad kBad[] = {
      {R"({"Subject":"s","Issuer":"i","Serial":"1","Thumbprint":"t","NotBefore":"a","NotAfter":"b","HasPrivateKey":"True"})",
       "invalid type: string \"True\", expected a boolean at line 1 column 111"},
      {R"({"Subject":"s","Issuer":"i","Serial":"1","Thumbprint":"t","thumbprint":"t","NotBefore":"a","NotAfter":"b"})",
       "duplicate field `thumbprint` at line 1 column 70"},
      {R"({"SUBJECT":"s","Issuer":"i","Serial":"1","Thumbprint":"t","NotBefore":"a","NotAfter":"b"})",
       "missing field `subject` at line 1 column 89"},
      {R"({"Subject":null,"Issuer":"i","Serial":"1","Thumbprint":"t","NotBefore":"a","NotAfter":"b"})",
       "invalid type: null, expected a string at line 1 column 15"},
      {R"(["s","i","1","t","a"])", "invalid length 5, expected struct CertificateInfo with 16 elements at line 1 column 21"},
      {R"("CN=Ana")", "invalid type: string \"CN=Ana\", expected struct CertificateInfo at line 1 column 8"},
  };
  for (const auto& [text, error] : kBad) {
    SCOPED_TRACE(text);
    auto r = parse_certificate_info(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), error);
  }
}

TEST(CertificateInfo, StoreListingOutputs) {
  const std::string one(kStoreCert);
  // The second certificate differs from the first only in its thumbprint, which is what the cases
  // use to tell them apart.
  const std::string two = std::string(kStoreCert).replace(std::string(kStoreCert).find("AB12"), 4, "CD34");
  struct Case {
    std::string output;
    std::vector<std::string> thumbprints;
  };
  const Case kCases[] = {
      {"", {}},  // handled below: no JSON
      {"[]\r\n", {}},
      {one, {"AB12"}},
      // A bare array of several certificates: cut from its first "{" to its
      // last "}" it would be no JSON at all.
      {"[" + one + ",\r\n" + two + "]", {"AB12", "CD34"}},
      {"WARNING: reader not reachable\r\n[" + one + "," + two + "]\r\n", {"AB12", "CD34"}},
      {"noise " + one + " trailing", {"AB12"}},
      {R"({"certificates":[)" + one + R"(],"readers":["Reader 0"],"warning":"w"})", {"AB12"}},
  };
  // Starts at 1 because an output without any JSON is an error and not an empty listing. The
  // message for that is checked after the loop.
  for (std::size_t i = 1; i < std::size(kCases); ++i) {
    const auto& [output, thumbprints] = kCases[i];
    SCOPED_TRACE(output);
    auto listing = read_certificate_listing(output);
    ASSERT_TRUE(listing) << listing.error();
    std::vector<std::string> got;
    for (const auto& c : listing->certificates) {
      got.push_back(c.thumbprint);
      EXPECT_EQ(c.source, "windows");
    }
    EXPECT_EQ(got, thumbprints);
  }
  // Index 6 is the case with the certificates wrapped in an object, the only one that carries
  // readers and a warning. A case inserted before it would shift this index.
  auto with_readers = read_certificate_listing(kCases[6].output);
  EXPECT_EQ(with_readers->readers, std::vector<std::string>{"Reader 0"});
  EXPECT_EQ(with_readers->warning, "w");

  // The script's own words are trimmed and added to the message, so the user sees why the query
  // failed.
  EXPECT_EQ(read_certificate_listing("  Access denied.\r\n").error(),
            "Certificate query returned no JSON. Access denied.");
  // The error quotes the piece that was cut out as JSON, without the text before and after it.
  EXPECT_EQ(read_certificate_listing(R"(x {"Subject":"s","HasPrivateKey":1} y)").error(),
            R"(Failed to parse certificates: {"Subject":"s","HasPrivateKey":1})");
}

// When the script could not ask whether a key is present it prints null;
// such a certificate must not be offered as one that can sign.
TEST(CertificateInfo, UnansweredPrivateKeyQuestionMeansNoKey) {
  const std::string text(R"({"Subject":"s","Issuer":"i","Serial":"1","Thumbprint":"t","NotBefore":"a","NotAfter":"b",)"
                         R"("HasPrivateKey":null,"Store":"CurrentUser\\My","OnToken":true})");
  auto listing = read_certificate_listing(text);
  ASSERT_TRUE(listing) << listing.error();
  // Stops the test here if the list is empty, since the next line reads its first element.
  ASSERT_EQ(listing->certificates.size(), 1u);
  EXPECT_FALSE(listing->certificates[0].has_private_key);
}

TEST(CertificateInfo, WritesEveryKeyInOrder) {
  CertificateListResult result;
  CertificateInfo c;
  c.subject = "CN=Token";
  c.source = "pkcs11";
  c.slot_id = 3;
  // Set but empty, so it must be written as "" while the token label next to it, which is unset,
  // becomes null.
  c.key_id = "";
  result.certificates.push_back(c);
  auto text = to_json(result);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"certificates":[{"subject":"CN=Token","issuer":"","serial":"","thumbprint":"","not_before":"",)"
            R"("not_after":"","has_private_key":false,"store":null,"on_token":false,"source":"pkcs11",)"
            R"("key_algorithm":null,"module_path":null,"slot_id":3,"token_label":null,"key_id":"",)"
            R"("login_required":false}],"readers":[],"warning":null})");
  // The empty details object makes cert_info present, so it is written as an object with all its
  // keys. Without it the whole value would be null, as for a placed image.
  SignatureInfo signed_doc{"Ana", "", "", "adbe.pkcs7.detached", true, "D:20240102030405Z", "", CertificateDetails{}};
  signed_doc.cert_info->common_name = "Ana";
  signed_doc.cert_info->serial_number = "0A1B";
  EXPECT_EQ(*to_json(std::vector<SignatureInfo>{signed_doc}),
            R"([{"name":"Ana","reason":"","location":"","sub_filter":"adbe.pkcs7.detached","has_contents":true,)"
            R"("signing_time":"D:20240102030405Z","contact_info":"","cert_info":{"common_name":"Ana",)"
            R"("organization":"","organizational_unit":"","country":"","state":"","locality":"","email":"",)"
            R"("serial_number":"0A1B","issuer_cn":"","issuer_org":""}}])");
  auto modules = to_json(std::vector<Pkcs11ModuleCandidate>{{"SoftHSM", "/usr/lib/softhsm/libsofthsm2.so"}});
  EXPECT_EQ(*modules, R"([{"label":"SoftHSM","path":"/usr/lib/softhsm/libsofthsm2.so"}])");
}

}  // namespace
}  // namespace parvela::app
