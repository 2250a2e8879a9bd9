// The test helpers that differ by system: Linux.
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace fs = std::filesystem;

namespace parvela::test {

// Backs the test helpers with Linux system calls for the environment, process figures, shell
// commands, file metadata, sockets and raw file access. Sockets and files travel as plain integers
// holding descriptors, so what open_file or connected_sockets hands out goes back through
// close_file or close_socket. A few helpers touch the whole process: FileSizeCap changes a limit
// and a signal handler until lift() restores both, and read_past_truncated_mapping never returns,
// so it belongs in a child process, with killed_by_bus_fault as the matching check on how that
// child ended.
bool running_on_linux() { return true; }

// A null value removes the variable, while an empty string leaves it set but empty.
void set_env(const char* name, const char* value) {
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

long process_id() { return static_cast<long>(::getpid()); }

bool make_fifo(const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// The peak never falls during the life of the process, so memory given back does not show; 0 means
// the reading failed.
std::size_t peak_memory_bytes() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;  // Linux counts KiB
}

std::size_t heap_in_use_bytes() { return mallinfo2().uordblks; }

// The system adds a child's time only once it has been waited for, so read this after run_command
// or rewrite_in_child has returned.
double children_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

CommandResult run_command(const std::string& command_line) {
  CommandResult result;
  std::string full = command_line + " 2>&1";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) result.output.append(buf.data(), n);
  // The output is read to its end first, because pclose shuts the pipe before it waits and would
  // cut off a command still writing.
  int status = ::pclose(pipe);
  // A normal exit with 3 gives 3; a shell ended by a signal has no exit code and gives -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool have_program(const std::string& name) {
  // run_command appends its 2>&1 after this redirect, so error output is dropped too. The quoting
  // keeps a name with spaces one word.
  return run_command("command -v " + shell_quote(name) + " >/dev/null").exit_code == 0;
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

FileStatus file_status(const fs::path& path) {
  struct stat st {};
  // EXPECT_EQ records the failure but does not stop, so a missing file yields a status of zeros.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_mode, st.st_ino, st.st_nlink, st.st_uid, st.st_gid};
}

bool give_file_owner(const fs::path& path, std::uint32_t owner, std::uint32_t group) {
  // The root check comes first, so an ordinary user gets false without the file being touched.
  return ::geteuid() == 0 && ::chown(path.c_str(), owner, group) == 0;
}

namespace {
// The seconds are widened before the multiplication: 2 s and 5 ns become 2'000'000'005, which
// timespec_of splits back into 2 and 5.
std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }
timespec timespec_of(std::int64_t ns) {
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}
}  // namespace

FileTimes file_times(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {nanoseconds(st.st_atim), nanoseconds(st.st_mtim)};
}

bool set_file_times(const fs::path& path, const FileTimes& times) {
  // The call takes the access time first and the modified time second; UTIME_OMIT keeps the access
  // time as it is unless the caller gave one.
  timespec both[2] = {{0, UTIME_OMIT}, timespec_of(times.modified_ns)};
  if (times.accessed_ns) both[0] = timespec_of(*times.accessed_ns);
  return ::utimensat(AT_FDCWD, path.c_str(), both, 0) == 0;
}

UnixSocketFile::UnixSocketFile(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return;
  // Stored before bind, so close() can release the descriptor even when bind fails and ok_ is not
  // set.
  socket_ = fd;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ok_ = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// Closing leaves the socket's file on disk, since bind made it as a directory entry of its own.
// The -1 makes a second call harmless.
void UnixSocketFile::close() {
  if (socket_ >= 0) ::close(static_cast<int>(socket_));
  socket_ = -1;
}

bool connected_sockets(Socket (&ends)[2]) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
  ends[0] = fds[0];
  ends[1] = fds[1];
  return true;
}

bool send_bytes(Socket socket, std::string_view data) {
  while (!data.empty()) {
    // One write may take only part of the data: if 4 of 10 bytes go out, the loop carries on with
    // the other 6.
    const ssize_t n = ::write(static_cast<int>(socket), data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Does a single read, so the result may be shorter than asked; it is empty both at the end of the
// stream and on an error.
std::string receive_some(Socket socket, std::size_t size) {
  std::string out(size, '\0');
  const ssize_t n = ::read(static_cast<int>(socket), out.data(), size);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// Closes one direction only: the peer sees the end, while this side can still receive.
void end_sending(Socket socket) { ::shutdown(static_cast<int>(socket), SHUT_WR); }

void close_socket(Socket socket) {
  if (socket >= 0) ::close(static_cast<int>(socket));
}

bool peer_ended(Socket socket, int wait_ms) {
  pollfd p{static_cast<int>(socket), POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return false;
  char c;
  return ::recv(static_cast<int>(socket), &c, 1, MSG_DONTWAIT) == 0;
}

LoopbackConnection::LoopbackConnection() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  listener_ = listener;
  // The port stays 0, so the system picks a free one, and getsockname then reads it back for
  // connect to use.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener, 4) != 0) return;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  client_ = client;
  // The kernel completes the connection from the listen queue, so connect returns before accept is
  // called and one thread can play both sides.
  if (::connect(client, reinterpret_cast<sockaddr*>(&addr), len) != 0) return;
  server_ = ::accept(listener, nullptr, nullptr);
  sockaddr_in local{};
  len = sizeof local;
  ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);
  peer_port_ = ntohs(local.sin_port);
}

LoopbackConnection::~LoopbackConnection() {
  for (Socket fd : {client_, server_, listener_}) close_socket(fd);
}

std::intptr_t open_file(const fs::path& path, bool writable) {
  // O_CLOEXEC keeps the descriptor out of programs started by run_command.
  return ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
}

void close_file(std::intptr_t file) { ::close(static_cast<int>(file)); }

bool truncate_file(std::intptr_t file, std::uint64_t size) {
  return ::ftruncate(static_cast<int>(file), static_cast<off_t>(size)) == 0;
}

bool write_file_at(std::intptr_t file, std::string_view bytes, std::uint64_t offset) {
  // Writes at the offset without moving the file position; a short write counts as a failure.
  return ::pwrite(static_cast<int>(file), bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
         static_cast<ssize_t>(bytes.size());
}

bool set_modified_seconds(std::intptr_t file, std::int64_t seconds) {
  const struct timespec later[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  return ::futimens(static_cast<int>(file), later) == 0;
}

void read_past_truncated_mapping(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR);
  // Maps three pages and then empties the file, so byte 4096, the start of the second page, has no
  // file behind it and reading it raises SIGBUS. Exit code 4 means the setup failed and 0 that the
  // read went through. The volatile access keeps the compiler from dropping the read.
  void* base = ::mmap(nullptr, 3 * 4096, PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED || ::ftruncate(fd, 0) != 0) std::_Exit(4);
  [[maybe_unused]] volatile std::uint8_t byte = static_cast<const volatile std::uint8_t*>(base)[4096];
  std::_Exit(0);
}

std::function<bool(int)> killed_by_bus_fault() { return ::testing::KilledBySignal(SIGBUS); }

// An empty result means the child could not be started or waited for; false means that it ran but
// could not write all the bytes.
std::optional<bool> rewrite_in_child(const fs::path& path, std::string_view bytes) {
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    const bool wrote = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // _Exit skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or print twice.
    std::_Exit(wrote ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return std::nullopt;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

FileSizeCap::FileSizeCap(std::uint64_t bytes) {
  struct rlimit old_limit {};
  if (::getrlimit(RLIMIT_FSIZE, &old_limit) != 0) return;
  old_soft_ = old_limit.rlim_cur;
  old_hard_ = old_limit.rlim_max;
  // By default SIGXFSZ ends the process; ignored, it lets the oversized write fail with an error
  // instead. This must be in place before the limit drops.
  old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered, since an ordinary process cannot raise its hard limit again.
  small.rlim_cur = bytes;
  ok_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  if (!ok_) ::signal(SIGXFSZ, old_handler_);
}

// Undoes the constructor in reverse, limit first and handler second; clearing ok_ makes later
// calls do nothing.
void FileSizeCap::lift() {
  if (!ok_) return;
  struct rlimit old_limit {};
  old_limit.rlim_cur = old_soft_;
  old_limit.rlim_max = old_hard_;
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler_);
  ok_ = false;
}

int stale_file_error() { return ESTALE; }

}  // namespace parvela::test
