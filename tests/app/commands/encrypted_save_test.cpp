// A file opened with its password and edited is saved with the protection
// it had, through the commands a user runs: undo and tab switches keep it,
// and only removing it with the owner password gives a plain file. A file
// encrypted from the open document keeps its new protection the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include "app/commands/dispatch.h"
#include "app/commands/state.h"
#include "app/runtime.h"
#include "tests/support/encrypted_fixture.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;
using test::pdfinfo_first_page_turned;
using test::qpdf_protection_summary;
using test::run_command;
using test::shell_quote;

// Runs the app's own commands, through its dispatcher, to check that a PDF's password protection
// survives edits, undo, tab switches and saves. A test gets a protected file from qpdf or from the
// encrypt command, edits and saves it through a Harness, then reads the result with outside
// programs, so the engine does not judge its own output. Commands sent to one Harness share its
// state, so each builds on what the earlier ones left, and their order matters.
struct Harness {
  AppState state;
  // Declared after the state so that it is destroyed first: members are destroyed in reverse
  // order, and its threads may still be using the state.
  Runtime runtime;

  // Makes the callback-based dispatch a blocking call: the callback fills a promise and this
  // thread waits on its future, so the commands of a test never overlap.
  Answer run(std::string name, std::string args = "{}") {
    // A std::promise cannot be copied; holding it by shared pointer keeps the callback copyable
    // and the promise alive until the answer is set.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Call c{std::move(name), std::move(args), false, nullptr, [promise](Answer a) { promise->set_value(std::move(a)); }};
    EXPECT_TRUE(dispatch_command(state, runtime, std::move(c)));
    return future.get();
  }
  // The command must succeed; its answer.
  std::string ok(std::string name, std::string args = "{}") {
    // The name is copied and not moved, because the failure text below still needs it.
    Answer a = run(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.text;
  }
  void save(const fs::path& path) { ok("save_pdf_and_wait", R"({"path":")" + path.string() + R"("})"); }
};

// One page in Helvetica, a standard PDF font that needs no embedded file. The drawn phrase is the
// one rotated_and_readable looks for.
std::string text_pdf() {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
           "/Contents 5 0 R >>");
  b.add(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.add_stream(5, "", "BT /F1 24 Tf 72 700 Td (Hello Parvela) Tj ET");
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// Both reads use the user password, so a true result also shows that "u" still opens the file. A
// tool that fails prints no phrase, which gives false.
bool rotated_and_readable(const fs::path& file) {
  auto info = run_command("pdfinfo -f 1 -l 1 -upw u " + shell_quote(file.string()));
  auto text = run_command("pdftotext -q -upw u " + shell_quote(file.string()) + " -");
  return pdfinfo_first_page_turned(info.output) && text.output.find("Hello Parvela") != std::string::npos;
}

class EncryptedSave : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"qpdf", "pdfinfo", "pdftotext"}) {
      // A skip in SetUp leaves SetUp at once, and GoogleTest then does not run the test body.
      if (!test::have_program(tool)) GTEST_SKIP() << tool << " not installed";
    }
    test::write_file(dir_.path() / "plain.pdf", text_pdf());
  }
  // The user password is "u" and the owner password "o" for all files made here; args gives the
  // key length and any further qpdf options.
  fs::path encrypt(const std::string& name, const std::string& args) {
    const fs::path out = dir_.path() / name;
    // Newer qpdf releases refuse to write RC4 files, such as the 40-bit ones, without
    // --allow-weak-crypto. The bare "--" ends the encryption options.
    auto r = run_command("qpdf --allow-weak-crypto --encrypt u o " + args + " -- " +
                         shell_quote((dir_.path() / "plain.pdf").string()) + " " + shell_quote(out.string()));
    // qpdf exits with 3 when it succeeded with warnings; the output is still written.
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << r.output;
    return out;
  }
  test::TempDir dir_{"encrypted-save"};
};

