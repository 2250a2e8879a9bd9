// The test helpers that differ by system: Windows (and Wine).
#include "tests/support/test_support.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

namespace parvela::test {

// Backs the same helpers with Win32, Winsock and C runtime calls. The socket pair and
// LoopbackConnection both come from connect_loopback, which starts Winsock on first use, and file
// times pass through one pair of FILETIME conversions. Where the system has no counterpart, a
// helper either gives a fixed answer, as make_fifo does, or records a test failure, as file_status
// and rewrite_in_child do, so tests that depend on those must skip first.
bool running_on_linux() { return false; }

void set_env(const char* name, const char* value) {
  // An empty value removes the variable, as the C runtime has it.
  ::_putenv_s(name, value ? value : "");
}

long process_id() { return static_cast<long>(::GetCurrentProcessId()); }

bool make_fifo(const fs::path&) { return false; }

std::size_t peak_memory_bytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
}

// Reports the private memory committed by the whole process, a wider figure than the blocks handed
// out by the allocator, so compare readings only with others from this system.
std::size_t heap_in_use_bytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  // The extended structure begins with the fields of the plain one, which permits the cast; the
  // size passed tells the call which of the two it is filling.
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters)) {
    return 0;
  }
  return counters.PrivateUsage;
}

// The C runtime's pipes do not say what their children spent; nothing here
// waits on a time budget of children, so none is counted.
double children_cpu_seconds() { return 0; }

CommandResult run_command(const std::string& command_line) {
  CommandResult result;
  std::string full = command_line + " 2>&1";
  // Binary mode keeps line ends as the command wrote them, so output may hold CR LF.
  FILE* pipe = ::_popen(full.c_str(), "rb");
  if (!pipe) return result;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) result.output.append(buf.data(), n);
  result.exit_code = ::_pclose(pipe);
  return result;
}

// A search of PATH, as the command interpreter makes it: Wine's `where`
// answers 0 for any name.
bool have_program(const std::string& name) {
  // The system folder's own programs are not the tools the tests mean by
  // those names (its convert.exe changes file systems).
  std::array<char, MAX_PATH> found{};
  // The .exe ending is added only when the name has no extension of its own.
  if (::SearchPathA(nullptr, name.c_str(), ".exe", static_cast<DWORD>(found.size()), found.data(), nullptr) == 0) {
    return false;
  }
  std::array<char, MAX_PATH> system{};
  const UINT length = ::GetSystemDirectoryA(system.data(), static_cast<UINT>(system.size()));
  // Compares only the first `length` characters, ignoring case: C:\Windows\System32\convert.exe
  // begins with C:\Windows\system32 and is turned down. If the system folder cannot be read,
  // whatever was found counts.
  return length == 0 || ::_strnicmp(found.data(), system.data(), length) != 0;
}

double thread_cpu_seconds() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& t) {
    // Joins the two 32-bit halves: high 1 and low 0 make 4'294'967'296 ticks, about 429.5 s.
    // Kernel and user times are durations, not dates, so no epoch is taken off.
    const auto ticks = (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return static_cast<double>(ticks) * 1e-7;  // 100 ns ticks
  };
  return seconds(kernel) + seconds(user);
}

// POSIX modes, inodes and owners are not on this system; the tests that
// compare them skip before they get here.
FileStatus file_status(const fs::path& path) {
  // Makes a test that forgot to skip fail visibly instead of comparing zeros.
  ADD_FAILURE() << "POSIX file status is not on this system: " << path;
  return {};
}

bool give_file_owner(const fs::path&, std::uint32_t, std::uint32_t) { return false; }

namespace {

// FILETIME counts 100 ns from 1601.
constexpr std::int64_t kEpochTicks = 116'444'736'000'000'000;
// One tick past kEpochTicks gives 100 ns after the start of 1970; earlier times come out negative.
std::int64_t nanoseconds(const FILETIME& t) {
  const auto ticks = static_cast<std::int64_t>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                               t.dwLowDateTime);
  return (ticks - kEpochTicks) * 100;
}
// The division drops anything finer than a tick, so 250 ns is stored as 2 ticks and reads back as
// 200. Tests that compare times need values in whole hundreds.
FILETIME filetime_of(std::int64_t ns) {
  const auto ticks = static_cast<unsigned long long>(ns / 100 + kEpochTicks);
  return {static_cast<DWORD>(ticks & 0xffffffffu), static_cast<DWORD>(ticks >> 32)};
}

