#include "engine/syntax/filters.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "engine/syntax/log.h"
#include "engine/syntax/strings.h"

namespace parvela::engine {

namespace {

constexpr std::string_view kLogTarget = "parvela::engine::filters";

// Inflate output is pulled in pieces of this size; a piece is committed only
// after checking it against the output limit.
constexpr std::size_t kInflateChunk = 64 * 1024;
// zlib counts input in 32-bit units; longer inputs are fed in slices.
constexpr std::size_t kZlibInputSlice = std::size_t{1} << 30;

PdfError limit_error(std::size_t limit) {
  return PdfError::decompression(fmt::format("decoded stream exceeds {} bytes", limit));
}

// ---------------------------------------------------------------- Flate ---

enum class Wrapper { Zlib, Raw };

struct InflateOutcome {
  Bytes out;                       // everything decoded, also before a fault
  std::optional<PdfError> error;   // absent on success
  bool hit_limit = false;
};

// Owns a z_stream for inflating; ends it on every path.
class Inflater {
 public:
  explicit Inflater(Wrapper wrapper) {
    ok_ = inflateInit2(&stream_, wrapper == Wrapper::Zlib ? MAX_WBITS : -MAX_WBITS) == Z_OK;
  }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

std::string zlib_error_text(const z_stream& s, int rc) {
  if (s.msg) return s.msg;
  if (rc == Z_NEED_DICT) return "preset dictionary needed";
  if (rc == Z_BUF_ERROR) return "unexpected end of deflate stream";
  return zError(rc);
}

// Points zlib at the next slice of `data` once it has used up the last one.
void feed(z_stream& s, ByteSpan data, std::size_t& fed) {
  if (s.avail_in != 0 || fed >= data.size()) return;
  const std::size_t n = std::min(data.size() - fed, kZlibInputSlice);
  // zlib never writes through next_in; its API just lacks the const.
  s.next_in = const_cast<Bytef*>(data.data() + fed);
  s.avail_in = static_cast<uInt>(n);
  fed += n;
}

// Output capacity grows geometrically from a guess based on the input, and
// never past the limit.
std::size_t grown_capacity(std::size_t capacity, std::size_t input, std::size_t limit) {
  constexpr std::size_t kFirstGuessMin = 1024;
  const std::size_t want = capacity == 0 ? std::clamp(std::min(input, kInflateChunk) * 4, kFirstGuessMin, kInflateChunk)
                                         : capacity * 2;
  return std::min(limit, want);
}

// Deflate cannot expand data by more than this (a run of 258 bytes costs
// at least two bits), so no stream needs more output room than its input
// times this, whatever size its owner declares.
constexpr std::size_t kMaxInflateRatio = 1032;

// Inflate output in memory that is neither cleared nor copied as it grows:
// realloc moves large blocks by remapping their pages. The bytes are copied
// once, into the result, when inflating ends. When the caller knows how
// much to expect (an image's rows), the output goes straight into the
// result instead, cleared once and never copied while the guess holds.
class InflateBuffer {
 public:
  explicit InflateBuffer(std::size_t expected) {
    if (expected == 0) return;
    sized_ = true;
    result_.resize(expected);
  }
  ~InflateBuffer() { std::free(data_); }
  InflateBuffer(const InflateBuffer&) = delete;
  InflateBuffer& operator=(const InflateBuffer&) = delete;
  std::uint8_t* data() { return sized_ ? result_.data() : data_; }
  std::size_t capacity() const { return sized_ ? result_.size() : capacity_; }
  bool grow(std::size_t capacity) {
    if (sized_) {
      result_.resize(capacity);
      return true;
    }
    void* p = std::realloc(data_, std::max<std::size_t>(capacity, 1));
    if (p == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(p);
    capacity_ = capacity;
    return true;
  }
  // The first `size` bytes; the buffer is spent.
  Bytes take(std::size_t size) {
    if (!sized_) return size == 0 ? Bytes{} : Bytes(data_, data_ + size);
    result_.resize(size);
    // A guess far above what came out would hold on to the difference.
    if (result_.capacity() / 2 > size) result_.shrink_to_fit();
    return std::move(result_);
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
  bool sized_ = false;
  Bytes result_;
};

// Inflates `data` in pieces of at most kInflateChunk, each checked against
// the limit before memory is committed. At the limit a one-byte probe tells
// a stream that ends exactly there from one that would go on.
InflateOutcome inflate_all(ByteSpan data, Wrapper wrapper, std::size_t limit, std::size_t expected) {
  InflateOutcome r;
  Inflater inflater(wrapper);
  if (!inflater.ok()) {
    r.error = PdfError::decompression("inflate initialisation failed");
    return r;
  }
  z_stream& s = inflater.stream();
  const std::size_t most = data.size() > limit / kMaxInflateRatio ? limit : data.size() * kMaxInflateRatio;
  InflateBuffer buffer(std::min(expected, most));
  std::size_t fed = 0;
  std::size_t produced = 0;
  int rc = Z_OK;
  for (;;) {
    feed(s, data, fed);
    if (produced == buffer.capacity() && produced < limit &&
        !buffer.grow(grown_capacity(buffer.capacity(), data.size(), limit))) {
      r.error = PdfError::decompression("out of memory while inflating");
      break;
    }
    const std::size_t room = std::min({kInflateChunk, limit - produced, buffer.capacity() - produced});
    std::uint8_t probe = 0;
    s.next_out = room > 0 ? buffer.data() + produced : &probe;
    s.avail_out = room > 0 ? static_cast<uInt>(room) : 1;
    const uInt avail_before = s.avail_out;
    rc = inflate(&s, Z_NO_FLUSH);
    const std::size_t got = avail_before - s.avail_out;
    if (room == 0 && got > 0) {
      r.error = limit_error(limit);
      r.hit_limit = true;
      break;
    }
    produced += got;
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR, or Z_OK with room left, means zlib wants more input.
    const bool wants_input = rc == Z_BUF_ERROR || (rc == Z_OK && s.avail_out > 0);
    const bool input_left = s.avail_in > 0 || fed < data.size();
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || (wants_input && !input_left)) {
      r.error = PdfError::decompression(zlib_error_text(s, rc == Z_OK ? Z_BUF_ERROR : rc));
      break;
    }
  }
  r.out = buffer.take(produced);
  return r;
}

Result<Bytes> flate_decode_limited(ByteSpan data, std::size_t limit, std::size_t expected = 0) {
  InflateOutcome zlib = inflate_all(data, Wrapper::Zlib, limit, expected);
  if (!zlib.error) return std::move(zlib.out);
  if (zlib.hit_limit) return std::unexpected(std::move(*zlib.error));

  InflateOutcome raw = inflate_all(data, Wrapper::Raw, limit, expected);
  if (!raw.error) return std::move(raw.out);
  if (raw.hit_limit) return std::unexpected(std::move(*raw.error));

  // A stream cut short or damaged part way still carries the pages' content
  // up to the fault; other readers show it, and so do we. Only output of the
  // zlib attempt counts: its header check makes it real Flate data, whereas a
  // raw decode of bytes that are not deflate at all yields plausible garbage.
  if (!zlib.out.empty()) {
    if (log::enabled(kLogTarget, log::Level::Warn)) {
      log::warn(kLogTarget, fmt::format("FlateDecode: {}; keeping the {} bytes decoded before the fault",
                                        zlib.error->display(), zlib.out.size()));
    }
    return std::move(zlib.out);
  }
  return std::unexpected(PdfError::decompression(
      fmt::format("FlateDecode failed. Zlib: {}, Raw: {}", zlib.error->display(), raw.error->display())));
}

// ------------------------------------------------------------------ LZW ---

constexpr unsigned kLzwClear = 256;
constexpr unsigned kLzwEnd = 257;
constexpr unsigned kLzwFirstCode = 258;
constexpr unsigned kLzwTableSize = 4096;

// Reads codes most significant bit first.
class BitReader {
 public:
  explicit BitReader(ByteSpan data) : data_(data) {}
  std::optional<unsigned> read(unsigned width) {
    while (held_ < width) {
      if (pos_ >= data_.size()) return std::nullopt;
      bits_ = (bits_ << 8) | data_[pos_++];
      held_ += 8;
    }
    held_ -= width;
    const unsigned v = static_cast<unsigned>(bits_ >> held_) & ((1u << width) - 1);
    bits_ &= (std::uint64_t{1} << held_) - 1;
    return v;
  }

