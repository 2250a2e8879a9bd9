#include "engine/syntax/filters.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_support.h"

// The fuzz harness itself, without its libFuzzer entry point, so the kept
// crash inputs replay through exactly the code that found them.
#define PARVELA_FUZZ_NO_MAIN
#include "tests/fuzz/filters_fuzz.cpp"

namespace parvela::engine {
namespace {

using test::run_command;
using test::shell_quote;
using test::to_bytes;
using namespace std::string_view_literals;

Bytes hex_bytes(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Runs a python3 expression (zlib, base64 and binascii imported, the input
// bytes bound to `d`) and returns the bytes it evaluates to. The bytes travel
// through files: command lines are too short for them.
Bytes python_bytes(const std::string& expr, const Bytes& d = {}) {
  test::TempDir dir("filters-python");
  const auto in = dir.path() / "in";
  const auto out = dir.path() / "out";
  test::write_file(in, d);
  const std::string script = "import zlib, base64, binascii, sys\n"
                             "d = open(sys.argv[1], 'rb').read()\n"
                             "open(sys.argv[2], 'wb').write(" + expr + ")\n";
  const auto r = run_command("python3 -c " + shell_quote(script) + " " + shell_quote(in.string()) + " " +
                             shell_quote(out.string()));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return test::read_file(out);
}

std::string error_text(const Result<Bytes>& r) { return r ? std::string("<ok>") : r.error().display(); }

// Text that compresses but is not one repeated byte, so a cut stream still
// holds many complete deflate symbols.
Bytes sample_text(std::size_t lines) {
  std::string s;
  for (std::size_t i = 0; i < lines; ++i) s += fmt::format("{} {} Td (line {} of the page) Tj\n", i % 97, i * 7 % 113, i);
  return to_bytes(s);
}

// ------------------------------------------------------------- dispatch ---

TEST(DecodeFilter, PassesImageCodecsThroughAndRefusesUnknownNamesByteForByte) {
  const Bytes data = to_bytes("\x00\xFFraw"sv);
  for (std::string_view name : {"DCTDecode", "DCT", "JPXDecode", "CCITTFaxDecode", "CCF", "Crypt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(decode_filter(name, data), data);
  }
  for (std::string_view name : {"JBIG2Decode", "flatedecode", "", "Flate", "FlateDecode ", "AHX"}) {
    SCOPED_TRACE(name);
    const auto r = decode_filter(name, data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PdfError::unsupported_filter(std::string(name)));
  }
}

TEST(DecodeFilter, AbbreviationsMatchTheirFullNames) {
  struct Case { std::string_view full, abbreviation, data; };
  const Bytes flate = *flate_encode(to_bytes("abcabcabc"));
  const Case cases[] = {
      {"FlateDecode", "Fl", as_text(flate)},
      {"LZWDecode", "LZW", "\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01"},
      {"ASCIIHexDecode", "AHx", "61 62>"},
      {"ASCII85Decode", "A85", "87cURD]i,\"Ebo80~>"},
      {"RunLengthDecode", "RL", "\x02xyz\xFEq\x80"},
  };
  for (const auto& [full, abbreviation, data] : cases) {
    SCOPED_TRACE(full);
    const auto a = decode_filter(full, as_bytes(data));
    ASSERT_TRUE(a) << error_text(a);
    EXPECT_FALSE(a->empty());
    EXPECT_EQ(a, decode_filter(abbreviation, as_bytes(data)));
  }
}

// ---------------------------------------------------------------- Flate ---

TEST(FlateDecode, DecodesZlibAndRawDeflateMadeByPython) {
  if (!test::programs_or_skip({"python3"})) return;
  const Bytes text = sample_text(300);
  for (const char* expr : {"zlib.compress(d, 9)", "zlib.compress(d, 0)",
                           "(lambda c: c.compress(d) + c.flush())(zlib.compressobj(6, zlib.DEFLATED, -15))",
                           "zlib.compress(d) + b'trailing garbage after the stream'"}) {
    SCOPED_TRACE(expr);
    const auto r = flate_decode(python_bytes(expr, text));
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(*r, text);
  }
}

TEST(FlateDecode, BadDataGivesTheCombinedErrorWithBothDisplayTexts) {
  struct Case { std::string_view data, want; };
  const Case cases[] = {
      {"hello",
       "Decompression error: FlateDecode failed. Zlib: Decompression error: incorrect header check, "
       "Raw: Decompression error: invalid stored block lengths"},
      {"",
       "Decompression error: FlateDecode failed. Zlib: Decompression error: unexpected end of deflate stream, "
       "Raw: Decompression error: unexpected end of deflate stream"},
      // A valid zlib header and nothing more: nothing could be decoded.
      {"\x78\x9C",
       "Decompression error: FlateDecode failed. Zlib: Decompression error: unexpected end of deflate stream, "
       "Raw: Decompression error: unexpected end of deflate stream"},
  };
  for (const auto& [data, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(error_text(decode_filter("FlateDecode", as_bytes(data))), want);
  }
}

// Other readers show the content of a damaged stream up to the fault; a cut
// or corrupt stream keeps what was decoded instead of failing.
TEST(FlateDecode, TruncatedOrCorruptZlibStreamKeepsTheOutputBeforeTheFault) {
  if (!test::programs_or_skip({"python3"})) return;
  const Bytes text = sample_text(2000);
  const Bytes full = python_bytes("zlib.compress(d, 6)", text);
  ASSERT_GT(full.size(), 200u);
  for (const std::size_t cut : {full.size() - 1, full.size() - 4, full.size() / 2, full.size() / 5}) {
    SCOPED_TRACE(cut);
    const auto r = flate_decode(ByteSpan(full).first(cut));
    ASSERT_TRUE(r) << error_text(r);
    ASSERT_FALSE(r->empty());
    ASSERT_LE(r->size(), text.size());
    EXPECT_TRUE(std::equal(r->begin(), r->end(), text.begin()));
    if (cut >= full.size() - 4) {
      EXPECT_EQ(r->size(), text.size());  // only the checksum is missing
    }
  }
  Bytes bad_checksum = full;
  bad_checksum.back() ^= 0xFF;
  EXPECT_EQ(flate_decode(bad_checksum), text);

  Bytes corrupt = full;
  corrupt[full.size() / 2] ^= 0x55;
  const auto r = flate_decode(corrupt);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_FALSE(r->empty());
}

TEST(FlateDecode, OutputLimitIsExactAndWinsOverEveryFallback) {
  if (!test::programs_or_skip({"python3"})) return;
  EXPECT_EQ(kMaxDecodedBytes, 400'000'000u);
  // Sizes around the 64 KiB pieces the output grows by.
  for (const std::size_t n : {std::size_t{1000}, std::size_t{65536}, std::size_t{131072}, std::size_t{131073}}) {
    SCOPED_TRACE(n);
    const Bytes zeros(n, 0);
    const Bytes zlib = *flate_encode(zeros);
    const Bytes raw = python_bytes("(lambda c: c.compress(d) + c.flush())(zlib.compressobj(9, zlib.DEFLATED, -15))",
                                   zeros);
    const Bytes cut(zlib.begin(), zlib.end() - 4);  // no checksum: the zlib attempt would fail
    for (const Bytes* data : {&zlib, &raw, &cut}) {
      const auto exact = decode_filter("FlateDecode", *data, n);
      EXPECT_EQ(exact, zeros);
      // The buffer grows geometrically, but never past the limit.
      if (exact) {
        EXPECT_LE(exact->capacity(), n);
      }
      EXPECT_EQ(error_text(decode_filter("FlateDecode", *data, n - 1)),
                fmt::format("Decompression error: decoded stream exceeds {} bytes", n - 1));
    }
  }
}

// A caller's guess at the output size only places the output: every guess,
// right, short, far too large or absurd, gives what no guess gives, and a
// large guess for a small result does not keep its memory.
TEST(FlateDecode, ExpectedSizeChangesNothingButTheBuffer) {
  if (!test::programs_or_skip({"python3"})) return;
  const Bytes text = sample_text(3000);  // several 64 KiB pieces
  const Bytes zlib = *flate_encode(text);
  const Bytes raw = python_bytes("(lambda c: c.compress(d) + c.flush())(zlib.compressobj(6, zlib.DEFLATED, -15))", text);
  const Bytes inputs[] = {zlib, raw, Bytes(zlib.begin(), zlib.begin() + static_cast<std::ptrdiff_t>(zlib.size() / 2)),
                          *flate_encode(Bytes{}), to_bytes("not deflate at all")};
  const std::size_t n = text.size();
  const std::size_t guesses[] = {1, 1000, n - 1, n, n + 1, 10 * n, kMaxDecodedBytes, SIZE_MAX};
  for (const Bytes& input : inputs) {
    const auto plain = flate_decode(input);
    for (const std::size_t guess : guesses) {
      SCOPED_TRACE(fmt::format("input {} bytes, guess {}", input.size(), guess));
      const auto guided = flate_decode(input, guess);
      ASSERT_EQ(guided.has_value(), plain.has_value()) << error_text(guided);
      if (!plain) {
        EXPECT_EQ(error_text(guided), error_text(plain));
        continue;
      }
      EXPECT_TRUE(*guided == *plain);
      EXPECT_LE(guided->capacity(), 2 * guided->size() + 1);
    }
  }
}

TEST(FlateEncode, MatchesPythonZlibLevel6AndRoundTrips) {
  if (!test::programs_or_skip({"python3"})) return;
  for (const Bytes& data : {Bytes{}, to_bytes("x"), sample_text(500)}) {
    SCOPED_TRACE(data.size());
    const auto encoded = flate_encode(data);
    ASSERT_TRUE(encoded);
    ASSERT_GE(encoded->size(), 2u);
    EXPECT_EQ((*encoded)[0], 0x78);
    EXPECT_EQ(*encoded, python_bytes("zlib.compress(d, 6)", data)) << "zlib versions differ?";
    EXPECT_EQ(flate_decode(*encoded), data);
  }
}

// Output far larger than the input grows the buffer many times over; every
// byte must survive the moves, with the limit exact at that size too.
TEST(FlateDecode, LargeOutputSurvivesBufferGrowth) {
  Bytes data(5'000'000);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < data.size(); ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = (i % 7 == 0) ? static_cast<std::uint8_t>(x >> 24) : static_cast<std::uint8_t>(i / 4096);
  }
  const auto encoded = flate_encode(data);
  ASSERT_TRUE(encoded);
  const auto decoded = flate_decode(*encoded);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(*decoded == data);
  EXPECT_TRUE(decode_filter("FlateDecode", *encoded, data.size()));
  EXPECT_FALSE(decode_filter("FlateDecode", *encoded, data.size() - 1));
}

TEST(EncodeForFilter, OnlyFlateIsSupported) {
  const Bytes data = to_bytes("abc");
  EXPECT_EQ(encode_for_filter("FlateDecode", data), flate_encode(data));
  EXPECT_EQ(encode_for_filter("Fl", data), flate_encode(data));
  for (std::string_view name : {"LZWDecode", "", "ASCIIHexDecode", "flatedecode"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(encode_for_filter(name, data), std::unexpected(PdfError::unsupported_filter(std::string(name))));
  }
}

// ------------------------------------------------------------------ LZW ---

// Packs codes most significant bit first, widening as the decoder does.
class LzwWriter {
 public:
  explicit LzwWriter(unsigned early_change) : early_change_(early_change) {}
  void put(unsigned code, unsigned width) {
    for (unsigned i = width; i-- > 0;) {
      acc_ = static_cast<std::uint8_t>((acc_ << 1) | ((code >> i) & 1));
      if (++bits_ == 8) {
        out_.push_back(acc_);
        bits_ = 0;
      }
    }
  }
  Bytes finish() {
    if (bits_) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - bits_)));
    return out_;
  }
  // A plain LZW encoder that never clears: once 4096 codes exist the table
  // stays full. Leaves width() and next_code() as the decoder will have them.
  void put_codes(const Bytes& data) {
    std::map<std::pair<unsigned, std::uint8_t>, unsigned> table;
    put(256, width_);
    std::optional<unsigned> w;
    for (const std::uint8_t b : data) {
      if (!w) {
        w = b;
        continue;
      }
      if (auto it = table.find({*w, b}); it != table.end()) {
        w = it->second;
        continue;
      }
      emit(*w);
      if (own_next_ < 4096) table[{*w, b}] = own_next_++;
      w = b;
    }
    if (w) emit(*w);
  }
  Bytes encode(const Bytes& data) {
    put_codes(data);
    put(257, width_);
    return finish();
  }
  unsigned width() const { return width_; }
  unsigned next_code() const { return next_; }

 private:
  // The decoder adds an entry after every code but the first, so it runs
  // one entry behind the encoder's own table; the width follows the decoder.
  void emit(unsigned code) {
    put(code, width_);
    if (emitted_++ == 0 || next_ >= 4096) return;
    ++next_;
    if (width_ < 12 && next_ + early_change_ >= (1u << width_)) ++width_;
  }
  unsigned early_change_;
  unsigned next_ = 258;
  unsigned own_next_ = 258;
  unsigned emitted_ = 0;
  unsigned width_ = 9;
  Bytes out_;
  std::uint8_t acc_ = 0;
  unsigned bits_ = 0;
};

Bytes pseudo_random(std::size_t n, std::uint32_t seed, unsigned alphabet) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    out.push_back(static_cast<std::uint8_t>((seed >> 16) % alphabet));
  }
  return out;
}

TEST(LzwDecode, DecodesTheClassicExample) {
  // The well-known example: "-----A---B" as codes 256 45 258 258 65 259 66 257.
  const Bytes data = hex_bytes("800b6050220c0c8501");
  EXPECT_EQ(lzw_decode(data, 1), to_bytes("-----A---B"));
  // Without the end code (last byte dropped) the output is the same.
  EXPECT_EQ(lzw_decode(ByteSpan(data).first(data.size() - 1), 1), to_bytes("-----A---B"));
}

TEST(LzwDecode, RoundTripsThroughEveryWidthForBothEarlyChangeValues) {
  // 40,000 bytes over a small alphabet fill the table; a wide alphabet keeps
  // widths changing in mid stream.
  for (const unsigned alphabet : {3u, 40u, 256u}) {
    const Bytes data = pseudo_random(40'000, alphabet, alphabet);
    for (const unsigned early : {0u, 1u}) {
      SCOPED_TRACE(fmt::format("alphabet {} early {}", alphabet, early));
      const Bytes encoded = LzwWriter(early).encode(data);
      EXPECT_EQ(lzw_decode(encoded, early), data);
      EXPECT_NE(lzw_decode(encoded, 1 - early), data);
    }
  }
}

TEST(LzwDecode, BadCodesFailWithExactTexts) {
  struct Case { std::vector<unsigned> codes; std::string_view want; };
  const Case cases[] = {
      {{258}, "Decompression error: LZW: deferred code with no predecessor"},
      {{256, 65, 256, 258}, "Decompression error: LZW: deferred code with no predecessor"},
      {{65, 260}, "Decompression error: LZW: invalid code 260"},
      {{65, 66, 300}, "Decompression error: LZW: invalid code 300"},
  };
  for (const auto& [codes, want] : cases) {
    SCOPED_TRACE(want);
    LzwWriter w(1);
    for (const unsigned c : codes) w.put(c, 9);
    EXPECT_EQ(error_text(lzw_decode(w.finish(), 1)), want);
  }
}

TEST(LzwDecode, FullTableAddsNothingUntilAClearCode) {
  // 60,000 random bytes fill all 3,838 entries long before the end; the rest
  // is read as 12-bit codes of the full table. A clear code then starts over
  // at 9 bits, where 258 is the first new entry again.
  const Bytes data = pseudo_random(60'000, 7, 256);
  LzwWriter w(1);
  w.put_codes(data);
  ASSERT_EQ(w.next_code(), 4096u);
  ASSERT_EQ(w.width(), 12u);
  w.put(256, 12);
  for (const unsigned code : {65u, 66u, 258u, 257u}) w.put(code, 9);
  Bytes want = data;
  for (const char c : std::string_view("ABAB")) want.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(lzw_decode(w.finish(), 1), want);
}

TEST(LzwDecode, OutputLimitIsChecked) {
  const Bytes data(5000, 'a');
  const Bytes encoded = LzwWriter(1).encode(data);
  EXPECT_EQ(lzw_decode(encoded, 1, 5000), data);
  EXPECT_EQ(error_text(lzw_decode(encoded, 1, 4999)), "Decompression error: decoded stream exceeds 4999 bytes");
  EXPECT_EQ(error_text(decode_filter("LZWDecode", encoded, 10)), "Decompression error: decoded stream exceeds 10 bytes");
}

// ------------------------------------------------------- ASCII decoders ---

TEST(AsciiHexDecode, Cases) {
  struct Case { std::string_view in, want_hex, error; };
  const Case cases[] = {
      {"61 62 6", "616260", ""},
      {"4G", "", "Decompression error: Invalid hex digit: 0x47"},
      {"41>zz not hex", "41", ""},
      {"\t4\n1\x0C\r 4 2", "4142", ""},
      {"", "", ""},
      {"abCDef", "abcdef", ""},
      {"41\x00"sv, "", "Decompression error: Invalid hex digit: 0x00"},  // NUL is not white space
      {"4", "40", ""},
  };
  for (const auto& [in, want_hex, error] : cases) {
    SCOPED_TRACE(in);
    const auto r = decode_filter("ASCIIHexDecode", as_bytes(in));
    if (error.empty()) {
      EXPECT_EQ(r, hex_bytes(want_hex)) << error_text(r);
    } else {
      EXPECT_EQ(error_text(r), error);
    }
  }
}

TEST(AsciiHexDecode, DecodesPythonHexlify) {
  if (!test::programs_or_skip({"python3"})) return;
  const Bytes data = pseudo_random(1000, 3, 256);
  const Bytes hex = python_bytes("binascii.hexlify(d, b' ', 3) + b'>'", data);
  EXPECT_EQ(decode_filter("AHx", hex), data);
}

TEST(Ascii85Decode, Cases) {
  struct Case { std::string_view in, want_hex, error; };
  const Case cases[] = {
      {"z~>", "00000000", ""},
      {"!!!!z", "", "Decompression error: Invalid ASCII85 character: 0x7A"},
      {"~x", "", "Decompression error: Invalid ASCII85 character: 0x7E"},
      {"87cUR~", "", "Decompression error: Invalid ASCII85 character: 0x7E"},
      {"87cURD]i,\"Ebo80~>ignored", "48656c6c6f20576f726c6421", ""},  // "Hello World!"
      {"87cURD", "48656c6c", ""},  // a final group of one digit is dropped
      {"87cURD]", "48656c6c6f", ""},
      {"8 7\ncU\tR", "48656c6c", ""},
      {"s8W-!", "ffffffff", ""},
      {"uuuuu", "08780ec4", ""},  // above 2^32, wraps
      {"v", "", "Decompression error: Invalid ASCII85 character: 0x76"},
      {"!!!!\x00"sv, "", "Decompression error: Invalid ASCII85 character: 0x00"},
      {"", "", ""},
  };
  for (const auto& [in, want_hex, error] : cases) {
    SCOPED_TRACE(in);
    const auto r = decode_filter("ASCII85Decode", as_bytes(in));
    if (error.empty()) {
      EXPECT_EQ(r, hex_bytes(want_hex)) << error_text(r);
    } else {
      EXPECT_EQ(error_text(r), error);
    }
  }
}

TEST(Ascii85Decode, DecodesPythonA85EncodeOfEveryTailLength) {
  if (!test::programs_or_skip({"python3"})) return;
  // One python run encodes every piece; "|" separates them ("|" is not an
  // ASCII85 digit).
  Bytes all;
  std::vector<Bytes> pieces;
  std::string lengths;
  for (std::size_t n = 0; n < 12; ++n) {
    Bytes data = pseudo_random(n * 7, static_cast<std::uint32_t>(n), 256);
    if (n % 3 == 0) data.insert(data.begin(), 4, 0);  // a 'z' group
    lengths += fmt::format("{},", data.size());
    all.insert(all.end(), data.begin(), data.end());
    pieces.push_back(std::move(data));
  }
  const Bytes encoded = python_bytes(
      "b'|'.join(base64.a85encode(d[sum(L[:i]):sum(L[:i + 1])], wrapcol=20) + b'~>' for i in range(len(L)))"
      " if (L := [" + lengths + "]) else b''", all);
  std::size_t start = 0;
  for (const Bytes& want : pieces) {
    SCOPED_TRACE(want.size());
    const auto bar = std::find(encoded.begin() + start, encoded.end(), '|');
    const std::size_t end = bar - encoded.begin();
    EXPECT_EQ(decode_filter("A85", ByteSpan(encoded).subspan(start, end - start)), want);
    start = std::min(end + 1, encoded.size());
  }
}

// ------------------------------------------------------------ RunLength ---

TEST(RunLengthDecode, Cases) {
  struct Case { std::string_view in, want_hex; };
  const Case cases[] = {
      {"\x02" "abc\xFE" "z\x80", "616263 7a7a7a"},
      {"\x00" "a\x80" "\x00" "b"sv, "61"},         // 128 ends even with more data
      {"\x04" "ab", ""},                          // an incomplete literal run is dropped
      {"\x01" "ab\x05" "xy", "6162"},
      {"\xFF", ""},                               // a repeat with no byte
      {"", ""},
  };
  for (const auto& [in, want_hex] : cases) {
    SCOPED_TRACE(want_hex);
    std::string compact;
    for (char c : want_hex) if (c != ' ') compact += c;
    EXPECT_EQ(decode_filter("RunLengthDecode", as_bytes(in)), hex_bytes(compact));
  }
  EXPECT_EQ(error_text(decode_filter("RL", as_bytes("\x81q"), 127)), "Decompression error: decoded stream exceeds 127 bytes");
  EXPECT_EQ(decode_filter("RL", as_bytes("\x81q"), 128), Bytes(128, 'q'));
}

// ----------------------------------------------------------- Predictors ---

TEST(ApplyPredictor, Cases) {
  struct Case {
    std::string_view name;
    PredictorParams params;
    std::string_view in_hex, want_hex;
  };
  // PNG expectations were computed with a separate python3 implementation of
  // the PNG unfilter rules.
  const Case cases[] = {
      {"png tags 0-4 and 7", {12, 1, 8, 4},
       "000a141e28" "0105fa0304" "0201020304" "0364c83207" "04090807fa" "0701020304",
       "0a141e2805ff02060601050a67fcb26570040b0501020304"},
      {"png bpp 2", {15, 2, 8, 2}, "0101020304" "04c8643219" "03ffffffff", "01020406c966fb7f6332ae57"},
      {"png colors 3 with two leftover bytes", {10, 3, 8, 1}, "07010203" "02010101" "0905", "01020302030405"},
      {"png one leftover byte dropped", {10, 3, 8, 1}, "07010203" "09", "010203"},
      {"png 1-bit rows", {11, 1, 1, 10}, "018001" "020101", "80818182"},
      {"png no complete row", {12, 1, 8, 100}, "02aabb", "aabb"},
      {"png huge columns saturate", {12, ~0ULL, ~0ULL, ~0ULL}, "020102", "0102"},
      // TIFF: each byte adds the one `colors` places back, within its row.
      {"tiff", {2, 2, 8, 3}, "010203040506" "0a1401010101" "070809", "01020406090c" "0a140b150c16" "070810"},
      {"tiff 16 bit unchanged", {2, 1, 16, 2}, "01020304", "01020304"},
      {"none", {1, 1, 8, 1}, "00010203", "00010203"},
      {"negative predictor", {-5, 1, 8, 1}, "00010203", "00010203"},
      {"zero columns", {12, 1, 8, 0}, "00010203", "00010203"},
      {"zero colors", {2, 0, 8, 1}, "00010203", "00010203"},
  };
  for (const auto& [name, params, in_hex, want_hex] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(apply_predictor(hex_bytes(in_hex), params), hex_bytes(want_hex));
  }
}

TEST(PredictorParamsFrom, TakesDirectIntegersAndRaisesSmallValuesToOne) {
  Dictionary d;
  EXPECT_EQ(predictor_params_from(nullptr).predictor, 1);
  d.set("Predictor", Object::integer(12));
  d.set("Colors", Object::integer(0));
  d.set("BitsPerComponent", Object::real(16));
  d.set("Columns", Object::integer(-3));
  auto p = predictor_params_from(&d);
  EXPECT_EQ(p.predictor, 12);
  EXPECT_EQ(p.colors, 1u);
  EXPECT_EQ(p.bits_per_component, 8u);
  EXPECT_EQ(p.columns, 1u);
  d.set("Predictor", Object::reference(ObjectId{5, 0}));
  d.set("Colors", Object::integer(3));
  d.set("BitsPerComponent", Object::integer(4));
  d.set("Columns", Object::integer(640));
  p = predictor_params_from(&d);
  EXPECT_EQ(p.predictor, 1);
  EXPECT_EQ(p.colors, 3u);
  EXPECT_EQ(p.bits_per_component, 4u);
  EXPECT_EQ(p.columns, 640u);
}

// ---------------------------------------------------------- Filter step ---

TEST(DecodeFilterStep, AppliesEarlyChangeAndThePredictorOnlyWhereTheyBelong) {
  if (!test::programs_or_skip({"python3"})) return;
  // Rows of 3 bytes under the PNG Up tag, compressed by python's zlib.
  const Bytes rows = hex_bytes("02010203" "02010101");
  const Bytes plain = hex_bytes("010203" "020304");
  const Bytes flate = python_bytes("zlib.compress(d)", rows);
  Dictionary png;
  png.set("Predictor", Object::integer(12));
  png.set("Columns", Object::integer(3));
  EXPECT_EQ(decode_filter_step("FlateDecode", flate, &png), plain);
  EXPECT_EQ(decode_filter_step("Fl", flate, &png), plain);
  EXPECT_EQ(decode_filter_step("FlateDecode", flate, nullptr), rows);
  // Other filters never get a predictor.
  const Bytes hex = to_bytes("0201020302010101>");
  EXPECT_EQ(decode_filter_step("ASCIIHexDecode", hex, &png), rows);

  const Bytes text = pseudo_random(3000, 11, 30);
  const Bytes early0 = LzwWriter(0).encode(text);
  Dictionary lzw;
  lzw.set("EarlyChange", Object::integer(0));
  EXPECT_EQ(decode_filter_step("LZWDecode", early0, &lzw), text);
  EXPECT_EQ(decode_filter_step("LZW", early0, &lzw), text);
  EXPECT_NE(decode_filter_step("LZWDecode", early0, nullptr), text);
  // Only a direct 0 or 1 counts; anything else means 1.
  const Bytes early1 = LzwWriter(1).encode(text);
  for (const Object& v : {Object::integer(2), Object::integer(-1), Object::real(0), Object::name("0")}) {
    lzw.set("EarlyChange", v);
    EXPECT_EQ(decode_filter_step("LZWDecode", early1, &lzw), text);
  }
  // LZW then TIFF predictor.
  Dictionary tiff;
  tiff.set("Predictor", Object::integer(2));
  tiff.set("Colors", Object::integer(1));
  tiff.set("Columns", Object::integer(3));
  EXPECT_EQ(decode_filter_step("LZWDecode", LzwWriter(1).encode(hex_bytes("010101" "050505")), &tiff),
            hex_bytes("010203" "050a0f"));
  // Errors pass through unchanged.
  EXPECT_EQ(decode_filter_step("JBIG2Decode", rows, &png),
            std::unexpected(PdfError::unsupported_filter("JBIG2Decode")));
}

// ------------------------------------------------------ Fuzz regressions ---

TEST(FiltersFuzzRegressions, KeptInputsReplayCleanly) {
  EXPECT_GT(test::replay_fuzz_fixtures("filters", filters_fuzz_one), 0u);
}

}  // namespace
}  // namespace parvela::engine
