#include "app/commands/dispatch_support.h"

namespace parvela::app::dispatch_detail {

EntryList document_command_entries() { return {}; }

}  // namespace parvela::app::dispatch_detail
