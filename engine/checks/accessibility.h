// What makes a document hard to use with a screen reader: no tagging, no
// language, no title, figures and formulas without alternate text, and
// pages that hold only an image. Reads the document, never changes it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/document/document.h"

namespace parvela::engine {

enum class IssueSeverity { Error, Warning, Info };

struct AccessibilityIssue {
  IssueSeverity severity = IssueSeverity::Warning;
  std::string code;
  std::string message;
  std::optional<std::size_t> page;
};

// Structure elements visited in one check; a tree past this is read no
// further.
inline constexpr std::size_t kMaxStructElements = 1'000'000;

std::string_view issue_severity_name(IssueSeverity severity);

bool is_tagged(const Document& doc);
std::optional<std::string> catalog_lang(const Document& doc);
std::vector<AccessibilityIssue> check_accessibility(const Document& doc);

}  // namespace parvela::engine
