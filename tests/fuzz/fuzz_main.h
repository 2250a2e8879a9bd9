// The libFuzzer entry points of a target whose work is the function `fn`.
// Unit tests include a target's source with PARVELA_FUZZ_NO_MAIN defined to
// replay the kept inputs through `fn` without these entry points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#ifndef PARVELA_FUZZ_NO_MAIN
// Damaged input is mended with logged warnings; at fuzzing speed they would
// drown the fuzzer's own output, so logging is off.
#define PARVELA_FUZZ_MAIN(fn)                                                              \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {                                   \
    setenv("PARVELA_LOG", "off", 0);                                                     \
    return 0;                                                                            \
  }                                                                                      \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {  \
    return fn(bytes, size);                                                              \
  }
#else
#define PARVELA_FUZZ_MAIN(fn)
#endif
