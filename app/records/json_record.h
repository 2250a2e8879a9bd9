// Declarative records: a record lists its fields once (key, member, and
// whether the key is required or the member's initial value is its default),
// and the code here reads and writes every record from that list. Included
// by the .cpp files that declare records, not by the rest of the program.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/records/json.h"
#include "app/records/json_value.h"

namespace parvela::app::json {

// How a field behaves when its key is missing. A required std::optional
// member is simply absent when its key is missing from an object; in the
// array form it still needs its element (null when it has no value).
enum class Presence : std::uint8_t { kRequired, kDefault };

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Presence presence;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Presence presence = Presence::kRequired) {
  return Field<R, M>{key, member, presence};
}

// A field written from what `get` gives for the record, for a type of the
// engine that holds the value in another shape (an object number and
// generation as one ObjectId). A record with such a field is written only.
template <class R, class M>
struct ViewField {
  std::string_view key;
  M (*get)(const R&);
};

template <class R, class M>
constexpr ViewField<R, M> view(std::string_view key, M (*get)(const R&)) {
  return ViewField<R, M>{key, get};
}

// Specialised once per record:
//   template <> struct Describe<DocInfo> {
//     static constexpr std::string_view kName = "DocInfo";
//     static constexpr auto kFields = std::tuple{field("page_count", &DocInfo::page_count), ...};
//   };
template <class R>
struct Describe;

template <class R>
concept Record = requires { Describe<R>::kName; Describe<R>::kFields; };

// A reader over a value the IPC layer has already parsed: objects are
// visited in the ascending byte order of their keys.
std::unique_ptr<Source> make_value_source(const Value& value);

// Reader messages; the expecting texts follow the reader's conventions.
Error invalid_type(Source& source, std::string_view expected);
Error invalid_length(const Source& source, std::size_t found, std::string_view expected);
Error missing_field(const Source& source, std::string_view key);
Error duplicate_field(const Source& source, std::string_view key);
Error write_too_deep();
std::string struct_expecting(std::string_view name);
std::string struct_length_expecting(std::string_view name, std::size_t fields);
std::string array_length_expecting(std::size_t n);

Expected<bool> read_flag(Source& source);
Expected<std::string> read_string_value(Source& source);
Expected<double> read_double(Source& source);
Expected<std::uint64_t> read_unsigned(Source& source, std::uint64_t max, std::string_view expected);
Expected<std::int64_t> read_signed(Source& source, std::int64_t min, std::int64_t max, std::string_view expected);
// Counts and takes the elements left in an array that is already too long.
Expected<std::size_t> count_rest(Source& source, std::size_t so_far);

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
struct Codec;

template <>
struct Codec<bool> {
  static Expected<bool> read(Source& s) { return read_flag(s); }
  static Expected<void> write(Writer& w, bool v) {
    w.boolean(v);
    return {};
  }
};

template <>
struct Codec<std::string> {
  static Expected<std::string> read(Source& s) { return read_string_value(s); }
  static Expected<void> write(Writer& w, const std::string& v) {
    w.string(v);
    return {};
  }
};

// Every floating-point member takes null (read as NaN), since the writer
// writes non-finite values as null and our own output must read back.
template <>
struct Codec<double> {
  static Expected<double> read(Source& s) { return read_double(s); }
  static Expected<void> write(Writer& w, double v) {
    w.number(v);
    return {};
  }
};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<T>) {
    return sizeof(T) == 8 ? "i64" : sizeof(T) == 4 ? "i32" : sizeof(T) == 2 ? "i16" : "i8";
  } else {
    return sizeof(T) == 8 ? "u64" : sizeof(T) == 4 ? "u32" : sizeof(T) == 2 ? "u16" : "u8";
  }
}

template <std::integral T>
  requires(!std::same_as<T, bool>)
