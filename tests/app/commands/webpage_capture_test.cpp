/*
 * Checks how typed text becomes a capture address, how an address becomes a file name, and how a
 * browser run becomes a PDF on disk. Shell scripts take the browser's place: they read the output
 * and profile paths from their arguments and then play a success or one kind of failure. The
 * Capture fixture points the temporary and documents folders into a folder of its own, so a
 * profile left behind or a file in the default place can be seen there. The search for an
 * installed browser is tested separately at the end.
 */
#include "app/commands/webpage_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/browsers.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

TEST(WebpageCapture, TargetsFromWhatTheUserTyped) {
  test::TempDir dir("capture-targets");
  // The name holds a space and a "#", so the address must carry %20 and %23; a bare "#" would
  // start a fragment and cut the name short.
  test::write_file(dir.path() / "my page#1.html", "<p>hi</p>");
  // The folder as a URL's path: "/" separators, and on Windows a slash
  // before the drive (file:///C:/...).
  std::string url_folder = dir.path().generic_string();
  if (!url_folder.starts_with('/')) url_folder = "/" + url_folder;
  struct Case {
    std::string typed;
    std::string target;  // empty: refused with `error`
    std::string error;
  };
  const Case cases[] = {
      {"  a.b  ", "https://a.b", ""},
      {"HTTPS://Example.com/X", "HTTPS://Example.com/X", ""},
      {"file:///tmp/x.html", "file:///tmp/x.html", ""},
      {(dir.path() / "my page#1.html").string(), "file://" + url_folder + "/my%20page%231.html", ""},
      {"   ", "", "Enter a webpage URL."},
      {"localhost", "", "URL must start with http:// or https:// (or be a local .html file)."},
      {"two words.com", "", "URL must start with http:// or https:// (or be a local .html file)."},
      {"--remote-debugging-port=9222", "", "URL must start with http:// or https:// (or be a local .html file)."},
  };
  for (const Case& c : cases) {
    auto target = capture_target(c.typed);
    // An empty target selects the refusal branch. The ASSERT lines end the test on the wrong
    // outcome, since the lines after them read the error or the value.
    if (c.target.empty()) {
      ASSERT_FALSE(target) << c.typed;
      EXPECT_EQ(target.error().message, c.error) << c.typed;
    } else {
      ASSERT_TRUE(target) << c.typed << ": " << target.error().message;
      EXPECT_EQ(target->url, c.target) << c.typed;
      EXPECT_TRUE(target->url.find("://") != std::string::npos);
    }
  }
}

TEST(WebpageCapture, FileNamesFromTheUrl) {
  // The name is the host joined to the stem of the last path part: a.b and intro.html give
  // "a-b-intro". A run of other characters becomes one dash, so the two bytes of the accented
  // letter and the dot after it give "caf-fr". A stem of 41 letters is left out, a host of 90 is
  // cut to 80, and a host with nothing usable falls back to "webpage".
  const std::pair<std::string, std::string> cases[] = {
      {"https://a.b/docs/intro.html?x=1", "a-b-intro"},
      {"http://127.0.0.1:8123/docs/intro.html", "127-0-0-1-8123-intro"},
      {"https://a.b", "a-b"},
      {"https://a.b/" + std::string(41, 'p') + ".html", "a-b"},
      {"https://" + std::string(90, 'h') + ".com", std::string(80, 'h')},
      {"https://!!!/", "webpage"},
      {"HTTPS://a.b/x", "HTTPS-x"},
      {"file:///srv/site/index.htm.html", "srv-index"},
      {"https://caf\xc3\xa9.fr", "caf-fr"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(webpage_name(url), name) << url;
}

// A stand-in browser: a shell script of our own at an absolute path.
fs::path write_browser(const fs::path& dir, const std::string& name, const std::string& body) {
  // The "#!/bin/sh" line lets the system start the file directly, and the execute bits make it
  // count as a program in the browser search.
  const fs::path path = dir / name;
  test::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.string().c_str(), 0755);
  return path;
}

// Put in front of each script body. It walks the arguments and strips the flag names, leaving the
// PDF path in $out and the profile folder in $profile for the body to use.
constexpr const char* kArgs =
    "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";; "
    "--user-data-dir=*) profile=\"${a#--user-data-dir=}\";; esac; done\n";

// Gives each test its own temporary, documents and browser folders, plus a one-page PDF for a
// script to copy as its result.
class Capture : public ::testing::Test {
 protected:
  Capture()
      : dir_("capture-run"),
        tmp_guard_("TMPDIR", (dir_.path() / "tmp").c_str()),
        docs_guard_("XDG_DOCUMENTS_DIR", (dir_.path() / "Documents").c_str()) {
    // This folder must exist before a test looks into it, because fs::is_empty throws on a missing
    // path.
    fs::create_directories(dir_.path() / "tmp");
    fs::create_directories(dir_.path() / "bin");
    test::write_file(dir_.path() / "page.pdf", test::simple_pdf(1));
  }
  fs::path browser(const std::string& name, const std::string& body) {
    return write_browser(dir_.path() / "bin", name, std::string(kArgs) + body);
  }
  CaptureSetup setup(const fs::path& browser, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    // Relative names and missing files are passed over.
    return CaptureSetup{{"chromium", dir_.path() / "bin" / "missing", browser}, limit};
  }
  // TMPDIR points here, so any entry found after a capture is something the capture did not
  // remove.
  bool temp_is_empty() { return fs::is_empty(dir_.path() / "tmp"); }
  // Declared before the guards because members are built in this order and both guards take their
  // paths from it.
  test::TempDir dir_;
  test::EnvGuard tmp_guard_;
  test::EnvGuard docs_guard_;
};

TEST_F(Capture, DefaultFolderNamesMovesTheEarlierFolderAndCleansUp) {
  if (!test::linux_only_or_skip("shell-script stand-in browsers")) return;
  fs::create_directories(dir_.path() / "Documents" / "Tamsel" / "Webpages");
  test::write_file(dir_.path() / "Documents" / "Tamsel" / "Webpages" / "old.pdf", "old");
  // Writes a file two levels down in the profile, so the clean-up has to remove a filled folder
  // tree and not just an empty folder.
  const auto good = browser("good", "mkdir -p \"$profile/Default\" && echo cookie > \"$profile/Default/Cookies\"\n"
                                    "cp '" + (dir_.path() / "page.pdf").string() + "' \"$out\"\n");
  const fs::path folder = dir_.path() / "Documents" / "Parvela" / "Webpages";
  auto first = capture_webpage_pdf(" a.b ", std::nullopt, setup(good));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, (folder / "a-b.pdf").string());
  EXPECT_TRUE(fs::exists(folder / "old.pdf")) << "the earlier folder was not moved";
  EXPECT_FALSE(fs::exists(dir_.path() / "Documents" / "Tamsel" / "Webpages"));
  // The same address again must not overwrite the first capture; the taken name a-b.pdf leads to
  // a-b-2.pdf.
  auto second = capture_webpage_pdf("a.b", std::nullopt, setup(good));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, (folder / "a-b-2.pdf").string());
  EXPECT_EQ(test::read_file(*second), test::read_file(dir_.path() / "page.pdf"));
  EXPECT_TRUE(temp_is_empty()) << "a profile folder stayed behind";

  // A given output gets the extension pdf and its folders.
  auto given = capture_webpage_pdf("https://a.b/", (dir_.path() / "new" / "page.html").string(), setup(good));
  ASSERT_TRUE(given) << given.error().message;
  EXPECT_EQ(*given, (dir_.path() / "new" / "page.pdf").string());
}

