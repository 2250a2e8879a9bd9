// Placeholder until the filter module lands.
#include "engine/filters.h"

namespace parvela::engine {

// Whatever the name, the answer is an unsupported-filter error carrying it, and the data is not
// looked at.
Result<Bytes> decode_filter(std::string_view name, ByteSpan) {
  return std::unexpected(PdfError::unsupported_filter(std::string(name)));
}
Result<Bytes> flate_decode(ByteSpan) { return std::unexpected(PdfError::decompression("unavailable")); }
Result<Bytes> lzw_decode(ByteSpan, unsigned) { return std::unexpected(PdfError::decompression("unavailable")); }
// Returns a copy of the input, whatever the parameters say, so the caller gets bytes of its own.
Bytes apply_predictor(ByteSpan data, const PredictorParams&) { return Bytes(data.begin(), data.end()); }
Result<Bytes> flate_encode(ByteSpan) { return std::unexpected(PdfError::decompression("unavailable")); }
Result<Bytes> encode_for_filter(std::string_view name, ByteSpan) {
  return std::unexpected(PdfError::unsupported_filter(std::string(name)));
}
PredictorParams predictor_params_from(const Dictionary*) { return {}; }
// Drops the dictionary and goes through decode_filter, so both entry points fail with the same
// error.
Result<Bytes> decode_filter_step(std::string_view name, ByteSpan data, const Dictionary*) {
  return decode_filter(name, data);
}

}  // namespace parvela::engine
