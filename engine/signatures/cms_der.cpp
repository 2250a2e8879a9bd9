/*
 * Reads and writes the tag-length-value encoding beneath the certificate and CMS code, and
 * converts its times. Reading is lenient: read_tlv returns slices into the caller's buffer, which
 * must therefore outlive the elements, and read_elements keeps what it could read before a bad
 * element. Writing is strict DER, and each encoder returns a fresh buffer, so structures are built
 * by wrapping finished inner encodings. read_tlv and indefinite_contents_size call each other to
 * find the end of indefinite lengths, with a depth count that bounds the recursion.
 */
#include "engine/signatures/cms_der.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "engine/fonts/text_string.h"
#include "engine/syntax/byte_reader.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::cms {
namespace {

constexpr std::uint8_t kConstructed = 0x20;
constexpr std::uint8_t kMultiOctetTag = 0x1F;

bool is_end_of_contents(ByteSpan rest) { return rest.size() >= 2 && rest[0] == 0 && rest[1] == 0; }

// The contents of an indefinite-length element: children up to the two zero
// octets that end them. Nothing when a child is unreadable or the end marker
// never comes.
std::optional<std::size_t> indefinite_contents_size(ByteSpan after_header, unsigned depth) {
  std::size_t used = 0;
  while (true) {
    const ByteSpan rest = after_header.subspan(used);
    // The marker has to be tested before reading a child, since 00 00 would otherwise pass as an
    // empty element with tag 0.
    if (is_end_of_contents(rest)) return used;
    auto child = read_tlv(rest, depth + 1);
    if (!child) return std::nullopt;
    used += child->size();
  }
}

bool digits_only(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_ascii_digit);
}

void append_length(Bytes& out, std::size_t length) {
  // Lengths below 128 take a single octet. Longer ones get a count octet and then the length,
  // big-endian: 300 becomes 82 01 2C. The loop gathers the octets lowest first, so they are
  // written out in reverse.
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  std::uint8_t octets[8];
  std::size_t n = 0;
  for (std::size_t v = length; v != 0; v >>= 8) octets[n++] = static_cast<std::uint8_t>(v & 0xFF);
  out.push_back(static_cast<std::uint8_t>(0x80 + n));
  while (n > 0) out.push_back(octets[--n]);
}

}  // namespace

// Lengths are compared too, so a mere prefix of an identifier does not match.
bool same_bytes(ByteSpan a, ByteSpan b) { return std::ranges::equal(a, b); }

std::optional<DerElement> read_tlv(ByteSpan bytes, unsigned depth) {
  if (bytes.size() < 2 || depth > kMaxDerDepth) return std::nullopt;
  ByteReader in(bytes);
  const std::uint8_t tag = *in.next();
  // A low-bits value of 0x1F announces a tag number that continues in further octets; such tags
  // are not supported.
  if ((tag & kMultiOctetTag) == kMultiOctetTag) return std::nullopt;
  const std::uint8_t first = *in.next();
  if (first == 0x80) {
    // BER allows an indefinite length only on constructed elements, as a primitive one has no
    // children by which to find the end.
    if ((tag & kConstructed) == 0 || depth > kMaxIndefiniteDepth) return std::nullopt;
    const ByteSpan after = bytes.subspan(2);
    auto size = indefinite_contents_size(after, depth);
    if (!size) return std::nullopt;
    // The first 2 stands for the tag and the 0x80 octet, the last 2 for the end marker, so size()
    // steps over the marker while contents leaves it out.
    return DerElement{tag, after.first(*size), bytes.first(2 + *size + 2)};
  }
  std::size_t length = first;
  if (first > 0x80) {
    // At most four length octets are read. For 30 82 01 0A the header is 4 octets, the contents
    // 266 and the whole element 270.
    if (first > 0x84) return std::nullopt;
    auto value = in.next_be(first - 0x80u);
    if (!value) return std::nullopt;
    length = *value;
  }
  const std::size_t header = in.offset();
  auto contents = in.take(length);
  if (!contents) return std::nullopt;
  return DerElement{tag, *contents, bytes.first(header + length)};
}

std::vector<DerElement> read_elements(ByteSpan bytes) {
  std::vector<DerElement> out;
  std::size_t used = 0;
  while (used < bytes.size()) {
    const ByteSpan rest = bytes.subspan(used);
    if (is_end_of_contents(rest)) break;
    auto element = read_tlv(rest, 0);
    // An unreadable element ends the list without an error, so callers check the number of
    // elements before they index.
    if (!element) break;
    used += element->size();
    out.push_back(*element);
  }
  return out;
}

Bytes raw_element_bytes(const DerElement& element) { return Bytes(element.whole.begin(), element.whole.end()); }

