// What the cross-reference reader shares with the repair scan and the
// first-page loads beside it. For the loading files of this folder only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/document/xref.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"
#include "engine/syntax/parser.h"

namespace parvela::engine::xref_internal {

// Objects are parsed within the bytes up to the next known object, so a
// stream without "endstream" cannot copy the rest of the file once per
// object. A stream that really runs past that point (its data holds text
// that looks like an object header) is read again without the bound, this
// many times per load.
inline constexpr std::size_t kMaxUnboundedReparses = 64;

inline std::string_view view_of(ByteSpan bytes) { return as_text(bytes); }

constexpr bool is_line_blank(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\r' || b == ' '; }

// Offsets of every occurrence of `needle`, in file order. Linear.
std::vector<std::size_t> find_all(std::string_view hay, std::string_view needle);

// The offset after the last "startxref", which must lie in the final 64 KB:
// opening tolerates trailing junk that the incremental writer's own
// find_startxref (source.h, final 2048 bytes) does not.
std::optional<std::uint64_t> read_startxref_offset(ByteSpan bytes);

// A direct positive integer below the file length, as /Prev and /XRefStm
// must be to be followed.
std::optional<std::uint64_t> chain_offset(const Dictionary& dict, std::string_view key, std::size_t file_len);

// Reads indirect objects at known offsets, each within the bytes before the
// next known object.
class ObjectReader {
 public:
  ObjectReader(ByteSpan bytes, ParseOptions options, std::vector<std::size_t> starts);

  Result<IndirectObject> read_at(std::size_t offset);

 private:
  static Result<IndirectObject> read_with(Parser& parser, std::size_t offset);

  ByteSpan bytes_;
  ParseOptions options_;
  std::vector<std::size_t> starts_;
  std::size_t unbounded_left_ = kMaxUnboundedReparses;

 public:
  // The known object starts, sorted, each once.
  const std::vector<std::size_t>& starts() const { return starts_; }
};

// The newest entry of each object number, in number order: pointers into
// the entry list, sorted. It is built while the loaded objects are all in
// memory, where a hash map of a large table weighs five times as much.
class NewestEntries {
 public:
  explicit NewestEntries(const std::vector<XrefEntry>& entries);

  // Yields (number, entry) pairs.
  class Iterator {
   public:
    explicit Iterator(std::vector<const XrefEntry*>::const_iterator at) : at_(at) {}
    std::pair<std::uint64_t, const XrefEntry&> operator*() const { return {(*at_)->id, **at_}; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return at_ != o.at_; }

   private:
    std::vector<const XrefEntry*>::const_iterator at_;
  };
  Iterator begin() const { return Iterator(items_.begin()); }
  Iterator end() const { return Iterator(items_.end()); }

  // The newest entry of `id`, or null.
  const XrefEntry* find(std::uint64_t id) const;

 private:
  std::vector<const XrefEntry*> items_;
};

NewestEntries newest_entries(const std::vector<XrefEntry>& entries);

// drop_freed_objects and expand_object_streams (xref.h) with the newest
// entries worked out once for the whole load.
void drop_freed_objects(const NewestEntries& newest, ObjectMap& objects);
void expand_object_streams(const NewestEntries& newest, ObjectMap& objects, const LoadLimits& limits,
                           const StreamSource* source);

bool has_type(const Object& o, std::string_view type);
bool is_objstm(const Object& o);

// One object stream's members, as (object number, bytes).
struct Member {
  std::uint64_t id;
  ByteSpan bytes;
};

std::vector<Member> object_stream_members(const Stream& stream, ByteSpan data, const LoadLimits& limits);

// Objects, deletions and object streams of a section. Encrypted files keep
// their stream data as stored and their object streams packed.
LoadedStructure build_structure(ByteSpan bytes, XrefSection section, std::string version, bool catalog_check,
                                const LoadLimits& limits, const StreamSource* source);

}  // namespace parvela::engine::xref_internal
