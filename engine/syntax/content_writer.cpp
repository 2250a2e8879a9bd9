/*
 * Builds content-stream text in one string, token by token. Operand methods and op() first go
 * through separate(), which puts a space only when an operand is already waiting; op() then clears
 * that flag, because its end character already parts it from what follows. Numbers reach
 * format_content_number(), which picks one of the spelling helpers by kind. The take methods hand
 * the text over and reset both flags, so the writer can start again with its number format and
 * operator end unchanged.
 */
#include "engine/syntax/content_writer.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace parvela::engine {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Printable ASCII other than the delimiters and the escape itself stands in
// a name as it is ("F2+0" stays "/F2+0").
bool is_name_regular(char c) {
  const auto b = static_cast<std::uint8_t>(c);
  if (b < 0x21 || b > 0x7E) return false;
  // The hash sign counts as a delimiter here because it opens the #xx escape: a name holding "A#B"
  // has to become "/A#23B" to read back unchanged.
  constexpr std::string_view kDelimiters = "()<>[]{}/%#";
  return kDelimiters.find(c) == std::string_view::npos;
}

// Fixed notation of the shortest round trip: at most 309 integer digits
// plus the longest fraction a double needs.
std::string shortest(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  // to_chars writes no terminating zero, so the length comes from the end pointer.
  return std::string(buffer, end);
}

// Fraction digits up to `decimals`, trailing zeros and a bare point dropped.
std::string trimmed(double value, int decimals) {
  std::string text = fmt::format("{:.{}f}", value, decimals);
  // Without a point the zeros belong to the integer: 100 with no decimals prints as "100" and must
  // not shrink to "1". With two decimals 0.5 goes "0.50" to "0.5", and 3.001 goes "3.00" to "3".
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

std::string rounded(double value, int decimals) {
  const double nearest = std::round(value);
  // The tolerance is absolute, whatever `decimals` is. With two decimals -0.0000001 takes this
  // branch and gives "0", while -0.001 misses it and comes out of trimmed() as "-0".
  if (std::fabs(value - nearest) <= 1e-6) {
    std::int64_t whole = 0;
    // Casting a double outside the 64-bit range is undefined, so such values are clamped first.
    // The constant rounds to 2^63 as a double, which is itself one too large, hence >= and not >.
    if (nearest >= 9223372036854775807.0) {
      whole = std::numeric_limits<std::int64_t>::max();
    } else if (nearest <= -9223372036854775808.0) {
      whole = std::numeric_limits<std::int64_t>::min();
    } else {
      whole = static_cast<std::int64_t>(nearest);
    }
    return fmt::format("{}", whole);
  }
  return trimmed(value, decimals);
}

std::string snapped(double value, int decimals) {
  const double nearest = std::round(value);
  // One over an exact power of ten is the nearest double to the unit;
  // std::pow need not be (mingw's is a little over for 10^-4).
  double scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const double unit = 1 / scale;
  // With two decimals the unit is 0.01, so 2.992 is written "3" where rounded() gives "2.99". With
  // no decimals the unit is 1 and no value lies more than a half from an integer, so all of them
  // leave here and the zero stripping below always has a fraction to work on.
  if (std::fabs(value - nearest) < unit) {
    // The bound lies just under 2^63, which keeps the cast below in range; larger whole values are
    // spelled digit by digit instead of being clamped as in rounded().
    if (std::fabs(nearest) >= 9.2e18) return shortest(nearest);
    return fmt::format("{}", static_cast<std::int64_t>(nearest));
  }
  std::string text = fmt::format("{:.{}f}", value, decimals);
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty() || text == "-0") return "0";
  return text;
}

}  // namespace

