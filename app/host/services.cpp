#include "app/host/services.h"

#include "app/commands/cloud.h"
#include "app/commands/redaction.h"
#include "app/stores/audit.h"

namespace parvela::app {

void install_app_services(AppState& state) {
  state.services.audit = [](std::string_view action, std::optional<std::string> document,
                            const AuditDetails& details) {
    std::optional<std::string_view> doc;
    if (document) doc = *document;
    // The entry is a record of what happened; a log that cannot be written
    // never fails the command (append_audit_entry reports, we drop it).
    (void)append_audit_entry(action, doc, details);
  };
  install_redaction_services(state.services);
  install_cloud_services(state.services);
}

}  // namespace parvela::app
