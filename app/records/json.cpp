/*
 * Reads JSON text value by value and writes it into a string, without building a tree. The reader
 * moves one position over the text: peek names the kind of the next value, the read and enter
 * calls go through peek and then consume it, and next_element and next_key walk the containers on
 * a frame stack. A key leaves its colon due, and the next peek takes it. The writer keeps one item
 * count per open container to place commas and line breaks, and relies on its caller for the
 * order: a key before each value of an object, and an end for each begin that returned true.
 */
#include "app/records/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "engine/syntax/strings.h"

namespace parvela::app::json {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

constexpr bool is_digit(unsigned char b) { return engine::is_ascii_digit(static_cast<char>(b)); }
constexpr bool is_whitespace(unsigned char b) { return engine::is_json_whitespace(static_cast<char>(b)); }
constexpr int hex_value(unsigned char b) { return engine::hex_digit_value(static_cast<char>(b)); }

// One step through UTF-8: the length of the valid sequence at `i`, or of the
// longest prefix of one that is cut short or broken (at least one byte), so
// each bad stretch is replaced by exactly one U+FFFD.
struct Utf8Step {
  std::size_t length = 1;
  bool valid = false;
};

Utf8Step utf8_step(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return {1, true};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII characters; like
  // stray continuation bytes they count as one bad byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // A second byte below A0 after E0 would spell a character that fits in two bytes; F0 with a
    // second byte below 90 is the same case one size up.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return {1, false};
  }
  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + len >= s.size()) return {len, false};
    const auto b = static_cast<unsigned char>(s[i + len]);
    // Only the second byte has a narrowed range. In E2 82 41 the third byte fails, so the answer
    // is length 2, not valid, and 41 is then read afresh as a character of its own.
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) return {len, false};
    ++len;
  }
  return {len, true};
}

// Expects a code point up to U+10FFFF that is no surrogate, which take_escape has made sure of.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decides overflow from underflow once the library has said "out of range":
// a tiny magnitude reads as zero, as other JSON readers do; a huge one is
// refused.
bool is_underflow(std::string_view text) {
  // With an exponent its sign decides: 1e-400 counts as too small, 1e400 as too large.
  const auto e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    const auto sign = e + 1 < text.size() ? text[e + 1] : '+';
    return sign == '-';
  }
  // Without an exponent a leading zero means a magnitude below one. The text holds at least one
  // digit by the time read_number asks, so front() has a character to read.
  const auto digits = text.front() == '-' ? text.substr(1) : text;
  return digits.starts_with('0');
}

}  // namespace

std::string Error::display() const {
  if (!at) return message;
  return fmt::format("{} at line {} column {}", message, at->line, at->column);
}

// ---------------------------------------------------------------------------
// Text reader

std::optional<unsigned char> TextSource::peek_byte() const {
  if (pos_ >= text_.size()) return std::nullopt;
  return static_cast<unsigned char>(text_[pos_]);
}

// The one place that moves the reader, so the line and column stay in step with `pos_`. The column
// counts bytes, not characters, and is 0 right after a line break.
void TextSource::advance() {
  if (pos_ >= text_.size()) return;
  if (text_[pos_] == '\n') {
    ++at_.line;
    at_.column = 0;
  } else {
    ++at_.column;
  }
  ++pos_;
}

void TextSource::skip_whitespace() {
  while (auto b = peek_byte()) {
    if (!is_whitespace(*b)) break;
    advance();
  }
}

// Points at the last byte consumed, which suits an unexpected end of text or a fault noticed after
// its bytes were taken.
Error TextSource::fail(std::string message) const { return Error{std::move(message), at_}; }

