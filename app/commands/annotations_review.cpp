// Review packages: exporting a document's annotations with the fingerprint
// of the exact state they were made on, and applying a package to an open
// document.
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/commands/annotations.h"
#include "engine/annotations/annots.h"
#include "engine/annotations/review_fingerprint.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

namespace ann = engine::annotations;

// Gives the engine's failure the form of a command error, so export and match checking can pass it
// straight on.
CommandResult<std::string> fingerprint(const engine::Document& doc) {
  auto f = ann::document_fingerprint(doc);
  if (!f) return std::unexpected(engine_error(f.error()));
  return std::move(*f);
}

// A package made for another document, or another state of this one.
std::unexpected<CommandError> page_count_mismatch(std::size_t open, std::uint64_t expected) {
  return command_error(ErrorCode::kInvalidArgument,
                       fmt::format("Page count mismatch: open document has {} pages, review package expects {}.", open,
                                   expected));
}

// Copies annotations page by page into records that stand apart from the document. Names and
// object ids are not carried over, so an import creates new objects instead of updating old ones.
CommandResult<ReviewPackage> export_review_file(const engine::Document& doc, std::optional<std::string> title) {
  const std::size_t pages = doc.page_count();
  // Taken before the pages are walked, so a document that cannot be fingerprinted fails without
  // that work.
  auto print = fingerprint(doc);
  if (!print) return std::unexpected(std::move(print).error());
  ReviewPackage package;
  package.format = std::string(kReviewFormat);
  package.exported_at = review_export_time_now();
  package.document_title = std::move(title);
  package.page_count = pages;
  package.document_fingerprint = std::move(*print);
  for (std::size_t page = 0; page < pages; ++page) {
    auto list = ann::page_annotations(doc, page);
    // One unreadable page fails the export; a package never silently lacks a page's annotations.
    if (!list) return std::unexpected(engine_error(list.error()));
    for (const ann::Annotation& a : *list) {
      // A popup belongs to another annotation and would mean nothing as a record of its own.
      if (a.kind == ann::AnnotationKind::Popup) continue;
      ReviewAnnotationDto dto;
      dto.page_index = page;
      dto.annot_type = std::string(ann::kind_name(a.kind));
      // The lower-left corner and a positive size: a rectangle stored right
      // to left or top to bottom comes back where it was.
      dto.x = std::fmin(a.rect[0], a.rect[2]);
      // A rectangle stored as 110, 32, 10, 20 becomes x 10, y 20, width 100, height 12, and the
      // import turns that into 10, 20, 110, 32.
      dto.y = std::fmin(a.rect[1], a.rect[3]);
      dto.width = std::fabs(a.rect[2] - a.rect[0]);
      dto.height = std::fabs(a.rect[3] - a.rect[1]);
      dto.contents = a.contents;
      dto.author = a.author;
      dto.color = a.color;
      dto.opacity = a.opacity;
      dto.quad_points = a.quad_points;
      // Line ends are copied as they are, so a line keeps its direction even though its rectangle
      // was put in order.
      dto.line_endpoints = a.line_endpoints;
      package.annotations.push_back(std::move(dto));
    }
  }
  return package;
}

CommandResult<void> check_review_match(const engine::Document& doc, const ReviewPackage& package) {
  // A package without a fingerprint has nothing to compare and passes. Entries for pages the
  // document lacks are left out later by the import loop.
  if (!package.document_fingerprint || package.document_fingerprint->empty()) return {};
  auto actual = fingerprint(doc);
  if (!actual) return std::unexpected(std::move(actual).error());
  // The fingerprint is compared before the page count, so a different document gets the message
  // that shows both values and tells how to go on.
  if (*actual != *package.document_fingerprint) {
    return command_error(
        ErrorCode::kInvalidArgument,
        fmt::format("Review package was exported from a different document (fingerprint mismatch).\nExpected {}\n"
                    "Actual   {}\nRe-export the package from the matching PDF or import with allow_mismatch=true.",
                    *package.document_fingerprint, *actual));
  }
  if (doc.page_count() != package.page_count) return page_count_mismatch(doc.page_count(), package.page_count);
  return {};
}

