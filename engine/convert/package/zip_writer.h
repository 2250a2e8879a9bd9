// Writer of ZIP packages, the container of the office formats we export.
//
// The archive is the plain form every reader accepts: one disk, no
// encryption, no ZIP64 records, no data descriptors, no extra fields, no
// comments and no time stamps, so the same parts always give the same bytes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine::convert {

// Header fields are 16 and 32 bits wide and we write no ZIP64 records, so
// an archive past these bounds is refused rather than written with wrapped
// fields.
inline constexpr std::size_t kMaxZipWriteEntries = 65'535;
inline constexpr std::size_t kMaxZipNameBytes = 65'535;
// Sizes and offsets must stay below the 0xFFFFFFFF that marks ZIP64 values.
inline constexpr std::uint64_t kMaxZipArchiveBytes = 0xFFFF'FFFEu;

// One part waiting to be written. Compressed when added, so writing only
// has to choose the smaller form.
struct PendingZipEntry {
  // Path inside the archive with forward slashes, written byte for byte.
  std::string name;
  Bytes data;
  // Raw Deflate of `data`; empty when the compressor failed.
  Bytes deflated;
  std::uint32_t crc32 = 0;
};

using PendingZipEntries = std::vector<PendingZipEntry>;

// Appends a part; the same name twice gives two entries.
void add_zip_entry(PendingZipEntries& entries, std::string_view name, ByteSpan data);
void add_zip_entry(PendingZipEntries& entries, std::string_view name, std::string_view text);

// The whole archive, parts in the order they were added. Fails only when
// the archive would pass the header bounds above; `max_archive_bytes` lets
// tests reach the size bound without gigabytes of data.
Result<Bytes> write_zip(PendingZipEntries entries, std::uint64_t max_archive_bytes = kMaxZipArchiveBytes);

}  // namespace parvela::engine::convert
