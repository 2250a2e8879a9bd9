#include "platform/browsers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system/files.h"

namespace parvela::platform {
namespace {

// The page's address goes to --app=, so the browser opens a window of its
// own for it; the profile is ours. Paths reach the browser as UTF-8 whatever
// script they are in (the command line is turned to UTF-16 as a whole).
TEST(AppWindow, ArgumentsOpenThePageInAWindowOfAProfileOfOurOwn) {
  AppWindow window;
  window.browser = path_from_utf8("/opt/Brows\xc3\xa9r/chrome");
  window.url = "http://127.0.0.1:4711/#token=00ff";
  window.profile_folder = path_from_utf8("/home/\xd0\xb8\xd0\xbc\xd1\x8f/data/browser-window");
  const std::vector<std::string> expected = {
      "/opt/Brows\xc3\xa9r/chrome",
      "--app=http://127.0.0.1:4711/#token=00ff",
      "--user-data-dir=/home/\xd0\xb8\xd0\xbc\xd1\x8f/data/browser-window",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-mode",
  };
  EXPECT_EQ(app_window_arguments(window), expected);
}

}  // namespace
}  // namespace parvela::platform
