// Starting outside programs from an argument vector: no shell ever sees
// the arguments, so a value can never turn into an option or a command of
// its own. The program is looked up on PATH.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace parvela::platform {

// How long a program we wait for may run before we stop waiting.
inline constexpr std::chrono::seconds kDefaultProcessWait{30};
// Output kept from a waited-for program; the rest is read and dropped.
inline constexpr std::size_t kMaxProcessOutput = 64 * 1024;

struct ProcessOutcome {
  // The exit status, or -1 when the program was ended by a signal.
  int exit_code = -1;
  // Standard error followed by standard output, each cut at kMaxProcessOutput.
  std::string output;
  // Still running at the deadline: left running and reaped in the background.
  bool timed_out = false;
};

// Runs `argv` (argv[0] the program), waits at most `wait` and collects its
// output. Fails with the system's text when the program cannot be started.
std::expected<ProcessOutcome, std::string> run_program(const std::vector<std::string>& argv,
                                                       std::chrono::milliseconds wait = kDefaultProcessWait);

// Bytes a caller may hand a program on its standard input.
inline constexpr std::size_t kMaxProcessInput = 16 * 1024;

// As run_program, with `input` on the program's standard input (then end of
// file). The output may hold what the program answered to the input: a
// caller that sends or receives secrets wipes it.
std::expected<ProcessOutcome, std::string> run_program_with_input(const std::vector<std::string>& argv,
                                                                  std::string_view input,
                                                                  std::chrono::milliseconds wait);

// Starts `argv` without waiting for it; a background thread reaps it.
std::expected<void, std::string> start_program(const std::vector<std::string>& argv);

}  // namespace parvela::platform
