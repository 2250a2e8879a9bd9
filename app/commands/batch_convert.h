// Converting a list of files, one after the other, into one target format,
// with a "batch-progress" event as each file starts and ends. A failed file
// never stops the run. The open documents are not touched.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/state.h"
#include "app/records/records.h"
#include "app/shell.h"

namespace parvela::app {

// Every input's document has its pending redactions applied (through
// `services`, when it offers them) before it is exported, so marked
// content never reaches the output. An export target's file is the one the
// format's export command writes of the same document.
CommandResult<BatchResult> batch_convert(const std::shared_ptr<Shell>& window, const AppServices& services,
                                         const std::vector<std::string>& paths, const std::string& format,
                                         const std::optional<std::string>& output_dir);

}  // namespace parvela::app
