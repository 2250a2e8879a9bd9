/*
 * Gives the records their behaviour and their JSON form: first the methods that compute values or
 * build report and progress entries, then the PV_RECORD descriptions, then the generic readers and
 * writers with their explicit instantiations. The order matters, because an instantiation needs
 * the description of its type to be in place. Keys and their order are taken from the
 * descriptions, so the JSON text, the front end's interfaces and the reading of arguments follow
 * from one list. Most records leave the program through to_json; three come in as command
 * arguments through decode_arg.
 */
#include "app/records/records.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <tuple>

#include <fmt/format.h>

#include "app/records/json_record.h"
#include "app/records/record_name.h"
#include "platform/system/files.h"

namespace parvela::app {

// Missing boxes are filled in first: a page without a media box counts as US Letter, 612 by 792
// points, and one without a crop box is shown whole. width and height then describe the unrotated
// media box, while visual_width and visual_height describe the crop box as the viewer sees it
// after rotation.
PageInfo PageInfo::from_boxes(std::uint64_t index, std::optional<PdfBox> media_box, std::optional<PdfBox> crop_box,
                              double rotate) {
  const PdfBox media = media_box.value_or(PdfBox{0.0, 0.0, 612.0, 792.0});
  const PdfBox crop = crop_box.value_or(media);
  PageInfo info;
  info.index = index;
  info.width = std::abs(media[2] - media[0]);
  info.height = std::abs(media[3] - media[1]);
  // Rotate is meant to be a multiple of 90; round anything else to the
  // nearest one and bring it into 0..270.
  if (std::isfinite(rotate)) {
    // Counts quarter turns: 450 gives 5, which fmod brings to 1, so 90; -90 gives -1, raised by 4
    // to 3, so 270; 100 rounds to one turn, so 90. Reducing to below 4 before the cast also keeps
    // a huge value from overflowing the integer. A NaN or infinite rotate skips this and leaves
    // the rotation at its initial value.
    double quarter = std::fmod(std::round(rotate / 90.0), 4.0);
    if (quarter < 0) quarter += 4.0;
    info.rotation = static_cast<std::int64_t>(quarter) * 90;
  }
  // Files do give boxes upper-right corner first; the lower-left corner is
  // the smaller coordinate either way.
  info.crop_x = std::min(crop[0], crop[2]);
  info.crop_y = std::min(crop[1], crop[3]);
  // A box written as 612, 792, 0, 0 gives the corner 0, 0 above and the size 612 by 792 here, the
  // same as 0, 0, 612, 792.
  info.crop_width = std::abs(crop[2] - crop[0]);
  info.crop_height = std::abs(crop[3] - crop[1]);
  // A quarter turn either way swaps the sides: a 612 by 792 crop box turned by 90 is 792 wide and
  // 612 high on screen, while 180 leaves the size alone.
  const bool sideways = info.rotation == 90 || info.rotation == 270;
  info.visual_width = sideways ? info.crop_height : info.crop_width;
  info.visual_height = sideways ? info.crop_width : info.crop_height;
  return info;
}

bool is_listed_annotation_type(std::string_view subtype) {
  return std::find(kAnnotationTypes.begin(), kAnnotationTypes.end(), subtype) != kAnnotationTypes.end();
}

// Turns a PDF field type and its flags into one name. The same flag bits mean different things
// under different types, so ft is looked at first and the flags only within Btn and Ch.
std::string form_field_type(std::string_view ft, std::uint32_t flags) {
  // The PDF format numbers flag bits from 1, so its bit 17 is the shift by 16 here, and likewise
  // for the other two.
  constexpr std::uint32_t kPushButton = 1u << 16;
  constexpr std::uint32_t kRadio = 1u << 15;
  constexpr std::uint32_t kCombo = 1u << 17;
  if (ft == "Tx") return "Text";
  if (ft == "Btn") {
    // A push button is tested before a radio button, so a field with both bits set counts as
    // PushButton; with neither it is a check box.
    if (flags & kPushButton) return "PushButton";
    if (flags & kRadio) return "RadioButton";
    return "CheckBox";
  }
  if (ft == "Ch") return (flags & kCombo) ? "ComboBox" : "ListBox";
  if (ft == "Sig") return "Signature";
  return std::string(ft);
}

// The edit's own mode wins over the one given for the whole command, and lineLock is the last
// resort. Presence decides, not content: a mode that is present but empty is returned as it is.
std::string LineEditPayload::effective_mode(const std::optional<std::string>& command_mode) const {
  if (mode) return *mode;
  if (command_mode) return *command_mode;
  return "lineLock";
}

// Stops at the first placement outside the document. Indices are 0-based, so with 3 pages index 2
// passes and index 3 is reported; an empty list passes even for a document without pages.
std::expected<void, std::string> SignaturePlacementDto::check_pages(
    const std::vector<SignaturePlacementDto>& placements, std::uint64_t page_count) {
  for (const auto& p : placements) {
    if (p.page_index >= page_count) {
      return std::unexpected(fmt::format("Signature placement page index {} is out of range: the document has {} pages",
                                         p.page_index, page_count));
    }
  }
  return {};
}

std::int32_t PermissionsDto::permission_value() const {
  // The starting value has zeros at the eight bits set below and at the two lowest, and ones
  // elsewhere. With no permission granted the result is -3904, with print alone -3900, with all
  // eight -4.
  std::uint32_t p = 0xFFFFF0C0u;
  if (print) p |= 0x4;
  if (modify) p |= 0x8;
  if (copy) p |= 0x10;
  if (annotate) p |= 0x20;
  if (fill_forms) p |= 0x100;
  if (extract) p |= 0x200;
  if (assemble) p |= 0x400;
  if (print_high_quality) p |= 0x800;
  // The top bit is set from the start, so the signed result is negative whatever was granted; the
  // bits are collected in an unsigned number to keep the constants and the ORs free of signs.
  return static_cast<std::int32_t>(p);
}

// ---------------------------------------------------------------------------
// Report texts

namespace {

AccessibilityIssue accessibility(std::string_view severity, std::string_view code, std::string message,
                                 std::optional<std::uint64_t> page = std::nullopt) {
  return AccessibilityIssue{std::string(severity), std::string(code), std::move(message), page};
}

// Severity words differ between the two reports: this one uses "Error" and "Warning" with a
// capital, which PdfaReport::from_issues compares exactly, while the accessibility issues use
// lower case.
PdfaIssue pdfa(std::string_view severity, std::string message, std::string_view clause) {
  return PdfaIssue{std::string(severity), std::move(message), std::string(clause)};
}

}  // namespace

AccessibilityIssue AccessibilityIssue::not_tagged() {
  return accessibility("warning", "NOT_TAGGED",
                       "Document is not tagged. Screen readers may not read content in logical order.");
}
AccessibilityIssue AccessibilityIssue::no_lang() {
  return accessibility("warning", "NO_LANG", "Document language (/Lang) is not set.");
}
AccessibilityIssue AccessibilityIssue::no_title() {
  return accessibility("warning", "NO_TITLE", "Document title is missing from metadata.");
}
AccessibilityIssue AccessibilityIssue::missing_alt(std::string_view structure_type) {
  return accessibility("warning", "MISSING_ALT",
                       fmt::format("{} element is missing alternate text (/Alt).", structure_type));
}
AccessibilityIssue AccessibilityIssue::scanned_page(std::uint64_t page) {
  return accessibility("info", "SCANNED_PAGE", "Page appears to be image-only. Run OCR for searchable text.", page);
}

// The severity chosen in these factories decides conformance: an "Error" makes a report
// non-conformant, a "Warning" is listed but does not.
PdfaIssue PdfaIssue::encrypted() { return pdfa("Error", "PDF/A documents must not be encrypted", "6.1.13"); }
PdfaIssue PdfaIssue::missing_xmp_metadata() { return pdfa("Error", "Missing XMP Metadata stream in catalog", "6.7.2"); }
PdfaIssue PdfaIssue::missing_mark_info() {
  return pdfa("Error", "PDF/A level A requires MarkInfo with Marked=true", "6.8");
}
PdfaIssue PdfaIssue::missing_catalog() { return pdfa("Error", "Missing document catalog", "6.1.2"); }
PdfaIssue PdfaIssue::missing_output_intents() { return pdfa("Error", "Missing OutputIntents array in catalog", "6.2.2"); }
PdfaIssue PdfaIssue::transparency() { return pdfa("Error", "PDF/A-1 prohibits transparency", "6.4"); }
PdfaIssue PdfaIssue::font_not_embedded(std::optional<std::string_view> base_font) {
  return pdfa("Warning", fmt::format("Font '{}' should be embedded for PDF/A", base_font.value_or("Unknown")), "6.3.5");
}
PdfaIssue PdfaIssue::external_references() {
  return pdfa("Warning", "External file references may violate PDF/A", "6.1.7");
}
PdfaIssue PdfaIssue::pdfa1_version(std::string_view version) {
  return pdfa("Warning", fmt::format("PDF/A-1 is based on PDF 1.4, document is version {}", version), "6.1.2");
}

// One issue of severity "Error" is enough to make the report non-conformant; a list with warnings
// only, or an empty one, counts as conformant. The verdict is worked out before the list is moved
// into the report.
PdfaReport PdfaReport::from_issues(std::string level, std::vector<PdfaIssue> issues) {
  const bool conformant =
      std::none_of(issues.begin(), issues.end(), [](const PdfaIssue& i) { return i.severity == "Error"; });
  return PdfaReport{std::move(level), conformant, std::move(issues)};
}

bool is_pdfa_level(std::string_view level) {
  return level == "A1b" || level == "A1a" || level == "A2b" || level == "A2a" || level == "A3b";
}

std::string unknown_pdfa_level(std::string_view level) { return fmt::format("Unknown PDF/A level: {}", level); }

// The message is formatted before path is moved into the result; the other way round it would be
// built from a moved-from string. revealed keeps the same order.
EmailExportResult EmailExportResult::saved(std::string path) {
  std::string message = fmt::format("PDF saved to {}", path);
  return EmailExportResult{std::move(path), false, std::move(message)};
}
EmailExportResult EmailExportResult::attached(std::string path) {
  return EmailExportResult{std::move(path), true, "Email opened with the PDF attached."};
}
EmailExportResult EmailExportResult::revealed(std::string path) {
  std::string message = fmt::format("Email opened \u2014 attach the PDF from the folder that was revealed:\n{}", path);
  return EmailExportResult{std::move(path), false, std::move(message)};
}

// current is the 1-based count for display and page_index the 0-based index: the first of 5 pages
// gives current 1 and page_index 0.
OcrProgress OcrProgress::processing(std::uint64_t page_index, std::uint64_t total) {
  return OcrProgress{page_index + 1, total, page_index, "processing", std::nullopt};
}
// For 5 pages this gives current 5 and page_index 4. The check for 0 keeps total - 1 from wrapping
// to the largest number when there was no page.
OcrProgress OcrProgress::done(std::uint64_t total) {
  return OcrProgress{total, total, total == 0 ? 0 : total - 1, "done", std::nullopt};
}
// A cancel before the page with index 3 reports current 3, where processing would report 4. The
// message is the fixed kOcrCancelled text.
OcrProgress OcrProgress::cancelled(std::uint64_t page_index, std::uint64_t total) {
  // `current` counts the pages finished before the cancel, which is the
  // index of the page that was not started.
  return OcrProgress{page_index, total, page_index, "cancelled", std::string(kOcrCancelled)};
}
OcrProgress OcrProgress::error(std::uint64_t page_index, std::uint64_t total, std::string message) {
  return OcrProgress{page_index + 1, total, page_index, "error", std::move(message)};
}

// The last two members are message and output: converting may carry a message, done carries an
// output, and error carries a message.
BatchOcrProgress BatchOcrProgress::converting(std::uint64_t current, std::uint64_t total, std::string file,
                                              std::optional<std::string> message) {
  return BatchOcrProgress{current, total, std::move(file), "converting", std::move(message), std::nullopt};
}
BatchOcrProgress BatchOcrProgress::done(std::uint64_t current, std::uint64_t total, std::string file,
                                        std::string output) {
  return BatchOcrProgress{current, total, std::move(file), "done", std::nullopt, std::move(output)};
}
BatchOcrProgress BatchOcrProgress::error(std::uint64_t current, std::uint64_t total, std::string file,
                                         std::string message) {
  return BatchOcrProgress{current, total, std::move(file), "error", std::move(message), std::nullopt};
}

// For "docs/a.pdf" the label is "a.pdf". A path that ends in a separator has an empty file name,
// and a name changed by to_valid_utf8 was not valid UTF-8; in both cases the whole path is given
// back.
std::string batch_file_label(std::string_view path) {
  const std::string name = platform::utf8_path(platform::path_from_utf8(path).filename());
  if (name.empty() || json::to_valid_utf8(name) != name) return std::string(path);
  return name;
}

BatchProgress BatchProgress::downloading(std::uint64_t current, std::uint64_t total, std::string file) {
  return BatchProgress{current, total, std::move(file), "downloading"};
}
// Both counts are 0 and the file is empty here, so a listener has to tell the end of a batch from
// status, not from current reaching total.
BatchProgress BatchProgress::done() { return BatchProgress{0, 0, "", "done"}; }

std::string BatchResult::error_entry(std::string_view file, std::string_view error) {
  return fmt::format("{}: {}", file, error);
}

}  // namespace parvela::app

