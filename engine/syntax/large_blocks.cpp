// Large blocks of the C++ allocator in huge pages.
//
// A rendered page, a group layer, a decoded image or stream is written from
// its first byte to its last right after it is allocated. In 4 KiB pages
// each first touch is a page fault, and on virtual machines a fault costs
// tens of microseconds: an 8 MB page buffer took longer to fault in than to
// paint. Blocks of kLargeBlockBytes or more therefore get a mapping of their
// own, aligned to and rounded up to the 2 MiB huge-page size and advised as
// huge-page memory, so the kernel backs them with one fault per 2 MiB where
// transparent huge pages are enabled "always" or "madvise". Where they are
// disabled the advice is refused and the mapping behaves like malloc's.
//
// Which blocks are ours is decided without reading memory we do not own:
// every block starts on a 2 MiB boundary and is listed in a fixed table.
// A pointer off that boundary goes straight to the heap's free; an aligned
// one is looked up. When the table is full, new large blocks come from the
// heap.
//
// The memory itself comes from platform/system: mmap and malloc on Linux,
// VirtualAlloc and _aligned_malloc on Windows, where free() cannot release
// an aligned block. The global operator new and delete below replace the
// library's within the program only: a DLL keeps the C++ library it was
// linked with, so a block made on one side and released on the other would
// reach the wrong allocator. The Windows build therefore links the C++
// library statically, and the program hands no C++-allocated block to a DLL
// to release, nor takes one from it.
#include "engine/syntax/large_blocks.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <new>

#include "platform/system/memory_map.h"
#include "platform/system/static_mutex.h"

namespace parvela::engine {
namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

struct Block {
  void* start = nullptr;
  std::size_t mapped = 0;
};

// The table of live large blocks. Constant-initialised, so it is usable
// before any constructor has run (allocations happen during static
// initialisation) and after static destruction.
struct Table {
  platform::StaticMutex mutex;
  std::array<Block, kMaxLargeBlocks> blocks{};
  std::size_t live = 0;
};

constinit Table g_table;

Table& table() { return g_table; }

bool on_boundary(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & (kHugePageBytes - 1)) == 0; }

// A 2 MiB-aligned mapping of at least `size` bytes, or null.
void* map_aligned(std::size_t size, std::size_t& mapped) {
  return platform::allocate_aligned_pages(size, kHugePageBytes, mapped);
}

void* take_large(std::size_t size) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  if (t.live == t.blocks.size()) return nullptr;
  std::size_t mapped = 0;
  void* start = map_aligned(size, mapped);
  if (start == nullptr) return nullptr;
  for (Block& b : t.blocks) {
    if (b.start == nullptr) {
      b = {start, mapped};
      ++t.live;
      return start;
    }
  }
  platform::free_aligned_pages(start, mapped);  // unreachable: live < size means a free slot
  return nullptr;
}

bool give_back_large(void* p) {
  if (!on_boundary(p)) return false;
  Table& t = table();
  std::lock_guard lock(t.mutex);
  for (Block& b : t.blocks) {
    if (b.start == p) {
      platform::free_aligned_pages(b.start, b.mapped);
      b = {};
      --t.live;
      return true;
    }
  }
  return false;
}

void* allocate(std::size_t size, std::size_t alignment) {
  if (size >= kLargeBlockBytes && alignment <= kHugePageBytes) {
    if (void* p = take_large(size)) return p;
  }
  if (size == 0) size = 1;
  return platform::heap_allocate(size, alignment);
}

void release(void* p) {
  if (p == nullptr) return;
  if (!give_back_large(p)) platform::heap_free(p);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* p = allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

std::size_t live_large_blocks() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.live;
}

bool is_large_block(const void* p) {
  if (!on_boundary(p)) return false;
  Table& t = table();
  std::lock_guard lock(t.mutex);
  for (const Block& b : t.blocks) {
    if (b.start == p) return true;
  }
  return false;
}

}  // namespace parvela::engine

// The replaceable global allocation functions. Every form routes to the two
// functions above, so a block is always released by the side that made it.
using parvela::engine::allocate;
using parvela::engine::allocate_or_throw;
using parvela::engine::release;
namespace {
constexpr std::size_t kPlain = alignof(std::max_align_t);
}

void* operator new(std::size_t n) { return allocate_or_throw(n, kPlain); }
void* operator new[](std::size_t n) { return allocate_or_throw(n, kPlain); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, kPlain); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, kPlain); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
