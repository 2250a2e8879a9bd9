#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/unique_fd.h"

extern char** environ;

namespace parvela::platform {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Reaps `pid` whenever it ends, so a program we stopped waiting for never
// stays a zombie.
void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

struct Spawned {
  pid_t pid = -1;
};

// Our environment with `changes` set over it, as "NAME=value" entries.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(changes.begin(), changes.end(), [&](const auto& c) { return c.first == name; });
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [name, value] : changes) out.push_back(name + "=" + value);
  return out;
}

// Spawns with stdin from `in_fd` (or /dev/null when negative); stdout and
// stderr go to the given descriptors (or /dev/null when negative).
std::expected<Spawned, Failure> spawn(const std::vector<std::string>& argv, int out_fd, int err_fd,
                                      const ProcessSetup* setup = nullptr, int in_fd = -1) {
  if (argv.empty() || argv.front().empty()) return std::unexpected(std::string("no program given"));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling, whatever ours is.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (setup != nullptr && setup->kill_group_at_deadline) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  if (setup != nullptr && setup->working_folder) {
    posix_spawn_file_actions_addchdir_np(&actions, setup->working_folder->c_str());
  }
  std::vector<std::string> env_entries;
  std::vector<char*> env;
  char** envp = environ;
  if (setup != nullptr && !setup->environment.empty()) {
    env_entries = child_environment(setup->environment);
    for (std::string& e : env_entries) env.push_back(e.data());
    env.push_back(nullptr);
    envp = env.data();
  }

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(Failure::system(rc, errno_text(rc)));
  return Spawned{pid};
}

struct Pipe {
  int read = -1;
  int write = -1;
};

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  return Pipe{fds[0], fds[1]};
}

// Reads what is there; true when something was read. EOF and errors close
// the stream; "nothing yet" leaves it open, since a grandchild may hold the
// pipe for as long as it lives.
bool read_available(int fd, std::string& into, bool& open) {
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    const auto room = kMaxProcessOutput - std::min(kMaxProcessOutput, into.size());
    into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    return true;
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) open = false;
  return false;
}

}  // namespace

std::expected<ProcessOutcome, std::string> run_program(const std::vector<std::string>& argv,
                                                       std::chrono::milliseconds wait) {
  ProcessSetup setup;
  setup.wait = wait;
  return run_program(argv, setup);
}

std::expected<ProcessOutcome, std::string> run_program_with_input(const std::vector<std::string>& argv,
                                                                  std::string_view input,
                                                                  std::chrono::milliseconds wait) {
  ProcessSetup setup;
  setup.wait = wait;
  setup.input = input;
  return run_program(argv, setup);
}

