// Quoting an argument vector into one Windows command line. The splitter
// below follows the C runtime's documented rules, so each case checks that
// what the child gets back is what we meant to send.
#include "platform/system/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parvela::platform {
namespace {

// How the child's runtime splits its command line: the program name up to
// the next blank (quotes toggle, no escapes), then arguments where 2n
// backslashes before a quote give n and open or close quoting, 2n+1 give n
// and a literal quote, a doubled quote inside quotes is a literal quote,
// and other backslashes stand for themselves.
std::vector<std::string> split_like_the_runtime(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  std::string program;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && (line[i] == ' ' || line[i] == '\t')) {
      break;
    } else {
      program.push_back(line[i]);
    }
  }
  out.push_back(program);
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      if (c == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if (!quoted && (c == ' ' || c == '\t')) {
        break;
      } else {
        arg.push_back(c);
        ++i;
      }
    }
    out.push_back(arg);
  }
  return out;
}

TEST(WindowsCommandLine, EveryArgumentComesBackAsItWasSent) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const Case kCases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {R"(C:\Program Files\x\)", R"("C:\Program Files\x\\")"},
      {R"(C:\dir\file.pdf)", R"(C:\dir\file.pdf)"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(\\server\share\)", R"(\\server\share\)"},
      {R"(\\server\my share\)", R"("\\server\my share\\")"},
      {R"(end\\)", R"(end\\)"},
      {"\"", R"("\"")"},
      {"r\xC3\xA9sum\xC3\xA9 \xD1\x82\xD0\xB5\xD1\x81\xD1\x82.pdf", "\"r\xC3\xA9sum\xC3\xA9 \xD1\x82\xD0\xB5\xD1\x81\xD1\x82.pdf\""},
      {"--option=a b", "\"--option=a b\""},
      {"%PATH% & | < > ^", "\"%PATH% & | < > ^\""},
  };
  std::vector<std::string> argv = {R"(C:\Program Files\Tool\tool.exe)"};
  for (const auto& [arg, quoted] : kCases) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(quote_windows_argument(arg), quoted);
    argv.push_back(arg);
  }
  const auto line = windows_command_line(argv);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->starts_with(R"("C:\Program Files\Tool\tool.exe" plain "" )")) << *line;
  EXPECT_EQ(split_like_the_runtime(*line), argv);
}

TEST(WindowsCommandLine, RefusesWhatCannotBeSentWhole) {
  EXPECT_FALSE(windows_command_line({}));
  EXPECT_FALSE(windows_command_line({""}));
  EXPECT_FALSE(windows_command_line({"tool\"name.exe"}));
  EXPECT_FALSE(windows_command_line({"tool.exe", std::string("cut\0here", 8)}));
  EXPECT_EQ(windows_command_line({"tool.exe"}), "\"tool.exe\"");
}

}  // namespace
}  // namespace parvela::platform
