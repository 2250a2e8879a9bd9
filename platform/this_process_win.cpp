#include "platform/this_process.h"

#include <windows.h>

#include <process.h>

#include <string>

namespace parvela::platform {

std::expected<std::filesystem::path, std::error_code> program_path() {
  // The buffer grows until the whole path fits: long paths may pass
  // MAX_PATH, and the call cuts the name short without saying so but by
  // filling the buffer.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    buffer.resize(buffer.size() * 2);
  }
}

unsigned long process_id() { return ::GetCurrentProcessId(); }

void keep_running_past_file_size_limit() {}

bool run_with_stack(std::size_t stack_bytes, void (*job)(void*), void* data) {
  struct Call {
    void (*job)(void*);
    void* data;
  } call{job, data};
  // The size is what the thread reserves, not what it commits at once.
  const std::uintptr_t handle = ::_beginthreadex(
      nullptr, static_cast<unsigned>(stack_bytes),
      [](void* c) -> unsigned {
        auto* call = static_cast<Call*>(c);
        call->job(call->data);
        return 0;
      },
      &call, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return false;
  const HANDLE thread = reinterpret_cast<HANDLE>(handle);
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return true;
}

bool lower_thread_priority(int niceness) {
  // Raising a priority is not asked for here.
  if (niceness <= 0) return niceness == 0;
  const int priority = niceness >= 15 ? THREAD_PRIORITY_LOWEST : THREAD_PRIORITY_BELOW_NORMAL;
  return ::SetThreadPriority(::GetCurrentThread(), priority) != 0;
}

// The desktop is the session the program was started in.
bool display_available() { return true; }

void release_console_of_our_own() {
  DWORD processes[2] = {};
  // Only ours on the list: no prompt waits on this console.
  if (::GetConsoleProcessList(processes, 2) == 1) ::FreeConsole();
}

}  // namespace parvela::platform
