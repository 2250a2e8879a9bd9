// Starting outside programs on Windows. The argument vector becomes one
// command line quoted by the runtime's rules (platform/system/command_line),
// the program is looked up on PATH by us (never in the current folder
// first), and the child inherits only the three handles we pass it.
#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/system/command_line.h"
#include "platform/system/system_error_win.h"
#include "platform/system/wide_text.h"

namespace parvela::platform {

namespace {

// How often the wait looks at the output pipes while the program runs.
constexpr DWORD kPollSlice = 10;
// Asked for as the pipes' buffer, so a program writing in bursts is not
// held up between two looks.
constexpr DWORD kPipeBuffer = 64 * 1024;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// The callers tell "not there" and "not allowed" apart by the C library's
// numbers, as on Linux.
int errno_for(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return ENOEXEC;
    default:
      return EIO;
  }
}

Failure last_failure() {
  const DWORD code = ::GetLastError();
  return Failure::system(errno_for(code), system_error_text(code));
}

Failure named_failure(int number, std::string text) { return Failure::system(number, std::move(text)); }

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring lower(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

bool has_extension(const std::wstring& name) {
  const auto slash = name.find_last_of(L"\\/");
  const auto dot = name.rfind(L'.');
  return dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
}

// The program file for `name`: a name with a folder in it is taken as it
// is; a bare name is looked up in the folders of PATH, with ".exe" and
// ".com" tried when it has no extension. Batch files are never started:
// the command interpreter that would run them splits the line by rules of
// its own, where a quoted argument could still become a command.
std::expected<std::wstring, Failure> find_program(const std::wstring& name) {
  std::wstring found;
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    found = name;
    if (!is_file(found) && !has_extension(found) && is_file(found + L".exe")) found += L".exe";
    if (!is_file(found)) return std::unexpected(named_failure(ENOENT, "No such file or directory"));
  } else {
    const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(size, L'\0');
    if (size > 0) path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
    const std::wstring_view extensions[] = {L"", L".exe", L".com"};
    std::size_t start = 0;
    while (found.empty() && start <= path.size()) {
      const std::size_t end = std::min(path.find(L';', start), path.size());
      std::wstring folder = path.substr(start, end - start);
      start = end + 1;
      folder.erase(std::remove(folder.begin(), folder.end(), L'"'), folder.end());
      if (folder.empty()) continue;
      if (folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');
      for (const std::wstring_view ext : extensions) {
        if (ext.empty() && !has_extension(name)) continue;
        const std::wstring candidate = folder + name + std::wstring(ext);
        if (is_file(candidate)) {
          found = candidate;
          break;
        }
      }
    }
    if (found.empty()) return std::unexpected(named_failure(ENOENT, "No such file or directory"));
  }
  const std::wstring lowered = lower(found);
  if (lowered.ends_with(L".bat") || lowered.ends_with(L".cmd")) {
    return std::unexpected(named_failure(EACCES, "batch files are not started"));
  }
  return found;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && lower(a) == lower(b);
}

// Our environment with `changes` set over it, as the block CreateProcessW
// takes: "NAME=value" entries, each ended by a NUL, sorted by name without
// regard to case, and a NUL after the last. Names are compared without
// regard to case, as the system does.
std::optional<std::wstring> child_environment(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::pair<std::wstring, std::wstring>> wide_changes;
  for (const auto& [name, value] : changes) {
    auto n = to_wide(name);
    auto v = to_wide(value);
    if (!n || !v || n->empty() || n->find(L'=') != std::wstring::npos) return std::nullopt;
    wide_changes.emplace_back(std::move(*n), std::move(*v));
  }
  std::vector<std::wstring> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* e = block; e != nullptr && *e != L'\0'; e += std::wcslen(e) + 1) {
    const std::wstring_view entry(e);
    // Entries such as "=C:=C:\work" keep each drive's folder; their name
    // starts after the leading '='.
    const std::wstring_view name = entry.substr(0, entry.find(L'=', 1));
    const bool replaced =
        std::any_of(wide_changes.begin(), wide_changes.end(), [&](const auto& c) { return same_name(c.first, name); });
    if (!replaced) entries.emplace_back(entry);
  }
  if (block != nullptr) ::FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : wide_changes) entries.push_back(name + L"=" + value);
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const auto name_of = [](const std::wstring& s) { return lower(std::wstring_view(s).substr(0, s.find(L'=', 1))); };
    return name_of(a) < name_of(b);
  });
  std::wstring out;
  for (const std::wstring& e : entries) {
    out += e;
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

struct Pipe {
  Handle read;
  Handle write;
};

// A pipe whose `child_end` (0 read, 1 write) the child may inherit; our end
// stays ours.
std::expected<Pipe, Failure> make_pipe(int child_end) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!::CreatePipe(&r, &w, &inherit, kPipeBuffer)) return std::unexpected(last_failure());
  Pipe pipe{Handle(r), Handle(w)};
  HANDLE ours = child_end == 0 ? w : r;
  if (!::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0)) return std::unexpected(last_failure());
  return pipe;
}

