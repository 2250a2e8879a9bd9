#include "app/records/command_error.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace parvela::app
