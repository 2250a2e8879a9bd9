/*
 * Remembers what a signed file held when it was loaded and writes later changes as an update
 * placed behind the untouched original bytes. Attaching a snapshot stores those bytes with one
 * hash per object; hashing the live objects again and comparing yields the changed and deleted
 * ids. The update writer turns such ids into object bodies, a cross-reference section as table or
 * stream, and a trailer linked to the older section through Prev. Offsets count from the start of
 * the whole file, so the update and whatever is put before it must agree on the line break between
 * them.
 */
#include "engine/document/source.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "engine/document/document.h"
#include "engine/document/protection.h"
#include "engine/syntax/log.h"
#include "engine/document/writer.h"
#include "engine/syntax/strings.h"

namespace parvela::engine {

namespace {

// Only the tail of a file is searched for its startxref.
constexpr std::size_t kSnapshotStartxrefWindow = 2048;
// Only the first reservation for an update; the buffer grows past it when the changed objects need
// more.
constexpr std::size_t kIncrementalSlack = 4096;
// The largest offset that the four-byte middle field of a stream row can hold.
constexpr std::uint64_t kMaxStreamRowOffset = 0xFFFFFFFFull;
constexpr std::uint64_t kMaxTableOffset = 9'999'999'999ull;  // ten digits

// SipHash-1-3 with a zero key, fed incrementally.
class SipHasher {
 public:
  void write(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    total_ += n;
    while (n > 0) {
      // Takes no more than fills the current block, so the hash depends on the bytes and not on
      // how calls split them. After a write_u8, a write_u64 gives seven bytes to the open block
      // and leaves one in the next.
      std::size_t take = std::min<std::size_t>(8 - tail_len_, n);
      std::memcpy(tail_ + tail_len_, p, take);
      tail_len_ += take;
      p += take;
      n -= take;
      if (tail_len_ == 8) {
        std::uint64_t m;
        std::memcpy(&m, tail_, 8);
        compress(m);
        tail_len_ = 0;
      }
    }
  }
  void write_u64(std::uint64_t v) { write(&v, sizeof v); }
  void write_u8(std::uint8_t v) { write(&v, 1); }

