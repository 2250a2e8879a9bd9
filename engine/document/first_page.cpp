#include "engine/document/first_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/document/xref_internal.h"

namespace parvela::engine {

using namespace xref_internal;

namespace {

// The first-page table of a linearized file lies within this many bytes.
constexpr std::size_t kLinearizedXrefWindow = 262144;
// White space allowed between an offset a trailer names and the section's
// keyword.
constexpr std::size_t kSectionOffsetSlack = 64;

// Entries that lead away from what one page draws: other pages and the
// tree above them, the outline, the logical structure and the field tree.
bool leads_away(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"Parent", "P",    "Pg",      "Kids",  "Fields", "StructTreeRoot",
                                               "Outlines", "Dests", "Threads", "B",   "Names",  "Pages"};
  return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

// Reads single objects on request through the newest cross-reference
// entries, object-stream members included.
class ObjectFetcher {
 public:
  ObjectFetcher(ByteSpan bytes, const std::vector<XrefEntry>& entries, const LoadLimits& limits,
                const StreamSource* source)
      : bytes_(bytes),
        limits_(limits),
        source_(source),
        newest_(newest_entries(entries)),
        reader_(bytes, options(source), starts(entries)) {}

  ObjectMap objects;

  // The object, or null when its entry is free; an error when the file
  // would need repair to give it.
  Result<const Object*> fetch(ObjectId id) {
    if (auto it = objects.find(id); it != objects.end()) return &it->second;
    const XrefEntry* entry = newest_.find(id.id);
    if (entry == nullptr) return damaged(id, "no cross-reference entry");
    const XrefEntry& e = *entry;
    if (e.kind == XrefKind::Free) return nullptr;
    if (objects.size() >= kMaxFirstPageObjects) return damaged(id, "too many objects");
    if (e.kind == XrefKind::InUse) {
      if (e.gen != id.gen || e.offset == 0 || e.offset >= bytes_.size()) return damaged(id, "entry");
      auto parsed = reader_.read_at(static_cast<std::size_t>(e.offset));
      if (!parsed || parsed->id != id) return damaged(id, "does not parse at its offset");
      return &objects.emplace(id, std::move(parsed->object)).first->second;
    }
    if (id.gen != 0) return damaged(id, "generation");
    PV_TRY(members, stream_members(e.offset));
    for (const Member& m : *members) {
      if (m.id != id.id) continue;
      Parser member_parser(m.bytes, ParseOptions{.lenient_dictionaries = true, .streams = source_});
      auto obj = member_parser.parse_object(0);
      if (!obj) break;
      return &objects.emplace(id, std::move(*obj)).first->second;
    }
    return damaged(id, "not in its object stream");
  }

 private:
  struct Unpacked {
    Bytes data;
    std::vector<Member> members;
  };

  static ParseOptions options(const StreamSource* source) {
    return ParseOptions{.decode_streams = true, .lenient_dictionaries = true, .streams = source};
  }
  static std::vector<std::size_t> starts(const std::vector<XrefEntry>& entries) {
    std::vector<std::size_t> out;
    for (const XrefEntry& e : entries) {
      if (e.kind == XrefKind::InUse) out.push_back(static_cast<std::size_t>(e.offset));
    }
    return out;
  }
  static std::unexpected<PdfError> damaged(ObjectId id, std::string_view why) {
    return std::unexpected(PdfError::invalid_structure(fmt::format("object {} {}: {}", id.id, id.gen, why)));
  }

  Result<const std::vector<Member>*> stream_members(std::uint64_t number) {
    if (auto it = unpacked_.find(number); it != unpacked_.end()) return &it->second.members;
    PV_TRY(stream_object, fetch(ObjectId{number, 0}));
    if (!stream_object || !stream_object->as_stream() || !is_objstm(*stream_object)) {
      return damaged(ObjectId{number, 0}, "not an object stream");
    }
    const Stream& stream = *stream_object->as_stream();
    Unpacked& u = unpacked_[number];
    const HeldBytes stored = stream.data.read();
    if (stream.dict.contains("Filter")) {
      auto decoded = decode_parsed_stream(stream.dict, stored);
      if (!decoded) return std::unexpected(std::move(decoded).error());
      u.data = std::move(*decoded);
    } else {
      u.data = stored.copy();
    }
    u.members = object_stream_members(stream, u.data, limits_);
    return &u.members;
  }

