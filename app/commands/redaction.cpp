#include "app/commands/redaction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "app/commands/text.h"
#include "engine/fonts/text_string.h"
#include "engine/redaction/redaction.h"
#include "engine/syntax/strings.h"
#include "engine/text/plain_text.h"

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

audit::PageRedacted page_details(const RedactionReport& r, std::uint64_t page_index) {
  return {r.glyphs_removed, r.images_modified, page_index, r.redactions_applied, r.tokens_removed};
}

audit::AllPagesRedacted all_pages_details(const RedactionReport& r) {
  return {true, r.glyphs_removed, r.images_modified, r.redactions_applied, r.tokens_removed};
}

// `signatures`: what the edit does when it may invalidate signatures, and
// whether the user agreed to it.
EditOptions audited(std::function<AuditDetails()> details, std::string action,
                    std::optional<SignatureGuard> signatures = std::nullopt) {
  EditOptions options;
  options.gate = Gate::kModify;
  options.signatures = signatures;
  options.audit = [details = std::move(details), action = std::move(action)](AppState& state) {
    audit_current_document(state, action, details());
  };
  return options;
}

}  // namespace

CommandResult<void> add_redaction(AppState& state, std::uint64_t page_index, double x1, double y1, double x2,
                                  double y2) {
  const auto details = [=] { return audit::RedactionAdded{page_index, x1, x2, y1, y2}; };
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
  const auto details = [&] { return page_details(report, page_index); };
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
  const auto details = [&] { return all_pages_details(report); };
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

// How far a glyph may sit off the line of the one before, in font sizes,
// and still belong to one piece of a match's box.
constexpr double kPieceAcross = 0.5;
// How far along it may lie before the end of the glyph before, or past it.
constexpr double kPieceBack = 0.5;
constexpr double kPieceGap = 3.0;

bool same_line(const engine::PlacedGlyph& a, const engine::PlacedGlyph& b) {
  const double em = std::max({std::abs(a.size), std::abs(b.size), 1e-6});
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double along = dx * a.dir_x + dy * a.dir_y;
  const double across = dy * a.dir_x - dx * a.dir_y;
  return a.dir_x * b.dir_x + a.dir_y * b.dir_y > 0.5 && std::abs(across) <= kPieceAcross * em &&
         along >= -kPieceBack * em && along <= a.advance + kPieceGap * em;
}

// The glyphs of the page in drawing order as one text, for the matches
// that the reading order splits or joins differently (a hyphen at a line
// end, lines read in another order).
engine::TracedText drawing_order(const engine::PageReading& reading) {
  engine::TracedText text;
  for (std::size_t i = 0; i < reading.glyphs.size(); ++i) {
    text.text += reading.glyphs[i].text;
    text.glyph.insert(text.glyph.end(), reading.glyphs[i].text.size(), i);
  }
  return text;
}

}  // namespace

// The occurrences are looked for in the page's text read as the plain text
// reads it, but with every string of the page wherever it lies, and in the
// glyphs' drawing order; overlapping ones included, each set of glyphs
// once. A match broken across lines leaves the text between them alone.
std::vector<std::vector<redaction::Rect>> redaction_match_boxes(const engine::PageReading& reading,
                                                                const std::string& key) {
  std::vector<std::vector<redaction::Rect>> matches;
  std::set<std::vector<std::size_t>> seen;
  for (const engine::TracedText& order : {reading.text, drawing_order(reading)}) {
    const FoldedText folded = fold_text(order);
    for (const auto& [begin, end] : find_folded(folded, key, true)) {
      std::vector<std::size_t> glyphs;
      for (std::size_t b = begin; b < end; ++b) {
        const std::size_t g = folded.glyph[b];
        if (g < reading.glyphs.size() && (glyphs.empty() || glyphs.back() != g)) glyphs.push_back(g);
      }
      std::vector<std::size_t> key_glyphs = glyphs;
      std::ranges::sort(key_glyphs);
      if (glyphs.empty() || !seen.insert(std::move(key_glyphs)).second) continue;
      std::vector<redaction::Rect> boxes;
      redaction::Rect box{INFINITY, INFINITY, -INFINITY, -INFINITY};
      const auto close = [&] {
        if (box[2] >= box[0] && box[3] >= box[1]) boxes.push_back({box[0] - 2, box[1] - 2, box[2] + 2, box[3] + 2});
        box = {INFINITY, INFINITY, -INFINITY, -INFINITY};
      };
      for (std::size_t k = 0; k < glyphs.size(); ++k) {
        if (k > 0 && !same_line(reading.glyphs[glyphs[k - 1]], reading.glyphs[glyphs[k]])) close();
        const auto& r = reading.boxes[glyphs[k]];
        if (!std::isfinite(r[0]) || !std::isfinite(r[1]) || !std::isfinite(r[2]) || !std::isfinite(r[3])) continue;
        box = {std::min(box[0], r[0]), std::min(box[1], r[1]), std::max(box[2], r[2]), std::max(box[3], r[3])};
      }
      close();
      if (!boxes.empty()) matches.push_back(std::move(boxes));
    }
  }
  return matches;
}

CommandResult<std::uint64_t> redact_all_matches(AppState& state, const std::string& query,
                                                bool invalidate_signatures) {
  if (blank(query)) return empty_search_query();
  const std::string key = fold_query(query);
  std::uint64_t matches = 0;
  // The query itself stays out of the audit log: it is the very text the
  // user wanted gone from the document.
  const auto details = [&] { return audit::MatchesRedacted{matches}; };
  auto done = edit_active_document(
      state, audited(details, "search_redact_applied", SignatureGuard{kRedactingMatches, invalidate_signatures}),
      [&](engine::Document& doc) -> CommandResult<void> {
        std::vector<std::size_t> pages;
        for (std::size_t page = 0; page < doc.page_count(); ++page) {
          auto reading = engine::read_page(doc, page, engine::PageReach::Everything);
          if (!reading) continue;
          for (const std::vector<redaction::Rect>& match : redaction_match_boxes(*reading, key)) {
            for (const redaction::Rect& box : match) {
              auto added = redaction::add_redaction(doc, page, command_area(box[0], box[1], box[2], box[3]));
              if (!added) return std::unexpected(engine_error(added.error()));
            }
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
