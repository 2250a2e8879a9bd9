/*
 * Reads ZIP archives held in memory. ZipArchive::open finds the end record, walks the central
 * directory into a list of entries and rejects archives whose entries overlap; no data is unpacked
 * at that stage. ZipArchive::read_file then looks up one entry by name, locates its data through
 * the local header, charges its declared size to a running total for the archive, and copies or
 * inflates it. Size and CRC must match the directory before the bytes are returned. Fields are
 * read with bounds-checked little-endian helpers, and problems come back as errors.
 */
#include "engine/convert/package/ooxml.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "engine/fonts/text_string.h"
#include "engine/syntax/byte_reader.h"

namespace parvela::engine::convert {
namespace {

// The fixed parts of the records; names, extra fields and comments follow them and are measured
// separately.
constexpr std::size_t kEndRecordSize = 22;
// The comment after the end record has a 16-bit length, which limits how far back the record can
// start.
constexpr std::size_t kMaxCommentLength = 65'535;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kZip64LocatorSize = 20;
// A classic 32-bit field holding this value says that the real one is in a ZIP64 record.
constexpr std::uint32_t kSaturated32 = 0xFFFF'FFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::size_t kInflateChunk = 32 * 1024;
// Deflate cannot expand data by more than about this factor, which bounds
// what a declared size may make us reserve up front.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

// Gives nothing when the two bytes are not both inside `d`. Callers that dereference the result
// directly have checked the enclosing record's size first.
std::optional<std::uint16_t> le16(ByteSpan d, std::uint64_t off) {
  auto s = sub_span(d, off, 2);
  if (!s) return std::nullopt;
  return static_cast<std::uint16_t>((*s)[0] | ((*s)[1] << 8));
}

std::optional<std::uint32_t> le32(ByteSpan d, std::uint64_t off) {
  auto s = sub_span(d, off, 4);
  if (!s) return std::nullopt;
  return std::uint32_t{(*s)[0]} | (std::uint32_t{(*s)[1]} << 8) | (std::uint32_t{(*s)[2]} << 16) |
         (std::uint32_t{(*s)[3]} << 24);
}

// ZIP records begin with "PK"; the last two bytes tell the kinds apart.
bool has_signature(ByteSpan d, std::uint64_t off, std::uint8_t third, std::uint8_t fourth) {
  auto s = sub_span(d, off, 4);
  return s && (*s)[0] == 0x50 && (*s)[1] == 0x4B && (*s)[2] == third && (*s)[3] == fourth;
}

PdfError broken(std::string text) { return PdfError::invalid_structure(std::move(text)); }
PdfError truncated() { return broken("ZIP: truncated data"); }
PdfError zip64() { return broken("ZIP: ZIP64 archives are not supported"); }

// True when an extra field holds a ZIP64 record.
bool extra_has_zip64(ByteSpan extra) {
  std::size_t pos = 0;
  // `pos` never passes the size, because `len` is checked against what is left, so the subtraction
  // cannot wrap. Fewer than 4 bytes at the end cannot hold a record header and are ignored.
  while (extra.size() - pos >= 4) {
    std::uint16_t id = static_cast<std::uint16_t>(extra[pos] | (extra[pos + 1] << 8));
    std::size_t len = static_cast<std::size_t>(extra[pos + 2] | (extra[pos + 3] << 8));
    // Tested before the length, so a ZIP64 record that is cut short still counts.
    if (id == kZip64ExtraId) return true;
    pos += 4;
    if (len > extra.size() - pos) break;
    pos += len;
  }
  return false;
}

struct Span {
  std::uint64_t begin;
  std::uint64_t end;
};

// Where the entry's data lies: after the local header's own name and extra
// field, for the central directory's compressed size.
Result<Span> data_range(ByteSpan d, const ZipEntry& e) {
  std::uint64_t off = e.local_header_offset;
  // An offset outside the archive is reported like a wrong signature; only a header that starts
  // correctly and then breaks off is called truncated.
  if (!sub_span(d, off, 4)) return std::unexpected(broken("ZIP: bad local file header signature"));
  if (!has_signature(d, off, 0x03, 0x04)) return std::unexpected(broken("ZIP: bad local file header signature"));
  if (!sub_span(d, off, kLocalHeaderSize)) return std::unexpected(truncated());
  std::uint64_t name_len = *le16(d, off + 26);
  std::uint64_t extra_len = *le16(d, off + 28);
  // The local name and extra lengths can differ from those in the central directory, so they are
  // read again here. A header at offset 0 with a 19-byte name and no extra field puts the data at
  // 49. The sum is 64-bit and cannot overflow, as the offset came from a 32-bit field.
  std::uint64_t start = off + kLocalHeaderSize + name_len + extra_len;
  if (!sub_span(d, start, e.compressed_size)) return std::unexpected(truncated());
  return Span{start, start + e.compressed_size};
}

std::string entry_too_large(std::string_view name) { return fmt::format("ZIP: entry too large: {}", name); }

// Raw deflate, strict: the stream must end inside the data, and the output
// may not pass `limit` bytes.
Result<Bytes> inflate_raw(ByteSpan in, std::uint64_t limit, std::string_view name) {
  z_stream zs{};
  // Negative window bits select raw deflate, which is how ZIP stores it, without zlib's header and
  // checksum.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return std::unexpected(PdfError::decompression("ZIP deflate: init failed"));
  Bytes out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, in.size() * kDeflateMaxRatio + 64)));
  zs.next_in = const_cast<Bytef*>(in.data());
  // zlib counts input in a uInt, so larger data is handed over in pieces; `fed` is the number of
  // bytes passed so far.
  zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), 0x7FFF'FFFF));
  std::size_t fed = zs.avail_in;
  std::uint8_t chunk[kInflateChunk];
  int rc = Z_OK;
  std::optional<PdfError> failure;
  while (true) {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t produced = sizeof chunk - zs.avail_out;
    // Checked before the chunk is appended, so `out` does not exceed `limit` and the subtraction
    // cannot wrap. With a limit of 100, a stream that yields 101 bytes fails here.
    if (produced > limit - out.size()) {
      failure = broken(fmt::format("ZIP: size mismatch for {}", name));
      break;
    }
    out.insert(out.end(), chunk, chunk + produced);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
      failure = PdfError::decompression(fmt::format("ZIP deflate: {}", zs.msg ? zs.msg : "invalid data"));
      break;
    }
    // The current piece is used up but more input remains, so this is not yet the end of the data.
    if (zs.avail_in == 0 && fed < in.size()) {
      std::size_t more = std::min<std::size_t>(in.size() - fed, 0x7FFF'FFFF);
      zs.next_in = const_cast<Bytef*>(in.data() + fed);
      zs.avail_in = static_cast<uInt>(more);
      fed += more;
      continue;
    }
    // No progress is possible although the stream has not ended. If the input is used up but
    // output was still produced, the loop runs again to collect what zlib holds.
    if (rc == Z_BUF_ERROR || (zs.avail_in == 0 && produced == 0)) {
      failure = PdfError::decompression("ZIP deflate: unexpected end of data");
      break;
    }
  }
  // Failures inside the loop leave it by break instead of returning, so the zlib state is released
  // on those paths too.
  inflateEnd(&zs);
  if (failure) return std::unexpected(*failure);
  return out;
}

}  // namespace

