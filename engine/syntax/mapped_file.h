// Large files mapped read-only rather than read, kept safe from other
// programs that rewrite or truncate the file while a document reads it.
//
// Where the system grants a read lease on the file, a writer's open waits
// while the mapping is copied into private memory in place (same
// addresses, so every view stays valid), and only then goes on. Where no
// lease is granted (the file is open for writing elsewhere already, is
// another user's, or lies on a file system without leases), the file is
// read whole instead. Should a writer still get under a mapping (a lease
// the system took back after its break time), a read past a truncated end
// is caught: the mapping reads as zeros from then on and the source counts
// as lost. Either way the process is never ended by the change.
//
// On Windows the lease is a handle that keeps other programs from opening
// the file for writing while the document maps it (their open fails
// rather than waits), and a mapped file cannot be shortened; a read that
// fails below the mapping is caught the same way. platform/system's
// memory_map.h says how.
#pragma once

#include <cstdint>
#include <filesystem>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"
#include "platform/system/files.h"

namespace parvela::engine {

// What became of the file under the bytes a document reads from.
enum class SourceState : std::uint8_t {
  // The bytes are the file's as it was opened (or they are not a mapped
  // file at all).
  kUnchanged,
  // The file was written after it was opened; its bytes had been copied
  // into memory first, so what the document reads is intact.
  kCopied,
  // The file changed under bytes that were not copied in time: they can no
  // longer be trusted and must not be used.
  kLost,
};

// Maps the first `size` bytes of the regular file open as `file` (kept open
// by the mapping, which takes it over) read-only. `path` names the file in
// errors. The owner of the result is the mapping.
//
// `unleased` says what becomes of a file the system grants no lease on:
// read whole (what documents want), or mapped all the same, for the checks
// of the fault handling that a mapping whose lease the system took back
// relies on.
enum class Unleased : std::uint8_t { kReadWhole, kMap };
Result<SharedBytes> map_source_file(platform::FileHandle file, std::uint64_t size, const std::filesystem::path& path,
                                    Unleased unleased = Unleased::kReadWhole);

// The state of the mapped file that `bytes` lie in; kUnchanged for memory
// that is not a mapping of map_source_file. Cheap: a lookup and, for a
// mapping without a lease, one fstat of the held file.
SourceState source_state(ByteSpan bytes);
// The error an operation that read lost bytes answers: "The file changed on
// disk: NAME ...", of kind Io with the error number ESTALE.
PdfError source_changed_error(ByteSpan bytes);

// Lets the system take back the pages of `bytes` when they lie in a file
// mapped by map_source_file (they are read again from the file when next
// touched); a no-op for any other memory, and for a mapping already copied
// into memory. A save that copies a large file calls it after each stream
// it copied.
void release_mapped_pages(ByteSpan bytes);

// Before this process writes into the file `file` names (in place, as a
// save that keeps the file's hard links does, or, on Windows, by replacing
// it, which the system refuses while a view of it is mapped): every mapping
// of it is copied into private memory at the same addresses and gives up
// its lease, so the write changes nothing a document reads and is not taken
// for another program's. False when memory for a copy could not be had.
bool detach_file_mappings(const platform::FileId& file);

}  // namespace parvela::engine
