#include "engine/document/xref.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/document/repair.h"
#include "engine/document/xref_internal.h"
#include "engine/syntax/log.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"

namespace parvela::engine {

namespace xref_internal {

std::vector<std::size_t> find_all(std::string_view hay, std::string_view needle) {
  std::vector<std::size_t> out;
  std::size_t pos = hay.find(needle);
  while (pos != std::string_view::npos) {
    out.push_back(pos);
    pos = hay.find(needle, pos + 1);
  }
  return out;
}

}  // namespace xref_internal

using namespace xref_internal;

namespace {

// Hostile files can hold millions of broken objects; after this many the
// loader stops saying so one by one.
constexpr std::size_t kMaxLoadWarnings = 50;
// Widths of a cross-reference stream's fields, in bytes. Real files use at
// most 8; wider fields keep their low bits.
constexpr std::int64_t kMaxXrefFieldWidth = 32;

// "startxref" is looked for only this close to the end of the file.
constexpr std::size_t kStartxrefWindow = 65536;

class WarningBudget {
 public:
  void warn(std::string_view text) {
    if (count_ < kMaxLoadWarnings) {
      log::warn(log::kParser, text);
    } else if (count_ == kMaxLoadWarnings) {
      log::warn(log::kParser, "Further loading warnings suppressed");
    }
    ++count_;
  }

