/*
 * Builds ZIP archives byte by byte and checks which ones ZipArchive accepts, what it reads from
 * them and with which message it refuses the others. Each test describes entries as Fixture
 * values, build lays them out as local headers, central directory and end record, and error_of
 * reduces opening and reading to one string. Because the bytes are written here and not by the
 * project's own writer, a header field can be made to disagree with the data. The last test covers
 * the limits on declared and actual output size.
 */
#include "engine/convert/package/ooxml.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

// Fixtures name only the fields they spoil; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace parvela::engine::convert {
namespace {

// Low byte first, as ZIP stores its numbers; bits above the sixteenth are dropped.
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void put(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
void put(Bytes& b, const Bytes& s) { b.insert(b.end(), s.begin(), s.end()); }

// Compresses the input in one call to a raw deflate stream, the form in which ZIP entries hold
// their data.
Bytes deflate_raw(const Bytes& in) {
  z_stream zs{};
  // Negative window bits leave out the zlib header and checksum; with them the data would not be a
  // valid ZIP entry.
  deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is the worst case for these settings, so the single Z_FINISH call below has room
  // to complete.
  Bytes out(deflateBound(&zs, in.size()));
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  // Cuts the worst-case buffer down to the bytes really written; the entry's compressed size is
  // taken from this length.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::uint32_t crc_of(const Bytes& b) {
  // The inner call with Z_NULL returns the start value of the checksum.
  return static_cast<std::uint32_t>(crc32(crc32(0, Z_NULL, 0), b.data(), static_cast<uInt>(b.size())));
}

// One entry of a hand-built archive; the fields default to a sound entry
// and can be spoiled one at a time.
struct Fixture {
  std::string name;
  Bytes content;
  // 8 is deflate. With other values build writes the content as it is, so a method 12 entry
  // differs from a stored one only in its header.
  std::uint16_t method = 8;
  // Written to both the local and the central header when set.
  std::optional<std::uint32_t> crc;
  // This and csize replace the value in the central directory only; the local header keeps the
  // true sizes.
  std::optional<std::uint32_t> usize;
  std::optional<std::uint32_t> csize;
  std::uint16_t flags = 0;
  Bytes local_extra;
  Bytes central_extra;
  // Changes only where the directory points; the local header stays where it was written.
  std::optional<std::uint32_t> offset;  // local header offset override
};

// Returns a complete archive. The first loop writes headers and data and remembers where each
// entry began; the second needs those offsets for the directory. cd_override replaces the
// directory offset in the end record without moving the directory.
Bytes build(std::vector<Fixture> entries, std::string_view comment = {}, std::optional<std::uint32_t> cd_override = {}) {
  Bytes out;
  std::vector<std::uint32_t> offsets;
  std::vector<Bytes> datas;
  for (const Fixture& e : entries) {
    // Kept until the second loop, which needs the compressed size again.
    Bytes data = e.method == 8 ? deflate_raw(e.content) : e.content;
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    put32(out, 0x04034B50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, 0);
    put32(out, e.crc.value_or(crc_of(e.content)));
    put32(out, static_cast<std::uint32_t>(data.size()));
    put32(out, static_cast<std::uint32_t>(e.content.size()));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, static_cast<std::uint32_t>(e.local_extra.size()));
    put(out, e.name);
    put(out, e.local_extra);
    put(out, data);
    datas.push_back(std::move(data));
  }
  std::uint32_t cd = static_cast<std::uint32_t>(out.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Fixture& e = entries[i];
    put32(out, 0x02014B50);
    put16(out, 20);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, 0);
    put32(out, e.crc.value_or(crc_of(e.content)));
    put32(out, e.csize.value_or(static_cast<std::uint32_t>(datas[i].size())));
    put32(out, e.usize.value_or(static_cast<std::uint32_t>(e.content.size())));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, static_cast<std::uint32_t>(e.central_extra.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, e.offset.value_or(offsets[i]));
    put(out, e.name);
    put(out, e.central_extra);
  }
  // Taken before the end record is appended, or its bytes would count as part of the directory.
  std::uint32_t cd_size = static_cast<std::uint32_t>(out.size()) - cd;
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  // The end record holds the entry count twice, for this disk and in total; they are equal in a
  // single-file archive.
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, cd_size);
  put32(out, cd_override.value_or(cd));
  put16(out, static_cast<std::uint32_t>(comment.size()));
  put(out, comment);
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Gives the message of the first step that fails, or "ok". An archive that should fail on opening
// needs no entry name.
std::string error_of(const Bytes& archive, std::string_view entry = {}) {
  auto zip = ZipArchive::open(archive);
  if (!zip) return zip.error().message;
  auto data = zip->read_file(entry);
  return data ? std::string("ok") : data.error().message;
}

