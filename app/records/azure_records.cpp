#include "app/records/azure_records.h"

#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "app/records/json_record.h"

namespace parvela::app::json {

PV_RECORD(AzureWord, field("content", &AzureWord::content), field("confidence", &AzureWord::confidence),
          field("polygon", &AzureWord::polygon));

PV_RECORD(AzurePage, field("width", &AzurePage::width), field("height", &AzurePage::height),
          field("words", &AzurePage::words));

PV_RECORD(AzureAnalyzeResult, field("pages", &AzureAnalyzeResult::pages));

PV_RECORD(AzurePollBody, field("status", &AzurePollBody::status),
          field("analyzeResult", &AzurePollBody::analyze_result));

}  // namespace parvela::app::json

namespace parvela::app {

namespace {

// JSON has no NaN, so a NaN in an outline can only have been a null, which
// the service never sends for a coordinate: the reply is refused rather than
// laying text at no place.
bool has_null_coordinate(const AzurePollBody& body) {
  if (!body.analyze_result || !body.analyze_result->pages) return false;
  for (const auto& page : *body.analyze_result->pages) {
    if (!page.words) continue;
    for (const auto& word : *page.words) {
      if (!word.polygon) continue;
      for (double v : *word.polygon) {
        if (std::isnan(v)) return true;
      }
    }
  }
  return false;
}

}  // namespace

json::Expected<AzurePollBody> parse_azure_poll(std::string_view body) {
  auto poll = json::parse_text<AzurePollBody>(body);
  if (poll && has_null_coordinate(*poll)) return std::unexpected(json::Error{"invalid type: null, expected f64", {}});
  return poll;
}

std::string azure_poll_error(const json::Error& error) {
  return fmt::format("Azure OCR poll JSON: {}", error.display());
}

}  // namespace parvela::app
