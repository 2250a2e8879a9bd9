// The document-state command table: every name dispatches, and the
// arguments that need more than a plain reader are read as callers send
// them.
#include <gtest/gtest.h>
#include <string>
#include <memory>

#include <algorithm>
#include <future>

#include "app/commands/dispatch.h"
#include "app/commands/state.h"
#include "app/records/json_value.h"
#include "app/runtime.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

// Checks the command table by name, then sends commands through the dispatcher and judges from the
// answer alone how far each one got. The name list is only looked up, while the other two tests
// run their cases through a harness that blocks until the answer arrives. No document is open in
// that harness, so "No document open" shows that the arguments were read and the body was entered.
// The cases of one test share a harness, so each relies on the earlier ones having opened nothing.
constexpr std::string_view kDocumentCommands[] = {
    "undo", "redo", "can_undo", "can_redo", "begin_undo_group", "end_undo_group",
    "switch_tab", "close_tab", "close_document", "get_tabs", "get_unsaved_tabs", "is_document_dirty",
    "open_pdf", "open_pdf_bytes", "open_pdf_with_password", "create_new", "open_pdf_progressive",
    "get_startup_file", "get_doc_info", "get_metadata", "set_metadata",
    "save_pdf", "save_pdf_and_wait", "export_bytes",
    "encrypt_pdf", "encrypt_with_permissions", "decrypt_pdf",
    "remove_page", "rotate_page", "reorder_pages", "move_page", "insert_blank_page", "add_page",
    "insert_pdf_pages", "get_page_info", "get_all_page_info", "get_page_count",
    "merge_pdf", "split_pdf", "split_pdf_every", "split_pdf_all_pages", "extract_pages", "combine_pdfs",
    "add_bookmark", "get_bookmarks", "delete_bookmark", "clear_bookmarks",
};

TEST(DocumentDispatch, EveryDocumentCommandIsInTheTable) {
  // Pins the list's length, so adding or dropping a name must change this number too.
  static_assert(std::size(kDocumentCommands) == 47);
  const auto names = command_names();
  // The search goes one way: a table name absent from this list does not fail the test. EXPECT
  // rather than ASSERT lets one run report every missing name.
  for (std::string_view name : kDocumentCommands)
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

struct Harness {
  AppState state;
  // Declared after the state, so it is destroyed first and its threads cannot outlive the state
  // they work on.
  Runtime runtime;

  // Turns the callback answer into a return value. The name must be one the table knows: get() has
  // no timeout and returns only once the callback has set the promise.
  Answer run(std::string name, std::string args) {
    // Shared because the callback keeps its own reference and may set the value from another
    // thread.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Call c{std::move(name), std::move(args), false, nullptr, [promise](Answer a) { promise->set_value(std::move(a)); }};
    EXPECT_TRUE(dispatch_command(state, runtime, std::move(c)));
    return future.get();
  }
};

TEST(DocumentDispatch, ArgumentsReachTheBodyOrAreRefusedFirst) {
  Harness h;
  const std::string body_ran = "No document open";
  // Seven flags without the enclosing braces, so a case can close the object as it is or add the
  // eighth, print_high_quality, first.
  const std::string flags = R"("print":true,"modify":false,"copy":true,"annotate":false,"fill_forms":true,)"
                            R"("extract":false,"assemble":true)";
  // An absolute path by the rules of the system the test runs on.
  const std::string nowhere = test::running_on_linux() ? "/nonexistent/x.pdf" : "C:\\nonexistent\\x.pdf";
  // Splices the value in as raw JSON, so the same helper takes permissions as an object or as an
  // array.
  auto permissions = [](const std::string& value) {
    return R"({"userPassword":"u","ownerPassword":"o","permissions":)" + value + "}";
  };
  struct Case {
    std::string cmd, args;
    bool reaches_body;
  };
  // Permissions pass as an object with all eight flags, even beside an unknown key, or as an array
  // of exactly eight booleans; seven are refused in either form. A page index must be a
  // non-negative integer, so 2.0 and -1 are refused, while the angle may be -90. One bad item, as
  // in [0,-1], refuses the whole list.
  const Case cases[] = {
      {"encrypt_with_permissions", permissions("{" + flags + R"(,"print_high_quality":false,"other":1})"), true},
      {"encrypt_with_permissions", permissions("[true,false,true,false,true,false,true,false]"), true},
      {"encrypt_with_permissions", permissions("{" + flags + "}"), false},
      {"encrypt_with_permissions", permissions("[true,false,true,false,true,false,true]"), false},
      {"encrypt_with_permissions", R"({"userPassword":"u","ownerPassword":"o"})", false},
      // No algorithm means the default, not a refusal.
      {"encrypt_pdf", R"({"userPassword":"u","ownerPassword":"o"})", true},
      {"delete_bookmark", R"({"title":"x"})", true},
      {"delete_bookmark", R"({"title":"x","pageIndex":null})", true},
      {"rotate_page", R"({"pageIndex":0,"angle":-90})", true},
      {"rotate_page", R"({"pageIndex":2.0,"angle":90})", false},
      {"rotate_page", R"({"pageIndex":-1,"angle":90})", false},
      {"insert_blank_page", R"({"position":0,"width":612,"height":792})", true},
      {"reorder_pages", R"({"order":[0,-1]})", false},
      {"combine_pdfs", json::Value::object({{"paths", json::Value::array()}, {"outputPath", nowhere}}).dump(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args);
    Answer a = h.run(c.cmd, c.args);
    // Every case fails, whether in the reader or in the body, so only the text below tells the two
    // apart.
    EXPECT_FALSE(a.ok);
    // This body needs no open document. The empty list passes the reader, and the body itself then
    // turns it down with its own text.
    if (c.cmd == "combine_pdfs") {
      EXPECT_EQ(a.text, "No files to combine");
    } else if (c.reaches_body) {
      EXPECT_EQ(a.text, body_ran);
    } else {
      EXPECT_TRUE(a.text.starts_with("invalid args `")) << a.text;
    }
  }
}


// The commands whose record arguments are read by the record's own reader
// (line edits, review packages, watermarks, headers and footers), and the
// saved-picture id check: each refusal keeps its reader's text and the
// invalid-argument code, and the keys around a record are read in order.
TEST(RecordArgsDispatch, RefusalsKeepTheirTextsCodesAndOrder) {
  // With no document open, a kNoDocument answer marks the cases whose record was read without
  // fault.
  Harness h;
  struct Case {
    std::string cmd, args;
    ErrorCode code;
    std::string text;
  };
  // In the first case both pageIndex and edits are wrong and only pageIndex is named; in the
  // second, edits is named ahead of mode. A null mode is accepted, so that call gets as far as the
  // missing document. Arguments that are an array are refused as a whole, with no key in the text.
  // With headerLeft given, the next absent field, headerCenter, is the one reported.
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
    // Compares the whole text, not just its start, so any change to a reader's wording shows up
    // here.
    EXPECT_EQ(a.text, c.text);
  }
}

}  // namespace
}  // namespace parvela::app
