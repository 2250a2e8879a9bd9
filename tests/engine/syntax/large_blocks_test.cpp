/*
 * Checks, through plain new, delete and std::vector, that allocations of kLargeBlockBytes or more
 * get a block of their own, aligned to 2 MiB, and that freeing them gives it back. Each test reads
 * live_large_blocks first and compares against that count, so blocks already live in the process
 * do not matter. Smaller requests, stricter alignments and a full table must still yield usable
 * memory that is_large_block disowns.
 */
#include "engine/syntax/large_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace parvela::engine {
namespace {

bool aligned_to(const void* p, std::uintptr_t alignment) {
  // Works for powers of two only: 2 << 20 gives the mask 0x1FFFFF, and an aligned address has none
  // of those bits set.
  return (reinterpret_cast<std::uintptr_t>(p) & (alignment - 1)) == 0;
}

TEST(LargeBlocks, LargeAllocationsGetOwnMappingAndAreReleased) {
  const std::size_t before = live_large_blocks();
  {
    std::vector<std::uint8_t> page(3 * kLargeBlockBytes + 5, 0xAB);
    EXPECT_TRUE(is_large_block(page.data()));
    EXPECT_TRUE(aligned_to(page.data(), std::uintptr_t{2} << 20));
    EXPECT_EQ(live_large_blocks(), before + 1);
    EXPECT_EQ(page.front(), 0xAB);
    EXPECT_EQ(page.back(), 0xAB);
    // Growing past the mapping moves the bytes into a new block.
    page.resize(9 * kLargeBlockBytes, 0xCD);
    EXPECT_TRUE(is_large_block(page.data()));
    // The last byte of the old contents: the vector held 3 * kLargeBlockBytes + 5 bytes.
    EXPECT_EQ(page[3 * kLargeBlockBytes + 4], 0xAB);
    EXPECT_EQ(page.back(), 0xCD);
    EXPECT_EQ(live_large_blocks(), before + 1);
  }
  EXPECT_EQ(live_large_blocks(), before);

  // One byte under the threshold, so it must not be counted.
  std::vector<std::uint8_t> small(kLargeBlockBytes - 1);
  EXPECT_FALSE(is_large_block(small.data()));
  EXPECT_EQ(live_large_blocks(), before);
}

TEST(LargeBlocks, EveryFormPairsWithItsDelete) {
  const std::size_t before = live_large_blocks();
  struct alignas(64) Wide {
    std::uint8_t bytes[64];
  };
  struct alignas(4 << 20) Huge {
    std::uint8_t bytes[4 << 20];
  };
  auto* plain = new std::uint8_t[kLargeBlockBytes];
  auto* nothrow = new (std::nothrow) std::uint8_t[kLargeBlockBytes * 2];
  auto* wide = new Wide[kLargeBlockBytes / 64];
  auto huge = std::make_unique<Huge>();  // alignment beyond a huge page: malloc's
  ASSERT_NE(nothrow, nullptr);
  EXPECT_TRUE(is_large_block(plain));
  EXPECT_TRUE(is_large_block(nothrow));
  EXPECT_TRUE(is_large_block(wide));
  EXPECT_FALSE(is_large_block(huge.get()));
  EXPECT_TRUE(aligned_to(huge.get(), std::uintptr_t{4} << 20));
  huge->bytes[sizeof(Huge) - 1] = 1;
  // Three, not four: the Huge object is not among the large blocks.
  EXPECT_EQ(live_large_blocks(), before + 3);
  delete[] plain;
  delete[] nothrow;
  delete[] wide;
  huge.reset();
  EXPECT_EQ(live_large_blocks(), before);
  // 2^62 bytes cannot be had, so this takes the failure path: the plain form throws, the nothrow
  // form returns null.
  EXPECT_THROW((void)::operator new(std::size_t{1} << 62), std::bad_alloc);
  EXPECT_EQ(::operator new(std::size_t{1} << 62, std::nothrow), nullptr);
}

TEST(LargeBlocks, AFullTableFallsBackToMalloc) {
  const std::size_t before = live_large_blocks();
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
  // Starts at the current count, since blocks already live take up table entries too.
  for (std::size_t i = before; i < kMaxLargeBlocks; ++i) {
    blocks.emplace_back(new std::uint8_t[kLargeBlockBytes]);  // untouched: costs address space only
  }
  EXPECT_EQ(live_large_blocks(), kMaxLargeBlocks);
  std::vector<std::uint8_t> extra(kLargeBlockBytes, 7);
  EXPECT_FALSE(is_large_block(extra.data()));
  EXPECT_EQ(extra.back(), 7);
  blocks.clear();
  EXPECT_EQ(live_large_blocks(), before);
  // Entries freed by clear() must be usable again.
  std::vector<std::uint8_t> again(kLargeBlockBytes, 9);
  EXPECT_TRUE(is_large_block(again.data()));
}

}  // namespace
}  // namespace parvela::engine