// Faults found by looking at a byte point at that byte.
Error TextSource::fail_at_peek(std::string message) {
  // Works on a copy, so the reader itself stays put. With three bytes of a line consumed, a bad
  // fourth byte is reported at column 4; at the end of the text the position is the same as in
  // fail.
  Position p = at_;
  if (auto b = peek_byte()) {
    if (*b == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return Error{std::move(message), p};
}

// The flag is cleared only once the colon has been taken, so a failure leaves it due.
Expected<void> TextSource::take_pending_colon() {
  if (!pending_colon_) return {};
  skip_whitespace();
  auto b = peek_byte();
  if (!b) return std::unexpected(fail("EOF while parsing an object"));
  if (*b != ':') return std::unexpected(fail_at_peek("expected `:`"));
  advance();
  pending_colon_ = false;
  return {};
}

// Consumes white space and a due colon but not the value, so it may be called again before the
// value is read; skip_value relies on this. Only the first byte is judged: `nul` is announced as
// Null here and refused by read_null.
Expected<Token> TextSource::peek() {
  if (auto colon = take_pending_colon(); !colon) return std::unexpected(colon.error());
  skip_whitespace();
  auto b = peek_byte();
  if (!b) return std::unexpected(fail("EOF while parsing a value"));
  switch (*b) {
    case 'n': return Token::Null;
    case 't':
    case 'f': return Token::Bool;
    case '"': return Token::String;
    case '[': return Token::Array;
    case '{': return Token::Object;
    default:
      if (*b == '-' || is_digit(*b)) return Token::Number;
      return std::unexpected(fail_at_peek("expected value"));
  }
}

// The caller has already taken the first letter. What follows the word is not looked at: in
// `nullx` the x is refused later, by the next comma test or by finish.
Expected<void> TextSource::expect_ident(std::string_view rest) {
  for (char c : rest) {
    auto b = peek_byte();
    if (!b) return std::unexpected(fail("EOF while parsing a value"));
    if (*b != static_cast<unsigned char>(c)) return std::unexpected(fail_at_peek("expected ident"));
    advance();
  }
  return {};
}

Expected<void> TextSource::read_null() {
  auto t = peek();
  if (!t) return std::unexpected(t.error());
  if (*t != Token::Null) return std::unexpected(fail_at_peek("expected ident"));
  advance();
  return expect_ident("ull");
}

Expected<bool> TextSource::read_bool() {
  auto t = peek();
  if (!t) return std::unexpected(t.error());
  if (*t != Token::Bool) return std::unexpected(fail_at_peek("expected ident"));
  // Must be decided before the letter is consumed, as it selects which remainder to expect.
  const bool value = peek_byte() == 't';
  advance();
  if (auto r = expect_ident(value ? "rue" : "alse"); !r) return std::unexpected(r.error());
  return value;
}

// Walks the JSON grammar byte by byte first and converts the whole stretch afterwards, so forms
// that the library would accept but JSON forbids do not get that far. 12 comes back as Unsigned,
// -12 as Signed and 12.0 as Float.
Expected<Number> TextSource::read_number() {
  auto t = peek();
  if (!t) return std::unexpected(t.error());
  if (*t != Token::Number) return std::unexpected(fail_at_peek("invalid number"));
  const std::size_t start = pos_;
  const bool negative = peek_byte() == '-';
  if (negative) advance();
  auto b = peek_byte();
  if (!b || !is_digit(*b)) return std::unexpected(b ? fail_at_peek("invalid number") : fail("invalid number"));
  advance();
  // A zero may only stand alone before the fraction or exponent: 0 and 0.5 pass, 01 is refused.
  // `b` still holds the first digit, although the reader has moved past it.
  if (*b == '0') {
    if (auto n = peek_byte(); n && is_digit(*n)) return std::unexpected(fail_at_peek("invalid number"));
  } else {
    while (auto d = peek_byte()) {
      if (!is_digit(*d)) break;
      advance();
    }
  }
  bool is_float = false;
  // After "." or an exponent marker at least one digit must follow.
  auto take_digits = [this]() -> Expected<void> {
    auto d = peek_byte();
    if (!d) return std::unexpected(fail("EOF while parsing a value"));
    if (!is_digit(*d)) return std::unexpected(fail_at_peek("invalid number"));
    while (auto more = peek_byte()) {
      if (!is_digit(*more)) break;
      advance();
    }
    return {};
  };
  if (peek_byte() == '.') {
    is_float = true;
    advance();
    if (auto r = take_digits(); !r) return std::unexpected(r.error());
  }
  if (auto e = peek_byte(); e == 'e' || e == 'E') {
    is_float = true;
    advance();
    if (auto s = peek_byte(); s == '+' || s == '-') advance();
    if (auto r = take_digits(); !r) return std::unexpected(r.error());
  }
  const std::string_view digits = text_.substr(start, pos_ - start);
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  Number n;
  // Integers are kept exact where 64 bits allow it: 18446744073709551615 still fits the unsigned
  // field, while one more falls through to Float and is rounded.
  if (!is_float) {
    if (negative) {
      if (auto [p, ec] = std::from_chars(first, last, n.i); ec == std::errc{} && p == last) {
        n.kind = Number::Kind::Signed;
        return n;
      }
    } else if (auto [p, ec] = std::from_chars(first, last, n.u); ec == std::errc{} && p == last) {
      n.kind = Number::Kind::Unsigned;
      return n;
    }
  }
  // Fractions, exponents and integers too long for 64 bits.
  n.kind = Number::Kind::Float;
  auto [p, ec] = std::from_chars(first, last, n.f);
  if (ec == std::errc::result_out_of_range && is_underflow(digits)) {
    // The sign survives, so -1e-400 reads as -0.0.
    n.f = negative ? -0.0 : 0.0;
    return n;
  }
  if (ec != std::errc{} || p != last || !std::isfinite(n.f)) return std::unexpected(fail("number out of range"));
  return n;
}

Expected<void> TextSource::take_hex4(std::uint32_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    auto b = peek_byte();
    if (!b) return std::unexpected(fail("EOF while parsing a string"));
    const int v = hex_value(*b);
    if (v < 0) return std::unexpected(fail_at_peek("invalid escape"));
    advance();
    // Each digit shifts the earlier ones up by four bits: 20AC passes through 2, 20 and 20A.
    out = out * 16 + static_cast<std::uint32_t>(v);
  }
  return {};
}

Expected<void> TextSource::take_escape(std::string& out) {
  auto b = peek_byte();
  if (!b) return std::unexpected(fail("EOF while parsing a string"));
  advance();
  switch (*b) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return std::unexpected(fail("invalid escape"));
  }
  std::uint32_t cp = 0;
  if (auto r = take_hex4(cp); !r) return r;
  // The second half of a pair cannot come first.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(fail("invalid unicode code point"));
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // A lone half of a surrogate pair names no character; refuse it rather
    // than produce text that is not UTF-8.
    for (char c : std::string_view("\\u")) {
      auto n = peek_byte();
      if (!n) return std::unexpected(fail("EOF while parsing a string"));
      if (*n != static_cast<unsigned char>(c)) return std::unexpected(fail_at_peek("invalid unicode code point"));
      advance();
    }
    std::uint32_t low = 0;
    if (auto r = take_hex4(low); !r) return r;
    if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(fail("invalid unicode code point"));
    // Each half carries ten bits, on top of 0x10000: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
    // U+1F600.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, cp);
  return {};
}

