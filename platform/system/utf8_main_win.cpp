#include "platform/system/utf8_main.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/system/wide_text.h"

namespace parvela::platform {

namespace {

// The wide command line split by the system's rules, which are the C
// runtime's for every argument the program is given.
struct WideArguments {
  WideArguments() : items(::CommandLineToArgvW(::GetCommandLineW(), &count)) {}
  ~WideArguments() {
    if (items != nullptr) ::LocalFree(items);
  }
  WideArguments(const WideArguments&) = delete;
  WideArguments& operator=(const WideArguments&) = delete;

  int count = 0;
  wchar_t** items;
};

}  // namespace

int utf8_main(int argc, char** argv, Utf8Body body) {
  std::vector<std::string> args;
  {
    const WideArguments wide;
    // Without the wide line (out of memory) the narrow arguments are all
    // there is.
    if (wide.items == nullptr) return body(argc, argv);
    args.reserve(static_cast<std::size_t>(wide.count));
    for (int i = 0; i < wide.count; ++i) {
      auto utf8 = from_wide(wide.items[i]);
      if (!utf8) {
        std::fprintf(stderr, "argument %d is not valid Unicode and names no file this program can open\n", i);
        return 2;
      }
      args.push_back(std::move(*utf8));
    }
  }
  std::vector<char*> pointers;
  pointers.reserve(args.size() + 1);
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return body(static_cast<int>(args.size()), pointers.data());
}

}  // namespace parvela::platform
