// The commands whose record arguments are read by the record's own reader
// (line edits, review packages, watermarks, headers and footers), and the
// saved-picture id check: each refusal keeps its reader's text and the
// invalid-argument code, and the keys around a record are read in order.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "app/commands/dispatch.h"
#include "app/commands/state.h"
#include "app/runtime.h"

namespace parvela::app {
namespace {

struct Harness {
  AppState state;
  Runtime runtime;

  Answer run(std::string name, std::string args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Call c{std::move(name), std::move(args), false, nullptr, [promise](Answer a) { promise->set_value(std::move(a)); }};
    EXPECT_TRUE(dispatch_command(state, runtime, std::move(c)));
    return future.get();
  }
};

TEST(RecordArgsDispatch, RefusalsKeepTheirTextsCodesAndOrder) {
  Harness h;
  struct Case {
    std::string cmd, args;
    ErrorCode code;
    std::string text;
  };
  const Case cases[] = {
      // pageIndex, then the edits, then the mode; the first fault answers.
      {"commit_line_edits", R"({"pageIndex":"x","edits":5})", ErrorCode::kInvalidArgument,
       "invalid args `pageIndex` for command `commit_line_edits`: invalid type: string \"x\", expected u64"},
      {"commit_line_edits", R"({"pageIndex":0,"edits":5,"mode":7})", ErrorCode::kInvalidArgument,
       "invalid args `edits` for command `commit_line_edits`: invalid type: integer `5`, expected a sequence"},
      {"commit_line_edits", R"({"pageIndex":0,"edits":[],"mode":7})", ErrorCode::kInvalidArgument,
       "invalid args `mode` for command `commit_line_edits`: invalid type: integer `7`, expected a string"},
      {"commit_line_edits", R"({"pageIndex":0,"edits":[],"mode":null})", ErrorCode::kNoDocument,
       "No document open"},
      {"import_review_package", "[]", ErrorCode::kInvalidArgument,
       "invalid args for command `import_review_package`: the arguments are not a JSON object"},
      {"import_review_package", R"({"package":{"format":"f"},"merge":"x"})", ErrorCode::kInvalidArgument,
       "invalid args `package` for command `import_review_package`: missing field `exported_at`"},
      {"add_watermark", R"({"params":{"text":5}})", ErrorCode::kInvalidArgument,
       "invalid args `params` for command `add_watermark`: invalid type: integer `5`, expected a string"},
      {"add_watermark", R"({"params":{"text":"x"}})", ErrorCode::kNoDocument, "No document open"},
      {"add_header_footer", R"({"config":{"headerLeft":"L"}})", ErrorCode::kInvalidArgument,
       "invalid args `config` for command `add_header_footer`: missing field `headerCenter`"},
      // Refused before the store folder is looked for.
      {"load_signature_image", R"({"id":"../etc"})", ErrorCode::kInvalidArgument, "Invalid signature id"},
      {"delete_signature_image", R"({"id":"a/b"})", ErrorCode::kInvalidArgument, "Invalid signature id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args);
    Answer a = h.run(c.cmd, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.text, c.text);
  }
}

}  // namespace
}  // namespace parvela::app
