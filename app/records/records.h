// The records that cross the IPC boundary: command results and event
// payloads (written compact), the structured editing arguments (read), and
// the fixed texts of the reports. Their JSON forms are declared once each in
// records.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/json_value.h"

#include "app/records/json.h"
#include "engine/optimize/optimize.h"
#include "engine/redaction/redaction.h"
#include "engine/text/text_layout.h"

namespace parvela::app {

// ---------------------------------------------------------------------------
// Documents and tabs

// The payload of an event that carries one message.
struct EventMessage {
  std::string message;
};

// The first page of a file being opened, shown before the whole file is
// read: a PNG in base64 and its size in pixels.
struct FirstPageReady {
  std::string png;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

struct SaveResult {
  std::string path;
  bool cloud_pending = false;
  std::uint64_t redactions_applied = 0;
};

struct DocInfo {
  std::uint64_t page_count = 0;
  std::string version;
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> file_path;
  bool is_encrypted = false;
  std::optional<std::string> tab_id;
};

struct TabInfo {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> file_path;
  std::uint64_t page_count = 0;
  bool is_active = false;
  bool dirty = false;
};

struct UnsavedTabInfo {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> file_path;
  bool is_active = false;
};

// A box as a PDF file gives it: x1, y1, x2, y2 in any corner order.
using PdfBox = std::array<double, 4>;

struct PageInfo {
  double width = 612.0;
  double height = 792.0;
  std::int64_t rotation = 0;
  std::uint64_t index = 0;
  double visual_width = 0.0;
  double visual_height = 0.0;
  double crop_x = 0.0;
  double crop_y = 0.0;
  double crop_width = 0.0;
  double crop_height = 0.0;

  // The geometry of page `index` from its inherited media box, crop box and
  // Rotate value. Boxes are normalised first, so a box written upper-right
  // corner first still gives its lower-left corner and a size that is never
  // negative.
  static PageInfo from_boxes(std::uint64_t index, std::optional<PdfBox> media_box, std::optional<PdfBox> crop_box,
                             double rotate);
};

struct FileOpenRequest {
  std::string action;
  std::vector<std::string> paths;
};

// ---------------------------------------------------------------------------
// Text

using Rgb = std::array<double, 3>;

// The engine's own records of page text; their JSON forms name a span's
// stream by number and generation.
using TextSpan = engine::TextSpan;
using TextLine = engine::TextLine;
using TextBlock = engine::TextBlock;
// The same as the text tools read them: each with the handle the
// application names it by (its `id`), and a line's spans named too.
struct NamedTextSpan : TextSpan {};
struct NamedTextLine : TextLine {};
struct NamedTextBlock : TextBlock {};

struct SearchHit {
  std::uint64_t page_index = 0;
  std::string snippet;
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

struct CompareDiffEntry {
  std::string kind;
  std::optional<std::string> left;
  std::optional<std::string> right;
};

struct ReplaceResult {
  std::uint64_t count = 0;
  std::vector<std::uint64_t> failed_pages;
};

// ---------------------------------------------------------------------------
// Annotations, forms, images

// The annotation subtypes that are listed; any other is left out.
inline constexpr std::array<std::string_view, 13> kAnnotationTypes = {
    "Text",      "FreeText", "Line",      "Square", "Circle", "Highlight", "Underline",
    "StrikeOut", "Squiggly", "Stamp",     "Ink",    "Link",   "Popup"};
bool is_listed_annotation_type(std::string_view subtype);

struct AnnotationInfo {
  std::string annot_type;
  double x1 = 0.0;
  double y1 = 0.0;
  double x2 = 0.0;
  double y2 = 0.0;
  std::optional<std::string> contents;
  std::optional<std::string> author;
  std::optional<std::string> name;
  std::optional<std::uint64_t> obj_id;
  std::optional<std::uint16_t> obj_gen;
};

struct CommentInfo {
  std::uint64_t page_index = 0;
  std::string annot_type;
  std::string contents;
  std::optional<std::string> author;
  double x1 = 0.0;
  double y1 = 0.0;
  double x2 = 0.0;
  double y2 = 0.0;
  std::optional<std::uint64_t> obj_id;
  std::optional<std::uint16_t> obj_gen;
};

struct BookmarkInfo {
  std::string title;
  std::optional<std::uint64_t> page_index;
  std::vector<BookmarkInfo> children;
};

struct FormField {
  std::string name;
  std::string field_type;
  std::optional<std::string> value;
  std::optional<PdfBox> rect;
  std::uint32_t flags = 0;
  std::vector<std::string> options;
  std::optional<std::uint64_t> page_index;
};

// The field type text shown for a field's FT name and flags.
std::string form_field_type(std::string_view ft, std::uint32_t flags);

struct PlacedImage {
  std::uint64_t index = 0;
  std::string name;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

struct FlattenResult {
  std::uint64_t annotations = 0;
  std::uint64_t forms = 0;
};

// ---------------------------------------------------------------------------
// Editing arguments (read from the front end, never written)

struct LineEditPayload {
  std::string old_text;
  std::string new_text;
  std::string font_name;
  double font_size = 0.0;
  double raw_x = 0.0;
  double raw_y = 0.0;
  Rgb color{};
  double display_x = 0.0;
  double display_y = 0.0;
  double display_w = 0.0;
  double display_h = 0.0;
  std::optional<std::string> mode;
  // The handle of the line the edit changes, as the page's line list gave
  // it; read from the object form of an edit only (see decode_arg).
  std::optional<std::string> line_id;

  // The mode this edit runs in: its own, else the command's, else "lineLock".
  std::string effective_mode(const std::optional<std::string>& command_mode) const;

