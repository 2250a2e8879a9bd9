// Shared libraries opened at run time, for the outside programs' libraries
// the program can do without (ONNX Runtime, the Unicode library, PKCS#11
// token libraries).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace parvela::platform {

// A library opened for the life of the process: the callers keep what they
// open (unloading a library that started threads or registered callbacks is
// not safe), so it is never closed. Copies share the one opened library.
class SharedLibrary {
 public:
  // The address of the exported `name`; null when the library has none.
  void* symbol(const char* name) const;

 private:
  friend std::expected<SharedLibrary, std::string> open_shared_library(const std::string& name);
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// Opens the library at a path (UTF-8), or by a bare name through the
// system's library search, binding every symbol now. The error is the
// system's reason, as it gives it.
std::expected<SharedLibrary, std::string> open_shared_library(const std::string& name);

// The names this system's builds of the outside libraries go by, for the
// library search: ICU's common library of major version `major`
// (libicuuc.so.72, icuuc72.dll) and ONNX Runtime (libonnxruntime.so.1,
// onnxruntime.dll).
std::string unicode_library_name(std::string_view major);
std::string onnx_runtime_library_name();

}  // namespace parvela::platform