TEST_F(Capture, FailuresKeepTheOldOutputAndLeaveNoProfile) {
  const fs::path target = dir_.path() / "kept.pdf";
  test::write_file(target, "the old capture");
  struct Case {
    std::string name;
    std::string body;
    std::string error;
    // Only the browser that hangs meets its limit; the others finish well
    // within theirs, however loaded the machine.
    std::chrono::seconds limit{60};
  };
  // Each script fails at a different point. A silent failure reports the exit code, while error
  // output is trimmed and shown instead. "tiny" writes only the 9 bytes of a PDF header line, and
  // "html" writes 200 bytes without that header. "hangs" also leaves a background child that holds
  // the script's output open.
  const Case cases[] = {
      {"exit1", "exit 1\n", "Webpage capture failed: exit code 1"},
      {"talks", "echo '  no such page  ' >&2; exit 3\n", "Webpage capture failed: no such page"},
      {"quiet", "exit 0\n", "Webpage capture failed: browser finished but PDF was not created"},
      {"tiny", "printf '%%PDF-1.4\\n' > \"$out\"\n",
       "Webpage capture produced an empty PDF. The page may have blocked headless browsers."},
      {"html", "head -c 200 /dev/zero | tr '\\0' x > \"$out\"\n",
       "Webpage capture failed: the browser did not write a PDF"},
      {"hangs", "sleep 30 & sleep 30\n", "Webpage capture failed: the browser did not finish within 1 seconds",
       std::chrono::seconds(1)},
  };
  // The stand-ins are shell scripts, which only Linux runs as programs.
  if (test::linux_only_or_skip("shell-script stand-in browsers")) {
    for (const Case& c : cases) {
      const auto started = std::chrono::steady_clock::now();
      auto done = capture_webpage_pdf("https://a.b/", target.string(), setup(browser(c.name, c.body), c.limit));
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(done.error().message, c.error) << c.name;
      // Never held up for the 30 s of a hung browser and its helper.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25)) << c.name;
      // The old file must survive byte for byte, even where the script wrote to its output path
      // before failing.
      EXPECT_EQ(test::read_file(target), test::to_bytes("the old capture")) << c.name;
      EXPECT_TRUE(temp_is_empty()) << c.name << ": a profile folder stayed behind";
    }
  }
  // Runs on every system because no script is needed: the only candidate is a relative name, which
  // is passed over.
  auto none = capture_webpage_pdf("https://a.b/", target.string(), CaptureSetup{{"chromium"}, std::chrono::seconds(1)});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message,
            "No supported browser found. Install Google Chrome or Microsoft Edge to save webpages as PDF.");
}

TEST(Browsers, KnownPlacesAreAbsoluteAndTheFirstExecutableWins) {
  for (const auto& path : platform::known_browser_paths()) EXPECT_TRUE(path.is_absolute()) << path;
  test::TempDir dir("browsers");
  const fs::path plain = dir.path() / "plain";
  test::write_file(plain, "#!/bin/sh\n");
  ::chmod(plain.string().c_str(), 0644);
  // Windows runs a program by its name, not by a mode bit.
  const fs::path runnable =
      test::running_on_linux() ? write_browser(dir.path(), "runnable", "exit 0\n") : dir.path() / "runnable.exe";
  if (!test::running_on_linux()) test::write_file(runnable, "MZ");
  // A relative name, a folder and a file that cannot be run are passed over before the match. The
  // folder is worth a row because folders usually carry execute bits too.
  EXPECT_EQ(platform::find_browser({"runnable", dir.path(), plain, runnable}), runnable);
  EXPECT_EQ(platform::find_browser({plain}), std::nullopt);
}

}  // namespace
}  // namespace parvela::app
