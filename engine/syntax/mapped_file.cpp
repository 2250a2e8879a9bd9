#include "engine/syntax/mapped_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/syntax/log.h"

namespace parvela::engine {

namespace {

constexpr std::string_view kFilesLog = "parvela::engine::files";

// Live mappings a bus fault is recognised in. The fault handler may not take
// a lock or allocate, so each mapping claims a fixed slot; a file mapped
// while every slot is taken is read into memory instead.
constexpr std::size_t kMaxGuardedMappings = 256;

// A slot's begin while its mapping is being made: no address of one.
constexpr std::uintptr_t kClaimedSlot = 1;

struct GuardSlot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};

std::array<GuardSlot, kMaxGuardedMappings> guard_slots;
struct sigaction previous_bus_action {};

// The signal a broken lease is told by. A real-time one carries the file
// descriptor with it.
int lease_signal() { return SIGRTMIN + 5; }

// Written by the lease signal's handler, read by the thread that copies.
int lease_pipe[2] = {-1, -1};

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void pass_bus_fault_on(int signo, siginfo_t* info, void* context) {
  if (previous_bus_action.sa_flags & SA_SIGINFO) {
    if (previous_bus_action.sa_sigaction) {
      previous_bus_action.sa_sigaction(signo, info, context);
      return;
    }
  } else if (previous_bus_action.sa_handler != SIG_DFL && previous_bus_action.sa_handler != SIG_IGN) {
    previous_bus_action.sa_handler(signo);
    return;
  }
  // The default action: the fault happens again once this returns, or the
  // signal raised here is taken, and either ends the process as before.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGBUS, &fallback, nullptr);
  ::raise(SIGBUS);
}

// A read of a mapped page past the end of a file that another program
// shortened. The whole mapping reads as zeros from here on (anonymous pages
// over it: the faulting read is repeated and succeeds) and its source is
// marked; the operation then answers an error instead of using the bytes.
// Every other bus fault keeps the action it had.
void on_bus_fault(int signo, siginfo_t* info, void* context) {
  if (info && info->si_code > 0) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardSlot& slot : guard_slots) {
      const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
      if (begin <= kClaimedSlot) continue;
      const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
      if (at < begin || at >= end) continue;
      void* zeros = ::mmap(reinterpret_cast<void*>(begin), end - begin, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
      if (zeros == MAP_FAILED) break;
      slot.faulted.store(true, std::memory_order_release);
      return;
    }
  }
  pass_bus_fault_on(signo, info, context);
}

void on_lease_break(int, siginfo_t* info, void*) {
  const int saved = errno;
  const int fd = info ? info->si_fd : -1;
  if (fd >= 0) {
    // A full pipe loses nothing that matters: the copy runs per descriptor.
    [[maybe_unused]] const ssize_t n = ::write(lease_pipe[1], &fd, sizeof fd);
  }
  errno = saved;
}

class MappedSource;

// Every live mapping, for the lookups by address and by descriptor.
struct Registry {
  std::mutex lock;
  std::vector<MappedSource*> live;
};

// Never destroyed: the thread that copies may still wait on it at exit.
Registry& registry() {
  static Registry* const all = new Registry;
  return *all;
}

void copy_sources_of(int fd);

void lease_thread() {
  for (;;) {
    int fd = -1;
    const ssize_t n = ::read(lease_pipe[0], &fd, sizeof fd);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof fd)) return;
    copy_sources_of(fd);
  }
}

// The handlers are installed once, before the first mapping; leases are
// taken only when their thread runs.
bool leases_ready = false;

void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction bus {};
    bus.sa_sigaction = on_bus_fault;
    bus.sa_flags = SA_SIGINFO;
    sigemptyset(&bus.sa_mask);
    ::sigaction(SIGBUS, &bus, &previous_bus_action);

    if (::pipe2(lease_pipe, O_CLOEXEC) != 0) return;
    // The handler must never wait on a full pipe.
    ::fcntl(lease_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction lease {};
    lease.sa_sigaction = on_lease_break;
    lease.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&lease.sa_mask);
    if (::sigaction(lease_signal(), &lease, nullptr) != 0) return;
    try {
      std::thread(lease_thread).detach();
      leases_ready = true;
    } catch (const std::system_error&) {
      // Without the thread no lease is taken; faults are still caught.
    }
  });
}

