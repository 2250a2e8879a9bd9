// pdfprobe: an internal probe that makes engine results observable from the
// shell, for tests and benchmarks.
//
//   pdfprobe info FILE
//
// Results go to stdout as JSON; errors print the engine's error text on
// stderr and exit 1. Exit 2 is a usage error.
#include <cstdio>
#include <string>
#include <string_view>

namespace {

int usage() {
  std::fputs(
      "usage: pdfprobe COMMAND ARGS...\n"
      "  info FILE    page count, version, encryption and page boxes as JSON\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string_view command = argv[1];
  if (command == "info" && argc == 3) {
    std::fputs("pdfprobe: loading is not available yet\n", stderr);
    return 1;
  }
  return usage();
}
