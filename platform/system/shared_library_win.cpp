#include "platform/system/shared_library.h"

#include <windows.h>

#include "platform/system/system_error_win.h"
#include "platform/system/wide_text.h"

namespace parvela::platform {

void* SharedLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::expected<SharedLibrary, std::string> open_shared_library(const std::string& name) {
  auto wide = to_wide(name);
  if (!wide) return std::unexpected(name + ": the name is not valid UTF-8");
  // A library named by a path also finds the libraries it needs in its own
  // folder, as on the other systems.
  const bool has_folder = name.find_first_of("\\/") != std::string::npos;
  HMODULE module = ::LoadLibraryExW(wide->c_str(), nullptr, has_folder ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  if (module == nullptr) return std::unexpected(name + ": " + system_error_text(::GetLastError()));
  return SharedLibrary(static_cast<void*>(module));
}

// ICU's own Windows build names its libraries after the major version.
std::string unicode_library_name(std::string_view major) { return "icuuc" + std::string(major) + ".dll"; }

std::string onnx_runtime_library_name() { return "onnxruntime.dll"; }

}  // namespace parvela::platform
