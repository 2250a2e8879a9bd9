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
  // Long enough for the shell to start its helper and write its number on a
  // loaded machine; the program itself runs for 30 s.
  setup.wait = std::chrono::seconds(3);
  setup.kill_group_at_deadline = true;
  // The program leaves a helper of its own behind, as a browser does.
  const auto started = std::chrono::steady_clock::now();
  auto ran = run_program({"sh", "-c", "sleep 30 & echo $! > \"$0\"; sleep 30", pid_file.string()}, setup);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->timed_out);
  // Not held up until the helper's own end by its inherited output.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
  pid_t helper = 0;
  std::ifstream(pid_file) >> helper;
  ASSERT_GT(helper, 0) << "the shell did not start its helper before the deadline";
  // The helper is our grandchild: killed, it is gone or a zombie waiting
  // for init to reap it.
  auto gone_or_zombie = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto paren = line.rfind(')');
    return paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'Z';
  };
  // A process that is not our child gives no event when it ends: poll,
  // until well before the helper would end by itself (30 s after its start).
  bool gone = false;
  const auto deadline = started + std::chrono::seconds(25);
  while (!(gone = gone_or_zombie(helper)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(gone) << "the helper process survived the deadline";
}

}  // namespace
}  // namespace parvela::platform
