#include "engine/document/repair.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/document/xref_internal.h"
#include "engine/syntax/log.h"

namespace parvela::engine {

using namespace xref_internal;

namespace {

// Repair tries at most this many candidate tables and cross-reference
// streams, newest first. A real file has one per incremental update.
constexpr std::size_t kMaxRepairAttempts = 64;
// A cross-reference stream's dictionary names /XRef well within this many
// bytes of its header; the repair looks no further before parsing a candidate.
constexpr std::size_t kXrefStreamProbeWindow = 65536;

// Classic tables, newest first: the last table in the file belongs to the
// newest revision and chains to the older ones.
// A section found by the repair, and where it lies in the file.
struct RepairedSection {
  XrefSection section;
  std::size_t offset;
};

std::optional<RepairedSection> repair_from_tables(Parser& parser, const LoadLimits& limits) {
  ByteSpan bytes = parser.input();
  std::vector<std::size_t> candidates;
  for (std::size_t pos : find_all(view_of(bytes), "xref")) {
    if (pos == 0 || is_line_blank(bytes[pos - 1])) candidates.push_back(pos);
  }
  std::size_t attempts = 0;
  for (auto it = candidates.rbegin(); it != candidates.rend() && attempts < kMaxRepairAttempts; ++it, ++attempts) {
    XrefWalk walk{.visited = {*it}, .sections = 1, .limits = limits};
    parser.set_position(*it);
    auto section = parse_xref_table(parser, walk);
    if (section) return RepairedSection{std::move(*section), *it};
  }
  return std::nullopt;
}

bool near_xref_marker(ByteSpan bytes, std::size_t offset, std::size_t next_header) {
  std::size_t end = std::min({bytes.size(), next_header, offset + kXrefStreamProbeWindow});
  if (end <= offset) return false;
  return view_of(bytes.subspan(offset, end - offset)).find("/XRef") != std::string_view::npos;
}

// Cross-reference streams, newest first, for files without any trailer.
std::optional<RepairedSection> repair_from_streams(Parser& parser, const std::vector<XrefEntry>& headers,
                                                   const LoadLimits& limits) {
  ByteSpan bytes = parser.input();
  std::size_t attempts = 0;
  for (std::size_t i = headers.size(); i-- > 0 && attempts < kMaxRepairAttempts;) {
    std::size_t offset = static_cast<std::size_t>(headers[i].offset);
    std::size_t next = i + 1 < headers.size() ? static_cast<std::size_t>(headers[i + 1].offset) : bytes.size();
    if (next <= offset) next = bytes.size();
    if (!near_xref_marker(bytes, offset, next)) continue;
    ++attempts;
    parser.set_position(offset);
    parser.skip_whitespace_and_comments();
    auto obj = parser.parse_indirect_object();
    if (!obj || !obj->object.as_stream()) continue;
    auto type = obj->object.dict_get_name("Type");
    if (!type || *type != "XRef") continue;
    parser.set_position(offset);
    XrefWalk walk{.visited = {offset}, .sections = 1, .limits = limits};
    auto section = parse_xref_stream(parser, walk);
    if (section) return RepairedSection{std::move(*section), offset};
  }
  return std::nullopt;
}

// The last trailer dictionary in the file that parses. Searched from the end,
// so a file full of broken "trailer" keywords costs a bounded number of
// parses.
std::optional<Dictionary> last_trailer(Parser& parser) {
  std::vector<std::size_t> found = find_all(view_of(parser.input()), "trailer");
  std::size_t attempts = 0;
  for (auto it = found.rbegin(); it != found.rend() && attempts < kMaxRepairAttempts; ++it, ++attempts) {
    parser.set_position(*it + 7);
    parser.skip_whitespace_and_comments();
    auto obj = parser.parse_object(0);
    if (obj && obj->as_dictionary()) return std::move(*obj->as_dictionary_mut());
  }
  return std::nullopt;
}

}  // namespace

namespace {

std::vector<XrefEntry> header_entries(ByteSpan bytes) {
  std::vector<XrefEntry> out;
  for (std::size_t pos : find_all(view_of(bytes), " obj")) {
    auto h = find_object_header(bytes, pos);
    if (!h) continue;
    out.push_back(XrefEntry{.id = h->id, .offset = h->offset, .gen = h->gen, .index = h->gen, .kind = XrefKind::InUse});
  }
  return out;
}

// Objects written after the newest readable section belong to a later
// update whose own section is lost (a cut-off or half-written save); the last
// definition in the file wins, so they are listed after the section's
// entries.
XrefSection with_later_objects(RepairedSection found, const std::vector<XrefEntry>& headers) {
  for (const XrefEntry& h : headers) {
    if (h.offset > found.offset) found.section.entries.push_back(h);
  }
  return std::move(found.section);
}

// True when "id gen obj" starts at `offset` (white space before it allowed).
bool header_at(ByteSpan bytes, const XrefEntry& entry) {
  Parser parser(bytes);
  parser.set_position(static_cast<std::size_t>(std::min<std::uint64_t>(entry.offset, bytes.size())));
  parser.skip_whitespace();
  auto id = parser.read_unsigned();
  if (!id || *id != entry.id) return false;
  parser.skip_whitespace();
  auto gen = parser.read_unsigned();
  if (!gen) return false;
  parser.skip_whitespace();
  return parser.expect_keyword("obj").has_value();
}

// A table found during repair can be one whose offsets no longer fit the
// file (bytes were cut out or inserted after it was written). Entries that do
// not point at their object take the offset where the scan found it.
XrefSection with_checked_offsets(XrefSection section, ByteSpan bytes, const std::vector<XrefEntry>& headers) {
  std::map<std::uint64_t, const XrefEntry*> found;
  for (const XrefEntry& h : headers) found[h.id] = &h;  // the last definition wins
  std::size_t moved = 0;
  for (XrefEntry& e : section.entries) {
    if (e.kind != XrefKind::InUse || header_at(bytes, e)) continue;
    auto it = found.find(e.id);
    if (it == found.end()) continue;
    e = *it->second;
    ++moved;
  }
  if (moved > 0) log::warn(log::kParser, fmt::format("{} table entries did not point at their objects", moved));
  return section;
}

}  // namespace

Result<XrefSection> repair_scan(Parser& parser, const LoadLimits& limits) {
  ByteSpan bytes = parser.input();
  std::vector<XrefEntry> headers = header_entries(bytes);
  if (auto found = repair_from_tables(parser, limits)) {
    return with_checked_offsets(with_later_objects(std::move(*found), headers), bytes, headers);
  }
  std::optional<Dictionary> trailer = last_trailer(parser);
  if (trailer) {
    if (headers.empty()) return std::unexpected(PdfError::invalid_structure("No objects found during repair"));
    return XrefSection{std::move(headers), std::move(*trailer)};
  }
  if (auto found = repair_from_streams(parser, headers, limits)) return with_later_objects(std::move(*found), headers);
  if (headers.empty()) {
    return std::unexpected(PdfError::invalid_structure("Could not find trailer dictionary during repair"));
  }
  // A file cut off before its trailer still holds its objects; the catalog
  // is then found by its /Type.
  log::warn(log::kParser, "No trailer dictionary found during repair; continuing with the objects alone");
  return XrefSection{std::move(headers), Dictionary{}};
}

}  // namespace parvela::engine