 private:
  std::size_t count_ = 0;
};


constexpr bool is_space_or_tab(std::uint8_t b) { return b == ' ' || b == '\t'; }

template <class T>
std::optional<T> parse_decimal(std::string_view digits) {
  T value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

namespace xref_internal {

std::optional<std::uint64_t> read_startxref_offset(ByteSpan bytes) {
  std::string_view text = view_of(bytes);
  std::size_t window_start = text.size() > kStartxrefWindow ? text.size() - kStartxrefWindow : 0;
  std::size_t pos = text.rfind("startxref");
  if (pos == std::string_view::npos || pos < window_start) return std::nullopt;
  std::size_t i = pos + 9;
  while (i < text.size() && is_line_blank(static_cast<std::uint8_t>(text[i]))) ++i;
  std::size_t start = i;
  while (i < text.size() && is_ascii_digit(static_cast<std::uint8_t>(text[i]))) ++i;
  if (i == start) return std::nullopt;
  return parse_decimal<std::uint64_t>(text.substr(start, i - start));
}

std::optional<std::uint64_t> chain_offset(const Dictionary& dict, std::string_view key, std::size_t file_len) {
  const Object* v = dict.get(key);
  if (!v) return std::nullopt;
  auto n = v->as_integer();
  if (!n || *n <= 0 || static_cast<std::uint64_t>(*n) >= file_len) return std::nullopt;
  return static_cast<std::uint64_t>(*n);
}

}  // namespace xref_internal

namespace {

void append(std::vector<XrefEntry>& to, std::vector<XrefEntry>&& from) {
  if (to.empty()) {
    to = std::move(from);
  } else {
    to.insert(to.end(), from.begin(), from.end());
  }
}

Result<std::vector<XrefEntry>> read_table_subsections(Parser& parser, const LoadLimits& limits) {
  std::vector<XrefEntry> entries;
  while (true) {
    parser.skip_whitespace_and_comments();
    if (parser.looking_at("trailer")) return entries;
    PV_TRY(first, parser.read_unsigned());
    parser.skip_whitespace();
    PV_TRY(count, parser.read_unsigned());
    parser.skip_whitespace_and_comments();
    // `count` comes from the file: every entry must consume bytes, so the
    // loop ends with the input, and room is reserved only for the entries
    // of 20 bytes that the rest of the input can hold. A large table then
    // grows in one step, without an old and a new copy side by side.
    const std::size_t fits = (parser.input().size() - std::min(parser.position(), parser.input().size())) / 20;
    const std::size_t wanted = entries.size() + static_cast<std::size_t>(std::min<std::uint64_t>(count, fits));
    if (wanted > entries.capacity()) entries.reserve(std::max(wanted, entries.capacity() * 2));
    for (std::uint64_t k = 0; k < count; ++k) {
      PV_TRY(offset, parser.read_unsigned());
      parser.skip_whitespace();
      PV_TRY(gen, parser.read_unsigned());
      if (parser.at_end()) return std::unexpected(PdfError::xref_corrupted());
      while (auto b = parser.peek()) {
        if (!is_pdf_whitespace(*b)) break;
        parser.set_position(parser.position() + 1);
      }
      auto type = parser.peek();
      if (!type) return std::unexpected(PdfError::xref_corrupted());
      parser.set_position(parser.position() + 1);
      parser.skip_whitespace_and_comments();
      std::uint64_t id = 0;
      if (__builtin_add_overflow(first, k, &id)) return std::unexpected(PdfError::xref_corrupted());
      if (entries.size() >= limits.max_xref_entries) {
        return std::unexpected(PdfError::invalid_structure("cross-reference section has too many entries"));
      }
      XrefEntry e;
      e.id = id;
      e.gen = static_cast<std::uint16_t>(gen);
      e.index = e.gen;
      e.offset = offset;
      e.kind = *type == 'n' ? XrefKind::InUse : XrefKind::Free;
      entries.push_back(e);
    }
  }
}

std::uint64_t read_field(ByteSpan row, std::size_t start, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | row[start + i];
  return v;
}

struct IndexPair {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};

std::uint64_t non_negative(const Object& o) {
  auto n = o.as_integer();
  return (n && *n > 0) ? static_cast<std::uint64_t>(*n) : 0;
}

std::vector<IndexPair> index_pairs(const Dictionary& dict, std::int64_t size) {
  std::vector<IndexPair> pairs;
  const Object* index = dict.get("Index");
  if (index && index->as_array()) {
    const Array& a = *index->as_array();
    // A lone last number has no count and is ignored.
    for (std::size_t i = 0; i + 1 < a.size(); i += 2) pairs.push_back({non_negative(a[i]), non_negative(a[i + 1])});
  } else {
    pairs.push_back({0, size > 0 ? static_cast<std::uint64_t>(size) : 0});
  }
  return pairs;
}

Result<std::vector<XrefEntry>> read_stream_rows(const Dictionary& dict, ByteSpan data, const LoadLimits& limits) {
  const Object* w = dict.get("W");
  if (!w || !w->as_array()) return std::unexpected(PdfError::invalid_structure("XRef stream missing /W"));
  const Array& wa = *w->as_array();
  if (wa.size() != 3) return std::unexpected(PdfError::invalid_structure("XRef /W must have 3 entries"));
  std::size_t widths[3];
  for (std::size_t i = 0; i < 3; ++i) {
    std::int64_t v = wa[i].as_integer().value_or(0);
    if (v < 0 || v > kMaxXrefFieldWidth) {
      return std::unexpected(PdfError::invalid_structure(fmt::format("XRef /W value {} out of range", v)));
    }
    widths[i] = static_cast<std::size_t>(v);
  }
  const Object* size = dict.get("Size");
  if (!size || !size->as_integer()) return std::unexpected(PdfError::invalid_structure("Missing /Size in xref stream"));
  std::size_t row_width = widths[0] + widths[1] + widths[2];
  std::vector<XrefEntry> entries;
  // A zero row width would give endless empty rows.
  if (row_width == 0) return entries;
  std::size_t pos = 0;
  for (const IndexPair& pair : index_pairs(dict, *size->as_integer())) {
    for (std::uint64_t k = 0; k < pair.count; ++k) {
      if (data.size() - pos < row_width) break;
      ByteSpan row = data.subspan(pos, row_width);
      pos += row_width;
      std::uint64_t type = widths[0] == 0 ? 1 : read_field(row, 0, widths[0]);
      std::uint64_t f2 = read_field(row, widths[0], widths[1]);
      auto f3 = static_cast<std::uint16_t>(read_field(row, widths[0] + widths[1], widths[2]));
      std::uint64_t id = 0;
      if (__builtin_add_overflow(pair.first, k, &id)) break;
      if (type > 2) continue;
      if (entries.size() >= limits.max_xref_entries) {
        return std::unexpected(PdfError::invalid_structure("cross-reference stream has too many entries"));
      }
      XrefEntry e;
      e.id = id;
      if (type == 0) {
        e.kind = XrefKind::Free;
        e.gen = e.index = f3;
      } else if (type == 1) {
        e.kind = XrefKind::InUse;
        e.offset = f2;
        e.gen = e.index = f3;
      } else {
        e.kind = XrefKind::Compressed;
        e.offset = f2;
        e.index = f3;
      }
      entries.push_back(e);
    }
  }
  return entries;
}

}  // namespace

namespace xref_internal {

ObjectReader::ObjectReader(ByteSpan bytes, ParseOptions options, std::vector<std::size_t> starts)
    : bytes_(bytes), options_(options), starts_(std::move(starts)) {
  // Listed in file order by most writers.
  if (!std::is_sorted(starts_.begin(), starts_.end())) std::sort(starts_.begin(), starts_.end());
  starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
}

Result<IndirectObject> ObjectReader::read_at(std::size_t offset) {
  auto next = std::upper_bound(starts_.begin(), starts_.end(), offset);
  std::size_t limit = next == starts_.end() ? bytes_.size() : *next;
  Parser bounded(bytes_.first(limit), options_);
  auto obj = read_with(bounded, offset);
  bool cut = obj && obj->object.as_stream() && bounded.position() >= limit && limit < bytes_.size();
  if (!cut || unbounded_left_ == 0) return obj;
  --unbounded_left_;
  Parser whole(bytes_, options_);
  return read_with(whole, offset);
}

Result<IndirectObject> ObjectReader::read_with(Parser& parser, std::size_t offset) {
  parser.set_position(offset);
  parser.skip_whitespace_and_comments();
  return parser.parse_indirect_object();
}

NewestEntries::NewestEntries(const std::vector<XrefEntry>& entries) {
  items_.reserve(entries.size());
  for (const XrefEntry& e : entries) items_.push_back(&e);
  // Stable: of the entries of one number the last, the newest, stands.
  std::stable_sort(items_.begin(), items_.end(), [](const XrefEntry* a, const XrefEntry* b) { return a->id < b->id; });
  auto last = std::unique(items_.rbegin(), items_.rend(),
                          [](const XrefEntry* a, const XrefEntry* b) { return a->id == b->id; });
  items_.erase(items_.begin(), last.base());
}

const XrefEntry* NewestEntries::find(std::uint64_t id) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), id,
                             [](const XrefEntry* e, std::uint64_t v) { return e->id < v; });
  return it != items_.end() && (*it)->id == id ? *it : nullptr;
}

NewestEntries newest_entries(const std::vector<XrefEntry>& entries) { return NewestEntries(entries); }

bool has_type(const Object& o, std::string_view type) {
  auto t = o.dict_get_name("Type");
  return t && *t == type;
}

bool is_objstm(const Object& o) { return has_type(o, "ObjStm"); }

std::vector<Member> object_stream_members(const Stream& stream, ByteSpan data, const LoadLimits& limits) {
  std::vector<Member> members;
  const Object* n_obj = stream.dict.get("N");
  const Object* first_obj = stream.dict.get("First");
  std::int64_t n = n_obj ? n_obj->as_integer().value_or(0) : 0;
  std::int64_t first = first_obj ? first_obj->as_integer().value_or(-1) : -1;
  if (n <= 0 || first < 0 || data.empty()) return members;
  if (static_cast<std::uint64_t>(n) > limits.max_object_stream_members) return members;
  auto first_u = static_cast<std::uint64_t>(first);
  std::size_t header_len = static_cast<std::size_t>(std::min<std::uint64_t>(first_u, data.size()));
  std::vector<std::uint64_t> ints = parse_object_stream_header(view_of(data.first(header_len)));
  auto pairs = static_cast<std::size_t>(n);
  if (ints.size() / 2 < pairs) return members;
  if (first_u >= data.size()) return members;
  std::size_t rest = data.size() - first_u;
  // A member ends where the next member in the data begins. Taking the next
  // offset by value rather than by header order also serves headers whose
  // offsets do not ascend, without letting each member run to the end.
  std::vector<std::uint64_t> sorted;
  for (std::size_t i = 0; i < pairs; ++i) sorted.push_back(ints[2 * i + 1]);
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < pairs; ++i) {
    std::uint64_t off = ints[2 * i + 1];
    if (off >= rest) continue;
    auto next = std::upper_bound(sorted.begin(), sorted.end(), off);
    std::uint64_t end_off = next == sorted.end() ? rest : std::min<std::uint64_t>(*next, rest);
    members.push_back({ints[2 * i], data.subspan(first_u + off, end_off - off)});
  }
  return members;
}

}  // namespace xref_internal

