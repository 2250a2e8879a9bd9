#include "platform/system/memory_map.h"

#include <windows.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/system/system_error_win.h"

namespace parvela::platform {

namespace {

constexpr std::size_t kMaxGuardedViews = 256;
constexpr std::uintptr_t kClaimedSlot = 1;
// Tries at an aligned block before giving up: another thread may take the
// addresses between the probe and the allocation.
constexpr int kAlignedAllocationTries = 8;

// What lies at a view's addresses.
enum class Backing : int { kFile, kCopy, kZeros };

struct GuardSlot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> faulted{false};
  // Set while the view is being swapped for other memory; a read that
  // faults meanwhile waits for it to clear.
  std::atomic<bool> moving{false};
  std::atomic<int> backing{static_cast<int>(Backing::kFile)};
};

std::array<GuardSlot, kMaxGuardedViews> guard_slots;

std::error_code code_of(DWORD value) { return std::error_code(static_cast<int>(value), std::system_category()); }

HANDLE handle_of(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

std::size_t round_to_pages(std::size_t size) { return (size + page_size() - 1) / page_size() * page_size(); }

// Unmaps what lies at the view's addresses and maps `section` there (or, for
// no section, zero pages), read-only. Another allocation could take the
// addresses in between; the swap then fails.
bool swap_backing(void* base, std::size_t size, HANDLE section, Backing from) {
  const BOOL freed = from == Backing::kZeros ? ::VirtualFree(base, 0, MEM_RELEASE) : ::UnmapViewOfFile(base);
  if (!freed) return false;
  void* at = section ? ::MapViewOfFileEx(section, FILE_MAP_READ, 0, 0, size, base)
                     : ::VirtualAlloc(base, round_to_pages(size), MEM_RESERVE | MEM_COMMIT, PAGE_READONLY);
  return at == base;
}

bool readable(std::uintptr_t at) {
  MEMORY_BASIC_INFORMATION region{};
  if (::VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0) return false;
  constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ;
  return region.State == MEM_COMMIT && (region.Protect & kReadable) != 0 && (region.Protect & PAGE_GUARD) == 0;
}

// A read of a view that failed below it (the disk or the share it lies on)
// puts zero pages over the whole view and marks it faulted; the read is
// then repeated and succeeds. A read while the view is being swapped waits
// for the swap. Every other fault goes on to the next handler.
LONG CALLBACK on_view_fault(EXCEPTION_POINTERS* fault) {
  const EXCEPTION_RECORD* record = fault->ExceptionRecord;
  const DWORD code = record->ExceptionCode;
  if ((code != EXCEPTION_ACCESS_VIOLATION && code != EXCEPTION_IN_PAGE_ERROR) || record->NumberParameters < 2)
    return EXCEPTION_CONTINUE_SEARCH;
  // A write or an execute in a read-only view is a fault of ours that
  // would only come again: it goes on to crash as it should.
  if (record->ExceptionInformation[0] != 0) return EXCEPTION_CONTINUE_SEARCH;
  const std::uintptr_t at = record->ExceptionInformation[1];
  for (GuardSlot& slot : guard_slots) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (begin <= kClaimedSlot) continue;
    const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
    if (at < begin || at >= end) continue;
    bool idle = false;
    if (code == EXCEPTION_IN_PAGE_ERROR && slot.moving.compare_exchange_strong(idle, true)) {
      const auto from = static_cast<Backing>(slot.backing.load());
      const bool zeroed = swap_backing(reinterpret_cast<void*>(begin), end - begin, nullptr, from);
      if (zeroed) {
        slot.backing.store(static_cast<int>(Backing::kZeros));
        slot.faulted.store(true, std::memory_order_release);
      }
      slot.moving.store(false, std::memory_order_release);
      // Without zero pages the read would only fail again: the fault goes
      // on as it would have.
      return zeroed ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
    }
    while (slot.moving.load(std::memory_order_acquire)) ::SwitchToThread();
    // A read that faulted in the moment of a swap that has ended since
    // finds its page again; a fault on a page that is still not there is
    // none of ours.
    if (code == EXCEPTION_ACCESS_VIOLATION && !readable(at)) return EXCEPTION_CONTINUE_SEARCH;
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

GuardSlot* claim_slot() {
  for (GuardSlot& slot : guard_slots) {
    std::uintptr_t expected = 0;
    if (slot.begin.compare_exchange_strong(expected, kClaimedSlot, std::memory_order_acq_rel)) return &slot;
  }
  return nullptr;
}

GuardSlot& slot_of(const FileView& view) { return guard_slots[static_cast<std::size_t>(view.slot)]; }

}  // namespace

std::size_t page_size() {
  static const std::size_t page = [] {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return static_cast<std::size_t>(info.dwPageSize);
  }();
  return page;
}

void* allocate_pages(std::size_t size) {
  return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void free_pages(void* start, std::size_t) { ::VirtualFree(start, 0, MEM_RELEASE); }

void advise_huge_pages(void*, std::size_t) {}

void* allocate_aligned_pages(std::size_t size, std::size_t alignment, std::size_t& mapped) {
  if (size > (std::size_t{1} << 46)) return nullptr;
  mapped = (size + alignment - 1) & ~(alignment - 1);
  // Windows cannot give back part of a reservation: find aligned addresses
  // in a larger one, give it all back and take the aligned part.
  for (int attempt = 0; attempt < kAlignedAllocationTries; ++attempt) {
    void* probe = ::VirtualAlloc(nullptr, mapped + alignment, MEM_RESERVE, PAGE_NOACCESS);
    if (probe == nullptr) return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(probe);
    const std::uintptr_t aligned = (begin + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
    ::VirtualFree(probe, 0, MEM_RELEASE);
    void* start = ::VirtualAlloc(reinterpret_cast<void*>(aligned), mapped, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (start != nullptr) return start;
  }
  return nullptr;
}

void free_aligned_pages(void* start, std::size_t) { ::VirtualFree(start, 0, MEM_RELEASE); }

void* heap_allocate(std::size_t size, std::size_t alignment) {
  return ::_aligned_malloc(size, std::max(alignment, alignof(std::max_align_t)));
}

void heap_free(void* block) { ::_aligned_free(block); }

const std::uint8_t* map_read_only(FileHandle file, std::size_t size) {
  HANDLE section = ::CreateFileMappingW(handle_of(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (section == nullptr) return nullptr;
  void* at = ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, size);
  // The view holds the mapping object open by itself.
  ::CloseHandle(section);
  return static_cast<const std::uint8_t*>(at);
}

void unmap_read_only(const std::uint8_t* data, std::size_t) { ::UnmapViewOfFile(data); }

void start_view_guard(void (*)(FileHandle)) {
  // Leases never break here (writers are refused instead), so nothing
  // calls back; only the fault handler goes in, first in line.
  static std::once_flag once;
  std::call_once(once, [] { ::AddVectoredExceptionHandler(1, on_view_fault); });
}

std::expected<FileView, std::error_code> map_file_view(FileHandle file, std::size_t size) {
  GuardSlot* slot = claim_slot();
  if (!slot) return FileView{};
  const auto give_back = [slot](DWORD code) {
    slot->begin.store(0, std::memory_order_release);
    return std::unexpected(code_of(code));
  };
  HANDLE section = ::CreateFileMappingW(handle_of(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (section == nullptr) return give_back(::GetLastError());
  void* base = ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, size);
  if (base == nullptr) {
    const DWORD code = ::GetLastError();
    ::CloseHandle(section);
    return give_back(code);
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(base);
  slot->faulted.store(false, std::memory_order_relaxed);
  slot->moving.store(false, std::memory_order_relaxed);
  slot->backing.store(static_cast<int>(Backing::kFile), std::memory_order_relaxed);
  slot->end.store(begin + round_to_pages(size), std::memory_order_release);
  slot->begin.store(begin, std::memory_order_release);
  FileView view;
  view.data = static_cast<const std::uint8_t*>(base);
  view.size = size;
  view.slot = static_cast<int>(slot - guard_slots.data());
  view.section = reinterpret_cast<std::intptr_t>(section);
  return view;
}

void unmap_file_view(FileView& view) {
  if (view.data == nullptr) return;
  GuardSlot& slot = slot_of(view);
  void* base = const_cast<std::uint8_t*>(view.data);
  slot.begin.store(0, std::memory_order_release);
  if (static_cast<Backing>(slot.backing.load()) == Backing::kZeros) {
    ::VirtualFree(base, 0, MEM_RELEASE);
  } else {
    ::UnmapViewOfFile(base);
  }
  if (view.section != 0) ::CloseHandle(reinterpret_cast<HANDLE>(view.section));
  view = FileView{};
}

bool view_faulted(const FileView& view) {
  return view.data != nullptr && slot_of(view).faulted.load(std::memory_order_acquire);
}

void release_view_pages(const FileView&, const std::uint8_t* begin, std::size_t size) {
  auto first = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t last = first + size;
  first -= first % page_size();
  // Unlocking pages that were never locked takes them out of the working
  // set; a view's pages are then read again from the file when touched.
  if (last > first) ::VirtualUnlock(reinterpret_cast<void*>(first), last - first);
}

bool copy_view_to_memory(FileView& view) {
  GuardSlot& slot = slot_of(view);
  void* base = const_cast<std::uint8_t*>(view.data);
  // The copy goes into a page-file section first, while readers still read
  // the file's view; only the swap itself makes them wait.
  const auto bytes = static_cast<std::uint64_t>(view.size);
  HANDLE copy = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                                     static_cast<DWORD>(bytes), nullptr);
  if (copy == nullptr) return false;
  void* writable = ::MapViewOfFile(copy, FILE_MAP_WRITE, 0, 0, view.size);
  if (writable == nullptr) {
    ::CloseHandle(copy);
    return false;
  }
  std::memcpy(writable, base, view.size);
  ::UnmapViewOfFile(writable);
  bool idle = false;
  while (!slot.moving.compare_exchange_weak(idle, true)) {
    idle = false;
    ::SwitchToThread();
  }
  const auto from = static_cast<Backing>(slot.backing.load());
  const bool swapped = from != Backing::kZeros && swap_backing(base, view.size, copy, from);
  if (swapped) {
    slot.backing.store(static_cast<int>(Backing::kCopy));
  } else if (from == Backing::kFile) {
    // The addresses were taken between unmap and map: the file's view goes
    // back where it was, if it still can, and the copy is given up.
    ::MapViewOfFileEx(reinterpret_cast<HANDLE>(view.section), FILE_MAP_READ, 0, 0, view.size, base);
  }
  slot.moving.store(false, std::memory_order_release);
  if (!swapped) {
    ::CloseHandle(copy);
    return false;
  }
  ::CloseHandle(reinterpret_cast<HANDLE>(view.section));
  view.section = reinterpret_cast<std::intptr_t>(copy);
  return true;
}

std::expected<FileHandle, std::string> take_read_lease(FileHandle file) {
  // A handle that does not share writing keeps every writer out while it
  // is open; it cannot be had while one holds the file open for writing.
  HANDLE lease = ::ReOpenFile(handle_of(file), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
  if (lease == INVALID_HANDLE_VALUE) return std::unexpected(system_error_text(::GetLastError()));
  return reinterpret_cast<FileHandle>(lease);
}

void drop_read_lease(FileHandle, FileHandle lease) { ::CloseHandle(handle_of(lease)); }

}  // namespace parvela::platform
