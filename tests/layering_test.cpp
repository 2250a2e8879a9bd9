// Dependencies between the source folders point one way. layers.txt at the
// top of the tree lists the layers, lowest first; a file may include project
// headers of its own layer and of lower layers only. Command bodies, in
// app/commands, neither open sockets nor run programs themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Folder (relative, with '/' separators) to its layer's rank.
using Layers = std::map<std::string, int>;

// The top folders whose files the layer list must account for.
constexpr const char* kLayeredRoots[] = {"engine", "platform", "app"};

Layers parse_layers(std::istream& in) {
  Layers layers;
  int rank = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string folder;
    bool any = false;
    while (words >> folder) {
      layers[folder] = rank;
      any = true;
    }
    if (any) ++rank;
  }
  return layers;
}

bool under_layered_root(const std::string& path) {
  return std::any_of(std::begin(kLayeredRoots), std::end(kLayeredRoots),
                     [&](const char* root) { return path.starts_with(std::string(root) + "/"); });
}

// The layer of a file: that of the longest listed folder holding it.
std::optional<int> layer_of(const Layers& layers, const std::string& path) {
  std::optional<int> rank;
  std::size_t best = 0;
  for (const auto& [folder, r] : layers) {
    if (path.starts_with(folder + "/") && folder.size() > best) {
      best = folder.size();
      rank = r;
    }
  }
  return rank;
}

bool is_source(const fs::path& p) {
  const auto ext = p.extension().string();
  return ext == ".h" || ext == ".cpp" || ext == ".inc";
}

// Every breach of the layering under `root`, one line each, naming the file
// and the include.
std::vector<std::string> layering_breaches(const fs::path& root, const Layers& layers) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> breaches;
  for (const char* top : kLayeredRoots) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file() || !is_source(entry.path())) continue;
      const std::string file = fs::relative(entry.path(), root).generic_string();
      const auto own = layer_of(layers, file);
      if (!own) {
        breaches.push_back(file + ": its folder is in no layer of layers.txt");
        continue;
      }
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, kInclude)) continue;
        const std::string target = m[1];
        // Includes without a folder are the file's neighbours or generated files.
        if (target.find('/') == std::string::npos) continue;
        const auto theirs = layer_of(layers, target);
        if (!theirs) {
          if (under_layered_root(target) || fs::exists(root / target))
            breaches.push_back(file + ": includes \"" + target + "\", which is in no layer");
        } else if (*theirs > *own) {
          breaches.push_back(file + ": includes \"" + target + "\" from a higher layer");
        }
      }
    }
  }
  std::sort(breaches.begin(), breaches.end());
  return breaches;
}

// What no file in app/commands may do itself: open a socket or run a
// program. Command bodies reach the outside through app/services (or a
// platform stand-in for a host-system interface, such as the print queue),
// so each can be tested, and replaced by the test hooks, in one place.
struct OutsideCall {
  const char* name;
  const char* reason;
  std::regex pattern;
};

const std::vector<OutsideCall>& outside_calls() {
  // A call preceded by neither a name nor a member access: socket(...) or
  // ::socket(...), not std::bind(...) or signal.connect(...).
  static const std::string kFree = R"((?:^|[^\w:.>])(?:::)?)";
  static const std::vector<OutsideCall> calls = {
      {"socket call", "opens, binds or accepts a connection",
       std::regex(kFree + R"((socket|socketpair|connect|bind|listen|accept4?)\s*\()")},
      {"socket header", "declares the socket interface",
       std::regex(R"(#\s*include\s*<(sys/socket|sys/un|netinet/\w+|arpa/inet|netdb)\.h>)")},
      {"HTTP library", "speaks HTTP itself",
       std::regex(R"(#\s*include\s*[<"](httplib\.h|curl/\w+\.h)[>"]|\bhttplib::|\bcurl_\w+\s*\()")},
      {"print service library", "talks to the print service; platform/printing.h stands in for it",
       std::regex(R"(#\s*include\s*<cups/)")},
      {"process call", "starts a program",
       std::regex(R"((?:^|[^\w:.>])(?:(?:std)?::)?(fork|vfork|exec[lv]p?e?|fexecve|posix_spawnp?|popen|system)\s*\()")},
      {"process header", "declares the process-starting interface",
       std::regex(R"(#\s*include\s*<(spawn|sys/wait)\.h>)")},
      {"GLib spawn", "starts a program through GLib", std::regex(R"(\b(g_spawn_\w+|g_subprocess_\w+)\s*\()")},
      {"platform client header", "runs a program or speaks HTTP; reach it through app/services",
       std::regex(R"(#\s*include\s*"platform/(process|http|browsers|scanner)\.h")")},
      {"platform client call", "runs a program or speaks HTTP; reach it through app/services",
       std::regex(R"(\bplatform::(run_program\w*|start_program|http_request|run_headless_print|run_scanimage|)"
                  R"(list_sane_devices|scan_page)\b)")},
  };
  return calls;
}

