// Helpers shared by the tests: paths, running outside tools, temp folders.
#pragma once

#include <filesystem>
#include <functional>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/log.h"
#include "engine/syntax/object.h"

namespace parvela::test {

// The source tree and build tree, from the environment CTest sets.
std::filesystem::path source_dir();
std::filesystem::path binary_dir();
// The public corpus: PARVELA_CORPUS_DIR, else ../shared/corpus beside the
// source tree (may not exist).
std::filesystem::path corpus_dir();

// Every .pdf file under the corpus folder, sorted.
std::vector<std::filesystem::path> corpus_files();
// A corpus file's path relative to the corpus folder, with '/' separators:
// how sweeps name files and how the lists of known differences key them.
std::string corpus_name(const std::filesystem::path& file);

// A fresh empty folder under the build tree, removed at exit of the scope.
class TempDir {
 public:
  explicit TempDir(const std::string& tag);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct CommandResult {
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};
// Runs a shell command line and captures its output.
CommandResult run_command(const std::string& command_line);
bool have_program(const std::string& name);
// Runs an outside tool whose answer the test relies on: a non-zero exit
// fails the test with the command line and what the tool printed.
CommandResult run_tool(const std::string& command_line);
// Marks the running test skipped, with the reason, for a part it could not
// check; unlike GTEST_SKIP it does not return, so the test goes on with the
// rest and reports Skipped unless something failed.
void skip_part(std::string_view why);
// Whether every named program is on PATH. When some are not, the test is
// marked skipped with their names and goes on with whatever it can still
// check, so it reports Skipped (or Failed) but never Passed. At the top of
// a test: `if (!test::programs_or_skip({"qpdf"})) return;`
bool programs_or_skip(std::initializer_list<std::string_view> names);
// The corpus folder, or a skip naming it when it is not there.
bool corpus_or_skip();
// Quotes for /bin/sh.
std::string shell_quote(const std::string& s);

// Sets (or, with null, unsets) an environment variable for the scope and
// puts the old value back.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value);
  // A path's value, in the narrow form the environment holds.
  EnvGuard(const char* name, const std::filesystem::path& value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Sets the engine's log threshold for the scope (none: nothing is
// written) and puts the previous one back. Sweeps over damaged files use
// it to keep the warnings those files are meant to raise out of the output.
class LogThresholdGuard {
 public:
  explicit LogThresholdGuard(std::optional<log::Level> lowest);
  ~LogThresholdGuard();
  LogThresholdGuard(const LogThresholdGuard&) = delete;
  LogThresholdGuard& operator=(const LogThresholdGuard&) = delete;

 private:
  std::optional<log::Level> old_;
};

// Runs every file kept in tests/fixtures/fuzz/<target> through a fuzz
// target's function, expecting 0 from each; returns how many ran.
std::size_t replay_fuzz_fixtures(std::string_view target, int (*fn)(const std::uint8_t*, std::size_t));

engine::Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const engine::Bytes& bytes);
void write_file(const std::filesystem::path& path, std::string_view text);
engine::Bytes to_bytes(std::string_view text);

// What differs between the systems the tests run on; one file for each
// (test_support_posix.cpp, test_support_win.cpp).

// Whether the tests run on Linux (not a Windows build, under Wine or not).
bool running_on_linux();
// At the top of a test of something only Linux has (file modes, FIFOs,
// /proc, mapped-file leases): elsewhere marks the test skipped with what it
// needs and returns false. `if (!test::linux_only_or_skip("FIFOs")) return;`
bool linux_only_or_skip(std::string_view what);
// Sets an environment variable for this process; null removes it.
void set_env(const char* name, const char* value);
// This process's id.
long process_id();
// Makes a FIFO (named pipe) at the path; false where there are none.
bool make_fifo(const std::filesystem::path& path);
// The most memory this process has held at once, in bytes (0: unknown).
std::size_t peak_memory_bytes();
// The heap this process holds now, in bytes: growth across a call bounds
// what the call kept.
std::size_t heap_in_use_bytes();
// CPU time of the child processes this process has waited for, in seconds.
double children_cpu_seconds();

// CPU time of the calling thread, in seconds: a bound on work that other
// tests running beside it cannot push over.
double thread_cpu_seconds();

// What stat says of a file, following links: its permission bits, inode,
// names (hard links), owner and group. Linux only: elsewhere the test
// fails, as a test that needs these skips first.
struct FileStatus {
  unsigned mode = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};
FileStatus file_status(const std::filesystem::path& path);
// Gives the file another owner and group where this process may (root on
// Linux); false where it cannot.
bool give_file_owner(const std::filesystem::path& path, std::uint32_t owner, std::uint32_t group);

// A file's times, in nanoseconds since 1970 (on Windows in steps of
// 100 ns), to be put back after a rewrite; no access time: left as it is.
struct FileTimes {
  std::optional<std::int64_t> accessed_ns;
  std::int64_t modified_ns = 0;
};
FileTimes file_times(const std::filesystem::path& path);
bool set_file_times(const std::filesystem::path& path, const FileTimes& times);

// A Unix socket bound at `path`, which leaves a socket file there; closed
// with the object or by close(). Linux only: elsewhere ok() is false.
class UnixSocketFile {
 public:
  explicit UnixSocketFile(const std::filesystem::path& path);
  ~UnixSocketFile() { close(); }
  UnixSocketFile(const UnixSocketFile&) = delete;
  UnixSocketFile& operator=(const UnixSocketFile&) = delete;
  bool ok() const { return ok_; }
  void close();

