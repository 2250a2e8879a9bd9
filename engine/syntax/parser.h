// PDF object syntax: white space and comments, numbers, strings, names,
// arrays, dictionaries, streams, references and indirect objects, read from
// bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"
#include "engine/syntax/strings.h"

namespace parvela::engine {

// The 64th level of nesting (depth 63) is the deepest that parses.
inline constexpr unsigned kMaxObjectDepth = 64;

// Where the streams a parse meets keep their data: those lying inside
// `bytes` keep a view of them (owned by `owner`) instead of a copy, and
// every one decodes within `budget`. The loader makes one for the file it
// reads and hands it to each parser of that load.
struct StreamSource {
  std::shared_ptr<const void> owner;
  ByteSpan bytes;
  std::shared_ptr<DecodeBudget> budget;
};

struct ParseOptions {
  // Decode stream data whose whole filter chain is decodable while parsing.
  // Off for encrypted files: their data must be decrypted first.
  bool decode_streams = true;
  // Pass over stray tokens where a dictionary key belongs instead of failing
  // the whole object. The loader reads files this way; strict parsing
  // reports "Expected '/' for Name".
  bool lenient_dictionaries = false;
  // End a dictionary at a key or value that does not parse (a stray or cut
  // token), keeping the entries before it, instead of failing the object:
  // the last resort for an object the file holds nowhere else.
  bool keep_partial_dictionaries = false;
  // Where parsed streams keep their data; it must outlive the parser. Null:
  // each stream copies its data and decodes without a shared budget.
  const StreamSource* streams = nullptr;
};

struct IndirectObject {
  ObjectId id;
  Object object;
};

class Parser {
 public:
  explicit Parser(ByteSpan input, ParseOptions options = {});

  ByteSpan input() const { return input_; }
  std::size_t position() const { return pos_; }
  // Clamped to the end of the input.
  void set_position(std::size_t pos);
  bool at_end() const { return pos_ >= input_.size(); }
  std::optional<std::uint8_t> peek() const;
  // True when the input at the position starts with `text`.
  bool looking_at(std::string_view text) const;

  void skip_whitespace_and_comments();
  void skip_whitespace();
  Result<void> expect_keyword(std::string_view keyword);
  Result<std::uint64_t> read_unsigned();
  Result<Object> parse_object(unsigned depth = 0);
  Result<IndirectObject> parse_indirect_object();
  // A dictionary was cut short under `keep_partial_dictionaries`.
  bool cut_short() const { return cut_short_; }

 private:
  // Moves past one token that cannot start a key; false when nothing moved.
  bool skip_stray_token(unsigned depth);
  Result<Object> parse_number();
  // The bytes of a name after its "/", escapes resolved.
  Result<std::string> parse_name();
  Result<Object> parse_literal_string();
  Result<Object> parse_hex_string();
  Result<Object> parse_array(unsigned depth);
  Result<Object> parse_dictionary_or_stream(unsigned depth);
  // After an integer: "N G R" makes a reference, anything else leaves N.
  Object finish_integer(std::int64_t n);
  Object read_stream(Dictionary dict);
  // The object parse_indirect_object is reading, named in decoding errors.
  ObjectId current_id_{};

  ByteSpan input_;
  std::size_t pos_ = 0;
  ParseOptions options_;
  bool cut_short_ = false;
};

// The bytes of a name token after its solidus, "#xx" escapes resolved. The
// bytes are kept as they are: /A#E9 and /A#E8 stay different names.
std::string read_name_token(ByteSpan bytes);

// Longest filter chain that is decoded; each step may produce up to
// kMaxDecodedBytes, so a long chain of expanding filters is refused.
inline constexpr std::size_t kMaxFilterSteps = 25;

// Runs a stream's filter chain (Filter with DecodeParms or DP).
Result<Bytes> decode_parsed_stream(const Dictionary& dict, ByteSpan data);
// The same with each step held to `max_decoded_bytes`.
Result<Bytes> decode_parsed_stream(const Dictionary& dict, ByteSpan data, std::size_t max_decoded_bytes);

// Stream data parsed later that stays as stored until first read: `filters`
// are the entries taken off `dict` when its chain is decoded on reading.
// With a `source`, data inside its bytes is a view of them, and decoding
// draws on its budget.
StreamData defer_stream_data(const StreamSource* source, ByteSpan stored, Dictionary filters, ObjectId id = {});
bool is_decodable_filter(std::string_view name);
// Replaces a stream's data by its decoded form when its whole filter chain
// can be undone, dropping Filter and its parameters; true when it did.
// Image XObjects with decode parameters are left as stored, and so is a
// stream whose decoding fails.
bool decode_stream_in_place(Stream& stream);
// What a document does with each stream it reads: decode_stream_in_place,
// except that image XObjects stay encoded until they are drawn (an image's
// consumer runs its filters, or calls decode_stream_in_place on a copy).
void decode_at_parse_time(Stream& stream);

struct EndstreamMatch {
  ByteSpan data;        // bytes before "endstream", trailing CR/LF removed
  std::size_t end = 0;  // base + data.size()
};
EndstreamMatch find_endstream(ByteSpan bytes, std::size_t base);

}  // namespace parvela::engine
