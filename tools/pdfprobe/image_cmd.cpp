#include <cstdio>

#include "tools/pdfprobe/commands.h"

// argv: the arguments after "image".
int probe_image(int, char**) {
  std::fputs("pdfprobe image: not available yet\n", stderr);
  return 2;
}
