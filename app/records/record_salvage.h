// Reading a value that may be faulty without giving up the rest of the text:
// the parts of outside files and replies that one bad entry must not spoil
// (one provider of the token store, one element of a listing reply). Only
// text sources can be rewound; from a parsed value a fault stays a fault.
// Included by the .cpp files that declare records, after app/json_record.h.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "app/records/json_record.h"

namespace parvela::app::json {

// Reads one T. When the value is well-formed JSON but not a T, the reader is
// put back and the value skipped: the result is nothing. A fault of the text
// itself (a value that is not JSON) still fails.
template <class T>
Expected<std::optional<T>> read_or_skip(Source& source) {
  auto* text = dynamic_cast<TextSource*>(&source);
  if (!text) {
    auto v = Codec<T>::read(source);
    if (!v) return std::unexpected(std::move(v).error());
    return std::optional<T>{std::move(*v)};
  }
  const TextSource mark = *text;
  auto v = Codec<T>::read(source);
  if (v) return std::optional<T>{std::move(*v)};
  *text = mark;
  if (auto r = source.skip(); !r) return std::unexpected(std::move(r).error());
  return std::optional<T>{};
}

// An optional record whose value, when it does not read, counts as absent.
template <class T>
struct Salvaged {
  std::optional<T> value;
  // A value stood there but did not read.
  bool dropped = false;
};

// Like an optional: a missing key leaves it absent.
template <class T>
inline constexpr bool kIsOptional<Salvaged<T>> = true;

template <class T>
struct Codec<Salvaged<T>> {
  static Expected<Salvaged<T>> read(Source& s) {
    auto v = read_or_skip<std::optional<T>>(s);
    if (!v) return std::unexpected(std::move(v).error());
    if (!*v) return Salvaged<T>{std::nullopt, true};
    return Salvaged<T>{std::move(**v), false};
  }
  static Expected<void> write(Writer& w, const Salvaged<T>& v) { return Codec<std::optional<T>>::write(w, v.value); }
};

// A list whose elements that do not read are left out; `skipped` counts
// them. The list itself must still be an array.
template <class T>
struct SalvagedList {
  std::vector<T> items;
  std::size_t skipped = 0;
};

template <class T>
struct Codec<SalvagedList<T>> {
  static Expected<SalvagedList<T>> read(Source& s) {
    auto t = s.peek();
    if (!t) return std::unexpected(std::move(t).error());
    if (*t != Token::Array) return std::unexpected(invalid_type(s, "a sequence"));
    if (auto r = s.enter_array(); !r) return std::unexpected(std::move(r).error());
    SalvagedList<T> out;
    while (true) {
      auto more = s.next_element();
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) return out;
      auto v = read_or_skip<T>(s);
      if (!v) return std::unexpected(std::move(v).error());
      if (*v) {
        out.items.push_back(std::move(**v));
      } else {
        ++out.skipped;
      }
    }
  }
  static Expected<void> write(Writer& w, const SalvagedList<T>& v) { return Codec<std::vector<T>>::write(w, v.items); }
};

}  // namespace parvela::app::json