// The null device, inheritable, for a stream the child gets nothing on.
std::expected<Handle, Failure> null_device(bool for_writing) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle h(::CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherit, OPEN_EXISTING, 0, nullptr));
  if (!h) return std::unexpected(last_failure());
  return h;
}

struct Started {
  Handle process;
  // Set when the program runs in a job of its own: closing it ends the
  // program and every program it started.
  Handle job;
};

struct ChildStreams {
  HANDLE input;
  HANDLE output;
  HANDLE error;
};

std::expected<Started, Failure> spawn(const std::vector<std::string>& argv, const ChildStreams& streams,
                                      const ProcessSetup* setup, bool detached) {
  if (argv.empty() || argv.front().empty()) return std::unexpected(Failure("no program given"));
  const auto line = windows_command_line(argv);
  if (!line) return std::unexpected(Failure("the program or an argument cannot be passed on a command line"));
  auto wide_line = to_wide(*line);
  auto wide_program = to_wide(argv.front());
  if (!wide_line || !wide_program) return std::unexpected(Failure("the program or an argument is not valid UTF-8"));
  auto program = find_program(*wide_program);
  if (!program) return std::unexpected(program.error());

  std::optional<std::wstring> environment;
  if (setup != nullptr && !setup->environment.empty()) {
    environment = child_environment(setup->environment);
    if (!environment) return std::unexpected(Failure("an environment variable cannot be passed to the program"));
  }
  std::optional<std::wstring> folder;
  if (setup != nullptr && setup->working_folder) {
    folder = to_wide(*setup->working_folder);
    if (!folder) return std::unexpected(Failure("the working folder is not valid UTF-8"));
    const DWORD attributes = ::GetFileAttributesW(folder->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return std::unexpected(named_failure(ENOENT, "No such file or directory"));
    }
  }

  // Only the three standard handles go to the child, whatever else of ours
  // is inheritable at the moment (another thread may be starting a program
  // of its own).
  HANDLE inherited[3] = {streams.input, streams.output, streams.error};
  const DWORD inherited_count = streams.error == streams.output ? 2 : 3;
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  auto list_memory = std::make_unique<unsigned char[]>(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.get());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) return std::unexpected(last_failure());
  struct ListEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListEnd() { ::DeleteProcThreadAttributeList(list); }
  } list_end{attributes};
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   inherited_count * sizeof(HANDLE), nullptr, nullptr)) {
    return std::unexpected(last_failure());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams.input;
  startup.StartupInfo.hStdOutput = streams.output;
  startup.StartupInfo.hStdError = streams.error;
  startup.lpAttributeList = attributes;

  const bool in_job = setup != nullptr && setup->kill_group_at_deadline;
  Handle job;
  if (in_job) {
    job = Handle(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return std::unexpected(last_failure());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      return std::unexpected(last_failure());
    }
  }

  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  // A console program we wait for opens no window of its own.
  if (!detached) flags |= CREATE_NO_WINDOW;
  // Put in its job before it runs a single instruction, so nothing it
  // starts escapes the job.
  if (in_job) flags |= CREATE_SUSPENDED;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program->c_str(), wide_line->data(), nullptr, nullptr, TRUE, flags,
                        environment ? environment->data() : nullptr, folder ? folder->c_str() : nullptr,
                        &startup.StartupInfo, &info)) {
    return std::unexpected(last_failure());
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  if (in_job) {
    if (!::AssignProcessToJobObject(job.get(), process.get())) {
      const Failure failed = last_failure();
      ::TerminateProcess(process.get(), 1);
      return std::unexpected(failed);
    }
    ::ResumeThread(thread.get());
  }
  return Started{std::move(process), std::move(job)};
}

