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

// A process that is gone, or a zombie waiting for its parent to reap it.
bool gone_or_zombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto paren = line.rfind(')');
  return paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'Z';
}

// Polls until `pid` is gone or a zombie, at most `limit`.
bool ends_within(pid_t pid, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!gone_or_zombie(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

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
  // A process that is not our child gives no event when it ends: poll,
  // until well before the helper would end by itself (30 s after its start).
  bool gone = false;
  const auto deadline = started + std::chrono::seconds(25);
  while (!(gone = gone_or_zombie(helper)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(gone) << "the helper process survived the deadline";
}

TEST(CompanionProgram, WaitGivesTheExitStatus) {
  if (!test::programs_or_skip({"sh"})) return;
  auto program = CompanionProgram::start({"sh", "-c", "exit 3"});
  ASSERT_TRUE(program) << program.error().text;
  EXPECT_EQ(program->wait(), 3);
  EXPECT_FALSE(CompanionProgram::start({"/nonexistent/browser"}));
}

// end() from another thread while one waits, as when the page ends the
// program: a program that closes when asked ends at once; one that will
// not is killed after the grace, with the helpers it started.
TEST(CompanionProgram, EndEndsTheProgramAndItsHelpers) {
  if (!test::programs_or_skip({"sh", "sleep"})) return;
  test::TempDir dir("companion");
  struct Case {
    const char* name;
    const char* script;
    bool killed;
  };
  const Case cases[] = {
      {"closes when asked", "sleep 30 & echo $! > \"$0\"; wait", false},
      // Ignored signals stay ignored across exec: the helper ignores it too.
      {"ignores the request", "trap '' TERM; sleep 30 & echo $! > \"$0\"; wait", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pid_file = dir.path() / (std::string(c.killed ? "killed" : "closed") + ".pid");
    auto program = CompanionProgram::start({"sh", "-c", c.script, pid_file.string()});
    ASSERT_TRUE(program) << program.error().text;
    pid_t helper = 0;
    for (int i = 0; i < 500 && helper == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::ifstream(pid_file) >> helper;
    }
    ASSERT_GT(helper, 0) << "the shell did not start its helper";
    int status = 0;
    std::thread waiter([&] { status = program->wait(); });
    const auto asked = std::chrono::steady_clock::now();
    program->end();
    waiter.join();
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(status, -1);
    if (c.killed) {
      EXPECT_GE(took, CompanionProgram::kCloseGrace - std::chrono::milliseconds(100));
    } else {
      EXPECT_LT(took, CompanionProgram::kCloseGrace);
    }
    EXPECT_TRUE(ends_within(helper, std::chrono::seconds(10))) << "the helper outlived end()";
  }
}

}  // namespace
}  // namespace parvela::platform
