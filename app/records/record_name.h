// The definitions behind record_name() and collect_record(): included only
// by the files that declare records and instantiate them for theirs
// (PV_NAMED_RECORD), so that no other file instantiates them for a type
// that is not a record.
#pragma once

#include <string_view>
#include <tuple>

#include "app/records/json_record.h"
#include "app/records/ts_types.h"

namespace parvela::app {

template <class R>
std::string_view record_name() {
  return json::Describe<R>::kName;
}

template <class R>
void collect_record(TsRecords& out, bool input) {
  const std::string name = ts_record_name(json::Describe<R>::kName, input);
  if (out.contains(name)) return;
  TsRecord& record = out[name];
  record.name = name;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using M = std::remove_cvref_t<decltype(std::declval<R&>().*(f.member))>;
              // Read, a field may be left out when it has a default or may
              // be absent.
              const bool may_be_left_out = input && (f.presence == json::Presence::kDefault || json::kIsOptional<M>);
              record.fields.push_back(
                  TsField{std::string(f.key) + (may_be_left_out ? "?" : ""), TsType<M>::name(input)});
            }(),
            ...);
        (
            [&] {
              using M = std::remove_cvref_t<decltype(std::declval<R&>().*(f.member))>;
              TsType<M>::collect(out, input);
            }(),
            ...);
      },
      json::Describe<R>::kFields);
}

}  // namespace parvela::app

// The front end's name and interface of record R (in namespace parvela::app).
#define PV_NAMED_RECORD(R)                   \
  template std::string_view record_name<R>(); \
  template void collect_record<R>(TsRecords&, bool)