// Reads what the pipe holds now without waiting for more; false once the
// writers are all gone or the pipe fails.
bool read_available(HANDLE pipe, std::string& into) {
  while (true) {
    DWORD ready = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &ready, nullptr)) return false;
    if (ready == 0) return true;
    char buffer[4096];
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer, std::min<DWORD>(ready, sizeof buffer), &got, nullptr)) return false;
    const auto room = kMaxProcessOutput - std::min(kMaxProcessOutput, into.size());
    into.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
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
  const std::string_view input = setup.input;
  // The input goes into the pipe before the program starts, so it must fit
  // the pipe's buffer; the callers send a few short lines.
  if (input.size() > kMaxProcessInput) return std::unexpected(std::string("input too large"));
  Handle in_read;
  if (!input.empty()) {
    auto in = make_pipe(0);
    if (!in) return std::unexpected(in.error().text);
    DWORD written = 0;
    if (!::WriteFile(in->write.get(), input.data(), static_cast<DWORD>(input.size()), &written, nullptr) ||
        written != input.size()) {
      return std::unexpected(last_failure().text);
    }
    in_read = std::move(in->read);
  } else {
    auto null_in = null_device(false);
    if (!null_in) return std::unexpected(null_in.error().text);
    in_read = std::move(*null_in);
  }
  auto out = make_pipe(1);
  if (!out) return std::unexpected(out.error().text);
  auto err = make_pipe(1);
  if (!err) return std::unexpected(err.error().text);
  auto child = spawn(argv, {in_read.get(), out->write.get(), err->write.get()}, &setup, false);
  // Our copies of the child's ends go, so the pipes end when the child's do.
  in_read.reset();
  out->write.reset();
  err->write.reset();
  if (!child) return std::unexpected(std::move(child).error().text);

  // A program may start a long-lived one that inherits the output pipes,
  // so the end of the output is not the end of the program: we wait for
  // the process itself and look at the pipes between.
  std::string stdout_text;
  std::string stderr_text;
  bool out_open = true;
  bool err_open = true;
  const auto deadline = std::chrono::steady_clock::now() + setup.wait;
  ProcessOutcome outcome;
  bool ended = false;
  while (!ended) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const DWORD slice = std::min<DWORD>(kPollSlice, static_cast<DWORD>(left.count()));
    ended = ::WaitForSingleObject(child->process.get(), slice) == WAIT_OBJECT_0;
    if (out_open) out_open = read_available(out->read.get(), stdout_text);
    if (err_open) err_open = read_available(err->read.get(), stderr_text);
  }
  if (ended) {
    DWORD code = 0;
    if (::GetExitCodeProcess(child->process.get(), &code)) outcome.exit_code = static_cast<int>(code);
    if (child->job) {
      // Helpers the program left behind outlive it, as on Linux, where
      // only the deadline ends the group: the job lets them go.
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      ::SetInformationJobObject(child->job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
  } else {
    outcome.timed_out = true;
    if (setup.kill_group_at_deadline) {
      // The job ends the program and all it started.
      ::TerminateJobObject(child->job.get(), 1);
      ::WaitForSingleObject(child->process.get(), INFINITE);
    }
    // Otherwise it is left running; Windows keeps no zombie once our
    // handle to it is closed.
  }
  outcome.output = stderr_text + stdout_text;
  outcome.stdout_text = std::move(stdout_text);
  outcome.stderr_text = std::move(stderr_text);
  return outcome;
}

std::expected<void, Failure> start_program(const std::vector<std::string>& argv) {
  auto null_in = null_device(false);
  if (!null_in) return std::unexpected(null_in.error());
  auto null_out = null_device(true);
  if (!null_out) return std::unexpected(null_out.error());
  auto child = spawn(argv, {null_in->get(), null_out->get(), null_out->get()}, nullptr, true);
  if (!child) return std::unexpected(child.error());
  return {};
}

struct CompanionProgram::Child {
  Handle process;
  // Closing it ends whatever of the program is still running.
  Handle job;
  DWORD id = 0;

  bool ended() const { return ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0; }
};

namespace {

struct CloseWindows {
  DWORD process_id;
};

// Asks each visible top-level window of the process to close, as its
// close button does.
BOOL CALLBACK close_window_of(HWND window, LPARAM data) {
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner == reinterpret_cast<const CloseWindows*>(data)->process_id && ::IsWindowVisible(window)) {
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return TRUE;
}

}  // namespace

CompanionProgram::CompanionProgram(std::unique_ptr<Child> child) : child_(std::move(child)) {}
CompanionProgram::CompanionProgram(CompanionProgram&&) noexcept = default;

std::expected<CompanionProgram, Failure> CompanionProgram::start(const std::vector<std::string>& argv) {
  auto null_in = null_device(false);
  if (!null_in) return std::unexpected(null_in.error());
  auto null_out = null_device(true);
  if (!null_out) return std::unexpected(null_out.error());
  ProcessSetup setup;
  setup.kill_group_at_deadline = true;
  auto started = spawn(argv, {null_in->get(), null_out->get(), null_out->get()}, &setup, true);
  if (!started) return std::unexpected(started.error());
  auto child = std::make_unique<Child>();
  child->id = ::GetProcessId(started->process.get());
  child->process = std::move(started->process);
  child->job = std::move(started->job);
  return CompanionProgram(std::move(child));
}

CompanionProgram::~CompanionProgram() {
  if (!child_) return;
  if (!child_->ended()) end();
  // The job's handle goes with the child: helpers the program left behind
  // end with it.
}

int CompanionProgram::wait() {
  ::WaitForSingleObject(child_->process.get(), INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(child_->process.get(), &code)) return -1;
  return static_cast<int>(code);
}

void CompanionProgram::end() {
  if (child_->ended()) return;
  CloseWindows target{child_->id};
  ::EnumWindows(close_window_of, reinterpret_cast<LPARAM>(&target));
  const auto grace = std::chrono::duration_cast<std::chrono::milliseconds>(kCloseGrace);
  if (::WaitForSingleObject(child_->process.get(), static_cast<DWORD>(grace.count())) == WAIT_OBJECT_0) return;
  ::TerminateJobObject(child_->job.get(), 1);
  ::WaitForSingleObject(child_->process.get(), INFINITE);
}

}  // namespace parvela::platform
