// Every input the import fuzzers once failed on, and their seeds, still run
// cleanly.
#define PARVELA_FUZZ_NO_MAIN
#include "tests/fuzz/text_import_fuzz.cpp"
#include "tests/fuzz/zip_fuzz.cpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace parvela::engine::convert {
namespace {

TEST(ImportFuzz, FixturesReplay) {
  EXPECT_GT(test::replay_fuzz_fixtures("zip", zip_fuzz_one), 0u);
  EXPECT_GT(test::replay_fuzz_fixtures("text_import", text_import_fuzz_one), 0u);
}

}  // namespace
}  // namespace parvela::engine::convert
