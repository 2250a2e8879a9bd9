#include "platform/process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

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

TEST(RunProgram, DeadlineKillsTheWholeProcessGroup) {
  if (!test::programs_or_skip({"sh", "sleep"})) return;
  test::TempDir dir("process-group");
  const auto pid_file = dir.path() / "helper.pid";
  ProcessSetup setup;
  setup.wait = std::chrono::milliseconds(300);
  setup.kill_group_at_deadline = true;
  // The program leaves a helper of its own behind, as a browser does.
  const auto started = std::chrono::steady_clock::now();
  auto ran = run_program({"sh", "-c", "sleep 30 & echo $! > \"$0\"; sleep 30", pid_file.string()}, setup);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  pid_t helper = 0;
  std::ifstream(pid_file) >> helper;
  ASSERT_GT(helper, 0);
  // The helper is our grandchild: killed, it is gone or a zombie waiting
  // for init to reap it.
  auto gone_or_zombie = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto paren = line.rfind(')');
    return paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'Z';
  };
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = gone_or_zombie(helper);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the helper process survived the deadline";
}

}  // namespace
}  // namespace parvela::platform