Expected<void> TextSource::take_utf8(std::string& out) {
  const Utf8Step step = utf8_step(text_, pos_);
  if (!step.valid) {
    // Stops one byte short of the end of the bad stretch, so the error points at its last byte.
    // For E2 82 41 that is 82.
    for (std::size_t k = 0; k + 1 < step.length; ++k) advance();
    return std::unexpected(fail_at_peek("invalid unicode code point"));
  }
  out.append(text_.substr(pos_, step.length));
  for (std::size_t k = 0; k < step.length; ++k) advance();
  return {};
}

// Reads values and, through next_key, object keys. The text is returned only when the closing
// quote is reached; on a failure the part collected so far is dropped.
Expected<std::string> TextSource::read_string() {
  auto t = peek();
  if (!t) return std::unexpected(t.error());
  if (*t != Token::String) return std::unexpected(fail_at_peek("expected value"));
  advance();
  std::string out;
  while (true) {
    auto b = peek_byte();
    if (!b) return std::unexpected(fail("EOF while parsing a string"));
    if (*b == '"') {
      advance();
      return out;
    }
    if (*b == '\\') {
      advance();
      if (auto r = take_escape(out); !r) return std::unexpected(r.error());
    } else if (*b < 0x20) {
      // JSON wants these escaped, so even a raw tab or line break inside a string is refused.
      return std::unexpected(fail_at_peek("control character (\\u0000-\\u001F) found while parsing a string"));
    } else if (*b < 0x80) {
      out += static_cast<char>(*b);
      advance();
    } else if (auto r = take_utf8(out); !r) {
      return std::unexpected(r.error());
    }
  }
}

Expected<void> TextSource::enter(bool is_object) {
  auto t = peek();
  if (!t) return std::unexpected(t.error());
  if (*t != (is_object ? Token::Object : Token::Array)) return std::unexpected(fail_at_peek("expected value"));
  // Tested before the bracket is consumed, so the stack never grows beyond kMaxDepth however
  // deeply the text nests.
  if (frames_.size() >= kMaxDepth) return std::unexpected(fail_at_peek("recursion limit exceeded"));
  advance();
  frames_.push_back(Frame{is_object, true});
  return {};
}

Expected<void> TextSource::enter_array() { return enter(false); }
Expected<void> TextSource::enter_object() { return enter(true); }

