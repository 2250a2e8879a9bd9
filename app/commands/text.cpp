/*
 * Reads the open document's text and turns it into search hits, layer records, plain text and a
 * listing of drawn items. The commands run their bodies through with_document, while the
 * page-level helpers work on a document or a page reading handed to them. A search folds the query
 * and each page in the same way, finds the query's bytes in the folded page, then goes back
 * through per-byte tables to the glyph boxes and to the unfolded text for the snippet. Extraction
 * of all pages and the text file share document_text but ask different permission checks first.
 * Passes over the whole document make one font cache and hand it to each page.
 */
#include "app/commands/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "app/commands/text_handles.h"
#include "app/lib/shell_helpers.h"
#include "app/lib/unicode_case.h"
#include "engine/content/interpreter.h"
#include "engine/document/content.h"
#include "engine/fonts/encodings.h"
#include "engine/fonts/text_string.h"
#include "engine/render/renderer.h"
#include "engine/syntax/strings.h"
#include "engine/text/page_spans.h"
#include "engine/text/plain_text.h"
#include "platform/system/files.h"

namespace parvela::app {

namespace {

// Text items the drawing listing shows; a page of thousands of strings
// would otherwise bury the images after them.
constexpr std::size_t kMaxListedTextItems = 40;
// Words of the page text a search snippet takes on either side of the
// match.
constexpr std::size_t kSnippetWords = 2;

// ---- Value forms of the drawing listing ----

// The fewest digits that read back as the same double, in plain decimal.
std::string shortest_fixed(double v) {
  // Plain decimal can be long: the largest doubles have 309 digits before the point and the
  // smallest need over 320 places after it. 512 bytes hold either.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc{}) return fmt::format("{}", v);
  return std::string(buf, end);
}

// As a debug list shows a number: at least one fraction digit, exponent
// form for very large and very small magnitudes.
std::string debug_number(double v) {
  // NaN and infinity leave here because the steps below work on digits; NaN would otherwise end up
  // with ".0" behind it.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  const double a = std::abs(v);
  // Zero is kept out of the exponent form, since it too is below 1e-4. So 0 gives "0.0", 0.00005
  // gives "5e-5" and 1e16 gives "1e16".
  if (a != 0 && (a >= 1e16 || a < 1e-4)) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, end);
    const std::size_t e = s.find('e');
    if (ec != std::errc{} || e == std::string::npos) return s;
    std::string exponent = s.substr(e + 1);
    const bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
    // to_chars writes at least two exponent digits, so 0.00005 arrives as "5e-05" and its
    // exponent, now without the sign, as "05". The leading zeros go, but the minimum with size - 1
    // keeps one digit even if all are zeros.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return s.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
  }
  std::string s = shortest_fixed(v);
  // A whole number has no point in its shortest form: 3 becomes "3.0".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string debug_text(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = engine::read_utf8_char(text, pos);
    // The `continue` in each case goes on with the while loop, so an escaped character never
    // reaches the append below.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

std::string matrix_text(const engine::Matrix& m) {
  return fmt::format("[{:.2f},{:.2f},{:.2f},{:.2f},{:.2f},{:.2f}]", m[0], m[1], m[2], m[3], m[4], m[5]);
}

// Shows at most the first five advances. The font size uses the shortest form and the advances the
// debug form, so a size of 12 reads "12" and an advance of 12 reads "12.0".
std::string text_line(const engine::ContentItem::Text& t) {
  std::string widths = "[";
  for (std::size_t i = 0; i < t.advances.size() && i < 5; ++i) {
    if (i > 0) widths += ", ";
    widths += debug_number(t.advances[i]);
  }
  widths += ']';
  return fmt::format("TEXT: {} font={} base={} sz={} rm={} tm={} ctm={} widths={}", debug_text(t.text), t.font_name,
                     t.base_font, shortest_fixed(t.font_size), t.render_mode, matrix_text(t.text_matrix),
                     matrix_text(t.ctm), widths);
}

// Gives the samples by their number and the alpha part by its presence only, so that a large image
// still takes one line.
std::string image_line(const engine::ContentItem::Image& im) {
  return fmt::format("IMAGE: {}x{} mask={} alpha={} data_len={} ctm={}", im.width, im.height, im.is_mask,
                     im.alpha.has_value(), im.samples.size(), matrix_text(im.ctm));
}

// ---- Search ----

struct HitBox {
  // NaN marks a side not yet set. std::fmin and std::fmax return the other operand when one is
  // NaN, so the first box added replaces it without a special case.
  double min_x = std::numeric_limits<double>::quiet_NaN();
  double min_y = min_x, max_x = min_x, max_y = min_x;
  void add(const std::array<double, 4>& b) {
    // The comparisons are negated so that a NaN side fails them as well as an inverted box does.
    // One infinite side would stretch the union without end, so such boxes are left out too.
    if (!(b[0] <= b[2]) || !(b[1] <= b[3]) || !std::isfinite(b[0]) || !std::isfinite(b[1]) || !std::isfinite(b[2]) ||
        !std::isfinite(b[3])) {
      return;
    }
    min_x = std::fmin(min_x, b[0]);
    min_y = std::fmin(min_y, b[1]);
    max_x = std::fmax(max_x, b[2]);
    max_y = std::fmax(max_y, b[3]);
  }
  // Stays false until `add` has accepted a box.
  bool usable() const { return !std::isnan(min_x) && !std::isnan(min_y) && !std::isnan(max_x) && !std::isnan(max_y); }
};

// Testing single bytes works on UTF-8, because these two values never occur inside a longer
// character.
bool parts_words(char c) { return c == ' ' || c == '\n'; }

// The words of `text` from `kSnippetWords` before the one holding byte
// `first` to as many after the one holding byte `last`, within their block
// (the page text parts blocks by an empty line), joined by blanks. Only
// the snippet's own stretch of the text is read.
std::string snippet(std::string_view text, std::size_t first, std::size_t last) {
  // The block starts after the nearest empty line at or before the match, or at the start of the
  // text.
  const std::size_t gap = text.rfind("\n\n", first);
  const std::size_t begin = gap == std::string_view::npos ? 0 : gap + 2;
  const std::size_t end = std::min(text.find("\n\n", last), text.size());
  // `last` may be only the first byte of the match's last character; widening to the end of the
  // word below takes in the rest of it.
  std::size_t lo = std::min(first, end), hi = std::min(last + 1, end);
  while (lo > begin && !parts_words(text[lo - 1])) --lo;
  while (hi < end && !parts_words(text[hi])) ++hi;
  // Each round steps over the blanks and then over one word. It stops at the block's start without
  // moving `lo`, so blanks at the edge are not taken. In "a big red fox ran off now" a match on
  // "fox" starts at byte 10, and two rounds move `lo` to 6 and then to 2. With the two rounds
  // forward the snippet is "big red fox ran off".
  for (std::size_t k = 0; k < kSnippetWords; ++k) {
    std::size_t p = lo;
    while (p > begin && parts_words(text[p - 1])) --p;
    if (p == begin) break;
    while (p > begin && !parts_words(text[p - 1])) --p;
    lo = p;
  }
  for (std::size_t k = 0; k < kSnippetWords; ++k) {
    std::size_t p = hi;
    while (p < end && parts_words(text[p])) ++p;
    if (p == end) break;
    while (p < end && !parts_words(text[p])) ++p;
    hi = p;
  }
  std::string out;
  for (std::size_t at = lo; at < hi; ++at) {
    if (!parts_words(text[at])) {
      // A run of blanks and line breaks becomes one blank, and none is written before the first
      // word.
      out += text[at];
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return std::string(engine::trim_unicode_white_space(out));
}

// Extraction is refused for encrypted files that allow neither copying nor
// extraction for accessibility.
CommandResult<void> extract_gate(const engine::Document& doc) {
  // A value from gate_refusal is the error to hand back; no value means the extraction may go on.
  if (auto refusal = gate_refusal(doc.permissions, Gate::kExtract)) return std::unexpected(std::move(*refusal));
  return {};
}

}  // namespace

std::string lowercase_text(std::string_view utf8) { return unicode_lowercase(utf8); }

// Builds three tables of equal length, one entry per folded byte. "A b" gives the text "ab" with
// sources 0 and 2, so a match found across the blank can still be traced to its place in the page
// text. Any change that adds bytes to `text` must add as many entries to `glyph` and `source`.
FoldedText fold_text(const engine::TracedText& text) {
  FoldedText out;
  out.text.reserve(text.text.size());
  out.glyph.reserve(text.text.size());
  out.source.reserve(text.text.size());
  for (std::size_t at = 0; at < text.text.size();) {
    const std::size_t start = at;
    const auto byte = static_cast<unsigned char>(text.text[at]);
    char32_t c = byte;
    // ASCII needs no decoding, and most of its work ends in the short branch below.
    if (byte < 0x80) {
      ++at;
    } else {
      c = engine::read_utf8_char(text.text, at);
      // Moves on by one byte if the decoder did not, as the loop would otherwise never end.
      if (at == start) at = start + 1;
    }
    if (engine::is_unicode_white_space(c)) continue;
    // A query comes with an empty glyph table, so its bytes all get kNoGlyph here.
    const std::size_t glyph = start < text.glyph.size() ? text.glyph[start] : engine::TracedText::kNoGlyph;
    if (c < 0x80) {
      out.text += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      out.glyph.push_back(glyph);
      out.source.push_back(start);
      continue;
    }
    const std::size_t before = out.text.size();
    // Lower-casing one character alone gives the same result wherever it stands in a word, so
    // query and page agree. The lower-case form may have another byte length than the original,
    // which is why the tables grow by the bytes written and not by those read.
    out.text += lowercase_text(std::string_view(text.text).substr(start, at - start));
    out.glyph.insert(out.glyph.end(), out.text.size() - before, glyph);
    out.source.insert(out.source.end(), out.text.size() - before, start);
  }
  return out;
}

// Only the folded bytes matter for a query, so it is passed without glyphs and the tables are
// dropped.
std::string fold_query(std::string_view query) { return fold_text(engine::TracedText{std::string(query), {}}).text; }

std::vector<std::pair<std::size_t, std::size_t>> find_folded(const FoldedText& text, std::string_view key,
                                                             bool overlapping) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  // An empty key would be found at the same place again and again when matches may not overlap,
  // and the loop would not end.
  if (key.empty()) return out;
  for (std::size_t at = text.text.find(key); at != std::string::npos;) {
    out.emplace_back(at, at + key.size());
    std::size_t next = at + key.size();
    if (overlapping) {
      // The next match may start one character later, not one byte: bytes of the form 10xxxxxx
      // continue a UTF-8 character and are stepped over. The key "aa" in "aaa" gives [0,2) and
      // [1,3) here, but only [0,2) without overlap.
      next = at + 1;
      while (next < text.text.size() && (static_cast<unsigned char>(text.text[next]) & 0xC0) == 0x80) ++next;
    }
    at = text.text.find(key, next);
  }
  return out;
}

std::vector<SearchHit> search_page_reading(std::uint64_t page_index, const engine::PageReading& reading,
                                           std::string_view key) {
  std::vector<SearchHit> hits;
  const FoldedText folded = fold_text(reading.text);
  for (const auto& [begin, end] : find_folded(folded, key, false)) {
    HitBox box;
    for (std::size_t b = begin; b < end; ++b) {
      // A glyph index with no box behind it, as for characters that came from no glyph, adds
      // nothing to the union.
      if (folded.glyph[b] < reading.boxes.size()) box.add(reading.boxes[folded.glyph[b]]);
    }
    // A match for which no glyph gave a proper box has no place on the page to show, so it is
    // dropped.
    if (!box.usable()) continue;
    // The hit carries a corner and a size: a union from (10, 20) to (40, 32) becomes 10, 20, 30,
    // 12. `end - 1` is valid because find_folded never gives an empty range.
    hits.push_back({page_index, snippet(reading.text.text, folded.source[begin], folded.source[end - 1]), box.min_x,
                    box.min_y, box.max_x - box.min_x, box.max_y - box.min_y});
  }
  return hits;
}

std::string document_text(const engine::Document& document) {
  std::string out;
  const std::size_t count = document.page_count();
  const auto fonts = std::make_shared<engine::FontObjectCache>(document);
  for (std::size_t i = 0; i < count; ++i) {
    // The index counts from 0 and the printed number from 1, so the first separator names page 2.
    if (i > 0) out += fmt::format("\n\n--- Page {} ---\n\n", i + 1);
    auto text = engine::page_text(document, i, fonts);
    if (text) {
      out += *text;
    } else {
      out += fmt::format("[Error extracting page {}: {}]", i + 1, text.error().display());
    }
  }
  return out;
}

CommandResult<std::vector<std::string>> draw_command_lines(const engine::Document& document,
                                                           std::uint64_t page_index) {
  const std::vector<engine::ObjectId> pages = document.page_ids();
  if (page_index >= pages.size()) return command_error(ErrorCode::kInvalidArgument, "Invalid page");
  const engine::Object& page = document.object(pages[page_index]);
  const engine::PageGeometry geometry = engine::page_geometry_of(page, document);
  engine::Bytes content;
  // A page without contents leaves `content` empty and is still listed, with its size and totals.
  if (const engine::Object* contents = page.dict_get("Contents")) {
    content = engine::content::page_content_bytes(document, *contents);
  }
  engine::InterpreterContext context(&document, engine::page_resources(document, page));
  const std::vector<engine::ContentItem> items = engine::interpret_with_default_state(context, content);
  std::vector<std::string> lines;
  lines.push_back(fmt::format("PAGE: w={:.1f} h={:.1f} rot={}", geometry.width, geometry.height, geometry.rotate));
  std::size_t texts = 0, images = 0;
  for (const engine::ContentItem& item : items) {
    if (const auto* t = item.get_if<engine::ContentItem::Text>()) {
      // Texts past the limit are neither listed nor counted, so the total shows at most 40 of
      // them; images after them still appear.
      if (texts >= kMaxListedTextItems) continue;
      lines.push_back(text_line(*t));
      ++texts;
    } else if (const auto* im = item.get_if<engine::ContentItem::Image>()) {
      lines.push_back(image_line(*im));
      ++images;
    }
  }
  lines.push_back(fmt::format("TOTAL: {} text commands, {} images", texts, images));
  return lines;
}

CommandResult<std::vector<SearchHit>> search_text(AppState& state, const std::string& query) {
  // An empty needle would match between every two bytes of every page.
  if (engine::trim_unicode_white_space(query).empty()) return empty_search_query();
  // Folded once, before any page is read, and by the same rules as the pages; a key folded
  // otherwise would miss matches.
  const std::string key = fold_query(query);
  return with_document<std::vector<SearchHit>>(state, [&](const engine::Document& doc) {
    std::vector<SearchHit> hits;
    const std::size_t count = doc.page_count();
    const auto fonts = std::make_shared<engine::FontObjectCache>(doc);
    engine::PageReading reading;
    for (std::size_t i = 0; i < count; ++i) {
      // A page that cannot be read gives no hits and does not stop the search. The one reading is
      // filled anew for each page, so it must not be used after a failure.
      if (!engine::read_page_into(doc, i, engine::PageReach::MediaBox, reading, fonts)) continue;
      auto page_hits = search_page_reading(i, reading, key);
      hits.insert(hits.end(), std::make_move_iterator(page_hits.begin()), std::make_move_iterator(page_hits.end()));
    }
    return CommandResult<std::vector<SearchHit>>(std::move(hits));
  });
}

namespace {

// Wraps each record in its outward type, in the same order, or turns the engine's error into a
// command error. The records are taken by value, so they can be moved out.
template <class Named, class T>
CommandResult<std::vector<Named>> named(engine::Result<std::vector<T>> records) {
  if (!records) return std::unexpected(engine_error(records.error()));
  std::vector<Named> out;
  out.reserve(records->size());
  for (T& r : *records) out.push_back(Named{std::move(r)});
  return out;
}

}  // namespace

// The lists carry ids for the generation they are read at; the document
// is locked, so no edit comes between the reading and its generation.
CommandResult<std::vector<NamedTextSpan>> get_text_spans(AppState& state, std::uint64_t page_index) {
  return with_document<std::vector<NamedTextSpan>>(state, [&](const engine::Document& doc) {
    return named<NamedTextSpan>(named_text_spans(doc, page_index, state.edit_generation->load()));
  });
}

CommandResult<std::vector<NamedTextLine>> get_text_lines(AppState& state, std::uint64_t page_index) {
  return with_document<std::vector<NamedTextLine>>(state, [&](const engine::Document& doc) {
    return named<NamedTextLine>(named_text_lines(doc, page_index, state.edit_generation->load()));
  });
}

CommandResult<std::vector<NamedTextBlock>> get_text_blocks(AppState& state, std::uint64_t page_index) {
  return with_document<std::vector<NamedTextBlock>>(state, [&](const engine::Document& doc) {
    return named<NamedTextBlock>(named_text_blocks(doc, page_index, state.edit_generation->load()));
  });
}

CommandResult<std::string> extract_text(AppState& state, std::uint64_t page_index) {
  return with_document<std::string>(state, [&](const engine::Document& doc) -> CommandResult<std::string> {
    if (auto gate = extract_gate(doc); !gate) return std::unexpected(std::move(gate).error());
    return from_engine(engine::page_text(doc, page_index));
  });
}

// A page that cannot be read does not fail this command: its error stands in the text in place of
// the page. extract_text hands such an error back instead.
CommandResult<std::string> extract_all_text(AppState& state) {
  return with_document<std::string>(state, [&](const engine::Document& doc) -> CommandResult<std::string> {
    if (auto gate = extract_gate(doc); !gate) return std::unexpected(std::move(gate).error());
    return document_text(doc);
  });
}

CommandResult<std::uint64_t> save_text_to_file(AppState& state, const std::string& path) {
  return with_document<std::uint64_t>(state, [&](const engine::Document& doc) -> CommandResult<std::uint64_t> {
    // Writing a file asks for the right to copy content out, a different check from the extraction
    // gate, and does so before any text is read.
    if (auto refusal = copy_out_refusal(doc, CopyOut::kContent)) return std::unexpected(std::move(*refusal));
    const std::string text = document_text(doc);
    // Only a view of `text`, which must therefore live until the write returns.
    const engine::ByteSpan bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (auto written = write_user_file(platform::path_from_utf8(path), bytes); !written) {
      return std::unexpected(system_error(written.error(), io_error_to_string(written.error())));
    }
    // Counts UTF-8 bytes, not characters: "é" counts as two.
    return static_cast<std::uint64_t>(text.size());
  });
}

CommandResult<std::vector<std::string>> debug_draw_commands(AppState& state, std::uint64_t page_index) {
  return with_document<std::vector<std::string>>(
      state, [&](const engine::Document& doc) { return draw_command_lines(doc, page_index); });
}

}  // namespace parvela::app
