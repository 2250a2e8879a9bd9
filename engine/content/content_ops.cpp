#include "engine/content/content_ops.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

#include "engine/content/content_tokenizer.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::redaction {

namespace {

constexpr bool is_delimiter(std::uint8_t b) {
  return is_pdf_whitespace(b) || is_pdf_delimiter(b);

}

// The standard decimal reading: optional sign, digits, point, exponent, and
// the words for infinity and not-a-number. The whole word must be read.
std::optional<double> parse_float_word(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  if (word.empty() || word.front() == '+' || word.front() == '-') return std::nullopt;
  // from_chars would take "nan(...)"; the standard reading does not.
  if (word.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ptr != word.data() + word.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as infinity, too small as zero.
    const std::size_t exp = word.find_first_of("eE");
    const bool tiny = exp != std::string_view::npos && word.size() > exp + 1 && word[exp + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Producers write numbers such as "--5" or "1.-2"; such a word is a number
// when what follows its signs is made of digits and points alone.
std::optional<double> parse_number_word(std::string_view word) {
  if (auto v = parse_float_word(word)) return v;
  std::string_view rest = word;
  while (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  const auto digit_or_point = [](char c) { return c == '.' || (c >= '0' && c <= '9'); };
  if (rest.empty() || !std::all_of(rest.begin(), rest.end(), digit_or_point)) {
    return std::nullopt;
  }
  double value = 0;
  if (rest != ".") {
    if (auto v = parse_float_word(rest)) {
      value = *v;
    } else if (auto z = parse_float_word("0" + std::string(rest))) {
      value = *z;
    }
  }
  return word.front() == '-' ? -value : value;
}

struct Token {
  enum class Kind : std::uint8_t { Operand, Operator, InlineImage, Nothing };
  Kind kind = Kind::Nothing;
  ContentValue value;
  std::string word;
  std::size_t start = 0;
  std::size_t end = 0;
};

class Reader {
 public:
  explicit Reader(const ContentOpCursor& cursor)
      : in_(cursor.data), pos_(std::min(cursor.offset, cursor.data.size())) {}
  std::size_t position() const { return pos_; }
  // Moves on by one byte when a token reader made no progress.
  void step() { ++pos_; }

  void skip_white_and_comments() {
    while (pos_ < in_.size()) {
      const std::uint8_t b = in_[pos_];
      if (is_pdf_whitespace(b)) {
        ++pos_;
      } else if (b == '%') {
        while (pos_ < in_.size() && in_[pos_] != '\n' && in_[pos_] != '\r') ++pos_;
      } else {
        return;
      }
    }
  }

  // One token at the position (white space already skipped). `depth` is the
  // array nesting the token sits in; inside an inline image's parameters
  // "BI" is a plain word, so images cannot nest.
  Token read_token(unsigned depth, bool in_image) {
    Token t;
    t.start = pos_;
    const std::uint8_t b = in_[pos_];
    if (b == '(') {
      ++pos_;
      t.kind = Token::Kind::Operand;
      t.value.kind = ContentValue::Kind::String;
      read_literal_string(&t.value.bytes);
    } else if (b == '<' && at(pos_ + 1) == '<') {
      skip_dictionary();
      t.kind = Token::Kind::Operand;
    } else if (b == '<') {
      ++pos_;
      t.kind = Token::Kind::Operand;
      t.value.kind = ContentValue::Kind::String;
      read_hex_string(t.value.bytes);
    } else if (b == '/') {
      ++pos_;
      const std::size_t from = pos_;
      while (pos_ < in_.size() && !is_delimiter(in_[pos_])) ++pos_;
      const std::size_t len = std::min(pos_ - from, kMaxContentNameBytes);
      t.kind = Token::Kind::Operand;
      t.value.kind = ContentValue::Kind::Name;
      t.value.bytes = utf8_lossy(as_text(in_.subspan(from, len)));
    } else if (b == '[') {
      ++pos_;
      t.kind = Token::Kind::Operand;
      if (depth + 1 >= kMaxContentOpArrayDepth) {
        skip_array();
      } else {
        read_array(t.value, depth + 1, in_image);
      }
    } else if (b == ')' || b == '>' || b == ']' || b == '{' || b == '}') {
      ++pos_;
    } else {
      read_word(t, in_image);
    }
    t.end = pos_;
    return t;
  }

 private:
  std::optional<std::uint8_t> at(std::size_t i) const {
    if (i >= in_.size()) return std::nullopt;
    return in_[i];
  }

  // After "(": up to the balancing ")". `out` may be null to skip.
  void read_literal_string(std::string* out) { read_content_literal_string(in_, pos_, out); }

  void read_hex_string(std::string& out) { read_content_hex_string(in_, pos_, out); }

  // At "<<": to the ">>" closing it. Strings inside are read as strings so
  // that their parentheses and ">" do not count.
  void skip_dictionary() {
    std::size_t depth = 0;
    while (pos_ < in_.size()) {
      const std::uint8_t b = in_[pos_];
      if (b == '<' && at(pos_ + 1) == '<') {
        ++depth;
        pos_ += 2;
      } else if (b == '>' && at(pos_ + 1) == '>') {
        pos_ += 2;
        if (--depth == 0) return;
      } else if (b == '(') {
        ++pos_;
        read_literal_string(nullptr);
      } else {
        ++pos_;
      }
    }
  }

  // After "[" of an array too deep to keep: to its balancing "]".
  void skip_array() {
    std::size_t depth = 1;
    while (pos_ < in_.size()) {
      const std::uint8_t b = in_[pos_++];
      if (b == '[') {
        ++depth;
      } else if (b == ']') {
        if (--depth == 0) return;
      } else if (b == '(') {
        read_literal_string(nullptr);
      } else if (b == '%') {
        while (pos_ < in_.size() && in_[pos_] != '\n' && in_[pos_] != '\r') ++pos_;
      }
    }
  }

  void read_array(ContentValue& out, unsigned depth, bool in_image) {
    out.kind = ContentValue::Kind::Array;
    while (true) {
      skip_white_and_comments();
      if (pos_ >= in_.size()) return;
      if (in_[pos_] == ']') {
        ++pos_;
        return;
      }
      const std::size_t before = pos_;
      Token t = read_token(depth, in_image);
      if (t.kind == Token::Kind::Operand) {
        if (out.elements.size() < kMaxContentArrayElements) out.elements.push_back(std::move(t.value));
      } else if (t.kind != Token::Kind::Nothing) {
        if (out.elements.size() < kMaxContentArrayElements) out.elements.push_back(ContentValue{});
      }
      if (pos_ == before) ++pos_;
    }
  }

  void read_word(Token& t, bool in_image) {
    const std::size_t from = pos_;
    while (pos_ < in_.size() && !is_delimiter(in_[pos_])) ++pos_;
    const std::string_view word = as_text(in_.subspan(from, pos_ - from));
    if (word.empty()) return;
    if (word == "true" || word == "false" || word == "null") {
      t.kind = Token::Kind::Operand;
      return;
    }
    if (word == "BI" && !in_image) {
      t.kind = Token::Kind::InlineImage;
      t.word = "BI";
      read_inline_image(t.value);
      return;
    }
    if (auto number = parse_number_word(word)) {
      t.kind = Token::Kind::Operand;
      t.value.kind = ContentValue::Kind::Number;
      t.value.number = *number;
      return;
    }
    t.kind = Token::Kind::Operator;
    t.word = std::string(word);
  }

  // Text of [from, pos_) with white space trimmed and one leading "/" gone.
  std::string value_text(std::size_t from) const {
    std::string_view text = as_text(in_.subspan(from, pos_ - from));
    while (!text.empty() && is_pdf_whitespace(static_cast<std::uint8_t>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && is_pdf_whitespace(static_cast<std::uint8_t>(text.back()))) text.remove_suffix(1);
    if (!text.empty() && text.front() == '/') text.remove_prefix(1);
    return std::string(text);
  }

  // After "BI": the parameters up to "ID", then the data up to "EI".
  void read_inline_image(ContentValue& out) {
    out.kind = ContentValue::Kind::InlineImage;
    std::optional<std::string> key;
    bool at_data = false;
    while (!at_data) {
      skip_white_and_comments();
      if (pos_ >= in_.size()) break;
      const std::size_t before = pos_;
      Token t = read_token(0, true);
      if (t.kind == Token::Kind::Operator && t.word == "ID") {
        at_data = true;
      } else if (key) {
        out.parameters.emplace_back(std::move(*key), value_text(before));
        key.reset();
      } else if (t.kind == Token::Kind::Operand && t.value.kind == ContentValue::Kind::Name) {
        key = std::move(t.value.bytes);
      }
      if (pos_ == before) ++pos_;
    }
    if (!at_data) {
      out.data_start = out.data_end = pos_;
      return;
    }
    if (pos_ < in_.size() && is_pdf_whitespace(in_[pos_])) ++pos_;
    out.data_start = pos_;
    out.data_end = in_.size();
    for (std::size_t i = pos_ + 1; i + 1 < in_.size(); ++i) {
      if (in_[i] != 'E' || in_[i + 1] != 'I' || !is_pdf_whitespace(in_[i - 1])) continue;
      if (i + 2 < in_.size() && !is_pdf_whitespace(in_[i + 2])) continue;
      out.data_end = i - 1;
      pos_ = i + 2;
      return;
    }
    pos_ = in_.size();
  }

  ByteSpan in_;
  std::size_t pos_;
};

}  // namespace

std::optional<ContentOp> parse_content_ops(ContentOpCursor& cursor) {
  Reader reader(cursor);
  ContentOp op;
  std::optional<ContentOp> result;
  while (!result) {
    reader.skip_white_and_comments();
    if (reader.position() >= cursor.data.size()) break;
    const std::size_t before = reader.position();
    Token t = reader.read_token(0, false);
    switch (t.kind) {
      case Token::Kind::Operand:
        op.operands.push_back(ContentOperand{std::move(t.value), t.start, t.end});
        break;
      case Token::Kind::Operator:
        op.op = std::move(t.word);
        op.start = op.operands.empty() ? t.start : op.operands.front().start;
        op.end = t.end;
        result = std::move(op);
        break;
      case Token::Kind::InlineImage: {
        ContentOp image;
        image.op = "BI";
        image.start = t.start;
        image.end = t.end;
        image.operands.push_back(ContentOperand{std::move(t.value), t.start, t.end});
        result = std::move(image);
        break;
      }
      case Token::Kind::Nothing:
        break;
    }
    if (reader.position() == before) reader.step();
  }
  cursor.offset = reader.position();
  return result;
}

std::vector<ContentOp> parse_all_content_ops(ByteSpan content) {
  std::vector<ContentOp> ops;
  ContentOpCursor cursor{content, 0};
  while (auto op = parse_content_ops(cursor)) ops.push_back(std::move(*op));
  return ops;
}

}  // namespace parvela::engine::redaction