  ByteSpan bytes_;
  LoadLimits limits_;
  const StreamSource* source_;
  NewestEntries newest_;
  ObjectReader reader_;
  std::unordered_map<std::uint64_t, Unpacked> unpacked_;
};

// Loads everything `from` refers to, not crossing into other pages or
// along the entries that lead away from the page.
Result<void> fetch_closure(ObjectFetcher& fetcher, const Object& from, ObjectId first_page) {
  std::vector<const Object*> stack{&from};
  std::unordered_set<std::uint64_t> walked;
  while (!stack.empty()) {
    const Object* o = stack.back();
    stack.pop_back();
    if (auto ref = o->as_reference()) {
      if (!walked.insert(ref->id).second) continue;
      PV_TRY(target, fetcher.fetch(*ref));
      if (!target) continue;
      // Another page, or a node of the tree, is loaded but not entered.
      if (*ref != first_page && (has_type(*target, "Page") || has_type(*target, "Pages"))) continue;
      stack.push_back(target);
    } else if (const Array* items = o->as_array()) {
      for (const Object& item : *items) stack.push_back(&item);
    } else if (const Dictionary* dict = o->dict_of()) {
      for (const auto& [key, value] : *dict) {
        if (!leads_away(key)) stack.push_back(&value);
      }
    }
  }
  return {};
}

// The ids of a /Kids value: an array of references, or one reference.
std::vector<ObjectId> kid_ids(const Object* kids) {
  std::vector<ObjectId> out;
  if (!kids) return out;
  if (auto one = kids->as_reference()) out.push_back(*one);
  if (const Array* items = kids->as_array()) {
    for (const Object& item : *items) {
      if (auto ref = item.as_reference()) out.push_back(*ref);
    }
  }
  return out;
}

// Walks down from the tree's root to the first page, loading each node on
// the way; the nodes above the page are its ancestors, last one first.
Result<ObjectId> fetch_first_page(ObjectFetcher& fetcher, ObjectId root, std::vector<ObjectId>& ancestors) {
  struct Frame {
    ObjectId node;
    std::vector<ObjectId> kids;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  std::unordered_set<std::uint64_t> visited;
  ObjectId id = root;
  for (std::size_t nodes = 0; nodes < kMaxFirstPageTreeNodes; ++nodes) {
    PV_TRY(node, fetcher.fetch(id));
    if (node && node->dict_of() && visited.insert(id.id).second) {
      const Object* kids = node->dict_get("Kids");
      auto type = node->dict_get_name("Type");
      if (type ? *type == "Page" : kids == nullptr) {
        for (const Frame& f : stack) ancestors.push_back(f.node);
        std::reverse(ancestors.begin(), ancestors.end());
        return id;
      }
      stack.push_back(Frame{id, kid_ids(kids)});
    }
    // The next kid not yet tried, climbing out of nodes that are used up.
    while (!stack.empty() && stack.back().next >= stack.back().kids.size()) stack.pop_back();
    if (stack.empty()) break;
    id = stack.back().kids[stack.back().next++];
  }
  return std::unexpected(PdfError::invalid_structure("no first page found through the page tree"));
}

}  // namespace

Result<LoadedStructure> load_first_page_structure(ByteSpan bytes, const LoadLimits& limits,
                                                  const StreamSource* source) {
  Parser parser(bytes, ParseOptions{.streams = source});
  PV_TRY(version, find_header(parser));
  auto startxref = read_startxref_offset(bytes);
  if (!startxref) return std::unexpected(PdfError::invalid_structure("no startxref"));
  XrefWalk walk{.visited = {*startxref}, .sections = 0, .limits = limits};
  PV_TRY(section, read_xref_section(parser, *startxref, walk));
  if (section.trailer.contains("Encrypt")) {
    return std::unexpected(PdfError::invalid_structure("an encrypted file is read whole"));
  }
  const Object* root = section.trailer.get("Root");
  if (!root || !root->as_reference()) return std::unexpected(PdfError::invalid_structure("no /Root"));
  ObjectFetcher fetcher(bytes, section.entries, limits, source);
  PV_TRY(catalog, fetcher.fetch(*root->as_reference()));
  if (!catalog || !catalog->dict_of()) return std::unexpected(PdfError::invalid_structure("no catalog"));
  const Object* pages = catalog->dict_get("Pages");
  if (!pages || !pages->as_reference()) return std::unexpected(PdfError::invalid_structure("no page tree"));
  std::vector<ObjectId> ancestors;
  PV_TRY(first, fetch_first_page(fetcher, *pages->as_reference(), ancestors));
  // Map nodes stay where they are while others are added.
  PV_CHECK(fetch_closure(fetcher, *catalog, first));
  PV_CHECK(fetch_closure(fetcher, fetcher.objects.at(first), first));
  for (ObjectId node : ancestors) PV_CHECK(fetch_closure(fetcher, fetcher.objects.at(node), first));
  LoadedStructure out;
  out.version = std::move(version);
  out.objects = std::move(fetcher.objects);
  out.trailer = std::move(section.trailer);
  return out;
}

namespace {

// Whether `offset` names `target`, allowing the white space some producers
// leave between the offset they write and the keyword.
bool lands_on(ByteSpan bytes, std::uint64_t offset, std::size_t target) {
  if (offset > target || target - offset > kSectionOffsetSlack) return false;
  for (std::size_t i = static_cast<std::size_t>(offset); i < target; ++i) {
    if (!is_line_blank(bytes[i])) return false;
  }
  return true;
}

// A linearized file's first-page section and the main section its /Prev
// names make up the whole file only until it is updated: an update adds a
// section at the end, and the file's last startxref names that one.
bool is_last_revision(ByteSpan bytes, std::size_t first_page_xref, const Dictionary& first_page_trailer) {
  auto last = read_startxref_offset(bytes);
  if (!last) return false;
  if (lands_on(bytes, *last, first_page_xref)) return true;
  auto main = chain_offset(first_page_trailer, "Prev", bytes.size());
  return main && *main == *last;
}

}  // namespace

Result<LoadedStructure> load_linearized_structure(ByteSpan bytes, const LoadLimits& limits,
                                                  const StreamSource* source) {
  Parser parser(bytes, ParseOptions{.streams = source});
  PV_TRY(version, find_header(parser));
  auto refuse = [](std::string_view why) {
    return std::unexpected(PdfError::invalid_structure(fmt::format("no first-page section to read: {}", why)));
  };
  if (bytes.size() <= 20) return refuse("the file is too short");
  std::string_view window = view_of(bytes.first(std::min(bytes.size(), kLinearizedXrefWindow)));
  std::size_t pos = window.find("xref", 20);
  if (pos == std::string_view::npos) return refuse("no cross-reference table near the start");
  XrefWalk walk{.visited = {pos}, .sections = 0, .limits = limits};
  PV_TRY(section, read_xref_section(parser, pos, walk));
  if (!is_last_revision(bytes, pos, section.trailer)) return refuse("the file was updated after it was linearized");
  // As in the first-page load: decrypting is the full open's work.
  if (section.trailer.contains("Encrypt")) return refuse("an encrypted file is read whole");
  return build_structure(bytes, std::move(section), std::move(version), false, limits, source);
}

Result<LoadedStructure> open_linearized(ByteSpan bytes, const LoadLimits& limits, const StreamSource* source) {
  auto structure = load_linearized_structure(bytes, limits, source);
  if (structure || structure.error().kind == PdfErrorKind::InvalidHeader) return structure;
  return load_structure(bytes, limits, source);
}

}  // namespace parvela::engine
