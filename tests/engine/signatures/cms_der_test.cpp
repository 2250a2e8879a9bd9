/*
 * Pins the DER writer and reader to literal octets, without any outside tool. The writer tests
 * cover lengths, integers, signature and digest wrappers and set ordering; the reader tests cover
 * which encodings are accepted, how deep they may nest and where a list stops. Time parsing and
 * formatting are checked last, against fixed calendar values.
 */
#include "engine/signatures/cms_der.h"

#include <gtest/gtest.h>

#include <string>

namespace parvela::engine::cms {
namespace {

// Spaces are dropped first, so test data can be grouped by element. Digits are then taken in
// pairs, and a single one left at the end is ignored.
Bytes hex(std::string_view spaced) {
  std::string text;
  for (char c : spaced) {
    if (c != ' ') text += c;
  }
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(CmsDer, LengthsAndIntegers) {
  struct Case {
    std::size_t size;
    Bytes header;
  };
  // The sizes sit on the edges of the length forms: 127 is the last that fits in one octet, 128
  // needs 81 80, 256 needs two length octets, and 70000 is 0x011170 and needs three.
  const Case cases[] = {{0, {0x04, 0x00}}, {127, {0x04, 0x7F}}, {128, {0x04, 0x81, 0x80}},
                        {255, {0x04, 0x81, 0xFF}}, {256, {0x04, 0x82, 0x01, 0x00}},
                        {70000, {0x04, 0x83, 0x01, 0x11, 0x70}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes out = encode_tlv(0x04, Bytes(c.size, 0xAB));
    // Must hold before the header is sliced off below, or the iterators could run past the end.
    ASSERT_EQ(out.size(), c.header.size() + c.size);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.header.size())), c.header);
    auto back = read_tlv(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->contents.size(), c.size);
    // size() counts the header too: 128 octets of contents make an element of 131.
    EXPECT_EQ(back->size(), out.size());
  }

  struct IntCase {
    Bytes in;
    Bytes want;
  };
  // Leading zeros are stripped, then one 00 is put back if the top bit is set, since the value
  // would otherwise read as negative. So 00 00 80 01 becomes 00 80 01, and empty input encodes
  // zero.
  const IntCase ints[] = {{{}, hex("020100")},
                          {{0, 0, 0}, hex("020100")},
                          {{0, 0x7F}, hex("02017F")},
                          {{0x80}, hex("02020080")},
                          {{0, 0, 0x80, 1}, hex("0203008001")},
                          {{0x12, 0x34}, hex("02021234")}};
  for (const IntCase& c : ints) EXPECT_EQ(encode_unsigned_integer(c.in), c.want);
}

TEST(CmsDer, EcdsaRawToDerAndDigestInfo) {
  Bytes raw(64, 0x11);
  // Sets the top bit of r, the first half, so that only r needs a padding octet.
  raw[0] = 0x80;
  auto der = ecdsa_raw_to_der(raw);
  ASSERT_TRUE(der);
  // SEQUENCE { INTEGER 00 80 11.. (33 octets), INTEGER 11.. (32 octets) }
  EXPECT_EQ((*der)[0], 0x30);
  // The total is 69: a two-octet header plus 33 octets for r, and the same header plus 32 for s.
  EXPECT_EQ((*der)[1], 2 + 33 + 2 + 32);
  EXPECT_EQ((*der)[3], 33);
  EXPECT_EQ((*der)[4], 0x00);
  EXPECT_EQ((*der)[5], 0x80);

  Bytes zero_r(64, 0x01);
  std::fill(zero_r.begin(), zero_r.begin() + 32, std::uint8_t{0});
  auto der2 = ecdsa_raw_to_der(zero_r);
  ASSERT_TRUE(der2);
  // Skips the two-octet SEQUENCE header; an all-zero r shrinks to the one-octet integer 0.
  EXPECT_EQ(Bytes(der2->begin() + 2, der2->begin() + 5), hex("020100"));

  // Zero is even but is refused as well, as there is no r or s to take from it.
  for (std::size_t size : {0u, 63u}) {
    auto bad = ecdsa_raw_to_der(Bytes(size, 1));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "ECDSA signature must be an even-length r||s pair");
  }

  const Bytes digest(32, 0xEE);
  Bytes want = hex("3031300D060960864801650304020105000420");
  want.insert(want.end(), digest.begin(), digest.end());
  EXPECT_EQ(digest_info_sha256(digest), want);
  // The ECDSA identifier has no parameters at all, while the RSA one ends in an explicit NULL (05
  // 00), hence lengths 0A and 0D.
  EXPECT_EQ(algorithm_identifier(oid::kEcdsaWithSha256), hex("300A06082A8648CE3D040302"));
  EXPECT_EQ(algorithm_identifier_with_null(oid::kRsaEncryption), hex("300D06092A864886F70D0101010500"));
}

TEST(CmsDer, SetOfSortsLikeDer) {
  // Octet order as unsigned values, a prefix before the longer encoding,
  // equal encodings kept.
  const Bytes set = encode_set_of({hex("0402FF00"), hex("040180"), hex("0402FF"), hex("040101"), hex("040180")});
  // Comparing as signed characters would put 80 before 01. The elements are ordered purely as
  // octets: 0402FF is not even a complete element and serves only as a prefix of 0402FF00.
  EXPECT_EQ(set, hex("3110" "040101" "040180" "040180" "0402FF" "0402FF00"));
}