  // Ends the hash and alters the state, so call it once, after the last write.
  std::uint64_t finish() {
    // The last block carries the total length modulo 256 in its top byte and the up to seven
    // leftover bytes below it. Inputs that differ just in trailing zero bytes therefore still give
    // different blocks.
    std::uint64_t b = static_cast<std::uint64_t>(total_ & 0xFF) << 56;
    for (std::size_t i = 0; i < tail_len_; ++i) b |= static_cast<std::uint64_t>(tail_[i]) << (8 * i);
    compress(b);
    v2_ ^= 0xFF;
    for (int i = 0; i < 3; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void round() {
    v0_ += v1_; v1_ = std::rotl(v1_, 13); v1_ ^= v0_; v0_ = std::rotl(v0_, 32);
    v2_ += v3_; v3_ = std::rotl(v3_, 16); v3_ ^= v2_;
    v0_ += v3_; v3_ = std::rotl(v3_, 21); v3_ ^= v0_;
    v2_ += v1_; v1_ = std::rotl(v1_, 17); v1_ ^= v2_; v2_ = std::rotl(v2_, 32);
  }
  // One round per eight-byte block; finish() adds the three closing rounds.
  void compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  std::uint64_t v0_ = 0x736f6d6570736575ull;
  std::uint64_t v1_ = 0x646f72616e646f6dull;
  std::uint64_t v2_ = 0x6c7967656e657261ull;
  std::uint64_t v3_ = 0x7465646279746573ull;
  // Bytes waiting for a full block. Between calls tail_len_ is 0 to 7, which finish() relies on to
  // keep the top byte free for the length.
  std::uint8_t tail_[8] = {};
  std::size_t tail_len_ = 0;
  std::uint64_t total_ = 0;
};

// The length goes in first so that neighbouring strings cannot run together: "ab" then "c" hashes
// differently from "a" then "bc".
void hash_bytes(SipHasher& h, std::string_view s) {
  h.write_u64(s.size());
  h.write(s.data(), s.size());
}

void hash_dict(SipHasher& h, const Dictionary& d, int depth);

// Objects in memory can nest no deeper than the parser allows, but objects the
// program builds are not parsed; the depth cap only keeps the walk finite.
constexpr int kMaxHashDepth = 256;

void hash_object(SipHasher& h, const Object& o, int depth) {
  // The kind is written before the depth test, so an object past the cap still counts by its kind,
  // though its content does not. It also keeps equal payloads of different kinds apart, such as an
  // empty string and an empty name.
  h.write_u8(static_cast<std::uint8_t>(o.kind()));
  if (depth > kMaxHashDepth) return;
  switch (o.kind()) {
    case ObjectKind::Null: break;
    case ObjectKind::Boolean: h.write_u8(*o.as_bool() ? 1 : 0); break;
    case ObjectKind::Integer: h.write_u64(static_cast<std::uint64_t>(*o.as_integer())); break;
    // The bit pattern is hashed, not the numeric value, so 0.0 and -0.0 count as different.
    case ObjectKind::Real: h.write_u64(std::bit_cast<std::uint64_t>(*o.as_number())); break;
    case ObjectKind::String: hash_bytes(h, *o.as_string()); break;
    case ObjectKind::Name: hash_bytes(h, *o.as_name()); break;
    case ObjectKind::Array:
      h.write_u64(o.as_array()->size());
      for (const Object& e : *o.as_array()) hash_object(h, e, depth + 1);
      break;
    case ObjectKind::Dictionary: hash_dict(h, *o.as_dictionary(), depth); break;
    case ObjectKind::Stream: {
      const Stream& s = *o.as_stream();
      hash_dict(h, s.dict, depth);
      // Data not yet decoded is known by its stored form, so hashing does
      // not inflate the file.
      HeldBytes plain;
      ByteSpan data;
      if (const Dictionary* filters = s.data.stored_filters()) {
        // The filters belong to the identity of stored data: the same stored bytes under another
        // filter would decode to something else.
        hash_dict(h, *filters, depth);
        data = s.data.stored();
      } else {
        // The bytes are held in a variable declared outside this branch because the span views
        // them until they are hashed below.
        plain = s.data.read();
        data = plain;
      }
      h.write_u64(data.size());
      h.write(data.data(), data.size());
      break;
    }
    case ObjectKind::Reference: {
      ObjectId id = *o.as_reference();
      // The target's id is hashed, not its content. This keeps reference cycles from looping and
      // means that a change to an object does not mark the objects pointing to it as changed.
      h.write_u64(id.id);
      h.write_u64(id.gen);
      break;
    }
  }
}

// Depth grows here, by one per value; hash_object passes its own depth on unchanged for
// dictionaries and streams.
void hash_dict(SipHasher& h, const Dictionary& d, int depth) {
  h.write_u64(d.size());
  for (const auto& [k, v] : d) {
    hash_bytes(h, k);
    hash_object(h, v, depth + 1);
  }
}


// Writes one "first count" header per run and then its entries. On failure the buffer keeps the
// part already written, so the caller must drop it, as write_update_tail does by returning the
// error.
Result<void> put_xref_table(Bytes& out, const UpdateEntries& entries) {
  append_text(out, "xref\n");
  for (auto [first, count] : group_into_subsections(entries)) {
    append_decimal(out, first);
    out.push_back(' ');
    append_decimal(out, count);
    out.push_back('\n');
    for (std::uint64_t n = first; n < first + count; ++n) {
      const UpdateEntry& e = entries.at(n);
      if (e.offset > kMaxTableOffset) {
        return std::unexpected(PdfError::invalid_structure("object offset does not fit the cross-reference table"));
      }
      // Ten digits, a space, five digits and a four-character ending make the 20 bytes that the
      // format fixes for an entry; readers may compute an entry's position from that width. Offset
      // 1234 with generation 0 gives "0000001234 00000 n ".
      append_padded(out, e.free ? 0 : e.offset, 10);
      out.push_back(' ');
      append_padded(out, e.gen, 5);
      append_text(out, e.free ? " f \n" : " n \n");
    }
  }
  return {};
}

}  // namespace

// A fresh hasher per object makes the result depend on this object alone, so it can be compared
// with a hash taken at load.
std::uint64_t object_hash(const Object& object) {
  SipHasher h;
  hash_object(h, object, 0);
  return h.finish();
}

bool is_signature_dict(const Object& object) {
  if (!object.dict_of()) return false;
  if (object.dict_get_name("Type") != "Sig") return false;
  const Object* range = object.dict_get("ByteRange");
  if (!range || !range->as_array() || range->as_array()->size() != 4) return false;
  const Object* contents = object.dict_get("Contents");
  const std::string* bytes = contents ? contents->as_string() : nullptr;
  if (!bytes || bytes->empty()) return false;
  // Contents of nothing but zero bytes is space reserved for a signature not yet filled in, so it
  // does not count as one.
  return std::any_of(bytes->begin(), bytes->end(), [](char c) { return c != 0; });
}

std::vector<ObjectId> collect_signature_ids(const ObjectMap& objects) {
  std::vector<ObjectId> ids;
  for (const auto& [id, object] : objects) {
    if (is_signature_dict(object)) ids.push_back(id);
  }
  return ids;
}

SourceSnapshot::SourceSnapshot(Bytes bytes, const ObjectMap& objects, std::vector<ObjectId> signature_ids)
    : bytes_(std::move(bytes)), signature_ids_(std::move(signature_ids)) {
  // The map yields ids in ascending order, so each hash belongs at the end and the hint spares a
  // search.
  for (const auto& [id, object] : objects) object_hashes_.emplace_hint(object_hashes_.end(), id, object_hash(object));
  // Reads the member, since the parameter was moved from. The namespace qualifier is needed
  // because the class has a method of the same name, which would hide the free function.
  last_xref_is_stream_ = engine::last_xref_is_stream(bytes_);
}

// Looks just at the signature dictionaries, so edits elsewhere in the document do not matter. With
// no recorded signatures the answer is false.
bool SourceSnapshot::signatures_intact(const ObjectMap& objects) const {
  for (ObjectId id : signature_ids_) {
    auto obj = objects.find(id);
    auto hash = object_hashes_.find(id);
    if (obj != objects.end() && hash != object_hashes_.end() && object_hash(obj->second) == hash->second) return true;
  }
  return false;
}

std::size_t SourceSnapshot::intact_signature_count(const ObjectMap& objects) const {
  std::size_t count = 0;
  for (ObjectId id : signature_ids_) {
    auto obj = objects.find(id);
    auto hash = object_hashes_.find(id);
    if (obj != objects.end() && hash != object_hashes_.end() && object_hash(obj->second) == hash->second) ++count;
  }
  return count;
}

// Rehashes the whole map on each call, so its cost grows with the document. Replacing an object by
// an equal one is no change. If 1, 2 and 3 were loaded and the map now holds 1, an altered 2 and a
// new 4, changed is {2, 4} and deleted is {3}.
ChangedObjects SourceSnapshot::changed_objects(const ObjectMap& objects) const {
  ChangedObjects result;
  for (const auto& [id, object] : objects) {
    auto hash = object_hashes_.find(id);
    if (hash == object_hashes_.end() || object_hash(object) != hash->second) result.changed.push_back(id);
  }
  for (const auto& [id, hash] : object_hashes_) {
    if (!objects.contains(id)) result.deleted.push_back(id);
  }
  return result;
}

std::optional<std::uint64_t> find_startxref(ByteSpan bytes) {
  constexpr std::string_view kKeyword = "startxref";
  const std::size_t window_start = bytes.size() > kSnapshotStartxrefWindow ? bytes.size() - kSnapshotStartxrefWindow : 0;
  std::string_view window = as_text(bytes.subspan(window_start));
  // Searches backwards because each appended update brings its own startxref, and the newest one
  // counts.
  auto at = window.rfind(kKeyword);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t pos = at + kKeyword.size();
  while (pos < window.size() && is_pdf_whitespace_except_nul(static_cast<std::uint8_t>(window[pos]))) ++pos;
  std::size_t digits_end = pos;
  while (digits_end < window.size() && window[digits_end] >= '0' && window[digits_end] <= '9') ++digits_end;
  if (digits_end == pos) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(window.data() + pos, window.data() + digits_end, value);
  // Digits that overflow 64 bits give no offset rather than a wrong one.
  if (ec != std::errc() || ptr != window.data() + digits_end) return std::nullopt;
  // The offset must lie inside the file; last_xref_is_stream uses it as an index without a further
  // check.
  if (value >= bytes.size()) return std::nullopt;
  return value;
}

bool last_xref_is_stream(ByteSpan bytes) {
  auto offset = find_startxref(bytes);
  if (!offset) return false;
  std::size_t pos = static_cast<std::size_t>(*offset);
  while (pos < bytes.size() && is_pdf_whitespace_except_nul(bytes[pos])) ++pos;
  ByteSpan head = bytes.subspan(pos, std::min<std::size_t>(8, bytes.size() - pos));
  // Fewer than four bytes cannot spell the table keyword, so this counts as a stream, like
  // anything else that does not start with "xref". A file with no usable startxref counts as a
  // table.
  if (head.size() < 4) return true;
  return as_text(head.first(4)) != "xref";
}

// Both maps are sorted by number, so their last keys are the maxima. The entries matter when the
// highest object was deleted: with objects up to 9 and a freed 12, the result is 12. Two empty
// maps give 0.
std::uint64_t max_object_number(const ObjectMap& objects, const UpdateEntries& entries) {
  std::uint64_t max = 0;
  if (!objects.empty()) max = objects.rbegin()->first.id;
  if (!entries.empty()) max = std::max(max, entries.rbegin()->first);
  return max;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> group_into_subsections(const UpdateEntries& entries) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  for (const auto& [number, entry] : entries) {
    // A number extends the last run only if it directly follows it. Keys 3, 4, 5, 9 give (3,3) and
    // (9,1), since 3 + 3 is 6 and not 9.
    if (!runs.empty() && runs.back().first + runs.back().second == number) {
      ++runs.back().second;
    } else {
      runs.emplace_back(number, 1);
    }
  }
  return runs;
}

Result<Bytes> encode_xref_stream_rows(const UpdateEntries& entries) {
  Bytes rows;
  for (auto [first, count] : group_into_subsections(entries)) {
    for (std::uint64_t n = first; n < first + count; ++n) {
      // The lookup cannot miss, because the runs were cut from the keys of this same map.
      const UpdateEntry& e = entries.at(n);
      const std::uint64_t offset = e.free ? 0 : e.offset;
      if (offset > kMaxStreamRowOffset) {
        return std::unexpected(
            PdfError::invalid_structure("object offset does not fit a four-byte cross-reference field"));
      }
      // Each row is seven bytes, high byte first: type, four of offset, two of generation. An
      // object in use at 0x012345 with generation 0 becomes 01 00 01 23 45 00 00.
      rows.push_back(e.free ? 0 : 1);
      for (int shift = 24; shift >= 0; shift -= 8) rows.push_back(static_cast<std::uint8_t>(offset >> shift));
      rows.push_back(static_cast<std::uint8_t>(e.gen >> 8));
      rows.push_back(static_cast<std::uint8_t>(e.gen));
    }
  }
  return rows;
}

// The empty test also guards back(), which must not be called on an empty span.
bool needs_line_break(ByteSpan source) { return source.empty() || (source.back() != '\n' && source.back() != '\r'); }

Result<Bytes> write_update_tail(const Document& doc, ByteSpan source, const std::vector<ObjectId>& changed,
                                const std::vector<ObjectId>& deleted, bool use_stream) {
  // Checked before anything is written: without the old section's offset there is no Prev, and
  // readers could not reach the objects this update leaves out.
  auto prev = find_startxref(source);
  if (!prev) {
    return std::unexpected(
        PdfError::invalid_structure("cannot append an update: original file has no startxref"));
  }
  // The file position of the first byte of the update. A 1000-byte source ending in "F" gets a
  // line break at 1000, so the first object starts at 1001.
  const std::uint64_t base = source.size() + (needs_line_break(source) ? 1 : 0);
  Bytes out;
  out.reserve(kIncrementalSlack);

  UpdateEntries entries;
  for (ObjectId id : changed) {
    auto it = doc.objects.find(id);
    if (it == doc.objects.end() || is_excluded_from_save(it->second)) continue;
    // The offset must be taken before the object is appended, while the buffer's size still marks
    // where it starts.
    entries[id.id] = UpdateEntry{false, id.gen, base + out.size()};
    append_indirect_object(out, id, it->second, !doc.trailer.contains("Encrypt"));
  }
  for (ObjectId id : deleted) {
    // Entries are keyed by number alone, so an object written above wins over a deletion. If (7,0)
    // is gone but (7,1) was written, 7 stays in use.
    if (entries.contains(id.id)) continue;
    // A freed number gets the generation its next use would have; 65535 stays as it is, since
    // adding one would wrap to 0.
    const std::uint16_t next_gen = id.gen == 0xFFFF ? id.gen : static_cast<std::uint16_t>(id.gen + 1);
    entries[id.id] = UpdateEntry{true, next_gen, 0};
  }

  const bool any = !doc.objects.empty() || !entries.empty();
  // One past the highest number known, which is both the lowest Size a table may state and the
  // number the cross-reference stream takes. A highest number of 12 gives 13.
  const std::uint64_t n = any ? max_object_number(doc.objects, entries) + 1 : 1;
  std::uint64_t old_size = 0;
  if (const Object* size = doc.trailer.get("Size"); size && size->as_integer() && *size->as_integer() > 0) {
    old_size = static_cast<std::uint64_t>(*size->as_integer());
  }
  Dictionary trailer = copy_trailer_keys(doc.trailer);
  trailer.set("Prev", Object::integer(static_cast<std::int64_t>(*prev)));

  // Fixed before the section is written, because startxref must name the section's first byte.
  const std::uint64_t xref_offset = base + out.size();
  if (!use_stream) {
    PV_CHECK(put_xref_table(out, entries));
    // Size never shrinks below the loaded trailer's value: with an old Size of 20 and n of 13 it
    // stays 20.
    trailer.set("Size", Object::integer(static_cast<std::int64_t>(std::max(old_size, n))));
    append_text(out, "trailer\n");
    serialize_object(Object::dictionary(std::move(trailer)), out);
    out.push_back('\n');
  } else {
    // The cross-reference stream is an object itself and needs its own entry, added before the
    // rows and the index are built so that both include it. It uses number n, which is why Size
    // below is at least n + 1.
    entries[n] = UpdateEntry{false, 0, xref_offset};
    PV_TRY(rows, encode_xref_stream_rows(entries));
    Array index;
    for (auto [first, count] : group_into_subsections(entries)) {
      index.push_back(Object::integer(static_cast<std::int64_t>(first)));
      index.push_back(Object::integer(static_cast<std::int64_t>(count)));
    }
    trailer.set("Type", Object::name("XRef"));
    trailer.set("Size", Object::integer(static_cast<std::int64_t>(std::max(old_size, n + 1))));
    trailer.set("W", Object::array({Object::integer(1), Object::integer(4), Object::integer(2)}));
    trailer.set("Index", Object::array(std::move(index)));
    // The rows go out without a filter, so Length is their plain size: three entries make 21.
    trailer.set("Length", Object::integer(static_cast<std::int64_t>(rows.size())));
    append_decimal(out, n);
    append_text(out, " 0 obj\n");
    serialize_object(Object::dictionary(std::move(trailer)), out);
    append_text(out, "\nstream\n");
    out.insert(out.end(), rows.begin(), rows.end());
    append_text(out, "\nendstream\nendobj\n");
  }
  append_text(out, "\nstartxref\n");
  append_decimal(out, xref_offset);
  append_text(out, "\n%%EOF\n");
  return out;
}


// The source is copied byte for byte, since existing signatures cover ranges of it. The break is
// added under the same test that write_update_tail used for its base; if the two disagreed, the
// new offsets would be off by one.
Result<Bytes> write_incremental_update(const Document& doc, ByteSpan source, const std::vector<ObjectId>& changed,
                                       const std::vector<ObjectId>& deleted, bool use_stream) {
  PV_TRY(tail, write_update_tail(doc, source, changed, deleted, use_stream));
  Bytes out;
  out.reserve(source.size() + 1 + tail.size());
  out.insert(out.end(), source.begin(), source.end());
  if (needs_line_break(source)) out.push_back('\n');
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace parvela::engine

namespace parvela::engine {

// A decrypted document still counts as protected while it holds the encryption it was loaded with.
bool Document::is_protected() const { return is_encrypted() || kept_encryption != nullptr; }

std::size_t Document::intact_signature_count() const {
  // A protected document keeps the loaded bytes with its protection.
  const SourceSnapshot* loaded = source.get();
  if (kept_encryption && !is_encrypted()) loaded = kept_encryption->source.get();
  // Without a snapshot the count is zero, as for a file that had no signatures when loaded.
  return loaded ? loaded->intact_signature_count(objects) : 0;
}

}  // namespace parvela::engine

namespace parvela::engine {

void Document::attach_source_snapshot(ByteSpan bytes) {
  // Encrypted files keep theirs too: decrypting hands it to the kept
  // protection, so that a signed encrypted file is updated incrementally.
  std::vector<ObjectId> signatures = collect_signature_ids(objects);
  // An unsigned file keeps no second copy of its bytes, and source stays as it was.
  if (signatures.empty()) return;
  source = std::make_shared<const SourceSnapshot>(Bytes(bytes.begin(), bytes.end()), objects, std::move(signatures));
}

}  // namespace parvela::engine
