#include <cstdio>

#include "tools/pdfprobe/commands.h"

// argv: the arguments after "text".
int probe_text(int, char**) {
  std::fputs("pdfprobe text: not available yet\n", stderr);
  return 2;
}
