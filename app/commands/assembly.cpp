/*
 * Moves whole pages between PDF documents: a file merged into the active document, the active
 * document cut into new files, or a list of files joined on disk. The functions that cut up the
 * active document hold its lock from the first check to the last write, and refuse before writing
 * when its pages may not be copied out. The two bulk splits also work out and check all their
 * output names before the first write. Merging is the one operation here that edits the active
 * document, so it goes through edit_active_document; combining takes no AppState at all.
 */
#include "app/commands/assembly.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/commands/pages.h"
#include "engine/syntax/file_io.h"
#include "engine/document/writer.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

namespace fs = std::filesystem;
using engine::Document;

// The whole file is built in memory before the path is touched, so a document that cannot be
// serialized leaves the target as it was. The write options are derived from the document being
// written.
CommandResult<void> write_document(const Document& doc, const fs::path& path) {
  auto bytes = engine::write(doc, engine::default_write_options(doc));
  if (!bytes) return std::unexpected(engine_error(bytes.error()));
  // Through a temporary file: a failed write leaves what was there.
  if (auto written = engine::write_file_atomic(path, *bytes); !written)
    return std::unexpected(engine_error(written.error()));
  return {};
}

// The base name becomes part of a file name inside the chosen folder, never
// a path of its own: a separator or ".." would write outside that folder.
CommandResult<void> check_base_name(const std::string& base_name) {
  // The ".." test looks anywhere in the name, so "a..b" is refused as well while "a.b" passes. A
  // std::string can carry a NUL in its middle, and system calls that take C strings would end the
  // file name there.
  const bool bad = base_name.find('/') != std::string::npos || base_name.find('\\') != std::string::npos ||
                   base_name.find("..") != std::string::npos || base_name.find('\0') != std::string::npos;
  if (bad) {
    return command_error(ErrorCode::kInvalidArgument,
                         fmt::format("Invalid base name: {} (it must not contain a path separator or \"..\")",
                                     base_name));
  }
  return {};
}

// Expects a base name that has passed check_base_name, since it is joined to the folder as it
// stands. The number counts from 1: base "report", kind "part" and n 2 give "report-part-2.pdf"
// inside the folder.
fs::path numbered_file(const std::string& dir, const std::string& base_name, std::string_view kind, std::size_t n) {
  return platform::path_from_utf8(dir) / platform::path_from_utf8(fmt::format("{}-{}-{}.pdf", base_name, kind, n));
}

// The bulk splits write many files under names the user did not pick one
// by one; an existing file among them is reported rather than replaced, and
// before anything is written.
CommandResult<void> refuse_existing(const std::vector<fs::path>& paths) {
  for (const fs::path& p : paths) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as an
    // existing file. The error_code form keeps a failed lookup from throwing.
    if (fs::exists(fs::symlink_status(p, ec)))
      return command_error(ErrorCode::kIo, fmt::format("File already exists: {}", platform::utf8_path(p)));
  }
  return {};
}

// The new files hold the document's pages without its protection.
CommandResult<void> check_pages_out(const Document& doc) {
  if (auto refusal = copy_out_refusal(doc, CopyOut::kPages)) return std::unexpected(std::move(*refusal));
  return {};
}

}  // namespace

