// Optional content: which groups the document's default configuration
// turns off, and whether content tagged with a group or a membership
// dictionary is hidden under it.
#pragma once

#include <cstdint>
#include <set>

#include "engine/syntax/object.h"
#include "engine/syntax/object_id.h"

namespace parvela::engine {

class Document;

// Visibility expressions nested deeper than this count as visible.
inline constexpr std::uint32_t kMaxVisibilityDepth = 32;
// Entries of one ON/OFF/OCGs array read at most.
inline constexpr std::size_t kMaxOptionalContentEntries = 65'536;

// The groups that are off in /OCProperties /D: those of its /OFF array, or,
// with /BaseState /OFF, every group of /OCGs not in its /ON array.
std::set<ObjectId> hidden_optional_content_groups(const Document& document);

// True when content whose /OC entry is `oc` (a reference to a group or a
// membership dictionary, or such a dictionary itself) is hidden. Anything
// unreadable leaves the content visible.
bool optional_content_hidden(const Document* document, const Object& oc, const std::set<ObjectId>& off);

}  // namespace parvela::engine