namespace {

void unpack_object_stream(std::uint64_t s, ObjectMap& objects, const NewestEntries& newest, const LoadLimits& limits,
                          const StreamSource* source) {
  auto it = objects.find(ObjectId{s, 0});
  if (it == objects.end() || !it->second.as_stream()) return;
  const Stream& stream = *it->second.as_stream();
  // After decryption (or when parse-time decoding was held back) the data
  // may still be filtered.
  Bytes decoded;
  const HeldBytes held = stream.data.read();
  ByteSpan data = held;
  if (stream.dict.contains("Filter")) {
    auto d = decode_parsed_stream(stream.dict, held);
    if (!d) return;
    decoded = std::move(*d);
    data = decoded;
  }
  std::vector<Member> members = object_stream_members(stream, data, limits);
  for (const Member& m : members) {
    // A stream that lists itself would be destroyed while it is read.
    if (m.id == s) continue;
    ObjectId key{m.id, 0};
    // Only object streams are unpacked, so the newest entry naming this
    // stream makes the member the object's newest revision.
    const XrefEntry* e = newest.find(m.id);
    const bool named_here = e != nullptr && e->kind == XrefKind::Compressed && e->offset == s;
    const bool freed = e != nullptr && e->kind == XrefKind::Free;
    if (!named_here && (freed || objects.contains(key))) continue;
    Parser member_parser(m.bytes, ParseOptions{.lenient_dictionaries = true, .streams = source});
    auto obj = member_parser.parse_object(0);
    if (!obj) continue;
    objects.insert_or_assign(key, std::move(*obj));
  }
}

bool is_compressed_member(const std::vector<XrefEntry>& compressed, ObjectId id) {
  return id.gen == 0 && std::any_of(compressed.begin(), compressed.end(),
                                    [&](const XrefEntry& e) { return e.id == id.id; });
}

// The trailer's /Root leads to a loaded catalog, and its /Pages, when a
// reference, to a loaded object. In an encrypted file an object still packed
// in an object stream counts as present: it appears after decryption.
bool catalog_resolvable(const Dictionary& trailer, const ObjectMap& objects,
                        const std::vector<XrefEntry>& pending) {
  const Object* root = trailer.get("Root");
  if (!root || !root->as_reference()) return false;
  if (is_compressed_member(pending, *root->as_reference())) return true;
  auto it = objects.find(*root->as_reference());
  if (it == objects.end() || !it->second.dict_of()) return false;
  const Object* pages = it->second.dict_get("Pages");
  if (pages && pages->as_reference()) {
    return objects.contains(*pages->as_reference()) || is_compressed_member(pending, *pages->as_reference());
  }
  return true;
}

// Fills gaps from every object header in the file. Object numbers that the
// cross-reference data marks free stay deleted.
void scan_for_missing_objects(ByteSpan bytes, ParseOptions options, const std::vector<XrefEntry>& entries,
                              ObjectMap& objects, std::string_view reason) {
  log::warn(log::kParser, fmt::format("{} — scanning file for missing objects", reason));
  std::map<ObjectId, std::size_t> headers;
  std::vector<std::size_t> starts;
  for (std::size_t pos : find_all(view_of(bytes), " obj")) {
    if (auto h = find_object_header(bytes, pos)) {
      headers[ObjectId{h->id, h->gen}] = h->offset;
      starts.push_back(h->offset);
    }
  }
  std::unordered_set<std::uint64_t> freed;
  for (const auto& [id, e] : newest_entries(entries)) {
    if (e.kind == XrefKind::Free) freed.insert(id);
  }
  ObjectReader reader(bytes, options, std::move(starts));
  for (const auto& [key, offset] : headers) {
    if (objects.contains(key) || freed.contains(key.id)) continue;
    auto parsed = reader.read_at(offset);
    if (!parsed) continue;
    ObjectId id = parsed->id.id == key.id ? key : parsed->id;
    objects.try_emplace(id, std::move(parsed->object));
  }
}

// What one walk of the loaded objects tells: whether an object refers to a
// number that no cross-reference entry mentions at all, and, when none does,
// the /Type /Page objects in number order.
//
// Some producers append objects after the table that lists the others (its
// /Size stops short); other readers find them by scanning, and so do we. A
// number listed as free or pointing at garbage is a plain dangling reference
// and sends nobody scanning.
struct LoadedWalk {
  bool references_unlisted = false;
  std::vector<ObjectId> pages;
};

LoadedWalk walk_loaded_objects(const ObjectMap& objects, const NewestEntries& newest) {
  // The newest entries hold each listed number once, in order. Where the
  // numbers are dense, as in nearly every file, a bit per number answers
  // without a search.
  std::uint64_t top = 0;
  std::size_t count = 0;
  for (const auto& [id, e] : newest) {
    top = id;
    ++count;
  }
  std::vector<bool> dense;
  if (count > 0 && top / 4 <= count) {
    dense.resize(static_cast<std::size_t>(top) + 1);
    for (const auto& [id, e] : newest) dense[static_cast<std::size_t>(id)] = true;
  }
  const auto listed = [&](std::uint64_t id) {
    if (!dense.empty()) return id < dense.size() && dense[static_cast<std::size_t>(id)];
    return newest.find(id) != nullptr;
  };
  LoadedWalk out;
  std::vector<const Object*> stack;
  for (const auto& [id, object] : objects) {
    if (has_type(object, "Page")) out.pages.push_back(id);
    stack.push_back(&object);
    while (!stack.empty()) {
      const Object* o = stack.back();
      stack.pop_back();
      if (auto ref = o->as_reference()) {
        if (!listed(ref->id)) {
          out.references_unlisted = true;
          out.pages.clear();
          return out;
        }
      } else if (const Array* items = o->as_array()) {
        for (const Object& item : *items) stack.push_back(&item);
      } else if (const Dictionary* dict = o->dict_of()) {
        for (const auto& [key, value] : *dict) stack.push_back(&value);
      }
    }
  }
  return out;
}

std::vector<XrefEntry> compressed_of(const std::vector<XrefEntry>& entries) {
  std::vector<XrefEntry> out;
  for (const auto& [id, e] : newest_entries(entries)) {
    if (e.kind == XrefKind::Compressed) out.push_back(e);
  }
  std::sort(out.begin(), out.end(), [](const XrefEntry& a, const XrefEntry& b) { return a.id < b.id; });
  return out;
}

// The newest in-use entries whose object number has no loaded object: their
// objects failed to parse. In number order, as the objects are: one walk of
// both.
std::vector<XrefEntry> unparsed_entries(const NewestEntries& newest, const ObjectMap& objects,
                                        std::size_t file_size) {
  std::vector<XrefEntry> out;
  auto loaded = objects.begin();
  for (const auto& [id, e] : newest) {
    if (e.kind != XrefKind::InUse || e.offset == 0 || e.offset >= file_size) continue;
    while (loaded != objects.end() && loaded->first.id < id) ++loaded;
    if (loaded != objects.end() && loaded->first.id == id) continue;
    out.push_back(e);
  }
  return out;
}

// Objects that do not parse at their offsets and that no other definition in
// the file replaces keep what parses of them: a catalog whose last value is
// garbage still leads to its pages.
void keep_partial_objects(ByteSpan bytes, ParseOptions options, const std::vector<XrefEntry>& entries,
                          const NewestEntries& newest, ObjectMap& objects) {
  std::vector<XrefEntry> broken = unparsed_entries(newest, objects, bytes.size());
  if (broken.empty()) return;
  options.keep_partial_dictionaries = true;
  std::vector<std::size_t> starts;
  for (const XrefEntry& e : entries) {
    if (e.kind == XrefKind::InUse && e.offset < bytes.size()) starts.push_back(static_cast<std::size_t>(e.offset));
  }
  ObjectReader reader(bytes, options, std::move(starts));
  std::size_t kept = 0;
  for (const XrefEntry& e : broken) {
    auto parsed = reader.read_at(static_cast<std::size_t>(e.offset));
    if (!parsed || parsed->id.id != e.id) continue;
    objects.try_emplace(ObjectId{e.id, e.gen}, std::move(parsed->object));
    ++kept;
  }
  if (kept > 0) log::warn(log::kParser, fmt::format("{} damaged objects kept as far as they parse", kept));
}

// The /Type /Page objects among the loaded ones, in number order.
std::vector<ObjectId> page_objects_of(const ObjectMap& objects) {
  std::vector<ObjectId> out;
  for (const auto& [id, object] : objects) {
    if (has_type(object, "Page")) out.push_back(id);
  }
  return out;
}

// The page objects `pages` by their place in the file: an object stream's
// members at the stream's place, in stream order; objects that no entry
// places come last.
std::vector<ObjectId> in_file_order(const std::vector<ObjectId>& pages, const NewestEntries& newest) {
  struct Placed {
    std::uint64_t offset;
    std::uint64_t member;
    ObjectId id;
  };
  std::vector<Placed> placed;
  placed.reserve(pages.size());
  for (ObjectId id : pages) {
    Placed p{UINT64_MAX, 0, id};
    if (const XrefEntry* e = newest.find(id.id)) {
      if (e->kind == XrefKind::InUse) {
        p.offset = e->offset;
      } else if (e->kind == XrefKind::Compressed) {
        const XrefEntry* stream = newest.find(e->offset);
        if (stream != nullptr && stream->kind == XrefKind::InUse) {
          p.offset = stream->offset;
          p.member = std::uint64_t{e->index} + 1;
        }
      }
    }
    placed.push_back(p);
  }
  const auto before = [](const Placed& a, const Placed& b) {
    return std::tie(a.offset, a.member, a.id) < std::tie(b.offset, b.member, b.id);
  };
  // Most writers number the pages in the order they write them.
  if (!std::is_sorted(placed.begin(), placed.end(), before)) std::sort(placed.begin(), placed.end(), before);
  std::vector<ObjectId> out;
  out.reserve(placed.size());
  for (const Placed& p : placed) out.push_back(p.id);
  return out;
}

}  // namespace