TEST_F(EncryptedSave, EditedFilesKeepTheirProtectionWithEitherPassword) {
  for (const std::string args : {"40", "128", "128 --use-aes=y", "256"}) {
    for (const std::string password : {"u", "o"}) {
      SCOPED_TRACE(args + " opened with " + password);
      const std::string tag = std::to_string(args.size()) + password;
      const fs::path in = encrypt("in-" + tag + ".pdf", args);
      Harness h;
      const std::string info =
          h.ok("open_pdf_with_password", R"({"path":")" + in.string() + R"(","password":")" + password + R"("})");
      EXPECT_NE(info.find(R"("is_encrypted":true)"), std::string::npos) << info;
      h.ok("rotate_page", R"({"pageIndex":0,"angle":90})");
      const fs::path out = dir_.path() / ("out-" + tag + ".pdf");
      h.save(out);
      // The input is the yardstick, so no expected text has to be kept for each key length.
      EXPECT_EQ(qpdf_protection_summary(out, "u"), qpdf_protection_summary(in, "u"));
      EXPECT_TRUE(rotated_and_readable(out));
      auto by_owner = run_command("qpdf --check --password=o " + shell_quote(out.string()));
      EXPECT_EQ(by_owner.exit_code, 0) << by_owner.output;

      // Only the owner may take the protection off.
      Answer removed = h.run("decrypt_pdf", R"({"password":")" + password + R"("})");
      // Uses run and not ok, because with "u" a refusal is the expected answer.
      EXPECT_EQ(removed.ok, password == "o") << removed.text;
      const fs::path after = dir_.path() / ("after-" + tag + ".pdf");
      // Saved again after the attempt: a refused removal must leave the protection in place, not
      // merely answer with an error.
      h.save(after);
      if (password == "o") {
        EXPECT_NE(qpdf_protection_summary(after, "u").find("File is not encrypted"), std::string::npos);
        EXPECT_NE(h.ok("get_doc_info").find(R"("is_encrypted":false)"), std::string::npos);
      } else {
        EXPECT_EQ(qpdf_protection_summary(after, "u"), qpdf_protection_summary(in, "u"));
      }
    }
  }
}

TEST_F(EncryptedSave, UndoAndTabSwitchesKeepTheProtection) {
  const fs::path in = encrypt("tabs.pdf", "256");
  Harness h;
  h.ok("open_pdf_with_password", R"({"path":")" + in.string() + R"(","password":"u"})");
  h.ok("rotate_page", R"({"pageIndex":0,"angle":90})");
  // A second edit for the undo to take back. The rotation before it stays, which is why the saved
  // page must still be turned at the end.
  h.ok("set_metadata", R"({"key":"Title","value":"T"})");
  EXPECT_NE(h.ok("undo").find(R"("is_encrypted":true)"), std::string::npos);
  // Makes another document the active one, so the encrypted one has to come back through the tab
  // switch.
  h.ok("create_new");
  const std::string back = h.ok("switch_tab", R"({"tabId":"tab-1"})");
  EXPECT_NE(back.find(R"("is_encrypted":true)"), std::string::npos) << back;
  const fs::path out = dir_.path() / "tabs-out.pdf";
  h.save(out);
  EXPECT_EQ(qpdf_protection_summary(out, "u"), qpdf_protection_summary(in, "u"));
  EXPECT_TRUE(rotated_and_readable(out));
  // Still opened with the user password only: the owner's restrictions hold.
  EXPECT_FALSE(h.run("decrypt_pdf", R"({"password":"u"})").ok);
}

// Encrypt writes the file and the open document becomes it; a plain Save
// after an edit writes the same protection again, not a plain copy.
TEST_F(EncryptedSave, ASaveAfterEncryptKeepsTheNewProtection) {
  const fs::path file = dir_.path() / "encrypted-here.pdf";
  fs::copy_file(dir_.path() / "plain.pdf", file);
  Harness h;
  h.ok("open_pdf", R"({"path":")" + file.string() + R"("})");
  h.ok("encrypt_with_permissions",
       R"({"algorithm":"aes-256","userPassword":"u","ownerPassword":"o","permissions":{"print":false,"modify":true,)"
       R"("copy":false,"annotate":true,"fill_forms":true,"extract":true,"assemble":true,"print_high_quality":false}})");
  const std::string encrypted = qpdf_protection_summary(file, "o");
  // Revision 6 is the AES-256 scheme of PDF 2.0. Without this check the comparison below could
  // pass on two plain files.
  ASSERT_NE(encrypted.find("R = 6"), std::string::npos) << encrypted;
  h.ok("rotate_page", R"({"pageIndex":0,"angle":90})");
  // A null path saves over the document's own file, which the checks below read again.
  h.ok("save_pdf_and_wait", R"({"path":null})");
  EXPECT_EQ(qpdf_protection_summary(file, "o"), encrypted);
  EXPECT_TRUE(rotated_and_readable(file));
  auto by_owner = run_command("qpdf --check --password=o " + shell_quote(file.string()));
  EXPECT_EQ(by_owner.exit_code, 0) << by_owner.output;
  // The check above would pass with either password; this one shows that "o" was accepted as the
  // owner's.
  EXPECT_NE(run_command("qpdf --show-encryption --password=o " + shell_quote(file.string())).output.find(
                "Supplied password is owner password"),
            std::string::npos);
}

}  // namespace
}  // namespace parvela::app
