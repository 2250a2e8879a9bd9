#include "engine/convert/package/zip_writer.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

namespace parvela::engine::convert {
namespace {

constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint64_t kCentralHeaderSize = 46;
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint16_t kVersion20 = 20;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
// zlib's default level; windowBits -15 asks for raw Deflate (no zlib
// header, no Adler-32 trailer), which is what ZIP stores.
constexpr int kDeflateLevel = 6;
constexpr int kRawDeflateWindowBits = -15;
constexpr int kDeflateMemLevel = 8;
// zlib counts in uInt; feed larger parts in pieces of this size.
constexpr std::size_t kZlibChunk = std::size_t{1} << 30;

std::uint32_t crc_of(ByteSpan data) {
  return static_cast<std::uint32_t>(crc32_z(crc32_z(0, Z_NULL, 0), data.data(), data.size()));
}

// Empty on any compressor error: the part is then stored.
Bytes deflate_raw(ByteSpan data) {
  z_stream zs{};
  if (deflateInit2(&zs, kDeflateLevel, Z_DEFLATED, kRawDeflateWindowBits, kDeflateMemLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return {};
  Bytes out;
  std::size_t in_pos = 0;
  Bytes chunk(64 * 1024);
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && in_pos < data.size()) {
      std::size_t n = std::min(kZlibChunk, data.size() - in_pos);
      zs.next_in = const_cast<Bytef*>(data.data() + in_pos);
      zs.avail_in = static_cast<uInt>(n);
      in_pos += n;
    }
    int flush = in_pos == data.size() ? Z_FINISH : Z_NO_FLUSH;
    zs.next_out = chunk.data();
    zs.avail_out = static_cast<uInt>(chunk.size());
    rc = deflate(&zs, flush);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      deflateEnd(&zs);
      return {};
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(chunk.size() - zs.avail_out));
  }
  deflateEnd(&zs);
  return out;
}

bool use_deflated(const PendingZipEntry& e) { return !e.deflated.empty() && e.deflated.size() < e.data.size(); }

const Bytes& stored_form(const PendingZipEntry& e) { return use_deflated(e) ? e.deflated : e.data; }

void put16(Bytes& b, std::uint64_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& b, std::uint64_t v) {
  put16(b, v & 0xFFFF);
  put16(b, (v >> 16) & 0xFFFF);
}

// Fields shared by the local and the central header, from "version needed"
// to the extra-field length.
void put_common_fields(Bytes& b, const PendingZipEntry& e) {
  put16(b, kVersion20);
  put16(b, 0);  // flags: no data descriptor, no UTF-8 bit
  put16(b, use_deflated(e) ? kMethodDeflated : kMethodStored);
  put16(b, 0);  // time
  put16(b, 0);  // date
  put32(b, e.crc32);
  put32(b, stored_form(e).size());
  put32(b, e.data.size());
  put16(b, e.name.size());
  put16(b, 0);  // extra field length
}

void put_text(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

// Refuses what the header fields cannot hold; on success gives the size of
// the finished archive.
Result<std::uint64_t> checked_archive_size(const PendingZipEntries& entries, std::uint64_t max_bytes) {
  if (entries.size() > kMaxZipWriteEntries)
    return std::unexpected(PdfError::limit_exceeded(
        fmt::format("ZIP: too many parts ({}; at most {} fit an archive)", entries.size(), kMaxZipWriteEntries)));
  std::uint64_t total = kEndRecordSize;
  for (const PendingZipEntry& e : entries) {
    if (e.name.size() > kMaxZipNameBytes)
      return std::unexpected(PdfError::limit_exceeded(
          fmt::format("ZIP: part name of {} bytes is too long (at most {})", e.name.size(), kMaxZipNameBytes)));
    // Every term is far below 2^64, so the running sum cannot wrap before
    // the comparison stops it.
    total += kLocalHeaderSize + kCentralHeaderSize + 2 * e.name.size() + stored_form(e).size();
    if (total > max_bytes || e.data.size() > max_bytes)
      return std::unexpected(PdfError::limit_exceeded("ZIP: archive would reach 4 GiB, which the format cannot hold"));
  }
  return total;
}

}  // namespace

void add_zip_entry(PendingZipEntries& entries, std::string_view name, ByteSpan data) {
  PendingZipEntry e;
  e.name.assign(name);
  e.data.assign(data.begin(), data.end());
  e.crc32 = crc_of(data);
  e.deflated = deflate_raw(data);
  entries.push_back(std::move(e));
}

void add_zip_entry(PendingZipEntries& entries, std::string_view name, std::string_view text) {
  add_zip_entry(entries, name, as_bytes(text));
}

Result<Bytes> write_zip(PendingZipEntries entries, std::uint64_t max_archive_bytes) {
  PV_TRY(total, checked_archive_size(entries, max_archive_bytes));
  Bytes out;
  out.reserve(total);
  std::vector<std::uint64_t> offsets;
  offsets.reserve(entries.size());
  for (const PendingZipEntry& e : entries) {
    offsets.push_back(out.size());
    put32(out, 0x04034B50);
    put_common_fields(out, e);
    put_text(out, e.name);
    const Bytes& form = stored_form(e);
    out.insert(out.end(), form.begin(), form.end());
  }
  std::uint64_t directory_offset = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PendingZipEntry& e = entries[i];
    put32(out, 0x02014B50);
    put16(out, kVersion20);  // made by: host 0, version 2.0
    put_common_fields(out, e);
    put16(out, 0);  // comment length
    put16(out, 0);  // disk number start
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, offsets[i]);
    put_text(out, e.name);
  }
  std::uint64_t directory_size = out.size() - directory_offset;
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, entries.size());
  put16(out, entries.size());
  put32(out, directory_size);
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

}  // namespace parvela::engine::convert