namespace xref_internal {

LoadedStructure build_structure(ByteSpan bytes, XrefSection section, std::string version, bool catalog_check,
                                const LoadLimits& limits, const StreamSource* source) {
  LoadedStructure out;
  out.version = std::move(version);
  bool encrypted = section.trailer.contains("Encrypt");
  ParseOptions options{.decode_streams = !encrypted, .lenient_dictionaries = true, .streams = source};
  out.objects = load_objects(bytes, section.entries, options);
  const NewestEntries newest(section.entries);
  drop_freed_objects(newest, out.objects);
  if (encrypted) {
    out.compressed_entries = compressed_of(section.entries);
  } else {
    expand_object_streams(newest, out.objects, limits, source);
  }
  // The page objects, once the objects are final.
  std::optional<std::vector<ObjectId>> pages;
  if (catalog_check) {
    std::string_view reason;
    if (!catalog_resolvable(section.trailer, out.objects, out.compressed_entries)) {
      reason = "Catalog or page tree unresolvable from xref";
    } else if (LoadedWalk walk = walk_loaded_objects(out.objects, newest); walk.references_unlisted) {
      reason = "Objects referenced that no cross-reference entry lists";
    } else if (!unparsed_entries(newest, out.objects, bytes.size()).empty()) {
      reason = "Objects that do not parse at their offsets";
    } else {
      // Every object parsed: nothing below changes them.
      pages = std::move(walk.pages);
    }
    if (!reason.empty()) {
      out.repaired = true;
      scan_for_missing_objects(bytes, options, section.entries, out.objects, reason);
      if (!encrypted) expand_object_streams(newest, out.objects, limits, source);
    }
  }
  if (!pages) {
    keep_partial_objects(bytes, options, section.entries, newest, out.objects);
    pages = page_objects_of(out.objects);
  }
  out.page_objects = in_file_order(*pages, newest);
  out.trailer = std::move(section.trailer);
  out.linearization = read_linearization(out.objects);
  return out;
}

}  // namespace xref_internal

