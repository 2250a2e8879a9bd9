# Cross-building for Windows x86-64 with Debian's mingw-w64, in its
# POSIX-threads flavour (std::thread and std::mutex need it):
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
# Libraries are looked for in the compiler's own root and, when set, in
# PARVELA_WINDOWS_DEPS: a prefix of dependencies cross-built for Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PARVELA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PARVELA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PARVELA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PARVELA_MINGW_TRIPLET}-windres)

# Read from the environment too: CMake reads this file again for each of
# its trial builds, which do not see the cache.
if(NOT PARVELA_WINDOWS_DEPS AND DEFINED ENV{PARVELA_WINDOWS_DEPS})
  set(PARVELA_WINDOWS_DEPS "$ENV{PARVELA_WINDOWS_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${PARVELA_MINGW_TRIPLET})
if(PARVELA_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${PARVELA_WINDOWS_DEPS}")
endif()
# Programs run on the build machine; headers, libraries and packages are
# the target's only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
