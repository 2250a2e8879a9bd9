// The commands that serve the application rather than the open document:
// settings, the audit log, printing, the e-mail hand-off and the document
// folders.
#include "app/commands/dispatch_support.h"
#include "app/commands/email.h"
#include "app/commands/printing.h"
#include "app/records/listing_records.h"
#include "app/stores/audit.h"
#include "app/stores/settings.h"
#include "platform/system/files.h"

namespace parvela::app {

// Written by the audit store's own writer rather than as a record: its
// interface says what that writes.
template <>
struct TsType<AuditEntry> {
  static std::string name(bool = false) { return "AuditEntry"; }
  static void collect(TsRecords& out, bool) {
    out["AuditEntry"] = {"AuditEntry",
                         {{"id", "string"},
                          {"timestamp", "string"},
                          {"action", "string"},
                          {"actor", "string"},
                          {"document", "string | null"},
                          {"details", "unknown"},
                          {"device_id", "string"}}};
  }
};

}  // namespace parvela::app

namespace parvela::app::dispatch_detail {

namespace {

constexpr std::uint64_t kDefaultDmsLimit = 50;

// A reader's reason with the value it found cut down to the value's type:
// "invalid type: string \"k3y\", expected a boolean" becomes "invalid type:
// string, expected a boolean". The settings carry keys and secrets, and an
// argument error is shown and may be logged.
std::string without_values(std::string text) {
  for (std::string_view lead : {"invalid type: ", "invalid value: "}) {
    const auto at = text.find(lead);
    if (at == std::string::npos) continue;
    const auto start = at + lead.size();
    const auto expected = text.rfind(", expected ");
    if (expected == std::string::npos || expected < start) continue;
    const auto quote = text.find_first_of("`\"", start);
    if (quote == std::string::npos || quote >= expected) continue;
    std::size_t end = quote;
    while (end > start && text[end - 1] == ' ') --end;
    text.erase(end, expected - end);
  }
  return text;
}

template <class T>
CommandResult<T> settings_arg(const Context& c, std::string_view /*key*/) {
  auto value = T::decode_arg(c.call.name, c.args);
  if (!value) return invalid_args(without_values(value.error().display()));
  return std::move(*value);
}

}  // namespace

CommandList app_service_command_entries() {
  return {
      command("get_app_settings", [](Context&) { return get_app_settings_for_front_end(); }),
      command("save_app_settings", request(key<AppSettings>("settings", &settings_arg<AppSettings>)),
              [](Context&, AppSettings settings) { return save_app_settings(settings); }),
      command("get_ai_settings", [](Context&) { return get_ai_settings_for_front_end(); }),
      command("save_ai_settings", request(key<AiSettings>("settings", &settings_arg<AiSettings>)),
              [](Context&, AiSettings settings) { return save_ai_settings(settings); }),
      command("get_audit_log", request(key<std::optional<std::uint64_t>>("limit")),
              [](Context&, std::optional<std::uint64_t> limit) {
                return get_audit_log(limit.value_or(kDefaultAuditLimit));
              }),
      command("export_audit_log_csv", request(key<std::string>("path")),
              [](Context&, std::string path) { return export_audit_log_csv(platform::path_from_utf8(path)); }),
      command("list_printers", [](Context&) { return list_printers(); }),
      command(
          "print_pdf", request(decoded_key<PrintJobOptions>("options")),
          [](Context& c, PrintJobOptions options) { return print_pdf(c.state, c.runtime, std::move(options)); },
          Run::kTask),
      command("export_for_email",
              request(key<std::string>("savePath"), key<bool>("flatten"), key<std::optional<std::string>>("email"),
                      key<std::optional<std::string>>("subject"), key<std::optional<std::string>>("body"),
                      key<std::optional<bool>>("invalidateSignatures")),
              [](Context& c, std::string path, bool flatten, std::optional<std::string> email,
                 std::optional<std::string> subject, std::optional<std::string> body, std::optional<bool> consent) {
                return export_for_email(c.state, path, flatten, email, subject, body, consent.value_or(false));
              }),
      command("list_dms_pdfs", request(key<std::optional<std::uint64_t>>("limit")),
              [](Context&, std::optional<std::uint64_t> limit) {
                return list_dms_pdfs(get_app_settings(), limit.value_or(kDefaultDmsLimit));
              }),
  };
}

}  // namespace parvela::app::dispatch_detail
