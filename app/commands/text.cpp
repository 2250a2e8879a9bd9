#include "app/commands/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "app/lib/shell_helpers.h"
#include "app/lib/unicode_case.h"
#include "engine/content/interpreter.h"
#include "engine/document/content.h"
#include "engine/fonts/encodings.h"
#include "engine/fonts/text_string.h"
#include "engine/render/renderer.h"
#include "engine/text/page_spans.h"
#include "engine/text/plain_text.h"

namespace parvela::app {

namespace {

// Text items the drawing listing shows; a page of thousands of strings
// would otherwise bury the images after them.
constexpr std::size_t kMaxListedTextItems = 40;
// Bytes of the page's text a search snippet takes on either side of the
// match, within its block.
constexpr std::size_t kSnippetBytes = 40;

template <class T>
CommandResult<T> engine_result(engine::Result<T> r) {
  if (!r) return std::unexpected(r.error().display());
  return std::move(*r);
}

// ---- Value forms of the drawing listing ----

// The fewest digits that read back as the same double, in plain decimal.
std::string shortest_fixed(double v) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc{}) return fmt::format("{}", v);
  return std::string(buf, end);
}

// As a debug list shows a number: at least one fraction digit, exponent
// form for very large and very small magnitudes.
std::string debug_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  const double a = std::abs(v);
  if (a != 0 && (a >= 1e16 || a < 1e-4)) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, end);
    const std::size_t e = s.find('e');
    if (ec != std::errc{} || e == std::string::npos) return s;
    std::string exponent = s.substr(e + 1);
    const bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return s.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
  }
  std::string s = shortest_fixed(v);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string debug_text(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = engine::read_utf8_char(text, pos);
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

std::string image_line(const engine::ContentItem::Image& im) {
  return fmt::format("IMAGE: {}x{} mask={} alpha={} data_len={} ctm={}", im.width, im.height, im.is_mask,
                     im.alpha.has_value(), im.samples.size(), matrix_text(im.ctm));
}

// ---- Search ----

struct HitBox {
  double min_x = std::numeric_limits<double>::quiet_NaN();
  double min_y = min_x, max_x = min_x, max_y = min_x;
  void add(const engine::GlyphBox& b) {
    min_x = std::fmin(min_x, b.x0);
    min_y = std::fmin(min_y, b.y0);
    max_x = std::fmax(max_x, b.x1);
    max_y = std::fmax(max_y, b.y1);
  }
  bool usable() const { return !std::isnan(min_x) && !std::isnan(min_y) && !std::isnan(max_x) && !std::isnan(max_y); }
};

bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The text around [from, to) in its block, on one line.
std::string snippet(std::string_view text, std::size_t from, std::size_t to) {
  std::size_t lo = from > kSnippetBytes ? from - kSnippetBytes : 0;
  std::size_t hi = std::min(text.size(), to + kSnippetBytes);
  while (lo > 0 && utf8_continuation(text[lo])) --lo;
  while (hi < text.size() && utf8_continuation(text[hi])) ++hi;
  if (const std::size_t gap = text.rfind("\n\n", from); gap != std::string_view::npos && gap + 2 > lo) lo = gap + 2;
  if (const std::size_t gap = text.find("\n\n", to); gap != std::string_view::npos && gap < hi) hi = gap;
  // Whole words: a cut word at either end goes.
  if (lo > 0 && text[lo - 1] != ' ' && text[lo - 1] != '\n') {
    const std::size_t space = text.find_first_of(" \n", lo);
    if (space != std::string_view::npos && space < from) lo = space + 1;
  }
  if (hi < text.size() && text[hi] != ' ' && text[hi] != '\n') {
    const std::size_t space = text.find_last_of(" \n", hi);
    if (space != std::string_view::npos && space >= to) hi = space;
  }
  std::string out(text.substr(lo, hi - lo));
  std::replace(out.begin(), out.end(), '\n', ' ');
  return std::string(engine::trim_unicode_white_space(out));
}

// Extraction is refused for encrypted files that allow neither copying nor
// extraction for accessibility.
CommandResult<void> extract_gate(const engine::Document& doc) {
  if (auto refusal = gate_refusal(doc.permissions, Gate::kExtract)) return std::unexpected(std::move(*refusal));
  return {};
}

}  // namespace

