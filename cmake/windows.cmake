# What a Windows build (mingw-w64, cmake/toolchain-mingw64.cmake) adds for
# every target. Included by the top-level CMakeLists.txt when WIN32.

# pkg-config looks in the dependencies' prefix alone, never among this
# machine's own libraries.
if(PARVELA_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${PARVELA_WINDOWS_DEPS}/lib/pkgconfig:${PARVELA_WINDOWS_DEPS}/share/pkgconfig")
  unset(ENV{PKG_CONFIG_PATH})
endif()

# The programs link the C and C++ runtimes and the threads library
# statically: a program then needs no mingw DLL beside it, and it has one
# heap and one operator new (a replaced global operator new does not reach
# a DLL's libstdc++). -static covers -static-libgcc, -static-libstdc++ and
# winpthread; Windows' own libraries stay import libraries.
add_link_options(-static)

# The dependencies' prefix (scripts/windows-deps) holds static libraries;
# OpenSSL's static libraries need a few Windows libraries of their own,
# which FindOpenSSL adds when told.
set(OPENSSL_USE_STATIC_LIBS TRUE)
