/*
 * Serves an already-parsed JSON value through the pull interface of Source, and gives record code
 * checked reads and uniform error wording that work on a Source of either sort. The checked reads
 * peek first, then either take the value or hand a wrong kind to invalid_type, which consumes a
 * scalar to describe it, so the value cannot be read again after such an error. Faults travel up
 * as the error half of Expected, and the first one met ends the read. The argument helpers at the
 * end look up one key of a command's arguments and turn a failure into a message naming the
 * command.
 */
#include "app/records/json_record.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace parvela::app::json {

namespace {

// Walks a parsed value. Members are visited in the ascending byte order of
// their keys, whatever order the value holds them in, so which of several
// faults is reported does not depend on how the caller wrote its text.
class ValueSource final : public Source {
 public:
  explicit ValueSource(const Value& root) : current_(&root) {}

  Expected<Token> peek() override {
    if (!current_) return std::unexpected(fail("EOF while parsing a value"));
    switch (current_->kind()) {
      case Value::Kind::Null:
        return Token::Null;
      case Value::Kind::Bool:
        return Token::Bool;
      case Value::Kind::Number:
        return Token::Number;
      case Value::Kind::String:
        return Token::String;
      case Value::Kind::Array:
        return Token::Array;
      case Value::Kind::Object:
        break;
    }
    return Token::Object;
  }

  Expected<void> read_null() override {
    if (!current_ || !current_->is_null()) return std::unexpected(fail("expected ident"));
    current_ = nullptr;
    return {};
  }

  Expected<bool> read_bool() override {
    auto v = current_ ? current_->as_bool() : std::nullopt;
    if (!v) return std::unexpected(fail("expected ident"));
    current_ = nullptr;
    return *v;
  }

  Expected<Number> read_number() override {
    const Number* n = current_ ? current_->as_number() : nullptr;
    if (!n) return std::unexpected(fail("invalid number"));
    current_ = nullptr;
    // "-0" is held as signed; it is the integer zero.
    if (n->kind == Number::Kind::Signed && n->i >= 0) return Number{Number::Kind::Unsigned, 0, 0, 0.0};
    return *n;
  }

  Expected<std::string> read_string() override {
    const std::string* v = current_ ? current_->as_string() : nullptr;
    if (!v) return std::unexpected(fail("expected value"));
    current_ = nullptr;
    return *v;
  }

  Expected<void> enter_array() override { return enter(false); }
  Expected<void> enter_object() override { return enter(true); }

  Expected<bool> next_element() override {
    if (frames_.empty() || frames_.back().is_object) return std::unexpected(fail("expected `,` or `]`"));
    // Looked up afresh on each call, because entering a nested value grows frames_ and may move
    // its elements.
    Frame& frame = frames_.back();
    const Array& items = *frame.node->as_array();
    if (frame.index < items.size()) {
      current_ = &items[frame.index++];
      return true;
    }
    // Leaving happens on the call that finds nothing more, so the next call is answered by the
    // enclosing frame. For [[1],2], the inner array yields 1, then false, and the outer one goes
    // on with 2.
    frames_.pop_back();
    current_ = nullptr;
    return false;
  }

  Expected<std::optional<std::string>> next_key() override {
    if (frames_.empty() || !frames_.back().is_object) return std::unexpected(fail("expected `,` or `}`"));
    Frame& frame = frames_.back();
    if (frame.index < frame.members.size()) {
      const Member& m = *frame.members[frame.index++];
      current_ = &m.second;
      return std::optional<std::string>{m.first};
    }
    frames_.pop_back();
    current_ = nullptr;
    return std::optional<std::string>{};
  }

  // Drops the value without walking it: it is already parsed, so there is no syntax left to check.
  // Nesting inside a skipped value is not counted against kMaxDepth either.
  Expected<void> skip() override {
    if (!current_) return std::unexpected(fail("EOF while parsing a value"));
    current_ = nullptr;
    return {};
  }

  // A parsed value has no text after it, so there is nothing to check.
  Expected<void> finish() override { return {}; }

  // The position stays empty, as a parsed value has no lines or columns to point at.
  Error fail(std::string message) const override { return Error{std::move(message), std::nullopt}; }

 private:
  struct Frame {
    const Value* node = nullptr;
    bool is_object = false;
    // The next item or member to hand out; once it equals the size, the following call leaves the
    // frame.
    std::size_t index = 0;
    // An object's members, sorted by key.
    std::vector<const Member*> members;
  };