Result<ZipArchive> ZipArchive::open(ByteSpan bytes) {
  if (bytes.size() < kEndRecordSize) return std::unexpected(broken("ZIP: end of central directory not found"));
  std::optional<std::size_t> end_pos;
  std::size_t last = bytes.size() - kEndRecordSize;
  std::size_t lowest = last > kMaxCommentLength ? last - kMaxCommentLength : 0;
  // Searches backwards and takes the hit nearest the end. The test compares `pos` before
  // decrementing it, so `lowest` itself is tried and the unsigned index does not wrap at 0.
  for (std::size_t pos = last + 1; pos-- > lowest;) {
    if (has_signature(bytes, pos, 0x05, 0x06)) {
      end_pos = pos;
      break;
    }
  }
  if (!end_pos) return std::unexpected(broken("ZIP: end of central directory not found"));

  // The record was found at least 22 bytes before the end, so both reads lie inside the archive.
  std::uint16_t count = *le16(bytes, *end_pos + 10);
  std::uint32_t cd_offset = *le32(bytes, *end_pos + 16);
  // A ZIP64 archive keeps its real figures in records we do not read; the
  // classic ones would then point somewhere meaningless.
  if ((*end_pos >= kZip64LocatorSize && has_signature(bytes, *end_pos - kZip64LocatorSize, 0x06, 0x07)) ||
      cd_offset == kSaturated32)
    return std::unexpected(zip64());

  std::vector<ZipEntry> entries;
  entries.reserve(count);
  std::uint64_t pos = cd_offset;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Four bytes are checked first and the full header after the signature, so a wrong signature
    // is told apart from a directory that breaks off.
    if (!sub_span(bytes, pos, 4)) return std::unexpected(truncated());
    if (!has_signature(bytes, pos, 0x01, 0x02))
      return std::unexpected(broken("ZIP: bad central directory entry signature"));
    if (!sub_span(bytes, pos, kCentralHeaderSize)) return std::unexpected(truncated());
    ZipEntry e;
    e.flags = *le16(bytes, pos + 8);
    e.method = *le16(bytes, pos + 10);
    e.crc32 = *le32(bytes, pos + 16);
    std::uint32_t csize = *le32(bytes, pos + 20);
    std::uint32_t usize = *le32(bytes, pos + 24);
    std::uint64_t name_len = *le16(bytes, pos + 28);
    std::uint64_t extra_len = *le16(bytes, pos + 30);
    std::uint64_t comment_len = *le16(bytes, pos + 32);
    std::uint32_t offset = *le32(bytes, pos + 42);
    auto name = sub_span(bytes, pos + kCentralHeaderSize, name_len);
    if (!name) return std::unexpected(truncated());
    auto extra = sub_span(bytes, pos + kCentralHeaderSize + name_len, extra_len);
    if (csize == kSaturated32 || usize == kSaturated32 || offset == kSaturated32 || (extra && extra_has_zip64(*extra)))
      return std::unexpected(zip64());
    // Names that are not valid UTF-8 are converted lossily, and read_file compares against the
    // converted form.
    e.name = utf8_lossy(std::string_view(reinterpret_cast<const char*>(name->data()), name->size()));
    e.compressed_size = csize;
    e.uncompressed_size = usize;
    e.local_header_offset = offset;
    entries.push_back(std::move(e));
    // The next header follows the three variable parts: with an 8-byte name and neither extra
    // field nor comment it starts 54 bytes further on.
    pos += kCentralHeaderSize + name_len + extra_len + comment_len;
  }

  // No entry may share bytes with another or with the directory: crafted
  // archives reuse data that way to multiply what they inflate to. Entries
  // whose header or data cannot be located are left to read_file's errors.
  std::vector<Span> spans;
  spans.reserve(entries.size() + 1);
  for (const ZipEntry& e : entries) {
    auto range = data_range(bytes, e);
    if (range) spans.push_back({e.local_header_offset, range->end});
  }
  // The directory's span runs through the end record, so entry data cannot lie in either.
  spans.push_back({cd_offset, static_cast<std::uint64_t>(*end_pos) + kEndRecordSize});
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  // Once sorted by start, comparing neighbours is enough. Spans 0 to 100 and 100 to 180 touch and
  // pass; 0 to 100 and 90 to 180 fail. Two directory entries that point to the same local header
  // fail as well.
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].begin < spans[i - 1].end) return std::unexpected(broken("ZIP: overlapping entries"));

  return ZipArchive(bytes, std::move(entries));
}

