// In-memory reader of ZIP archives, the container of OOXML packages.
//
// Archives come from files the user imports, so everything is untrusted:
// every structure is range-checked, entries are checked against each other,
// and what one archive may inflate is capped. Entry names are opaque lookup
// keys; nothing here touches the file system.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/error.h"
#include "engine/syntax/filters.h"
#include "engine/syntax/object.h"

namespace parvela::engine::convert {

// The most one entry may inflate to (the engine's decoding limit).
inline constexpr std::uint64_t kMaxZipEntryBytes = kMaxDecodedBytes;
// The most all reads of one archive may inflate to together.
inline constexpr std::uint64_t kMaxZipArchiveReadBytes = std::uint64_t{1} << 30;

// One central-directory entry.
struct ZipEntry {
  // UTF-8, bytes outside well-formed sequences replaced by U+FFFD.
  std::string name;
  std::uint64_t compressed_size = 0;
  std::uint64_t local_header_offset = 0;
  // 0 stored, 8 deflate; others are listed but cannot be read.
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t uncompressed_size = 0;
};

class ZipArchive {
 public:
  // `bytes` is borrowed and must outlive the archive.
  static Result<ZipArchive> open(ByteSpan bytes);

  // The uncompressed bytes of the first entry named exactly `name`.
  Result<Bytes> read_file(std::string_view name) const;

  // Central-directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }

 private:
  ZipArchive(ByteSpan data, std::vector<ZipEntry> entries)
      : data_(data), entries_(std::move(entries)), inflated_(std::make_unique<std::atomic<std::uint64_t>>(0)) {}

  ByteSpan data_;
  std::vector<ZipEntry> entries_;
  // Bytes handed out so far, against kMaxZipArchiveReadBytes.
  std::unique_ptr<std::atomic<std::uint64_t>> inflated_;
};

}  // namespace parvela::engine::convert