// True means that an element follows and the caller must read or skip it before asking again;
// false means that the array has ended and its frame is gone.
Expected<bool> TextSource::next_element() {
  if (frames_.empty() || frames_.back().is_object) return std::unexpected(fail("expected `,` or `]`"));
  Frame& frame = frames_.back();
  skip_whitespace();
  auto b = peek_byte();
  if (!b) return std::unexpected(fail("EOF while parsing a list"));
  if (*b == ']') {
    advance();
    frames_.pop_back();
    return false;
  }
  // No comma is due before the first element. For `[,1]` this still answers true, and the peek for
  // the element then refuses the comma.
  if (frame.first) {
    frame.first = false;
    return true;
  }
  if (*b != ',') return std::unexpected(fail_at_peek("expected `,` or `]`"));
  advance();
  skip_whitespace();
  // Catches `[1,]`; a doubled comma as in `[1,,2]` is left to the next peek.
  if (peek_byte() == ']') return std::unexpected(fail_at_peek("trailing comma"));
  return true;
}

// An empty optional means that the object has ended and its frame is gone, which keeps it apart
// from a key that is an empty string. Keys are not compared with earlier ones, so a repeated key
// is handed out each time.
Expected<std::optional<std::string>> TextSource::next_key() {
  if (frames_.empty() || !frames_.back().is_object) return std::unexpected(fail("expected `,` or `}`"));
  Frame& frame = frames_.back();
  skip_whitespace();
  auto b = peek_byte();
  if (!b) return std::unexpected(fail("EOF while parsing an object"));
  if (*b == '}') {
    advance();
    frames_.pop_back();
    return std::optional<std::string>{};
  }
  if (frame.first) {
    frame.first = false;
  } else {
    if (*b != ',') return std::unexpected(fail_at_peek("expected `,` or `}`"));
    advance();
    skip_whitespace();
    b = peek_byte();
    if (!b) return std::unexpected(fail("EOF while parsing a value"));
    if (*b == '}') return std::unexpected(fail_at_peek("trailing comma"));
  }
  // Tested here, before read_string would refuse the same byte with its more general message.
  if (*b != '"') return std::unexpected(fail_at_peek("key must be a string"));
  auto key = read_string();
  if (!key) return std::unexpected(key.error());
  // Set only after the key is read: read_string goes through peek, which would otherwise look for
  // the colon in front of the key.
  pending_colon_ = true;
  return std::optional<std::string>{std::move(*key)};
}

// Without recursion: containers are walked through the frame stack, whose
// size the depth limit bounds.
Expected<void> TextSource::skip_value() {
  // Containers the caller has already entered lie at or below `base` and stay open. For `[1,{}]`
  // the stack goes to base + 1, to base + 2 at the brace, back to base + 1 and then to base, which
  // ends the loop.
  const std::size_t base = frames_.size();
  do {
    if (frames_.size() > base) {
      if (frames_.back().is_object) {
        auto key = next_key();
        if (!key) return std::unexpected(key.error());
        // In a do-while loop `continue` goes to the condition, so closing the outermost container
        // ends the walk here.
        if (!*key) continue;
      } else {
        auto more = next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) continue;
      }
    }
    auto t = peek();
    if (!t) return std::unexpected(t.error());
    Expected<void> r;
    // Skipped values are still read in full, so a bad escape or number inside a value nobody wants
    // makes the whole text fail.
    switch (*t) {
      case Token::Null: r = read_null(); break;
      case Token::Bool: if (auto v = read_bool(); !v) r = std::unexpected(v.error()); break;
      case Token::Number: if (auto v = read_number(); !v) r = std::unexpected(v.error()); break;
      case Token::String: if (auto v = read_string(); !v) r = std::unexpected(v.error()); break;
      case Token::Array: r = enter_array(); break;
      case Token::Object: r = enter_object(); break;
    }
    if (!r) return r;
  } while (frames_.size() > base);
  return {};
}

Expected<void> TextSource::skip() { return skip_value(); }

Expected<void> TextSource::finish() {
  skip_whitespace();
  if (pos_ < text_.size()) return std::unexpected(fail_at_peek("trailing characters"));
  return {};
}

// Accepts one value of any kind with white space around it. Empty text fails, as peek finds no
// value.
Expected<void> validate(std::string_view text) {
  TextSource source(text);
  if (auto r = source.skip(); !r) return r;
  return source.finish();
}

// ---------------------------------------------------------------------------
// Writer

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8_step(bytes, i);
    if (step.valid) {
      out.append(bytes.substr(i, step.length));
    } else {
      out.append(kReplacement);
    }
    // The length is at least 1 for bad bytes too, so the loop always moves on. The result can be
    // longer than the input, since one bad byte becomes three.
    i += step.length;
  }
  return out;
}

