// A quick structural PDF/A test: the marks a file of a chosen conformance
// level must have or must not have, each finding with the clause it
// concerns. Not a full validator; never changes the document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/document/document.h"

namespace parvela::engine {

enum class PdfaLevel { A1b, A1a, A2b, A2a, A3b };
enum class PdfaSeverity { Error, Warning };

struct PdfaIssue {
  PdfaSeverity severity = PdfaSeverity::Error;
  std::string message;
  std::string clause;
};

struct PdfaReport {
  PdfaLevel level = PdfaLevel::A2b;
  bool is_conformant = true;
  std::vector<PdfaIssue> issues;
};

// "A1b", "A1a", "A2b", "A2a", "A3b", exactly as written.
std::optional<PdfaLevel> parse_pdfa_level(std::string_view text);
std::string_view pdfa_level_name(PdfaLevel level);
std::string_view pdfa_severity_name(PdfaSeverity severity);

PdfaReport validate_pdfa(const Document& doc, PdfaLevel level);

}  // namespace parvela::engine
