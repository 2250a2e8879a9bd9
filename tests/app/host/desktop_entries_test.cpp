// The file-manager verbs: Exec quoting, and the written entries as the
// desktop tools read them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/host/desktop_entries.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

// Dollar sign and backtick gain the same two backslashes as the double quote. A percent sign is
// doubled, because a single one starts a field code in an Exec line. A backslash in the path ends
// up as four: quoting makes it two, and the string escape doubles each of those.
TEST(DesktopEntries, ExecArgumentsAreQuotedThenEscaped) {
  EXPECT_EQ(desktop_exec_argument("/opt/parvela/parvela").value(), "\"/opt/parvela/parvela\"");
  // " becomes \" by the quoting rule and \\" by the string escape.
  EXPECT_EQ(desktop_exec_argument("/a b/\"q\"/$x`%\\").value(), "\"/a b/\\\\\"q\\\\\"/\\\\$x\\\\`%%\\\\\\\\\"");
  // A line break would end the Exec line early, so such a path yields no argument at all.
  EXPECT_FALSE(desktop_exec_argument("/a\nb").has_value());
}

// A file that cannot be opened reads as empty text, so a missing entry shows up as a failed search
// in the caller.
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DesktopEntries, EntriesValidateAndRegisterForPdf) {
  for (const char* tool : {"desktop-file-validate", "update-desktop-database", "gio"}) {
    if (!test::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  test::TempDir data("verbs");
  const fs::path apps = data.path() / "applications";
  const fs::path program = data.path() / "Par vela's \"build\"" / "parvela";
  // The desktop tools pass over entries whose program is not there.
  fs::create_directories(program.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // mode is set.
  std::ofstream(program) << "#!/bin/sh\n";
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_TRUE(write_desktop_entries(program, apps).has_value());
  for (auto name : {kPdfEntryName, kConvertEntryName}) {
    const auto check = test::run_command("desktop-file-validate " + test::shell_quote((apps / name).string()));
    EXPECT_EQ(check.exit_code, 0) << name << ": " << check.output;
  }
  const std::string pdf = read_text(apps / kPdfEntryName);
  // The %F stays single, as it is the field code for the chosen files and not part of the path.
  EXPECT_NE(pdf.find("Exec=\"" + data.path().string() + "/Par vela's \\\\\"build\\\\\"/parvela\" --combine %F\n"),
            std::string::npos)
      << pdf;
  EXPECT_NE(read_text(apps / kConvertEntryName).find("Name=Convert to PDF with Parvela\n"), std::string::npos);
  // Only the temporary folder is searched for entries, so a match cannot come from one installed
  // on the machine.
  const auto mime = test::run_command("XDG_DATA_HOME=" + test::shell_quote(data.path().string()) +
                                      " XDG_DATA_DIRS=/nonexistent gio mime application/pdf");
  EXPECT_NE(mime.output.find(std::string(kPdfEntryName)), std::string::npos) << mime.output;
}

}  // namespace
}  // namespace parvela::app