std::optional<std::uint32_t> parse_decimal_field(std::string_view digits) {
  if (!digits_only(digits)) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The conversion reports an error when the value does not fit 32 bits, so overflow gives nothing
  // rather than a wrapped number.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<CivilTime> parse_asn1_time(std::uint8_t tag, ByteSpan contents) {
  const std::string_view text = as_text(contents);
  if (utf8_lossy(text) != text) return std::nullopt;
  std::size_t year_digits = 0;
  // The minimum lengths are YYMMDDHHMMSS and YYYYMMDDHHMMSS, so a time written without seconds,
  // such as 2603090705Z, is refused.
  if (tag == 0x17 && text.size() >= 12) {
    year_digits = 2;
  } else if (tag == 0x18 && text.size() >= 14) {
    year_digits = 4;
  } else {
    return std::nullopt;
  }
  auto year = parse_decimal_field(text.substr(0, year_digits));
  if (!year) return std::nullopt;
  std::uint32_t fields[5];
  for (std::size_t i = 0; i < 5; ++i) {
    auto v = parse_decimal_field(text.substr(year_digits + 2 * i, 2));
    if (!v) return std::nullopt;
    fields[i] = *v;
  }
  CivilTime t;
  t.year = static_cast<std::int32_t>(*year);
  // Two-digit years pivot at 50: 49 is 2049 and 50 is 1950, matching the range in which
  // encode_signing_time writes UTCTime.
  if (year_digits == 2) t.year += *year < 50 ? 2000 : 1900;
  t.month = static_cast<std::uint8_t>(fields[0]);
  t.day = static_cast<std::uint8_t>(fields[1]);
  t.hour = static_cast<std::uint8_t>(fields[2]);
  t.minute = static_cast<std::uint8_t>(fields[3]);
  t.second = static_cast<std::uint8_t>(fields[4]);
  return t;
}

std::array<std::int64_t, 3> civil_from_days(std::int64_t days) {
  // Counting from 0000-03-01 puts the leap day at the end of each 400-year
  // era's years.
  const std::int64_t z = days + 719468;
  // Division truncates toward zero, so negative day counts are shifted first to make it round
  // down. An era is 400 years, or 146097 days.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The corrections take out the leap days so that dividing by 365 gives the year of the era. For
  // day 0, doe is 135080, yoe is 369, doy is 306 and mp is 10, which leads to 1 January 1970.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // The counted year starts in March, so January and February belong to the next calendar year.
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

CivilTime civil_from_unix(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  // Times before 1970 leave a negative remainder. For -1 second it becomes 86399 on day -1, which
  // is 1969-12-31T23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const auto [year, month, day] = civil_from_days(days);
  CivilTime t;
  t.year = static_cast<std::int32_t>(year);
  t.month = static_cast<std::uint8_t>(month);
  t.day = static_cast<std::uint8_t>(day);
  t.hour = static_cast<std::uint8_t>(rem / 3600);
  t.minute = static_cast<std::uint8_t>(rem % 3600 / 60);
  t.second = static_cast<std::uint8_t>(rem % 60);
  return t;
}

std::string format_civil_time(const CivilTime& t) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

Bytes encode_tlv(std::uint8_t tag, ByteSpan contents) {
  Bytes out;
  // One tag octet plus at most nine length octets, so the buffer need not grow.
  out.reserve(contents.size() + 10);
  out.push_back(tag);
  append_length(out, contents.size());
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

Bytes encode_unsigned_integer(ByteSpan big_endian) {
  std::size_t skip = 0;
  while (skip < big_endian.size() && big_endian[skip] == 0) ++skip;
  Bytes contents;
  // Zero still needs one content octet, giving 02 01 00. The value 80 becomes 02 02 00 80, as it
  // would otherwise read as negative.
  if (skip == big_endian.size() || (big_endian[skip] & 0x80) != 0) contents.push_back(0);
  contents.insert(contents.end(), big_endian.begin() + static_cast<std::ptrdiff_t>(skip), big_endian.end());
  return encode_tlv(0x02, contents);
}

Bytes collect_der_contents(const std::vector<Bytes>& encodings) {
  Bytes out;
  for (const Bytes& e : encodings) out.insert(out.end(), e.begin(), e.end());
  return out;
}

Bytes encode_set_of(std::vector<Bytes> encodings) {
  // Lexicographic compare of unsigned octets puts a prefix first; stable
  // keeps equal encodings in their order.
  std::stable_sort(encodings.begin(), encodings.end());
  return encode_tlv(0x31, collect_der_contents(encodings));
}

Bytes encode_attribute(ByteSpan oid_contents, ByteSpan value_encoding) {
  std::vector<Bytes> values;
  values.emplace_back(value_encoding.begin(), value_encoding.end());
  return encode_tlv(0x30, collect_der_contents({encode_tlv(0x06, oid_contents), encode_set_of(std::move(values))}));
}

Bytes algorithm_identifier(ByteSpan oid_contents) { return encode_tlv(0x30, encode_tlv(0x06, oid_contents)); }

Bytes algorithm_identifier_with_null(ByteSpan oid_contents) {
  return encode_tlv(0x30, collect_der_contents({encode_tlv(0x06, oid_contents), Bytes{0x05, 0x00}}));
}

Result<Bytes> ecdsa_raw_to_der(ByteSpan raw) {
  if (raw.empty() || raw.size() % 2 != 0) {
    return std::unexpected(PdfError::malformed("ECDSA signature must be an even-length r||s pair"));
  }
  // Both halves have the same fixed width, for P-256 32 octets each; encode_unsigned_integer then
  // strips the padding zeros that DER forbids.
  const std::size_t half = raw.size() / 2;
  return encode_tlv(0x30, collect_der_contents({encode_unsigned_integer(raw.first(half)),
                                                encode_unsigned_integer(raw.subspan(half))}));
}

Bytes digest_info_sha256(ByteSpan digest) {
  return encode_tlv(0x30, collect_der_contents({algorithm_identifier_with_null(oid::kSha256),
                                                encode_tlv(0x04, digest)}));
}

}  // namespace parvela::engine::cms
