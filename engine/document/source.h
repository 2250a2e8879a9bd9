// The snapshot of a signed file's loaded bytes, and the incremental update
// that appends changes after them so that existing signatures stay valid.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"
#include "engine/document/xref.h"

namespace parvela::engine {

class Document;


// Hash of an object's kind and whole content, for change detection within
// one run (never stored).
std::uint64_t object_hash(const Object& object);

// A dictionary (or stream dictionary) of Type Sig with a four-element
// ByteRange and a Contents string that is not all zero bytes.
bool is_signature_dict(const Object& object);
std::vector<ObjectId> collect_signature_ids(const ObjectMap& objects);

struct ChangedObjects {
  std::vector<ObjectId> changed;  // new or altered, in ObjectId order
  std::vector<ObjectId> deleted;
};

struct SourceSnapshot {
 public:
  SourceSnapshot(Bytes bytes, const ObjectMap& objects, std::vector<ObjectId> signature_ids);

  const Bytes& bytes() const { return bytes_; }
  const std::vector<ObjectId>& signature_ids() const { return signature_ids_; }
  bool last_xref_is_stream() const { return last_xref_is_stream_; }

  // At least one signature dictionary is still present and unchanged.
  bool signatures_intact(const ObjectMap& objects) const;
  // The signature dictionaries still present and unchanged: the signatures
  // that a save keeps valid.
  std::size_t intact_signature_count(const ObjectMap& objects) const;
  ChangedObjects changed_objects(const ObjectMap& objects) const;

 private:
  Bytes bytes_;
  std::vector<ObjectId> signature_ids_;
  std::map<ObjectId, std::uint64_t> object_hashes_;
  bool last_xref_is_stream_ = false;
};

// The offset after the last "startxref" in the final 2048 bytes.
std::optional<std::uint64_t> find_startxref(ByteSpan bytes);
bool last_xref_is_stream(ByteSpan bytes);

struct UpdateEntry {
  bool free = false;
  std::uint16_t gen = 0;
  std::uint64_t offset = 0;
};
using UpdateEntries = std::map<std::uint64_t, UpdateEntry>;

std::uint64_t max_object_number(const ObjectMap& objects, const UpdateEntries& entries);
// Object numbers cut into runs of consecutive numbers: (first, count).
std::vector<std::pair<std::uint64_t, std::uint64_t>> group_into_subsections(const UpdateEntries& entries);
// The rows of a cross-reference stream with W [1 4 2]; fails when an offset
// does not fit in four bytes.
Result<Bytes> encode_xref_stream_rows(const UpdateEntries& entries);

Result<Bytes> write_incremental_update(const Document& doc, ByteSpan source, const std::vector<ObjectId>& changed,
                                       const std::vector<ObjectId>& deleted, bool use_stream);
// The update alone: what follows the source and the line break it may
// need, with offsets counted from the start of the whole file.
Result<Bytes> write_update_tail(const Document& doc, ByteSpan source, const std::vector<ObjectId>& changed,
                                const std::vector<ObjectId>& deleted, bool use_stream);
// The source does not end in a line break, which the update must start with.
bool needs_line_break(ByteSpan source);

}  // namespace parvela::engine
