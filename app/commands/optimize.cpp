/*
 * Shrinks the active document or checks it. compress_pdf serialises the document under its lock,
 * parses those bytes into a private copy, then redacts, optimises and writes that copy, so the
 * open document is only read. optimize_pdf runs the same optimiser on the open document itself,
 * through edit_active_document. Both take their settings from optimize_options. The two checks
 * hold the document lock for as long as the engine reads.
 */
#include "app/commands/optimize.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "engine/syntax/file_io.h"
#include "engine/document/writer.h"
#include "platform/system/files.h"

namespace parvela::app {

// A missing target is stored as 0 and downsampling is decided from the stored number, so
// target_dpi has to be set first: 150 turns it on, while none, 0 or -1 leaves it off.
engine::OptimizeOptions optimize_options(std::optional<double> target_dpi, bool remove_metadata) {
  engine::OptimizeOptions options;
  options.target_dpi = target_dpi.value_or(0.0);
  options.remove_unreferenced = true;
  options.recompress_streams = true;
  options.merge_duplicates = true;
  options.remove_metadata = remove_metadata;
  options.downsample_images = options.target_dpi > 0;
  options.pack_objects = true;
  return options;
}

namespace {

// The file the document was opened from or last saved to, with its size,
// when there is one.
struct InputFile {
  std::string path;
  std::uint64_t size = 0;
};

// Gives nothing both for a document without a path and for a path whose size cannot be read, such
// as a file deleted since it was opened; compress_pdf then treats the document as having no file.
// The error_code overload keeps a missing file from throwing.
std::optional<InputFile> input_file(AppState& state) {
  std::optional<std::string> path = *state.file_path->lock();
  if (!path) return std::nullopt;
  std::error_code ec;
  const auto size = std::filesystem::file_size(platform::path_from_utf8(*path), ec);
  if (ec) return std::nullopt;
  return InputFile{*path, size};
}

}  // namespace

CommandResult<engine::OptimizeReport> compress_pdf(AppState& state, const std::string& save_path,
                                                   std::optional<double> target_dpi,
                                                   std::optional<bool> remove_metadata) {
  // Measured before anything is written, because save_path may name this same file and its size
  // would then be that of the new copy.
  const std::optional<InputFile> input = input_file(state);
  // Unsaved edits make the document differ from its file.
  const bool unchanged = input && !state.dirty->load();
  engine::Bytes original;
  {
    // The lock covers only the serialising; parsing, optimising and writing the file come after
    // this block has released it.
    auto doc = state.document->lock();
    if (!*doc) return no_document_error();
    auto bytes = engine::write(**doc, engine::default_write_options(**doc));
    if (!bytes) {
      return std::unexpected(
          engine_error(bytes.error(), fmt::format("Failed to serialize PDF: {}", engine_error_text(bytes.error()))));
    }
    original = std::move(*bytes);
  }
  auto copy = engine::Document::open(original);
  if (!copy) {
    return std::unexpected(
        engine_error(copy.error(), fmt::format("Failed to re-parse PDF: {}", engine_error_text(copy.error()))));
  }

  // Saving applies pending redactions before it writes; a compressed copy is
  // a save too, and must not carry what the marks hide.
  const AppServices& services = state.services;
  const bool redacts = services.pending_redaction_count && services.apply_all_redactions &&
                       services.pending_redaction_count(*copy) > 0;
  if (redacts) {
    auto applied = services.apply_all_redactions(*copy);
    if (!applied) {
      return std::unexpected(engine_error(
          applied.error(), fmt::format("Failed to apply pending redactions: {}", engine_error_text(applied.error()))));
    }
  }

  auto report = engine::optimize_document(*copy, optimize_options(target_dpi, remove_metadata.value_or(false)));
  if (!report) return std::unexpected(engine_error(report.error()));
  auto bytes = engine::write(*copy, engine::default_write_options(*copy));
  if (!bytes) {
    return std::unexpected(
        engine_error(bytes.error(), fmt::format("Failed to save: {}", engine_error_text(bytes.error()))));
  }
  // A copy never comes out larger than its input. When rewriting gains
  // nothing and no step changed what the file shows or holds (no marks
  // applied, no signature taken out, no picture brought down, no metadata
  // dropped), the input file itself is the smallest copy.
  const bool only_lossless = !redacts && report->signatures_removed == 0 && report->images_downsampled == 0 &&
                             !remove_metadata.value_or(false);
  // With an input of 100000 bytes, a rewrite of 100400 gives way to the file's own bytes, while a
  // rewrite of exactly 100000 is kept.
  if (unchanged && only_lossless && bytes->size() > input->size) {
    // The file is read later than it was measured, so another length means it changed in between,
    // and the rewritten bytes stay; they also stay when the read fails. The report is reset with
    // the swap, since none of the steps it counted is in these bytes.
    auto kept = engine::read_file(platform::path_from_utf8(input->path));
    if (kept && kept->size() == input->size) {
      bytes = std::move(*kept);
      *report = engine::OptimizeReport{};
    }
  }
  if (auto written = engine::write_file_atomic(platform::path_from_utf8(save_path), *bytes); !written) {
    return std::unexpected(
        engine_error(written.error(), fmt::format("Failed to save: {}", engine_error_text(written.error()))));
  }
  // The sizes are filled in last because the report may have been reset above.
  report->original_size = input ? input->size : original.size();
  std::error_code ec;
  const auto size = std::filesystem::file_size(platform::path_from_utf8(save_path), ec);
  // A size that cannot be read is no failure, as the copy is already written; the field then keeps
  // what the report held.
  if (!ec) report->optimized_size = size;
  return *report;
}

// The edit callback gives back only success or an error, so the engine's report leaves it through
// a captured variable, which is returned only when the whole edit succeeded.
CommandResult<engine::OptimizeReport> optimize_pdf(AppState& state, std::optional<double> target_dpi,
                                                   bool invalidate_signatures) {
  engine::OptimizeReport report;
  EditOptions options;
  options.signatures = SignatureGuard{"Optimizing it", invalidate_signatures};
  auto done = edit_active_document(state, options, [&](engine::Document& doc) -> CommandResult<void> {
    // Metadata stays in an in-place optimisation; only compress_pdf can be asked to drop it.
    auto optimized = engine::optimize_document(doc, optimize_options(target_dpi, false));
    if (!optimized) return std::unexpected(engine_error(optimized.error()));
    report = *optimized;
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  return report;
}

// The document is checked before the level, so with nothing open even an unknown level is answered
// with the no-document error.
CommandResult<engine::PdfaReport> validate_pdfa(AppState& state, const std::string& level) {
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  const auto parsed = engine::parse_pdfa_level(level);
  if (!parsed) return command_error(ErrorCode::kInvalidArgument, fmt::format("Unknown PDF/A level: {}", level));
  return engine::validate_pdfa(**doc, *parsed);
}

CommandResult<std::vector<engine::AccessibilityIssue>> check_accessibility(AppState& state) {
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  return engine::check_accessibility(**doc);
}

}  // namespace parvela::app
