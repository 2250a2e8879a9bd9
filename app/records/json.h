// The program's own JSON text: a strict reader that pulls one value at a time
// (so records can refuse duplicates and report where a fault lies), and a
// writer with a compact form for IPC and a two-space pretty form for files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvela::app::json {

// Arrays and objects nest at most this deep, the outermost counting as one.
// The reader works without recursion limits of its own, so this is what keeps
// a text of `[[[[…` from exhausting the stack.
inline constexpr std::size_t kMaxDepth = 127;
// Writing recurses over nested records (an outline's children); a tree deeper
// than this is refused rather than risking the stack.
inline constexpr std::size_t kMaxWriteDepth = 512;

struct Position {
  std::uint64_t line = 1;
  std::uint64_t column = 0;
  bool operator==(const Position&) const = default;
};

// A reading or writing fault. `message` is the reader's own text; when the
// source was text, `at` holds where the fault was found.
struct Error {
  std::string message;
  std::optional<Position> at;

  // The message as callers pass it on: with " at line L column C" for text.
  std::string display() const;
  bool operator==(const Error&) const = default;
};

template <class T>
using Expected = std::expected<T, Error>;

// What the next value of a source is.
enum class Token : std::uint8_t { Null, Bool, Number, String, Array, Object };

// A JSON number as found: integers keep their exact value while they fit.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  bool operator==(const Number&) const = default;
};

// A pull reader over one JSON value, from text or from an already-parsed
// value. The record code drives it: peek, then take the value it expects.
class Source {
 public:
  virtual ~Source() = default;

  // The kind of the next value, without taking it.
  virtual Expected<Token> peek() = 0;
  virtual Expected<void> read_null() = 0;
  virtual Expected<bool> read_bool() = 0;
  virtual Expected<Number> read_number() = 0;
  virtual Expected<std::string> read_string() = 0;
  // Enters the array or object that is next.
  virtual Expected<void> enter_array() = 0;
  virtual Expected<void> enter_object() = 0;
  // True when another element follows; false once the array has ended (and
  // has been left).
  virtual Expected<bool> next_element() = 0;
  // The key of the next member, its value being next; nothing once the
  // object has ended (and has been left).
  virtual Expected<std::optional<std::string>> next_key() = 0;
  // Takes the next value whatever it is; it must still be well formed.
  virtual Expected<void> skip() = 0;
  // After the value has been read: only whitespace may follow.
  virtual Expected<void> finish() = 0;
  // An error with `message` at the current place.
  virtual Error fail(std::string message) const = 0;
};

// Reads text. The text must outlive the reader.
class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}

  Expected<Token> peek() override;
  Expected<void> read_null() override;
  Expected<bool> read_bool() override;
  Expected<Number> read_number() override;
  Expected<std::string> read_string() override;
  Expected<void> enter_array() override;
  Expected<void> enter_object() override;
  Expected<bool> next_element() override;
  Expected<std::optional<std::string>> next_key() override;
  Expected<void> skip() override;
  Expected<void> finish() override;
  Error fail(std::string message) const override;

 private:
  struct Frame {
    bool is_object = false;
    bool first = true;
  };

  std::optional<unsigned char> peek_byte() const;
  void advance();
  void skip_whitespace();
  Error fail_at_peek(std::string message);
  Expected<void> take_pending_colon();
  Expected<void> expect_ident(std::string_view rest);
  Expected<void> take_hex4(std::uint32_t& out);
  Expected<void> take_escape(std::string& out);
  Expected<void> take_utf8(std::string& out);
  Expected<void> enter(bool is_object);
  Expected<void> skip_value();

  std::string_view text_;
  std::size_t pos_ = 0;
  Position at_{};
  std::vector<Frame> frames_;
  bool pending_colon_ = false;
};

enum class Style : std::uint8_t { Compact, Pretty };

// How floating-point numbers are laid out; both take the shortest digits
// that read back as the same value. Plain: plain notation from 1e-5 up to
// (not including) 1e16, "1e+16" and "1.5e-7" outside. Printf: plain from
// 1e-4 up to 1e15 and at least two exponent digits ("1e+15", "1e-05"), as
// printf's %g lays them out; the IPC answers that were built as values keep
// this form.
enum class DoubleForm : std::uint8_t { Plain, Printf };

// Builds one JSON text. Strings that are not valid UTF-8 are written with
// U+FFFD in place of each bad sequence, so the output is always valid.
class Writer {
 public:
  explicit Writer(Style style, DoubleForm doubles = DoubleForm::Plain) : style_(style), doubles_(doubles) {}

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  // NaN and the infinities are written as null.
  void number(double value);
  void string(std::string_view value);
  // Refused (false) past kMaxWriteDepth.
  bool begin_object();
  void key(std::string_view name);
  void end_object();
  bool begin_array();
  void end_array();

  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent(std::size_t level);

  Style style_;
  DoubleForm doubles_;
  std::string out_;
  // Members or elements written so far, per open object or array.
  std::vector<std::size_t> counts_;
  bool after_key_ = false;
};

// The shortest text that reads back as `value`, keeping ".0" on whole
// numbers, in the layout `form` names. Meant for finite values.
std::string format_double(double value, DoubleForm form = DoubleForm::Plain);

// Appends `value` as a quoted JSON string (with U+FFFD for invalid UTF-8).
void append_quoted(std::string& out, std::string_view value);

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Checks that `text` is exactly one well-formed JSON value.
Expected<void> validate(std::string_view text);

}  // namespace parvela::app::json
