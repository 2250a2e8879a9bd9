// Fuzzes the stream filters. The first byte picks what runs, the rest is the
// data (some modes take a few more bytes of parameters first). Decoders run
// with a small output limit so bombs cost little time; the flate round trip
// and the predictor's length rules are checked, not just run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "engine/syntax/filters.h"
#include "engine/syntax/object.h"
#include "tests/fuzz/fuzz_main.h"

namespace {

using parvela::engine::ByteSpan;
using parvela::engine::Bytes;
using parvela::engine::Dictionary;
using parvela::engine::Object;
using parvela::engine::PredictorParams;
namespace eng = parvela::engine;

constexpr std::size_t kFuzzLimit = 1 << 20;

constexpr std::string_view kNames[] = {
    "FlateDecode", "LZWDecode", "ASCIIHexDecode", "ASCII85Decode", "RunLengthDecode",
    "DCTDecode",   "Crypt",     "JBIG2Decode",    "flatedecode",   "",
};

constexpr std::uint64_t kSizes[] = {0, 1, 2, 3, 4, 7, 8, 16, 255, 4096, std::uint64_t{1} << 31,
                                    std::uint64_t{1} << 62, ~std::uint64_t{0}};

std::uint64_t pick_size(std::uint8_t b) {
  return b & 0x80 ? kSizes[b % std::size(kSizes)] : b & 0x7F;
}

// Takes `n` parameter bytes off the front; missing ones read as zero.
struct Params {
  ByteSpan data;
  std::uint8_t take() {
    if (data.empty()) return 0;
    const std::uint8_t b = data[0];
    data = data.subspan(1);
    return b;
  }
};

void check_predictor(ByteSpan data, Params& p) {
  PredictorParams params;
  params.predictor = static_cast<std::int8_t>(p.take());
  params.colors = pick_size(p.take());
  params.bits_per_component = pick_size(p.take());
  params.columns = pick_size(p.take());
  data = p.data;
  const Bytes out = eng::apply_predictor(data, params);
  // Never longer than its input: PNG drops tags, the rest keep the length.
  if (out.size() > data.size()) std::abort();
}

void check_flate_round_trip(ByteSpan data) {
  const auto encoded = eng::flate_encode(data);
  if (!encoded) std::abort();
  const auto decoded = eng::flate_decode(*encoded);
  if (!decoded || !std::equal(decoded->begin(), decoded->end(), data.begin(), data.end())) std::abort();
}

void run_step(Params& p) {
  Dictionary parms;
  const std::uint8_t mask = p.take();
  const auto value = [&p]() {
    const std::uint8_t b = p.take();
    // Now and then a real number, which must be ignored like a missing entry.
    if (b == 0xFF) return Object::real(2.0);
    return Object::integer(static_cast<std::int64_t>(pick_size(b)) - 1);
  };
  if (mask & 1) parms.set("Predictor", value());
  if (mask & 2) parms.set("Colors", value());
  if (mask & 4) parms.set("BitsPerComponent", value());
  if (mask & 8) parms.set("Columns", value());
  if (mask & 16) parms.set("EarlyChange", value());
  const std::string_view name = kNames[p.take() % 2];  // Flate or LZW
  (void)eng::decode_filter_step(name, p.data, mask & 32 ? nullptr : &parms);
}

// The whole harness; the unit tests replay kept inputs through it.
int filters_fuzz_one(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = bytes[0];
  Params p{ByteSpan(bytes + 1, size - 1)};
  switch (selector % 8) {
    case 0:
    case 1:
      (void)eng::decode_filter(kNames[(selector >> 3) % std::size(kNames)], p.data, kFuzzLimit);
      break;
    case 2:
      (void)eng::lzw_decode(p.data, (selector >> 3) & 1, kFuzzLimit);
      break;
    case 3:
      (void)eng::decode_filter("FlateDecode", p.data, kFuzzLimit);
      break;
    case 4:
      check_predictor(p.data, p);
      break;
    case 5:
      check_flate_round_trip(p.data);
      break;
    case 6:
      run_step(p);
      break;
    case 7:
      (void)eng::encode_for_filter(kNames[(selector >> 3) % std::size(kNames)], p.data);
      break;
  }
  return 0;
}

}  // namespace

PARVELA_FUZZ_MAIN(filters_fuzz_one)