// Checks format and match before the first change, then clears old annotations if asked, then adds
// the package's. Returns the number added, which can be smaller than the number in the package.
CommandResult<std::uint64_t> import_review_file(engine::Document& doc, const ReviewPackage& package, bool merge,
                                                bool allow_mismatch) {
  if (package.format != kReviewFormat) {
    return command_error(ErrorCode::kUnsupported, fmt::format("Unsupported review format: {}", package.format));
  }
  // Allowing a mismatch waives only the fingerprint. The page counts must still agree, as page
  // indexes would otherwise point at the wrong pages or at none.
  if (allow_mismatch) {
    if (doc.page_count() != package.page_count) return page_count_mismatch(doc.page_count(), package.page_count);
  } else if (auto match = check_review_match(doc, package); !match) {
    return std::unexpected(std::move(match).error());
  }
  const std::size_t pages = doc.page_count();
  if (!merge) {
    for (std::size_t page = 0; page < pages; ++page) {
      auto list = ann::page_annotations(doc, page);
      if (!list) return std::unexpected(engine_error(list.error()));
      for (const ann::Annotation& a : *list) {
        // Popups are not deleted directly, and annotations without an object id stay because
        // deletion needs one.
        if (a.kind != ann::AnnotationKind::Popup && a.object_id) (void)ann::delete_annotation(doc, page, *a.object_id);
      }
    }
  }
  std::uint64_t added = 0;
  for (const ReviewAnnotationDto& dto : package.annotations) {
    const auto kind = ann::kind_from_name(dto.annot_type);
    // Entries with an unknown kind or a page past the end are skipped and not counted. With three
    // pages, entries for pages 0, 2 and 3 give a result of 2 when their kinds are known.
    if (dto.page_index >= pages || !kind) continue;
    ann::Annotation a;
    a.kind = *kind;
    // Reverses the export: corner and size become two corners again.
    a.rect = {dto.x, dto.y, dto.x + dto.width, dto.y + dto.height};
    a.contents = dto.contents;
    a.author = dto.author;
    a.color = dto.color;
    a.line_endpoints = dto.line_endpoints;
    // Opacity and quad points are set only when the package has them, so an absent value leaves
    // the annotation's default.
    if (dto.opacity) a = a.with_opacity(*dto.opacity);
    if (dto.quad_points) a = a.with_quad_points(*dto.quad_points);
    auto id = ann::add_annotation(doc, dto.page_index, std::move(a));
    // The first annotation that cannot be added ends the import with an error, and the count so
    // far is not returned.
    if (!id) return std::unexpected(engine_error(id.error()));
    ++added;
  }
  return added;
}

}  // namespace

CommandResult<ReviewPackage> export_review_package(AppState& state) {
  // The lock is held until the package is complete, so the fingerprint and the annotations
  // describe the same state.
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  return export_review_file(**doc, (**doc).info_title());
}

CommandResult<std::uint64_t> import_review_package(AppState& state, const ReviewPackage& package,
                                                   std::optional<bool> merge, std::optional<bool> allow_mismatch) {
  // The defaults are the careful choice: existing annotations are kept and the fingerprint must
  // match.
  const bool merging = merge.value_or(true);
  const bool mismatch_ok = allow_mismatch.value_or(false);
  std::uint64_t added = 0;
  EditOptions options;
  options.gate = Gate::kModify;
  // Captures by reference because `added` is still 0 when this is set up. A copy would record 0
  // whatever the import did.
  options.audit = [&](AppState& s) {
    audit_current_document(s, "review_imported", audit::ReviewImported{mismatch_ok, added, merging});
  };
  auto outcome = edit_active_document(state, options, [&](engine::Document& doc) -> CommandResult<void> {
    // Importing adds annotations (and may delete them), so it needs the
    // annotate right as well as the right to modify.
    if (auto refusal = gate_refusal(doc.permissions, Gate::kAnnotate)) return std::unexpected(std::move(*refusal));
    auto imported = import_review_file(doc, package, merging, mismatch_ok);
    if (!imported) return std::unexpected(std::move(imported).error());
    added = *imported;
    return {};
  });
  if (!outcome) return std::unexpected(std::move(outcome).error());
  return added;
}

CommandResult<std::uint64_t> save_review_package(AppState& state, const std::string& path) {
  // The export has released the document lock by the time the file is written, so a slow disk does
  // not hold up the document.
  auto package = export_review_package(state);
  if (!package) return std::unexpected(std::move(package).error());
  auto written = app::save_review_package(platform::path_from_utf8(path), *package);
  if (!written) return std::unexpected(std::move(written).error());
  return *written;
}

CommandResult<std::uint64_t> load_review_package(AppState& state, const std::string& path, std::optional<bool> merge,
                                                 std::optional<bool> allow_mismatch) {
  std::error_code ec;
  // The form that takes an error code does not throw for a missing file. The size test is then
  // skipped, and the load below deals with the file.
  const auto size = std::filesystem::file_size(platform::path_from_utf8(path), ec);
  if (!ec && size > kMaxReviewPackageBytes) {
    // Shifting right by 20 turns bytes back into MiB: 16777216 becomes 16.
    return command_error(ErrorCode::kTooLarge, fmt::format("The review package is larger than {} MiB and was not read.",
                                                           kMaxReviewPackageBytes >> 20));
  }
  auto package = app::load_review_package(platform::path_from_utf8(path));
  if (!package) return std::unexpected(std::move(package).error());
  return import_review_package(state, *package, merge, allow_mismatch);
}

}  // namespace parvela::app
