/*
 * Splits PDF content bytes into tokens, groups them into operations, and turns operands and
 * inline-image parameters into objects. The lexer moves one shared position, pos_, through the
 * input: its reading helpers start on or just past a token's opening byte and leave pos_ after
 * what they consumed. The operation reader sits on top of the lexer and collects operands until an
 * operator or inline image arrives. Dictionaries and inline-image entries are kept as raw text and
 * go through a second, text-based value reader when an object is wanted. Malformed input is
 * skipped or cut short rather than reported.
 */
#include "engine/content/content_tokenizer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/syntax/parser.h"
#include "engine/syntax/strings.h"

namespace parvela::engine {

namespace {

// Digits, quotes and the star count as word bytes so that operators such as d0, T*, ' and " come
// out whole.
constexpr bool is_word_byte(std::uint8_t b) {
  return is_ascii_letter(b) || is_ascii_digit(b) || b == '\'' || b == '"' || b == '*';
}

constexpr bool ends_name(std::uint8_t b) { return is_pdf_whitespace(b) || is_pdf_delimiter(b); }

constexpr bool is_octal(std::uint8_t b) { return b >= '0' && b <= '7'; }

// Needs from <= to <= in.size(); the subtraction would wrap around otherwise.
std::string_view text_of(ByteSpan in, std::size_t from, std::size_t to) {
  return as_text(in.subspan(from, to - from));
}

// A decimal token with a point. Overflowing digits give infinity; a value
// too small for a double gives 0.
double parse_decimal(std::string_view token) {
  bool negative = false;
  // std::from_chars does not accept a leading '+', so the sign is taken off here and applied again
  // at the end.
  if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
    negative = token.front() == '-';
    token.remove_prefix(1);
  }
  double value = 0;
  const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  (void)ptr;
  // On a range error from_chars leaves value untouched and does not say which way it failed. A
  // nonzero digit before the point means the number was too large; otherwise it was too small, as
  // with "0." followed by hundreds of zeros and a 1.
  if (ec == std::errc::result_out_of_range) {
    const std::size_t point = token.find('.');
    const std::string_view whole = token.substr(0, point);
    const bool big = whole.find_first_not_of('0') != std::string_view::npos;
    value = big ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return 0.0;  // "." alone, or a sign and a point
  }
  return negative ? -value : value;
}

// Sign and digits; 0 when outside the 64-bit range.
std::int64_t parse_integer(std::string_view token) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // The pointer check demands that the whole token was used, so a partly numeric text gives 0 and
  // not its leading digits.
  if (ec != std::errc() || ptr != token.data() + token.size()) return 0;
  return value;
}

}  // namespace

// Only the two numeric kinds give a value, which lets numbers() use this as its filter.
std::optional<double> ContentToken::number() const {
  if (kind == Kind::Integer) return static_cast<double>(integer);
  if (kind == Kind::Real) return real;
  return std::nullopt;
}

// Arrays convert recursively; the lexer's nesting limit bounds that recursion for the tokens it
// builds. A bare word inside an array, such as null, was lexed as an operator and therefore
// becomes a null object here.
Object ContentToken::to_object() const {
  switch (kind) {
    case Kind::Integer:
      return Object::integer(integer);
    case Kind::Real:
      return Object::real(real);
    case Kind::LiteralString:
    case Kind::HexString:
      return Object::string(bytes);
    case Kind::Name:
      return Object::name(bytes);
    case Kind::Array: {
      Array items;
      items.reserve(elements.size());
      for (const ContentToken& e : elements) items.push_back(e.to_object());
      return Object::array(std::move(items));
    }
    case Kind::Boolean:
      // The lexer keeps no value for true and false; nothing reads one.
      return Object::boolean(false);
    // bytes holds the text between "<<" and ">>". The text reader sees a dictionary only in a
    // slash followed by more than one word, so "/MCID 0" gives one, while the empty text of "<<>>"
    // comes back as a name and is replaced by an empty dictionary.
    case Kind::Dictionary: {
      Object dict = parse_content_object(bytes);
      return dict.as_dictionary() != nullptr ? dict : Object::dictionary({});
    }
    case Kind::Operator:
    case Kind::InlineImage:
      break;
  }
  return Object::null();
}

