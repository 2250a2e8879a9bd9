#include "engine/syntax/parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/syntax/filters.h"
#include "engine/syntax/strings.h"

namespace parvela::engine {

namespace {

// Byte classes as one table: the lexer asks these questions for almost every
// byte of a file, and a table lookup beats a chain of comparisons.
enum : std::uint8_t {
  kWhite = 1,        // general white space
  kDelim = 2,        // the ten delimiters
  kHexBlank = 4,     // ignored inside <...>: white space without NUL
  kStreamBlank = 8,  // between ">>" and "stream": no NUL, no FF
  kDataBlank = 16,   // between stream data and "endstream"
  kDigit = 32,
};

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    auto c = static_cast<std::uint8_t>(b);
    std::uint8_t v = 0;
    if (is_pdf_whitespace(c)) v |= kWhite;
    if (is_pdf_delimiter(c)) v |= kDelim;
    if (c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20) v |= kHexBlank | kDataBlank;
    if (c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20) v |= kStreamBlank;
    if (is_ascii_digit(c)) v |= kDigit;
    t[b] = v;
  }
  return t;
}
constexpr auto kClasses = make_classes();

constexpr bool has_class(std::uint8_t b, std::uint8_t cls) { return (kClasses[b] & cls) != 0; }

constexpr std::string_view kEndstream = "endstream";
// Elements of one chunk of a long array while it is parsed.
constexpr std::size_t kArrayChunk = 1024;
// Dictionary entries gathered before the first growth.
constexpr std::size_t kDictionaryEntriesAtOnce = 8;

