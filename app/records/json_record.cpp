#include "app/records/json_record.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace parvela::app::json {

namespace {

// Walks a parsed value. Only the checked accessors of the JSON library are
// used (type tests, get_ptr), so nothing here throws.
class ValueSource final : public Source {
 public:
  explicit ValueSource(const nlohmann::json& root) : current_(&root) {}

  Expected<Token> peek() override {
    if (!current_) return std::unexpected(fail("EOF while parsing a value"));
    switch (current_->type()) {
      case nlohmann::json::value_t::null: return Token::Null;
      case nlohmann::json::value_t::boolean: return Token::Bool;
      case nlohmann::json::value_t::number_integer:
      case nlohmann::json::value_t::number_unsigned:
      case nlohmann::json::value_t::number_float: return Token::Number;
      case nlohmann::json::value_t::string: return Token::String;
      case nlohmann::json::value_t::array: return Token::Array;
      case nlohmann::json::value_t::object: return Token::Object;
      default: return std::unexpected(fail("expected value"));
    }
  }

  Expected<void> read_null() override {
    if (!current_ || !current_->is_null()) return std::unexpected(fail("expected ident"));
    current_ = nullptr;
    return {};
  }

  Expected<bool> read_bool() override {
    const bool* v = current_ ? current_->get_ptr<const bool*>() : nullptr;
    if (!v) return std::unexpected(fail("expected ident"));
    current_ = nullptr;
    return *v;
  }

  Expected<Number> read_number() override {
    if (!current_) return std::unexpected(fail("invalid number"));
    Number n;
    if (auto* u = current_->get_ptr<const nlohmann::json::number_unsigned_t*>()) {
      n.kind = Number::Kind::Unsigned;
      n.u = *u;
    } else if (auto* i = current_->get_ptr<const nlohmann::json::number_integer_t*>()) {
      // A value built in code may hold a non-negative number as signed.
      if (*i >= 0) {
        n.kind = Number::Kind::Unsigned;
        n.u = static_cast<std::uint64_t>(*i);
      } else {
        n.kind = Number::Kind::Signed;
        n.i = *i;
      }
    } else if (auto* f = current_->get_ptr<const nlohmann::json::number_float_t*>()) {
      n.kind = Number::Kind::Float;
      n.f = *f;
    } else {
      return std::unexpected(fail("invalid number"));
    }
    current_ = nullptr;
    return n;
  }

  Expected<std::string> read_string() override {
    const std::string* v = current_ ? current_->get_ptr<const std::string*>() : nullptr;
    if (!v) return std::unexpected(fail("expected value"));
    current_ = nullptr;
    return *v;
  }

  Expected<void> enter_array() override { return enter(false); }
  Expected<void> enter_object() override { return enter(true); }

  Expected<bool> next_element() override {
    if (frames_.empty() || frames_.back().is_object) return std::unexpected(fail("expected `,` or `]`"));
    Frame& frame = frames_.back();
    if (frame.index < frame.node->size()) {
      current_ = &(*frame.node)[frame.index++];
      return true;
    }
    frames_.pop_back();
    current_ = nullptr;
    return false;
  }

  Expected<std::optional<std::string>> next_key() override {
    if (frames_.empty() || !frames_.back().is_object) return std::unexpected(fail("expected `,` or `}`"));
    Frame& frame = frames_.back();
    if (frame.it != frame.node->cend()) {
      std::string key = frame.it.key();
      current_ = &frame.it.value();
      ++frame.it;
      return std::optional<std::string>{std::move(key)};
    }
    frames_.pop_back();
    current_ = nullptr;
    return std::optional<std::string>{};
  }

  Expected<void> skip() override {
    if (!current_) return std::unexpected(fail("EOF while parsing a value"));
    current_ = nullptr;
    return {};
  }

  Expected<void> finish() override { return {}; }

  Error fail(std::string message) const override { return Error{std::move(message), std::nullopt}; }

 private:
  struct Frame {
    const nlohmann::json* node = nullptr;
    bool is_object = false;
    std::size_t index = 0;
    nlohmann::json::const_iterator it;
  };

  Expected<void> enter(bool is_object) {
    if (!current_ || (is_object ? !current_->is_object() : !current_->is_array())) {
      return std::unexpected(fail("expected value"));
    }
    if (frames_.size() >= kMaxDepth) return std::unexpected(fail("recursion limit exceeded"));
    Frame frame;
    frame.node = current_;
    frame.is_object = is_object;
    if (is_object) frame.it = current_->cbegin();
    frames_.push_back(frame);
    current_ = nullptr;
    return {};
  }