std::string lowercase_text(std::string_view utf8) { return unicode_lowercase(utf8); }

std::vector<SearchHit> search_page_text(std::uint64_t page_index, const engine::ReadText& read,
                                        std::string_view needle) {
  std::vector<SearchHit> hits;
  const std::string& text = read.text;
  if (needle.empty() || text.empty()) return hits;
  // The text lower-cased character by character, each byte knowing where
  // its character starts in the text.
  std::string haystack;
  std::vector<std::size_t> source;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    engine::read_utf8_char(text, pos);
    if (pos == start) ++pos;
    const std::string lower = lowercase_text(std::string_view(text).substr(start, pos - start));
    haystack += lower;
    source.insert(source.end(), lower.size(), start);
  }
  const auto& starts = read.starts;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) {
    const std::size_t from = source[at];
    const std::size_t to = at + needle.size() < haystack.size() ? source[at + needle.size()] : text.size();
    // The glyphs that start inside the match; a match inside one glyph (a
    // ligature's letters) takes that glyph.
    auto first = std::lower_bound(starts.begin(), starts.end(), from);
    auto last = std::lower_bound(first, starts.end(), to);
    if (first == last && first != starts.begin()) last = first--;
    HitBox box;
    for (auto it = first; it != last; ++it) box.add(read.boxes[static_cast<std::size_t>(it - starts.begin())]);
    if (!box.usable()) continue;
    hits.push_back({page_index, snippet(text, from, to), box.min_x, box.min_y, box.max_x - box.min_x,
                    box.max_y - box.min_y});
  }
  return hits;
}

