// The repair scan: cross-reference entries and a trailer rebuilt from the
// file's bytes when its own cross-reference data cannot be used.
#pragma once

#include "engine/document/xref.h"
#include "engine/syntax/error.h"
#include "engine/syntax/parser.h"

namespace parvela::engine {

// Rebuilds entries and trailer of a file whose cross-reference data cannot
// be used.
Result<XrefSection> repair_scan(Parser& parser, const LoadLimits& limits = {});

}  // namespace parvela::engine
