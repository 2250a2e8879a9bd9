// Stream data kept as stored until read: the decoding budget against
// decompression bombs, and saving that copies unread streams as they are.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/document/encryption.h"
#include "engine/render/renderer.h"
#include "engine/syntax/filters.h"
#include "engine/document/writer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::engine {
namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A zlib stream of `mib` MiB of zero bytes, made without deflating them:
// one fully flushed MiB is self-contained, so it can be repeated.
std::string zeros_zlib(std::size_t mib) {
  z_stream s{};
  EXPECT_EQ(deflateInit(&s, 9), Z_OK);
  const Bytes zeros(std::size_t{1} << 20, 0);
  std::string out;
  auto run = [&](int flush) {
    Bytes chunk(deflateBound(&s, zeros.size()) + 64);
    s.next_in = const_cast<std::uint8_t*>(zeros.data());
    s.avail_in = static_cast<uInt>(zeros.size());
    s.next_out = chunk.data();
    s.avail_out = static_cast<uInt>(chunk.size());
    deflate(&s, flush);
    return std::string(chunk.begin(), chunk.end() - s.avail_out);
  };
  out = run(Z_FULL_FLUSH);            // zlib header and the first MiB
  const std::string again = run(Z_FULL_FLUSH);
  deflateEnd(&s);
  for (std::size_t i = 1; i < mib; ++i) out += again;
  // A final empty fixed block, then the Adler-32 of that many zeros:
  // a = 1, b = the count modulo 65521.
  const std::uint64_t b = (std::uint64_t{mib} << 20) % 65521;
  out += std::string("\x03\x00", 2);
  out += static_cast<char>(b >> 8);
  out += static_cast<char>(b & 0xFF);
  out += std::string("\x00\x01", 2);
  return out;
}

// `pages` pages, page i (objects 3 + 2i) drawing content stream 4 + 2i,
// whose dictionary entries and stored data `content(i)` gives.
std::string pages_pdf(int pages, const std::function<std::pair<std::string, std::string>(int)>& content) {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 3 + 2 * i);
  b.add(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  for (int i = 0; i < pages; ++i) {
    const auto [entries, data] = content(i);
    b.add(3 + 2 * i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R >>", 4 + 2 * i));
    b.add_stream(4 + 2 * i, entries, data);
  }
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// 30 pages whose content streams are zeros compressed twice: about 3 GB
// each once inflated, a couple of hundred KB as a file.
std::string bomb_pdf() {
  const Bytes once = bytes_of(zeros_zlib(3000));
  auto twice = flate_encode(once);
  EXPECT_TRUE(twice.has_value());
  const std::string data(twice->begin(), twice->end());
  return pages_pdf(30, [&](int) { return std::pair<std::string, std::string>("/Filter [/FlateDecode /FlateDecode]", data); });
}

TEST(StreamStorage, BombOpensAndCountsPagesButRenderingNamesTheLimit) {
  const std::string file = bomb_pdf();
  EXPECT_LT(file.size(), 400'000u);
  auto doc = Document::open(as_bytes(file));
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  EXPECT_EQ(doc->page_count(), 30u);

  RenderOptions options;
  options.dpi = 18;
  auto page = catch_render(*doc, 0, options);
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().kind, PdfErrorKind::LimitExceeded);
  EXPECT_NE(page.error().display().find("Stream 4 0"), std::string::npos) << page.error().display();
  EXPECT_NE(page.error().display().find("decoding limit"), std::string::npos) << page.error().display();

  // Saving copies the bombs as stored instead of inflating them.
  auto saved = write(*doc, default_write_options(*doc));
  ASSERT_TRUE(saved.has_value()) << saved.error().display();
  EXPECT_LT(saved->size(), file.size() * 2);
  auto again = Document::open(*saved);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->page_count(), 30u);
}

TEST(StreamStorage, TheDocumentBudgetEndsDecodingOnceSpent) {
  const std::string packed = [] {
    auto z = flate_encode(Bytes(1 << 20, 'x'));
    return std::string(z->begin(), z->end());
  }();
  Dictionary filters;
  filters.set("Filter", Object::name("FlateDecode"));
  auto budget = std::make_shared<DecodeBudget>();
  budget->max_total = (std::size_t{3} << 20) / 2;  // one and a half streams
  const StreamData first = StreamData::deferred(nullptr, as_bytes(packed), filters, budget, ObjectId{7, 0});
  const StreamData second = StreamData::deferred(nullptr, as_bytes(packed), filters, budget, ObjectId{8, 0});
  const StreamData third = StreamData::deferred(nullptr, as_bytes(packed), filters, budget, ObjectId{9, 0});
  EXPECT_EQ(first.size(), std::size_t{1} << 20);
  EXPECT_EQ(first.error(), nullptr);
  EXPECT_TRUE(second.empty());
  ASSERT_NE(second.error(), nullptr);
  EXPECT_NE(second.error()->display().find("Stream 8 0"), std::string::npos) << second.error()->display();
  ASSERT_NE(third.error(), nullptr);
  EXPECT_NE(third.error()->display().find("budget"), std::string::npos) << third.error()->display();
  // A copy shares the decoded result; a small stream far over the ratio
  // still decodes below the free allowance.
  const StreamData copy = first;
  const HeldBytes a = copy.read();
  const HeldBytes b = first.read();
  EXPECT_EQ(a.data(), b.data());
}

// Data of `n` bytes that differs from stream to stream.
Bytes numbered_data(int number, std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 7 + number * 13 + i / 251) & 0xFF);
  return out;
}