 private:
  std::intptr_t socket_ = -1;
  bool ok_ = false;
};

// Files held open by the test itself, for the tests of what a change under
// a mapped file does. The handle is the system's (a file descriptor, the
// value of a HANDLE), as platform::FileHandle holds it; -1 when the file
// could not be opened.
std::intptr_t open_file(const std::filesystem::path& path, bool writable);
void close_file(std::intptr_t file);
bool truncate_file(std::intptr_t file, std::uint64_t size);
bool write_file_at(std::intptr_t file, std::string_view bytes, std::uint64_t offset);
// Sets the open file's modification time, its access time left alone.
bool set_modified_seconds(std::intptr_t file, std::int64_t seconds);
// ESTALE, the error number of a file that changed under its reader (the
// C runtime of Windows has no such name; the program uses Linux's number).
int stale_file_error();
// Maps the first three pages of `path`, empties the file under the mapping
// and reads the second page: the process gets a bus fault. Exits with 4
// when the mapping or the truncation failed, 0 when the read came back.
[[noreturn]] void read_past_truncated_mapping(const std::filesystem::path& path);
// The exit of a process ended by a bus fault, for EXPECT_EXIT.
std::function<bool(int)> killed_by_bus_fault();
// Opens `path` for writing, truncating it, in a child process and writes
// `bytes`: whether the child did, nothing when it could not be started.
std::optional<bool> rewrite_in_child(const std::filesystem::path& path, std::string_view bytes);

// Caps the size of the files this process writes until lifted (Linux:
// RLIMIT_FSIZE, with SIGXFSZ ignored so that a write past the cap fails
// rather than ends the process). Linux only: elsewhere ok() is false.
class FileSizeCap {
 public:
  explicit FileSizeCap(std::uint64_t bytes);
  ~FileSizeCap() { lift(); }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;
  bool ok() const { return ok_; }
  // Puts the old cap and signal action back.
  void lift();

 private:
  bool ok_ = false;
  std::uint64_t old_soft_ = 0;
  std::uint64_t old_hard_ = 0;
  void (*old_handler_)(int) = nullptr;
};

// A socket as the system names it (a file descriptor, a SOCKET).
using Socket = std::intptr_t;
// Two connected stream sockets: a socket pair on Linux, a loopback TCP
// connection on Windows. False when none could be made.
bool connected_sockets(Socket (&ends)[2]);
// Sends all of `data`; false when the system refused some.
bool send_bytes(Socket socket, std::string_view data);
// Up to `size` bytes as they come: empty once the peer ended or on an error.
std::string receive_some(Socket socket, std::size_t size);
// Ends the sending direction; the socket stays open.
void end_sending(Socket socket);
void close_socket(Socket socket);
// Whether a byte or the peer's end can be read within `wait`, and it was
// the end (nothing more to read).
bool peer_ended(Socket socket, int wait_ms);

// A loopback TCP listener of this process with one connection made to it
// and accepted: both ends here.
class LoopbackConnection {
 public:
  LoopbackConnection();
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  bool ready() const { return server_ != -1 && port_ > 0; }
  int port() const { return port_; }            // the listener's
  int peer_port() const { return peer_port_; }  // the client end's own
  Socket client() const { return client_; }

 private:
  Socket listener_ = -1;
  Socket client_ = -1;
  Socket server_ = -1;
  int port_ = 0;
  int peer_port_ = 0;
};

}  // namespace parvela::test
