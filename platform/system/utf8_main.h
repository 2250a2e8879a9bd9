// The program's entry with its arguments in UTF-8, the text of the whole
// program. Linux hands them over as they are. Windows hands a narrow main
// its arguments in the ANSI code page, which cannot name every file; there
// the wide command line is split again and converted instead.
//   int main(int argc, char** argv) { return platform::utf8_main(argc, argv, run); }
#pragma once

namespace parvela::platform {

using Utf8Body = int (*)(int argc, char** argv);

// Calls `body` with the arguments in UTF-8 and returns what it returns. On
// Windows an argument that is not valid UTF-16 (a lone surrogate, which
// file names may hold) has no UTF-8 form: it is refused on stderr with
// exit status 2 before `body` runs.
int utf8_main(int argc, char** argv, Utf8Body body);

}  // namespace parvela::platform
