#include "app/commands/redaction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/commands/text.h"
#include "app/records/json_value.h"
#include "engine/fonts/text_string.h"
#include "engine/redaction/redaction.h"
#include "engine/redaction/text_matches.h"
#include "engine/syntax/strings.h"

namespace parvela::app {

namespace {

namespace redaction = engine::redaction;

constexpr std::string_view kRedactingMatches = "Redacting the matches";

// Areas placed by the commands are painted black, without overlay text.
redaction::RedactionArea command_area(double x1, double y1, double x2, double y2) {
  redaction::RedactionArea area;
  area.rect = {x1, y1, x2, y2};
  return area;
}

json::Value coordinate(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

// The details list their members in ascending key order, as they always
// have; `scope` says which pages were redacted.
json::Value report_details(const RedactionReport& r, json::Member scope) {
  json::Object members{{"glyphs_removed", r.glyphs_removed},
                       {"images_modified", r.images_modified},
                       {"redactions_applied", r.redactions_applied},
                       {"tokens_removed", r.tokens_removed},
                       std::move(scope)};
  std::ranges::sort(members, {}, &json::Member::first);
  return json::Value(std::move(members));
}

// `signatures`: what the edit does when it may invalidate signatures, and
// whether the user agreed to it.
EditOptions audited(std::function<json::Value()> details, std::string action,
                    std::optional<SignatureGuard> signatures = std::nullopt) {
  EditOptions options;
  options.gate = Gate::kModify;
  options.signatures = signatures;
  options.audit = [details = std::move(details), action = std::move(action)](AppState& state) {
    audit_current_document(state, action, details().dump(json::Style::Compact, json::DoubleForm::Printf));
  };
  return options;
}

}  // namespace

CommandResult<void> add_redaction(AppState& state, std::uint64_t page_index, double x1, double y1, double x2,
                                  double y2) {
  const auto details = [=] {
    return json::Value::object({{"page_index", page_index},
                                {"x1", coordinate(x1)},
                                {"x2", coordinate(x2)},
                                {"y1", coordinate(y1)},
                                {"y2", coordinate(y2)}});
  };
  return edit_active_document(state, audited(details, "redaction_added"),
                              [&](engine::Document& doc) -> CommandResult<void> {
                                auto added = redaction::add_redaction(doc, page_index, command_area(x1, y1, x2, y2));
                                if (!added) return std::unexpected(engine_error(added.error()));
                                return {};
                              });
}

CommandResult<RedactionReport> apply_redactions(AppState& state, std::uint64_t page_index,
                                                bool invalidate_signatures) {
  RedactionReport report;
  const auto details = [&] { return report_details(report, {"page_index", page_index}); };
  auto done = edit_active_document(state,
                                   audited(details, "redaction_applied",
                                           SignatureGuard{kApplyingRedactions, invalidate_signatures}),
                                   [&](engine::Document& doc) -> CommandResult<void> {
                                     auto applied = redaction::apply_redactions(doc, page_index);
                                     if (!applied) return std::unexpected(engine_error(applied.error()));
                                     report = *applied;
                                     return {};
                                   });
  if (!done) return std::unexpected(std::move(done).error());
  return report;
}

CommandResult<RedactionReport> apply_all_redactions(AppState& state, bool invalidate_signatures) {
  RedactionReport report;
  const auto details = [&] { return report_details(report, {"all_pages", true}); };
  auto done = edit_active_document(state,
                                   audited(details, "redaction_applied",
                                           SignatureGuard{kApplyingRedactions, invalidate_signatures}),
                                   [&](engine::Document& doc) -> CommandResult<void> {
                                     auto applied = redaction::apply_all_redactions(doc);
                                     if (!applied) return std::unexpected(engine_error(applied.error()));
                                     report = *applied;
                                     return {};
                                   });
  if (!done) return std::unexpected(std::move(done).error());
  return report;
}

CommandResult<std::uint64_t> pending_redaction_total(AppState& state) {
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  return redaction::pending_redaction_count(**doc);
}

namespace {

bool blank(std::string_view text) { return engine::trim_unicode_white_space(text).empty(); }

// The occurrences of `needle` on one page as boxes, overlapping ones
// included. Each character is lower-cased by itself, so every byte of the
// page text maps back to the character it came from.
std::vector<redaction::Rect> page_matches(const engine::Document& doc, std::size_t page, const std::string& needle) {
  std::vector<redaction::Rect> boxes;
  auto chars = redaction::page_characters(doc, page);
  if (!chars) return boxes;
  std::string text;
  std::vector<std::size_t> owner;
  for (std::size_t i = 0; i < chars->size(); ++i) {
    const std::string lower = lowercase_text((*chars)[i].text);
    text += lower;
    owner.insert(owner.end(), lower.size(), i);
  }
  for (std::size_t p = text.find(needle); p != std::string::npos;) {
    double x1 = INFINITY, y1 = INFINITY, x2 = -INFINITY, y2 = -INFINITY;
    std::size_t last = SIZE_MAX;
    for (std::size_t b = p; b < p + needle.size(); ++b) {
      if (owner[b] == last) continue;
      last = owner[b];
      const redaction::Rect& r = (*chars)[last].box;
      if (!std::isnan(r[0])) x1 = std::min(x1, r[0]);
      if (!std::isnan(r[1])) y1 = std::min(y1, r[1]);
      if (!std::isnan(r[2])) x2 = std::max(x2, r[2]);
      if (!std::isnan(r[3])) y2 = std::max(y2, r[3]);
    }
    if (x2 >= x1 && y2 >= y1) boxes.push_back({x1 - 2, y1 - 2, x2 + 2, y2 + 2});
    std::size_t next = p;
    (void)engine::read_utf8_char(text, next);
    if (next == p) ++next;
    p = text.find(needle, next);
  }
  return boxes;
}

}  // namespace

CommandResult<std::uint64_t> redact_all_matches(AppState& state, const std::string& query,
                                                bool invalidate_signatures) {
  if (blank(query)) return std::unexpected(std::string(kEmptySearchQuery));
  const std::string needle = lowercase_text(query);
  std::uint64_t matches = 0;
  // The query itself stays out of the audit log: it is the very text the
  // user wanted gone from the document.
  const auto details = [&] { return json::Value::object({{"matches_redacted", matches}}); };
  auto done = edit_active_document(
      state, audited(details, "search_redact_applied", SignatureGuard{kRedactingMatches, invalidate_signatures}),
      [&](engine::Document& doc) -> CommandResult<void> {
        std::vector<std::size_t> pages;
        for (std::size_t page = 0; page < doc.page_count(); ++page) {
          for (const redaction::Rect& box : page_matches(doc, page, needle)) {
            auto added = redaction::add_redaction(doc, page, command_area(box[0], box[1], box[2], box[3]));
            if (!added) return std::unexpected(engine_error(added.error()));
            ++matches;
            if (pages.empty() || pages.back() != page) pages.push_back(page);
          }
        }
        for (std::size_t page : pages) {
          auto applied = redaction::apply_redactions(doc, page);
          if (!applied) return std::unexpected(engine_error(applied.error()));
        }
        return {};
      });
  if (!done) return std::unexpected(std::move(done).error());
  return matches;
}

void install_redaction_services(AppServices& services) {
  services.pending_redaction_count = [](const engine::Document& doc) {
    return redaction::pending_redaction_count(doc);
  };
  services.apply_all_redactions = [](engine::Document& doc) -> engine::Result<std::uint64_t> {
    auto applied = redaction::apply_all_redactions(doc);
    if (!applied) return std::unexpected(applied.error());
    return applied->redactions_applied;
  };
}

}  // namespace parvela::app