std::optional<std::uint8_t> ContentLexer::peek(std::size_t ahead) const {
  // Comparing the remaining length with ahead avoids computing pos_ + ahead before it is known to
  // fit. The first test keeps the subtraction from wrapping.
  if (pos_ >= in_.size() || in_.size() - pos_ <= ahead) return std::nullopt;
  return in_[pos_ + ahead];
}

void ContentLexer::skip_whitespace_and_comments() {
  const std::size_t n = in_.size();
  while (pos_ < n) {
    const std::uint8_t b = in_[pos_];
    if (is_pdf_whitespace(b)) {
      ++pos_;
    } else if (b == '%') {
      while (pos_ < n && in_[pos_] != '\n' && in_[pos_] != '\r') ++pos_;
    } else {
      return;
    }
  }
}

// Returns false only at the end of the input. Bytes that can't start a token, such as a stray ')'
// or ']', are stepped over one at a time, so the loop makes progress on any input.
bool ContentLexer::next(ContentToken& token) {
  const std::size_t n = in_.size();
  while (true) {
    skip_whitespace_and_comments();
    if (pos_ >= n) return false;
    token.start = pos_;
    const std::uint8_t b = in_[pos_];
    // BI must be tested before the general reader, which would return it as a plain operator and
    // then lex the image's binary data as content. The byte after it must be white space or the
    // end, so a longer word such as BIx stays a word.
    if (b == 'B' && peek(1) == 'I' && (!peek(2) || is_pdf_whitespace(*peek(2)))) {
      pos_ += 2;
      if (read_inline_image(token)) {
        token.end = pos_;
        return true;
      }
      // A failed image read has already consumed the input to its end, so the next pass returns
      // false.
      continue;
    }
    if (read_array_element(token, 0)) {
      token.end = pos_;
      return true;
    }
    ++pos_;  // fits no token
  }
}

std::string_view ContentLexer::token_text(const ContentToken& token) const {
  // Both ends are clamped to the input and start to end, so a token with odd offsets gives a
  // shorter or empty text instead of an out-of-range span.
  const std::size_t end = std::min(token.end, in_.size());
  return text_of(in_, std::min(token.start, end), end);
}

// Expects pos just past the opening parenthesis, which is why depth starts at 1, and leaves it
// past the matching close or at the end of the input. Decoded bytes are appended to out; with a
// null out the string is only stepped over, as skip_array needs.
void read_content_literal_string(ByteSpan in, std::size_t& pos, std::string* out) {
  const std::size_t n = in.size();
  std::size_t depth = 1;
  const auto put = [out](char c) {
    if (out != nullptr) out->push_back(c);
  };
  while (pos < n) {
    // Plain bytes are copied as one run; only parentheses and backslashes need separate handling.
    std::size_t run = pos;
    while (run < n && in[run] != '(' && in[run] != ')' && in[run] != '\\') ++run;
    if (out != nullptr) out->append(text_of(in, pos, run));
    pos = run;
    if (pos >= n) return;
    const std::uint8_t b = in[pos++];
    // Balanced inner parentheses belong to the string: "(a(b)c)" gives a(b)c. Escaped ones reach
    // the switch below and do not change depth.
    if (b == '(') {
      ++depth;
      put('(');
      continue;
    }
    if (b == ')') {
      if (--depth == 0) return;
      put(')');
      continue;
    }
    if (pos >= n) return;  // a backslash at the very end is dropped
    const std::uint8_t e = in[pos++];
    switch (e) {
      case 'n': put('\n'); break;
      case 'r': put('\r'); break;
      case 't': put('\t'); break;
      case 'b': put('\b'); break;
      case 'f': put('\f'); break;
      // A backslash before a line break joins the lines and adds nothing to the string. CR LF
      // counts as one break, so its LF must be consumed here or it would end up in the text.
      case '\r':
        if (pos < n && in[pos] == '\n') ++pos;
        break;
      case '\n':
        break;
      default:
        if (is_octal(e)) {
          unsigned value = e - '0';
          // At most two more digits follow the first. "\101" gives 65, the letter A; "\0538" stops
          // after 053 and leaves the 8 as text; "\777" is 511, which the mask below cuts to 255.
          for (int i = 0; i < 2 && pos < n && is_octal(in[pos]); ++i) value = value * 8 + (in[pos++] - '0');
          put(static_cast<char>(value & 0xFF));
        } else {
          put(static_cast<char>(e));
        }
    }
  }
}

