// Encrypting the active document into its file, removing encryption, and
// who may do either.
#include <gtest/gtest.h>

#include "app/commands/metadata.h"
#include "app/commands/security.h"
#include "app/commands/state.h"
#include "app/commands/tabs.h"
#include "app/commands/undo.h"
#include "app/records/json_value.h"
#include "app/stores/audit.h"
#include "engine/document/encryption.h"
#include "engine/document/writer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

// Opens the plain PDF, encrypts it under the fixed passwords "user" and "owner" with p as its
// permission value, and returns the written bytes. Which of the two passwords a test then uses
// decides whether it holds the owner's standing or the user's. The checks are EXPECT_ because
// ASSERT_ needs a function that returns void.
engine::Bytes encrypted_bytes(const std::string& plain, engine::EncryptionAlgorithm algorithm, std::int32_t p) {
  auto doc = engine::Document::open(engine::as_bytes(plain));
  EXPECT_TRUE(doc.has_value());
  EXPECT_TRUE(doc->encrypt({"user", "owner", p, algorithm}).has_value());
  auto bytes = engine::write(*doc, engine::default_write_options(*doc));
  EXPECT_TRUE(bytes.has_value());
  return *bytes;
}

// Without a path the document counts as never saved, a state encrypt_pdf refuses. A failing
// ASSERT_ returns from this helper alone, so the calling test runs on.
void install(AppState& state, engine::Document doc, std::optional<std::string> path = std::nullopt) {
  ASSERT_TRUE(install_document_tab(state, std::move(doc), std::move(path), std::nullopt).has_value());
}

// Opens without giving a password. An encrypted file parses this way too and stays encrypted,
// which the Decrypt test relies on for its starting point.
engine::Document parse(engine::ByteSpan bytes) {
  auto doc = engine::Document::open(bytes);
  EXPECT_TRUE(doc.has_value());
  return std::move(*doc);
}

// The password is fixed, so this suits files whose owner password is "owner".
std::string show_encryption(const std::filesystem::path& file) {
  return test::run_tool("qpdf --show-encryption --password=owner " + test::shell_quote(file.string())).output;
}

// Encrypts the same file twice through one open document. The second round works because the first
// leaves that document with the owner's standing; had it dropped to the user's, encrypt_pdf would
// refuse.
TEST(Encrypt, WritesTheFileAndTheOpenDocumentBecomesIt) {
  test::TempDir dir("encrypt");
  const auto file = dir.path() / "doc.pdf";
  test::write_file(file, test::simple_pdf(2));
  AppState state;
  std::vector<std::string> audits;
  // Keeps the action and its details as one string per call, so the test can check both the exact
  // text and how many entries were made.
  state.services.audit = [&](std::string_view action, std::optional<std::string>, const AuditDetails& details) {
    audits.push_back(std::string(action) + " " + audit_details_json(details));
  };
  install(state, parse(test::read_file(file)), file.string());
  // Set by hand, so that the later check for a cleared flag proves the encryption cleared it.
  state.dirty->store(true);

  // All eight rights are withheld. With every right granted the value is -4; the eight flags are
  // the bits 4, 8, 16, 32, 256, 512, 1024 and 2048, which sum to 3900, so the file must hold -4 -
  // 3900 = -3904.
  PermissionsDto none{false, false, false, false, false, false, false, false};
  ASSERT_TRUE(encrypt_with_permissions(state, std::nullopt, "u", "owner", none).has_value());
  auto written = engine::Document::open(test::read_file(file));
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(written->is_encrypted());
  // Each password is tried on its own copy, so the outcome of one attempt cannot carry over into
  // the next. The empty password fails because the user password is "u".
  EXPECT_FALSE(engine::Document(*written).decrypt("").has_value());
  EXPECT_TRUE(engine::Document(*written).decrypt("u").has_value());
  // Without qpdf the rest still runs and the test reports Skipped.
  if (test::programs_or_skip({"qpdf"})) {
    const std::string shown = show_encryption(file);
    EXPECT_NE(shown.find("R = 6\n"), std::string::npos) << shown;  // AES-256 when none is named
    EXPECT_NE(shown.find("P = -3904\n"), std::string::npos) << shown;
  }
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0], "document_encrypted {\"algorithm\":\"aes-256\",\"path\":" + json::Value(file.string()).dump() + "}");

  // The open document is the file as its owner opened it: restricted,
  // saved, and still allowed to change the security.
  {
    // The braces end the lock before the next command works on the same state.
    auto doc = state.document->lock();
    EXPECT_EQ((*doc)->permissions, -3904);
    EXPECT_TRUE((*doc)->owner_authenticated);
    EXPECT_FALSE((*doc)->is_encrypted());
  }
  EXPECT_FALSE(state.dirty->load());
  // An empty owner password is accepted here because this command withholds nothing, hence the -4
  // read back below. It also replaces the passwords of the first round: the file now opens with
  // "u2".
  ASSERT_TRUE(encrypt_pdf(state, "rc4-128", "u2", "").has_value());
  auto again = engine::open_with_password(test::read_file(file), "u2");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->permissions, -4);
  EXPECT_EQ(audits.size(), 1u);  // only the permissions command is audited
}

