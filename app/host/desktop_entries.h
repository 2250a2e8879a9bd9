// The file-manager verbs of the running program, registered on every
// windowed launch; the Linux desktop entries they are written as.
#pragma once

#include "platform/desktop_entries.h"

namespace parvela::app {

using platform::convert_entry_text;
using platform::desktop_exec_argument;
using platform::kConvertEntryName;
using platform::kPdfEntryName;
using platform::pdf_entry_text;
using platform::write_desktop_entries;

// The launch hook: registers the verbs for the running program. Failures
// are logged, never returned.
void register_shell_verbs();

}  // namespace parvela::app