bool starts_with_at(ByteSpan in, std::size_t pos, std::string_view text) {
  if (pos > in.size() || in.size() - pos < text.size()) return false;
  return std::equal(text.begin(), text.end(), in.begin() + static_cast<std::ptrdiff_t>(pos),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::size_t skip_class(ByteSpan in, std::size_t pos, std::uint8_t cls) {
  while (pos < in.size() && has_class(in[pos], cls)) ++pos;
  return pos;
}

// The byte as the Unicode character of the same number, in UTF-8.
std::string byte_as_char(std::uint8_t b) {
  std::string s;
  if (b < 0x80) {
    s.push_back(static_cast<char>(b));
  } else {
    s.push_back(static_cast<char>(0xC0 | (b >> 6)));
    s.push_back(static_cast<char>(0x80 | (b & 0x3F)));
  }
  return s;
}

std::unexpected<PdfError> fail(std::size_t offset, std::string message) {
  return std::unexpected(PdfError::parse(offset, std::move(message)));
}

Dictionary make_dictionary(std::vector<Dictionary::Entry> entries) {
  return Dictionary::from_entries(std::move(entries));
}

bool is_wholly_decodable(const Object& filter) {
  if (const std::string* name = filter.as_name()) return is_decodable_filter(*name);
  if (const Array* chain = filter.as_array()) {
    return std::all_of(chain->begin(), chain->end(), [](const Object& step) {
      const std::string* name = step.as_name();
      return name && is_decodable_filter(*name);
    });
  }
  return false;
}


// The Filter, DecodeParms and DP entries taken off a stream whose whole chain
// is undone when the data is first read; nothing for image XObjects (their
// consumer runs the filters) and for chains with a filter not decoded here.
Dictionary take_decodable_filters(Dictionary& dict) {
  Dictionary taken;
  const Object* subtype = dict.get("Subtype");
  if (subtype && subtype->as_name() && *subtype->as_name() == "Image") return taken;
  const Object* filter = dict.get("Filter");
  if (!filter || !is_wholly_decodable(*filter)) return taken;
  if (const Array* chain = filter->as_array(); chain && chain->size() > kMaxFilterSteps) return taken;
  for (const char* key : {"Filter", "DecodeParms", "DP"}) {
    if (const Object* value = dict.get(key)) {
      taken.set(key, *value);
      // /DP described the filters just removed. Left behind, it would be
      // paired with whatever filter the writer adds when it compresses the
      // plain data.
      dict.erase(key);
    }
  }
  // A document holds one of these per stream: no room kept for the entries
  // taken.
  if (!taken.empty()) dict.shrink_to_fit();
  return taken;
}

}  // namespace

StreamData defer_stream_data(const StreamSource* source, ByteSpan stored, Dictionary filters, ObjectId id) {
  if (source == nullptr) return StreamData::deferred(nullptr, stored, std::move(filters), nullptr, id);
  const auto* first = source->bytes.data();
  const bool inside = stored.empty() || (stored.data() >= first && stored.data() + stored.size() <= first + source->bytes.size());
  return StreamData::deferred(inside ? source->owner : nullptr, stored, std::move(filters), source->budget, id);
}

// Streams reach the rest of the engine as plain data when their whole chain
// can be undone here: the filter entries leave the dictionary at once, and
// the data is decoded when it is first read, so opening a document inflates
// nothing it does not look at. Image XObjects keep their encoded form: the
// image decoder runs their filters when the image is drawn.
void decode_at_parse_time(Stream& stream) {
  Dictionary filters = take_decodable_filters(stream.dict);
  if (filters.empty()) return;
  std::shared_ptr<DecodeBudget> budget = stream.data.budget();
  const HeldBytes stored = stream.data.read();
  stream.data = StreamData::deferred(nullptr, stored, std::move(filters), std::move(budget));
}

bool decode_stream_in_place(Stream& stream) {
  const Dictionary& dict = stream.dict;
  const Object* subtype = dict.get("Subtype");
  const bool is_image = subtype && subtype->as_name() && *subtype->as_name() == "Image";
  if (is_image && (dict.contains("DecodeParms") || dict.contains("DP"))) return false;
  const Object* filter = dict.get("Filter");
  if (!filter || !is_wholly_decodable(*filter)) return false;
  const HeldBytes stored = stream.data.read();
  auto decoded = decode_parsed_stream(dict, stored);
  if (!decoded) return false;  // an undecodable stream keeps its stored data
  stream.data = std::move(*decoded);
  stream.dict.erase("Filter");
  stream.dict.erase("DecodeParms");
  // /DP described the filters just removed. Left behind, it would be paired
  // with whatever filter the writer adds when it compresses the plain data.
  stream.dict.erase("DP");
  return true;
}

Parser::Parser(ByteSpan input, ParseOptions options) : input_(input), options_(options) {}

void Parser::set_position(std::size_t pos) { pos_ = std::min(pos, input_.size()); }

std::optional<std::uint8_t> Parser::peek() const {
  if (pos_ >= input_.size()) return std::nullopt;
  return input_[pos_];
}

bool Parser::looking_at(std::string_view text) const { return starts_with_at(input_, pos_, text); }

void Parser::skip_whitespace_and_comments() {
  const std::size_t n = input_.size();
  while (pos_ < n) {
    const std::uint8_t b = input_[pos_];
    if (has_class(b, kWhite)) {
      ++pos_;
    } else if (b == '%') {
      while (pos_ < n && input_[pos_] != '\r' && input_[pos_] != '\n') ++pos_;
    } else {
      break;
    }
  }
}

void Parser::skip_whitespace() { pos_ = skip_class(input_, pos_, kWhite); }

Result<void> Parser::expect_keyword(std::string_view keyword) {
  if (!looking_at(keyword)) return fail(pos_, fmt::format("Expected '{}'", keyword));
  pos_ += keyword.size();
  return {};
}

Result<std::uint64_t> Parser::read_unsigned() {
  if (pos_ >= input_.size() || !has_class(input_[pos_], kDigit)) return fail(pos_, "Expected digits");
  std::uint64_t value = 0;
  bool overflow = false;
  while (pos_ < input_.size() && has_class(input_[pos_], kDigit)) {
    const std::uint64_t digit = input_[pos_] - '0';
    if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, digit, &value)) {
      overflow = true;
    }
    ++pos_;
  }
  if (overflow) return fail(pos_, "Number too large");
  return value;
}

Result<Object> Parser::parse_object(unsigned depth) {
  if (depth >= kMaxObjectDepth) return fail(pos_, "object nesting is too deep");
  skip_whitespace_and_comments();
  if (pos_ >= input_.size()) return fail(pos_, "Unexpected end of data");
  const std::uint8_t b = input_[pos_];
  switch (b) {
    case '(':
      return parse_literal_string();
    case '/': {
      PV_TRY(name, parse_name());
      return Object::name(std::move(name));
    }
    case '<':
      if (pos_ + 1 < input_.size() && input_[pos_ + 1] == '<') return parse_dictionary_or_stream(depth);
      return parse_hex_string();
    case '[':
      return parse_array(depth);
    case 'f':
      if (looking_at("false")) {
        pos_ += 5;
        return Object::boolean(false);
      }
      break;
    case 't':
      if (looking_at("true")) {
        pos_ += 4;
        return Object::boolean(true);
      }
      break;
    case 'n':
      if (looking_at("null")) {
        pos_ += 4;
        return Object::null();
      }
      break;
    default:
      if (b == '+' || b == '-' || b == '.' || has_class(b, kDigit)) {
        PV_TRY(number, parse_number());
        if (number.kind() == ObjectKind::Integer) return finish_integer(*number.as_integer());
        return number;
      }
      break;
  }
  return fail(pos_, fmt::format("Unexpected byte: 0x{:02X} '{}'", b, byte_as_char(b)));
}