// Expects pos just past "<" and appends to out. Bytes that are not hex digits are ignored, so
// digits pair up across white space. A missing ">" makes the string run to the end of the input.
void read_content_hex_string(ByteSpan in, std::size_t& pos, std::string& out) {
  const std::size_t n = in.size();
  int high = -1;
  while (pos < n) {
    const std::uint8_t b = in[pos++];
    if (b == '>') break;
    const int d = hex_digit_value(b);
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<char>(high * 16 + d));
      high = -1;
    }
  }
  // An odd last digit is the high half of a byte whose low half is 0: "<901FA>" gives 90 1F A0.
  if (high >= 0) out.push_back(static_cast<char>(high * 16));
}

void ContentLexer::read_literal_string(std::string& out) {
  // The shared reader appends, so text left from an earlier token has to go first.
  out.clear();
  read_content_literal_string(in_, pos_, &out);
}

void ContentLexer::read_hex_string(std::string& out) {
  out.clear();
  read_content_hex_string(in_, pos_, out);
}

// Starts after the slash. A slash followed directly by white space or a delimiter gives an empty
// name.
void ContentLexer::read_name(std::string& out) {
  const std::size_t n = in_.size();
  const std::size_t start = pos_;
  while (pos_ < n && !ends_name(in_[pos_])) ++pos_;
  // Only the stored name is cut at the limit. pos_ has already passed the full name, so the excess
  // bytes are not lexed as another token.
  const std::size_t end = std::min(pos_, start + kMaxContentNameBytes);
  const ByteSpan raw = in_.subspan(start, end - start);
  if (std::find(raw.begin(), raw.end(), '#') == raw.end()) {
    out.assign(as_text(raw));  // reuses the buffer; most names have no escapes
  } else {
    out = read_name_token(raw);
  }
}

// Returns false without moving pos_ when the byte starts neither a number nor a word; the callers
// then step over it themselves.
bool ContentLexer::read_number_or_word(ContentToken& token) {
  const std::uint8_t b = in_[pos_];
  if (is_ascii_digit(b) || b == '+' || b == '-' || b == '.') {
    read_number(token);
    return true;
  }
  if (!is_word_byte(b) || is_ascii_digit(b)) return false;
  const std::size_t start = pos_;
  while (pos_ < in_.size() && is_word_byte(in_[pos_])) ++pos_;
  const std::string_view word = text_of(in_, start, pos_);
  if (word == "true" || word == "false") {
    token.kind = ContentToken::Kind::Boolean;
  } else {
    token.kind = ContentToken::Kind::Operator;
    token.word = word;
  }
  return true;
}

// Takes a first byte that is a digit, sign or point, then digits and at most one point. Anything
// else starts the next token: "1.2.3" reads as 1.2 and .3, "1-2" as 1 and -2, and "0g" as 0 and
// the operator g.
void ContentLexer::read_number(ContentToken& token) {
  const std::size_t n = in_.size();
  const std::size_t start = pos_;
  bool point = in_[pos_] == '.';
  ++pos_;
  while (pos_ < n) {
    const std::uint8_t b = in_[pos_];
    if (is_ascii_digit(b)) {
      ++pos_;
    } else if (b == '.' && !point) {
      point = true;
      ++pos_;
    } else {
      break;
    }
  }
  const std::string_view text = text_of(in_, start, pos_);
  // A sign or point with no digits is not a number, so it is passed on as an operator.
  if (text == "+" || text == "-" || text == ".") {
    token.kind = ContentToken::Kind::Operator;
    token.word = text;
  } else if (point) {
    token.kind = ContentToken::Kind::Real;
    token.real = parse_decimal(text);
  } else {
    token.kind = ContentToken::Kind::Integer;
    token.integer = parse_integer(text);
  }
}