// ---------------------------------------------------------------------------
// The JSON form of every record: its name and its fields in order.

namespace parvela::app::json {

// The key strings, and not the member names, are what appears in the JSON. Renaming a key or
// moving a field therefore changes what the front end receives, while a member can be renamed
// freely if its pointer here is updated.
PV_RECORD(EventMessage, field("message", &EventMessage::message));
PV_RECORD(FirstPageReady, field("png", &FirstPageReady::png), field("width", &FirstPageReady::width),
          field("height", &FirstPageReady::height));
PV_RECORD(SaveResult, field("path", &SaveResult::path), field("cloud_pending", &SaveResult::cloud_pending),
          field("redactions_applied", &SaveResult::redactions_applied));

PV_RECORD(DocInfo, field("page_count", &DocInfo::page_count), field("version", &DocInfo::version),
          field("title", &DocInfo::title), field("author", &DocInfo::author), field("file_path", &DocInfo::file_path),
          field("is_encrypted", &DocInfo::is_encrypted), field("tab_id", &DocInfo::tab_id));

PV_RECORD(TabInfo, field("id", &TabInfo::id), field("title", &TabInfo::title), field("file_path", &TabInfo::file_path),
          field("page_count", &TabInfo::page_count), field("is_active", &TabInfo::is_active),
          field("dirty", &TabInfo::dirty));

PV_RECORD(UnsavedTabInfo, field("id", &UnsavedTabInfo::id), field("title", &UnsavedTabInfo::title),
          field("file_path", &UnsavedTabInfo::file_path), field("is_active", &UnsavedTabInfo::is_active));

PV_RECORD(PageInfo, field("width", &PageInfo::width), field("height", &PageInfo::height),
          field("rotation", &PageInfo::rotation), field("index", &PageInfo::index),
          field("visual_width", &PageInfo::visual_width), field("visual_height", &PageInfo::visual_height),
          field("crop_x", &PageInfo::crop_x), field("crop_y", &PageInfo::crop_y),
          field("crop_width", &PageInfo::crop_width), field("crop_height", &PageInfo::crop_height));

PV_RECORD(FileOpenRequest, field("action", &FileOpenRequest::action), field("paths", &FileOpenRequest::paths));

// The content stream a span was shown from, when it is a stream object of
// its own: a page's, or a form's.
std::optional<std::uint64_t> source_stream_id(const TextSpan& span) {
  // No source stream gives no value here, and the generation below does the same, so id and
  // generation are present or absent together.
  if (!span.source_stream) return std::nullopt;
  return span.source_stream->id;
}

std::optional<std::uint16_t> source_stream_gen(const TextSpan& span) {
  if (!span.source_stream) return std::nullopt;
  return span.source_stream->gen;
}

// The two source_stream values are views: they are computed by the functions above for writing and
// not read back. The span's id is left out of this form; NamedTextSpan adds it.
PV_RECORD(TextSpan, field("text", &TextSpan::text), field("font_name", &TextSpan::font_name),
          field("base_font", &TextSpan::base_font), field("font_size", &TextSpan::font_size), field("x", &TextSpan::x),
          field("y", &TextSpan::y), field("width", &TextSpan::width), field("height", &TextSpan::height),
          field("raw_x", &TextSpan::raw_x), field("raw_y", &TextSpan::raw_y),
          field("raw_font_size", &TextSpan::raw_font_size), field("color", &TextSpan::color),
          field("index", &TextSpan::index), view("source_stream_id", &source_stream_id),
          view("source_stream_gen", &source_stream_gen));

PV_RECORD(TextLine, field("text", &TextLine::text), field("font_name", &TextLine::font_name),
          field("base_font", &TextLine::base_font), field("font_size", &TextLine::font_size),
          field("x", &TextLine::x), field("y", &TextLine::y), field("width", &TextLine::width),
          field("height", &TextLine::height), field("raw_x", &TextLine::raw_x), field("raw_y", &TextLine::raw_y),
          field("raw_font_size", &TextLine::raw_font_size), field("color", &TextLine::color),
          field("line_index", &TextLine::line_index), field("spans", &TextLine::spans));

PV_RECORD(TextBlock, field("text", &TextBlock::text), field("x", &TextBlock::x), field("y", &TextBlock::y),
          field("width", &TextBlock::width), field("height", &TextBlock::height), field("raw_x", &TextBlock::raw_x),
          field("raw_y", &TextBlock::raw_y), field("leading", &TextBlock::leading),
          field("font_size", &TextBlock::font_size), field("raw_font_size", &TextBlock::raw_font_size),
          field("font_name", &TextBlock::font_name), field("base_font", &TextBlock::base_font),
          field("color", &TextBlock::color), field("block_index", &TextBlock::block_index),
          field("line_texts", &TextBlock::line_texts), field("paragraph_text", &TextBlock::paragraph_text));

// The named forms: the same fields, then the handle.
std::vector<NamedTextSpan> named_line_spans(const TextLine& line) {
  // Wraps each span so that it is written by the NamedTextSpan description, with its id;
  // line.spans written directly would take the TextSpan form and lose the ids. Order and count
  // stay those of the line.
  std::vector<NamedTextSpan> out;
  out.reserve(line.spans.size());
  for (const TextSpan& span : line.spans) out.push_back(NamedTextSpan{span});
  return out;
}

// The list repeats the TextSpan one and points at TextSpan members, so a field added to one
// description has to be added to the other by hand. id comes last, after the shared fields.
PV_RECORD(NamedTextSpan, field("text", &TextSpan::text), field("font_name", &TextSpan::font_name),
          field("base_font", &TextSpan::base_font), field("font_size", &TextSpan::font_size), field("x", &TextSpan::x),
          field("y", &TextSpan::y), field("width", &TextSpan::width), field("height", &TextSpan::height),
          field("raw_x", &TextSpan::raw_x), field("raw_y", &TextSpan::raw_y),
          field("raw_font_size", &TextSpan::raw_font_size), field("color", &TextSpan::color),
          field("index", &TextSpan::index), view("source_stream_id", &source_stream_id),
          view("source_stream_gen", &source_stream_gen), field("id", &TextSpan::id));

// spans is a view here and a plain field in TextLine, because the nested spans must come out in
// their named form as well.
PV_RECORD(NamedTextLine, field("text", &TextLine::text), field("font_name", &TextLine::font_name),
          field("base_font", &TextLine::base_font), field("font_size", &TextLine::font_size),
          field("x", &TextLine::x), field("y", &TextLine::y), field("width", &TextLine::width),
          field("height", &TextLine::height), field("raw_x", &TextLine::raw_x), field("raw_y", &TextLine::raw_y),
          field("raw_font_size", &TextLine::raw_font_size), field("color", &TextLine::color),
          field("line_index", &TextLine::line_index), view("spans", &named_line_spans), field("id", &TextLine::id));

PV_RECORD(NamedTextBlock, field("text", &TextBlock::text), field("x", &TextBlock::x), field("y", &TextBlock::y),
          field("width", &TextBlock::width), field("height", &TextBlock::height), field("raw_x", &TextBlock::raw_x),
          field("raw_y", &TextBlock::raw_y), field("leading", &TextBlock::leading),
          field("font_size", &TextBlock::font_size), field("raw_font_size", &TextBlock::raw_font_size),
          field("font_name", &TextBlock::font_name), field("base_font", &TextBlock::base_font),
          field("color", &TextBlock::color), field("block_index", &TextBlock::block_index),
          field("line_texts", &TextBlock::line_texts), field("paragraph_text", &TextBlock::paragraph_text),
          field("id", &TextBlock::id));

PV_RECORD(SearchHit, field("page_index", &SearchHit::page_index), field("snippet", &SearchHit::snippet),
          field("x", &SearchHit::x), field("y", &SearchHit::y), field("width", &SearchHit::width),
          field("height", &SearchHit::height));

PV_RECORD(CompareDiffEntry, field("kind", &CompareDiffEntry::kind), field("left", &CompareDiffEntry::left),
          field("right", &CompareDiffEntry::right));

PV_RECORD(ReplaceResult, field("count", &ReplaceResult::count), field("failed_pages", &ReplaceResult::failed_pages));

PV_RECORD(AnnotationInfo, field("annot_type", &AnnotationInfo::annot_type), field("x1", &AnnotationInfo::x1),
          field("y1", &AnnotationInfo::y1), field("x2", &AnnotationInfo::x2), field("y2", &AnnotationInfo::y2),
          field("contents", &AnnotationInfo::contents), field("author", &AnnotationInfo::author),
          field("name", &AnnotationInfo::name), field("obj_id", &AnnotationInfo::obj_id),
          field("obj_gen", &AnnotationInfo::obj_gen));

PV_RECORD(CommentInfo, field("page_index", &CommentInfo::page_index), field("annot_type", &CommentInfo::annot_type),
          field("contents", &CommentInfo::contents), field("author", &CommentInfo::author),
          field("x1", &CommentInfo::x1), field("y1", &CommentInfo::y1), field("x2", &CommentInfo::x2),
          field("y2", &CommentInfo::y2), field("obj_id", &CommentInfo::obj_id),
          field("obj_gen", &CommentInfo::obj_gen));

PV_RECORD(BookmarkInfo, field("title", &BookmarkInfo::title), field("page_index", &BookmarkInfo::page_index),
          field("children", &BookmarkInfo::children));

PV_RECORD(FormField, field("name", &FormField::name), field("field_type", &FormField::field_type),
          field("value", &FormField::value), field("rect", &FormField::rect), field("flags", &FormField::flags),
          field("options", &FormField::options), field("page_index", &FormField::page_index));

PV_RECORD(PlacedImage, field("index", &PlacedImage::index), field("name", &PlacedImage::name),
          field("pixel_width", &PlacedImage::pixel_width), field("pixel_height", &PlacedImage::pixel_height),
          field("x", &PlacedImage::x), field("y", &PlacedImage::y), field("width", &PlacedImage::width),
          field("height", &PlacedImage::height));

PV_RECORD(FlattenResult, field("annotations", &FlattenResult::annotations), field("forms", &FlattenResult::forms));

// The order of these twelve fields also counts for reading: an edit may be sent as an array,
// matched by position. line_id is not among them, so decode_arg below picks it up separately.
PV_RECORD(LineEditPayload, field("old_text", &LineEditPayload::old_text),
          field("new_text", &LineEditPayload::new_text), field("font_name", &LineEditPayload::font_name),
          field("font_size", &LineEditPayload::font_size), field("raw_x", &LineEditPayload::raw_x),
          field("raw_y", &LineEditPayload::raw_y), field("color", &LineEditPayload::color),
          field("display_x", &LineEditPayload::display_x), field("display_y", &LineEditPayload::display_y),
          field("display_w", &LineEditPayload::display_w), field("display_h", &LineEditPayload::display_h),
          field("mode", &LineEditPayload::mode));

PV_RECORD(SignaturePlacementDto, field("page_index", &SignaturePlacementDto::page_index),
          field("rect", &SignaturePlacementDto::rect));

PV_RECORD(PermissionsDto, field("print", &PermissionsDto::print), field("modify", &PermissionsDto::modify),
          field("copy", &PermissionsDto::copy), field("annotate", &PermissionsDto::annotate),
          field("fill_forms", &PermissionsDto::fill_forms), field("extract", &PermissionsDto::extract),
          field("assemble", &PermissionsDto::assemble),
          field("print_high_quality", &PermissionsDto::print_high_quality));

PV_RECORD(AccessibilityIssue, field("severity", &AccessibilityIssue::severity),
          field("code", &AccessibilityIssue::code), field("message", &AccessibilityIssue::message),
          field("page", &AccessibilityIssue::page));

PV_RECORD(PdfaIssue, field("severity", &PdfaIssue::severity), field("message", &PdfaIssue::message),
          field("clause", &PdfaIssue::clause));

PV_RECORD(PdfaReport, field("level", &PdfaReport::level), field("is_conformant", &PdfaReport::is_conformant),
          field("issues", &PdfaReport::issues));

PV_RECORD(OptimizeReport, field("objects_removed", &OptimizeReport::objects_removed),
          field("streams_recompressed", &OptimizeReport::streams_recompressed),
          field("duplicates_merged", &OptimizeReport::duplicates_merged),
          field("images_downsampled", &OptimizeReport::images_downsampled),
          field("original_size", &OptimizeReport::original_size),
          field("optimized_size", &OptimizeReport::optimized_size),
          field("signatures_removed", &OptimizeReport::signatures_removed));

PV_RECORD(RedactionReport, field("redactions_applied", &RedactionReport::redactions_applied),
          field("tokens_removed", &RedactionReport::tokens_removed),
          field("glyphs_removed", &RedactionReport::glyphs_removed),
          field("paths_modified", &RedactionReport::paths_modified),
          field("images_modified", &RedactionReport::images_modified),
          field("forms_modified", &RedactionReport::forms_modified),
          field("annotations_removed", &RedactionReport::annotations_removed));

PV_RECORD(EmailExportResult, field("path", &EmailExportResult::path),
          field("attachment_added", &EmailExportResult::attachment_added),
          field("message", &EmailExportResult::message));

PV_RECORD(OcrProgress, field("current", &OcrProgress::current), field("total", &OcrProgress::total),
          field("page_index", &OcrProgress::page_index), field("status", &OcrProgress::status),
          field("message", &OcrProgress::message));

PV_RECORD(BatchOcrProgress, field("current", &BatchOcrProgress::current), field("total", &BatchOcrProgress::total),
          field("file", &BatchOcrProgress::file), field("status", &BatchOcrProgress::status),
          field("message", &BatchOcrProgress::message), field("output", &BatchOcrProgress::output));

PV_RECORD(BatchProgress, field("current", &BatchProgress::current), field("total", &BatchProgress::total),
          field("file", &BatchProgress::file), field("status", &BatchProgress::status));

PV_RECORD(BatchResult, field("succeeded", &BatchResult::succeeded), field("failed", &BatchResult::failed),
          field("outputs", &BatchResult::outputs), field("errors", &BatchResult::errors));

PV_RECORD(OcrResult, field("total_regions", &OcrResult::total_regions), field("page_count", &OcrResult::page_count));

PV_RECORD(ScanResult, field("paths", &ScanResult::paths), field("message", &ScanResult::message),
          field("pdf_path", &ScanResult::pdf_path));


}  // namespace parvela::app::json

