// The one writer of content-stream operators. Everything the engine draws
// itself (appearances, text blocks, watermarks, headers and footers, stamps,
// redaction and editing rewrites, text layers, imported pages) is written
// through it, so numbers, names and strings are spelled one way and an
// operator always gets the operands it takes.
//
// Operands are separated by one space; each operator ends with the writer's
// operator end (a line feed unless chosen otherwise). Untouched bytes of an
// existing stream are copied with raw().
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/syntax/object.h"

namespace parvela::engine {

// How numbers are spelled.
struct NumberFormat {
  enum class Kind : std::uint8_t {
    // The fewest digits that read back to the same value, plain decimal.
    Shortest,
    // At most `decimals` fraction digits, trailing zeros dropped; values
    // within a millionth of an integer written as that integer. A tiny
    // negative fraction keeps its sign ("-0").
    Rounded,
    // At most `decimals` fraction digits, trailing zeros dropped; what
    // rounds to zero is "0".
    Trimmed,
    // Exactly `decimals` fraction digits.
    Fixed,
    // As Rounded, but values closer to an integer than one unit of the
    // last fraction digit are written as that integer, and whole values too
    // large for 64 bits in full.
    Snapped,
  };
  Kind kind = Kind::Shortest;
  int decimals = 0;

  static constexpr NumberFormat shortest() { return {Kind::Shortest, 0}; }
  static constexpr NumberFormat rounded(int decimals) { return {Kind::Rounded, decimals}; }
  static constexpr NumberFormat trimmed(int decimals) { return {Kind::Trimmed, decimals}; }
  static constexpr NumberFormat fixed(int decimals) { return {Kind::Fixed, decimals}; }
  static constexpr NumberFormat snapped(int decimals) { return {Kind::Snapped, decimals}; }
};

// A number as `format` spells it. Non-finite values, which content streams
// cannot spell, are written as 0; so is a negative zero (with its fraction
// digits when they are fixed).
std::string format_content_number(double value, NumberFormat format = NumberFormat::shortest());

// How much of a literal string is escaped.
enum class LiteralEscape : std::uint8_t {
  // Parentheses, backslashes, tab, LF and CR escaped, other bytes outside
  // printable ASCII as three-digit octal: survives any rewriting of line
  // ends.
  Full,
  // Only parentheses and backslashes escaped; every other byte as it is.
  Delimiters,
};

// Appends the body of a literal string (no parentheses) holding `bytes`.
void append_literal_body(std::string_view bytes, std::string& out, LiteralEscape escape = LiteralEscape::Full);

// One element of a "TJ" array: a string of codes or a position adjustment.
using TextArrayPiece = std::variant<std::string, double>;

class ContentWriter {
 public:
  explicit ContentWriter(NumberFormat numbers = NumberFormat::shortest(), char operator_end = '\n');

  // ---- Operands ----
  ContentWriter& number(double value);
  // One number in another spelling than the writer's.
  ContentWriter& number(double value, NumberFormat format);
  ContentWriter& numbers(std::span<const double> values);
  ContentWriter& integer(std::int64_t value);
  // "/Name", characters outside the regular set written as #xx.
  ContentWriter& name(std::string_view name);
  // "(...)", escaped as `escape` says.
  ContentWriter& literal(std::string_view bytes, LiteralEscape escape = LiteralEscape::Full);
  // "<...>", upper-case hex digits.
  ContentWriter& hex(std::string_view bytes);
  // "[...]" of numbers.
  ContentWriter& number_array(std::span<const double> values);
  // An operand written by the caller (an inline dictionary, a token copied
  // from another stream); separated like any operand.
  ContentWriter& operand(std::string_view text);
  // The operator ending the operands written since the last one.
  ContentWriter& op(std::string_view word);
  // Ends the operators written from now on with `end`: ' ' keeps several
  // operators on one line, until the line feed is chosen again.
  ContentWriter& operator_end(char end) {
    operator_end_ = end;
    return *this;
  }
  // The same ended by `end` in place of the writer's operator end, for an
  // operator that shares its line with the next ("re f").
  ContentWriter& op(std::string_view word, char end);

  // ---- Graphics state ----
  ContentWriter& save() { return op("q"); }
  ContentWriter& restore() { return op("Q"); }
  ContentWriter& concat(double a, double b, double c, double d, double e, double f);
  ContentWriter& translate(double x, double y) { return concat(1, 0, 0, 1, x, y); }
  ContentWriter& line_width(double w) { return number(w).op("w"); }
  ContentWriter& line_cap(int cap) { return integer(cap).op("J"); }
  ContentWriter& line_join(int join) { return integer(join).op("j"); }
  ContentWriter& miter_limit(double limit) { return number(limit).op("M"); }
  ContentWriter& dash(std::span<const double> pattern, double phase);
  ContentWriter& graphics_state(std::string_view resource) { return name(resource).op("gs"); }

