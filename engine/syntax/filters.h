// Stream filters: decoding one named filter at a time, predictors, and
// Flate compression. Works on byte buffers alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

// The most bytes one decoding step may produce (a result of exactly this size
// is allowed). Guards against decompression bombs.
inline constexpr std::size_t kMaxDecodedBytes = 400'000'000;

struct PredictorParams {
  std::int64_t predictor = 1;
  std::uint64_t colors = 1;
  std::uint64_t bits_per_component = 8;
  std::uint64_t columns = 1;
};

// One filter by name (full names and inline-image abbreviations), without
// parameters. Image codecs and Crypt pass the data through unchanged.
Result<Bytes> decode_filter(std::string_view name, ByteSpan data);

// A zlib stream, else a raw deflate stream. A damaged or truncated zlib
// stream gives the bytes decoded before the fault (with a logged warning).
// Fails over the limit, or when the zlib attempt decoded nothing and the raw
// one failed too.
Result<Bytes> flate_decode(ByteSpan data);
// The same, for a caller that knows how many bytes to expect: the output is
// written into a buffer of that size (never more than the input could
// inflate to), which saves copying it. The result does not depend on the
// guess.
Result<Bytes> flate_decode(ByteSpan data, std::size_t expected_size);
Result<Bytes> lzw_decode(ByteSpan data, unsigned early_change);
// Undoes a TIFF or PNG predictor; never fails.
Bytes apply_predictor(ByteSpan data, const PredictorParams& params);
Result<Bytes> flate_encode(ByteSpan data);
Result<Bytes> encode_for_filter(std::string_view name, ByteSpan data);

// The predictor values of a DecodeParms dictionary; each taken only when it is
// a direct integer, colour, bit and column values below 2 becoming 1.
PredictorParams predictor_params_from(const Dictionary* decode_parms);

// One step of a filter chain with its DecodeParms (may be null): the filter,
// LZW's EarlyChange, and the predictor after Flate and LZW.
Result<Bytes> decode_filter_step(std::string_view name, ByteSpan data, const Dictionary* decode_parms);
Result<Bytes> decode_filter_step(std::string_view name, ByteSpan data, const Dictionary* decode_parms,
                                 std::size_t max_decoded_bytes);

// The expanding decoders with a smaller output limit than kMaxDecodedBytes,
// so the limit can be reached without committing hundreds of megabytes.
// The public calls above are these with kMaxDecodedBytes.
Result<Bytes> decode_filter(std::string_view name, ByteSpan data, std::size_t max_decoded_bytes);
Result<Bytes> lzw_decode(ByteSpan data, unsigned early_change, std::size_t max_decoded_bytes);

}  // namespace parvela::engine