Result<std::string> find_header(Parser& parser) {
  std::string_view text = view_of(parser.input());
  std::size_t pos = text.substr(0, std::min(text.size(), kPdfHeaderWindow)).find("%PDF-");
  if (pos == std::string_view::npos) return std::unexpected(PdfError::invalid_header());
  std::size_t start = pos + 5;
  std::size_t end = text.find_first_of("\r\n", start);
  if (end == std::string_view::npos) end = text.size();
  parser.set_position(end);
  return utf8_lossy(text.substr(start, end - start));
}

namespace {

// One section as read, before its links are followed.
struct OneSection {
  std::vector<XrefEntry> own;
  Dictionary trailer;
  bool is_table = false;
};

Result<OneSection> read_one_table(Parser& parser, const LoadLimits& limits) {
  PV_CHECK(parser.expect_keyword("xref"));
  parser.skip_whitespace_and_comments();
  PV_TRY(own, read_table_subsections(parser, limits));
  PV_CHECK(parser.expect_keyword("trailer"));
  parser.skip_whitespace_and_comments();
  PV_TRY(trailer_obj, parser.parse_object(0));
  if (!trailer_obj.as_dictionary()) {
    return std::unexpected(PdfError::invalid_structure("Trailer must be a dictionary"));
  }
  return OneSection{std::move(own), std::move(*trailer_obj.as_dictionary_mut()), true};
}

Result<OneSection> read_one_stream(Parser& parser, const LoadLimits& limits) {
  parser.skip_whitespace_and_comments();
  PV_CHECK(parser.read_unsigned());
  parser.skip_whitespace();
  PV_CHECK(parser.read_unsigned());
  parser.skip_whitespace();
  PV_CHECK(parser.expect_keyword("obj"));
  parser.skip_whitespace_and_comments();
  PV_TRY(obj, parser.parse_object(0));
  Stream* stream = obj.as_stream_mut();
  if (!stream) return std::unexpected(PdfError::invalid_structure("Expected xref stream"));
  const HeldBytes stored = stream->data.read();
  PV_TRY(data, decode_parsed_stream(stream->dict, stored));
  PV_TRY(own, read_stream_rows(stream->dict, data, limits));
  return OneSection{std::move(own), std::move(stream->dict), false};
}

Result<OneSection> read_single_section(Parser& parser, std::uint64_t offset, XrefWalk& walk) {
  if (offset >= parser.input().size()) return std::unexpected(PdfError::xref_corrupted());
  if (++walk.sections > walk.limits.max_xref_sections) {
    log::warn(log::kParser, fmt::format("More than {} cross-reference sections; older ones are not read",
                                        walk.limits.max_xref_sections));
    return std::unexpected(PdfError::invalid_structure("too many cross-reference sections"));
  }
  parser.set_position(static_cast<std::size_t>(offset));
  parser.skip_whitespace_and_comments();
  if (parser.looking_at("xref")) return read_one_table(parser, walk.limits);
  return read_one_stream(parser, walk.limits);
}

// Follows /Prev and a table's /XRefStm from `first` and gives the entries
// oldest first: a section's /Prev chain, then its /XRefStm stream, then its
// own entries. Done with an explicit task stack rather than recursion, so a
// file with thousands of updates cannot exhaust the call stack. A section
// that fails, or an offset already read, adds nothing.
std::vector<XrefEntry> chain_entries(Parser& parser, std::vector<XrefEntry> first_own, const Dictionary& first_trailer,
                                     bool first_is_table, XrefWalk& walk) {
  struct Task {
    enum class Kind : std::uint8_t { Follow, Mark, Emit } kind;
    std::uint64_t offset = 0;
    std::size_t slot = 0;
    bool filter = false;
    std::vector<XrefEntry> entries;
  };
  std::vector<XrefEntry> out;
  std::vector<std::size_t> markers;
  std::vector<Task> tasks;
  std::size_t size = parser.input().size();
  // Pushed in reverse: the /Prev chain runs first, the own entries last.
  auto schedule = [&](std::vector<XrefEntry> own, const Dictionary& trailer, bool is_table) {
    auto prev = chain_offset(trailer, "Prev", size);
    auto stm = is_table ? chain_offset(trailer, "XRefStm", size) : std::nullopt;
    if (stm) {
      std::size_t slot = markers.size();
      markers.push_back(0);
      tasks.push_back({Task::Kind::Emit, 0, slot, true, std::move(own)});
      tasks.push_back({Task::Kind::Follow, *stm, 0, false, {}});
      tasks.push_back({Task::Kind::Mark, 0, slot, false, {}});
    } else {
      tasks.push_back({Task::Kind::Emit, 0, 0, false, std::move(own)});
    }
    if (prev) tasks.push_back({Task::Kind::Follow, *prev, 0, false, {}});
  };
  schedule(std::move(first_own), first_trailer, first_is_table);
  while (!tasks.empty()) {
    Task task = std::move(tasks.back());
    tasks.pop_back();
    switch (task.kind) {
      case Task::Kind::Follow: {
        if (!walk.visited.insert(task.offset).second) {
          log::warn(log::kParser,
                    fmt::format("Cross-reference chain loops back to offset {}; not followed", task.offset));
          break;
        }
        auto section = read_single_section(parser, task.offset, walk);
        if (section) schedule(std::move(section->own), section->trailer, section->is_table);
        break;
      }
      case Task::Kind::Mark:
        markers[task.slot] = out.size();
        break;
      case Task::Kind::Emit:
        if (task.filter) {
          // A hybrid file's table marks the objects it leaves to its stream
          // as free, for readers that know no streams; those entries must
          // not delete what the stream lists.
          std::unordered_set<std::uint64_t> listed;
          for (std::size_t i = markers[task.slot]; i < out.size(); ++i) {
            if (out[i].kind != XrefKind::Free) listed.insert(out[i].id);
          }
          std::erase_if(task.entries,
                        [&](const XrefEntry& e) { return e.kind == XrefKind::Free && listed.contains(e.id); });
        }
        append(out, std::move(task.entries));
        break;
    }
  }
  return out;
}

Result<XrefSection> with_chain(Parser& parser, OneSection first, XrefWalk& walk) {
  XrefSection out;
  std::size_t end = parser.position();
  out.entries = chain_entries(parser, std::move(first.own), first.trailer, first.is_table, walk);
  out.trailer = std::move(first.trailer);
  parser.set_position(end);
  return out;
}

}  // namespace

