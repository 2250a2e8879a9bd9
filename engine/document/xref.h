// The loading half of the parser module: cross-reference tables and streams,
// trailers and their /Prev chains, object streams. The repair scan is in
// repair.h, the first-page loads in first_page.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"
#include "engine/syntax/object_map.h"
#include "engine/syntax/parser.h"

namespace parvela::engine {

// Bounds on what a file may make the loader do. Tests shrink them.
struct LoadLimits {
  // Sections reached through /Prev and /XRefStm, counting the first. Real
  // files with thousands of incremental updates do not exist; a longer chain
  // is a loop through distinct offsets or an attack on the stack.
  std::size_t max_xref_sections = 1024;
  // Entries of one cross-reference section. Far above the object count of
  // any real file, low enough that the entry list stays a few hundred MB.
  std::size_t max_xref_entries = 10'000'000;
  // Members of one object stream.
  std::size_t max_object_stream_members = 1'000'000;
};

// "%PDF-" (and "/Linearized") must lie within the first this many bytes.
inline constexpr std::size_t kPdfHeaderWindow = 4096;

enum class XrefKind : std::uint8_t { Free, InUse, Compressed };

// 24 bytes: a large file lists millions of these while it loads.
struct XrefEntry {
  std::uint64_t id = 0;
  // In use: byte offset. Compressed: the object-stream number.
  std::uint64_t offset = 0;
  // The generation the object is keyed by (0 for a compressed entry).
  std::uint16_t gen = 0;
  // Free or in use: the generation. Compressed: index within the stream.
  std::uint16_t index = 0;
  XrefKind kind = XrefKind::Free;
  bool operator==(const XrefEntry&) const = default;
};
static_assert(sizeof(XrefEntry) == 24);

// The entries of a section and of everything it chains to, oldest first, and
// the trailer of the section itself.
struct XrefSection {
  std::vector<XrefEntry> entries;
  Dictionary trailer;
};

struct LinearizationInfo {
  std::optional<ObjectId> first_page;
  std::optional<std::uint32_t> o;
  std::optional<std::uint32_t> e;
  std::optional<std::uint32_t> n;
  std::optional<std::uint32_t> h;
  double version = 1.0;
  bool operator==(const LinearizationInfo&) const = default;
};

struct LoadedStructure {
  std::optional<LinearizationInfo> linearization;
  std::string version;
  ObjectMap objects;
  Dictionary trailer;
  // Encrypted files only: the compressed entries that could not be unpacked
  // yet, because their object streams are still encrypted. Their streams are
  // kept in `objects` with their data as stored; the security handler runs
  // expand_object_streams with these after decrypting.
  std::vector<XrefEntry> compressed_entries;
  // The /Type /Page objects in the order they lie in the file; the pages of
  // a document whose page tree is broken.
  std::vector<ObjectId> page_objects;
  // The cross-reference data did not describe the file: it was rebuilt by
  // the repair scan, or gaps were filled from the file's object headers.
  bool repaired = false;
};

// The set of section offsets already read; guards each chain walk.
struct XrefWalk {
  std::set<std::uint64_t> visited;
  std::size_t sections = 0;
  LoadLimits limits;
};

// `source`, when given, is where the streams read keep their data (a view
// of `bytes` and the document's decode budget).
Result<LoadedStructure> load_structure(ByteSpan bytes, const LoadLimits& limits = {},
                                       const StreamSource* source = nullptr);

// The version after "%PDF-"; the parser is left at the end of that line.
Result<std::string> find_header(Parser& parser);

Result<XrefSection> read_xref_section(Parser& parser, std::uint64_t offset, XrefWalk& walk);
Result<XrefSection> parse_xref_table(Parser& parser, XrefWalk& walk);
Result<XrefSection> parse_xref_stream(Parser& parser, XrefWalk& walk);

// Loads every in-use entry, a later entry replacing an earlier one. Never
// fails: objects that do not parse are logged and passed over.
ObjectMap load_objects(ByteSpan bytes, const std::vector<XrefEntry>& entries, ParseOptions options = {});
// Removes the objects whose newest entry marks their number free: an update
// that deleted an object (redacted content among them) must not bring it back.
void drop_freed_objects(const std::vector<XrefEntry>& entries, ObjectMap& objects);
// Adds the members of object streams. Streams that still carry a filter are
// decoded first, so this also serves after decryption.
void expand_object_streams(const std::vector<XrefEntry>& entries, ObjectMap& objects,
                           const LoadLimits& limits = {}, const StreamSource* source = nullptr);

struct ObjectHeader {
  std::uint64_t id = 0;
  std::uint16_t gen = 0;
  std::size_t offset = 0;  // of the object number's first digit
};
// Reads the "n g" in front of the " obj" at `position`.
std::optional<ObjectHeader> find_object_header(ByteSpan bytes, std::size_t position);
std::vector<std::uint64_t> parse_object_stream_header(std::string_view text);

std::optional<LinearizationInfo> read_linearization(const ObjectMap& objects);

}  // namespace parvela::engine