// Every outside call under root/app/commands, one line each: the file, the
// line number and the name of what was found. Comments are not read.
std::vector<std::string> outside_calls_in_commands(const fs::path& root) {
  std::vector<std::string> found;
  const fs::path commands = root / "app" / "commands";
  if (!fs::is_directory(commands)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(commands)) {
    if (!entry.is_regular_file() || !is_source(entry.path())) continue;
    const std::string file = fs::relative(entry.path(), root).generic_string();
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      if (const auto comment = line.find("//"); comment != std::string::npos) line.erase(comment);
      for (const auto& call : outside_calls()) {
        if (std::regex_search(line, call.pattern))
          found.push_back(file + ":" + std::to_string(number) + ": " + call.name + " (" + call.reason + ")");
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Where a source file outside platform/ asks the preprocessor which system
// it is built for: such a test belongs behind platform/, where each system
// has its own file. One line each, with the file and the line number.
std::vector<std::string> system_tests_outside_platform(const fs::path& root) {
  static const std::regex kSystemTest(
      R"re(^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN(32|64)|__MINGW(32|64)__|_MSC_VER|__linux(__)?|)re"
      R"re(__unix(__)?|__APPLE__|__gnu_linux__)\b)re");
  std::vector<std::string> found;
  for (const char* top : {"engine", "app", "tools", "tests", "bench"}) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file() || !is_source(entry.path())) continue;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        if (std::regex_search(line, kSystemTest))
          found.push_back(fs::relative(entry.path(), root).generic_string() + ":" + std::to_string(number));
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Where app/ or tools/ turns a path into narrow text with string() or
// generic_string(), which on Windows goes through the ANSI code page and
// loses every character outside it: such text comes from
// platform::utf8_path. One line each, with the file and the line number;
// comment lines are passed over.
std::vector<std::string> narrow_path_text(const fs::path& root) {
  static const std::regex kNarrow(R"re((\.|->)\s*(generic_)?string\s*\(\s*\))re");
  static const std::regex kComment(R"re(^\s*(//|\*|/\*))re");
  std::vector<std::string> found;
  for (const char* top : {"app", "tools"}) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file() || !is_source(entry.path())) continue;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        if (!std::regex_search(line, kComment) && std::regex_search(line, kNarrow))
          found.push_back(fs::relative(entry.path(), root).generic_string() + ":" + std::to_string(number));
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace

TEST(Layering, TheSourceTreeKeepsItsLayers) {
  const fs::path root = parvela::test::source_dir();
  std::ifstream in(root / "layers.txt");
  ASSERT_TRUE(in) << "layers.txt missing at " << root;
  const Layers layers = parse_layers(in);
  ASSERT_GE(layers.size(), 5u);
  const auto breaches = layering_breaches(root, layers);
  EXPECT_TRUE(breaches.empty()) << joined(breaches);
}

TEST(Layering, ReportsUpwardIncludesAndUnlistedFolders) {
  parvela::test::TempDir tree("layering");
  const fs::path& root = tree.path();
  std::istringstream list("engine/low  # comment\nengine/mid engine/peer\nengine/high\napp\n");
  const Layers layers = parse_layers(list);
  ASSERT_EQ(layers.size(), 5u);

  write_text(root / "engine/low/a.h", "#include \"engine/low/b.h\"\n#include <vector>\n");
  write_text(root / "engine/low/b.cpp", "  #  include \"engine/mid/m.h\"\n");  // upward
  write_text(root / "engine/mid/m.h", "#include \"engine/peer/p.h\"\n#include \"engine/low/a.h\"\n");
  write_text(root / "engine/peer/p.h", "#include \"engine/mid/m.h\"\n");  // same layer
  write_text(root / "engine/high/h.cpp", "#include \"app/x.h\"\n#include \"gen.inc\"\n");  // upward
  write_text(root / "engine/stray/s.h", "\n");  // folder in no layer
  write_text(root / "engine/mid/t.cpp", "#include \"engine/nowhere/n.h\"\n");
  write_text(root / "app/x.h", "#include \"engine/high/h.h\"\n");

  const std::vector<std::string> want = {
      "engine/high/h.cpp: includes \"app/x.h\" from a higher layer",
      "engine/low/b.cpp: includes \"engine/mid/m.h\" from a higher layer",
      "engine/mid/t.cpp: includes \"engine/nowhere/n.h\", which is in no layer",
      "engine/stray/s.h: its folder is in no layer of layers.txt",
  };
  EXPECT_EQ(layering_breaches(root, layers), want);
}

TEST(Layering, OnlyPlatformAsksWhichSystemItIsBuiltFor) {
  const auto found = system_tests_outside_platform(parvela::test::source_dir());
  EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(Layering, FindsSystemTestsOutsidePlatform) {
  parvela::test::TempDir tree("system-tests");
  const fs::path& root = tree.path();
  // The names in two pieces, so that a search of the tree for them finds
  // platform/ alone.
  const std::string win = std::string("_WIN") + "32", linux_name = std::string("__linux") + "__";
  write_text(root / "engine/a.cpp", "#ifdef " + win + "\n#endif\n  #  if defined(" + linux_name + ") && X\n#elif __APPLE__\n");
  write_text(root / "app/b.h", "// #ifdef " + win + " in a comment\n#ifdef PARVELA" + win + "_LIKE\nint " + win + "x;\n");
  write_text(root / "tests/c_test.cpp", "#if !defined(_MSC_VER)\n");
  write_text(root / "platform/d_win.cpp", "#ifdef " + win + "\n");
  const std::vector<std::string> want = {"engine/a.cpp:1", "engine/a.cpp:3", "engine/a.cpp:4", "tests/c_test.cpp:1"};
  EXPECT_EQ(system_tests_outside_platform(root), want);
}

TEST(Layering, AppAndToolsTurnPathsIntoTextThroughOneHelper) {
  const auto found = narrow_path_text(parvela::test::source_dir());
  EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(Layering, FindsPathsTurnedIntoNarrowText) {
  parvela::test::TempDir tree("narrow-paths");
  const fs::path& root = tree.path();
  write_text(root / "app/a.cpp",
             "auto a = p.string();\nauto b = it->path().filename().string( );\n"
             "// shown with p.string()\nauto c = platform::utf8_path(p);\nauto d = v.string_or();\n");
  write_text(root / "tools/t/b.h", "  f(dir->generic_string());\n * p.string() in a comment\n");
  write_text(root / "platform/c.cpp", "auto a = p.string();\n");
  write_text(root / "engine/d.cpp", "auto a = p.string();\n");
  const std::vector<std::string> want = {"app/a.cpp:1", "app/a.cpp:2", "tools/t/b.h:1"};
  EXPECT_EQ(narrow_path_text(root), want);
}

TEST(Layering, CommandsNeitherOpenSocketsNorRunPrograms) {
  const auto found = outside_calls_in_commands(parvela::test::source_dir());
  EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(Layering, FindsSocketsAndProgramRunsInCommands) {
  parvela::test::TempDir tree("outside-calls");
  const fs::path& root = tree.path();
  // Each line of a.cpp is one case: those marked "found" must be reported
  // (by the name given), the others not.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  int fd = ::socket(AF_INET, SOCK_STREAM, 0);", "socket call"},
      {"  if (connect(fd, addr, len) != 0) return;", "socket call"},
      {"  const int conn = ::accept(fd, nullptr, nullptr);", "socket call"},
      {"#include <sys/socket.h>", "socket header"},
      {"#include <netinet/in.h>", "socket header"},
      {"#include <httplib.h>", "HTTP library"},
      {"  httplib::Client client(url);", "HTTP library"},
      {"  curl_easy_perform(handle);", "HTTP library"},
      {"#include <cups/cups.h>", "print service library"},
      {"  if (fork() == 0) ::execvp(argv[0], argv);", "process call"},
      {"  std::system(command.c_str());", "process call"},
      {"  FILE* out = popen(\"ls\", \"r\");", "process call"},
      {"  posix_spawnp(&pid, file, nullptr, nullptr, argv, envp);", "process call"},
      {"#include <spawn.h>", "process header"},
      {"  g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, &error);", "GLib spawn"},
      {"#include \"platform/process.h\"", "platform client header"},
      {"#include \"platform/http.h\"", "platform client header"},
      {"  auto ran = platform::run_program({\"xdg-open\", url});", "platform client call"},
      {"  auto reply = platform::http_request(request);", "platform client call"},
      // Not outside calls.
      {"  auto f = std::bind(&Job::run, this);", ""},
      {"  button.connect(handler);", ""},
      {"  owner->accept(visitor);", ""},
      {"  const bool ok = file_system(path);", ""},
      {"  // a comment may say fork() or socket()", ""},
      {"#include \"platform/printing.h\"", ""},
      {"#include <unistd.h>", ""},
  };
  std::string text;
  std::vector<std::string> want;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    text += cases[i].first + "\n";
    if (cases[i].second.empty()) continue;
    const auto& calls = outside_calls();
    const auto call = std::find_if(calls.begin(), calls.end(),
                                   [&](const OutsideCall& c) { return cases[i].second == c.name; });
    ASSERT_NE(call, calls.end()) << cases[i].second;
    want.push_back("app/commands/a.cpp:" + std::to_string(i + 1) + ": " + call->name + " (" + call->reason + ")");
  }
  write_text(root / "app/commands/a.cpp", text);
  // Outside app/commands the same calls are allowed.
  write_text(root / "app/services/b.cpp", "  int fd = ::socket(AF_INET, SOCK_STREAM, 0);\n");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(outside_calls_in_commands(root), want) << joined(outside_calls_in_commands(root));
}
