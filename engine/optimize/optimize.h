// Making a document smaller before it is written: signatures and unreached
// objects go, unfiltered streams are deflated, equal streams merged and
// images stored finer than they are drawn brought down to a target
// resolution. Works on the document in memory; reads and writes no files.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engine/document/document.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

struct OptimizeOptions {
  double target_dpi = 0;
  bool remove_unreferenced = false;
  bool recompress_streams = false;
  bool merge_duplicates = false;
  // Drops the information dictionary and the catalog's XMP stream, the two
  // places a document keeps its author and title.
  bool remove_metadata = false;
  bool remove_outline = false;
  bool raise_version = false;
  bool downsample_images = false;
  // Objects go into object streams when that makes the file smaller.
  bool pack_objects = false;
};

struct OptimizeReport {
  std::uint64_t objects_removed = 0;
  std::uint64_t streams_recompressed = 0;
  std::uint64_t duplicates_merged = 0;
  std::uint64_t images_downsampled = 0;
  std::uint64_t original_size = 0;
  std::uint64_t optimized_size = 0;
  // Digital signatures taken out: rewriting the file would break them.
  std::uint64_t signatures_removed = 0;
};

// Changes the document in place. Fails only when it cannot be serialised:
// before any change (the document is untouched) or after all of them (the
// changes stay; callers work on a copy or keep a snapshot).
Result<OptimizeReport> optimize_document(Document& doc, const OptimizeOptions& options);

// Every reference inside the value (stream data not looked into), appended
// in the order met. Walks with an explicit stack, so nesting depth costs no
// call stack.
void collect_object_references(const Object& value, std::vector<ObjectId>& out);
// A copy of the value with each reference found as a key of `remap` turned
// into a reference to its mapped id.
Object remap_object_references(const Object& value, const std::map<ObjectId, ObjectId>& remap);

}  // namespace parvela::engine