// Reads one token of any kind but an inline image, both for next() at depth 0 and for the elements
// of an array. A false result leaves pos_ unmoved.
bool ContentLexer::read_array_element(ContentToken& e, unsigned depth) {
  const std::uint8_t b = in_[pos_];
  if (b == '[') {
    ++pos_;
    // Recursion stops here. The too-deep array becomes an empty one, and skip_array moves past its
    // contents without using more stack.
    if (depth + 1 >= kMaxContentObjectDepth) {
      e.kind = ContentToken::Kind::Array;
      e.elements.clear();
      skip_array();
    } else {
      read_array(e, depth + 1);
    }
    return true;
  }
  if (b == '(') {
    ++pos_;
    e.kind = ContentToken::Kind::LiteralString;
    read_literal_string(e.bytes);
    return true;
  }
  // The second byte separates a hex string from a dictionary. A "<" as the last byte is neither
  // and is skipped by the caller.
  if (b == '<' && peek(1) && *peek(1) != '<') {
    ++pos_;
    e.kind = ContentToken::Kind::HexString;
    read_hex_string(e.bytes);
    return true;
  }
  if (b == '/') {
    ++pos_;
    e.kind = ContentToken::Kind::Name;
    read_name(e.bytes);
    return true;
  }
  if (b == '<' && peek(1) == '<') {
    read_dictionary(e);
    return true;
  }
  return read_number_or_word(e);
}

void ContentLexer::read_array(ContentToken& token, unsigned depth) {
  token.kind = ContentToken::Kind::Array;
  token.elements.clear();
  ContentToken scratch;
  while (true) {
    skip_whitespace_and_comments();
    // An array without its closing bracket keeps the elements read so far.
    if (pos_ >= in_.size()) return;
    if (in_[pos_] == ']') {
      ++pos_;
      return;
    }
    scratch.start = pos_;
    if (!read_array_element(scratch, depth)) {
      ++pos_;
      continue;
    }
    scratch.end = pos_;
    // Elements over the limit are still lexed but not stored, so pos_ ends up after the array's
    // own closing bracket.
    if (token.elements.size() < kMaxContentArrayElements) token.elements.push_back(std::move(scratch));
    // A moved-from string or vector has unspecified contents, so both are emptied before reuse.
    // The integer, real and word fields are not reset, so kind decides which field of an element
    // may be read.
    scratch.bytes.clear();
    scratch.elements.clear();
  }
}

// Starts inside one open bracket and counts the rest in a loop. Strings and comments are stepped
// over whole because a bracket inside them must not change the count.
void ContentLexer::skip_array() {
  const std::size_t n = in_.size();
  std::size_t depth = 1;
  while (pos_ < n) {
    const std::uint8_t b = in_[pos_++];
    if (b == '[') {
      ++depth;
    } else if (b == ']') {
      if (--depth == 0) return;
    } else if (b == '(') {
      read_content_literal_string(in_, pos_, nullptr);
    } else if (b == '%') {
      while (pos_ < n && in_[pos_] != '\n' && in_[pos_] != '\r') ++pos_;
    }
  }
}

// A property list is read as one operand. Lexed as loose tokens, a ">" or a
// word inside one of its strings (an /ActualText of "a>b f") would run as
// operators and paint.
void ContentLexer::read_dictionary(ContentToken& token) {
  token.kind = ContentToken::Kind::Dictionary;
  token.elements.clear();
  const std::size_t n = in_.size();
  pos_ += 2;  // "<<"
  const std::size_t start = pos_;
  std::size_t end = n;
  std::size_t depth = 1;
  ContentToken scratch;
  const auto keep = [&] {
    scratch.end = pos_;
    if (token.elements.size() < kMaxContentArrayElements) token.elements.push_back(std::move(scratch));
    scratch.bytes.clear();
  };
  while (pos_ < n) {
    const std::uint8_t b = in_[pos_];
    // Strings must be consumed whole here, or a ">>" inside one, as in "(a>>b)", would close the
    // dictionary early.
    if (b == '(') {
      scratch.start = pos_++;
      scratch.kind = ContentToken::Kind::LiteralString;
      read_literal_string(scratch.bytes);
      keep();
    } else if (b == '<' && peek(1) == '<') {
      pos_ += 2;
      ++depth;
    } else if (b == '<') {
      scratch.start = pos_++;
      scratch.kind = ContentToken::Kind::HexString;
      read_hex_string(scratch.bytes);
      keep();
    } else if (b == '>' && peek(1) == '>') {
      pos_ += 2;
      if (--depth == 0) {
        // The text stops before the closing ">>". If that never comes, end keeps its initial value
        // and the text runs to the end of the input.
        end = pos_ - 2;
        break;
      }
    } else {
      ++pos_;
    }
  }
  token.bytes.assign(text_of(in_, start, std::max(start, std::min(end, n))));
}

// ---- Inline images ----

