/*
 * Turns JSON text into a tree of values and back, and answers typed lookups into that tree without
 * throwing. Parsing runs one recursive function over a text source, fills objects through `set`
 * and then checks that nothing but whitespace is left. `set` and `operator[]` both rest on the
 * linear search in `find`, which is what lets a repeated key replace the earlier value. Writing
 * walks the tree the same way, and a container the Writer refuses sends false up through each
 * level to `dump`.
 */
#include "app/records/json_value.h"

#include <limits>

#include <fmt/format.h>

namespace parvela::app::json {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The one null that `member` and `element` hand out by reference when they find nothing. It
// outlives every tree, so a chain such as member("a").element(3) on a string needs no check
// between the steps.
const Value& null_value() {
  static const Value kNull;
  return kNull;
}

// Builds the value the source holds next. Depth is bounded by the reader
// (kMaxDepth), which keeps this recursion short.
Expected<Value> read_value(Source& source, Parse mode) {
  auto t = source.peek();
  if (!t) return std::unexpected(std::move(t).error());
  switch (*t) {
    case Token::Null: {
      if (auto r = source.read_null(); !r) return std::unexpected(std::move(r).error());
      return Value();
    }
    case Token::Bool: {
      auto b = source.read_bool();
      if (!b) return std::unexpected(std::move(b).error());
      return Value(*b);
    }
    case Token::Number: {
      auto n = source.read_number();
      if (!n) return std::unexpected(std::move(n).error());
      return Value(*n);
    }
    case Token::String: {
      auto s = source.read_string();
      if (!s) return std::unexpected(std::move(s).error());
      return Value(std::move(*s));
    }
    case Token::Array: {
      if (auto r = source.enter_array(); !r) return std::unexpected(std::move(r).error());
      Array items;
      while (true) {
        auto more = source.next_element();
        if (!more) return std::unexpected(std::move(more).error());
        if (!*more) break;
        auto item = read_value(source, mode);
        if (!item) return item;
        items.push_back(std::move(*item));
      }
      return Value(std::move(items));
    }
    // Objects leave the switch and are built below, so every other token has to return from its
    // own case.
    case Token::Object:
      break;
  }
  if (auto r = source.enter_object(); !r) return std::unexpected(std::move(r).error());
  Value out = Value::object();
  while (true) {
    auto key = source.next_key();
    if (!key) return std::unexpected(std::move(key).error());
    if (!*key) break;
    // Looked up before the value is read, so Strict fails at the repeated key without consuming
    // what follows it. Each key searches all earlier ones, so the cost grows with the square of
    // the member count.
    const bool repeated = out.contains(**key);
    if (repeated && mode == Parse::Strict) {
      return std::unexpected(source.fail(fmt::format("duplicate field `{}`", **key)));
    }
    auto item = read_value(source, mode);
    if (!item) return item;
    // A repeated key keeps its first position and takes the last value: {"a":1,"b":2,"a":3}
    // becomes a=3, then b=2.
    out.set(**key, std::move(*item));
  }
  return out;
}

}  // namespace

