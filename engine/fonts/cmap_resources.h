// The predefined CMap resources built into the program, zlib-compressed.
#pragma once

#include <span>
#include <string_view>

namespace parvela::engine {

struct CMapResource {
  std::string_view name;
  std::string_view data;  // zlib stream
};

// Sorted by name in byte order.
std::span<const CMapResource> cmap_resources();

}  // namespace parvela::engine