// Without any password the file opens for anyone with every right, and
// without an owner password of their own withheld permissions bind nobody:
// both are refused and the file stays as it was.
TEST(Encrypt, RefusesPasswordsThatProtectNothing) {
  test::TempDir dir("encrypt-empty");
  const auto file = dir.path() / "doc.pdf";
  test::write_file(file, test::simple_pdf(1));
  const engine::Bytes before = test::read_file(file);
  AppState state;
  install(state, parse(before), file.string());
  PermissionsDto withheld;
  withheld.print = false;
  const std::string none = "Enter a user or owner password: a file encrypted with neither opens for anyone with every right";
  const std::string owner =
      "Withheld permissions need an owner password that differs from the user password: without one, whoever opens "
      "the file can lift them";
  // The expected text is held by pointer, so several rows can share one of the two messages above.
  struct Case {
    const char* user;
    const char* owner;
    bool withhold;
    const std::string* text;
  };
  // The second row breaks both rules and expects the message about missing passwords, which fixes
  // the order of the checks. In the last row an owner password is given but equals the user's,
  // which counts the same as giving none.
  const Case cases[] = {{"", "", false, &none}, {"", "", true, &none}, {"u", "", true, &owner}, {"u", "u", true, &owner}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.owner);
    auto result = encrypt_with_permissions(state, "aes-256", c.user, c.owner, c.withhold ? withheld : PermissionsDto{});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, *c.text);
    EXPECT_EQ(result.error().code, ErrorCode::kInvalidArgument);
  }
  EXPECT_EQ(encrypt_pdf(state, "aes-256", "", "").error().message, none);
  EXPECT_EQ(test::read_file(file), before);
  // A user password with every permission, or an owner password alone, is
  // a sound protection.
  EXPECT_TRUE(encrypt_pdf(state, "aes-256", "u", "").has_value());
  // The user password is empty and the owner's is not, so anyone can open the file, but as a user
  // bound by the withheld print right. The lines below confirm both halves by opening it with an
  // empty password.
  EXPECT_TRUE(encrypt_with_permissions(state, "aes-256", "", "o", withheld).has_value());
  auto opened = engine::open_with_password(test::read_file(file), "");
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE(opened->owner_authenticated);
  EXPECT_EQ(opened->permissions, withheld.permission_value());
}

