// One instance per user on Windows: a named pipe, local to the machine,
// whose name carries the user's SID and whose access list lets that user
// alone open it. Each side also checks that the process at the other end
// runs as the same user, so a pipe of the same name made first by someone
// else neither receives our hand-over nor hands us one. A message is one
// pipe message each way (the pipe has no half-close to mark its end).
#include "platform/single_instance.h"

#include <windows.h>

#include <sddl.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/syntax/log.h"
#include "platform/system/wide_text.h"

namespace parvela::platform {

namespace {

constexpr std::string_view kInstanceLog = "parvela::instance";
constexpr DWORD kIoTimeoutMs = 3000;
constexpr DWORD kPipeBuffer = 64 * 1024;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() {
    if (h_ != nullptr) ::CloseHandle(h_);
  }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      if (h_ != nullptr) ::CloseHandle(h_);
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

// The SID of the user a process runs as, in its string form; none when
// it cannot be read.
std::optional<std::wstring> user_sid_of(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  Handle token(raw);
  alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) return std::nullopt;
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return std::nullopt;
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

std::optional<std::wstring> own_sid() { return user_sid_of(::GetCurrentProcess()); }

// True when the process `pid` runs as the user `sid`.
bool process_of_user(ULONG pid, const std::wstring& sid) {
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  const auto theirs = user_sid_of(process.get());
  return theirs && *theirs == sid;
}

// Waits for an overlapped operation on `h` for at most `timeout` (or until
// `stop` is set); cancels it otherwise. The bytes moved, or none.
std::optional<DWORD> finish(HANDLE h, OVERLAPPED& ov, bool started, DWORD timeout, HANDLE stop = nullptr) {
  DWORD moved = 0;
  if (!started) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_MORE_DATA) {
      ::GetOverlappedResult(h, &ov, &moved, FALSE);
      ::SetLastError(ERROR_MORE_DATA);
      return moved;
    }
    if (err != ERROR_IO_PENDING) return std::nullopt;
    HANDLE waits[2] = {ov.hEvent, stop};
    const DWORD woke = ::WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, timeout);
    if (woke != WAIT_OBJECT_0) {
      ::CancelIoEx(h, &ov);
      ::GetOverlappedResult(h, &ov, &moved, TRUE);
      return std::nullopt;
    }
  }
  if (!::GetOverlappedResult(h, &ov, &moved, FALSE)) {
    if (::GetLastError() == ERROR_MORE_DATA) {
      ::SetLastError(ERROR_MORE_DATA);
      return moved;
    }
    return std::nullopt;
  }
  ::SetLastError(ERROR_SUCCESS);
  return moved;
}

struct Overlapped {
  OVERLAPPED ov{};
  Handle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  Overlapped() { ov.hEvent = event.get(); }
  OVERLAPPED* reset() {
    ::ResetEvent(event.get());
    const HANDLE e = ov.hEvent;
    ov = OVERLAPPED{};
    ov.hEvent = e;
    return &ov;
  }
};

bool write_message(HANDLE pipe, std::string_view data) {
  if (data.size() > kMaxInstanceMessage) return false;
  Overlapped io;
  if (!io.event) return false;
  const bool started = ::WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), nullptr, io.reset());
  const auto moved = finish(pipe, io.ov, started, kIoTimeoutMs);
  return moved && *moved == data.size();
}

// One whole pipe message, within the size limit and timeout.
std::optional<std::string> read_message(HANDLE pipe) {
  Overlapped io;
  if (!io.event) return std::nullopt;
  std::string out;
  std::vector<char> buffer(4096);
  for (;;) {
    const bool started = ::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, io.reset());
    const auto moved = finish(pipe, io.ov, started, kIoTimeoutMs);
    if (!moved) return std::nullopt;
    const bool more = ::GetLastError() == ERROR_MORE_DATA;
    out.append(buffer.data(), *moved);
    if (out.size() > kMaxInstanceMessage) return std::nullopt;
    if (!more) return out;
  }
}

// A security descriptor that lets the user `sid` alone open the pipe.
class OwnDescriptor {
 public:
  explicit OwnDescriptor(const std::wstring& sid) {
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr);
  }
  ~OwnDescriptor() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  OwnDescriptor(const OwnDescriptor&) = delete;
  OwnDescriptor& operator=(const OwnDescriptor&) = delete;
  PSECURITY_DESCRIPTOR get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// The one instance of the pipe we serve, one client after another. It