  // The `edits` argument of a call: required, an array (possibly empty);
  // an edit in object form may carry a `line_id` string.
  static json::Expected<std::vector<LineEditPayload>> decode_arg(std::string_view command, const json::Value& args);
};

struct SignaturePlacementDto {
  std::uint64_t page_index = 0;
  PdfBox rect{};

  // The `placements` argument: absent when the key is missing or null.
  static json::Expected<std::optional<std::vector<SignaturePlacementDto>>> decode_arg(std::string_view command,
                                                                                      const json::Value& args);
  // Refuses a placement on a page the document does not have, rather than
  // moving it to another page.
  static std::expected<void, std::string> check_pages(const std::vector<SignaturePlacementDto>& placements,
                                                      std::uint64_t page_count);
};

struct PermissionsDto {
  bool print = true;
  bool modify = true;
  bool copy = true;
  bool annotate = true;
  bool fill_forms = true;
  bool extract = true;
  bool assemble = true;
  bool print_high_quality = true;

  // The permission value P: the fixed high bits plus the allowed ones, as
  // the signed 32-bit number the encryption dictionary stores.
  std::int32_t permission_value() const;

  // The `permissions` argument: required.
  static json::Expected<PermissionsDto> decode_arg(std::string_view command, const json::Value& args);
};

// ---------------------------------------------------------------------------
// Reports and progress

struct AccessibilityIssue {
  std::string severity;
  std::string code;
  std::string message;
  std::optional<std::uint64_t> page;

  static AccessibilityIssue not_tagged();
  static AccessibilityIssue no_lang();
  static AccessibilityIssue no_title();
  // `structure_type` is "Figure" or "Formula".
  static AccessibilityIssue missing_alt(std::string_view structure_type);
  static AccessibilityIssue scanned_page(std::uint64_t page);
};

struct PdfaIssue {
  std::string severity;
  std::string message;
  std::string clause;

  static PdfaIssue encrypted();
  static PdfaIssue missing_xmp_metadata();
  static PdfaIssue missing_mark_info();
  static PdfaIssue missing_catalog();
  static PdfaIssue missing_output_intents();
  static PdfaIssue transparency();
  static PdfaIssue font_not_embedded(std::optional<std::string_view> base_font);
  static PdfaIssue external_references();
  static PdfaIssue pdfa1_version(std::string_view version);
};

struct PdfaReport {
  std::string level;
  bool is_conformant = true;
  std::vector<PdfaIssue> issues;

  // Conformant when no finding is an error.
  static PdfaReport from_issues(std::string level, std::vector<PdfaIssue> issues);
};

// The levels the check knows; anything else fails with unknown_pdfa_level.
bool is_pdfa_level(std::string_view level);
std::string unknown_pdfa_level(std::string_view level);

// The counters of an optimisation and of a redaction run, as the engine
// reports them.
using OptimizeReport = engine::OptimizeReport;
using RedactionReport = engine::redaction::RedactionReport;

struct EmailExportResult {
  std::string path;
  bool attachment_added = false;
  std::string message;

  // No recipient: the file is only written.
  static EmailExportResult saved(std::string path);
  // The mail program took the attachment.
  static EmailExportResult attached(std::string path);
  // A plain mail was opened and the file shown in its folder.
  static EmailExportResult revealed(std::string path);
};

inline constexpr std::string_view kOcrCancelled = "OCR cancelled";

struct OcrProgress {
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::uint64_t page_index = 0;
  std::string status;
  std::optional<std::string> message;

  static OcrProgress processing(std::uint64_t page_index, std::uint64_t total);
  static OcrProgress done(std::uint64_t total);
  static OcrProgress cancelled(std::uint64_t page_index, std::uint64_t total);
  static OcrProgress error(std::uint64_t page_index, std::uint64_t total, std::string message);
};

inline constexpr std::string_view kRunningOcr = "Running OCR\u2026";

struct BatchOcrProgress {
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::string file;
  std::string status;
  std::optional<std::string> message;
  std::optional<std::string> output;

  static BatchOcrProgress converting(std::uint64_t current, std::uint64_t total, std::string file,
                                     std::optional<std::string> message);
  static BatchOcrProgress done(std::uint64_t current, std::uint64_t total, std::string file, std::string output);
  static BatchOcrProgress error(std::uint64_t current, std::uint64_t total, std::string file, std::string message);
};

// The `file` of a batch event: the input's file name, or its whole path when
// it has no file name or the name is not valid UTF-8.
std::string batch_file_label(std::string_view path);

struct BatchProgress {
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::string file;
  std::string status;

  static BatchProgress downloading(std::uint64_t current, std::uint64_t total, std::string file);
  static BatchProgress done();
};

struct BatchResult {
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  std::vector<std::string> outputs;
  std::vector<std::string> errors;

  // One `errors` entry: "file: error".
  static std::string error_entry(std::string_view file, std::string_view error);
};

struct OcrResult {
  std::uint64_t total_regions = 0;
  std::uint64_t page_count = 0;
};

inline constexpr std::string_view kScanMessage = "Scanned 1 page via SANE.";
inline constexpr std::string_view kScannedDocumentName = "Scanned Document.pdf";

struct ScanResult {
  std::vector<std::string> paths;
  std::string message;
  std::optional<std::string> pdf_path;
};

// ---------------------------------------------------------------------------
// JSON forms

// A record, a list of records or an optional record (null when absent) as
// JSON text. Compact for IPC answers and events.
template <class T>
json::Expected<std::string> to_json(const T& value, json::Style style = json::Style::Compact);

// A record read from a whole JSON text (line and column in the errors), or
// from an already-parsed value.
template <class T>
json::Expected<T> from_json_text(std::string_view text);
template <class T>
json::Expected<T> from_json_value(const json::Value& value);

}  // namespace parvela::app
