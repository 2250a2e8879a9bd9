// Open requests from the command line: the argument rules, the stored
// request and its two announcements, and later launches.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/commands/state.h"
#include "app/commands/open.h"
#include "app/host/open_requests.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

using namespace std::chrono_literals;

class RecordingShell final : public Shell {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + payload);
    changed_.notify_all();
  }
  void exit(int) override {}

  // The events once there are `n` of them (or what came within the wait,
  // which only a broken program runs out).
  std::vector<std::string> wait_for(std::size_t n, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
    return events_;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

std::optional<FileOpenRequest> stored(AppState& state) { return *state.startup_request->lock(); }

TEST(OpenRequests, ArgumentRules) {
  struct Case {
    std::vector<std::string> args;
    std::optional<FileOpenRequest> want;
  };
  const Case kCases[] = {
      {{"a.pdf", "--combine", "b.pdf"}, FileOpenRequest{"combine", {"a.pdf", "b.pdf"}}},
      {{"--convert", "--combine", "x.docx"}, FileOpenRequest{"combine", {"x.docx"}}},
      {{"--combine", "x.docx", "--convert"}, FileOpenRequest{"convert", {"x.docx"}}},
      {{"--combine"}, std::nullopt},
      {{}, std::nullopt},
      {{"--COMBINE", "a.pdf"}, FileOpenRequest{"open", {"a.pdf"}}},
      {{"--combine=1", "a.pdf"}, FileOpenRequest{"open", {"a.pdf"}}},
      {{"", "a.pdf", "-notes.pdf", "-"}, FileOpenRequest{"open", {"a.pdf"}}},
      {{"a.pdf", "a.pdf"}, FileOpenRequest{"open", {"a.pdf", "a.pdf"}}},
      {{"rel/dir/../c.pdf", " spaced.pdf"}, FileOpenRequest{"open", {"rel/dir/../c.pdf", " spaced.pdf"}}},
  };
  for (const auto& [args, want] : kCases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto got = parse_open_args(args);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->action, want->action);
    EXPECT_EQ(got->paths, want->paths);
  }
}

TEST(OpenRequests, EachDeliveryIsStoredAndAnnouncedTwice) {
  AppState state;
  auto shell = std::make_shared<RecordingShell>();
  set_app_handle(state, shell);
  const FileOpenRequest first{"combine", {"a.pdf", "b \"c\".pdf"}};
  const FileOpenRequest second{"open", {"d.pdf"}};
  const std::string first_event = R"(file-open-request {"action":"combine","paths":["a.pdf","b \"c\".pdf"]})";
  const std::string second_event = R"(file-open-request {"action":"open","paths":["d.pdf"]})";
  auto count = [](const std::vector<std::string>& events, const std::string& event) {
    return std::count(events.begin(), events.end(), event);
  };

  // Each first announcement goes out before its call returns. (A repeat
  // may already follow it on a slow machine; that is no fault.)
  deliver_open_request(state, first, 50ms);
  const auto after_first = shell->events();
  ASSERT_FALSE(after_first.empty());
  EXPECT_EQ(after_first[0], first_event);
  deliver_open_request(state, second, 50ms);
  EXPECT_GE(count(shell->events(), second_event), 1);
  ASSERT_TRUE(stored(state));
  EXPECT_EQ(stored(state)->paths, second.paths);

  // The repeats follow: each request is announced twice in all.
  const auto all = shell->wait_for(4);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(count(all, first_event), 2);
  EXPECT_EQ(count(all, second_event), 2);
}

TEST(OpenRequests, ARequestTakenBeforeItsRepeatIsAnnouncedOnce) {
  AppState state;
  auto shell = std::make_shared<RecordingShell>();
  set_app_handle(state, shell);
  deliver_open_request(state, FileOpenRequest{"open", {"a.pdf"}}, 200ms);
  // The front end takes it as it hears the first announcement.
  ASSERT_TRUE(get_startup_file(state).value().has_value());
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(shell->events().size(), 1u);
}

// A launch's working folder, and the full paths of its arguments there,
// as each system writes them: on Windows a path rooted without a drive is
// on the folder's drive, and a path with a drive stays as it is.
struct LaunchFolder {
  std::string folder;
  std::vector<std::string> paths;
};

LaunchFolder launch_folder() {
  if (test::running_on_linux()) {
    return {"/home/user/docs",
            {"/home/user/docs/report.pdf", "/home/user/docs/sub/x.pdf", "/abs/y.pdf", "/home/user/docs/../up.pdf"}};
  }
  return {"C:\\Users\\user\\docs",
          {"C:\\Users\\user\\docs\\report.pdf", "C:\\Users\\user\\docs\\sub\\x.pdf", "C:\\abs\\y.pdf",
           "C:\\Users\\user\\docs\\..\\up.pdf"}};
}

// The first launch's own files are taken in its working folder too, so that
// `parvela report.pdf` opens the file the terminal names.
TEST(OpenRequests, TheStartingLaunchGivesAbsolutePathsInItsFolder) {
  const LaunchFolder launch = launch_folder();
  const std::vector<std::string> args = {"report.pdf", "/abs/y.pdf"};
  auto request = parse_launch_args(args, launch.folder);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->paths, (std::vector<std::string>{launch.paths[0], launch.paths[2]}));
  // Without a usable folder the paths stay as given.
  EXPECT_EQ(parse_launch_args(args, "")->paths, args);
  if (!test::running_on_linux()) {
    // Full paths stay as they are, whatever their drive or server.
    const std::vector<std::string> full = {"D:\\x.pdf", "\\\\server\\share\\y.pdf", "C:/mixed/z.pdf"};
    EXPECT_EQ(parse_launch_args(full, launch.folder)->paths, full);
  }
}

TEST(OpenRequests, ALaterLaunchGivesAbsolutePathsInItsOwnFolder) {
  AppState state;
  auto shell = std::make_shared<RecordingShell>();
  set_app_handle(state, shell);
  const LaunchFolder launch = launch_folder();
  on_second_instance(state, {"/usr/bin/parvela", "report.pdf", "./sub/x.pdf", "--convert", "/abs/y.pdf", "../up.pdf"},
                     launch.folder);
  const auto request = stored(state);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->action, "convert");
  const std::vector<std::string> want = launch.paths;
  EXPECT_EQ(request->paths, want);
  ASSERT_GE(shell->wait_for(1).size(), 1u);

  // A launch without files (or with an unusable folder) changes nothing and
  // announces nothing; the request not yet taken stays.
  auto quiet = std::make_shared<RecordingShell>();
  set_app_handle(state, quiet);
  on_second_instance(state, {"/usr/bin/parvela"}, "/tmp");
  on_second_instance(state, {"/usr/bin/parvela", "--combine"}, "/tmp");
  on_second_instance(state, {}, "/tmp");
  EXPECT_TRUE(quiet->wait_for(1, 0ms).empty());
  EXPECT_EQ(stored(state)->paths, want);

  on_second_instance(state, {"/usr/bin/parvela", "kept.pdf"}, "");
  EXPECT_EQ(stored(state)->paths, std::vector<std::string>{"kept.pdf"});
}

}  // namespace
}  // namespace parvela::app