bool ContentLexer::read_inline_image(ContentToken& token) {
  token.kind = ContentToken::Kind::InlineImage;
  token.entries.clear();
  token.data = {};
  const std::size_t n = in_.size();
  while (true) {
    skip_whitespace_and_comments();
    if (pos_ >= n) return false;  // no ID: the image is dropped
    const std::size_t before = pos_;
    bool at_data = false;
    if (read_inline_entry(token, at_data)) {
      if (at_data) return true;
    }
    // Guarantees progress, so the loop ends even if an entry consumed nothing.
    if (pos_ == before) ++pos_;
  }
}

// One key and value, or the "ID" that ends the parameters (then `at_data`
// is set and the data has been read). False when the data ended first.
bool ContentLexer::read_inline_entry(ContentToken& token, bool& at_data) {
  const std::size_t n = in_.size();
  // Tested before the slash is removed, so a key written "/ID" is an ordinary entry and does not
  // start the data.
  if (in_[pos_] == 'I' && peek(1) == 'D') {
    const auto after = peek(2);
    if (!after) {
      pos_ = n;
      token.data = in_.subspan(n);
      token.data_start = n;
      at_data = true;
      return true;
    }
    if (*after == '\n' || *after == '\r' || *after == ' ') {
      // Two bytes for ID and one for the separator, which is not part of the data.
      read_inline_data(token, pos_ + 3);
      at_data = true;
      return true;
    }
    if (*after == '\t' || *after == '\f' || *after == 0) {
      read_inline_data(token, pos_ + 2);
      at_data = true;
      return true;
    }
  }
  if (in_[pos_] == '/') ++pos_;
  const std::size_t key_start = pos_;
  // A key also ends where a value can begin without white space: "/F/Fl" gives the key F and the
  // value "/Fl".
  while (pos_ < n) {
    const std::uint8_t b = in_[pos_];
    if (is_pdf_whitespace(b) || b == '/' || b == '<' || b == '[') break;
    ++pos_;
  }
  const std::size_t key_end = std::min(pos_, key_start + kMaxContentNameBytes);
  std::string key = read_name_token(in_.subspan(key_start, key_end - key_start));
  skip_whitespace_and_comments();
  if (pos_ >= n) return false;
  std::string value = read_inline_value();
  token.entries.emplace_back(std::move(key), std::move(value));
  skip_whitespace_and_comments();
  return true;
}

// Returns the value as text for parse_content_object to interpret later. The opening byte picks
// the form: names keep their slash and arrays their brackets, while dictionaries lose the "<<" and
// ">>".
std::string ContentLexer::read_inline_value() {
  const std::size_t n = in_.size();
  const std::size_t start = pos_;
  auto run_until = [&](auto stop) {
    while (pos_ < n && !stop(in_[pos_])) ++pos_;
  };
  const std::uint8_t b = in_[pos_];
  if (b == '/') {
    ++pos_;
    run_until([](std::uint8_t c) { return is_pdf_whitespace(c) || c == '/' || c == '['; });
    const std::size_t end = std::min(pos_, start + 1 + kMaxContentNameBytes);
    // The slash stays so that the value reads back as a name.
    return "/" + read_name_token(in_.subspan(start + 1, end - start - 1));
  }
  if (b == '<' && peek(1) == '<') {
    const std::size_t inner = pos_ + 2;
    const std::string_view rest = text_of(in_, inner, n);
    const std::size_t close = rest.find(">>");
    if (close == std::string_view::npos) {
      pos_ = n;
      return std::string(rest.substr(0, rest.empty() ? 0 : rest.size() - 1));
    }
    pos_ = inner + close + 2;
    return std::string(rest.substr(0, close));
  }
  if (b == '[') {
    run_until([](std::uint8_t c) { return c == ']'; });
    if (pos_ < n) ++pos_;
    return std::string(text_of(in_, start, pos_));
  }
  // Numbers and words take their first byte unconditionally, so the value is not empty and pos_
  // moves on.
  ++pos_;
  run_until([](std::uint8_t c) { return is_pdf_whitespace(c) || c == '/'; });
  return std::string(text_of(in_, start, pos_));
}