struct PackedStreams {
  std::vector<std::string> packed;
  std::vector<StreamData> streams;
};

// `count` Flate streams of `size` decoded bytes each, sharing `budget`.
PackedStreams packed_streams(int count, std::size_t size, const std::shared_ptr<DecodeBudget>& budget) {
  PackedStreams out;
  Dictionary filters;
  filters.set("Filter", Object::name("FlateDecode"));
  for (int i = 0; i < count; ++i) {
    auto z = flate_encode(numbered_data(i, size));
    out.packed.emplace_back(z->begin(), z->end());
  }
  for (int i = 0; i < count; ++i) {
    out.streams.push_back(StreamData::deferred(nullptr, as_bytes(out.packed[static_cast<std::size_t>(i)]), filters,
                                               budget, ObjectId{static_cast<std::uint64_t>(i + 1), 0}));
  }
  return out;
}

TEST(StreamStorage, DecodedDataStaysWithinTheCacheAndReadsAgainTheSame) {
  constexpr int kStreams = 100;
  constexpr std::size_t kSize = 16 << 10;
  auto budget = std::make_shared<DecodeBudget>();
  budget->cache_limit = 256 << 10;  // sixteen streams
  PackedStreams s = packed_streams(kStreams, kSize, budget);

  // Held by its reader, the first stream's data outlives its dropping.
  const HeldBytes first = s.streams[0].read();
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kStreams; ++i) {
      const HeldBytes data = s.streams[static_cast<std::size_t>(i)].read();
      ASSERT_EQ(data.copy(), numbered_data(i, kSize)) << "stream " << i << " round " << round;
      EXPECT_LE(budget->cached_bytes(), budget->cache_limit);
      EXPECT_EQ(budget->cached_bytes(), budget->cached_streams() * kSize);
    }
  }
  EXPECT_EQ(first.copy(), numbered_data(0, kSize));
  EXPECT_EQ(budget->cached_streams(), 16u);
  // Decoding again what was dropped is not charged to the budget again.
  EXPECT_EQ(budget->used.load(), kStreams * kSize);

  // Streams read again since they were decoded get a second chance: the one
  // read over and over stays while the others come and go.
  const StreamData& hot = s.streams[5];
  const HeldBytes hot_before = hot.read();
  for (int i = 0; i < kStreams; ++i) {
    (void)hot.read();
    (void)s.streams[static_cast<std::size_t>(i)].read();
  }
  const HeldBytes hot_after = hot.read();
  EXPECT_EQ(hot_before.data(), hot_after.data());
}