std::size_t page_size() {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// One read-only mapping of a whole file, with the descriptor it came from.
class MappedSource {
 public:
  MappedSource(void* base, std::size_t size, int fd, const struct stat& opened, std::filesystem::path path,
               GuardSlot& slot)
      : base_(base), size_(size), fd_(fd), opened_(opened), path_(std::move(path)), slot_(slot) {
    const auto begin = reinterpret_cast<std::uintptr_t>(base_);
    slot_.faulted.store(false, std::memory_order_relaxed);
    slot_.end.store(begin + (size_ + page_size() - 1) / page_size() * page_size(), std::memory_order_release);
    slot_.begin.store(begin, std::memory_order_release);
    Registry& all = registry();
    std::lock_guard hold(all.lock);
    all.live.push_back(this);
    leased_ = take_lease();
  }
  ~MappedSource() {
    {
      Registry& all = registry();
      std::lock_guard hold(all.lock);
      std::erase(all.live, this);
      if (leased_) ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    }
    slot_.begin.store(0, std::memory_order_release);
    ::munmap(base_, size_);
    ::close(fd_);
  }
  MappedSource(const MappedSource&) = delete;
  MappedSource& operator=(const MappedSource&) = delete;

  ByteSpan bytes() const { return {static_cast<const std::uint8_t*>(base_), size_}; }
  bool holds(ByteSpan bytes) const {
    const auto first = reinterpret_cast<std::uintptr_t>(bytes.data());
    const auto begin = reinterpret_cast<std::uintptr_t>(base_);
    return first >= begin && first - begin <= size_ && bytes.size() <= size_ - (first - begin);
  }
  int fd() const { return fd_; }
  bool leased() const { return leased_; }
  const std::filesystem::path& path() const { return path_; }

  // Called with the registry locked.
  SourceState state() {
    // Copied before our own write: intact, whatever the file is now.
    if (state_ != SourceState::kUnchanged || detached_) return state_;
    if (slot_.faulted.load(std::memory_order_acquire)) {
      lose("a read past its end");
    } else if (auto change = change_since_open()) {
      lose(*change);
    }
    return state_;
  }

  // Called with the registry locked, while the lease holds the writer back:
  // the file's bytes go into anonymous memory at the same addresses, then
  // the writer may go on.
  void copy_to_memory() {
    if (!leased_) return;
    const bool copied = copy_in_place();
    // A lease held past the system's break time is taken away, and the
    // writer may have gone on before the copy: then it is not the file as
    // opened. Asked before the lease goes, after which the writer goes on.
    const auto change = change_since_open();
    ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    leased_ = false;
    if (!copied) {
      lose("no memory for a copy");
    } else if (slot_.faulted.load(std::memory_order_acquire)) {
      lose("a read past its end");
    } else if (change) {
      lose(*change);
    } else {
      state_ = SourceState::kCopied;
      log::info(kFilesLog, fmt::format("{} is being written by another program; its {} bytes were copied first",
                                       path_.string(), size_));
    }
  }

  // Called with the registry locked, before this process writes into the
  // file itself (a save that keeps the file's links): the same copy in
  // place, and the lease given up so that our own write does not wait on
  // it. The document's bytes stay as they were read; the write is ours, not
  // a change to report. False when memory for a copy could not be had.
  bool detach() {
    if (state_ != SourceState::kUnchanged || detached_) return true;
    if (!copy_in_place()) return false;
    if (leased_) {
      ::fcntl(fd_, F_SETLEASE, F_UNLCK);
      leased_ = false;
    }
    detached_ = true;
    return true;
  }
  bool maps(const platform::FileId& file) const {
    return static_cast<std::uint64_t>(opened_.st_dev) == file.device &&
           static_cast<std::uint64_t>(opened_.st_ino) == file.index;
  }

  // Called with the registry locked.
  void release_pages(ByteSpan bytes) const {
    // Anonymous pages given back would read as zeros.
    if (state_ != SourceState::kUnchanged || detached_) return;
    auto first = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t last = first + bytes.size();
    // Whole pages only; the mapping starts on a page, so rounding down stays
    // inside it.
    first -= first % page_size();
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  }

 private:
  // The file's bytes into anonymous memory at the same addresses, in one
  // step (mremap), so a reader sees the old pages or the copy, never a hole.
  bool copy_in_place() {
    void* copy = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED) return false;
    std::memcpy(copy, base_, size_);
    ::mprotect(copy, size_, PROT_READ);
    if (::mremap(copy, size_, size_, MREMAP_MAYMOVE | MREMAP_FIXED, base_) != MAP_FAILED) return true;
    ::munmap(copy, size_);
    return false;
  }

  bool take_lease() {
    // Refused where the file is open for writing already, is another user's
    // (without the capability), or lies on a file system without leases.
    const bool taken = leases_ready && ::fcntl(fd_, F_SETSIG, lease_signal()) == 0 &&
                       ::fcntl(fd_, F_SETOWN, ::getpid()) == 0 && ::fcntl(fd_, F_SETLEASE, F_RDLCK) == 0;
    if (log::enabled(kFilesLog, log::Level::Debug)) {
      log::debug(kFilesLog, taken ? fmt::format("read lease on {}", path_.string())
                                  : fmt::format("no read lease on {}: {}", path_.string(),
                                                leases_ready ? std::strerror(errno) : "no lease thread"));
    }
    return taken;
  }

  // What tells that the file is no longer as opened, if anything does.
  std::optional<std::string> change_since_open() const {
    struct stat now {};
    if (::fstat(fd_, &now) != 0) return fmt::format("it cannot be read: {}", std::strerror(errno));
    if (now.st_size != opened_.st_size) return fmt::format("{} bytes instead of {}", now.st_size, opened_.st_size);
    if (!same_time(now.st_mtim, opened_.st_mtim)) return std::string("a new modification time");
    return std::nullopt;
  }

  void lose(std::string_view why) {
    state_ = SourceState::kLost;
    log::warn(kFilesLog,
              fmt::format("{} changed on disk while open ({}); its bytes were not copied", path_.string(), why));
  }

  void* base_;
  std::size_t size_;
  int fd_;
  struct stat opened_;
  std::filesystem::path path_;
  GuardSlot& slot_;
  bool leased_ = false;
  bool detached_ = false;
  SourceState state_ = SourceState::kUnchanged;
};

