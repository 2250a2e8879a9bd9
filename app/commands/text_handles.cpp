/*
 * Gives the spans, lines and blocks of a page handles that a later command can send back, and
 * finds the record again from such a handle. A handle holds the record's kind, its place in the
 * list, the page, the generation and a digest of its text. Nothing is stored between calls: a
 * lookup rebuilds the same list from the document and checks the handle against it, so naming and
 * finding must build their lists in the same way. Lines are grouped from spans and blocks from
 * lines, and each lookup first rejects a handle that can't fit before it pays for reading the
 * page.
 */
#include "app/commands/text_handles.h"

#include <charconv>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/commands/state.h"
#include "engine/text/page_spans.h"
#include "engine/text/text_layout.h"

namespace parvela::app {

namespace {

// The value of each kind is the letter that opens its handles. `make_id` writes it by a cast and
// `parse_id` reads it in a switch, so a new kind needs a case there too.
enum class Kind : char { kSpan = 's', kLine = 'l', kBlock = 'b' };

// FNV-1a over the record's kind and text: a handle made for another record
// (or none of ours) does not pass for this one even where the lists of two
// states happen to have a record at the same place.
std::uint32_t digest(Kind kind, std::string_view text) {
  // The arithmetic is on 32 unsigned bits and wraps by definition. The kind goes in first, so a
  // span and a line with the same text get different digests.
  std::uint32_t h = 2166136261u;
  const auto add = [&](unsigned char c) {
    h ^= c;
    h *= 16777619u;
  };
  add(static_cast<unsigned char>(kind));
  // The cast keeps bytes above 127 positive; a sign-extended one would disturb the upper bits of
  // `h` as well.
  for (char c : text) add(static_cast<unsigned char>(c));
  return h;
}

// Span 3 with text "a" on page 0 at generation 7 becomes "s3.p0.g7.38520459". The digest is padded
// to eight digits, a width `parse_id` insists on. The index keeps records with equal text apart.
std::string make_id(Kind kind, std::size_t index, std::uint64_t page, std::uint64_t generation,
                    std::string_view text) {
  return fmt::format("{}{}.p{}.g{}.{:08x}", static_cast<char>(kind), index, page, generation, digest(kind, text));
}

struct ParsedId {
  Kind kind = Kind::kSpan;
  std::size_t index = 0;
  std::uint64_t page = 0;
  std::uint64_t generation = 0;
  std::uint32_t digest = 0;
};

// Reads an unsigned number of `base` at `at`, moving past it.
template <class T>
bool read_number(std::string_view text, std::size_t& at, T& out, int base = 10) {
  // `from_chars` takes no leading space or plus sign and, for unsigned types, no minus. A number
  // too large for `T` fails instead of wrapping, and `at` moves only on success.
  const char* begin = text.data() + at;
  const char* end = text.data() + text.size();
  const auto [next, ec] = std::from_chars(begin, end, out, base);
  if (ec != std::errc{} || next == begin) return false;
  at += static_cast<std::size_t>(next - begin);
  return true;
}

bool read_mark(std::string_view text, std::size_t& at, std::string_view mark) {
  // `at` never passes the end of the text, which `substr` would answer with an exception; at the
  // very end it yields an empty view and the mark doesn't match.
  if (text.substr(at, mark.size()) != mark) return false;
  at += mark.size();
  return true;
}

std::optional<ParsedId> parse_id(std::string_view id) {
  // The longest handle `make_id` can write has 74 characters: a letter, three numbers of up to 20
  // digits, five characters of marks and eight of digest.
  if (id.empty() || id.size() > 80) return std::nullopt;
  ParsedId out;
  switch (id.front()) {
    case 's': out.kind = Kind::kSpan; break;
    case 'l': out.kind = Kind::kLine; break;
    case 'b': out.kind = Kind::kBlock; break;
    default: return std::nullopt;
  }
  std::size_t at = 1;
  // The tests run left to right, each reading on from where the last one stopped. The length test
  // leaves exactly eight characters for the digest, and the final test rejects a tail in which
  // only the first few are hex digits.
  if (!read_number(id, at, out.index) || !read_mark(id, at, ".p") || !read_number(id, at, out.page) ||
      !read_mark(id, at, ".g") || !read_number(id, at, out.generation) || !read_mark(id, at, ".") ||
      id.size() - at != 8 || !read_number(id, at, out.digest, 16) || at != id.size()) {
    return std::nullopt;
  }
  return out;
}

// The place in its list of the record `id` names, when it names a record
// of `kind` on this page and generation; the record's text is checked by
// the caller through `text_at`.
template <class TextAt>
std::optional<std::size_t> place_of(std::string_view id, Kind kind, std::uint64_t page, std::uint64_t generation,
                                    std::size_t count, TextAt text_at) {
  const auto parsed = parse_id(id);
  // The bound on the index must come before the digest, since `text_at` reads the list at that
  // index without a check of its own.
  if (!parsed || parsed->kind != kind || parsed->page != page || parsed->generation != generation ||
      parsed->index >= count || parsed->digest != digest(kind, text_at(parsed->index))) {
    return std::nullopt;
  }
  return parsed->index;
}

void name_spans(std::vector<TextSpan>& spans, std::uint64_t page, std::uint64_t generation) {
  for (std::size_t i = 0; i < spans.size(); ++i) spans[i].id = make_id(Kind::kSpan, i, page, generation, spans[i].text);
}

std::vector<TextLine> lines_of(std::vector<TextSpan> spans, std::uint64_t page, std::uint64_t generation) {
  std::vector<TextLine> lines = engine::group_spans_into_lines(std::move(spans));
  // Lines are numbered after grouping, so the index is the line's place in the grouped list and
  // not that of its first span.
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i].id = make_id(Kind::kLine, i, page, generation, lines[i].text);
  return lines;
}

// Whether `id` can name a record of `kind` on this page and generation,
// decided before the page is read.
bool may_name(std::string_view id, Kind kind, std::uint64_t page, std::uint64_t generation) {
  // The index and digest are left out here because judging them takes the list itself; `place_of`
  // checks them later.
  const auto parsed = parse_id(id);
  return parsed && parsed->kind == kind && parsed->page == page && parsed->generation == generation;
}

}  // namespace

