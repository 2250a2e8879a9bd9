/*
 * Prints the usage line to standard output and reports success; arguments are ignored.
 */
#include "app/app.h"

#include <cstdio>

namespace parvela::app {

int run(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fputs("usage: parvela [FILE.pdf ...] [--combine | --convert]\n", stdout);
  return 0;
}

}  // namespace parvela::app