std::expected<ProcessOutcome, std::string> run_program(const std::vector<std::string>& argv,
                                                       const ProcessSetup& setup) {
  const std::chrono::milliseconds wait = setup.wait;
  const std::string_view input = setup.input;
  // The input goes into the pipe before the program starts, so it must fit
  // the pipe's buffer; the callers send a few short lines.
  if (input.size() > kMaxProcessInput) return std::unexpected(std::string("input too large"));
  std::optional<UniqueFd> in_read;
  if (!input.empty()) {
    auto in = make_pipe();
    if (!in) return std::unexpected(in.error());
    in_read.emplace(in->read);
    UniqueFd in_write(in->write);
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(in_write.get(), input.data() + done, input.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(errno_text(errno));
      done += static_cast<std::size_t>(n);
    }
  }
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  UniqueFd out_read(out->read);
  auto err = make_pipe();
  if (!err) {
    ::close(out->write);
    return std::unexpected(err.error());
  }
  UniqueFd err_read(err->read);
  std::expected<Spawned, Failure> child;
  {
    UniqueFd out_write(out->write);
    UniqueFd err_write(err->write);
    child = spawn(argv, out_write.get(), err_write.get(), &setup, in_read ? in_read->get() : -1);
  }
  in_read.reset();
  if (!child) return std::unexpected(std::move(child).error().text);
  // Programs such as the mail hand-off start a long-lived program that
  // inherits the output pipes, so the end of the output is not the end of
  // the program: we watch the process itself.
  UniqueFd pid_fd(static_cast<int>(::syscall(SYS_pidfd_open, child->pid, 0)));
  ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);

  std::string stdout_text;
  std::string stderr_text;
  bool out_open = true;
  bool err_open = true;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  ProcessOutcome outcome;
  bool ended = false;
  int status = 0;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.timed_out = true;
      break;
    }
    pollfd fds[3] = {{out_open ? out_read.get() : -1, POLLIN, 0},
                     {err_open ? err_read.get() : -1, POLLIN, 0},
                     {pid_fd.get(), POLLIN, 0}};
    // Without a process descriptor (old kernels) we look at the process
    // once a second.
    const int slice = pid_fd.get() >= 0 ? static_cast<int>(left.count()) : 1000;
    const int ready = ::poll(fds, 3, std::min(slice, static_cast<int>(left.count())));
    if (ready < 0 && errno != EINTR) break;
    if (out_open && fds[0].revents) read_available(out_read.get(), stdout_text, out_open);
    if (err_open && fds[1].revents) read_available(err_read.get(), stderr_text, err_open);
    const pid_t done = ::waitpid(child->pid, &status, WNOHANG);
    if (done == child->pid) ended = true;
  }
  if (ended) {
    // What the program wrote before it ended is already in the pipes.
    while (out_open && read_available(out_read.get(), stdout_text, out_open)) {
    }
    while (err_open && read_available(err_read.get(), stderr_text, err_open)) {
    }
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  } else if (setup.kill_group_at_deadline) {
    outcome.timed_out = true;
    ::kill(-child->pid, SIGKILL);
    while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
  } else {
    outcome.timed_out = true;
    reap_in_background(child->pid);
  }
  outcome.output = stderr_text + stdout_text;
  outcome.stdout_text = std::move(stdout_text);
  outcome.stderr_text = std::move(stderr_text);
  return outcome;
}

std::expected<void, Failure> start_program(const std::vector<std::string>& argv) {
  auto child = spawn(argv, -1, -1);
  if (!child) return std::unexpected(child.error());
  reap_in_background(child->pid);
  return {};
}

struct CompanionProgram::Child {
  pid_t pid = -1;
  std::mutex mutex;
  // Set once the program has been reaped: from then on its number may be
  // another program's, and no signal goes to it.
  bool reaped = false;

  // Sends `signal` to the group unless the program has been reaped.
  void signal_group(int signal) {
    std::lock_guard lock(mutex);
    if (!reaped) ::kill(-pid, signal);
  }
  // Whether the program has ended, reaped or not (an unreaped program
  // keeps its number, so the group cannot be another's meanwhile).
  bool ended() {
    std::lock_guard lock(mutex);
    if (reaped) return true;
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }
};

CompanionProgram::CompanionProgram(std::unique_ptr<Child> child) : child_(std::move(child)) {}
CompanionProgram::CompanionProgram(CompanionProgram&&) noexcept = default;

std::expected<CompanionProgram, Failure> CompanionProgram::start(const std::vector<std::string>& argv) {
  ProcessSetup setup;
  setup.kill_group_at_deadline = true;
  auto spawned = spawn(argv, -1, -1, &setup);
  if (!spawned) return std::unexpected(spawned.error());
  auto child = std::make_unique<Child>();
  child->pid = spawned->pid;
  return CompanionProgram(std::move(child));
}

CompanionProgram::~CompanionProgram() {
  if (!child_) return;
  if (!child_->ended()) end();
  if (!child_->reaped) wait();
}

int CompanionProgram::wait() {
  // Waited for without reaping first, so that end() never signals a number
  // that has gone to another program by then.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child_->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(child_->mutex);
  int status = 0;
  while (::waitpid(child_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  child_->reaped = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void CompanionProgram::end() {
  if (child_->ended()) return;
  child_->signal_group(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kCloseGrace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (child_->ended()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  child_->signal_group(SIGKILL);
}

}  // namespace parvela::platform