Result<Object> Parser::parse_number() {
  const std::size_t start = pos_;
  const std::size_t n = input_.size();
  if (pos_ < n && (input_[pos_] == '+' || input_[pos_] == '-')) ++pos_;
  bool seen_dot = false;
  while (pos_ < n) {
    const std::uint8_t b = input_[pos_];
    if (has_class(b, kDigit)) {
      ++pos_;
    } else if (b == '.' && !seen_dot) {
      seen_dot = true;
      ++pos_;
    } else {
      break;
    }
  }
  std::string_view text = as_text(input_.subspan(start, pos_ - start));
  // from_chars takes a minus sign but not a plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (seen_dot) {
    double value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last) return fail(pos_, "Invalid real number");
    return Object::real(value);
  }
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return fail(pos_, "Invalid integer");
  return Object::integer(value);
}

Object Parser::finish_integer(std::int64_t n) {
  const std::size_t after_n = pos_;
  skip_whitespace();
  if (pos_ >= input_.size() || !has_class(input_[pos_], kDigit)) return Object::integer(n);
  auto gen = parse_number();
  if (gen && gen->kind() == ObjectKind::Integer) {
    skip_whitespace();
    if (pos_ < input_.size() && input_[pos_] == 'R') {
      ++pos_;
      return Object::reference(
          ObjectId{static_cast<std::uint64_t>(n), static_cast<std::uint16_t>(*gen->as_integer() & 0xFFFF)});
    }
  }
  pos_ = after_n;
  return Object::integer(n);
}

Result<std::string> Parser::parse_name() {
  if (pos_ >= input_.size() || input_[pos_] != '/') return fail(pos_, "Expected '/' for Name");
  const std::size_t start = ++pos_;
  while (pos_ < input_.size() && !has_class(input_[pos_], kWhite | kDelim)) ++pos_;
  return read_name_token(input_.subspan(start, pos_ - start));
}

Result<Object> Parser::parse_literal_string() {
  ++pos_;  // "("
  const std::size_t n = input_.size();
  std::string out;
  unsigned long nesting = 1;
  while (pos_ < n) {
    // Copy the run of plain bytes in one go.
    std::size_t run = pos_;
    while (run < n && input_[run] != '(' && input_[run] != ')' && input_[run] != '\\') ++run;
    out.append(reinterpret_cast<const char*>(input_.data()) + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= n) break;
    const std::uint8_t b = input_[pos_++];
    if (b == '(') {
      ++nesting;
      out.push_back('(');
    } else if (b == ')') {
      if (--nesting == 0) break;
      out.push_back(')');
    } else {
      if (pos_ >= n) break;  // a trailing backslash is dropped
      const std::uint8_t e = input_[pos_++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case '\n': break;
        case '\r':
          if (pos_ < n && input_[pos_] == '\n') ++pos_;
          break;
        default:
          if (e >= '0' && e <= '7') {
            unsigned value = e - '0';
            for (int i = 0; i < 2 && pos_ < n && input_[pos_] >= '0' && input_[pos_] <= '7'; ++i) {
              value = value * 8 + (input_[pos_++] - '0');
            }
            out.push_back(static_cast<char>(value & 0xFF));
          } else {
            out.push_back(static_cast<char>(e));
          }
          break;
      }
    }
  }
  return Object::string(std::move(out));
}