// The other file is opened before the edit starts, so one that cannot be opened leaves the active
// document untouched. The answer is filled in inside the edit callback, where the merged document
// is at hand, and returned only if the edit as a whole succeeds.
CommandResult<DocInfo> merge_pdf(AppState& state, const std::string& path) {
  auto other = open_source_pdf(path);
  if (!other) return std::unexpected(std::move(other).error());
  DocInfo info;
  auto done = edit_active_document(state, {Gate::kAssemble, {}}, [&](Document& doc) -> CommandResult<void> {
    if (auto r = doc.merge(*other); !r) return std::unexpected(engine_error(r.error()));
    // The document keeps its file and its tab; the answer says so.
    auto file = state.file_path->lock();
    auto tab = state.active_tab.lock();
    info = build_doc_info(doc, *file, *tab);
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  return info;
}

// Only the second part of the split is written, and the answer is that part's page count; the
// first part is dropped when the function returns.
CommandResult<std::uint64_t> split_pdf(AppState& state, std::uint64_t page_index, const std::string& save_path) {
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  if (auto ok = check_pages_out(**doc); !ok) return std::unexpected(std::move(ok).error());
  auto parts = (*doc)->split_at(page_index);
  if (!parts) return std::unexpected(engine_error(parts.error()));
  const std::uint64_t count = parts->second.page_count();
  if (auto ok = write_document(parts->second, platform::path_from_utf8(save_path)); !ok)
    return std::unexpected(std::move(ok).error());
  return count;
}

CommandResult<std::vector<std::string>> split_pdf_every(AppState& state, std::uint64_t pages_per_chunk,
                                                        const std::string& output_dir, const std::string& base_name) {
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  if (auto ok = check_pages_out(**doc); !ok) return std::unexpected(std::move(ok).error());
  // The count and the base name are settled before split_every does any work, so bad input costs
  // no page copying.
  if (pages_per_chunk == 0) return command_error(ErrorCode::kInvalidArgument, "Pages per file must be at least 1");
  if (auto ok = check_base_name(base_name); !ok) return std::unexpected(std::move(ok).error());
  auto chunks = (*doc)->split_every(pages_per_chunk);
  if (!chunks) return std::unexpected(engine_error(chunks.error()));
  std::vector<fs::path> names;
  // names[i] belongs to chunk i throughout, which is why the writing loop below can use one index
  // for both. Three chunks of "report" give report-part-1.pdf to report-part-3.pdf.
  for (std::size_t i = 0; i < chunks->size(); ++i) names.push_back(numbered_file(output_dir, base_name, "part", i + 1));
  if (auto ok = refuse_existing(names); !ok) return std::unexpected(std::move(ok).error());
  std::vector<std::string> written;
  for (std::size_t i = 0; i < chunks->size(); ++i) {
    // The first failed write ends the run with its error. Files finished before it stay on disk,
    // and their names are not returned.
    if (auto ok = write_document((*chunks)[i], names[i]); !ok) return std::unexpected(std::move(ok).error());
    written.push_back(platform::utf8_path(names[i]));
  }
  return written;
}

// Like split_pdf_every, but the page count alone gives the names, so they can be checked before
// any page is extracted. Page index 0 goes to "page-1".
CommandResult<std::vector<std::string>> split_pdf_all_pages(AppState& state, const std::string& output_dir,
                                                            const std::string& base_name) {
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  if (auto ok = check_pages_out(**doc); !ok) return std::unexpected(std::move(ok).error());
  if (auto ok = check_base_name(base_name); !ok) return std::unexpected(std::move(ok).error());
  const std::size_t n = (*doc)->page_count();
  std::vector<fs::path> names;
  for (std::size_t i = 0; i < n; ++i) names.push_back(numbered_file(output_dir, base_name, "page", i + 1));
  if (auto ok = refuse_existing(names); !ok) return std::unexpected(std::move(ok).error());
  std::vector<std::string> written;
  for (std::size_t i = 0; i < n; ++i) {
    // One page document at a time: a large file is never held twice over.
    auto single = (*doc)->extract_pages({i});
    if (!single) return std::unexpected(engine_error(single.error()));
    if (auto ok = write_document(*single, names[i]); !ok) return std::unexpected(std::move(ok).error());
    written.push_back(platform::utf8_path(names[i]));
  }
  return written;
}

CommandResult<std::uint64_t> extract_pages(AppState& state, const std::vector<std::uint64_t>& indices,
                                           const std::string& save_path) {
  auto doc = state.document->lock();
  if (!*doc) return no_document_error();
  if (auto ok = check_pages_out(**doc); !ok) return std::unexpected(std::move(ok).error());
  // The indices are passed on in the caller's order, repeats included; the engine decides what it
  // accepts. The answer is the page count of the resulting document, not the length of the list.
  auto out = (*doc)->extract_pages(std::vector<std::size_t>(indices.begin(), indices.end()));
  if (!out) return std::unexpected(engine_error(out.error()));
  const std::uint64_t count = out->page_count();
  if (auto ok = write_document(*out, platform::path_from_utf8(save_path)); !ok)
    return std::unexpected(std::move(ok).error());
  return count;
}

// The first file is the base that the others are merged into, in list order. The output is written
// once, after the last merge, so a file that fails to load or merge means nothing is written.
CommandResult<std::uint64_t> combine_pdfs(const std::vector<std::string>& paths, const std::string& output_path) {
  if (paths.empty()) return command_error(ErrorCode::kInvalidArgument, "No files to combine");
  auto result = open_source_pdf(paths.front());
  if (!result) {
    // The error code is kept and only the text is wrapped, so the caller can still tell the kind
    // of failure while the user sees which file of the list caused it.
    return command_error(result.error().code,
                         fmt::format("Failed to load {}: {}", paths.front(), result.error().message));
  }
  for (std::size_t i = 1; i < paths.size(); ++i) {
    // Opened only when its turn comes: one further document in memory.
    auto next = open_source_pdf(paths[i]);
    if (!next)
      return command_error(next.error().code, fmt::format("Failed to load {}: {}", paths[i], next.error().message));
    if (auto r = result->merge(*next); !r)
      return std::unexpected(
          engine_error(r.error(), fmt::format("Failed to merge {}: {}", paths[i], engine_error_text(r.error()))));
  }
  const std::uint64_t count = result->page_count();
  if (auto ok = write_document(*result, platform::path_from_utf8(output_path)); !ok)
    return command_error(ok.error().code, fmt::format("Failed to save: {}", ok.error().message));
  return count;
}

}  // namespace parvela::app
