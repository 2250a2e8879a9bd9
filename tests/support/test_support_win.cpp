// The test helpers that differ by system: Windows (and Wine).
#include "tests/support/test_support.h"

#include <windows.h>
#include <psapi.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

namespace parvela::test {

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

std::size_t heap_in_use_bytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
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
  if (::SearchPathA(nullptr, name.c_str(), ".exe", static_cast<DWORD>(found.size()), found.data(), nullptr) == 0) {
    return false;
  }
  std::array<char, MAX_PATH> system{};
  const UINT length = ::GetSystemDirectoryA(system.data(), static_cast<UINT>(system.size()));
  return length == 0 || ::_strnicmp(found.data(), system.data(), length) != 0;
}

double thread_cpu_seconds() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& t) {
    const auto ticks = (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return static_cast<double>(ticks) * 1e-7;  // 100 ns ticks
  };
  return seconds(kernel) + seconds(user);
}

}  // namespace parvela::test
