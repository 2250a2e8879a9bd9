#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/test_support.h"

namespace parvela::platform {
namespace {

TEST(RunProgram, ChildEnvironmentAndWorkingFolderStayWithTheChild) {
  if (!test::programs_or_skip({"sh"})) return;
  test::TempDir dir("process-setup");
  ProcessSetup setup;
  setup.environment = {{"PARVELA_PROBE", "a value; $(not run)"}, {"HOME", "/nowhere"}};
  setup.working_folder = dir.path().string();
  auto ran = run_program({"sh", "-c", "printf '%s|%s|' \"$PARVELA_PROBE\" \"$HOME\"; pwd; echo err >&2"}, setup);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_EQ(ran->stdout_text, "a value; $(not run)|/nowhere|" + dir.path().string() + "\n");
  EXPECT_EQ(ran->stderr_text, "err\n");
  EXPECT_EQ(std::getenv("PARVELA_PROBE"), nullptr);

  setup.working_folder = (dir.path() / "missing").string();
  EXPECT_FALSE(run_program({"sh", "-c", "true"}, setup));
}

}  // namespace
}  // namespace parvela::platform
