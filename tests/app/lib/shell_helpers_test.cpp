// Saving a document to a file, and the lookup of Windows programs over a
// stand-in Windows folder built in a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "app/lib/shell_helpers.h"
#include "engine/document/document.h"
#include "platform/windows_programs.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

// Saves over an existing file and checks three things: the new content opens with all its pages,
// the old mode is kept, and no helper file stays behind. A save into a missing folder then has to
// fail with an I/O error.
TEST(ShellHelpers, WriteDocumentFileSavesInFullAndKeepsTheOldFileMode) {
  if (!test::linux_only_or_skip("POSIX file modes")) return;
  test::TempDir dir("shell-helpers-write");
  auto doc = engine::Document::open(engine::as_bytes(test::simple_pdf(3)));
  ASSERT_TRUE(doc.has_value());
  const fs::path path = dir.path() / "out.pdf";
  test::write_file(path, "old content");
  // Mode 0600 is narrower than what a new file usually gets, so a save that put a fresh file in
  // place without copying the mode would show.
  ASSERT_EQ(::chmod(path.string().c_str(), 0600), 0);

  auto written = write_document_file(*doc, path);
  ASSERT_TRUE(written.has_value()) << written.error().display();
  auto back = engine::Document::open(test::read_file(path));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->page_count(), 3u);
  struct stat st {};
  ASSERT_EQ(::stat(path.string().c_str(), &st), 0);
  // The mask 0777 drops the file type bits that stat reports along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Without qpdf the rest still runs and the test reports Skipped.
  if (test::programs_or_skip({"qpdf"})) test::run_tool("qpdf --check " + test::shell_quote(path.string()));
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // The parent folder is not created on demand; the system's own error comes through in the
  // message.
  auto failed = write_document_file(*doc, dir.path() / "missing" / "out.pdf");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, engine::PdfErrorKind::Io);
  EXPECT_EQ(pdf_error_to_string(failed.error()),
            "I/O error: " + io_error_to_string(std::make_error_code(std::errc::no_such_file_or_directory)));
}

// Windows folder and program-files variables, all cleared for the scope.
struct CleanEnvironment {
  test::EnvGuard root{"SystemRoot", nullptr};
  test::EnvGuard windir{"windir", nullptr};
  test::EnvGuard w6432{"ProgramW6432", nullptr};
  test::EnvGuard files{"ProgramFiles", nullptr};
  test::EnvGuard x86{"ProgramFiles(x86)", nullptr};
};

// Creates the parent folders too, so a test can name a full program path in one step, and returns
// that path for comparison with the lookup's result.
fs::path make_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  test::write_file(path, "MZ");
  return path;
}

