// Lexing of content streams (pages, forms, pattern cells, glyph procedures)
// into operands, operator words and inline images, and the small text-based
// value reader for inline-image parameters.
//
// This is the one reader of content bytes: the interpreter, the operation
// lists of the rewriters, text reading and text editing all take their
// tokens from it, so they split a stream alike. Every token carries the
// byte range it occupies, for readers that rewrite content in place.
//
// The lexer never fails: bytes that fit no token are skipped and unfinished
// constructs end at the end of the data. It reads each byte a bounded number
// of times, so lexing is linear in the size of the data. Tokens point into
// the content bytes where they can (operator words, inline-image data), so
// the bytes must outlive the tokens.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/syntax/object.h"

namespace parvela::engine {

// Names longer than this are cut; real names are a few dozen bytes, and a
// megabyte name would otherwise be copied by every save of the state.
inline constexpr std::size_t kMaxContentNameBytes = 4096;
// Elements one array keeps; the rest are read and dropped.
inline constexpr std::size_t kMaxContentArrayElements = std::size_t{1} << 16;
// Nesting of arrays (in operands and in inline-image parameter values).
// Real content seldom nests arrays at all; a deeper array is read past
// whole and stands as an empty array.
inline constexpr unsigned kMaxContentObjectDepth = 32;

struct ContentToken {
  enum class Kind : std::uint8_t {
    Integer,
    Real,
    LiteralString,
    HexString,
    Name,
    Array,
    Operator,
    Boolean,
    InlineImage,
    // An inline property list ("<<" ... ">>", as marked-content operators
    // take); `bytes` holds the text between the outer delimiters and
    // `elements` the strings inside it, at any depth, with their ranges.
    Dictionary,
  };

  Kind kind = Kind::Integer;
  std::int64_t integer = 0;
  double real = 0;
  // String bytes (escapes resolved) or name bytes (without "/", decoded).
  std::string bytes;
  // The operator word, pointing into the content.
  std::string_view word;
  // Array elements (nested arrays are elements of their own).
  std::vector<ContentToken> elements;
  // Inline image: parameters (key, value text) in the order read, and the
  // data, pointing into the content, which begins at `data_start`.
  std::vector<std::pair<std::string, std::string>> entries;
  ByteSpan data;
  std::size_t data_start = 0;
  // The bytes the token occupies: from its first byte (the "(", "<", "/",
  // "[" or "<<" of an operand, "B" of "BI") to just past its last (the "I"
  // of "EI"); an unfinished construct ends at the end of the data.
  std::size_t start = 0;
  std::size_t end = 0;

  bool is_number() const { return kind == Kind::Integer || kind == Kind::Real; }
  bool is_string() const { return kind == Kind::LiteralString || kind == Kind::HexString; }
  bool is_name() const { return kind == Kind::Name; }
  // Integer or Real as a double; none for other kinds.
  std::optional<double> number() const;
  // The number, 0 for anything else.
  double number_or_zero() const { return number().value_or(0.0); }
  // The operand as a PDF object (operators and inline images give Null).
  Object to_object() const;
};

class ContentLexer {
 public:
  explicit ContentLexer(ByteSpan input) : in_(input) {}
  // Lexing from `from` on (the end when past it); ranges stay those of
  // the whole input.
  ContentLexer(ByteSpan input, std::size_t from) : in_(input), pos_(std::min(from, input.size())) {}

  // Reads the next token into `token` (its buffers are reused); false at the
  // end of the data.
  bool next(ContentToken& token);
  std::size_t position() const { return pos_; }
  ByteSpan input() const { return in_; }
  // The bytes `token` occupies, as text.
  std::string_view token_text(const ContentToken& token) const;

 private:
  std::optional<std::uint8_t> peek(std::size_t ahead = 0) const;
  void skip_whitespace_and_comments();
  void read_literal_string(std::string& out);
  void read_hex_string(std::string& out);
  void read_name(std::string& out);
  // A number or a word at the position; false when the byte starts neither.
  bool read_number_or_word(ContentToken& token);
  void read_number(ContentToken& token);
  // After "[": the elements up to the balancing "]"; `depth` is the number
  // of arrays open around this one.
  void read_array(ContentToken& token, unsigned depth);
  // After "[" of an array too deep to keep: to its balancing "]".
  void skip_array();
  void read_dictionary(ContentToken& token);
  // An operand inside an array; false when the byte made no token.
  bool read_array_element(ContentToken& token, unsigned depth);
  // After "BI"; false when the image is dropped.
  bool read_inline_image(ContentToken& token);
  bool read_inline_entry(ContentToken& token, bool& at_data);
  std::string read_inline_value();
  void read_inline_data(ContentToken& token, std::size_t data_start);

  ByteSpan in_;
  std::size_t pos_ = 0;
};

// Operators with their operands, for readers that go through a stream one
// operation at a time (text reading and editing). Like the interpreter's
// operand stack it keeps only the last operands of a long run, which bounds
// memory whatever the stream holds.
class ContentOperationReader {
 public:
  // Operands kept before an operator; older ones are dropped.
  static constexpr std::size_t kMaxOperands = 4096;

  explicit ContentOperationReader(ByteSpan input) : lexer_(input) {}

  // Moves to the next operator word or inline image; false at the end.
  bool next();
  // The operator word or inline image reached.
  const ContentToken& op() const { return op_; }
  bool is(std::string_view word) const { return op_.kind == ContentToken::Kind::Operator && op_.word == word; }
  // Its last operands, oldest first.
  const std::vector<ContentToken>& operands() const { return operands_; }
  // Where its first operand began (dropped ones included); the operator's
  // own start when it has none.
  std::size_t operands_start() const { return operands_start_; }
  ByteSpan input() const { return lexer_.input(); }
  // The bytes a token of this input occupies.
  std::string_view text(const ContentToken& token) const { return lexer_.token_text(token); }
  // The last operands as a name and a number ("/F1 12 Tf"): the name.
  const ContentToken* name_before_number() const;
  // The numbers among the last operands, in order.
  std::vector<double> numbers() const;

 private:
  ContentLexer lexer_;
  ContentToken op_;
  std::vector<ContentToken> operands_;
  std::size_t operands_start_ = 0;
};

// After a literal string's "(": its bytes up to the balancing ")", escapes
// resolved, appended to `out` (skipped when null); `pos` ends after the ")"
// or at the end of the data. A backslash at the very end is dropped.
void read_content_literal_string(ByteSpan in, std::size_t& pos, std::string* out);
// After a hex string's "<": its bytes up to ">", appended to `out`. Bytes
// that are not hex digits are skipped; an odd last digit counts as if a 0
// followed it.
void read_content_hex_string(ByteSpan in, std::size_t& pos, std::string& out);

// Lexes the whole content; convenience for callers that want a list.
std::vector<ContentToken> tokenize_content(ByteSpan content);

// An inline image's parameters as the dictionary of an image stream:
// abbreviated keys expanded, values read by parse_content_object.
Dictionary inline_image_dictionary(const ContentToken& image);
Dictionary inline_image_dictionary(const std::vector<std::pair<std::string, std::string>>& entries);

// Reads an inline-image parameter value written as text.
Object parse_content_object(std::string_view text);

}  // namespace parvela::engine