  // ---- Colour ----
  ContentWriter& fill_gray(double g) { return number(g).op("g"); }
  ContentWriter& stroke_gray(double g) { return number(g).op("G"); }
  ContentWriter& fill_rgb(double r, double g, double b) { return number(r).number(g).number(b).op("rg"); }
  ContentWriter& stroke_rgb(double r, double g, double b) { return number(r).number(g).number(b).op("RG"); }
  ContentWriter& fill_cmyk(double c, double m, double y, double k) {
    return number(c).number(m).number(y).number(k).op("k");
  }
  ContentWriter& stroke_cmyk(double c, double m, double y, double k) {
    return number(c).number(m).number(y).number(k).op("K");
  }
  ContentWriter& fill_space(std::string_view space) { return name(space).op("cs"); }
  ContentWriter& stroke_space(std::string_view space) { return name(space).op("CS"); }
  ContentWriter& fill_color(std::span<const double> components) { return numbers(components).op("sc"); }
  ContentWriter& stroke_color(std::span<const double> components) { return numbers(components).op("SC"); }

  // ---- Paths ----
  ContentWriter& move_to(double x, double y) { return number(x).number(y).op("m"); }
  ContentWriter& line_to(double x, double y) { return number(x).number(y).op("l"); }
  ContentWriter& curve_to(double x1, double y1, double x2, double y2, double x3, double y3);
  ContentWriter& close_path() { return op("h"); }
  ContentWriter& rect(double x, double y, double w, double h) {
    return number(x).number(y).number(w).number(h).op("re");
  }
  ContentWriter& fill() { return op("f"); }
  ContentWriter& fill_even_odd() { return op("f*"); }
  ContentWriter& stroke() { return op("S"); }
  ContentWriter& close_stroke() { return op("s"); }
  ContentWriter& fill_stroke() { return op("B"); }
  ContentWriter& end_path() { return op("n"); }
  ContentWriter& clip() { return op("W"); }
  ContentWriter& clip_even_odd() { return op("W*"); }

  // ---- Text ----
  ContentWriter& begin_text() { return op("BT"); }
  ContentWriter& end_text() { return op("ET"); }
  ContentWriter& font(std::string_view resource, double size) { return name(resource).number(size).op("Tf"); }
  ContentWriter& text_move(double x, double y) { return number(x).number(y).op("Td"); }
  ContentWriter& text_matrix(double a, double b, double c, double d, double e, double f);
  ContentWriter& leading(double l) { return number(l).op("TL"); }
  ContentWriter& char_spacing(double s) { return number(s).op("Tc"); }
  ContentWriter& word_spacing(double s) { return number(s).op("Tw"); }
  ContentWriter& horizontal_scaling(double percent) { return number(percent).op("Tz"); }
  ContentWriter& rise(double r) { return number(r).op("Ts"); }
  ContentWriter& render_mode(int mode) { return integer(mode).op("Tr"); }
  ContentWriter& next_line() { return op("T*"); }
  // "(...) Tj" of the codes.
  ContentWriter& show(std::string_view codes, LiteralEscape escape = LiteralEscape::Full) {
    return literal(codes, escape).op("Tj");
  }
  ContentWriter& show_hex(std::string_view codes) { return hex(codes).op("Tj"); }
  // "[...] TJ": strings as literals (as hex when `hex`), each number with a
  // space on either side ("[(a) -120 (b)]", "[ -1000 ]").
  ContentWriter& show_array(std::span<const TextArrayPiece> pieces, bool hex = false);

  // ---- Objects and marked content ----
  ContentWriter& draw_object(std::string_view resource) { return name(resource).op("Do"); }
  ContentWriter& begin_marked(std::string_view tag) { return name(tag).op("BMC"); }
  // "/tag /properties BDC", the properties named in the resources.
  ContentWriter& begin_marked(std::string_view tag, std::string_view properties) {
    return name(tag).name(properties).op("BDC");
  }
  ContentWriter& end_marked() { return op("EMC"); }

  // Bytes copied as they are (content kept from another stream). Nothing
  // is added around them.
  ContentWriter& raw(std::string_view bytes);
  ContentWriter& raw(ByteSpan bytes);

  bool empty() const { return out_.empty(); }
  std::size_t size() const { return out_.size(); }
  const std::string& str() const { return out_; }
  std::string take_string() {
    pending_operand_ = false;
    operator_last_ = false;
    return std::exchange(out_, {});
  }
  Bytes take_bytes();
  // The operands written so far as the text of one array operand, "[...]",
  // for an operator another writer puts it before.
  std::string take_array() { return "[" + take_string() + "]"; }
  // The content without the end of its last operator, for operators put in
  // the place of others inside a stream: the bytes kept after them are
  // what separates them from the rest.
  std::string take_spliced();

 private:
  void separate();

  NumberFormat numbers_;
  char operator_end_;
  std::string out_;
  // An operand has been written since the last operator (or raw bytes).
  bool pending_operand_ = false;
  // The last bytes written are an operator and its end.
  bool operator_last_ = false;
};

}  // namespace parvela::engine
