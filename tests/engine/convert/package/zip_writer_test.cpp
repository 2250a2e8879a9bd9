/*
 * Checks the archives that write_zip produces at three levels: the raw header fields, a round trip
 * through ZipArchive, and reading by unzip and Python. Parts are queued with add_zip_entry, which
 * settles their CRC, and write_zip then lays them out in the order they were added. Two kinds of
 * content steer the choice of method: repetitive XML that deflate shrinks and random bytes that it
 * cannot. The limits on entry count, name length and total size are tested on both sides of the
 * boundary.
 */
#include "engine/convert/package/zip_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/convert/package/ooxml.h"
#include "tests/support/test_support.h"

namespace parvela::engine::convert {
namespace {

// at() throws when the offset is out of range, so a truncated archive fails the test instead of
// being read past its end.
std::uint32_t le32_at(const Bytes& b, std::size_t off) {
  return std::uint32_t{b.at(off)} | (std::uint32_t{b.at(off + 1)} << 8) | (std::uint32_t{b.at(off + 2)} << 16) |
         (std::uint32_t{b.at(off + 3)} << 24);
}
std::uint16_t le16_at(const Bytes& b, std::size_t off) {
  return static_cast<std::uint16_t>(b.at(off) | (b.at(off + 1) << 8));
}

Bytes random_bytes(std::size_t n) {
  // The fixed seed gives the same bytes on each run, and they are too irregular for deflate to
  // make smaller.
  std::mt19937 rng(7);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

std::string repetitive_xml() {
  std::string xml = "<?xml version=\"1.0\"?>\n<rows>\n";
  for (int i = 0; i < 500; ++i) xml += "  <row><c t=\"s\"><v>" + std::to_string(i % 7) + "</v></c></row>\n";
  return xml + "</rows>";
}

TEST(ZipWriter, EmptyListIsTheEndRecordAlone) {
  auto zip = write_zip({});
  ASSERT_TRUE(zip);
  // The signature and 18 zero bytes: no entries, no directory and no comment.
  Bytes want = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(*zip, want);
}

// Part name, content and the method, CRC and sizes the local and central
// headers must carry; the archive is then read back with our reader.
TEST(ZipWriter, ChoosesStoredOrDeflatedAndReadsBackInOrder) {
  std::string xml = repetitive_xml();
  Bytes noise = random_bytes(4000);
  PendingZipEntries entries;
  add_zip_entry(entries, "[Content_Types].xml", xml);
  add_zip_entry(entries, "empty.bin", ByteSpan{});
  add_zip_entry(entries, "media/noise.bin", noise);
  // A repeated name is accepted and gives a second entry. The text is too short to gain from
  // deflate, so it is stored.
  add_zip_entry(entries, "empty.bin", std::string_view("second with the same name"));
  auto zip = write_zip(entries);
  ASSERT_TRUE(zip);

  struct Want {
    std::string_view name;
    std::uint16_t method;
    // Taken from the queued entries, so this compares the header with the queue; that the CRC fits
    // the data is shown by the reader, which checks it.
    std::uint32_t crc;
    bool compressed_smaller;
  };
  const Want wants[] = {
      {"[Content_Types].xml", 8, entries[0].crc32, true},
      {"empty.bin", 0, 0, false},
      {"media/noise.bin", 0, entries[2].crc32, false},
      {"empty.bin", 0, entries[3].crc32, false},
  };
  // Walk the local headers in file order.
  std::size_t off = 0;
  // A wrong length in one header would make the signature check fail for the next part.
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    ASSERT_EQ(le32_at(*zip, off), 0x04034B50u);
    EXPECT_EQ(le16_at(*zip, off + 6), 0);  // flags
    EXPECT_EQ(le16_at(*zip, off + 8), w.method);
    // A constant time stamp is needed for the byte-for-byte comparison at the end.
    EXPECT_EQ(le32_at(*zip, off + 10), 0u);  // time and date
    EXPECT_EQ(le32_at(*zip, off + 14), w.crc);
    std::uint32_t csize = le32_at(*zip, off + 18), usize = le32_at(*zip, off + 22);
    EXPECT_EQ(csize < usize, w.compressed_smaller);
    if (!w.compressed_smaller) {
      EXPECT_EQ(csize, usize);
    }
    std::uint16_t name_len = le16_at(*zip, off + 26);
    EXPECT_EQ(std::string(zip->begin() + off + 30, zip->begin() + off + 30 + name_len), w.name);
    // 30 is the fixed part of a local header. No extra field is added in, so the walk also relies
    // on the writer emitting none.
    off += 30 + name_len + csize;
  }
  EXPECT_EQ(le32_at(*zip, off), 0x02014B50u) << "central directory follows the last part";
  EXPECT_EQ(std::uint32_t{entries[1].crc32}, 0u);

  auto archive = ZipArchive::open(*zip);
  ASSERT_TRUE(archive) << archive.error().display();
  ASSERT_EQ(archive->entries().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(archive->entries()[i].name, wants[i].name);
  EXPECT_EQ(archive->read_file("[Content_Types].xml"), test::to_bytes(xml));
  EXPECT_EQ(archive->read_file("media/noise.bin"), noise);
  // Of the two entries with this name the reader returns the first, which is empty.
  EXPECT_EQ(archive->read_file("empty.bin"), Bytes{});

  auto again = write_zip(entries);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *zip) << "the same parts must give the same bytes";
}

TEST(ZipWriter, RefusesWhatTheHeaderFieldsCannotHold) {
  // One entry over the limit is refused; after pop_back the list is exactly at the limit and must
  // pass.
  PendingZipEntries many(kMaxZipWriteEntries + 1);
  for (std::size_t i = 0; i < many.size(); ++i) many[i].name = std::to_string(i);
  EXPECT_FALSE(write_zip(many));
  many.pop_back();
  EXPECT_TRUE(write_zip(std::move(many)));

  PendingZipEntries long_name(1);
  // The same boundary for the length of a name in bytes.
  long_name[0].name.assign(kMaxZipNameBytes + 1, 'n');
  EXPECT_FALSE(write_zip(long_name));
  long_name[0].name.pop_back();
  EXPECT_TRUE(write_zip(long_name));

  PendingZipEntries big;
  add_zip_entry(big, "noise", random_bytes(1000));
  // The second argument lowers the size limit, so the refusal can be tested without gigabytes of
  // data. The 1000 bytes of content would fit, but the headers count too.
  auto refused = write_zip(big, 1000);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("4 GiB"), std::string::npos);
  // The exact size is allowed: 1000 stored bytes, a 30-byte local header, a 46-byte directory
  // entry, the 5-byte name in both and the 22-byte end record, 1108 in all.
  EXPECT_TRUE(write_zip(big, 1000 + 30 + 46 + 2 * 5 + 22));
}

// Readers we did not write: Python's zipfile (CRC checked on every read)
// and Info-ZIP's unzip -t.
TEST(ZipWriter, OutsideReadersGetEveryPartBack) {
  if (!test::programs_or_skip({"unzip", "/usr/bin/python3"})) return;
  test::TempDir dir("zip-writer");
  std::string xml = repetitive_xml();
  Bytes noise = random_bytes(3000);
  PendingZipEntries entries;
  add_zip_entry(entries, "xl/worksheets/sheet1.xml", xml);
  add_zip_entry(entries, "empty", ByteSpan{});
  add_zip_entry(entries, "media/image1.png", noise);
  auto zip = write_zip(entries);
  ASSERT_TRUE(zip);
  test::write_file(dir.path() / "out.zip", *zip);
  // The plain contents go to files as well, so Python can compare bytes without passing them
  // through the shell.
  test::write_file(dir.path() / "xml", xml);
  test::write_file(dir.path() / "noise", noise);

  test::run_tool("unzip -tq " + test::shell_quote((dir.path() / "out.zip").string()));
  // testzip reads every part and returns None when all CRCs match. The last assertion checks that
  // only the XML was deflated.
  auto py = test::run_tool("/usr/bin/python3 -c " + test::shell_quote(R"(
import sys, zipfile
d = sys.argv[1]
z = zipfile.ZipFile(d + '/out.zip')
assert z.testzip() is None
assert z.namelist() == ['xl/worksheets/sheet1.xml', 'empty', 'media/image1.png'], z.namelist()
assert z.read('xl/worksheets/sheet1.xml') == open(d + '/xml', 'rb').read()
assert z.read('empty') == b''
assert z.read('media/image1.png') == open(d + '/noise', 'rb').read()
assert [i.compress_type for i in z.infolist()] == [8, 0, 0]
print('ok')
)") + " " + test::shell_quote(dir.path().string()));
  // "ok" is printed after the last assertion, so finding it shows that the script ran to its end.
  EXPECT_NE(py.output.find("ok"), std::string::npos) << py.output;
}

}  // namespace
}  // namespace parvela::engine::convert