Result<XrefSection> read_xref_section(Parser& parser, std::uint64_t offset, XrefWalk& walk) {
  PV_TRY(first, read_single_section(parser, offset, walk));
  return with_chain(parser, std::move(first), walk);
}

Result<XrefSection> parse_xref_table(Parser& parser, XrefWalk& walk) {
  PV_TRY(first, read_one_table(parser, walk.limits));
  return with_chain(parser, std::move(first), walk);
}

Result<XrefSection> parse_xref_stream(Parser& parser, XrefWalk& walk) {
  PV_TRY(first, read_one_stream(parser, walk.limits));
  return with_chain(parser, std::move(first), walk);
}

ObjectMap load_objects(ByteSpan bytes, const std::vector<XrefEntry>& entries, ParseOptions options) {
  ObjectMap objects;
  WarningBudget warnings;
  std::size_t size = bytes.size();
  const auto listed = [&](const XrefEntry& e) { return e.kind == XrefKind::InUse && e.offset < size; };
  // Counted first: the list is as long as the file's table, and growing it
  // would hold two copies at once.
  std::vector<std::size_t> starts;
  starts.reserve(static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), listed)));
  for (const XrefEntry& e : entries) {
    if (listed(e)) starts.push_back(static_cast<std::size_t>(e.offset));
  }
  ObjectReader reader(bytes, options, std::move(starts));
  // The reader's offsets in order, with a flag each for "parsed already": a
  // hash set of them would weigh more than the objects of a small page.
  const std::vector<std::size_t>& offsets = reader.starts();
  std::vector<bool> tried(offsets.size());
  const auto first_try = [&](std::uint64_t offset) {
    const auto at = static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), offset) - offsets.begin());
    if (at == offsets.size() || offsets[at] != offset || tried[at]) return false;
    tried[at] = true;
    return true;
  };
  // Newest first: the first success for a key is the one that stands, and
  // older revisions are parsed only when the newer one is broken. Each offset
  // is parsed once, so entries that all point at one large object cost one
  // parse, not one copy each.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const XrefEntry& e = *it;
    if (e.kind != XrefKind::InUse || e.offset == 0 || e.offset >= size) continue;
    if (objects.contains(ObjectId{e.id, e.gen})) continue;
    if (!first_try(e.offset)) continue;
    auto parsed = reader.read_at(static_cast<std::size_t>(e.offset));
    if (!parsed) {
      warnings.warn(fmt::format("Failed to parse object {} {} obj at offset {}", e.id, e.gen, e.offset));
      continue;
    }
    ObjectId key = parsed->id.id == e.id ? ObjectId{e.id, e.gen} : parsed->id;
    objects.try_emplace(key, std::move(parsed->object));
  }
  return objects;
}