  // Opens the value in current_ and clears it, so an item must be fetched with next_element or
  // next_key before anything can be read. The frame keeps pointers into the value and copies
  // nothing, so the value must stay unchanged while it is being read.
  Expected<void> enter(bool is_object) {
    if (!current_ || (is_object ? !current_->is_object() : !current_->is_array())) {
      return std::unexpected(fail("expected value"));
    }
    // frames_ holds the containers already open, so the 127th is still accepted with 126 open and
    // the 128th is refused.
    if (frames_.size() >= kMaxDepth) return std::unexpected(fail("recursion limit exceeded"));
    Frame frame;
    frame.node = current_;
    frame.is_object = is_object;
    if (is_object) {
      for (const Member& m : *current_->as_object()) frame.members.push_back(&m);
      // Keys compare byte by byte, not as numbers: "a10" comes before "a9". Equal keys would keep
      // the order in which the value holds them.
      std::ranges::stable_sort(frame.members, {}, [](const Member* m) -> const std::string& { return m->first; });
    }
    frames_.push_back(std::move(frame));
    current_ = nullptr;
    return {};
  }

  // The value that peek and the reads act on. It is null once taken, and stays so until
  // next_element or next_key supplies another; reads in between fail.
  const Value* current_ = nullptr;
  std::vector<Frame> frames_;
};

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned: return fmt::format("integer `{}`", n.u);
    case Number::Kind::Signed: return fmt::format("integer `{}`", n.i);
    case Number::Kind::Float: break;
  }
  // A whole float keeps its fraction, so 3.0 reads "floating point `3.0`" and cannot be mistaken
  // for an integer. Non-finite values are kept away from format_double, which is meant for finite
  // ones.
  return fmt::format("floating point `{}`", std::isfinite(n.f) ? format_double(n.f) : "NaN");
}