TEST(StreamStorage, ReadersOnSeveralThreadsKeepWhatTheyHoldWhileTheCacheDrops) {
  constexpr int kStreams = 40;
  constexpr std::size_t kSize = 8 << 10;
  auto budget = std::make_shared<DecodeBudget>();
  budget->cache_limit = 64 << 10;
  PackedStreams s = packed_streams(kStreams, kSize, budget);
  std::vector<Bytes> want;
  for (int i = 0; i < kStreams; ++i) want.push_back(numbered_data(i, kSize));

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<HeldBytes> held;
      for (int pass = 0; pass < 20; ++pass) {
        for (int k = 0; k < kStreams; ++k) {
          const auto i = static_cast<std::size_t>((k * (t + 1) + pass) % kStreams);
          held.push_back(s.streams[i].read());
          if (!std::equal(held.back().begin(), held.back().end(), want[i].begin(), want[i].end())) ++wrong;
          // A few readers hold on while the others read on.
          if (held.size() > 6) held.erase(held.begin());
        }
      }
      for (const HeldBytes& h : held) {
        if (h.size() != kSize) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(budget->cached_bytes(), budget->cache_limit);
}

// Pages whose content streams, read one after another, are far more than
// the cache keeps: the document's decoded data stays bounded, reading a page
// again gives the same bytes, and saving still copies the streams as stored.
TEST(StreamStorage, ReadingEveryPageKeepsTheDocumentWithinItsCache) {
  constexpr int kPages = 40;
  std::vector<Bytes> contents;
  const std::string file = pages_pdf(kPages, [&](int i) {
    std::string text;
    for (int line = 0; line < 600; ++line) text += fmt::format("BT 72 {} Td (page {} line {}) Tj ET\n", line, i, line);
    contents.push_back(bytes_of(text));
    auto z = flate_encode(contents.back());
    return std::pair<std::string, std::string>("/Filter /FlateDecode", std::string(z->begin(), z->end()));
  });
  auto doc = Document::open(as_bytes(file));
  ASSERT_TRUE(doc.has_value());
  const auto saved = write(*doc, default_write_options(*doc));
  ASSERT_TRUE(saved.has_value());

  const auto& budget = doc->object({4, 0}).as_stream()->data.budget();
  ASSERT_NE(budget, nullptr);
  budget->cache_limit = contents[0].size() * 4;
  const auto pages = doc->page_ids();
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kPages; ++i) {
      const Object& page = doc->object(pages[static_cast<std::size_t>(i)]);
      EXPECT_EQ(content::page_content_bytes(*doc, *page.dict_get("Contents")), contents[static_cast<std::size_t>(i)]);
      EXPECT_LE(budget->cached_bytes(), budget->cache_limit);
    }
  }
  EXPECT_LE(budget->cached_streams(), 4u);
  EXPECT_EQ(*write(*doc, default_write_options(*doc)), *saved);
}

// A page whose content is stored with Flate and a predictor-free chain the
// writer would never produce itself (ASCIIHex over Flate).
std::string stored_pdf(std::string& stored) {
  auto z = flate_encode(as_bytes(std::string("0 0 1 rg 10 10 100 100 re f\n")));
  std::string hex;
  for (std::uint8_t c : *z) hex += fmt::format("{:02X}", c);
  hex += ">";
  stored = hex;
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
  b.add_stream(4, "/Filter [/ASCIIHexDecode /FlateDecode]", hex);
  b.finish_table("/Root 1 0 R");
  return b.text();
}

TEST(StreamStorage, SavingCopiesUnreadStreamsAsStoredAndEncryptsThem) {
  std::string stored;
  const std::string file = stored_pdf(stored);
  auto doc = Document::open(as_bytes(file));
  ASSERT_TRUE(doc.has_value());
  // The engine sees plain data with no filter left on the dictionary.
  EXPECT_FALSE(doc->object({4, 0}).dict_get("Filter"));
  auto plain = write(*doc, default_write_options(*doc));
  ASSERT_TRUE(plain.has_value());
  const std::string text(plain->begin(), plain->end());
  EXPECT_NE(text.find(stored), std::string::npos);
  EXPECT_NE(text.find("/ASCIIHexDecode"), std::string::npos);

  // A stream read and left unchanged is still written as stored.
  EXPECT_EQ(*doc->stream_data(4, 0), bytes_of("0 0 1 rg 10 10 100 100 re f\n"));
  auto after_read = write(*doc, default_write_options(*doc));
  ASSERT_TRUE(after_read.has_value());
  EXPECT_EQ(*after_read, *plain);

  // Encrypting transforms the stored bytes; decrypting gives the content back.
  Document copy = *doc;
  EncryptOptions lock;
  lock.user_password = "pw";
  ASSERT_TRUE(copy.encrypt(lock).has_value());
  auto locked = write(copy, default_write_options(copy));
  ASSERT_TRUE(locked.has_value());
  const std::string locked_text(locked->begin(), locked->end());
  EXPECT_EQ(locked_text.find(stored), std::string::npos);
  auto reopened = Document::open(*locked);
  ASSERT_TRUE(reopened.has_value());
  ASSERT_TRUE(decrypt_document(*reopened, "pw").has_value());
  EXPECT_EQ(*reopened->stream_data(4, 0), bytes_of("0 0 1 rg 10 10 100 100 re f\n"));
  auto unlocked = write(*reopened, default_write_options(*reopened));
  ASSERT_TRUE(unlocked.has_value());

  if (!test::programs_or_skip({"qpdf"})) return;
  test::TempDir dir("stream-storage");
  const std::pair<const char*, const Bytes*> saves[] = {{"plain.pdf", &*plain}, {"locked.pdf", &*locked},
                                                        {"unlocked.pdf", &*unlocked}};
  for (const auto& [name, bytes] : saves) {
    const auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                static_cast<std::streamsize>(bytes->size()));
    test::run_tool("qpdf --password=pw --check " + test::shell_quote(path.string()));
  }
}

}  // namespace
}  // namespace parvela::engine