// The data ends before the first "EI" with white space on both sides; the
// white-space byte before it is not data. Without one the data runs to the
// end and lexing stops.
void ContentLexer::read_inline_data(ContentToken& token, std::size_t data_start) {
  const std::size_t n = in_.size();
  data_start = std::min(data_start, n);
  // Starts at 1 or later because the loop looks at the byte before i, and stops while a byte after
  // "EI" still exists.
  for (std::size_t i = std::max<std::size_t>(data_start, 1); i + 2 < n; ++i) {
    if (in_[i] != 'E' || in_[i + 1] != 'I') continue;
    if (!is_pdf_whitespace(in_[i - 1]) || !is_pdf_whitespace(in_[i + 2])) continue;
    // When EI follows the separator directly, i - 1 lies before the data. In "ID EI Q" with ID at
    // offset 0, data_start and i are both 3, so the maximum gives 3 and the data is empty instead
    // of having a negative length.
    const std::size_t data_end = std::max(data_start, i - 1);
    token.data = in_.subspan(data_start, data_end - data_start);
    token.data_start = data_start;
    pos_ = i + 2;
    return;
  }
  token.data = in_.subspan(data_start);
  token.data_start = data_start;
  pos_ = n;
}

// Advances to the next operator or inline image, leaving its operands in operands_. Operands at
// the end of the content with no operator after them are discarded, and the result is false.
bool ContentOperationReader::next() {
  operands_.clear();
  std::optional<std::size_t> first;
  ContentToken token;
  while (lexer_.next(token)) {
    if (token.kind == ContentToken::Kind::Operator || token.kind == ContentToken::Kind::InlineImage) {
      // The start is that of the first operand seen, even if it has since been dropped by the
      // limit below; an operation without operands starts at its operator.
      operands_start_ = first.value_or(token.start);
      op_ = std::move(token);
      return true;
    }
    if (!first) first = token.start;
    if (operands_.size() >= kMaxOperands) {
      // Only the last operands matter to any operator: drop the older half
      // in one step, which keeps pushing linear.
      operands_.erase(operands_.begin(), operands_.begin() + static_cast<std::ptrdiff_t>(kMaxOperands / 2));
    }
    operands_.push_back(std::move(token));
    // A fresh token keeps the moved-from one's leftover fields out of the next operand.
    token = ContentToken{};
  }
  operands_.clear();
  return false;
}

// Looks only at the last two operands, as in "/F1 12 Tf", so extra operands in front do no harm.
// The pointer refers into operands_ and is invalid after the next call to next().
const ContentToken* ContentOperationReader::name_before_number() const {
  const std::size_t n = operands_.size();
  if (n < 2 || !operands_[n - 2].is_name() || !operands_[n - 1].is_number()) return nullptr;
  return &operands_[n - 2];
}

// Operands that are not numbers are left out, so an index here can differ from the operand's own:
// "1 /P 2" gives {1, 2}. Numbers inside arrays are not included.
std::vector<double> ContentOperationReader::numbers() const {
  std::vector<double> out;
  for (const ContentToken& t : operands_) {
    if (auto v = t.number()) out.push_back(*v);
  }
  return out;
}

std::vector<ContentToken> tokenize_content(ByteSpan content) {
  std::vector<ContentToken> out;
  ContentLexer lexer(content);
  ContentToken token;
  while (lexer.next(token)) out.push_back(std::move(token));
  return out;
}

// ---- Inline-image dictionaries and their value reader ----

namespace {

// Keys not in the table, full names among them, pass through unchanged. It is applied to an
// image's own keys; names used as values and keys of nested dictionaries stay as written.
std::string expand_inline_key(std::string key) {
  static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"BPC", "BitsPerComponent"}, {"CS", "ColorSpace"}, {"D", "Decode"},    {"DP", "DecodeParms"},
      {"F", "Filter"},             {"H", "Height"},      {"I", "Interpolate"}, {"IM", "ImageMask"},
      {"W", "Width"},
  };
  for (const auto& [abbr, full] : kKeys) {
    if (key == abbr) return std::string(full);
  }
  return key;
}

// Accepts only an optional sign and digits. Unlike parse_integer, it reports a value outside 64
// bits as no integer, so parse_value goes on to read "9223372036854775808" as a real.
std::optional<std::int64_t> whole_integer(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_ascii_digit)) {
    return std::nullopt;
  }
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The whole text must be used, so "12pt" is refused. Exponents are accepted: "1e5" is 100000 here,
// while the lexer would split it into 1 and the word e5.
std::optional<double> whole_real(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // The value is beyond a double; strtod's answer would be ±inf or 0.
    const bool negative = s.front() == '-';
    const std::size_t e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && s.find('-', e) != std::string_view::npos;
    v = tiny ? 0.0 : (negative ? -1 : 1) * std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return v;
}