void append_quoted(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < value.size();) {
    const auto b = static_cast<unsigned char>(value[i]);
    if (b >= 0x80) {
      const Utf8Step step = utf8_step(value, i);
      if (step.valid) {
        out.append(value.substr(i, step.length));
      } else {
        out.append(kReplacement);
      }
      i += step.length;
      continue;
    }
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        } else {
          out += static_cast<char>(b);
        }
    }
    ++i;
  }
  out += '"';
}

std::string format_double(double value, DoubleForm form) {
  std::array<char, 64> buf{};
  // Scientific form gives the shortest round-trip digits and the exponent of
  // the first one; the layout is ours.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  if (ec != std::errc{}) return "null";
  std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
  std::string out;
  if (sci.starts_with('-')) {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  if (e == std::string_view::npos) return "null";  // not finite
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // std::from_chars does not accept a plus sign, though std::to_chars writes one.
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const bool printf_form = form == DoubleForm::Printf;
  // The range of plain notation depends on the form: 0.00001 stays as it is in the other form and
  // becomes 1e-05 in Printf, and 1e15 is written out in full only in the other form.
  if (exponent >= (printf_form ? -4 : -5) && exponent < (printf_form ? 15 : 16)) {
    const auto n = static_cast<int>(digits.size());
    if (exponent < 0) {
      out += "0.";
      // 0.05 has digit 5 and exponent -2, so one zero goes between the point and the digit.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (n <= exponent + 1) {
      // A whole number is padded up to its exponent and keeps a fraction: 100 has digit 1 and
      // exponent 2 and becomes 100.0, which read_number takes as Float again.
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out += ".0";
    } else {
      out += std::string_view(digits).substr(0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out += std::string_view(digits).substr(static_cast<std::size_t>(exponent + 1));
    }
    return out;
  }
  out += digits.front();
  if (digits.size() > 1) {
    out += '.';
    out += std::string_view(digits).substr(1);
  }
  out += exponent < 0 ? "e-" : "e+";
  const int magnitude = exponent < 0 ? -exponent : exponent;
  // Printf writes at least two exponent digits, 1e-07 where the other form has 1e-7.
  if (printf_form && magnitude < 10) out += '0';
  out += std::to_string(magnitude);
  return out;
}

void Writer::newline_indent(std::size_t level) {
  out_ += '\n';
  out_.append(level * 2, ' ');
}

// Puts the comma and line break before an array element and counts it. After a key both were done
// by key, so only the flag is cleared; a value at the top level needs neither.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back() > 0) out_ += ',';
  if (style_ == Style::Pretty) newline_indent(counts_.size());
  ++counts_.back();
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::integer(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void Writer::number(double value) {
  before_value();
  // JSON has no notation for infinities or NaN, so they become null.
  out_ += std::isfinite(value) ? format_double(value, doubles_) : "null";
}

void Writer::string(std::string_view value) {
  before_value();
  append_quoted(out_, value);
}

bool Writer::begin_object() {
  // Refusing before anything is written leaves no stray comma behind. After false the caller must
  // not call end_object, which would close the enclosing container instead.
  if (counts_.size() >= kMaxWriteDepth) return false;
  before_value();
  out_ += '{';
  counts_.push_back(0);
  return true;
}

void Writer::key(std::string_view name) {
  if (counts_.empty()) return;
  if (counts_.back() > 0) out_ += ',';
  if (style_ == Style::Pretty) newline_indent(counts_.size());
  // Counts the whole member here, so the value after it must not be counted again; `after_key_`
  // tells before_value so.
  ++counts_.back();
  append_quoted(out_, name);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  if (counts_.empty()) return;
  const std::size_t n = counts_.back();
  // Popped before the line break, so the brace lines up with the line that opened the object. An
  // empty object stays `{}` in pretty style too.
  counts_.pop_back();
  if (n > 0 && style_ == Style::Pretty) newline_indent(counts_.size());
  out_ += '}';
}

bool Writer::begin_array() {
  // The same depth limit and the same duty as for objects: no end_array after false.
  if (counts_.size() >= kMaxWriteDepth) return false;
  before_value();
  out_ += '[';
  counts_.push_back(0);
  return true;
}

void Writer::end_array() {
  if (counts_.empty()) return;
  const std::size_t n = counts_.back();
  counts_.pop_back();
  if (n > 0 && style_ == Style::Pretty) newline_indent(counts_.size());
  out_ += ']';
}

}  // namespace parvela::app::json
