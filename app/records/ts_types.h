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
// fields name.
using TsCollect = void (*)(TsRecords&);

// Instantiated where each record's JSON form is declared (record_name.h).
template <class R>
std::string_view record_name();
template <class R>
void collect_record(TsRecords& out);

template <class T>
struct TsType {
  static std::string name() {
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
      return std::string(record_name<T>());
    }
  }
  static void collect(TsRecords& out) {
    if constexpr (std::is_class_v<T> && !std::is_same_v<T, std::string> && !std::is_same_v<T, json::Value>) {
      collect_record<T>(out);
    }
  }
};
template <class T>
struct TsType<std::optional<T>> {
  static std::string name() { return TsType<T>::name() + " | null"; }
  static void collect(TsRecords& out) { TsType<T>::collect(out); }
};
template <class T>
struct TsType<std::vector<T>> {
  static std::string name() {
    std::string inner = TsType<T>::name();
    if (inner.find(' ') != std::string::npos) inner = "(" + inner + ")";
    return inner + "[]";
  }
  static void collect(TsRecords& out) { TsType<T>::collect(out); }
};
template <class T, std::size_t N>
struct TsType<std::array<T, N>> {
  static std::string name() {
    std::string out = "[";
    for (std::size_t i = 0; i < N; ++i) out += (i ? ", " : "") + TsType<T>::name();
    return out + "]";
  }
  static void collect(TsRecords& out) { TsType<T>::collect(out); }
};
template <>
struct TsType<std::map<std::string, std::string>> {
  static std::string name() { return "Record<string, string>"; }
  static void collect(TsRecords&) {}
};

}  // namespace parvela::app
