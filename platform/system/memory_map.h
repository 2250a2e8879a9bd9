// Memory straight from the system: anonymous pages, the aligned heap, and
// read-only views of files guarded against the file changing under them.
//
// Views of files. On Linux a view is an mmap of the file; a read past the
// end of a file another program shortened would raise SIGBUS, so the
// guard's handler puts zero pages over the whole view (the faulting read is
// repeated and succeeds) and marks it faulted. A read lease asks the
// system to hold back another program's open for writing while this
// process copies the view into private memory at the same addresses
// (mremap, in one step), which the callback given to start_view_guard is
// told to do from a thread of the guard's own.
//
// On Windows a file with a view mapped cannot be shortened (SetEndOfFile
// fails with ERROR_USER_MAPPED_FILE) or replaced, so the fault Linux guards
// against cannot come from another program's truncation; a read that fails
// below the view (EXCEPTION_IN_PAGE_ERROR: a network share gone, a disk
// error) is caught instead and answered the same way: zero pages over the
// view, and the view marked faulted. The lease there is a second handle on
// the file that shares it for reading and deleting but not for writing:
// while it is held no other program can open the file for writing (its
// open fails with a sharing violation rather than waiting), so a leased
// view never changes and the break callback is never called. It cannot be
// taken while another program holds the file open for writing, as on
// Linux. Before this process writes the file itself, copy_view_to_memory
// swaps the view for a private copy at the same addresses: the copy is
// made in a page-file section first, then the file's view is unmapped and
// the copy's mapped at its addresses; a read on another thread in that
// moment faults and the guard holds it until the copy is in place, then
// lets it read on. Should another allocation take the addresses in that
// moment (mingw-w64 declares no placeholder calls to keep them reserved),
// the file's view goes back and the copy fails, as when memory is short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

#include "platform/system/files.h"

namespace parvela::platform {

// The size of the system's pages (the unit of views and page advice).
std::size_t page_size();

// Anonymous read-write memory of at least `size` bytes, zero-filled and
// page-aligned, asked to be backed by huge pages where the system has them
// (advice only); null when there is none.
void* allocate_pages(std::size_t size);
void free_pages(void* start, std::size_t size);
// Asks for huge pages over the whole 2 MiB pages inside [start, start +
// size). Advice only; nothing on Windows, where large pages need a
// privilege ordinary users lack.
void advise_huge_pages(void* start, std::size_t size);
// Anonymous memory of at least `size` bytes starting on a multiple of
// `alignment` (a power of two, at least the page size), advised as huge
// pages; `mapped` is the size to give back to free_aligned_pages. Null
// when there is none.
void* allocate_aligned_pages(std::size_t size, std::size_t alignment, std::size_t& mapped);
void free_aligned_pages(void* start, std::size_t mapped);

// The C heap with an alignment: malloc or aligned_alloc on Linux,
// _aligned_malloc on Windows (whose free() cannot release aligned
// blocks, so every block there is aligned and heap_free releases it).
void* heap_allocate(std::size_t size, std::size_t alignment);
void heap_free(void* block);

// A plain read-only view of the first `size` bytes of an open file, outside
// the guard, for files nobody rewrites (installed fonts); null when the file
// cannot be mapped. The view outlives the file's handle.
const std::uint8_t* map_read_only(FileHandle file, std::size_t size);
void unmap_read_only(const std::uint8_t* data, std::size_t size);

// A read-only view of the first `size` bytes of an open file.
struct FileView {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  int slot = -1;              // the view's place in the guard's table
  std::intptr_t section = 0;  // the file mapping object (Windows)
};

// Installs the guard once per process (later calls do nothing). Where
// leases exist, `on_break` is called from a thread of the guard's own with
// the handle of a leased file another program is opening for writing.
void start_view_guard(void (*on_break)(FileHandle file));

// Views the file read-only. An empty view (no data, no error) when the
// guard's table is full: the caller reads the file instead.
std::expected<FileView, std::error_code> map_file_view(FileHandle file, std::size_t size);
void unmap_file_view(FileView& view);
// Whether a read of the view faulted; it has read as zeros since.
bool view_faulted(const FileView& view);
// Lets the system take back the view's pages in [begin, begin + size)
// (whole pages only); they are read again from the file when touched.
void release_view_pages(const FileView& view, const std::uint8_t* begin, std::size_t size);
// Puts a private copy of the view's bytes at its addresses; readers on
// other threads never see anything but the file's bytes or the copy's.
// False when no memory for the copy could be had (the view is unchanged).
bool copy_view_to_memory(FileView& view);

// Takes a read lease on the file: the handle to give back to
// drop_read_lease (on Linux the file's own, on Windows a second handle),
// or why none was granted.
std::expected<FileHandle, std::string> take_read_lease(FileHandle file);
void drop_read_lease(FileHandle file, FileHandle lease);

}  // namespace parvela::platform
