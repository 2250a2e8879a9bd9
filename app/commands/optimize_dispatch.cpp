// The optimisation and check commands: their argument readers and answers.
#include <optional>
#include <string>

#include "app/commands/dispatch_support.h"
#include "app/commands/optimize.h"

namespace parvela::app::dispatch_detail {

template <>
struct IsRecordAnswer<OptimizeReport> : std::true_type {};

namespace {

Answer encode_pdfa(const engine::PdfaReport& r) {
  json::Writer w(json::Style::Compact);
  w.begin_object();
  w.key("level");
  w.string(engine::pdfa_level_name(r.level));
  w.key("is_conformant");
  w.boolean(r.is_conformant);
  w.key("issues");
  w.begin_array();
  for (const engine::PdfaIssue& issue : r.issues) {
    w.begin_object();
    w.key("severity");
    w.string(engine::pdfa_severity_name(issue.severity));
    w.key("message");
    w.string(issue.message);
    w.key("clause");
    w.string(issue.clause);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return Answer::value(w.take());
}

Answer encode_issues(const std::vector<engine::AccessibilityIssue>& issues) {
  json::Writer w(json::Style::Compact);
  w.begin_array();
  for (const engine::AccessibilityIssue& issue : issues) {
    w.begin_object();
    w.key("severity");
    w.string(engine::issue_severity_name(issue.severity));
    w.key("code");
    w.string(issue.code);
    w.key("message");
    w.string(issue.message);
    w.key("page");
    if (issue.page) {
      w.unsigned_integer(*issue.page);
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_array();
  return Answer::value(w.take());
}

template <class T, class Encode>
Answer answer(CommandResult<T> result, Encode encode) {
  if (!result) return Answer::error(std::move(result).error());
  return encode(*result);
}

}  // namespace

CommandList optimize_command_entries() {
  return legacy({
      {"compress_pdf",
       {false, [](Context& c) {
          PV_ARG(path, std::string, "savePath");
          PV_ARG(dpi, std::optional<double>, "targetDpi");
          PV_ARG(metadata, std::optional<bool>, "removeMetadata");
          return reply(compress_pdf(c.state, *path, *dpi, *metadata));
        }}},
      {"optimize_pdf",
       {false, [](Context& c) {
          PV_ARG(dpi, std::optional<double>, "targetDpi");
          PV_ARG(consent, std::optional<bool>, "invalidateSignatures");
          return reply(optimize_pdf(c.state, *dpi, consent->value_or(false)));
        }}},
      {"validate_pdfa",
       {false, [](Context& c) {
          PV_ARG(level, std::string, "level");
          return answer(validate_pdfa(c.state, *level), encode_pdfa);
        }}},
      {"check_accessibility",
       {false, [](Context& c) { return answer(check_accessibility(c.state), encode_issues); }}},
  });
}

}  // namespace parvela::app::dispatch_detail
