// Content operations as values with the byte range each one occupies, for
// code that rewrites content operator by operator (redaction's image and
// path helpers, which the stream rewriter hands operations the content
// processor reached): untouched bytes are copied, the rest replaced or
// dropped.
//
// The operations are grouped from the tokens of the content lexer
// (content_tokenizer.h), so they split a stream exactly as the interpreter
// does; this layer executes nothing and reads every number as a double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/content/content_processor.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

struct ContentValue {
  // Other: a boolean or an inline property list.
  enum class Kind : std::uint8_t { Number, Name, String, Array, Other, InlineImage };

  Kind kind = Kind::Other;
  double number = 0;
  // Name ("#" escapes resolved) or string bytes.
  std::string bytes;
  std::vector<ContentValue> elements;
  // Inline image: parameters (abbreviated key, value text) in the order
  // read, as inline_image_dictionary takes them, and the span of the data
  // in the content.
  std::vector<std::pair<std::string, std::string>> parameters;
  std::uint64_t data_start = 0;
  std::uint64_t data_end = 0;
};

struct ContentOperand {
  ContentValue value;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct ContentOp {
  // The operator word; "BI" for an inline image.
  std::string op;
  std::vector<ContentOperand> operands;
  // From the first operand (or the word) to just after the word ("EI" for
  // an inline image).
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct ContentOpCursor {
  ByteSpan data;
  std::size_t offset = 0;
};

// The next operation, or none at the end of the data (operands after the
// last operator are dropped).
std::optional<ContentOp> parse_content_ops(ContentOpCursor& cursor);

// The operation the content processor reached, in this form.
ContentOp content_op_of(const ContentOperation& operation);

// Every operation of the content, in order.
std::vector<ContentOp> parse_all_content_ops(ByteSpan content);

}  // namespace parvela::engine
