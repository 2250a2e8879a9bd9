// The program's global operator new and delete: blocks of kLargeBlockBytes
// or more get a 2 MiB-aligned mapping of their own advised as huge-page
// memory (page buffers, layers, decoded images and streams are written
// whole right after they are allocated: one fault per 2 MiB instead of one
// per 4 KiB). Smaller blocks come from malloc as before.
#pragma once

#include <cstddef>

namespace parvela::engine {

// Blocks from this size on get a mapping of their own.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{1} << 20;
// Large blocks live at once with a mapping of their own; beyond that, new
// large blocks come from malloc.
inline constexpr std::size_t kMaxLargeBlocks = 1024;

// How many large blocks are live, and whether `p` is the start of one.
std::size_t live_large_blocks();
bool is_large_block(const void* p);

}  // namespace parvela::engine
