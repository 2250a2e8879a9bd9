#include "app/records/command_error.h"
#include "platform/system/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ios>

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
  const std::pair<int, ErrorCode> cases[] = {{ENOENT, ErrorCode::kNotFound},   {ENOTDIR, ErrorCode::kNotFound},
                                             {EACCES, ErrorCode::kPermission}, {EPERM, ErrorCode::kPermission},
                                             {ENOSPC, ErrorCode::kIo},         {EISDIR, ErrorCode::kIo}};
  for (const auto& [number, code] : cases) {
    SCOPED_TRACE(number);
    EXPECT_EQ(os_error_code(number), code);
    for (const std::error_category* category : {&std::generic_category(), &std::system_category()}) {
      const CommandError e = system_error(std::error_code(number, *category), "words");
      EXPECT_EQ(e.code, code);
      EXPECT_EQ(e.message, "words");
    }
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
