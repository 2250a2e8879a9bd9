// Page assembly: pages are deep-copied between documents, object by object,
// under new object numbers with their references rewritten.
#pragma once

#include <cstddef>
#include <map>

#include "engine/document/bookmarks.h"
#include "engine/document/document.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

// Appends every page of `other` to `target` and carries its outline over.
Result<void> merge_document_into(Document& target, const Document& other);

namespace merge {

// Source identifier to target identifier. One map serves all the pages one
// operation copies from one source, so an object they share is copied once.
using IdMap = std::map<ObjectId, ObjectId>;

// Copies object `id` of `source` and what it refers to; gives the new
// identifier in `target`. Objects already in `map` are not copied again.
Result<ObjectId> copy_object(Document& target, const Document& source, ObjectId id, IdMap& map);
// A value with its references rewritten to copies in `target`.
Result<Object> copy_value(Document& target, const Document& source, const Object& value, IdMap& map);
// Copies a page, with the attributes it inherits, to the end of the target.
Result<ObjectId> append_page_copy(Document& target, const Document& source, ObjectId page, IdMap& map);
// The same, the copy becoming page `position` of the target (appended when
// the target has no more pages than that).
Result<ObjectId> insert_page_copy(Document& target, const Document& source, ObjectId page, std::size_t position,
                                  IdMap& map);
// The object the target catalog's /Pages refers to.
Result<ObjectId> pages_root_id(const Document& target);
// The entries of the source's information dictionary, or none.
Dictionary info_entries(const Document& source);
// The write form of a bookmark whose pages move by `offset`; one without a
// page goes to `offset`.
BookmarkEntry shift_outline_entry(const Bookmark& entry, std::size_t offset);

}  // namespace merge
}  // namespace parvela::engine