 private:
  ByteSpan data_;
  std::size_t pos_ = 0;
  std::uint64_t bits_ = 0;
  unsigned held_ = 0;
};

// Strings are kept as (prefix code, last byte) chains, so adding an entry
// costs no allocation; a string is written back to front into the output.
class LzwTable {
 public:
  LzwTable() {
    for (unsigned c = 0; c < 256; ++c) {
      const auto b = static_cast<std::uint8_t>(c);
      entries_[c] = {0, b, b, 1};
    }
  }
  std::uint16_t length(unsigned code) const { return entries_[code].length; }
  std::uint8_t first(unsigned code) const { return entries_[code].first; }
  void add(unsigned code, unsigned prefix, std::uint8_t last) {
    entries_[code] = {static_cast<std::uint16_t>(prefix), last, entries_[prefix].first,
                      static_cast<std::uint16_t>(entries_[prefix].length + 1)};
  }
  // Writes the string of `code` into out[at, at + length).
  void write(unsigned code, Bytes& out, std::size_t at) const {
    std::size_t i = at + entries_[code].length;
    for (;;) {
      const Entry& e = entries_[code];
      out[--i] = e.last;
      if (e.length == 1) break;
      code = e.prefix;
    }
  }

 private:
  struct Entry {
    std::uint16_t prefix;
    std::uint8_t last;
    std::uint8_t first;
    std::uint16_t length;
  };
  std::array<Entry, kLzwTableSize> entries_{};
};

Result<Bytes> lzw_decode_limited(ByteSpan data, unsigned early_change, std::size_t limit) {
  Bytes out;
  LzwTable table;
  BitReader in(data);
  unsigned next_code = kLzwFirstCode;
  unsigned width = 9;
  // No previous string at the start and after a clear code.
  constexpr unsigned kNone = kLzwTableSize;
  unsigned previous = kNone;
  for (;;) {
    const auto code = in.read(width);
    if (!code || *code == kLzwEnd) break;
    if (*code == kLzwClear) {
      next_code = kLzwFirstCode;
      width = 9;
      previous = kNone;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t first = 0;
    if (*code < next_code) {
      length = table.length(*code);
      first = table.first(*code);
    } else if (*code == next_code) {
      if (previous == kNone) {
        return std::unexpected(PdfError::decompression("LZW: deferred code with no predecessor"));
      }
      length = std::size_t{table.length(previous)} + 1;
      first = table.first(previous);
    } else {
      return std::unexpected(PdfError::decompression(fmt::format("LZW: invalid code {}", *code)));
    }
    if (length > limit - out.size()) return std::unexpected(limit_error(limit));
    const std::size_t at = out.size();
    out.resize(at + length);
    if (*code == next_code) {
      table.write(previous, out, at);
      out[at + length - 1] = first;
    } else {
      table.write(*code, out, at);
    }
    if (previous != kNone && next_code < kLzwTableSize) {
      table.add(next_code, previous, first);
      ++next_code;
      if (width < 12 && std::uint64_t{next_code} + early_change >= (std::uint64_t{1} << width)) ++width;
    }
    previous = *code;
  }
  return out;
}

// ------------------------------------------------------- ASCII decoders ---

Result<Bytes> ascii_hex_decode(ByteSpan data) {
  Bytes out;
  out.reserve(data.size() / 2 + 1);
  int high = -1;  // the pending first digit of a pair
  for (const std::uint8_t b : data) {
    if (b == '>') break;
    if (is_pdf_whitespace_except_nul(b)) continue;
    const int v = hex_digit_value(b);
    if (v < 0) return std::unexpected(PdfError::decompression(fmt::format("Invalid hex digit: 0x{:02X}", b)));
    if (high >= 0) {
      out.push_back(static_cast<std::uint8_t>((high << 4) | v));
      high = -1;
    } else {
      high = v;
    }
  }
  // An odd digit count means a final 0 digit.
  if (high >= 0) out.push_back(static_cast<std::uint8_t>(high << 4));
  return out;
}

PdfError ascii85_error(std::uint8_t b) {
  return PdfError::decompression(fmt::format("Invalid ASCII85 character: 0x{:02X}", b));
}

void append_be32(Bytes& out, std::uint32_t v, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
}

Result<Bytes> ascii85_decode(ByteSpan data) {
  Bytes out;
  out.reserve(data.size() / 5 * 4 + 4);
  std::array<std::uint32_t, 5> group{};
  std::size_t held = 0;
  const auto group_value = [&group] {
    std::uint64_t v = 0;
    for (const std::uint32_t d : group) v = v * 85 + d;
    return static_cast<std::uint32_t>(v);  // wraps modulo 2^32 on purpose
  };
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::uint8_t b = data[i];
    if (is_pdf_whitespace_except_nul(b)) continue;
    if (b == '~') {
      if (i + 1 < data.size() && data[i + 1] == '>') break;
      return std::unexpected(ascii85_error(b));
    }
    if (b == 'z' && held == 0) {
      append_be32(out, 0, 4);
      continue;
    }
    if (b < '!' || b > 'u') return std::unexpected(ascii85_error(b));
    group[held++] = b - '!';
    if (held == 5) {
      append_be32(out, group_value(), 4);
      held = 0;
    }
  }
  // A final group of one digit carries no whole byte and is dropped.
  if (held >= 2) {
    for (std::size_t k = held; k < 5; ++k) group[k] = 84;
    append_be32(out, group_value(), held - 1);
  }
  return out;
}

// ------------------------------------------------------------ RunLength ---

Result<Bytes> run_length_decode(ByteSpan data, std::size_t limit) {
  Bytes out;
  std::size_t j = 0;
  while (j < data.size()) {
    const std::uint8_t length = data[j++];
    if (length == 128) break;
    if (length < 128) {
      const std::size_t n = std::size_t{length} + 1;
      if (data.size() - j < n) break;  // an incomplete literal run is dropped
      if (n > limit - out.size()) return std::unexpected(limit_error(limit));
      const auto run = data.subspan(j, n);
      out.insert(out.end(), run.begin(), run.end());
      j += n;
    } else {
      if (j >= data.size()) break;
      const std::size_t n = 257 - std::size_t{length};
      if (n > limit - out.size()) return std::unexpected(limit_error(limit));
      out.insert(out.end(), n, data[j++]);
    }
  }
  return out;
}

// ----------------------------------------------------------- Predictors ---

// Products saturate: a row longer than the data is simply never complete.
std::size_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r) || r > std::numeric_limits<std::size_t>::max()) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(r);
}

std::size_t bits_to_bytes(std::size_t bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

Bytes tiff_predictor(ByteSpan data, std::size_t colors, std::size_t row_length) {
  Bytes out(data.begin(), data.end());
  std::size_t row = 0;
  while (row < out.size()) {
    const std::size_t length = std::min(row_length, out.size() - row);
    for (std::size_t i = colors; i < length; ++i) {
      out[row + i] = static_cast<std::uint8_t>(out[row + i] + out[row + i - colors]);
    }
    row += length;
  }
  return out;
}

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int{a} + int{b} - int{c};
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// Decodes one PNG row in place: `cur` holds the raw bytes on entry.
void unfilter_png_row(std::uint8_t tag, Bytes& cur, const Bytes& prev, std::size_t bpp) {
  const std::size_t n = cur.size();
  switch (tag) {
    case 1:
      for (std::size_t j = bpp; j < n; ++j) cur[j] = static_cast<std::uint8_t>(cur[j] + cur[j - bpp]);
      break;
    case 2:
      for (std::size_t j = 0; j < n; ++j) cur[j] = static_cast<std::uint8_t>(cur[j] + prev[j]);
      break;
    case 3:
      for (std::size_t j = 0; j < n; ++j) {
        const unsigned a = j >= bpp ? cur[j - bpp] : 0;
        cur[j] = static_cast<std::uint8_t>(cur[j] + (a + prev[j]) / 2);
      }
      break;
    case 4:
      for (std::size_t j = 0; j < n; ++j) {
        const std::uint8_t a = j >= bpp ? cur[j - bpp] : 0;
        const std::uint8_t c = j >= bpp ? prev[j - bpp] : 0;
        cur[j] = static_cast<std::uint8_t>(cur[j] + paeth(a, prev[j], c));
      }
      break;
    default:  // 0, and unknown tags, which some writers emit, mean no filter
      break;
  }
}

Bytes png_predictor(ByteSpan data, std::size_t row_length, std::size_t bpp) {
  Bytes out;
  if (row_length >= data.size()) {
    // Not one complete row: only the leftover rule applies.
    if (data.size() > 1) out.assign(data.begin() + 1, data.end());
    return out;
  }
  const std::size_t stride = row_length + 1;
  const std::size_t rows = data.size() / stride;
  out.reserve(rows * row_length);
  Bytes prev(row_length, 0);
  Bytes cur(row_length, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    const auto row = data.subspan(r * stride, stride);
    std::copy(row.begin() + 1, row.end(), cur.begin());
    unfilter_png_row(row[0], cur, prev, bpp);
    out.insert(out.end(), cur.begin(), cur.end());
    std::swap(prev, cur);
  }
  const auto rest = data.subspan(rows * stride);
  if (rest.size() > 1) out.insert(out.end(), rest.begin() + 1, rest.end());
  return out;
}

// ------------------------------------------------------------- Dispatch ---

bool is_flate(std::string_view name) { return name == "FlateDecode" || name == "Fl"; }
bool is_lzw(std::string_view name) { return name == "LZWDecode" || name == "LZW"; }

bool is_passed_through(std::string_view name) {
  return name == "DCTDecode" || name == "DCT" || name == "JPXDecode" || name == "CCITTFaxDecode" ||
         name == "CCF" || name == "Crypt";
}

std::optional<std::int64_t> direct_integer(const Dictionary* d, std::string_view key) {
  if (!d) return std::nullopt;
  const Object* o = d->get(key);
  if (!o || o->kind() != ObjectKind::Integer) return std::nullopt;
  return o->as_integer();
}

std::uint64_t at_least_one(std::optional<std::int64_t> v, std::uint64_t fallback) {
  if (!v) return fallback;
  return *v < 2 ? 1 : static_cast<std::uint64_t>(*v);
}

}  // namespace

Result<Bytes> decode_filter(std::string_view name, ByteSpan data, std::size_t max_decoded_bytes) {
  if (is_flate(name)) return flate_decode_limited(data, max_decoded_bytes);
  if (is_lzw(name)) return lzw_decode_limited(data, 1, max_decoded_bytes);
  if (name == "ASCIIHexDecode" || name == "AHx") return ascii_hex_decode(data);
  if (name == "ASCII85Decode" || name == "A85") return ascii85_decode(data);
  if (name == "RunLengthDecode" || name == "RL") return run_length_decode(data, max_decoded_bytes);
  if (is_passed_through(name)) return Bytes(data.begin(), data.end());
  return std::unexpected(PdfError::unsupported_filter(std::string(name)));
}

Result<Bytes> decode_filter(std::string_view name, ByteSpan data) {
  return decode_filter(name, data, kMaxDecodedBytes);
}

Result<Bytes> flate_decode(ByteSpan data) { return flate_decode_limited(data, kMaxDecodedBytes); }

Result<Bytes> flate_decode(ByteSpan data, std::size_t expected_size) {
  return flate_decode_limited(data, kMaxDecodedBytes, expected_size);
}

Result<Bytes> lzw_decode(ByteSpan data, unsigned early_change, std::size_t max_decoded_bytes) {
  return lzw_decode_limited(data, early_change, max_decoded_bytes);
}

Result<Bytes> lzw_decode(ByteSpan data, unsigned early_change) {
  return lzw_decode_limited(data, early_change, kMaxDecodedBytes);
}

Bytes apply_predictor(ByteSpan data, const PredictorParams& params) {
  if (params.predictor <= 1 || params.columns == 0 || params.colors == 0 || params.bits_per_component == 0) {
    return Bytes(data.begin(), data.end());
  }
  const std::size_t pixel_bits = saturating_mul(params.colors, params.bits_per_component);
  const std::size_t row_length = bits_to_bytes(saturating_mul(params.columns, pixel_bits));
  const std::size_t bpp = std::max<std::size_t>(1, bits_to_bytes(pixel_bits));
  if (params.predictor == 2) {
    if (params.bits_per_component != 8) return Bytes(data.begin(), data.end());
    return tiff_predictor(data, saturating_mul(params.colors, 1), row_length);
  }
  return png_predictor(data, row_length, bpp);
}

Result<Bytes> flate_encode(ByteSpan data) {
  z_stream s{};
  if (deflateInit(&s, 6) != Z_OK) {
    return std::unexpected(PdfError::decompression(fmt::format("FlateDecode encode: {}", zError(Z_STREAM_ERROR))));
  }
  struct End {
    z_stream& s;
    ~End() { deflateEnd(&s); }
  } end{s};
  // deflateBound is exact enough that one allocation nearly always does.
  Bytes out(deflateBound(&s, static_cast<uLong>(std::min<std::size_t>(data.size(), ULONG_MAX))) + 16);
  std::size_t fed = 0;
  std::size_t produced = 0;
  const auto run = [&](int flush) -> int {
    if (produced == out.size()) out.resize(out.size() * 2 + kInflateChunk);
    const std::size_t room = std::min(out.size() - produced, kZlibInputSlice);
    s.next_out = out.data() + produced;
    s.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&s, flush);
    produced += room - s.avail_out;
    return rc;
  };
  while (fed < data.size() || s.avail_in > 0) {
    feed(s, data, fed);
    const int rc = run(Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return std::unexpected(PdfError::decompression(fmt::format("FlateDecode encode: {}", zlib_error_text(s, rc))));
    }
  }
  for (;;) {
    const int rc = run(Z_FINISH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return std::unexpected(
          PdfError::decompression(fmt::format("FlateDecode encode finish: {}", zlib_error_text(s, rc))));
    }
  }
  out.resize(produced);
  return out;
}

