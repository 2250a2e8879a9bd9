// A JSON value held in memory: what the IPC layer, the shell and the
// service clients build and look into. It is read through the strict text
// reader of json.h and written through its Writer, so its text follows the
// same rules as the records' own.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/records/json.h"

namespace parvela::app::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
// Members in the order they were added or read.
using Object = std::vector<Member>;

// How a text becomes a Value. Lenient is what texts from the page, from
// other programs and from our files get: a repeated key keeps its last
// value and a leading byte-order mark is passed over. Strict refuses a
// repeated key, as the records do.
enum class Parse : std::uint8_t { Lenient, Strict };

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T n) : data_(integer(n)) {}
  Value(double f) : data_(Number{Number::Kind::Float, 0, 0, f}) {}
  Value(Number n) : data_(n) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(json::Array a) : data_(std::move(a)) {}
  Value(json::Object o) : data_(std::move(o)) {}

  static Value array(std::initializer_list<Value> items = {}) { return Value(json::Array(items)); }
  static Value object(std::initializer_list<Member> members = {}) { return Value(json::Object(members)); }
  // An array of `items`, each converted to a Value.
  template <class T>
  static Value array_of(const std::vector<T>& items) {
    json::Array out;
    out.reserve(items.size());
    for (const T& item : items) out.emplace_back(item);
    return Value(std::move(out));
  }

  static Expected<Value> parse(std::string_view text, Parse mode = Parse::Lenient);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Typed views: none (or nullptr) when the value is of another kind.
  std::optional<bool> as_bool() const;
  const Number* as_number() const { return std::get_if<Number>(&data_); }
  // Any number, integers converted.
  std::optional<double> as_double() const;
  // Integers that fit; fractions and exponents are not integers here.
  std::optional<std::int64_t> as_int() const;
  // Integers written without a minus sign ("-0" is signed).
  std::optional<std::uint64_t> as_unsigned() const;
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  std::string* as_string() { return std::get_if<std::string>(&data_); }
  const json::Array* as_array() const { return std::get_if<json::Array>(&data_); }
  const json::Object* as_object() const { return std::get_if<json::Object>(&data_); }
  // The text of a string, else `fallback`.
  std::string string_or(std::string_view fallback = {}) const;

  // The member named `key`, or nullptr when there is none or this is no
  // object.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Lookups that chain: a missing member, an element past the end or a
  // value of another kind all give null.
  const Value& member(std::string_view key) const;
  const Value& element(std::size_t index) const;
  // Elements of an array or members of an object; 0 for anything else.
  std::size_t size() const;

  // Building. `operator[]` turns null into an object and adds the member
  // (null) when it is missing; `set` replaces or appends; `push_back` turns
  // null into an array. On a value of another kind they start it afresh.
  Value& operator[](std::string_view key);
  Value& set(std::string_view key, Value value);
  void push_back(Value value);

  // The text, members in their order. Strings that are not UTF-8 get
  // U+FFFD for each bad sequence, as the Writer does.
  std::string dump(Style style = Style::Compact, DoubleForm doubles = DoubleForm::Plain) const;
  // Writes into a text being built; false when nested past kMaxWriteDepth.
  bool write(Writer& w) const;

  bool operator==(const Value& other) const;

 private:
  template <class T>
  static Number integer(T n) {
    if constexpr (std::is_signed_v<T>) {
      if (n < 0) return Number{Number::Kind::Signed, 0, static_cast<std::int64_t>(n), 0.0};
    }
    return Number{Number::Kind::Unsigned, static_cast<std::uint64_t>(n), 0, 0.0};
  }

  std::variant<std::monostate, bool, Number, std::string, json::Array, json::Object> data_;
};

}  // namespace parvela::app::json
