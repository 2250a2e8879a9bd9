// The commands that serve the application rather than the open document:
// settings, the audit log, printing, the e-mail hand-off and the document
// folders.
#include "app/commands/dispatch_support.h"
#include "app/commands/email.h"
#include "app/commands/printing.h"
#include "app/records/listing_records.h"
#include "app/stores/audit.h"
#include "app/stores/settings.h"

namespace parvela::app::dispatch_detail {

template <>
struct IsRecordAnswer<AppSettings> : std::true_type {};
template <>
struct IsRecordAnswer<AiSettings> : std::true_type {};
template <>
struct IsRecordAnswer<std::vector<AuditEntry>> : std::true_type {};
template <>
struct IsRecordAnswer<std::vector<PrinterInfo>> : std::true_type {};
template <>
struct IsRecordAnswer<std::vector<DmsFileEntry>> : std::true_type {};
template <>
struct IsRecordAnswer<EmailExportResult> : std::true_type {};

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
CommandResult<T> settings_arg(const Context& c) {
  auto value = T::decode_arg(c.call.name, c.args);
  if (!value) return invalid_args(without_values(value.error().display()));
  return std::move(*value);
}

}  // namespace

CommandList app_service_command_entries() {
  return legacy({
      {"get_app_settings",
       {false, [](Context&) { return reply(CommandResult<AppSettings>(get_app_settings_for_front_end())); }}},
      {"save_app_settings",
       {false, [](Context& c) {
          auto settings = settings_arg<AppSettings>(c);
          if (!settings) return Answer::error(std::move(settings).error());
          return reply(save_app_settings(*settings));
        }}},
      {"get_ai_settings",
       {false, [](Context&) { return reply(CommandResult<AiSettings>(get_ai_settings_for_front_end())); }}},
      {"save_ai_settings",
       {false, [](Context& c) {
          auto settings = settings_arg<AiSettings>(c);
          if (!settings) return Answer::error(std::move(settings).error());
          return reply(save_ai_settings(*settings));
        }}},
      {"get_audit_log",
       {false, [](Context& c) {
          PV_ARG(limit, std::optional<std::uint64_t>, "limit");
          return reply(get_audit_log(limit->value_or(kDefaultAuditLimit)));
        }}},
      {"export_audit_log_csv",
       {false, [](Context& c) {
          PV_ARG(path, std::string, "path");
          return reply(export_audit_log_csv(*path));
        }}},
      {"list_printers", {false, [](Context&) { return reply(list_printers()); }}},
      {"print_pdf",
       {true, [](Context& c) {
          auto options = PrintJobOptions::decode_arg(c.call.name, c.args);
          if (!options) return Answer::error({ErrorCode::kInvalidArgument, options.error().display()});
          return reply(print_pdf(c.state, c.runtime, std::move(*options)));
        }}},
      {"export_for_email",
       {false, [](Context& c) {
          PV_ARG(path, std::string, "savePath");
          PV_ARG(flatten, bool, "flatten");
          PV_ARG(email, std::optional<std::string>, "email");
          PV_ARG(subject, std::optional<std::string>, "subject");
          PV_ARG(body, std::optional<std::string>, "body");
          PV_ARG(consent, std::optional<bool>, "invalidateSignatures");
          return reply(export_for_email(c.state, *path, *flatten, *email, *subject, *body, consent->value_or(false)));
        }}},
      {"list_dms_pdfs",
       {false, [](Context& c) {
          PV_ARG(limit, std::optional<std::uint64_t>, "limit");
          return reply(CommandResult<std::vector<DmsFileEntry>>(
              list_dms_pdfs(get_app_settings(), limit->value_or(kDefaultDmsLimit))));
        }}},
  });
}

}  // namespace parvela::app::dispatch_detail