Result<Bytes> ZipArchive::read_file(std::string_view name) const {
  // When names repeat, the first entry in directory order is returned.
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const ZipEntry& e) { return e.name == name; });
  if (it == entries_.end()) return std::unexpected(broken(fmt::format("ZIP: file not found: {}", name)));
  const ZipEntry& e = *it;
  auto range = data_range(data_, e);
  if (!range) return std::unexpected(range.error());
  if (e.flags & kFlagEncrypted) return std::unexpected(broken(fmt::format("ZIP: encrypted entry: {}", e.name)));
  if (e.method != 0 && e.method != 8)
    return std::unexpected(broken(fmt::format("ZIP: unsupported compression method {} for {}", e.method, e.name)));
  if (e.uncompressed_size > kMaxZipEntryBytes) return std::unexpected(broken(entry_too_large(e.name)));
  // Reserve the declared size against the archive's budget before inflating;
  // a read that then fails keeps its share, so retries cannot go round it.
  std::uint64_t before = inflated_->fetch_add(e.uncompressed_size);
  if (before + e.uncompressed_size > kMaxZipArchiveReadBytes) {
    inflated_->fetch_sub(e.uncompressed_size);
    return std::unexpected(broken(entry_too_large(e.name)));
  }
  ByteSpan raw = data_.subspan(static_cast<std::size_t>(range->begin), static_cast<std::size_t>(e.compressed_size));
  Bytes out;
  if (e.method == 0) {
    // A stored entry is copied as it is, so both sizes must agree.
    if (raw.size() != e.uncompressed_size)
      return std::unexpected(broken(fmt::format("ZIP: size mismatch for {}", e.name)));
    out.assign(raw.begin(), raw.end());
  } else {
    auto inflated = inflate_raw(raw, e.uncompressed_size, e.name);
    if (!inflated) return std::unexpected(inflated.error());
    out = std::move(*inflated);
    // inflate_raw stops output that is too long; this catches output that is too short.
    if (out.size() != e.uncompressed_size)
      return std::unexpected(broken(fmt::format("ZIP: size mismatch for {}", e.name)));
  }
  uLong crc = crc32(0L, Z_NULL, 0);
  std::size_t done = 0;
  while (done < out.size()) {
    // crc32 takes its length as a uInt, so large output is summed in pieces of up to 1 GiB, each
    // continuing from the last value.
    std::size_t n = std::min<std::size_t>(out.size() - done, 0x4000'0000);
    crc = crc32(crc, out.data() + done, static_cast<uInt>(n));
    done += n;
  }
  if (static_cast<std::uint32_t>(crc) != e.crc32)
    return std::unexpected(broken(fmt::format("ZIP: CRC mismatch for {}", e.name)));
  return out;
}

}  // namespace parvela::engine::convert
