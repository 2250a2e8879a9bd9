/*
 * Checks the digests and the AES routines by running the openssl command line tool on the same
 * bytes and comparing its answer with ours. Inputs come from a fixed formula, so a failure repeats
 * exactly; they pass to the tool through files in a temporary directory. The two tests that need
 * openssl skip when it is missing, while MD5 in pieces and the constant-time comparison run
 * without it.
 */
#include "engine/crypto/crypto.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/syntax/strings.h"
#include "tests/support/test_support.h"

namespace parvela::engine::crypto {
namespace {

using test::shell_quote;

// Bytes that vary, so a digest of a shifted or truncated input differs.
Bytes pattern(std::size_t n) {
  Bytes out(n);
  // 131 and 251 share no factor, so the values (7, 138, 18, ...) repeat only after 251 bytes. That
  // is no multiple of a cipher or hash block, so neighbouring blocks differ and a swapped block
  // shows.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 131 + 7) % 251);
  return out;
}

// The first word of what openssl printed: the hex of a digest.
std::string first_word(const std::string& text) {
  // Empty output leaves the word empty, so a tool run that printed nothing cannot match a digest.
  std::istringstream in(text);
  std::string word;
  in >> word;
  return word;
}

TEST(CryptoTest, DigestsMatchOpenSsl) {
  if (!test::programs_or_skip({"openssl"})) GTEST_SKIP();
  test::TempDir dir("crypto-digests");
  // The table holds plain function pointers; the md5 entry is a lambda without captures, which
  // converts to the same pointer type.
  struct Digest {
    const char* name;
    Result<Bytes> (*fn)(ByteSpan);
  };
  const Digest digests[] = {
      {"md5", [](ByteSpan d) -> Result<Bytes> { return md5(d); }},
      {"sha1", sha1},
      {"sha256", sha256},
      {"sha384", sha384},
      {"sha512", sha512},
  };
  // Around the 64- and 128-byte block edges, where the padding spills into
  // another block, and a long input fed through many blocks.
  for (std::size_t length : {0, 3, 55, 56, 63, 64, 111, 112, 128, 100000}) {
    // With 64-byte blocks, 55 bytes plus one marker byte and an 8-byte length fill one block
    // exactly, and 56 need a second. With 128-byte blocks and a 16-byte length the same edge lies
    // between 111 and 112.
    const Bytes data = pattern(length);
    const auto file = dir.path() / ("in-" + std::to_string(length));
    test::write_file(file, data);
    for (const Digest& d : digests) {
      auto ours = d.fn(data);
      ASSERT_TRUE(ours) << d.name;
      // With -r openssl prints the digest first and the file name after it, which is what
      // first_word relies on.
      const auto theirs = test::run_tool("openssl dgst -" + std::string(d.name) + " -r " + shell_quote(file.string()));
      EXPECT_EQ(hex_lower(*ours), first_word(theirs.output)) << d.name << " of " << length << " bytes";
    }
  }
}

// Streaming MD5 in pieces gives the digest of the whole.
TEST(CryptoTest, Md5InPiecesMatchesWhole) {
  const Bytes data = pattern(300);
  // Cut 0 makes the first update empty; 63, 64 and 65 leave a block one byte short, exactly full
  // and one byte over.
  for (std::size_t cut : {0, 1, 63, 64, 65, 299}) {
    Md5 h;
    h.update(ByteSpan(data).first(cut));
    h.update(ByteSpan(data).subspan(cut));
    EXPECT_EQ(h.finish(), md5(data)) << "cut at " << cut;
  }
}

TEST(CryptoTest, AesMatchesOpenSsl) {
  if (!test::programs_or_skip({"openssl"})) GTEST_SKIP();
  test::TempDir dir("crypto-aes");
  const Bytes key16 = pattern(16);
  const Bytes key32 = pattern(32);
  const Bytes iv = Bytes(16, 0x5a);
  // 80 bytes are five whole 16-byte blocks, as -nopad below requires.
  const Bytes data = pattern(80);
  const auto in = dir.path() / "in";
  test::write_file(in, data);
  struct Case {
    AesMode mode;
    const Bytes& key;
    const char* cipher;
  };
  const Case cases[] = {
      {AesMode::Cbc128, key16, "aes-128-cbc"},
      {AesMode::Cbc256, key32, "aes-256-cbc"},
      {AesMode::Ecb256, key32, "aes-256-ecb"},
  };
  for (const Case& c : cases) {
    // ECB takes no IV, so our call gets an empty span and the openssl command gets no -iv.
    const bool ecb = c.mode == AesMode::Ecb256;
    auto ours = aes_blocks(c.mode, c.key, ecb ? ByteSpan{} : ByteSpan(iv), data, true);
    ASSERT_TRUE(ours) << c.cipher;
    const auto out = dir.path() / (std::string(c.cipher) + ".out");
    test::run_tool("openssl enc -" + std::string(c.cipher) + " -nopad -K " + hex_lower(c.key) +
                   (ecb ? std::string() : " -iv " + hex_lower(iv)) + " -in " + shell_quote(in.string()) +
                   " -out " + shell_quote(out.string()));
    EXPECT_EQ(*ours, test::read_file(out)) << c.cipher;
    auto back = aes_blocks(c.mode, c.key, ecb ? ByteSpan{} : ByteSpan(iv), *ours, false);
    ASSERT_TRUE(back) << c.cipher;
    EXPECT_EQ(*back, data) << c.cipher;
  }
  // The padded form: OpenSSL reads the IV in front and the PKCS#7 padding.
  for (const Bytes* key : {&key16, &key32}) {
    // Padding always adds 1 to 16 bytes: 15 gains one, 33 gains 15, and 0 and 16 gain a whole
    // block.
    for (std::size_t length : {0, 15, 16, 33}) {
      const Bytes plain = pattern(length);
      auto sealed = aes_cbc_encrypt(*key, plain);
      ASSERT_TRUE(sealed);
      const auto body = dir.path() / "sealed";
      const auto opened = dir.path() / "opened";
      // The first 16 bytes of the sealed form are the IV, which openssl enc expects as an argument
      // and not in the input, so the file holds just the ciphertext.
      test::write_file(body, Bytes(sealed->begin() + 16, sealed->end()));
      test::run_tool("openssl enc -d -aes-" + std::to_string(key->size() * 8) + "-cbc -K " + hex_lower(*key) +
                     " -iv " + hex_lower(ByteSpan(*sealed).first(16)) + " -in " + shell_quote(body.string()) +
                     " -out " + shell_quote(opened.string()));
      EXPECT_EQ(test::read_file(opened), plain) << key->size() << "-byte key, " << length << " bytes";
    }
  }
}

TEST(CryptoTest, ConstantTimeEqual) {
  const Bytes a = pattern(32);
  Bytes b = a;
  EXPECT_TRUE(constant_time_equal(a, b));
  // The change is one bit in the last byte, so a comparison that stops short would miss it. The
  // 31-byte case below has an equal prefix and must fail on length alone.
  b[31] ^= 1;
  EXPECT_FALSE(constant_time_equal(a, b));
  EXPECT_FALSE(constant_time_equal(a, ByteSpan(a).first(31)));
  EXPECT_TRUE(constant_time_equal({}, {}));
}

}  // namespace
}  // namespace parvela::engine::crypto