Result<Object> Parser::parse_hex_string() {
  ++pos_;  // "<"
  const std::size_t n = input_.size();
  std::string out;
  bool bad = false;
  int high = -1;
  while (pos_ < n) {
    const std::uint8_t b = input_[pos_++];
    if (b == '>') break;
    if (has_class(b, kHexBlank)) continue;
    const int v = hex_digit_value(b);
    if (v < 0) {
      bad = true;
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  if (bad) return fail(pos_, "Invalid hex digit");
  if (high >= 0) out.push_back(static_cast<char>(high * 16));
  return Object::string(std::move(out));
}

Result<Object> Parser::parse_array(unsigned depth) {
  ++pos_;  // "["
  // A long array (a page tree's /Kids) is gathered in chunks of fixed size
  // and put together at its exact size once: grown by doubling, it would
  // hold its old and new copies at once and keep up to half its room unused
  // for as long as it is loaded.
  Array items;
  std::vector<Array> full;
  for (;;) {
    skip_whitespace_and_comments();
    if (pos_ >= input_.size()) return fail(pos_, "Unterminated array");
    if (input_[pos_] == ']') {
      ++pos_;
      if (full.empty()) return Object::array(std::move(items));
      Array whole;
      whole.reserve(full.size() * kArrayChunk + items.size());
      for (Array& chunk : full) {
        std::move(chunk.begin(), chunk.end(), std::back_inserter(whole));
        Array().swap(chunk);
      }
      std::move(items.begin(), items.end(), std::back_inserter(whole));
      return Object::array(std::move(whole));
    }
    PV_TRY(item, parse_object(depth + 1));
    if (items.size() == kArrayChunk) {
      full.push_back(std::move(items));
      items = Array();
      items.reserve(kArrayChunk);
    }
    items.push_back(std::move(item));
  }
}

bool Parser::skip_stray_token(unsigned depth) {
  const std::size_t start = pos_;
  const std::uint8_t b = input_[pos_];
  if (b == ')' || b == ']' || b == '}' || b == '{' || b == '>') {
    ++pos_;  // a lone closing or brace byte
  } else if (b == '(' || b == '[' || b == '<') {
    if (!parse_object(depth + 1)) pos_ = start + 1;
  } else {
    while (pos_ < input_.size() && !is_pdf_whitespace(input_[pos_]) && !is_pdf_delimiter(input_[pos_])) ++pos_;
  }
  return pos_ > start;
}

Result<Object> Parser::parse_dictionary_or_stream(unsigned depth) {
  pos_ += 2;  // "<<"
  // Entries are gathered first and put in key order once: inserting one by
  // one into the sorted map is quadratic for a hostile dictionary with
  // hundreds of thousands of keys.
  // Room for a common dictionary at once; the entries move into one of
  // their exact size when it is made.
  std::vector<Dictionary::Entry> entries;
  entries.reserve(kDictionaryEntriesAtOnce);
  for (;;) {
    skip_whitespace_and_comments();
    if (pos_ >= input_.size()) break;
    if (looking_at(">>")) {
      pos_ += 2;
      break;
    }
    if (options_.lenient_dictionaries && input_[pos_] != '/') {
      // A stray token where a key belongs, as in "/BaseFont /Arial,Unicode MS"
      // written by producers that do not escape spaces in names: pass it
      // over and keep the rest of the dictionary.
      if (!skip_stray_token(depth)) break;
      continue;
    }
    auto key = parse_name();
    if (key) {
      skip_whitespace_and_comments();
      auto value = parse_object(depth + 1);
      if (value) {
        entries.emplace_back(std::move(*key), std::move(*value));
        continue;
      }
      if (!options_.keep_partial_dictionaries) return std::unexpected(std::move(value).error());
    } else if (!options_.keep_partial_dictionaries) {
      return std::unexpected(std::move(key).error());
    }
    cut_short_ = true;
    return Object::dictionary(make_dictionary(std::move(entries)));
  }
  Dictionary dict = make_dictionary(std::move(entries));

  const std::size_t after_dict = pos_;
  pos_ = skip_class(input_, pos_, kStreamBlank);
  if (!looking_at("stream")) {
    pos_ = after_dict;
    return Object::dictionary(std::move(dict));
  }
  pos_ += 6;
  return read_stream(std::move(dict));
}

Object Parser::read_stream(Dictionary dict) {
  const std::size_t n = input_.size();
  if (pos_ < n && input_[pos_] == '\r') ++pos_;
  if (pos_ < n && input_[pos_] == '\n') ++pos_;
  const std::size_t start = pos_;

  // /Length is trusted only when "endstream" follows where it says; it is
  // checked against the bytes present before anything is copied.
  ByteSpan data;
  bool have_data = false;
  if (const Object* length = dict.get("Length"); length && length->kind() == ObjectKind::Integer) {
    const std::int64_t len = *length->as_integer();
    if (len > 0 && static_cast<std::uint64_t>(len) <= n - start) {
      const std::size_t end = start + static_cast<std::size_t>(len);
      if (starts_with_at(input_, skip_class(input_, end, kDataBlank), kEndstream)) {
        data = input_.subspan(start, end - start);
        pos_ = end;
        have_data = true;
      }
    }
  }
  if (!have_data) {
    EndstreamMatch match = find_endstream(input_.subspan(start), start);
    data = match.data;
    pos_ = match.end;
  }
  skip_whitespace_and_comments();
  if (looking_at(kEndstream)) pos_ += kEndstream.size();

  // Taking the filter entries off leaves the dictionary at its exact size.
  Dictionary filters;
  if (options_.decode_streams) filters = take_decodable_filters(dict);
  Object out = Object::stream(std::move(dict), Bytes{});
  out.as_stream_mut()->data = defer_stream_data(options_.streams, data, std::move(filters), current_id_);
  return out;
}

Result<IndirectObject> Parser::parse_indirect_object() {
  PV_TRY(number, read_unsigned());
  skip_whitespace();
  PV_TRY(generation, read_unsigned());
  skip_whitespace();
  PV_CHECK(expect_keyword("obj"));
  skip_whitespace_and_comments();
  current_id_ = ObjectId{number, static_cast<std::uint16_t>(generation & 0xFFFF)};
  auto parsed = parse_object(0);
  current_id_ = {};
  PV_TRY(object, std::move(parsed));
  skip_whitespace_and_comments();
  if (looking_at("endobj")) pos_ += 6;
  return IndirectObject{ObjectId{number, static_cast<std::uint16_t>(generation & 0xFFFF)}, std::move(object)};
}

std::string read_name_token(ByteSpan bytes) {
  const auto* text = reinterpret_cast<const char*>(bytes.data());
  // Nearly every name is written without #-escapes: taken as it stands.
  if (bytes.empty()) return {};
  if (std::memchr(text, '#', bytes.size()) == nullptr) return std::string(text, bytes.size());
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '#' && bytes.size() - i > 2) {
      const int hi = hex_digit_value(bytes[i + 1]);
      const int lo = hex_digit_value(bytes[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(bytes[i]));
  }
  return out;
}

Result<Bytes> decode_parsed_stream(const Dictionary& dict, ByteSpan data) {
  return decode_parsed_stream(dict, data, kMaxDecodedBytes);
}

Result<Bytes> decode_parsed_stream(const Dictionary& dict, ByteSpan data, std::size_t max_decoded_bytes) {
  const Object* filter = dict.get("Filter");
  if (!filter || (!filter->as_name() && !filter->as_array())) return Bytes(data.begin(), data.end());

  const Object* parms = dict.get("DecodeParms");
  if (!parms) parms = dict.get("DP");
  // The parameters of step `i` of the chain.
  auto parms_for = [parms](std::size_t i) -> const Dictionary* {
    if (!parms) return nullptr;
    if (const Dictionary* d = parms->as_dictionary()) return i == 0 ? d : nullptr;
    if (const Array* a = parms->as_array(); a && i < a->size()) return (*a)[i].as_dictionary();
    return nullptr;
  };

  if (const std::string* name = filter->as_name()) return decode_filter_step(*name, data, parms_for(0), max_decoded_bytes);

  const Array& chain = *filter->as_array();
  if (chain.size() > kMaxFilterSteps) {
    return std::unexpected(
        PdfError::decompression(fmt::format("filter chain longer than {} steps", kMaxFilterSteps)));
  }
  // The first step reads the stored bytes where they are; each later one
  // reads the output of the step before.
  Bytes current;
  ByteSpan input = data;
  bool decoded = false;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const std::string* name = chain[i].as_name();
    if (!name) continue;
    PV_TRY(next, decode_filter_step(*name, input, parms_for(i), max_decoded_bytes));
    current = std::move(next);
    input = current;
    decoded = true;
  }
  if (!decoded) return Bytes(data.begin(), data.end());
  return current;
}

bool is_decodable_filter(std::string_view name) {
  static constexpr std::string_view kDecodable[] = {
      "FlateDecode", "Fl", "LZWDecode", "LZW", "ASCIIHexDecode", "AHx", "ASCII85Decode", "A85", "RunLengthDecode",
      "RL"};
  return std::find(std::begin(kDecodable), std::end(kDecodable), name) != std::end(kDecodable);
}

EndstreamMatch find_endstream(ByteSpan bytes, std::size_t base) {
  std::string_view text = as_text(bytes);
  std::size_t at = text.size() >= kEndstream.size() ? text.find(kEndstream) : std::string_view::npos;
  std::size_t len = at == std::string_view::npos ? text.size() : at;
  if (at != std::string_view::npos) {
    while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == '\n')) --len;
  }
  return EndstreamMatch{bytes.subspan(0, len), base + len};
}

}  // namespace parvela::engine
