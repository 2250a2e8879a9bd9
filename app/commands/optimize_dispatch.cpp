// The optimisation and check commands: their argument readers and answers.
#include <optional>
#include <string>

#include "app/commands/dispatch_support.h"
#include "app/commands/optimize.h"

namespace parvela::app::dispatch_detail {

namespace {

// The engine's findings in their JSON records.
PdfaReport pdfa_record(const engine::PdfaReport& r) {
  // The level and the severities go out as the engine's names for them, not as enum numbers. The
  // braces fill the record by position, so a change to the order of its fields must be followed
  // here.
  PdfaReport out{std::string(engine::pdfa_level_name(r.level)), r.is_conformant, {}};
  out.issues.reserve(r.issues.size());
  for (const engine::PdfaIssue& issue : r.issues) {
    out.issues.push_back({std::string(engine::pdfa_severity_name(issue.severity)), issue.message, issue.clause});
  }
  return out;
}

// Keeps the engine's order and gives one record for each issue; no issues give an empty list,
// which is a successful answer. The page is passed on as the engine numbers it.
std::vector<AccessibilityIssue> issue_records(const std::vector<engine::AccessibilityIssue>& issues) {
  std::vector<AccessibilityIssue> out;
  out.reserve(issues.size());
  for (const engine::AccessibilityIssue& issue : issues) {
    out.push_back({std::string(engine::issue_severity_name(issue.severity)), issue.code, issue.message, issue.page});
  }
  return out;
}

}  // namespace

// Each key list is matched by position to the handler's parameters after the context, so the two
// must change together. The compress and optimise handlers return the engine's report directly,
// while the two checks turn theirs into records first.
CommandList optimize_command_entries() {
  return {
      command("compress_pdf",
              request(key<std::string>("savePath"), key<std::optional<double>>("targetDpi"),
                      key<std::optional<bool>>("removeMetadata")),
              [](Context& c, std::string path, std::optional<double> dpi, std::optional<bool> metadata) {
                return compress_pdf(c.state, path, dpi, metadata);
              }),
      command("optimize_pdf",
              request(key<std::optional<double>>("targetDpi"), key<std::optional<bool>>("invalidateSignatures")),
              [](Context& c, std::optional<double> dpi, std::optional<bool> consent) {
                // Consent that was left out counts as refused, so a caller has to send true
                // explicitly before signatures may be invalidated.
                return optimize_pdf(c.state, dpi, consent.value_or(false));
              }),
      command("validate_pdfa", request(key<std::string>("level")),
              [](Context& c, std::string level) -> CommandResult<PdfaReport> {
                auto report = validate_pdfa(c.state, level);
                // The error passes through unchanged; only a finished report is converted.
                if (!report) return std::unexpected(std::move(report).error());
                return pdfa_record(*report);
              }),
      command("check_accessibility",
              [](Context& c) -> CommandResult<std::vector<AccessibilityIssue>> {
                auto issues = check_accessibility(c.state);
                if (!issues) return std::unexpected(std::move(issues).error());
                return issue_records(*issues);
              }),
  };
}

}  // namespace parvela::app::dispatch_detail