TEST(CmsDer, ReaderRules) {
  // Indefinite length: contents end before the two zero octets.
  const Bytes indefinite = hex("3080 0401AA 3080 0500 0000 0000 FF");
  auto e = read_tlv(indefinite);
  ASSERT_TRUE(e);
  // The element takes 13 of the 14 octets: 2 of header, 9 of contents and 2 of end marker. The
  // trailing FF is not part of it.
  EXPECT_EQ(e->size(), indefinite.size() - 1);
  EXPECT_EQ(e->contents.size(), 3u + 6u);
  // The inner indefinite element, with its own end marker, counts as one.
  EXPECT_EQ(read_elements(e->contents).size(), 2u);
  EXPECT_EQ(raw_element_bytes(*e), Bytes(indefinite.begin(), indefinite.end() - 1));

  // The five-octet length encodes 1 and its one content octet is there, so it is the number of
  // length octets that gets it refused.
  const Bytes refused[] = {
      hex("30"),          // too short
      hex("1F0100"),      // multi-octet tag
      hex("0480"),        // indefinite primitive
      hex("3080 0401AA"), // no end-of-contents
      hex("0485 0000000001 00"),  // five length octets
      hex("0403 AABB"),   // contents past the end
  };
  for (const Bytes& b : refused) EXPECT_FALSE(read_tlv(b)) << b.size();

  // Depth: 33 or more refused; indefinite lengths only to 31.
  EXPECT_TRUE(read_tlv(hex("0400"), 32));
  EXPECT_FALSE(read_tlv(hex("0400"), 33));
  EXPECT_TRUE(read_tlv(hex("30800000"), 31));
  EXPECT_FALSE(read_tlv(hex("30800000"), 32));
  // Nested indefinite lengths deeper than the limit give nothing instead of
  // exhausting the stack.
  Bytes deep;
  // The 40 levels are properly closed, so only the depth limit can cause the refusal.
  for (int i = 0; i < 40; ++i) deep.insert(deep.end(), {0x30, 0x80});
  for (int i = 0; i < 40; ++i) deep.insert(deep.end(), {0x00, 0x00});
  EXPECT_FALSE(read_tlv(deep));

  // A list stops at end-of-contents or at an unreadable element.
  EXPECT_EQ(read_elements(hex("0500 0500 0000 0500")).size(), 2u);
  // The second element claims five octets and has one; the element read before it is kept.
  EXPECT_EQ(read_elements(hex("0500 04 05 AA")).size(), 1u);
}

TEST(CmsDer, Times) {
  struct Case {
    std::uint8_t tag;
    std::string_view text;
    std::optional<CivilTime> want;
  };
  // Two-digit years up to 49 fall in the 2000s and from 50 in the 1900s. Seconds are required,
  // fractions are dropped, and the +0100 case keeps its written 07:05. Tags other than the two
  // time types give nothing.
  const Case cases[] = {
      {0x17, "491231235959Z", CivilTime{2049, 12, 31, 23, 59, 59}},
      {0x17, "500101000000Z", CivilTime{1950, 1, 1, 0, 0, 0}},
      {0x18, "20500101000000Z", CivilTime{2050, 1, 1, 0, 0, 0}},
      {0x17, "260309070500+0100", CivilTime{2026, 3, 9, 7, 5, 0}},
      {0x18, "20260309070500.123Z", CivilTime{2026, 3, 9, 7, 5, 0}},
      {0x17, "261309070500Z", CivilTime{2026, 13, 9, 7, 5, 0}},  // kept as written
      {0x17, "2603090705Z", std::nullopt},
      {0x17, "26030907050aZ", std::nullopt},
      {0x17, "2603090+0500Z", std::nullopt},
      {0x18, "202603090705Z", std::nullopt},
      {0x04, "260309070500Z", std::nullopt},
      {0x17, "26030907050\xFF", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_asn1_time(c.tag, as_bytes(c.text)), c.want);
  }

  struct UnixCase {
    std::int64_t seconds;
    std::string_view want;
  };
  // Second -1 must round down to the previous day, not toward zero. 3723 seconds are 1 hour, 2
  // minutes and 3 seconds, here on a leap day. The last two are the ends of the four-digit year
  // range.
  const UnixCase unix_cases[] = {{0, "1970-01-01T00:00:00Z"},
                                 {-1, "1969-12-31T23:59:59Z"},
                                 {951782400 + 3723, "2000-02-29T01:02:03Z"},
                                 {1773039900, "2026-03-09T07:05:00Z"},
                                 {-62135596800, "0001-01-01T00:00:00Z"},
                                 {253402300799, "9999-12-31T23:59:59Z"}};
  for (const UnixCase& c : unix_cases) EXPECT_EQ(format_civil_time(civil_from_unix(c.seconds)), c.want);
  EXPECT_LT((CivilTime{2026, 3, 9, 7, 5, 0}), (CivilTime{2026, 3, 9, 7, 5, 1}));
}

}  // namespace
}  // namespace parvela::engine::cms
