// The poll replies of the Azure Document Intelligence "prebuilt-read" model.
// Every key is optional: a missing key and null both leave the value absent,
// and the recognizer decides what that means.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/json.h"

namespace parvela::app {

struct AzureWord {
  std::optional<std::string> content;
  std::optional<double> confidence;
  std::optional<std::vector<double>> polygon;
};

struct AzurePage {
  std::optional<double> width;
  std::optional<double> height;
  std::optional<std::vector<AzureWord>> words;
};

struct AzureAnalyzeResult {
  std::optional<std::vector<AzurePage>> pages;
};

struct AzurePollBody {
  std::optional<std::string> status;
  std::optional<AzureAnalyzeResult> analyze_result;
};

// One poll reply.
json::Expected<AzurePollBody> parse_azure_poll(std::string_view body);
// The recognizer's error for a reply that did not read.
std::string azure_poll_error(const json::Error& error);

}  // namespace parvela::app