struct Codec<T> {
  static Expected<T> read(Source& s) {
    if constexpr (std::is_signed_v<T>) {
      auto v = read_signed(s, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), integer_name<T>());
      if (!v) return std::unexpected(std::move(v).error());
      return static_cast<T>(*v);
    } else {
      auto v = read_unsigned(s, std::numeric_limits<T>::max(), integer_name<T>());
      if (!v) return std::unexpected(std::move(v).error());
      return static_cast<T>(*v);
    }
  }
  static Expected<void> write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.integer(v);
    } else {
      w.unsigned_integer(v);
    }
    return {};
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static Expected<std::optional<T>> read(Source& s) {
    auto t = s.peek();
    if (!t) return std::unexpected(std::move(t).error());
    if (*t == Token::Null) {
      if (auto r = s.read_null(); !r) return std::unexpected(std::move(r).error());
      return std::optional<T>{};
    }
    auto v = Codec<T>::read(s);
    if (!v) return std::unexpected(std::move(v).error());
    return std::optional<T>{std::move(*v)};
  }
  static Expected<void> write(Writer& w, const std::optional<T>& v) {
    if (!v) {
      w.null();
      return {};
    }
    return Codec<T>::write(w, *v);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Expected<std::vector<T>> read(Source& s) {
    auto t = s.peek();
    if (!t) return std::unexpected(std::move(t).error());
    if (*t != Token::Array) return std::unexpected(invalid_type(s, "a sequence"));
    if (auto r = s.enter_array(); !r) return std::unexpected(std::move(r).error());
    std::vector<T> out;
    while (true) {
      auto more = s.next_element();
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) return out;
      auto v = Codec<T>::read(s);
      if (!v) return std::unexpected(std::move(v).error());
      out.push_back(std::move(*v));
    }
  }
  static Expected<void> write(Writer& w, const std::vector<T>& v) {
    if (!w.begin_array()) return std::unexpected(write_too_deep());
    for (const auto& e : v) {
      if (auto r = Codec<T>::write(w, e); !r) return r;
    }
    w.end_array();
    return {};
  }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static Expected<std::array<T, N>> read(Source& s) {
    auto t = s.peek();
    if (!t) return std::unexpected(std::move(t).error());
    if (*t != Token::Array) return std::unexpected(invalid_type(s, array_length_expecting(N)));
    if (auto r = s.enter_array(); !r) return std::unexpected(std::move(r).error());
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto more = s.next_element();
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) return std::unexpected(invalid_length(s, i, array_length_expecting(N)));
      auto v = Codec<T>::read(s);
      if (!v) return std::unexpected(std::move(v).error());
      out[i] = std::move(*v);
    }
    auto total = count_rest(s, N);
    if (!total) return std::unexpected(std::move(total).error());
    if (*total != N) return std::unexpected(invalid_length(s, *total, array_length_expecting(N)));
    return out;
  }
  static Expected<void> write(Writer& w, const std::array<T, N>& v) {
    if (!w.begin_array()) return std::unexpected(write_too_deep());
    for (const auto& e : v) {
      if (auto r = Codec<T>::write(w, e); !r) return r;
    }
    w.end_array();
    return {};
  }
};

template <class R, class F>
void for_each_field(F&& f) {
  std::apply([&](const auto&... fields) { (f(fields), ...); }, Describe<R>::kFields);
}

template <Record R>
struct Codec<R> {
  static constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(Describe<R>::kFields)>>;

  static Expected<R> read(Source& s) {
    auto t = s.peek();
    if (!t) return std::unexpected(std::move(t).error());
    if (*t == Token::Object) return read_object(s);
    if (*t == Token::Array) return read_array(s);
    return std::unexpected(invalid_type(s, struct_expecting(Describe<R>::kName)));
  }

  static Expected<void> write(Writer& w, const R& rec) {
    if (!w.begin_object()) return std::unexpected(write_too_deep());
    Expected<void> result;
    for_each_field<R>([&](const auto& f) {
      if (!result) return;
      w.key(f.key);
      if constexpr (requires { f.get; }) {
        using M = std::remove_cvref_t<decltype(f.get(rec))>;
        result = Codec<M>::write(w, f.get(rec));
      } else {
        using M = std::remove_cvref_t<decltype(rec.*f.member)>;
        result = Codec<M>::write(w, rec.*f.member);
      }
    });
    if (!result) return result;
    w.end_object();
    return {};
  }

  // Reads the object form. A field answers to its key and, where `aliases`
  // holds a non-empty spelling at the field's position, to that spelling
  // too; a key and its alias count as one key, and errors name the key.
  static Expected<R> read_object(Source& s, std::span<const std::string_view> aliases = {}) {
    if (auto r = s.enter_object(); !r) return std::unexpected(std::move(r).error());
    R out{};
    std::array<bool, kCount> seen{};
    while (true) {
      auto key = s.next_key();
      if (!key) return std::unexpected(std::move(key).error());
      if (!*key) break;
      bool matched = false;
      Expected<void> result;
      std::size_t i = 0;
      for_each_field<R>([&](const auto& f) {
        const std::size_t index = i++;
        if (matched) return;
        if (f.key != **key && (index >= aliases.size() || aliases[index].empty() || aliases[index] != **key)) return;
        matched = true;
        if (seen[index]) {
          result = std::unexpected(duplicate_field(s, f.key));
          return;
        }
        seen[index] = true;
        result = read_member(s, out, f);
      });
      if (!result) return std::unexpected(std::move(result).error());
      if (!matched) {
        if (auto r = s.skip(); !r) return std::unexpected(std::move(r).error());
      }
    }
    // Presence is checked only once every member has been read, in
    // declaration order.
    std::optional<Error> missing;
    std::size_t i = 0;
    for_each_field<R>([&](const auto& f) {
      const std::size_t index = i++;
      using M = std::remove_cvref_t<decltype(out.*f.member)>;
      if (missing || seen[index] || kIsOptional<M> || f.presence == Presence::kDefault) return;
      missing = missing_field(s, f.key);
    });
    if (missing) return std::unexpected(std::move(*missing));
    return out;
  }

