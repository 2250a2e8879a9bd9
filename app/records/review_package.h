// Review packages: the markup annotations of a document in a file (pretty
// JSON) or an IPC answer (compact), to be applied to another copy of it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/command_error.h"
#include "app/records/json.h"
#include "app/records/json_value.h"

namespace parvela::app {

inline constexpr std::string_view kReviewFormat = "tamsel-review/1";

struct ReviewAnnotationDto {
  std::uint64_t page_index = 0;
  std::string annot_type;
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  std::optional<std::string> contents;
  std::optional<std::string> author;
  std::optional<std::array<double, 3>> color;
  std::optional<double> opacity;
  std::optional<std::vector<double>> quad_points;
  std::optional<std::array<double, 4>> line_endpoints;
};

struct ReviewPackage {
  std::string format;
  std::string exported_at;
  std::optional<std::string> document_title;
  std::uint64_t page_count = 0;
  std::optional<std::string> document_fingerprint;
  std::vector<ReviewAnnotationDto> annotations;

  // The IPC answer (compact) and the file text (pretty).
  json::Expected<std::string> serialize() const;
  json::Expected<std::string> serialize_pretty() const;

  // The `package` argument of import_review_package.
  static json::Expected<ReviewPackage> decode_arg(std::string_view command, const json::Value& args);
};

// The moment of export as packages carry it: RFC 3339 in UTC, "+00:00".
std::string review_export_time_now();

// A package from file text; errors carry line and column.
json::Expected<ReviewPackage> parse_review_package(std::string_view text);

// Reads and parses a package file. The error is the system's text (coded by
// its number), or "stream did not contain valid UTF-8" or the reader's
// message ("damaged").
std::expected<ReviewPackage, CommandError> load_review_package(const std::filesystem::path& path);
// Writes the file form, replacing `path` atomically; gives the number of
// annotations written. A failed write keeps the system's kind.
std::expected<std::uint64_t, CommandError> save_review_package(const std::filesystem::path& path,
                                                               const ReviewPackage& package);

}  // namespace parvela::app
