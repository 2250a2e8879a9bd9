// The identity of an indirect object: number and generation.
#pragma once

#include <compare>
#include <cstdint>

namespace parvela::engine {

struct ObjectId {
  std::uint64_t id = 0;
  std::uint16_t gen = 0;

  // Number first, then generation: the order of the object store and of a
  // full save.
  auto operator<=>(const ObjectId&) const = default;
  bool operator==(const ObjectId&) const = default;
};

}  // namespace parvela::engine
