#include "app/records/command_error.h"
#include "platform/system/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ios>

#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

// The JSON form of an error is what the bridge sends and the desktop window
// passes to the page; the front end reads "code" and shows "message".
TEST(CommandError, JsonFormCarriesTheCodeNameAndTheTextAsItIs) {
  EXPECT_EQ(error_json(ErrorCode::kNotFound, "Failed to read file: cannot open /a \"b\".pdf"),
            R"({"code":"not_found","message":"Failed to read file: cannot open /a \"b\".pdf"})");
  // A path that is not UTF-8 reads as a browser reads such plain text.
  EXPECT_EQ(error_json(ErrorCode::kIo, "cannot open /x\xFF"), "{\"code\":\"io\",\"message\":\"cannot open /x\xEF\xBF\xBD\"}");
  // A bare text is an error of no particular kind.
  const CommandError plain = std::string("Nothing to undo");
  EXPECT_EQ(plain.code, ErrorCode::kError);
  EXPECT_EQ(error_code_name(plain.code), "error");
}

// One mapping from a system error number to a code, for a failed system call
// of the stores and for an engine I/O error alike.
TEST(SystemErrorKinds, TheErrorNumberGivesTheCode) {
  // The system category holds the system's own numbers: errno values on
  // Linux, Windows' error codes there (0: none names the condition).
  struct Case {
    int number;
    int windows;
    ErrorCode code;
  };
  const Case cases[] = {
      {ENOENT, 2, ErrorCode::kNotFound},    // ERROR_FILE_NOT_FOUND
      {ENOTDIR, 3, ErrorCode::kNotFound},   // ERROR_PATH_NOT_FOUND
      {EACCES, 5, ErrorCode::kPermission},  // ERROR_ACCESS_DENIED
      {EPERM, 0, ErrorCode::kPermission},
      {ENOSPC, 112, ErrorCode::kIo},  // ERROR_DISK_FULL
      {EISDIR, 0, ErrorCode::kIo},
  };
  for (const auto& [number, windows, code] : cases) {
    SCOPED_TRACE(number);
    EXPECT_EQ(os_error_code(number), code);
    const CommandError e = system_error(std::error_code(number, std::generic_category()), "words");
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.message, "words");
    const int system_number = test::running_on_linux() ? number : windows;
    if (system_number == 0) continue;
    const CommandError s = system_error(std::error_code(system_number, std::system_category()), "words");
    EXPECT_EQ(s.code, code);
    EXPECT_EQ(s.message, "words");
  }
  // A file changed under its reader, by the number the file calls give it.
  const int changed = parvela::platform::file_changed_error_number();
  EXPECT_EQ(os_error_code(changed), ErrorCode::kFileChanged);
  EXPECT_EQ(system_error(std::error_code(changed, std::generic_category()), "x").code, ErrorCode::kFileChanged);
  // A code of another category says nothing of files.
  EXPECT_EQ(system_error(std::make_error_code(std::io_errc::stream), "x").code, ErrorCode::kIo);
}

// A host interface's failure: its kind gives the code, an I/O failure's
// number as above; the text passes unchanged.
TEST(SystemErrorKinds, APlatformFailureKeepsItsKind) {
  using platform::Failure;
  using platform::FailureKind;
  const std::pair<Failure, ErrorCode> cases[] = {
      {Failure("no kind"), ErrorCode::kError},
      {Failure::system(EACCES, "denied"), ErrorCode::kPermission},
      {Failure::system(ENOENT, "gone"), ErrorCode::kNotFound},
      {Failure(FailureKind::kIo, "Not a regular file"), ErrorCode::kIo},
      {Failure(FailureKind::kNotFound, "missing"), ErrorCode::kNotFound},
      {Failure(FailureKind::kPermission, "not allowed"), ErrorCode::kPermission},
      {Failure(FailureKind::kPassword, "Incorrect token PIN."), ErrorCode::kPassword},
      {Failure(FailureKind::kTooLarge, "File too large"), ErrorCode::kTooLarge},
      {Failure(FailureKind::kDamaged, "bad"), ErrorCode::kDamaged},
  };
  for (const auto& [failure, code] : cases) {
    SCOPED_TRACE(failure.text);
    const CommandError e = platform_error(failure);
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.message, failure.text);
  }
}

}  // namespace
}  // namespace parvela::app