// FILE_FLAG_BACKUP_SEMANTICS is what allows a directory to be opened as well as a file. Asking for
// attribute access alone and sharing everything lets this work beside other open handles.
HANDLE open_attributes(const fs::path& path, DWORD access) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

FileTimes file_times(const fs::path& path) {
  FileTimes times;
  HANDLE file = open_attributes(path, FILE_READ_ATTRIBUTES);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  // The expectation above does not stop the test, so this return keeps the bad handle away from
  // the calls below.
  if (file == INVALID_HANDLE_VALUE) return times;
  FILETIME accessed{}, modified{};
  EXPECT_TRUE(::GetFileTime(file, nullptr, &accessed, &modified)) << path;
  ::CloseHandle(file);
  times.accessed_ns = nanoseconds(accessed);
  times.modified_ns = nanoseconds(modified);
  return times;
}

bool set_file_times(const fs::path& path, const FileTimes& times) {
  HANDLE file = open_attributes(path, FILE_WRITE_ATTRIBUTES);
  if (file == INVALID_HANDLE_VALUE) return false;
  const FILETIME modified = filetime_of(times.modified_ns);
  FILETIME accessed{};
  if (times.accessed_ns) accessed = filetime_of(*times.accessed_ns);
  // A null pointer leaves that time unchanged: the creation time in every case, the access time
  // when the caller gave none.
  const bool set = ::SetFileTime(file, nullptr, times.accessed_ns ? &accessed : nullptr, &modified);
  ::CloseHandle(file);
  return set;
}

// Makes no socket and no file, so the members keep the values their class gives them.
UnixSocketFile::UnixSocketFile(const fs::path&) {}
void UnixSocketFile::close() {}