std::string format_content_number(double value, NumberFormat format) {
  // Content streams have no spelling for these; 0 draws nothing harmful.
  if (!std::isfinite(value)) return "0";
  // Negative zero compares equal to 0 and is caught here too. Fixed is left out because it must
  // keep its digits, as in "0.00".
  if (value == 0 && format.kind != NumberFormat::Kind::Fixed) return "0";
  switch (format.kind) {
    case NumberFormat::Kind::Shortest: return shortest(value);
    case NumberFormat::Kind::Rounded: return rounded(value, format.decimals);
    case NumberFormat::Kind::Trimmed: {
      std::string text = trimmed(value, format.decimals);
      // A small negative value such as -0.001 with two decimals is stripped to "-0"; only this
      // kind turns that into "0", Rounded keeps it.
      return text == "-0" ? "0" : text;
    }
    case NumberFormat::Kind::Snapped: return snapped(value, format.decimals);
    case NumberFormat::Kind::Fixed: break;
  }
  // A negative zero is written as zero; a tiny negative value keeps its
  // sign ("-0.00"), as these spellings always have.
  return fmt::format("{:.{}f}", value == 0 ? 0.0 : value, format.decimals);
}

void append_literal_body(std::string_view bytes, std::string& out, LiteralEscape escape) {
  for (const char ch : bytes) {
    // char may be signed; the shifts for the octal digits need the value as 0 to 255.
    const auto b = static_cast<std::uint8_t>(ch);
    if (ch == '(' || ch == ')' || ch == '\\') {
      out.push_back('\\');
      out.push_back(ch);
      continue;
    }
    if (escape == LiteralEscape::Delimiters) {
      out.push_back(ch);
      continue;
    }
    // These three are also below 0x20, so they must be matched before the octal case in the
    // default branch.
    switch (ch) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (b < 0x20 || b > 0x7E) {
          out.push_back('\\');
          // Byte 0xE9 gives 3, 5 and 1, so "\351". All three digits are always written, otherwise
          // a digit that follows in the text would be read as part of the escape.
          out.push_back(static_cast<char>('0' + (b >> 6)));
          out.push_back(static_cast<char>('0' + ((b >> 3) & 7)));
          out.push_back(static_cast<char>('0' + (b & 7)));
        } else {
          out.push_back(ch);
        }
    }
  }
}

ContentWriter::ContentWriter(NumberFormat numbers, char operator_end)
    : numbers_(numbers), operator_end_(operator_end) {}

void ContentWriter::separate() {
  if (pending_operand_) out_.push_back(' ');
  pending_operand_ = true;
  operator_last_ = false;
}

ContentWriter& ContentWriter::number(double value) {
  separate();
  out_ += format_content_number(value, numbers_);
  return *this;
}

ContentWriter& ContentWriter::number(double value, NumberFormat format) {
  separate();
  out_ += format_content_number(value, format);
  return *this;
}

ContentWriter& ContentWriter::numbers(std::span<const double> values) {
  for (const double v : values) number(v);
  return *this;
}

// Ignores the writer's number format: under fixed(2), integer(1) gives "1" while number(1) gives
// "1.00".
ContentWriter& ContentWriter::integer(std::int64_t value) {
  separate();
  out_ += fmt::format("{}", value);
  return *this;
}

ContentWriter& ContentWriter::name(std::string_view name) {
  separate();
  out_.push_back('/');
  for (const char ch : name) {
    if (is_name_regular(ch)) {
      out_.push_back(ch);
    } else {
      const auto b = static_cast<std::uint8_t>(ch);
      out_.push_back('#');
      out_.push_back(kHexDigits[b >> 4]);
      out_.push_back(kHexDigits[b & 15]);
    }
  }
  return *this;
}

ContentWriter& ContentWriter::literal(std::string_view bytes, LiteralEscape escape) {
  separate();
  out_.push_back('(');
  append_literal_body(bytes, out_, escape);
  out_.push_back(')');
  return *this;
}

ContentWriter& ContentWriter::hex(std::string_view bytes) {
  separate();
  out_.push_back('<');
  for (const char ch : bytes) {
    const auto b = static_cast<std::uint8_t>(ch);
    out_.push_back(kHexDigits[b >> 4]);
    out_.push_back(kHexDigits[b & 15]);
  }
  out_.push_back('>');
  return *this;
}

