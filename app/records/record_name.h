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

// A field's value type, and whether reading may find its key left out (it
// has a default or may be absent); a field computed for writing is never
// read.
template <class F>
struct FieldShape;
template <class R, class M>
struct FieldShape<json::Field<R, M>> {
  using type = M;
  static bool may_be_left_out(const json::Field<R, M>& f) {
    return f.presence == json::Presence::kDefault || json::kIsOptional<M>;
  }
};
template <class R, class M>
struct FieldShape<json::ViewField<R, M>> {
  using type = M;
  static bool may_be_left_out(const json::ViewField<R, M>&) { return false; }
};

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
              using Shape = FieldShape<std::remove_cvref_t<decltype(f)>>;
              using M = typename Shape::type;
              const bool may_be_left_out = input && Shape::may_be_left_out(f);
              record.fields.push_back(
                  TsField{std::string(f.key) + (may_be_left_out ? "?" : ""), TsType<M>::name(input)});
            }(),
            ...);
        (
            [&] { TsType<typename FieldShape<std::remove_cvref_t<decltype(f)>>::type>::collect(out, input); }(),
            ...);
      },
      json::Describe<R>::kFields);
}

}  // namespace parvela::app

// The front end's name and interface of record R (in namespace parvela::app).
#define PV_NAMED_RECORD(R)                   \
  template std::string_view record_name<R>(); \
  template void collect_record<R>(TsRecords&, bool)