std::string document_text(const engine::Document& document) {
  std::string out;
  const std::size_t count = document.page_count();
  const engine::FontCacheScope fonts(document);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += fmt::format("\n\n--- Page {} ---\n\n", i + 1);
    auto text = engine::page_text(document, i);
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
  if (page_index >= pages.size()) return std::unexpected(std::string("Invalid page"));
  const engine::Object& page = document.object(pages[page_index]);
  const engine::PageGeometry geometry = engine::page_geometry_of(page, document);
  engine::Bytes content;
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

TextSpan span_record(const engine::TextSpan& s) {
  TextSpan r{s.text, s.font_name, s.base_font, s.font_size, s.x, s.y, s.width, s.height, s.raw_x, s.raw_y,
             s.raw_font_size, s.color, s.index, std::nullopt, std::nullopt};
  if (s.source_stream) {
    r.source_stream_id = s.source_stream->id;
    r.source_stream_gen = s.source_stream->gen;
  }
  return r;
}

TextLine line_record(const engine::TextLine& l) {
  TextLine r{l.text, l.font_name, l.base_font, l.font_size, l.x, l.y, l.width, l.height, l.raw_x, l.raw_y,
             l.raw_font_size, l.color, l.line_index, {}};
  for (const engine::TextSpan& s : l.spans) r.spans.push_back(span_record(s));
  return r;
}

TextBlock block_record(const engine::TextBlock& b) {
  return TextBlock{b.text,        b.x,         b.y,         b.width,         b.height,
                   b.raw_x,       b.raw_y,     b.leading,   b.font_size,     b.raw_font_size,
                   b.font_name,   b.base_font, b.color,     b.block_index,   b.line_texts};
}

CommandResult<std::vector<SearchHit>> search_text(AppState& state, const std::string& query) {
  // An empty needle would match between every two bytes of every page.
  if (engine::trim_unicode_white_space(query).empty()) return std::unexpected(std::string(kEmptySearchQuery));
  const std::string needle = lowercase_text(query);
  return with_document<std::vector<SearchHit>>(state, [&](const engine::Document& doc) {
    std::vector<SearchHit> hits;
    for (std::size_t i = 0; i < doc.page_count(); ++i) {
      auto read = engine::page_text_boxes(doc, i);
      if (!read) continue;
      auto page_hits = search_page_text(i, *read, needle);
      hits.insert(hits.end(), std::make_move_iterator(page_hits.begin()), std::make_move_iterator(page_hits.end()));
    }
    return CommandResult<std::vector<SearchHit>>(std::move(hits));
  });
}

CommandResult<std::vector<TextSpan>> get_text_spans(AppState& state, std::uint64_t page_index) {
  return with_document<std::vector<TextSpan>>(state, [&](const engine::Document& doc) -> CommandResult<std::vector<TextSpan>> {
    auto spans = engine_result(engine::page_text_spans(doc, page_index));
    if (!spans) return std::unexpected(std::move(spans).error());
    std::vector<TextSpan> out;
    out.reserve(spans->size());
    for (const auto& s : *spans) out.push_back(span_record(s));
    return out;
  });
}

CommandResult<std::vector<TextLine>> get_text_lines(AppState& state, std::uint64_t page_index) {
  return with_document<std::vector<TextLine>>(state, [&](const engine::Document& doc) -> CommandResult<std::vector<TextLine>> {
    auto lines = engine_result(engine::page_text_lines(doc, page_index));
    if (!lines) return std::unexpected(std::move(lines).error());
    std::vector<TextLine> out;
    out.reserve(lines->size());
    for (const auto& l : *lines) out.push_back(line_record(l));
    return out;
  });
}

CommandResult<std::vector<TextBlock>> get_text_blocks(AppState& state, std::uint64_t page_index) {
  return with_document<std::vector<TextBlock>>(state, [&](const engine::Document& doc) -> CommandResult<std::vector<TextBlock>> {
    auto blocks = engine_result(engine::page_text_blocks(doc, page_index));
    if (!blocks) return std::unexpected(std::move(blocks).error());
    std::vector<TextBlock> out;
    out.reserve(blocks->size());
    for (const auto& b : *blocks) out.push_back(block_record(b));
    return out;
  });
}

CommandResult<std::string> extract_text(AppState& state, std::uint64_t page_index) {
  return with_document<std::string>(state, [&](const engine::Document& doc) -> CommandResult<std::string> {
    if (auto gate = extract_gate(doc); !gate) return std::unexpected(std::move(gate).error());
    return engine_result(engine::page_text(doc, page_index));
  });
}

CommandResult<std::string> extract_all_text(AppState& state) {
  return with_document<std::string>(state, [&](const engine::Document& doc) -> CommandResult<std::string> {
    if (auto gate = extract_gate(doc); !gate) return std::unexpected(std::move(gate).error());
    return document_text(doc);
  });
}

CommandResult<std::uint64_t> save_text_to_file(AppState& state, const std::string& path) {
  return with_document<std::uint64_t>(state, [&](const engine::Document& doc) -> CommandResult<std::uint64_t> {
    if (auto refusal = copy_out_refusal(doc, CopyOut::kContent)) return std::unexpected(std::move(*refusal));
    const std::string text = document_text(doc);
    const engine::ByteSpan bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (auto written = write_user_file(std::filesystem::path(path), bytes); !written) {
      return std::unexpected(io_error_to_string(written.error()));
    }
    return static_cast<std::uint64_t>(text.size());
  });
}

CommandResult<std::vector<std::string>> debug_draw_commands(AppState& state, std::uint64_t page_index) {
  return with_document<std::vector<std::string>>(
      state, [&](const engine::Document& doc) { return draw_command_lines(doc, page_index); });
}

}  // namespace parvela::app
