#include "platform/system/memory_map.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace parvela::platform {

namespace {

// Live views a bus fault is recognised in. The fault handler may not take a
// lock or allocate, so each view claims a fixed slot; a file viewed while
// every slot is taken is read into memory instead.
constexpr std::size_t kMaxGuardedViews = 256;

// A slot's begin while its view is being made: no address of one.
constexpr std::uintptr_t kClaimedSlot = 1;

struct GuardSlot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};

std::array<GuardSlot, kMaxGuardedViews> guard_slots;
struct sigaction previous_bus_action {};

// The signal a broken lease is told by. A real-time one carries the file
// descriptor with it.
int lease_signal() { return SIGRTMIN + 5; }

// Written by the lease signal's handler, read by the thread that copies.
int lease_pipe[2] = {-1, -1};

// Whom the thread that copies tells of a broken lease.
void (*lease_broken)(FileHandle) = nullptr;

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

// A read of a viewed page past the end of a file that another program
// shortened. The whole view reads as zeros from here on (anonymous pages
// over it: the faulting read is repeated and succeeds) and it is marked;
// its owner then answers an error instead of using the bytes. Every other
// bus fault keeps the action it had.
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

void lease_thread() {
  for (;;) {
    int fd = -1;
    const ssize_t n = ::read(lease_pipe[0], &fd, sizeof fd);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof fd)) return;
    lease_broken(fd);
  }
}

// The handlers are installed once, before the first view; leases are
// taken only when their thread runs.
bool leases_ready = false;

GuardSlot* claim_slot() {
  for (GuardSlot& slot : guard_slots) {
    std::uintptr_t expected = 0;
    if (slot.begin.compare_exchange_strong(expected, kClaimedSlot, std::memory_order_acq_rel)) return &slot;
  }
  return nullptr;
}

}  // namespace

std::size_t page_size() {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

void* allocate_pages(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  ::madvise(p, size, MADV_HUGEPAGE);  // advice only: without it the memory still works
  return p;
}

void free_pages(void* start, std::size_t size) { ::munmap(start, size); }

void advise_huge_pages(void* start, std::size_t size) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(start) + size) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void* allocate_aligned_pages(std::size_t size, std::size_t alignment, std::size_t& mapped) {
  if (size > (std::size_t{1} << 46)) return nullptr;
  mapped = (size + alignment - 1) & ~(alignment - 1);
  const std::size_t reserve = mapped + alignment;
  void* raw = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (begin + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
  const std::size_t head = aligned - begin;
  const std::size_t tail = reserve - head - mapped;
  if (head > 0) ::munmap(raw, head);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + mapped), tail);
  void* start = reinterpret_cast<void*>(aligned);
  ::madvise(start, mapped, MADV_HUGEPAGE);  // refused where huge pages are off: harmless
  return start;
}

void free_aligned_pages(void* start, std::size_t mapped) { ::munmap(start, mapped); }

void* heap_allocate(std::size_t size, std::size_t alignment) {
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  const std::size_t rounded = (size + alignment - 1) & ~(alignment - 1);
  return std::aligned_alloc(alignment, rounded);
}

void heap_free(void* block) { std::free(block); }

const std::uint8_t* map_read_only(FileHandle file, std::size_t size) {
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, static_cast<int>(file), 0);
  if (at == MAP_FAILED) return nullptr;
  return static_cast<const std::uint8_t*>(at);
}

void unmap_read_only(const std::uint8_t* data, std::size_t size) {
  ::munmap(const_cast<std::uint8_t*>(data), size);
}

void start_view_guard(void (*on_break)(FileHandle file)) {
  static std::once_flag once;
  std::call_once(once, [on_break] {
    struct sigaction bus {};
    bus.sa_sigaction = on_bus_fault;
    bus.sa_flags = SA_SIGINFO;
    sigemptyset(&bus.sa_mask);
    ::sigaction(SIGBUS, &bus, &previous_bus_action);

    lease_broken = on_break;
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

std::expected<FileView, std::error_code> map_file_view(FileHandle file, std::size_t size) {
  GuardSlot* slot = claim_slot();
  if (!slot) return FileView{};
  void* base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, static_cast<int>(file), 0);
  if (base == MAP_FAILED) {
    const std::error_code code = last_system_error();
    slot->begin.store(0, std::memory_order_release);
    return std::unexpected(code);
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(base);
  slot->faulted.store(false, std::memory_order_relaxed);
  slot->end.store(begin + (size + page_size() - 1) / page_size() * page_size(), std::memory_order_release);
  slot->begin.store(begin, std::memory_order_release);
  FileView view;
  view.data = static_cast<const std::uint8_t*>(base);
  view.size = size;
  view.slot = static_cast<int>(slot - guard_slots.data());
  return view;
}

void unmap_file_view(FileView& view) {
  if (view.data == nullptr) return;
  guard_slots[static_cast<std::size_t>(view.slot)].begin.store(0, std::memory_order_release);
  ::munmap(const_cast<std::uint8_t*>(view.data), view.size);
  view = FileView{};
}

bool view_faulted(const FileView& view) {
  return view.data != nullptr && guard_slots[static_cast<std::size_t>(view.slot)].faulted.load(std::memory_order_acquire);
}

void release_view_pages(const FileView&, const std::uint8_t* begin, std::size_t size) {
  auto first = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t last = first + size;
  // Whole pages only; a view starts on a page, so rounding down stays
  // inside it.
  first -= first % page_size();
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// The file's bytes into anonymous memory at the same addresses, in one
// step (mremap), so a reader sees the old pages or the copy, never a hole.
bool copy_view_to_memory(FileView& view) {
  void* base = const_cast<std::uint8_t*>(view.data);
  void* copy = ::mmap(nullptr, view.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (copy == MAP_FAILED) return false;
  std::memcpy(copy, base, view.size);
  ::mprotect(copy, view.size, PROT_READ);
  if (::mremap(copy, view.size, view.size, MREMAP_MAYMOVE | MREMAP_FIXED, base) != MAP_FAILED) return true;
  ::munmap(copy, view.size);
  return false;
}

std::expected<FileHandle, std::string> take_read_lease(FileHandle file) {
  // Refused where the file is open for writing already, is another user's
  // (without the capability), or lies on a file system without leases.
  if (!leases_ready) return std::unexpected(std::string("no lease thread"));
  const int fd = static_cast<int>(file);
  if (::fcntl(fd, F_SETSIG, lease_signal()) == 0 && ::fcntl(fd, F_SETOWN, ::getpid()) == 0 &&
      ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
    return file;
  return std::unexpected(std::string(std::strerror(errno)));
}

void drop_read_lease(FileHandle, FileHandle lease) { ::fcntl(static_cast<int>(lease), F_SETLEASE, F_UNLCK); }

}  // namespace parvela::platform
