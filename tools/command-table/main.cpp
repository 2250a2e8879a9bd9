// command-table FILE: writes the command table as the front end's
// declarations (ui/src/ipc/commands.gen.ts) to FILE, leaving the file
// untouched when it already says the same; without FILE, to stdout.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "app/commands/dispatch.h"
#include "platform/system/files.h"
#include "platform/system/utf8_main.h"

namespace {

int command_table_main(int argc, char** argv) {
  const std::string table = parvela::app::command_table_typescript();
  if (argc < 2) {
    std::fwrite(table.data(), 1, table.size(), stdout);
    return 0;
  }
  {
    std::ifstream in(parvela::platform::path_from_utf8(argv[1]), std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (kept == table) return 0;
  }
  std::ofstream out(parvela::platform::path_from_utf8(argv[1]), std::ios::binary | std::ios::trunc);
  out.write(table.data(), static_cast<std::streamsize>(table.size()));
  if (!out) {
    std::fprintf(stderr, "command-table: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return parvela::platform::utf8_main(argc, argv, command_table_main); }