namespace {

bool winsock_ready() {
  // The static runs WSAStartup once, even with several threads, and keeps the result; a failure is
  // remembered and not tried again.
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

SOCKET native(Socket socket) { return static_cast<SOCKET>(socket); }
// SOCKET is unsigned, so the failure value is mapped by hand to the -1 that the helpers test for.
Socket ours(SOCKET socket) { return socket == INVALID_SOCKET ? -1 : static_cast<Socket>(socket); }

// A listener on a free loopback port, a client connected to it and the
// accepted end; false when one of them failed (what was made is in `made`).
struct Loopback {
  // The -1 marks a socket not made, which close_socket passes over, so a partly filled Loopback
  // can be closed member by member.
  Socket listener = -1;
  Socket client = -1;
  Socket server = -1;
  int port = 0;
  int peer_port = 0;
};
// Returns at the first step that fails. Since server is filled last of the three sockets, a server
// other than -1 means the whole chain worked.
Loopback connect_loopback() {
  Loopback made;
  if (!winsock_ready()) return made;
  made.listener = ours(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (made.listener == -1) return made;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::bind(native(made.listener), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(native(made.listener), 4) != 0) {
    return made;
  }
  ::getsockname(native(made.listener), reinterpret_cast<sockaddr*>(&addr), &len);
  // The bind asked for port 0, so this is the port the system chose; addr now holds it for the
  // connect below.
  made.port = ntohs(addr.sin_port);
  made.client = ours(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (made.client == -1 || ::connect(native(made.client), reinterpret_cast<sockaddr*>(&addr), len) != 0) return made;
  made.server = ours(::accept(native(made.listener), nullptr, nullptr));
  sockaddr_in local{};
  len = sizeof local;
  ::getsockname(native(made.client), reinterpret_cast<sockaddr*>(&local), &len);
  made.peer_port = ntohs(local.sin_port);
  return made;
}

}  // namespace

bool connected_sockets(Socket (&ends)[2]) {
  Loopback made = connect_loopback();
  // The accepted connection lives on without its listener, so the listener is closed on success
  // and failure alike.
  close_socket(made.listener);
  if (made.server == -1) {
    // The client may have been opened before the failing step, and the caller gets no ends to
    // close.
    close_socket(made.client);
    return false;
  }
  ends[0] = made.client;
  ends[1] = made.server;
  return true;
}

bool send_bytes(Socket socket, std::string_view data) {
  while (!data.empty()) {
    // The length is an int here, so each call offers at most 1'048'576 bytes: 3'000'000 bytes go
    // out as two full pieces and one of 902'848 if each is taken whole.
    const int n = ::send(native(socket), data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)), 0);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string receive_some(Socket socket, std::size_t size) {
  std::string out(size, '\0');
  const int n = ::recv(native(socket), out.data(), static_cast<int>(size), 0);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

void end_sending(Socket socket) { ::shutdown(native(socket), SD_SEND); }

void close_socket(Socket socket) {
  if (socket != -1) ::closesocket(native(socket));
}

bool peer_ended(Socket socket, int wait_ms) {
  WSAPOLLFD p{native(socket), POLLRDNORM, 0};
  if (::WSAPoll(&p, 1, wait_ms) <= 0) return false;
  u_long available = 0;
  // Readiness means either data or the end of the stream. Bytes still waiting mean the end is not
  // reached, and they stay unread; with none waiting, the recv below returns 0 for a closed peer.
  if (::ioctlsocket(native(socket), FIONREAD, &available) != 0 || available != 0) return false;
  char c;
  return ::recv(native(socket), &c, 1, 0) == 0;
}

LoopbackConnection::LoopbackConnection() {
  // Loopback has no destructor, so the sockets pass to this object, and its own destructor closes
  // them, including those of a partly failed attempt.
  const Loopback made = connect_loopback();
  listener_ = made.listener;
  client_ = made.client;
  server_ = made.server;
  port_ = made.port;
  peer_port_ = made.peer_port;
}

LoopbackConnection::~LoopbackConnection() {
  for (Socket s : {client_, server_, listener_}) close_socket(s);
}

// Handles of files held open by the tests, shared as the program shares
// its own; there is no fork here (the tests that need it skip first).
std::intptr_t open_file(const fs::path& path, bool writable) {
  // Sharing for delete lets other code rename or remove the file while the test holds it open.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | (writable ? GENERIC_WRITE : 0),
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(file);
}

void close_file(std::intptr_t file) { ::CloseHandle(reinterpret_cast<HANDLE>(file)); }

bool truncate_file(std::intptr_t file, std::uint64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile cuts or extends at the file pointer, so the pointer has to move first; it then
  // stays at the new end.
  return ::SetFilePointerEx(reinterpret_cast<HANDLE>(file), at, nullptr, FILE_BEGIN) &&
         ::SetEndOfFile(reinterpret_cast<HANDLE>(file));
}

bool write_file_at(std::intptr_t file, std::string_view bytes, std::uint64_t offset) {
  // Carries the offset in two 32-bit halves: 0x100000005 becomes OffsetHigh 1 and Offset 5. The
  // write goes there whatever the current file pointer.
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD written = 0;
  return ::WriteFile(reinterpret_cast<HANDLE>(file), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     &where) &&
         written == bytes.size();
}

bool set_modified_seconds(std::intptr_t file, std::int64_t seconds) {
  // One second becomes 1'000'000'000 ns and then 10'000'000 ticks past kEpochTicks.
  const FILETIME modified = filetime_of(seconds * 1'000'000'000);
  return ::SetFileTime(reinterpret_cast<HANDLE>(file), nullptr, nullptr, &modified);
}

// Ends with the same code the Linux helper uses for a failed setup. The predicate below refuses
// every status, so a test expecting the fault cannot pass here by accident.
void read_past_truncated_mapping(const fs::path&) { std::_Exit(4); }
std::function<bool(int)> killed_by_bus_fault() {
  return [](int) { return false; };
}
std::optional<bool> rewrite_in_child(const fs::path& path, std::string_view) {
  ADD_FAILURE() << "fork is not on this system: " << path;
  return std::nullopt;
}

// No cap on the size of a process's files here.
FileSizeCap::FileSizeCap(std::uint64_t) {}
void FileSizeCap::lift() {}

int stale_file_error() { return 116; }

}  // namespace parvela::test