// A string as the messages quote it.
std::string quote_for_message(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

Error type_error(const Source& source, std::string_view found, std::string_view expected) {
  return source.fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

Error value_error(const Source& source, std::string_view found, std::string_view expected) {
  return source.fail(fmt::format("invalid value: {}, expected {}", found, expected));
}

// The next value as a number without a fraction, its range not yet
// checked; an error names `expected`.
Expected<Number> read_whole_number(Source& source, std::string_view expected) {
  auto t = source.peek();
  if (!t) return std::unexpected(std::move(t).error());
  if (*t != Token::Number) return std::unexpected(invalid_type(source, expected));
  auto n = source.read_number();
  if (!n) return std::unexpected(std::move(n).error());
  // The kind decides, not the value: 2.0 held as Float is refused as a wrong type, though it is
  // whole.
  if (n->kind == Number::Kind::Float) return std::unexpected(type_error(source, describe_number(*n), expected));
  return n;
}

}  // namespace

// The source points into `value` and does not copy it, so `value` must outlive the source.
std::unique_ptr<Source> make_value_source(const Value& value) { return std::make_unique<ValueSource>(value); }

// Describes the value found, taking it when it is a scalar (as the text
// reader must, to know what it is); a fault inside it wins.
Error invalid_type(Source& source, std::string_view expected) {
  auto t = source.peek();
  if (!t) return t.error();
  switch (*t) {
    case Token::Null:
      if (auto r = source.read_null(); !r) return r.error();
      return type_error(source, "null", expected);
    case Token::Bool: {
      auto v = source.read_bool();
      if (!v) return v.error();
      return type_error(source, *v ? "boolean `true`" : "boolean `false`", expected);
    }
    case Token::Number: {
      auto v = source.read_number();
      if (!v) return v.error();
      return type_error(source, describe_number(*v), expected);
    }
    case Token::String: {
      auto v = source.read_string();
      if (!v) return v.error();
      return type_error(source, "string " + quote_for_message(*v), expected);
    }
    // Containers are named by kind alone. They are neither entered nor taken, so faults inside
    // them are not looked for.
    case Token::Array: return type_error(source, "sequence", expected);
    case Token::Object: break;
  }
  return type_error(source, "map", expected);
}

// With 3 found and array_length_expecting(2), the message reads "invalid length 3, expected an
// array of length 2".
Error invalid_length(const Source& source, std::size_t found, std::string_view expected) {
  return source.fail(fmt::format("invalid length {}, expected {}", found, expected));
}

Error missing_field(const Source& source, std::string_view key) {
  return source.fail(fmt::format("missing field `{}`", key));
}

Error duplicate_field(const Source& source, std::string_view key) {
  return source.fail(fmt::format("duplicate field `{}`", key));
}

// Uses the same words as the reader's depth limit, but there is no source here to give a position.
Error write_too_deep() { return Error{"recursion limit exceeded", std::nullopt}; }

std::string struct_expecting(std::string_view name) { return fmt::format("struct {}", name); }

// The noun follows the count: 1 gives "with 1 element", while 0 and 2 give "elements".
std::string struct_length_expecting(std::string_view name, std::size_t fields) {
  return fmt::format("struct {} with {} {}", name, fields, fields == 1 ? "element" : "elements");
}

std::string array_length_expecting(std::size_t n) { return fmt::format("an array of length {}", n); }

Expected<bool> read_flag(Source& source) {
  auto t = source.peek();
  if (!t) return std::unexpected(std::move(t).error());
  if (*t != Token::Bool) return std::unexpected(invalid_type(source, "a boolean"));
  return source.read_bool();
}

Expected<std::string> read_string_value(Source& source) {
  auto t = source.peek();
  if (!t) return std::unexpected(std::move(t).error());
  if (*t != Token::String) return std::unexpected(invalid_type(source, "a string"));
  return source.read_string();
}

Expected<double> read_double(Source& source) {
  auto t = source.peek();
  if (!t) return std::unexpected(std::move(t).error());
  // Null is accepted because Writer::number writes NaN and the infinities as null. All of them
  // come back as NaN, so an infinity does not survive a round trip.
  if (*t == Token::Null) {
    if (auto r = source.read_null(); !r) return std::unexpected(std::move(r).error());
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (*t != Token::Number) return std::unexpected(invalid_type(source, "f64"));
  auto n = source.read_number();
  if (!n) return std::unexpected(std::move(n).error());
  switch (n->kind) {
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case Number::Kind::Unsigned: return static_cast<double>(n->u);
    case Number::Kind::Signed: return static_cast<double>(n->i);
    case Number::Kind::Float: break;
  }
  return n->f;
}

Expected<std::uint64_t> read_unsigned(Source& source, std::uint64_t max, std::string_view expected) {
  auto n = read_whole_number(source, expected);
  if (!n) return std::unexpected(std::move(n).error());
  // "-0" is still the integer zero.
  if (n->kind == Number::Kind::Signed && n->i == 0) return 0;
  // A Signed number carries its value in `i`, so comparing `u` with `max` would say nothing about
  // it; the kind is tested first. With a max of 255, both -3 and 256 end here as invalid values.
  if (n->kind == Number::Kind::Signed || n->u > max) {
    return std::unexpected(value_error(source, describe_number(*n), expected));
  }
  return n->u;
}

// The range must include zero, with `min` at most 0 and `max` at least 0. The unsigned branch does
// not test `min`, and a negative `max` would turn into a huge bound when cast.
Expected<std::int64_t> read_signed(Source& source, std::int64_t min, std::int64_t max, std::string_view expected) {
  auto n = read_whole_number(source, expected);
  if (!n) return std::unexpected(std::move(n).error());
  if (n->kind == Number::Kind::Unsigned) {
    // Compared as unsigned before converting, since `u` can exceed what int64_t holds and would
    // turn negative if cast first.
    if (n->u > static_cast<std::uint64_t>(max)) return std::unexpected(value_error(source, describe_number(*n), expected));
    return static_cast<std::int64_t>(n->u);
  }
  if (n->i < min || n->i > max) return std::unexpected(value_error(source, describe_number(*n), expected));
  return n->i;
}

// Counts to the end of the array already entered, so that a length error can give the true total:
// with `so_far` 2 and three more elements it returns 5. The array has been left by then. A fault
// in a skipped element is returned in place of the count.
Expected<std::size_t> count_rest(Source& source, std::size_t so_far) {
  std::size_t count = so_far;
  while (true) {
    auto more = source.next_element();
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) return count;
    if (auto r = source.skip(); !r) return std::unexpected(std::move(r).error());
    ++count;
  }
}

// `*out` is written only for kFound; otherwise it keeps what the caller had, so test the result
// before using it.
ArgLookup find_arg(const Value& args, std::string_view key, const Value** out) {
  if (!args.is_object()) return ArgLookup::kNotAnObject;
  const Value* found = args.find(key);
  if (!found) return ArgLookup::kMissing;
  *out = found;
  return ArgLookup::kFound;
}

Error arg_not_object(std::string_view command) {
  return Error{fmt::format("invalid args for command `{}`: the arguments are not a JSON object", command),
               std::nullopt};
}

Error arg_missing(std::string_view command, std::string_view key) {
  return Error{fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command,
                           command, key),
               std::nullopt};
}

// The reader's position is folded into the message through display(), and `at` is left empty so
// that displaying this error does not add the position a second time.
Error arg_invalid(std::string_view command, std::string_view key, const Error& reader) {
  return Error{fmt::format("invalid args `{}` for command `{}`: {}", key, command, reader.display()), std::nullopt};
}

}  // namespace parvela::app::json
