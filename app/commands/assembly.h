// Moving pages between the active document and other files: merging a file
// in, the splits and page extraction that write new files, and joining
// files without any open document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/state.h"

namespace parvela::app {

CommandResult<DocInfo> merge_pdf(AppState& state, const std::string& path);
CommandResult<std::uint64_t> split_pdf(AppState& state, std::uint64_t page_index, const std::string& save_path);
CommandResult<std::vector<std::string>> split_pdf_every(AppState& state, std::uint64_t pages_per_chunk,
                                                        const std::string& output_dir, const std::string& base_name);
CommandResult<std::vector<std::string>> split_pdf_all_pages(AppState& state, const std::string& output_dir,
                                                            const std::string& base_name);
CommandResult<std::uint64_t> extract_pages(AppState& state, const std::vector<std::uint64_t>& indices,
                                           const std::string& save_path);
CommandResult<std::uint64_t> combine_pdfs(const std::vector<std::string>& paths, const std::string& output_path);

}  // namespace parvela::app