Expected<Value> Value::parse(std::string_view text, Parse mode) {
  // Just one leading mark is dropped, and in Strict it stays in the text for the reader to judge.
  if (mode == Parse::Lenient && text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  TextSource source(text);
  auto value = read_value(source, mode);
  if (!value) return value;
  if (auto r = source.finish(); !r) return std::unexpected(std::move(r).error());
  return value;
}

std::optional<bool> Value::as_bool() const {
  if (auto* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

std::optional<double> Value::as_double() const {
  const Number* n = as_number();
  if (!n) return std::nullopt;
  switch (n->kind) {
    case Number::Kind::Unsigned:
      // A double holds integers exactly only up to 2^53, so 9007199254740993 comes back as
      // 9007199254740992. Use as_int or as_unsigned where each digit counts.
      return static_cast<double>(n->u);
    case Number::Kind::Signed:
      return static_cast<double>(n->i);
    case Number::Kind::Float:
      break;
  }
  return n->f;
}

std::optional<std::int64_t> Value::as_int() const {
  const Number* n = as_number();
  if (!n) return std::nullopt;
  if (n->kind == Number::Kind::Signed) return n->i;
  // The bound is compared as unsigned before the cast: 9223372036854775807 passes, while
  // 9223372036854775808 gives none instead of turning negative.
  if (n->kind == Number::Kind::Unsigned && n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(n->u);
  return std::nullopt;
}

// Integers built in code work here too, because the constructor stores any that is zero or more as
// Unsigned; Value(5) gives 5 and Value(-5) gives none.
std::optional<std::uint64_t> Value::as_unsigned() const {
  const Number* n = as_number();
  if (!n || n->kind != Number::Kind::Unsigned) return std::nullopt;
  return n->u;
}

std::string Value::string_or(std::string_view fallback) const {
  if (const std::string* s = as_string()) return *s;
  return std::string(fallback);
}

// The first match wins if an Object was built directly with repeated keys. The pointer leads into
// the member vector, so adding a member to this object can leave it dangling.
const Value* Value::find(std::string_view key) const {
  const Object* members = as_object();
  if (!members) return nullptr;
  for (const Member& m : *members) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

// The cast only takes off the const added for the call, as this object is itself not const.
Value* Value::find(std::string_view key) { return const_cast<Value*>(static_cast<const Value&>(*this).find(key)); }

const Value& Value::member(std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : null_value();
}

const Value& Value::element(std::size_t index) const {
  const Array* items = as_array();
  return items && index < items->size() ? (*items)[index] : null_value();
}

std::size_t Value::size() const {
  if (const Array* items = as_array()) return items->size();
  if (const Object* members = as_object()) return members->size();
  return 0;
}

// The returned reference holds until the next member is added, since the vector may move its
// members. When the value is not an object, `find` gives nullptr and the old content is dropped
// before the new member goes in.
Value& Value::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  if (!is_object()) data_ = Object{};
  Object& members = std::get<Object>(data_);
  members.emplace_back(std::string(key), Value());
  return members.back().second;
}

// `value` is taken by copy or move before the tree changes, so a copy of part of this same tree
// can be passed even when the step below discards or moves that part.
Value& Value::set(std::string_view key, Value value) {
  (*this)[key] = std::move(value);
  return *this;
}

void Value::push_back(Value value) {
  if (!is_array()) data_ = Array{};
  std::get<Array>(data_).push_back(std::move(value));
}

bool Value::write(Writer& w) const {
  // `kind()` is the variant's index cast to Kind, so the two lists must keep the same order;
  // otherwise the std::get calls below would throw.
  switch (kind()) {
    case Kind::Null:
      w.null();
      return true;
    case Kind::Bool:
      w.boolean(std::get<bool>(data_));
      return true;
    case Kind::Number: {
      const Number& n = std::get<Number>(data_);
      switch (n.kind) {
        case Number::Kind::Unsigned:
          w.unsigned_integer(n.u);
          break;
        case Number::Kind::Signed:
          w.integer(n.i);
          break;
        case Number::Kind::Float:
          w.number(n.f);
          break;
      }
      return true;
    }
    case Kind::String:
      w.string(std::get<std::string>(data_));
      return true;
    case Kind::Array: {
      if (!w.begin_array()) return false;
      for (const Value& item : std::get<Array>(data_)) {
        // Stopping here leaves the outer containers open in the Writer, so after false its text is
        // incomplete and must not be used.
        if (!item.write(w)) return false;
      }
      w.end_array();
      return true;
    }
    case Kind::Object:
      break;
  }
  if (!w.begin_object()) return false;
  for (const auto& [key, item] : std::get<Object>(data_)) {
    w.key(key);
    if (!item.write(w)) return false;
  }
  w.end_object();
  return true;
}

std::string Value::dump(Style style, DoubleForm doubles) const {
  Writer w(style, doubles);
  // Values come from texts the reader bounded or from code that nests a
  // few levels; past the writer's limit there is nothing sensible to send.
  if (!write(w)) return "null";
  return w.take();
}

// Member order counts, as objects are vectors: {"a":1,"b":2} differs from {"b":2,"a":1}.
bool Value::operator==(const Value& other) const { return data_ == other.data_; }

}  // namespace parvela::app::json