Result<Bytes> encode_for_filter(std::string_view name, ByteSpan data) {
  if (is_flate(name)) return flate_encode(data);
  return std::unexpected(PdfError::unsupported_filter(std::string(name)));
}

PredictorParams predictor_params_from(const Dictionary* decode_parms) {
  PredictorParams p;
  if (const auto v = direct_integer(decode_parms, "Predictor")) p.predictor = *v;
  p.colors = at_least_one(direct_integer(decode_parms, "Colors"), p.colors);
  p.bits_per_component = at_least_one(direct_integer(decode_parms, "BitsPerComponent"), p.bits_per_component);
  p.columns = at_least_one(direct_integer(decode_parms, "Columns"), p.columns);
  return p;
}

Result<Bytes> decode_filter_step(std::string_view name, ByteSpan data, const Dictionary* decode_parms) {
  return decode_filter_step(name, data, decode_parms, kMaxDecodedBytes);
}

Result<Bytes> decode_filter_step(std::string_view name, ByteSpan data, const Dictionary* decode_parms,
                                 std::size_t max_decoded_bytes) {
  max_decoded_bytes = std::min(max_decoded_bytes, kMaxDecodedBytes);
  const bool lzw = is_lzw(name);
  Bytes decoded;
  if (lzw) {
    unsigned early_change = 1;
    const auto v = direct_integer(decode_parms, "EarlyChange");
    if (v && (*v == 0 || *v == 1)) early_change = static_cast<unsigned>(*v);
    PV_TRY(out, lzw_decode(data, early_change, max_decoded_bytes));
    decoded = std::move(out);
  } else {
    PV_TRY(out, decode_filter(name, data, max_decoded_bytes));
    decoded = std::move(out);
  }
  if (!(lzw || is_flate(name)) || !decode_parms) return decoded;
  const PredictorParams params = predictor_params_from(decode_parms);
  if (params.predictor < 2) return decoded;
  return apply_predictor(decoded, params);
}

}  // namespace parvela::engine
