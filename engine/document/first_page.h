// The first-page loads: what drawing page 1 needs, read before the rest of
// the file, through the cross-reference data or a linearized file's
// first-page section.
#pragma once

#include <cstddef>

#include "engine/document/xref.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

// What drawing the first page needs, read through the cross-reference data
// alone: the catalog, the page-tree nodes down to the first page, and what
// they and the page refer to, leaving out other pages, the outline, the
// structure tree and the form's field tree. Fails wherever the full load
// would repair or decrypt (an object that does not parse where its entry
// says, a reference that no entry lists, an encrypted file): such files take
// the full load.
Result<LoadedStructure> load_first_page_structure(ByteSpan bytes, const LoadLimits& limits = {},
                                                  const StreamSource* source = nullptr);
// Page-tree nodes and objects that the first page's load reads at most.
inline constexpr std::size_t kMaxFirstPageTreeNodes = 4096;
inline constexpr std::size_t kMaxFirstPageObjects = 200'000;
// The quick route for the first page of a linearized file: the first-page
// section and the main section it chains to. Fails where those are not the
// file's current state (no such section, or an update after them), and for
// an encrypted file.
Result<LoadedStructure> load_linearized_structure(ByteSpan bytes, const LoadLimits& limits = {},
                                                  const StreamSource* source = nullptr);
// The same, taking the full load where it fails.
Result<LoadedStructure> open_linearized(ByteSpan bytes, const LoadLimits& limits = {},
                                        const StreamSource* source = nullptr);

}  // namespace parvela::engine