// PowerShell 7 is present in a program folder throughout, so each result also shows that the
// system folders are tried before it. Under the first Windows folder, the Sysnative entry is a
// directory and is passed over, which leaves System32.
TEST(WindowsPrograms, WindowsPowerShellIsFoundInTheSystemFoldersInOrder) {
  // Declared first and so destroyed last: guards set later in the test are undone before the
  // cleared variables get their earlier values back.
  CleanEnvironment env;
  test::TempDir dir("windows-programs-system");
  const fs::path win = dir.path() / "Windows";
  const fs::path system32 = make_file(win / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe");
  make_file(dir.path() / "Pf" / "PowerShell" / "7" / "pwsh.exe");
  test::EnvGuard programs("ProgramW6432", (dir.path() / "Pf").c_str());
  // A folder where a file is expected does not count.
  fs::create_directories(win / "Sysnative" / "WindowsPowerShell" / "v1.0" / "powershell.exe");

  {
    test::EnvGuard windir("windir", win.c_str());
    EXPECT_EQ(platform::find_powershell(), system32);
    auto process = platform::require_powershell();
    ASSERT_TRUE(process.has_value());
    EXPECT_EQ(process->program, system32);
    EXPECT_TRUE(process->args.empty());
    EXPECT_EQ(process->creation_flags, 0x08000000u);
  }
  // SystemRoot comes before windir; a value that is not UTF-8 counts as unset.
  const fs::path other = dir.path() / "Other";
  // This folder holds a copy under SysWOW64 alone, which shows the lookup goes on to that folder
  // when the others have none.
  const fs::path wow = make_file(other / "SysWOW64" / "WindowsPowerShell" / "v1.0" / "powershell.exe");
  test::EnvGuard windir("windir", win.c_str());
  {
    // Both variables now name a folder with a PowerShell in it, so the answer tells which one is
    // asked first.
    test::EnvGuard root("SystemRoot", other.c_str());
    EXPECT_EQ(platform::find_powershell(), wow);
  }
  test::EnvGuard bad_root("SystemRoot", "\xff\xfe");
  EXPECT_EQ(platform::find_powershell(), system32);
}

TEST(WindowsPrograms, PowerShell7FromTheProgramFolders) {
  CleanEnvironment env;
  test::TempDir dir("windows-programs-pwsh");
  // This folder is never created, so the system folders yield nothing and the lookup moves on to
  // the program folders. Left unset, windir would give way to the default C:\Windows.
  test::EnvGuard windir("windir", (dir.path() / "Windows").c_str());
  const fs::path w6432 = make_file(dir.path() / "W6432" / "PowerShell" / "7" / "pwsh.exe");
  const fs::path files = make_file(dir.path() / "Files" / "PowerShell" / "7" / "pwsh.exe");
  const fs::path x86 = make_file(dir.path() / "X86" / "PowerShell" / "7" / "pwsh.exe");
  test::EnvGuard f("ProgramFiles", (dir.path() / "Files").c_str());
  test::EnvGuard x("ProgramFiles(x86)", (dir.path() / "X86").c_str());
  {
    // The three copies drop out one after another: this variable ends with its block, then the
    // ProgramFiles copy is deleted, and the one under ProgramFiles(x86) is left.
    test::EnvGuard w("ProgramW6432", (dir.path() / "W6432").c_str());
    EXPECT_EQ(platform::find_powershell(), w6432);
  }
  EXPECT_EQ(platform::find_powershell(), files);
  fs::remove(files);
  EXPECT_EQ(platform::find_powershell(), x86);
}

TEST(WindowsPrograms, NothingFoundAndTheDefaultWindowsFolder) {
  CleanEnvironment env;
  // Has to run before SystemRoot is set below, while neither variable names a folder.
  EXPECT_EQ(platform::windows_folder(), fs::path("C:\\Windows"));
  test::TempDir dir("windows-programs-none");
  // The search path is not consulted.
  make_file(dir.path() / "bin" / "powershell.exe");
  test::EnvGuard path("PATH", (dir.path() / "bin").c_str());
  // The temporary folder itself acts as the Windows folder and has no System32 yet, so the lookups
  // below start from nothing.
  test::EnvGuard root("SystemRoot", dir.path().c_str());
  auto process = platform::require_powershell();
  ASSERT_FALSE(process.has_value());
  EXPECT_EQ(process.error(), platform::kPowerShellMissing);
  EXPECT_EQ(process.error().size(), 174u);
  // The two lookups differ when they find nothing: this one gives no value, while the one for the
  // Windows folder falls back to the bare program name.
  EXPECT_EQ(platform::system_dir_program("cmd.exe"), std::nullopt);

  // A program of the Windows folder itself, or its bare name.
  EXPECT_EQ(platform::windows_dir_program("explorer.exe"), fs::path("explorer.exe"));
  // Once the file exists, the same call gives its full path, so the result is looked up anew and
  // not kept from the earlier miss.
  const fs::path explorer = make_file(dir.path() / "explorer.exe");
  EXPECT_EQ(platform::windows_dir_program("explorer.exe"), explorer);
  const fs::path cmd = make_file(dir.path() / "System32" / "cmd.exe");
  EXPECT_EQ(platform::system_dir_program("cmd.exe"), cmd);
}

}  // namespace
}  // namespace parvela::app
