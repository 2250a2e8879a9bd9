/*
 * Opens shared libraries through the dlopen family and looks up their symbols by name.
 */
#include "platform/system/shared_library.h"

#include <dlfcn.h>

namespace parvela::platform {

void* SharedLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

std::expected<SharedLibrary, std::string> open_shared_library(const std::string& name) {
  ::dlerror();
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message as it hands it over, so it is read once; a null falls back to the
    // library's name.
    const char* why = ::dlerror();
    return std::unexpected(why != nullptr ? std::string(why) : name);
  }
  return SharedLibrary(handle);
}

std::string unicode_library_name(std::string_view major) { return "libicuuc.so." + std::string(major); }

std::string onnx_runtime_library_name() { return "libonnxruntime.so.1"; }

}  // namespace parvela::platform