 private:
  // Reads the next value into the member field `f` names.
  template <class F>
  static Expected<void> read_member(Source& s, R& out, const F& f) {
    using M = std::remove_cvref_t<decltype(out.*f.member)>;
    auto v = Codec<M>::read(s);
    if (!v) return std::unexpected(std::move(v).error());
    out.*f.member = std::move(*v);
    return {};
  }

  static Expected<R> read_array(Source& s) {
    if (auto r = s.enter_array(); !r) return std::unexpected(std::move(r).error());
    R out{};
    Expected<void> result;
    std::size_t index = 0;
    bool ended = false;
    // The position of the first needed value the array lacks.
    std::optional<std::size_t> lacking;
    for_each_field<R>([&](const auto& f) {
      const std::size_t i = index++;
      if (!result || lacking) return;
      if (!ended) {
        auto more = s.next_element();
        if (!more) {
          result = std::unexpected(std::move(more).error());
          return;
        }
        ended = !*more;
      }
      if (ended) {
        // Fields past the end keep their defaults; any other field was
        // needed.
        if (f.presence != Presence::kDefault) lacking = i;
        return;
      }
      result = read_member(s, out, f);
    });
    if (!result) return std::unexpected(std::move(result).error());
    const std::string expecting = struct_length_expecting(Describe<R>::kName, kCount);
    if (lacking) return std::unexpected(invalid_length(s, *lacking, expecting));
    if (!ended) {
      auto total = count_rest(s, kCount);
      if (!total) return std::unexpected(std::move(total).error());
      if (*total != kCount) return std::unexpected(invalid_length(s, *total, expecting));
    }
    return out;
  }
};

// One value as JSON text.
template <class T>
Expected<std::string> write(const T& value, Style style = Style::Compact) {
  Writer w(style);
  if (auto r = Codec<T>::write(w, value); !r) return std::unexpected(std::move(r).error());
  return w.take();
}

// One value from a whole text; only whitespace may follow it.
template <class T>
Expected<T> parse_text(std::string_view text) {
  TextSource source(text);
  auto v = Codec<T>::read(source);
  if (!v) return v;
  if (auto r = source.finish(); !r) return std::unexpected(std::move(r).error());
  return v;
}

// One value from a parsed JSON value.
template <class T>
Expected<T> parse_value(const Value& value) {
  auto source = make_value_source(value);
  return Codec<T>::read(*source);
}

// Where a command's argument stands in the call's arguments object.
enum class ArgLookup : std::uint8_t { kFound, kMissing, kNotAnObject };
ArgLookup find_arg(const Value& args, std::string_view key, const Value** out);
Error arg_not_object(std::string_view command);
Error arg_missing(std::string_view command, std::string_view key);
Error arg_invalid(std::string_view command, std::string_view key, const Error& reader);

// Takes a structured argument out of a call by its key. A std::optional
// argument is absent when its key is missing or null; any other argument is
// required and null is refused by its record.
template <class T>
Expected<T> decode_arg(std::string_view command, std::string_view key, const Value& args) {
  const Value* value = nullptr;
  switch (find_arg(args, key, &value)) {
    case ArgLookup::kNotAnObject: return std::unexpected(arg_not_object(command));
    case ArgLookup::kMissing:
      if constexpr (kIsOptional<T>) {
        return T{};
      } else {
        return std::unexpected(arg_missing(command, key));
      }
    case ArgLookup::kFound: break;
  }
  auto v = parse_value<T>(*value);
  if (!v) return std::unexpected(arg_invalid(command, key, v.error()));
  return v;
}

}  // namespace parvela::app::json

// Declares the JSON form of record R: its name and its fields in order,
// e.g. PV_RECORD(SaveResult, field("path", &SaveResult::path), ...).
// Use inside namespace parvela::app::json.
#define PV_RECORD(R, ...)                                    \
  template <>                                                \
  struct Describe<R> {                                       \
    static constexpr std::string_view kName = #R;            \
    static constexpr auto kFields = std::tuple{__VA_ARGS__}; \
  }
