#include "app/commands/redaction.h"

#include <nlohmann/json.hpp>

#include "app/stores/audit.h"
#include "engine/redaction/redaction.h"

namespace parvela::app {

namespace {

namespace redaction = engine::redaction;

RedactionReport to_record(const redaction::RedactionReport& r) {
  return {r.redactions_applied, r.tokens_removed,  r.glyphs_removed,     r.paths_modified,
          r.images_modified,    r.forms_modified,  r.annotations_removed};
}

// Areas placed by the commands are painted black, without overlay text.
redaction::RedactionArea command_area(double x1, double y1, double x2, double y2) {
  redaction::RedactionArea area;
  area.rect = {x1, y1, x2, y2};
  return area;
}

nlohmann::json coordinate(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

nlohmann::json report_details(const RedactionReport& r) {
  return {{"redactions_applied", r.redactions_applied},
          {"tokens_removed", r.tokens_removed},
          {"glyphs_removed", r.glyphs_removed},
          {"images_modified", r.images_modified}};
}

EditOptions audited(std::function<nlohmann::json()> details, std::string action) {
  EditOptions options;
  options.gate = Gate::kModify;
  options.audit = [details = std::move(details), action = std::move(action)](AppState& state) {
    audit_current_document(state, action, details().dump());
  };
  return options;
}

}  // namespace

CommandResult<void> add_redaction(AppState& state, std::uint64_t page_index, double x1, double y1, double x2,
                                  double y2) {
  const auto details = [=] {
    return nlohmann::json{
        {"page_index", page_index}, {"x1", coordinate(x1)}, {"y1", coordinate(y1)}, {"x2", coordinate(x2)},
        {"y2", coordinate(y2)}};
  };
  return edit_active_document(state, audited(details, "redaction_added"),
                              [&](engine::Document& doc) -> CommandResult<void> {
                                auto added = redaction::add_redaction(doc, page_index, command_area(x1, y1, x2, y2));
                                if (!added) return std::unexpected(engine_error_text(added.error()));
                                return {};
                              });
}

CommandResult<RedactionReport> apply_redactions(AppState& state, std::uint64_t page_index) {
  RedactionReport report;
  const auto details = [&] {
    nlohmann::json d = report_details(report);
    d["page_index"] = page_index;
    return d;
  };
  auto done = edit_active_document(state, audited(details, "redaction_applied"),
                                   [&](engine::Document& doc) -> CommandResult<void> {
                                     auto applied = redaction::apply_redactions(doc, page_index);
                                     if (!applied) return std::unexpected(engine_error_text(applied.error()));
                                     report = to_record(*applied);
                                     return {};
                                   });
  if (!done) return std::unexpected(std::move(done).error());
  return report;
}

CommandResult<RedactionReport> apply_all_redactions(AppState& state) {
  RedactionReport report;
  const auto details = [&] {
    nlohmann::json d = report_details(report);
    d["all_pages"] = true;
    return d;
  };
  auto done = edit_active_document(state, audited(details, "redaction_applied"),
                                   [&](engine::Document& doc) -> CommandResult<void> {
                                     auto applied = redaction::apply_all_redactions(doc);
                                     if (!applied) return std::unexpected(engine_error_text(applied.error()));
                                     report = to_record(*applied);
                                     return {};
                                   });
  if (!done) return std::unexpected(std::move(done).error());
  return report;
}

CommandResult<std::uint64_t> pending_redaction_total(AppState& state) {
  auto doc = state.document->lock();
  if (!*doc) return std::unexpected(std::string(kNoDocumentOpen));
  return redaction::pending_redaction_count(**doc);
}

void install_start_up_services(AppServices& services) {
  services.pending_redaction_count = [](const engine::Document& doc) {
    return redaction::pending_redaction_count(doc);
  };
  services.apply_all_redactions = [](engine::Document& doc) -> engine::Result<std::uint64_t> {
    auto applied = redaction::apply_all_redactions(doc);
    if (!applied) return std::unexpected(applied.error());
    return applied->redactions_applied;
  };
  if (!services.audit) {
    services.audit = [](std::string_view action, std::optional<std::string> document, std::string details) {
      nlohmann::json parsed = nlohmann::json::parse(details, nullptr, false);
      if (parsed.is_discarded()) parsed = nullptr;
      std::optional<std::string_view> doc_view;
      if (document) doc_view = *document;
      (void)append_audit_entry(action, doc_view, parsed);
    };
  }
}

}  // namespace parvela::app