void copy_sources_of(int fd) {
  Registry& all = registry();
  std::lock_guard hold(all.lock);
  for (MappedSource* source : all.live) {
    if (source->fd() == fd && source->leased()) source->copy_to_memory();
  }
}

GuardSlot* claim_slot() {
  for (GuardSlot& slot : guard_slots) {
    std::uintptr_t expected = 0;
    if (slot.begin.compare_exchange_strong(expected, kClaimedSlot, std::memory_order_acq_rel)) return &slot;
  }
  return nullptr;
}

MappedSource* find_source(ByteSpan bytes) {
  for (MappedSource* source : registry().live) {
    if (source->holds(bytes)) return source;
  }
  return nullptr;
}

// The fallback when no slot is free: the file read into memory.
Result<SharedBytes> read_into_memory(int fd, std::size_t size, const std::filesystem::path& path) {
  auto buffer = std::make_shared_for_overwrite<std::uint8_t[]>(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, buffer.get() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      PdfError error = PdfError::io(fmt::format("cannot read {}: {}", path.string(), std::strerror(code)));
      error.os_error = code;
      return std::unexpected(std::move(error));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const ByteSpan view(buffer.get(), size);
  return SharedBytes{std::move(buffer), view};
}

}  // namespace

Result<SharedBytes> map_source_file(platform::FileHandle file, std::uint64_t size, const std::filesystem::path& path,
                                    Unleased unleased) {
  const int fd = static_cast<int>(file);
  install_handlers();
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || static_cast<std::uint64_t>(opened.st_size) != size) {
    const int code = errno != 0 ? errno : ESTALE;
    ::close(fd);
    PdfError error = PdfError::io(fmt::format("cannot read {}: {}", path.string(), std::strerror(code)));
    error.os_error = code;
    return std::unexpected(std::move(error));
  }
  GuardSlot* slot = claim_slot();
  if (!slot) return read_into_memory(fd, static_cast<std::size_t>(size), path);
  void* base = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (base == MAP_FAILED) {
    const int code = errno;
    slot->begin.store(0, std::memory_order_release);
    ::close(fd);
    PdfError error = PdfError::io(fmt::format("cannot read {}: {}", path.string(), std::strerror(code)));
    error.os_error = code;
    return std::unexpected(std::move(error));
  }
  auto source = std::make_shared<MappedSource>(base, static_cast<std::size_t>(size), fd, opened, path, *slot);
  if (!source->leased() && unleased == Unleased::kReadWhole) {
    // Without a lease nothing tells us in time that another program writes
    // the file (one may hold it open for writing already), and what it
    // writes would reach the reader: the file is read whole instead, as a
    // small one is.
    const int whole = ::fcntl(source->fd(), F_DUPFD_CLOEXEC, 0);
    source.reset();
    if (whole < 0) {
      const int code = errno;
      PdfError error = PdfError::io(fmt::format("cannot read {}: {}", path.string(), std::strerror(code)));
      error.os_error = code;
      return std::unexpected(std::move(error));
    }
    return read_into_memory(whole, static_cast<std::size_t>(size), path);
  }
  const ByteSpan view = source->bytes();
  return SharedBytes{std::shared_ptr<const void>(std::move(source)), view};
}

SourceState source_state(ByteSpan bytes) {
  Registry& all = registry();
  std::lock_guard hold(all.lock);
  MappedSource* source = find_source(bytes);
  return source ? source->state() : SourceState::kUnchanged;
}

PdfError source_changed_error(ByteSpan bytes) {
  std::string name = "the open file";
  {
    Registry& all = registry();
    std::lock_guard hold(all.lock);
    if (MappedSource* source = find_source(bytes)) name = source->path().filename().string();
  }
  PdfError error = PdfError::io(fmt::format(
      "The file changed on disk: {} was rewritten by another program while it was open, and the parts of the "
      "document still read from it are gone",
      name));
  error.os_error = ESTALE;
  return error;
}

void release_mapped_pages(ByteSpan bytes) {
  Registry& all = registry();
  std::lock_guard hold(all.lock);
  if (const MappedSource* source = find_source(bytes)) source->release_pages(bytes);
}

bool detach_file_mappings(const platform::FileId& file) {
  Registry& all = registry();
  std::lock_guard hold(all.lock);
  bool copied = true;
  for (MappedSource* source : all.live) {
    if (source->maps(file)) copied = source->detach() && copied;
  }
  return copied;
}

}  // namespace parvela::engine