ContentWriter& ContentWriter::number_array(std::span<const double> values) {
  separate();
  out_.push_back('[');
  // The array is one operand to separate(), so the spaces between its elements are tracked here.
  // An empty span gives "[]".
  bool first = true;
  for (const double v : values) {
    if (!first) out_.push_back(' ');
    first = false;
    out_ += format_content_number(v, numbers_);
  }
  out_.push_back(']');
  return *this;
}

ContentWriter& ContentWriter::operand(std::string_view text) {
  separate();
  out_ += text;
  return *this;
}

ContentWriter& ContentWriter::op(std::string_view word) { return op(word, operator_end_); }

// `end` is the only thing between this operator and the next token, so it has to be a character
// that separates tokens: op("re", ' ') followed by op("f") gives "re f". Exactly one character
// follows the word, which take_spliced() relies on.
ContentWriter& ContentWriter::op(std::string_view word, char end) {
  separate();
  out_ += word;
  out_.push_back(end);
  pending_operand_ = false;
  operator_last_ = true;
  return *this;
}

ContentWriter& ContentWriter::concat(double a, double b, double c, double d, double e, double f) {
  return number(a).number(b).number(c).number(d).number(e).number(f).op("cm");
}

ContentWriter& ContentWriter::dash(std::span<const double> pattern, double phase) {
  return number_array(pattern).number(phase).op("d");
}

ContentWriter& ContentWriter::curve_to(double x1, double y1, double x2, double y2, double x3, double y3) {
  return number(x1).number(y1).number(x2).number(y2).number(x3).number(y3).op("c");
}

ContentWriter& ContentWriter::text_matrix(double a, double b, double c, double d, double e, double f) {
  return number(a).number(b).number(c).number(d).number(e).number(f).op("Tm");
}

ContentWriter& ContentWriter::show_array(std::span<const TextArrayPiece> pieces, bool hex_strings) {
  separate();
  out_.push_back('[');
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (std::holds_alternative<double>(pieces[i])) {
      out_.push_back(' ');
      out_ += format_content_number(std::get<double>(pieces[i]), numbers_);
      out_.push_back(' ');
    } else if (hex_strings) {
      out_.push_back('<');
      for (const char ch : std::get<std::string>(pieces[i])) {
        const auto b = static_cast<std::uint8_t>(ch);
        out_.push_back(kHexDigits[b >> 4]);
        out_.push_back(kHexDigits[b & 15]);
      }
      out_.push_back('>');
    } else {
      out_.push_back('(');
      append_literal_body(std::get<std::string>(pieces[i]), out_);
      out_.push_back(')');
    }
  }
  out_.push_back(']');
  // The array still counts as a waiting operand, so op() puts the space between "]" and "TJ".
  return op("TJ");
}

// Clearing the flag means the next token follows the last copied byte directly, so the copied
// bytes must bring their own white space at both ends.
ContentWriter& ContentWriter::raw(std::string_view bytes) {
  out_ += bytes;
  pending_operand_ = false;
  // An empty copy leaves a preceding operator last, so take_spliced() still drops its end.
  operator_last_ = operator_last_ && bytes.empty();
  return *this;
}

ContentWriter& ContentWriter::raw(ByteSpan bytes) {
  out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  pending_operand_ = false;
  operator_last_ = operator_last_ && bytes.empty();
  return *this;
}

Bytes ContentWriter::take_bytes() {
  Bytes out(out_.begin(), out_.end());
  out_.clear();
  pending_operand_ = false;
  operator_last_ = false;
  return out;
}

std::string ContentWriter::take_spliced() {
  // Read before take_string(), which resets the flag. When set, the text ends in an operator and
  // its one end character, so pop_back() has something to remove: "q\n" becomes "q".
  const bool ended = operator_last_;
  std::string out = take_string();
  if (ended) out.pop_back();
  return out;
}

}  // namespace parvela::engine
