/*
 * Turns content tokens into self-contained operations with their byte ranges. Each parsing step
 * starts a lexer at the cursor's offset, gathers operands until an operator or image completes an
 * operation, and saves the offset where the next step resumes. Operations the content processor
 * has already reached are converted without lexing again. Both routes share one token conversion.
 */
#include "engine/content/content_ops.h"

#include "engine/content/content_tokenizer.h"

namespace parvela::engine {

namespace {

// Copies a token's contents, recursing through arrays, so the value does not depend on the lexer's
// reused token.
ContentValue value_of(const ContentToken& t) {
  ContentValue v;
  switch (t.kind) {
    case ContentToken::Kind::Integer:
    case ContentToken::Kind::Real:
      v.kind = ContentValue::Kind::Number;
      v.number = t.number_or_zero();
      break;
    case ContentToken::Kind::LiteralString:
    case ContentToken::Kind::HexString:
      v.kind = ContentValue::Kind::String;
      v.bytes = t.bytes;
      break;
    case ContentToken::Kind::Name:
      v.kind = ContentValue::Kind::Name;
      v.bytes = t.bytes;
      break;
    case ContentToken::Kind::Array:
      v.kind = ContentValue::Kind::Array;
      v.elements.reserve(t.elements.size());
      for (const ContentToken& e : t.elements) v.elements.push_back(value_of(e));
      break;
    case ContentToken::Kind::InlineImage:
      v.kind = ContentValue::Kind::InlineImage;
      v.parameters = t.entries;
      v.data_start = t.data_start;
      v.data_end = t.data_start + t.data.size();
      break;
    // These keep the default kind Other and carry no content; callers have only the operand's byte
    // range to copy them from.
    case ContentToken::Kind::Boolean:
    case ContentToken::Kind::Dictionary:
    case ContentToken::Kind::Operator:
      break;
  }
  return v;
}

}  // namespace

std::optional<ContentOp> parse_content_ops(ContentOpCursor& cursor) {
  ContentLexer lexer(cursor.data, cursor.offset);
  ContentOp op;
  std::optional<ContentOp> result;
  ContentToken token;
  // Testing the result first stops before another token is read, so the lexer's position stays
  // just after the finished operation.
  while (!result && lexer.next(token)) {
    switch (token.kind) {
      case ContentToken::Kind::Operator:
        op.op = std::string(token.word);
        // For "1 0 0 rg" beginning at byte 10, the range is 10 to 18.
        op.start = op.operands.empty() ? token.start : op.operands.front().start;
        op.end = token.end;
        result = std::move(op);
        break;
      case ContentToken::Kind::InlineImage: {
        // Operands before an image belong to no operation.
        ContentOp image;
        image.op = "BI";
        image.start = token.start;
        image.end = token.end;
        image.operands.push_back(ContentOperand{value_of(token), token.start, token.end});
        result = std::move(image);
        break;
      }
      default:
        op.operands.push_back(ContentOperand{value_of(token), token.start, token.end});
        break;
    }
  }
  cursor.offset = lexer.position();
  return result;
}

ContentOp content_op_of(const ContentOperation& operation) {
  ContentOp op;
  op.start = operation.start;
  op.end = operation.end;
  if (operation.is_inline_image()) {
    op.op = "BI";
    op.operands.push_back(ContentOperand{value_of(*operation.token), operation.token->start, operation.token->end});
    return op;
  }
  op.op = std::string(operation.word());
  // Takes all_operands rather than the few the operator reads, so surplus operands survive in the
  // copy.
  op.operands.reserve(operation.all_operands.size());
  for (const ContentToken& t : operation.all_operands) {
    op.operands.push_back(ContentOperand{value_of(t), t.start, t.end});
  }
  return op;
}

std::vector<ContentOp> parse_all_content_ops(ByteSpan content) {
  std::vector<ContentOp> ops;
  ContentOpCursor cursor{content, 0};
  while (auto op = parse_content_ops(cursor)) ops.push_back(std::move(*op));
  return ops;
}

}  // namespace parvela::engine
