#include "platform/system/utf8_main.h"

namespace parvela::platform {

// The arguments are the bytes of the command line; UTF-8 on any system set
// up for it, and passed on unchanged either way, as file names are bytes.
int utf8_main(int argc, char** argv, Utf8Body body) { return body(argc, argv); }

}  // namespace parvela::platform
