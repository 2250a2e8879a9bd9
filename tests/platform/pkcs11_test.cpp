/*
 * Checks the decisions made around signing with a PKCS#11 token: reading a key id, choosing the
 * certificate, and judging whether a module file may be used. No token takes part; the
 * certificates come from a freshly made chain, and the module is a text file that is never loaded.
 * The policy test depends on its order, because picking a file is remembered by the process and
 * changes later answers for the same path.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/host/shell_ops.h"
#include "app/lib/assets.h"
#include "app/lib/context.h"
#include "engine/syntax/file_io.h"
#include "platform/pkcs11_policy.h"
#include "platform/pkcs11_signer.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/test_support.h"

namespace parvela::platform::pkcs11 {
namespace {

// Either case of digit is accepted, and one bad character or an odd length rejects the whole text.
// The empty text is valid and gives zero bytes, which the optional keeps apart from a failure.
TEST(Pkcs11KeyId, DecodesHexPairsOnly) {
  struct Case {
    std::string_view text;
    std::optional<engine::Bytes> want;
  };
  const Case cases[] = {
      {"0a1B", engine::Bytes{0x0A, 0x1B}},
      {"", engine::Bytes{}},
      {"abc", std::nullopt},
      {"zz", std::nullopt},
      {"\xC3\xA9", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_key_id_hex(text), want);
  }
  std::string hex;
  // The result goes into the string passed in, with capital digits and a leading zero for small
  // bytes.
  hex_encode_bytes(engine::Bytes{0x00, 0xAB, 0x1F}, hex);
  EXPECT_EQ(hex, "00AB1F");
}

// The user picked a certificate by key id and thumbprint; a pair that names
// two different certificates must not sign with either.
TEST(Pkcs11Selection, KeyIdAndThumbprintMustNameTheSameCertificate) {
  // The chain is made by running openssl, so without that program there is nothing to select from.
  if (!test::programs_or_skip({"openssl"})) return;
  test::TempDir dir("pkcs11-select");
  auto chain = test::make_cert_chain(dir.path(), "sel", test::KeyKind::P256);
  auto first = engine::read_file(chain.leaf.der);
  auto second = engine::read_file(chain.intermediate.der);
  ASSERT_TRUE(first && second);
  const std::vector<TokenCertificate> token = {{{0x01}, *first}, {{0x02}, *second}};
  auto thumb = [](const engine::Bytes& der) { return engine::cms::parse_certificate(der)->thumbprint_sha1; };
  const std::string t1 = thumb(*first);
  const std::string t2 = thumb(*second);
  std::string lower = t2;
  // The cast to unsigned char is required: `tolower` is undefined for negative values other than
  // EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  struct Case {
    const char* what;
    std::optional<engine::Bytes> id;
    std::optional<std::string> thumbprint;
    // Points into `token`, so the comparison is by address: the function must return the element
    // itself, not a copy, and null when nothing fits.
    const TokenCertificate* want;
  };
  const Case cases[] = {
      {"id alone", engine::Bytes{0x02}, std::nullopt, &token[1]},
      {"thumbprint alone", std::nullopt, t2, &token[1]},
      {"empty id and thumbprint", engine::Bytes{}, t1, &token[0]},
      {"both agree", engine::Bytes{0x01}, t1, &token[0]},
      {"both disagree", engine::Bytes{0x01}, t2, nullptr},
      {"lower-case thumbprint", std::nullopt, lower, nullptr},
      {"neither", std::nullopt, std::nullopt, nullptr},
  };
  // An empty id counts as not given, so the thumbprint decides alone. Thumbprints are compared as
  // exact text, which is why the lowered one finds nothing, and with neither criterion no
  // certificate is picked by default.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(select_token_certificate(token, c.id, c.thumbprint), c.want);
  }
}

TEST(Pkcs11Policy, OnlyKnownOrPickedFilesThatOthersCannotChange) {
  test::TempDir dir("pkcs11-policy");
  const std::string library = (dir.path() / "vendor-pkcs11.so").string();
  test::write_file(library, std::string_view("not really a library"));
  ::chmod(library.c_str(), 0644);
  const std::string missing = (dir.path() / "missing.so").string();

  // A missing file gets its own message, ahead of the question whether it is allowed.
  EXPECT_EQ(module_refusal(missing), "PKCS#11 module not found: " + missing);
  // This has to be asked before the dialog runs: the file exists but is neither a known module nor
  // picked yet.
  EXPECT_EQ(module_refusal(library), "PKCS#11 module not allowed: " + library);

  // Picked in the open dialog of this run: allowed.
  app::AppContext context = app::generate_context(app::AssetStore::embedded());
  // The callback takes the place of the dialog and answers with the library's path at once, as if
  // the user had chosen it.
  app::ShellOperations ops(
      context, [&](const app::DialogRequest&) { return app::json::Value(library); }, nullptr);
  ASSERT_TRUE(ops.call("shell:open_dialog", "{}", "main", true).ok);
  EXPECT_EQ(module_refusal(library), std::nullopt);

  // ... unless someone else may write it (on Windows the folder's access
  // list says who may, which this test does not change).
  if (test::linux_only_or_skip("POSIX file modes")) {
    ::chmod(library.c_str(), 0666);
    // Mode 0666 lets everybody write the file. The earlier pick does not outweigh this, because
    // the permissions are looked at again on each call.
    EXPECT_EQ(module_refusal(library), "PKCS#11 module not allowed: " + library);
    ::chmod(library.c_str(), 0644);
  }

  // A folder is never a module.
  note_picked_file(dir.path().string());
  // The folder was noted as picked just above, so the refusal comes from its not being a file.
  EXPECT_EQ(module_refusal(dir.path().string()), "PKCS#11 module not allowed: " + dir.path().string());

  // The known table keeps one row a path, and only rows that exist.
  const auto rows = existing_candidates({{"A", library}, {"B", library}, {"C", missing}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].label, "A");
}

}  // namespace
}  // namespace parvela::platform::pkcs11