  const nlohmann::json* current_ = nullptr;
  std::vector<Frame> frames_;
};

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned: return fmt::format("integer `{}`", n.u);
    case Number::Kind::Signed: return fmt::format("integer `{}`", n.i);
    case Number::Kind::Float: break;
  }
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

}  // namespace

std::unique_ptr<Source> make_value_source(const nlohmann::json& value) {
  return std::make_unique<ValueSource>(value);
}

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
    case Token::Array: return type_error(source, "sequence", expected);
    case Token::Object: break;
  }
  return type_error(source, "map", expected);
}

Error invalid_length(const Source& source, std::size_t found, std::string_view expected) {
  return source.fail(fmt::format("invalid length {}, expected {}", found, expected));
}

Error missing_field(const Source& source, std::string_view key) {
  return source.fail(fmt::format("missing field `{}`", key));
}

Error duplicate_field(const Source& source, std::string_view key) {
  return source.fail(fmt::format("duplicate field `{}`", key));
}

Error write_too_deep() { return Error{"recursion limit exceeded", std::nullopt}; }

std::string struct_expecting(std::string_view name) { return fmt::format("struct {}", name); }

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
  if (*t == Token::Null) {
    if (auto r = source.read_null(); !r) return std::unexpected(std::move(r).error());
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (*t != Token::Number) return std::unexpected(invalid_type(source, "f64"));
  auto n = source.read_number();
  if (!n) return std::unexpected(std::move(n).error());
  switch (n->kind) {
    case Number::Kind::Unsigned: return static_cast<double>(n->u);
    case Number::Kind::Signed: return static_cast<double>(n->i);
    case Number::Kind::Float: break;
  }
  return n->f;
}

Expected<std::uint64_t> read_unsigned(Source& source, std::uint64_t max, std::string_view expected) {
  auto t = source.peek();
  if (!t) return std::unexpected(std::move(t).error());
  if (*t != Token::Number) return std::unexpected(invalid_type(source, expected));
  auto n = source.read_number();
  if (!n) return std::unexpected(std::move(n).error());
  if (n->kind == Number::Kind::Float) return std::unexpected(type_error(source, describe_number(*n), expected));
  // "-0" is still the integer zero.
  if (n->kind == Number::Kind::Signed && n->i == 0) return 0;
  if (n->kind == Number::Kind::Signed || n->u > max) {
    return std::unexpected(value_error(source, describe_number(*n), expected));
  }
  return n->u;
}

Expected<std::int64_t> read_signed(Source& source, std::int64_t min, std::int64_t max, std::string_view expected) {
  auto t = source.peek();
  if (!t) return std::unexpected(std::move(t).error());
  if (*t != Token::Number) return std::unexpected(invalid_type(source, expected));
  auto n = source.read_number();
  if (!n) return std::unexpected(std::move(n).error());
  if (n->kind == Number::Kind::Float) return std::unexpected(type_error(source, describe_number(*n), expected));
  if (n->kind == Number::Kind::Unsigned) {
    if (n->u > static_cast<std::uint64_t>(max)) return std::unexpected(value_error(source, describe_number(*n), expected));
    return static_cast<std::int64_t>(n->u);
  }
  if (n->i < min || n->i > max) return std::unexpected(value_error(source, describe_number(*n), expected));
  return n->i;
}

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

ArgLookup find_arg(const nlohmann::json& args, std::string_view key, const nlohmann::json** out) {
  if (!args.is_object()) return ArgLookup::kNotAnObject;
  auto it = args.find(std::string(key));
  if (it == args.end()) return ArgLookup::kMissing;
  *out = &*it;
  return ArgLookup::kFound;
}

Error arg_not_object(std::string_view command) {
  return Error{fmt::format("invalid args for command `{}`: the arguments are not a JSON object", command),
               std::nullopt};
}

Error arg_missing(std::string_view command, std::string_view key) {
  return Error{fmt::format("command {} missing required key {}", command, key), std::nullopt};
}

Error arg_invalid(std::string_view command, std::string_view key, const Error& reader) {
  return Error{fmt::format("invalid args `{}` for command `{}`: {}", key, command, reader.display()), std::nullopt};
}

}  // namespace parvela::app::json