TEST(ZipArchive, FindsTheEndRecordWithinTheCommentReach) {
  // One byte short of the 22 bytes that an end record takes.
  EXPECT_EQ(error_of(Bytes(21, 0)), "ZIP: end of central directory not found");
  auto empty = ZipArchive::open(build({}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries().empty());

  // 65,535 is the largest length that the 16-bit comment field can state.
  Bytes longest = build({{.name = "a", .content = text("x")}}, std::string(65'535, 'c'));
  auto zip = ZipArchive::open(longest);
  ASSERT_TRUE(zip) << zip.error().message;
  EXPECT_EQ(*zip->read_file("a"), text("x"));

  // A record further back than the longest comment is not looked for.
  Bytes far = build({});
  // One byte more than that, so the record lies just out of reach.
  far.resize(far.size() + 65'536, 0);
  EXPECT_EQ(error_of(far), "ZIP: end of central directory not found");
}

TEST(ZipArchive, ReadsEntriesByExactName) {
  Bytes big(100'000);
  // The values run 0, 1, 2, 4, 5, 7 and so on, so shifted or missing bytes would show, as they
  // would not in constant content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 / 5);
  Bytes archive = build({
      {.name = "word/document.xml", .content = text("<doc/>"), .method = 0},
      {.name = "big.bin", .content = big},
      {.name = "dup", .content = text("first")},
      {.name = "dup", .content = text("second")},
      // The local extra field differs from the central one.
      {.name = "extra", .content = text("data"), .local_extra = Bytes(9, 0xAA)},
      // Names are lookup keys only, whatever they look like as paths.
      {.name = "../x", .content = text("up")},
      {.name = std::string("bad\xFFname"), .content = text("u")},
  });
  auto zip = ZipArchive::open(archive);
  ASSERT_TRUE(zip) << zip.error().message;
  // Both entries named "dup" are listed, although a read by name returns the first.
  ASSERT_EQ(zip->entries().size(), 7u);
  EXPECT_EQ(*zip->read_file("word/document.xml"), text("<doc/>"));
  // Names are matched with case, and the message repeats the name as it was asked for.
  EXPECT_EQ(zip->read_file("Word/document.xml").error().message, "ZIP: file not found: Word/document.xml");
  EXPECT_EQ(*zip->read_file("big.bin"), big);
  EXPECT_EQ(*zip->read_file("dup"), text("first"));
  // The data starts 9 bytes later than the central entry suggests, so its position must come from
  // the lengths in the local header.
  EXPECT_EQ(*zip->read_file("extra"), text("data"));
  EXPECT_EQ(*zip->read_file("../x"), text("up"));
  // The invalid byte is replaced when the directory is read. From then on the entry is found under
  // the replaced name only, not under its raw bytes.
  EXPECT_EQ(zip->entries()[6].name, "bad\uFFFDname");
  EXPECT_EQ(*zip->read_file("bad\uFFFDname"), text("u"));
  EXPECT_FALSE(zip->read_file(std::string("bad\xFFname")));
}

TEST(ZipArchive, RefusesDamagedAndUnsupportedEntries) {
  Bytes content = text(std::string(5000, 'z') + "tail");
  const Bytes data = deflate_raw(content);
  // Ten bytes too many reach into the central directory but not past the end of the file, which
  // separates the overlap error from the truncation error.
  const auto into_directory = static_cast<std::uint32_t>(data.size() + 10);
  struct Case {
    const char* what;
    Bytes archive;
    std::string entry;
    std::string message;
  };
  // Field id 1, length 8, then one 8-byte value.
  Bytes zip64_extra = {0x01, 0x00, 0x08, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  // Each archive has one thing wrong, so the expected message belongs to that check alone. The
  // directory signature case sets the directory offset to 0, where a local header stands. The
  // stored entry holds 5004 bytes but declares 10.
  std::vector<Case> cases = {
      {"crc", build({{.name = "a", .content = content, .crc = 1}}), "a", "ZIP: CRC mismatch for a"},
      {"stored size", build({{.name = "a", .content = content, .method = 0, .usize = 10}}), "a",
       "ZIP: size mismatch for a"},
      {"method 12", build({{.name = "b.txt", .content = content, .method = 12}}), "b.txt",
       "ZIP: unsupported compression method 12 for b.txt"},
      {"encrypted", build({{.name = "s", .content = content, .method = 0, .flags = 1}}), "s",
       "ZIP: encrypted entry: s"},
      {"zip64 extra in the directory", build({{.name = "a", .content = content, .central_extra = zip64_extra}}),
       "a", "ZIP: ZIP64 archives are not supported"},
      {"zip64 sizes", build({{.name = "a", .content = content, .usize = 0xFFFFFFFF}}), "a",
       "ZIP: ZIP64 archives are not supported"},
      {"bad local signature", build({{.name = "a", .content = content, .offset = 1}}), "a",
       "ZIP: bad local file header signature"},
      {"directory signature", build({{.name = "a", .content = content}}, {}, 0), "a",
       "ZIP: bad central directory entry signature"},
      {"two entries on one header",
       build({{.name = "a", .content = content}, {.name = "b", .content = content, .offset = 0}}), "a",
       "ZIP: overlapping entries"},
      {"data running into the directory", build({{.name = "a", .content = content, .csize = into_directory}}), "a",
       "ZIP: overlapping entries"},
      {"data past the end", build({{.name = "a", .content = content, .csize = 1'000'000}}), "a",
       "ZIP: truncated data"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.archive, c.entry), c.message) << c.what;

  // ZIP64 fields of a local header alone are read normally.
  Bytes local64 = {0x01, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The local field says zero for both sizes and the read still succeeds, so the sizes come from
  // elsewhere.
  EXPECT_EQ(error_of(build({{.name = "a", .content = content, .local_extra = local64}}), "a"), "ok");

  // A ZIP64 locator before the end record.
  Bytes with_locator = build({});
  Bytes locator = {0x50, 0x4B, 0x06, 0x07};
  locator.resize(20, 0);
  // Without entries the end record starts the file, so inserting at the front puts the 20-byte
  // locator right before it.
  with_locator.insert(with_locator.begin(), locator.begin(), locator.end());
  EXPECT_EQ(error_of(with_locator), "ZIP: ZIP64 archives are not supported");

  // A deflate stream cut short is a decoding error, not a short entry.
  Bytes shortened = build({{.name = "a", .content = content, .csize = static_cast<std::uint32_t>(data.size() / 2)}});
  auto zip = ZipArchive::open(shortened);
  ASSERT_TRUE(zip) << zip.error().message;
  auto read = zip->read_file("a");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, PdfErrorKind::Decompression);
  EXPECT_TRUE(read.error().message.starts_with("ZIP deflate: ")) << read.error().message;
}

TEST(ZipArchive, StopsInflationBombs) {
  Bytes zeros(8u << 20, 0);  // 8 MiB of zeros deflate to about 8 KB
  // Declared over the per-entry limit: refused before inflating.
  Bytes honest = build({{.name = "bomb", .content = text("x"), .usize = 0x7FFFFFFF}});
  EXPECT_EQ(error_of(honest, "bomb"), "ZIP: entry too large: bomb");
  // Declared small: inflating stops once the output passes it.
  Bytes liar = build({{.name = "bomb", .content = zeros, .usize = 1000}});
  EXPECT_EQ(error_of(liar, "bomb"), "ZIP: size mismatch for bomb");

  // All reads of one archive together stay under the archive budget; what
  // an entry declares is counted before it is inflated.
  auto archive = build({{.name = "quarter", .content = text("tiny"), .usize = 256u << 20}});
  // The budget is kept in this object, so all five reads have to go through it.
  auto zip = ZipArchive::open(archive);
  ASSERT_TRUE(zip);
  // Each read is charged 256 MiB and then fails, because "tiny" is only 4 bytes. The charge is not
  // given back, so four reads use up 1 GiB and the fifth is refused before it inflates anything.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(zip->read_file("quarter").error().message, "ZIP: size mismatch for quarter");
  auto fifth = zip->read_file("quarter");
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error().message, "ZIP: entry too large: quarter");
}

}  // namespace
}  // namespace parvela::engine::convert