void drop_freed_objects(const std::vector<XrefEntry>& entries, ObjectMap& objects) {
  drop_freed_objects(NewestEntries(entries), objects);
}

void xref_internal::drop_freed_objects(const NewestEntries& newest, ObjectMap& objects) {
  for (const auto& [id, e] : newest) {
    if (e.kind != XrefKind::Free) continue;
    auto first = objects.lower_bound(ObjectId{id, 0});
    auto last = objects.upper_bound(ObjectId{id, 0xFFFF});
    objects.erase(first, last);
  }
}

void expand_object_streams(const std::vector<XrefEntry>& entries, ObjectMap& objects, const LoadLimits& limits,
                           const StreamSource* source) {
  expand_object_streams(NewestEntries(entries), objects, limits, source);
}

namespace xref_internal {

void expand_object_streams(const NewestEntries& newest, ObjectMap& objects, const LoadLimits& limits,
                           const StreamSource* source) {
  // The streams the newest entries of compressed objects name, and every
  // other object stream loaded: their members fill gaps (older revisions
  // that no other entry gives).
  std::set<std::uint64_t> streams;
  std::uint64_t last_checked = UINT64_MAX;
  for (const auto& [id, e] : newest) {
    if (e.kind != XrefKind::Compressed || e.offset == last_checked) continue;
    // Members of one stream are listed side by side; it is looked up once.
    last_checked = e.offset;
    auto s = objects.find(ObjectId{e.offset, 0});
    if (s != objects.end() && is_objstm(s->second)) streams.insert(e.offset);
  }
  for (const auto& [id, obj] : objects) {
    if (is_objstm(obj)) streams.insert(id.id);
  }
  for (std::uint64_t s : streams) unpack_object_stream(s, objects, newest, limits, source);
}

}  // namespace xref_internal

