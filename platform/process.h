// Starting outside programs from an argument vector: no shell ever sees
// the arguments, so a value can never turn into an option or a command of
// its own. The program is looked up on PATH.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/failure.h"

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
  // The two streams apart, each cut at kMaxProcessOutput.
  std::string stdout_text;
  std::string stderr_text;
  // Still running at the deadline: left running and reaped in the background.
  bool timed_out = false;
};

// Runs `argv` (argv[0] the program), waits at most `wait` and collects its
// output. Fails with the system's text when the program cannot be started.
std::expected<ProcessOutcome, std::string> run_program(const std::vector<std::string>& argv,
                                                       std::chrono::milliseconds wait = kDefaultProcessWait);

// What the child gets beyond our own environment and working folder.
struct ProcessSetup {
  // Set (or replaced) in the child's environment only; ours is unchanged.
  std::vector<std::pair<std::string, std::string>> environment;
  // The child's working folder; ours when none.
  std::optional<std::string> working_folder;
  std::chrono::milliseconds wait = kDefaultProcessWait;
  // Handed to the program on its standard input (then end of file); at
  // most kMaxProcessInput bytes. Empty: the program reads /dev/null.
  std::string_view input;
  // Start the program in a process group of its own and, when it is still
  // running at `wait`, kill the whole group (helpers it started included)
  // and reap it instead of leaving it running.
  bool kill_group_at_deadline = false;
};

// run_program with a child environment and working folder. A working folder
// that cannot be entered fails the start with the system's text.
std::expected<ProcessOutcome, std::string> run_program(const std::vector<std::string>& argv,
                                                       const ProcessSetup& setup);

// Bytes a caller may hand a program on its standard input.
inline constexpr std::size_t kMaxProcessInput = 16 * 1024;

// As run_program, with `input` on the program's standard input (then end of
// file). The output may hold what the program answered to the input: a
// caller that sends or receives secrets wipes it.
std::expected<ProcessOutcome, std::string> run_program_with_input(const std::vector<std::string>& argv,
                                                                  std::string_view input,
                                                                  std::chrono::milliseconds wait);

// Starts `argv` without waiting for it; a background thread reaps it. A
// program that cannot be started fails with the system's error number.
std::expected<void, Failure> start_program(const std::vector<std::string>& argv);

// A program that runs beside ours for as long as both want, such as the
// browser that shows our page in a window of its own. It reads nothing and
// its output goes nowhere. It runs, with every program it starts, in a
// group of its own (a process group on Linux, a job object on Windows), so
// ending it ends them all.
class CompanionProgram {
 public:
  // How long end() lets the program close on its own before killing it.
  static constexpr std::chrono::seconds kCloseGrace{5};

  // Starts `argv`; fails with the system's error number and text.
  static std::expected<CompanionProgram, Failure> start(const std::vector<std::string>& argv);
  CompanionProgram(CompanionProgram&&) noexcept;
  CompanionProgram& operator=(CompanionProgram&&) = delete;
  CompanionProgram(const CompanionProgram&) = delete;
  CompanionProgram& operator=(const CompanionProgram&) = delete;
  // Ends what is still running of it.
  ~CompanionProgram();

  // Blocks until the program ends; its exit status, or -1 when it was
  // ended by a signal. Called by one thread at most.
  int wait();
  // Asks the program to close (SIGTERM to its group; on Windows, its
  // windows are told to close), and kills the group when it is still there
  // after kCloseGrace. May be called from any thread, also while another
  // waits; a program that has ended already is left as it is.
  void end();

  struct Child;

 private:
  explicit CompanionProgram(std::unique_ptr<Child> child);
  std::unique_ptr<Child> child_;
};

}  // namespace parvela::platform
