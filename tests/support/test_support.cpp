/*
 * Gives tests their folders, outside tool runs, skips, scoped settings and file contents. Folders
 * come from environment variables with fallbacks. The functions ending in or_skip turn a missing
 * need into a skip mark and a false return, leaving the caller to stop or go on. The guards change
 * a setting when built and restore it when destroyed, so nested ones must end in reverse order.
 */
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace parvela::test {

namespace fs = std::filesystem;

namespace {
fs::path env_path(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return (v && *v) ? fs::path(v) : fallback;
}
}  // namespace

fs::path source_dir() { return env_path("PARVELA_SOURCE_DIR", fs::current_path()); }
fs::path binary_dir() { return env_path("PARVELA_BINARY_DIR", fs::current_path()); }
fs::path corpus_dir() { return env_path("PARVELA_CORPUS_DIR", source_dir().parent_path() / "shared" / "corpus"); }

std::vector<fs::path> corpus_files() {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(corpus_dir())) {
    // The comparison is case-sensitive: a file ending in ".PDF" is left out.
    if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path());
  }
  // Directory iteration has no fixed order; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// Lexical, not fs::relative: that resolves symbolic links, and a corpus
// folder made of links to another one's files must keep its own names.
std::string corpus_name(const fs::path& file) {
  return file.lexically_normal().lexically_relative(corpus_dir().lexically_normal()).generic_string();
}

TempDir::TempDir(const std::string& tag) {
  static std::atomic<int> counter{0};
  // The process id keeps parallel test processes apart, the counter the folders within one
  // process.
  path_ = fs::temp_directory_path() /
          ("parvela-" + tag + "-" + std::to_string(process_id()) + "-" + std::to_string(counter++));
  // A process that ended early may have left a folder under the same id.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  fs::remove_all(path_, ec);
}

CommandResult run_tool(const std::string& command_line) {
  CommandResult result = run_command(command_line);
  if (result.exit_code != 0) {
    ADD_FAILURE() << command_line << " exited " << result.exit_code << ":\n" << result.output;
  }
  return result;
}

bool programs_or_skip(std::initializer_list<std::string_view> names) {
  std::string missing;
  for (std::string_view name : names) {
    // Goes through the whole list before skipping, so the reason names every absent program.
    if (have_program(std::string(name))) continue;
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  if (missing.empty()) return true;
  skip_part("not installed: " + missing);
  return false;
}

bool corpus_or_skip() {
  if (fs::is_directory(corpus_dir())) return true;
  skip_part("no corpus at " + corpus_dir().string() + " (set PARVELA_CORPUS_DIR)");
  return false;
}

bool linux_only_or_skip(std::string_view what) {
  if (running_on_linux()) return true;
  skip_part("Linux only: " + std::string(what));
  return false;
}

void skip_part(std::string_view why) {
  // GTEST_SKIP returns from the function it is in: the lambda takes that
  // return, and the caller carries on.
  [why] { GTEST_SKIP() << why; }();
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so this closes them, adds an escaped quote and
    // opens them again: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += "'";
  return out;
}

// Only the pointer to the name is kept, so it must outlive the guard, as a string literal does.
EnvGuard::EnvGuard(const char* name, const char* value) : name_(name) {
  // Copied before the change, because getenv's pointer may not survive it.
  if (const char* old = std::getenv(name)) old_ = old;
  set_env(name, value);
}

// The temporary string lives until the delegated constructor returns, which is long enough as the
// value is not kept.
EnvGuard::EnvGuard(const char* name, const fs::path& value) : EnvGuard(name, value.string().c_str()) {}

EnvGuard::~EnvGuard() {
  // A variable that was unset before is removed again, not left empty.
  set_env(name_, old_ ? old_->c_str() : nullptr);
}

// old_ is initialized before the body runs, so it holds the threshold from before the change.
LogThresholdGuard::LogThresholdGuard(std::optional<log::Level> lowest) : old_(log::threshold()) {
  log::set_threshold(lowest);
}

LogThresholdGuard::~LogThresholdGuard() { log::set_threshold(old_); }

std::size_t replay_fuzz_fixtures(std::string_view target, int (*fn)(const std::uint8_t*, std::size_t)) {
  const fs::path dir = source_dir() / "tests" / "fixtures" / "fuzz" / target;
  std::size_t count = 0;
  // A missing folder fails the test, but an empty one just returns 0, which is for the caller to
  // check.
  if (!fs::is_directory(dir)) {
    ADD_FAILURE() << "no kept inputs in " << dir;
    return 0;
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    // Adds the file name to any failure raised while this input runs.
    SCOPED_TRACE(entry.path().filename().string());
    const engine::Bytes input = read_file(entry.path());
    EXPECT_EQ(fn(input.data(), input.size()), 0);
    ++count;
  }
  return count;
}

engine::Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators keep whitespace bytes. A file that cannot be opened gives empty bytes,
  // not an error.
  return engine::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const engine::Bytes& bytes) {
  // Opening this way empties an existing file first.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

engine::Bytes to_bytes(std::string_view text) { return engine::Bytes(text.begin(), text.end()); }

}  // namespace parvela::test