namespace parvela::app {

// The template bodies sit in this .cpp file, so other files can use them for the types
// instantiated further down; for another type the program would not link.
template <class T>
json::Expected<std::string> to_json(const T& value, json::Style style) {
  return json::write(value, style);
}

template <class T>
json::Expected<T> from_json_text(std::string_view text) {
  return json::parse_text<T>(text);
}

template <class T>
json::Expected<T> from_json_value(const json::Value& value) {
  return json::parse_value<T>(value);
}

// Decodes in two passes: the generic one checks and fills the described fields, the second adds
// line_id to the edits that carry one. A fault in either pass rejects the whole list, not just the
// edit concerned.
json::Expected<std::vector<LineEditPayload>> LineEditPayload::decode_arg(std::string_view command,
                                                                         const json::Value& args) {
  auto edits = json::decode_arg<std::vector<LineEditPayload>>(command, "edits", args);
  if (!edits) return edits;
  // The handle of an edit's line travels beside the record's fields, in
  // the object form only: the array form keeps its twelve elements.
  const json::Value& list = args.member("edits");
  // The typed decode has succeeded by now, so element i of the argument belongs to (*edits)[i] and
  // both run to the same length.
  for (std::size_t i = 0; i < edits->size(); ++i) {
    const json::Value* id = list.element(i).find("line_id");
    // A missing or null line_id is allowed and leaves the member as it was; one that is there has
    // to be a string, so a number such as 7 is an error.
    if (id == nullptr || id->is_null()) continue;
    if (!id->is_string()) {
      return std::unexpected(json::Error{fmt::format(
          "invalid args `edits` for command `{}`: invalid type: `line_id` is not a string", command),
                                              std::nullopt});
    }
    (*edits)[i].line_id = *id->as_string();
  }
  return edits;
}

// Three results are possible: an error, no list at all, or the placements. Page indices are not
// compared with the document here; check_pages does that once the page count is known.
json::Expected<std::optional<std::vector<SignaturePlacementDto>>> SignaturePlacementDto::decode_arg(
    std::string_view command, const json::Value& args) {
  return json::decode_arg<std::optional<std::vector<SignaturePlacementDto>>>(command, "placements", args);
}

json::Expected<PermissionsDto> PermissionsDto::decode_arg(std::string_view command, const json::Value& args) {
  return json::decode_arg<PermissionsDto>(command, "permissions", args);
}

// Creates the writers for R, for a list of R and for an optional R, and its name and interface.
// The last line has no semicolon, as the use supplies it.
#define PV_WRITABLE(R)                                                                              \
  PV_NAMED_RECORD(R);                                                                               \
  template json::Expected<std::string> to_json<R>(const R&, json::Style);                           \
  template json::Expected<std::string> to_json<std::vector<R>>(const std::vector<R>&, json::Style); \
  template json::Expected<std::string> to_json<std::optional<R>>(const std::optional<R>&, json::Style)

// Creates readers from text and from a parsed value, for R and for a list of R. It does not
// include the name and interface, so records read but not written need their own PV_NAMED_RECORD.
#define PV_READABLE(R)                                                                      \
  template json::Expected<R> from_json_text<R>(std::string_view);                           \
  template json::Expected<std::vector<R>> from_json_text<std::vector<R>>(std::string_view); \
  template json::Expected<R> from_json_value<R>(const json::Value&);                        \
  template json::Expected<std::vector<R>> from_json_value<std::vector<R>>(const json::Value&)

// A record that is to be written needs one line here, after its PV_RECORD. A second line for the
// same type would instantiate the same templates twice, which C++ does not allow.
PV_WRITABLE(EventMessage);
PV_WRITABLE(FirstPageReady);
PV_WRITABLE(SaveResult);
PV_WRITABLE(DocInfo);
PV_WRITABLE(TabInfo);
PV_WRITABLE(UnsavedTabInfo);
PV_WRITABLE(PageInfo);
PV_WRITABLE(FileOpenRequest);
PV_WRITABLE(TextSpan);
PV_WRITABLE(TextLine);
PV_WRITABLE(TextBlock);
PV_WRITABLE(NamedTextSpan);
PV_WRITABLE(NamedTextLine);
PV_WRITABLE(NamedTextBlock);
PV_WRITABLE(SearchHit);
PV_WRITABLE(CompareDiffEntry);
PV_WRITABLE(ReplaceResult);
PV_WRITABLE(AnnotationInfo);
PV_WRITABLE(CommentInfo);
PV_WRITABLE(BookmarkInfo);
PV_WRITABLE(FormField);
PV_WRITABLE(PlacedImage);
PV_WRITABLE(FlattenResult);
PV_WRITABLE(AccessibilityIssue);
PV_WRITABLE(PdfaIssue);
PV_WRITABLE(PdfaReport);
PV_WRITABLE(OptimizeReport);
PV_WRITABLE(RedactionReport);
PV_WRITABLE(EmailExportResult);
PV_WRITABLE(OcrProgress);
PV_WRITABLE(BatchOcrProgress);
PV_WRITABLE(BatchProgress);
PV_WRITABLE(BatchResult);
PV_WRITABLE(OcrResult);
PV_WRITABLE(ScanResult);

// These three come in as command arguments and get no writer here.
PV_READABLE(LineEditPayload);
PV_READABLE(SignaturePlacementDto);
PV_READABLE(PermissionsDto);

// Records the command table names as arguments: text editing.
PV_NAMED_RECORD(LineEditPayload);

#undef PV_WRITABLE
#undef PV_READABLE

PV_NAMED_RECORD(PermissionsDto);

PV_NAMED_RECORD(SignaturePlacementDto);

}  // namespace parvela::app
