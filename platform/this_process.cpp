/*
 * Answers questions about the running process, and adjusts it, through Linux and POSIX calls and
 * the environment.
 */
#include "platform/this_process.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace parvela::platform {

std::expected<std::filesystem::path, std::error_code> program_path() {
  std::error_code ec;
  // The kernel keeps this link to the running executable, so neither argv nor the working folder
  // matters.
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec);
  return program;
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

void keep_running_past_file_size_limit() { std::signal(SIGXFSZ, SIG_IGN); }

bool run_with_stack(std::size_t stack_bytes, void (*job)(void*), void* data) {
  // Lives on the caller's stack while the new thread reads it, which holds only because the join
  // comes before the return.
  struct Call {
    void (*job)(void*);
    void* data;
  } call{job, data};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* c) -> void* {
        auto* call = static_cast<Call*>(c);
        call->job(call->data);
        return nullptr;
      },
      &call);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

bool lower_thread_priority(int niceness) {
  // On Linux a thread id given here changes that one thread, not the whole process.
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness) == 0;
}

bool display_available() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // A variable set to empty text counts as unset.
  return (x && *x) || (w && *w);
}

void release_console_of_our_own() {}

}  // namespace parvela::platform