// The returned views point into s, which must outlive them. No word is empty, so callers may use
// front() on each.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_ascii_space(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !is_ascii_space(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

Object parse_value(std::string_view text, unsigned depth);

Object parse_dictionary_text(std::string_view text, unsigned depth) {
  const std::vector<std::string_view> words = split_words(text);
  Dictionary dict;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Each key takes the next word as its value: "/K -1 /Columns 5" gives K = -1 and Columns = 5.
    // A word without a slash in key position is passed over, and a last key without a value is
    // dropped.
    if (words[i].front() == '/' && i + 1 < words.size()) {
      dict.set(std::string(words[i].substr(1)), parse_value(words[i + 1], depth + 1));
      // Steps over the value, so a name used as a value is not taken for the next key.
      ++i;
    }
  }
  return Object::dictionary(std::move(dict));
}

Object parse_hex_text(std::string_view inner) {
  std::string bytes;
  for (std::size_t i = 0; i < inner.size(); i += 2) {
    std::string_view chunk = inner.substr(i, 2);
    if (chunk.front() == '+') chunk.remove_prefix(1);
    unsigned v = 0;
    const auto [ptr, ec] = std::from_chars(chunk.data(), chunk.data() + chunk.size(), v, 16);
    if (ec == std::errc() && ptr == chunk.data() + chunk.size() && !chunk.empty()) {
      bytes.push_back(static_cast<char>(v & 0xFF));
    }
  }
  return Object::string(std::move(bytes));
}

// Elements split at white space and before every "/" outside nested
// brackets.
Object parse_array_text(std::string_view inner, unsigned depth) {
  Array items;
  int nesting = 0;
  std::size_t start = 0;
  // The separator stays at the front of the next element: a slash is needed there to mark a name,
  // and white space is trimmed off. Thus "/A/B 1" gives the names A and B and the integer 1.
  auto flush = [&](std::size_t end) {
    const std::string_view element = trim_ascii_space(inner.substr(start, end - start));
    if (!element.empty()) items.push_back(parse_value(element, depth + 1));
    start = end;
  };
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c == '[') ++nesting;
    // Unmatched closing brackets are ignored, which keeps the count from going negative and hiding
    // later nesting.
    if (c == ']' && nesting > 0) --nesting;
    // Inside brackets nothing is split, so "[0 1] 2" yields the text "[0 1]", parsed by a
    // recursive call, and then 2.
    if (nesting > 0) continue;
    if (is_ascii_space(c)) {
      flush(i);
    } else if (c == '/') {
      flush(i);
    }
  }
  flush(inner.size());
  return Object::array(std::move(items));
}

// Deeper values than the limit read as null.
Object parse_value(std::string_view text, unsigned depth) {
  if (depth >= kMaxContentObjectDepth) return Object::null();
  text = trim_ascii_space(text);
  if (text == "true") return Object::boolean(true);
  if (text == "false") return Object::boolean(false);
  if (auto i = whole_integer(text)) return Object::integer(*i);
  if (auto r = whole_real(text)) return Object::real(*r);
  if (!text.empty() && text.front() == '/') {
    // Dictionaries arrive without their "<<" and ">>", so more than one word after a leading slash
    // is what tells them from a single name.
    if (split_words(text).size() > 1) return parse_dictionary_text(text, depth);
  } else if (text.size() >= 2 && text.front() == '<' && text.back() == '>') {
    return parse_hex_text(text.substr(1, text.size() - 2));
  } else if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    return parse_array_text(text.substr(1, text.size() - 2), depth);
  }
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  return Object::name(std::string(text));
}

}  // namespace

Object parse_content_object(std::string_view text) { return parse_value(text, 0); }

// Entries are still plain text up to this point; here each key is expanded and each value parsed,
// in the order they were written.
Dictionary inline_image_dictionary(const std::vector<std::pair<std::string, std::string>>& entries) {
  Dictionary dict;
  for (const auto& [key, value] : entries) dict.set(expand_inline_key(key), parse_content_object(value));
  return dict;
}

Dictionary inline_image_dictionary(const ContentToken& image) { return inline_image_dictionary(image.entries); }

}  // namespace parvela::engine