// Covers the refusals in the order of the checks. The first call also names an unknown algorithm,
// yet the answer is that no document is open, so that check comes first.
TEST(Encrypt, RefusalsLeaveTheFileAlone) {
  test::TempDir dir("encrypt-refused");
  const auto file = dir.path() / "doc.pdf";
  test::write_file(file, test::simple_pdf(1));
  const engine::Bytes before = test::read_file(file);
  AppState state;
  EXPECT_EQ(encrypt_pdf(state, "AES-256", "u", "o").error().message, "No document open");
  install(state, parse(before), file.string());
  // Names match exactly: capitals or a lost hyphen are refused. The empty string is unknown as
  // well; it does not select the default that std::nullopt gives in encrypt_with_permissions.
  for (const char* bad : {"AES-256", "aes256", ""}) {
    EXPECT_EQ(encrypt_pdf(state, bad, "u", "o").error().message, std::string("Unknown algorithm: ") + bad);
  }
  EXPECT_EQ(test::read_file(file), before);

  AppState unsaved;
  install(unsaved, parse(before));
  EXPECT_EQ(encrypt_pdf(unsaved, "aes-128", "u", "o").error().message, "No file path \xE2\x80\x94 save the document first");

  // Opened with the user password only: the owner's restrictions stay.
  AppState user_only;
  auto opened = engine::open_with_password(
      encrypted_bytes(test::simple_pdf(1), engine::EncryptionAlgorithm::Aes256, -3904), "user");
  ASSERT_TRUE(opened.has_value());
  ASSERT_FALSE(opened->owner_authenticated);
  install(user_only, std::move(*opened), file.string());
  // Every right is granted and an owner password is given, so the password rules cannot be the
  // cause of the refusal; what remains is the user's standing of the open document.
  PermissionsDto all;
  EXPECT_TRUE(encrypt_with_permissions(user_only, "aes-256", "u", "o", all).error().message.starts_with("The owner password"));
  EXPECT_TRUE(encrypt_pdf(user_only, "aes-256", "u", "o").error().message.starts_with("The owner password"));
  EXPECT_EQ(test::read_file(file), before);
}

// "user" is a valid password and still refused, with a text of its own, while "wrong" is reported
// as invalid. Neither attempt may leave an undo step.
TEST(Decrypt, NeedsTheOwnerPasswordAndIsUndoable) {
  for (auto algorithm : {engine::EncryptionAlgorithm::Rc4_128, engine::EncryptionAlgorithm::Aes256}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    AppState state;
    install(state, parse(encrypted_bytes(test::simple_pdf(1), algorithm, -3904)));
    EXPECT_TRUE(decrypt_pdf(state, "user").error().message.starts_with("The owner password"));
    EXPECT_EQ(decrypt_pdf(state, "wrong").error().message, "Invalid password");
    EXPECT_FALSE(can_undo(state));
    EXPECT_TRUE((*state.document->lock())->is_encrypted());

    // Unlike encrypting, this changes just the open document, which here has no path at all. That
    // is why the dirty flag goes up and the step can be undone.
    ASSERT_TRUE(decrypt_pdf(state, "owner").has_value());
    EXPECT_FALSE((*state.document->lock())->is_encrypted());
    EXPECT_TRUE(state.dirty->load());
    // The owner's standing survives a round through the undo history.
    ASSERT_TRUE(set_metadata(state, "Title", "T").has_value());
    // The first undo takes back the title and lands on the decrypted document; the second takes
    // back the decryption itself.
    ASSERT_TRUE(undo(state).has_value());
    EXPECT_TRUE((*state.document->lock())->owner_authenticated);
    ASSERT_TRUE(undo(state).has_value());
    EXPECT_TRUE((*state.document->lock())->is_encrypted());
  }
  AppState plain;
  install(plain, parse(engine::as_bytes(test::simple_pdf(1))));
  EXPECT_EQ(decrypt_pdf(plain, "x").error().message, "Document is not encrypted");
  EXPECT_FALSE(can_undo(plain));
}

// The trailer's /Info points at object 4, the number 42, so there is no dictionary to put a title
// in. The command must fail before it records an undo step or marks the document dirty.
TEST(Metadata, InfoThatIsNotADictionaryIsReported) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R >>");
  b.add(4, "42");
  b.finish_table("/Root 1 0 R /Info 4 0 R");
  AppState state;
  install(state, parse(engine::as_bytes(b.text())));
  EXPECT_FALSE(set_metadata(state, "Title", "T").has_value());
  EXPECT_FALSE(can_undo(state));
  EXPECT_FALSE(state.dirty->load());
}

}  // namespace
}  // namespace parvela::app