// One answer serves for a malformed handle, another page or generation, and a text that no longer
// matches.
std::unexpected<CommandError> stale_text_handle() {
  return command_error(ErrorCode::kStale, std::string(kStaleTextHandle));
}

engine::Result<std::vector<TextSpan>> named_text_spans(const engine::Document& doc, std::uint64_t page_index,
                                                       std::uint64_t generation) {
  PV_TRY(spans, engine::page_text_spans(doc, page_index));
  name_spans(spans, page_index, generation);
  return spans;
}

engine::Result<std::vector<TextLine>> named_text_lines(const engine::Document& doc, std::uint64_t page_index,
                                                       std::uint64_t generation) {
  PV_TRY(spans, named_text_spans(doc, page_index, generation));
  return lines_of(std::move(spans), page_index, generation);
}

engine::Result<std::vector<TextBlock>> named_text_blocks(const engine::Document& doc, std::uint64_t page_index,
                                                         std::uint64_t generation) {
  PV_TRY(lines, named_text_lines(doc, page_index, generation));
  std::vector<TextBlock> blocks = engine::group_lines_into_blocks(std::move(lines));
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    blocks[i].id = make_id(Kind::kBlock, i, page_index, generation, blocks[i].text);
  }
  return blocks;
}

CommandResult<TextSpan> find_text_span(const engine::Document& doc, std::uint64_t page_index,
                                       std::uint64_t generation, std::string_view id) {
  if (!may_name(id, Kind::kSpan, page_index, generation)) return stale_text_handle();
  auto spans = named_text_spans(doc, page_index, generation);
  // A page that can't be read is reported as the engine's error, not as a stale handle.
  if (!spans) return std::unexpected(engine_error(spans.error()));
  const auto at = place_of(id, Kind::kSpan, page_index, generation, spans->size(),
                           [&](std::size_t i) -> std::string_view { return (*spans)[i].text; });
  if (!at) return stale_text_handle();
  return std::move((*spans)[*at]);
}

// Reads the page once for all the handles and returns the lines in the order of `ids`. One handle
// that doesn't fit fails the whole request, with no partial list.
CommandResult<std::vector<TextLine>> find_text_lines(const engine::Document& doc, std::uint64_t page_index,
                                                     std::uint64_t generation, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    if (!may_name(id, Kind::kLine, page_index, generation)) return stale_text_handle();
  }
  auto lines = named_text_lines(doc, page_index, generation);
  if (!lines) return std::unexpected(engine_error(lines.error()));
  std::vector<TextLine> found;
  for (const std::string& id : ids) {
    const auto at = place_of(id, Kind::kLine, page_index, generation, lines->size(),
                             [&](std::size_t i) -> std::string_view { return (*lines)[i].text; });
    if (!at) return stale_text_handle();
    // Copied, not moved: the same handle may occur twice in `ids`, and its text is needed again
    // for the second digest.
    found.push_back((*lines)[*at]);
  }
  return found;
}

CommandResult<TextBlock> find_text_block(const engine::Document& doc, std::uint64_t page_index,
                                         std::uint64_t generation, std::string_view id) {
  if (!may_name(id, Kind::kBlock, page_index, generation)) return stale_text_handle();
  auto blocks = named_text_blocks(doc, page_index, generation);
  if (!blocks) return std::unexpected(engine_error(blocks.error()));
  const auto at = place_of(id, Kind::kBlock, page_index, generation, blocks->size(),
                           [&](std::size_t i) -> std::string_view { return (*blocks)[i].text; });
  if (!at) return stale_text_handle();
  // The list is local and about to go, so the block can be moved out of it.
  return std::move((*blocks)[*at]);
}

}  // namespace parvela::app