// fails when the name is taken already, so we never serve as an extra
// instance of someone else's pipe.
Handle make_pipe(const std::wstring& name, const OwnDescriptor& descriptor) {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
  const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
  return Handle(::CreateNamedPipeW(name.c_str(), open_mode,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   1, kPipeBuffer, kPipeBuffer, 0, &attributes));
}

class PipeServer final : public InstanceServer {
 public:
  PipeServer(std::wstring sid, Handle pipe, Handle stop, Handler handler)
      : sid_(std::move(sid)),
        pipe_(std::move(pipe)),
        stop_(std::move(stop)),
        handler_(std::move(handler)) {
    thread_ = std::thread([this] { serve(); });
  }

  ~PipeServer() override {
    ::SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
  }

 private:
  void serve() {
    Overlapped io;
    if (!io.event) return;
    while (pipe_) {
      const bool started = ::ConnectNamedPipe(pipe_.get(), io.reset());
      bool connected = started || ::GetLastError() == ERROR_PIPE_CONNECTED;
      if (!connected) {
        if (::GetLastError() != ERROR_IO_PENDING) return;
        HANDLE waits[2] = {io.event.get(), stop_.get()};
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
          ::CancelIoEx(pipe_.get(), &io.ov);
          DWORD ignored = 0;
          ::GetOverlappedResult(pipe_.get(), &io.ov, &ignored, TRUE);
          return;
        }
        DWORD ignored = 0;
        connected = ::GetOverlappedResult(pipe_.get(), &io.ov, &ignored, FALSE);
      }
      if (connected) serve_client();
      ::DisconnectNamedPipe(pipe_.get());
    }
  }

  void serve_client() {
    ULONG pid = 0;
    if (!::GetNamedPipeClientProcessId(pipe_.get(), &pid) || !process_of_user(pid, sid_)) {
      log::warn(kInstanceLog, "refused a hand-over from another user");
      return;
    }
    auto text = read_message(pipe_.get());
    Reply reply = text ? handler_(std::move(*text)) : Reply{"bad request", {}};
    (void)write_message(pipe_.get(), reply.text);
    ::FlushFileBuffers(pipe_.get());
    if (reply.then) reply.then();
  }

  std::wstring sid_;
  Handle pipe_;
  Handle stop_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace

std::optional<std::filesystem::path> instance_endpoint() {
  const auto sid = own_sid();
  if (!sid) {
    log::warn(kInstanceLog, "the current user's SID cannot be read; running without a single instance");
    return std::nullopt;
  }
  return std::filesystem::path(L"\\\\.\\pipe\\parvela-" + *sid);
}

std::optional<std::string> exchange_with_instance(const std::filesystem::path& endpoint, std::string_view message) {
  const auto sid = own_sid();
  if (!sid) return std::nullopt;
  const std::wstring name = endpoint.wstring();
  Handle pipe;
  for (int attempt = 0; attempt < 2 && !pipe; ++attempt) {
    // Identification only: the server may learn who we are, never act as us.
    pipe = Handle(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe && (::GetLastError() != ERROR_PIPE_BUSY || !::WaitNamedPipeW(name.c_str(), kIoTimeoutMs))) break;
  }
  if (!pipe) return std::nullopt;
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) return std::nullopt;
  ULONG pid = 0;
  if (!::GetNamedPipeServerProcessId(pipe.get(), &pid) || !process_of_user(pid, *sid)) {
    log::warn(kInstanceLog, "the instance pipe belongs to another user; not handing over");
    return std::nullopt;
  }
  if (!write_message(pipe.get(), message)) return std::nullopt;
  return read_message(pipe.get());
}

std::unique_ptr<InstanceServer> InstanceServer::listen(const std::filesystem::path& endpoint, Handler handler) {
  const auto sid = own_sid();
  if (!sid) return nullptr;
  const OwnDescriptor descriptor(*sid);
  if (descriptor.get() == nullptr) return nullptr;
  Handle pipe = make_pipe(endpoint.wstring(), descriptor);
  if (!pipe) return nullptr;
  Handle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop) return nullptr;
  return std::make_unique<PipeServer>(*sid, std::move(pipe), std::move(stop), std::move(handler));
}

}  // namespace parvela::platform
