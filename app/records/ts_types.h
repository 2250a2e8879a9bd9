// The TypeScript form of values and records, for the front end's
// generated declarations of the command table.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/records/json_value.h"

namespace parvela::app {

struct TsField {
  std::string key;
  std::string type;
};

// A record's interface: its name and fields in their order.
struct TsRecord {
  std::string name;
  std::vector<TsField> fields;
};

using TsRecords = std::map<std::string, TsRecord>;
// Adds the records a type names (itself, when it is one) with those their
// fields name. A record read from an argument (`input`) is declared apart
// from the same record written in an answer, as "NameInput": its fields that
// may be left out are optional there, while an answer always has them all.
using TsCollect = void (*)(TsRecords&, bool input);

// Instantiated where each record's JSON form is declared (record_name.h).
template <class R>
std::string_view record_name();
template <class R>
void collect_record(TsRecords& out, bool input);

inline std::string ts_record_name(std::string_view name, bool input) {
  return std::string(name) + (input ? "Input" : "");
}

template <class T>
struct TsType {
  static std::string name(bool input = false) {
    if constexpr (std::is_same_v<T, bool>) {
      return "boolean";
    } else if constexpr (std::is_arithmetic_v<T>) {
      return "number";
    } else if constexpr (std::is_same_v<T, std::string>) {
      return "string";
    } else if constexpr (std::is_void_v<T> || std::is_same_v<T, std::nullptr_t>) {
      return "null";
    } else if constexpr (std::is_same_v<T, json::Value>) {
      return "unknown";
    } else {
      return ts_record_name(record_name<T>(), input);
    }
  }
  static void collect(TsRecords& out, bool input) {
    if constexpr (std::is_class_v<T> && !std::is_same_v<T, std::string> && !std::is_same_v<T, json::Value>) {
      collect_record<T>(out, input);
    }
  }
};
template <class T>
struct TsType<std::optional<T>> {
  static std::string name(bool input = false) { return TsType<T>::name(input) + " | null"; }
  static void collect(TsRecords& out, bool input) { TsType<T>::collect(out, input); }
};
template <class T>
struct TsType<std::vector<T>> {
  static std::string name(bool input = false) {
    std::string inner = TsType<T>::name(input);
    if (inner.find(' ') != std::string::npos) inner = "(" + inner + ")";
    return inner + "[]";
  }
  static void collect(TsRecords& out, bool input) { TsType<T>::collect(out, input); }
};
template <class T, std::size_t N>
struct TsType<std::array<T, N>> {
  static std::string name(bool input = false) {
    std::string out = "[";
    for (std::size_t i = 0; i < N; ++i) out += (i ? ", " : "") + TsType<T>::name(input);
    return out + "]";
  }
  static void collect(TsRecords& out, bool input) { TsType<T>::collect(out, input); }
};
template <>
struct TsType<std::map<std::string, std::string>> {
  static std::string name(bool = false) { return "Record<string, string>"; }
  static void collect(TsRecords&, bool) {}
};

}  // namespace parvela::app