std::optional<ObjectHeader> find_object_header(ByteSpan bytes, std::size_t position) {
  if (position >= bytes.size()) return std::nullopt;
  auto digits_before = [&](std::size_t end) {
    std::size_t i = end;
    while (i > 0 && is_ascii_digit(bytes[i - 1])) --i;
    return i;
  };
  auto blanks_before = [&](std::size_t end) {
    std::size_t i = end;
    while (i > 0 && is_space_or_tab(bytes[i - 1])) --i;
    return i;
  };
  // `position` is the SPACE of " obj".
  std::size_t gen_end = blanks_before(position);
  std::size_t gen_start = digits_before(gen_end);
  if (gen_start == gen_end || gen_start == 0) return std::nullopt;
  auto gen = parse_decimal<std::uint16_t>(view_of(bytes.subspan(gen_start, gen_end - gen_start)));
  if (!gen) return std::nullopt;
  std::size_t id_end = blanks_before(gen_start);
  if (id_end == gen_start) return std::nullopt;
  std::size_t id_start = digits_before(id_end);
  if (id_start == id_end) return std::nullopt;
  auto id = parse_decimal<std::uint64_t>(view_of(bytes.subspan(id_start, id_end - id_start)));
  if (!id) return std::nullopt;
  if (id_start > 0 && !is_line_blank(bytes[id_start - 1])) return std::nullopt;
  return ObjectHeader{*id, *gen, id_start};
}

std::vector<std::uint64_t> parse_object_stream_header(std::string_view text) {
  std::vector<std::uint64_t> out;
  auto is_ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ws(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_ws(text[i])) ++i;
    std::string_view piece = text.substr(start, i - start);
    if (piece.empty()) continue;
    if (piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty() || !is_ascii_digit(static_cast<std::uint8_t>(piece.front()))) continue;
    if (auto v = parse_decimal<std::uint64_t>(piece)) out.push_back(*v);
  }
  return out;
}

Result<LoadedStructure> load_structure(ByteSpan bytes, const LoadLimits& limits, const StreamSource* source) {
  Parser parser(bytes, ParseOptions{.streams = source});
  PV_TRY(version, find_header(parser));
  std::optional<XrefSection> section;
  if (auto startxref = read_startxref_offset(bytes)) {
    XrefWalk walk{.visited = {*startxref}, .sections = 0, .limits = limits};
    auto read = read_xref_section(parser, *startxref, walk);
    if (read) {
      section = std::move(*read);
    } else {
      log::warn(log::kParser, fmt::format("Cross-reference data at offset {} unusable ({}); repairing",
                                          *startxref, read.error().display()));
    }
  } else {
    log::warn(log::kParser, "No usable startxref; repairing");
  }
  const bool rebuilt = !section;
  if (!section) {
    PV_TRY(repaired, repair_scan(parser, limits));
    section = std::move(repaired);
  }
  LoadedStructure out = build_structure(bytes, std::move(*section), std::move(version), true, limits, source);
  out.repaired = out.repaired || rebuilt;
  return out;
}

std::optional<LinearizationInfo> read_linearization(const ObjectMap& objects) {
  auto it = objects.find(ObjectId{1, 0});
  if (it == objects.end()) return std::nullopt;
  const Dictionary* dict = it->second.dict_of();
  if (!dict || !dict->contains("Linearized")) return std::nullopt;
  auto number = [&](std::string_view key) -> std::optional<std::uint32_t> {
    const Object* v = dict->get(key);
    auto n = v ? v->as_number() : std::nullopt;
    if (!n) return std::nullopt;
    double d = *n;
    if (!(d > 0)) return 0u;
    if (d >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(d);
  };
  LinearizationInfo info;
  const Object* o = dict->get("O");
  if (o && o->as_reference()) info.first_page = *o->as_reference();
  info.o = number("O");
  info.e = number("E");
  info.n = number("N");
  info.h = number("H");
  info.version = dict->get("Linearized")->as_number().value_or(1.0);
  return info;
}

}  // namespace parvela::engine
