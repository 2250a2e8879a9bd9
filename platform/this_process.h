// What the program asks of the system about itself: where it runs from,
// its process id, a thread with a stack of a given size, the priority of a
// worker thread, whether there is a desktop to show a window on, and the
// console it was given.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <system_error>

namespace parvela::platform {

// The running program's own file, wherever it was started from and however
// it was named on the command line.
std::expected<std::filesystem::path, std::error_code> program_path();

unsigned long process_id();

// A write past a file size limit (ulimit -f) ends a Linux process with a
// signal, and every unsaved edit with it; after this call the write fails
// with EFBIG instead and is reported like any other write error. Windows
// has no such limit.
void keep_running_past_file_size_limit();

// Runs `job(data)` on a new thread with a stack of `stack_bytes` and waits
// for it. False when no such thread could be made; `job` has not run then.
bool run_with_stack(std::size_t stack_bytes, void (*job)(void*), void* data);

// Lowers the scheduling priority of the calling thread alone. `niceness`
// is the Linux scale (1 a little below normal, 19 the lowest); Windows maps
// it onto its thread priorities. False when the system refused, and the
// thread keeps the program's priority.
bool lower_thread_priority(int niceness);

// Whether a desktop session is there to open a window on: a display server
// named by the environment on Linux, always on Windows.
bool display_available();

// Lets go of the console window Windows opened for the program alone, as it
// does for a console program started from the file manager: the program
// then shows its own window only, and closing that console cannot end it.
// A console the program shares (a command prompt it was started from) is
// kept, and nothing changes on Linux.
void release_console_of_our_own();

}  // namespace parvela::platform
