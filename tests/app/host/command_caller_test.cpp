/*
 * Runs one CommandCaller through an unknown command, a refused argument and a real one-page
 * conversion, and checks the text or code of each answer. The event sink given to the constructor
 * gathers into a vector under a mutex. The vector is read as soon as the conversion's call
 * returns, without any wait, so the test also proves the order: events first, then the answer.
 */
#include "app/host/command_caller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/commands/dispatch.h"
#include "app/records/json_value.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

TEST(CommandCaller, AnswersAsTheTableDoesAndHandsOnTheEventsBeforeTheAnswer) {
  test::TempDir dir("command-caller");
  test::write_file(dir.path() / "one.pdf", test::simple_pdf(1));
  std::mutex mutex;
  std::vector<std::string> events;
  // The event name arrives as a view, so it is copied into an owned string; the lock covers a sink
  // called from another thread.
  CommandCaller commands([&](std::string_view event, const std::string& payload) {
    std::lock_guard lock(mutex);
    events.push_back(std::string(event) + " " + payload);
  });

  const Answer unknown = commands.call("no_such_command", json::Value::object());
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.text, command_not_found_text("no_such_command"));

  // The entry reads the arguments: a relative path is refused by the
  // dispatch, before the body runs.
  const Answer relative = commands.call(
      "batch_convert", json::Value::object({{"paths", json::Value::array({json::Value("one.pdf")})},
                                            {"format", json::Value("txt")},
                                            {"outputDir", json::Value(nullptr)}}));
  EXPECT_FALSE(relative.ok);
  EXPECT_EQ(relative.code, ErrorCode::kInvalidArgument) << relative.text;

  const std::string input = (dir.path() / "one.pdf").string();
  const Answer done = commands.call(
      "batch_convert", json::Value::object({{"paths", json::Value::array({json::Value(input)})},
                                            {"format", json::Value("txt")},
                                            {"outputDir", json::Value(nullptr)}}));
  ASSERT_TRUE(done.ok) << done.text;
  // With outputDir null the result lands beside its input under the same stem: one.pdf gives
  // one.txt.
  const std::string output = (dir.path() / "one.txt").string();
  // Dumping the path as a JSON value escapes it, so the expected text also holds where paths
  // contain backslashes.
  EXPECT_EQ(done.text, R"({"succeeded":1,"failed":0,"outputs":[)" + json::Value(output).dump() + R"(],"errors":[]})");
  EXPECT_TRUE(fs::exists(output));
  std::lock_guard lock(mutex);
  // An assertion, since the lines below index both entries.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].starts_with(R"(batch-progress {"current":1,"total":1,"file":"one.pdf","status":"converting")"))
      << events[0];
  EXPECT_NE(events[1].find(R"("status":"done")"), std::string::npos) << events[1];
}

}  // namespace
}  // namespace parvela::app
