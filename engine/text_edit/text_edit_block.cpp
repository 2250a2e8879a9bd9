// Replacing a paragraph block: the changed old lines are taken off the page
// and the new text is written where the block stood, wrapped to its width
// (reflow) or line for line (fit).
#include <algorithm>
#include <cmath>

#include "engine/content/interpreter.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/fonts/fonts.h"
#include "engine/redaction/redaction.h"
#include "engine/render/renderer.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/strings.h"
#include "engine/text/text_codecs.h"
#include "engine/text/text_measure.h"
#include "engine/text/text_reading.h"
#include "engine/text_edit/text_edit_ops.h"

namespace parvela::engine::text_edit {

namespace {

// Line distance per unit of font size, used where an edit or block gives a leading of 0.1 or less:
// size 10 gives 12.
constexpr double kLeadingFactor = 1.2;
// Width kept free at the right edge of the page: on a page 612 wide, text starting at x 72 gets at
// most 612 - 72 - 36 = 504.
constexpr double kRightMargin = 36;
// A line whose raw and page origins differ by more than this on either axis counts as drawn
// through a moved or scaled space.
constexpr double kDisplaced = 0.25;

bool blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

// One old line as found on the page. `raw_x`, `raw_y` are what the removal calls are given; `x`,
// `y` are the start of its baseline on the page, used for writing when the two spaces differ.
// `rects` holds boxes for invisible runs only.
struct EditSegment {
  std::vector<std::string> run_texts;
  std::vector<AreaBox> rects;
  double raw_x = 0, raw_y = 0;
  double x = 0, y = 0;
};

// Negative, in thousandths of the font size. Fonts without standard metrics get -207, close to the
// 0.21 that other baseline estimates here use.
double descent_of(std::string_view base_font) {
  if (const Standard14Metrics* m = standard14_metrics(base_font)) return m->descent;
  return -207;
}

// Takes the first page line with exactly this text that is not yet in `used`, and marks it, so two
// equal old lines find two different page lines. Gives none for a blank line or one not found.
std::optional<EditSegment> build_edit_segment(const std::string& old_line, const std::vector<TextLine>& lines,
                                              std::vector<bool>& used, const std::vector<TextSpan>& runs) {
  if (blank(old_line)) return std::nullopt;
  std::size_t index = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!used[i] && lines[i].text == old_line) {
      index = i;
      break;
    }
  }
  if (index == lines.size()) return std::nullopt;
  used[index] = true;
  const TextLine& line = lines[index];
  EditSegment seg;
  for (const TextSpan& s : runs) {
    // A run belongs to the line if its y is within half its font size (6 units at size 12) and it
    // starts inside the line's extent, with 1 unit of slack at each end.
    if (std::fabs(s.y - line.y) < 0.5 * std::max(s.font_size, 1.0) && s.x >= line.x - 1 &&
        s.x <= line.x + line.width + 1) {
      seg.run_texts.push_back(s.text);
      if (s.invisible) {
        const double c = std::max(s.height, 1.0);
        // Padded in proportion to the run height: a height of 10 adds 1 at each side, 0.8 below
        // and 2.2 above.
        seg.rects.push_back({s.x - 0.1 * c, s.y - 0.08 * c, s.x + s.width + 0.1 * c, s.y + s.height + 0.22 * c});
      }
    }
  }
  seg.raw_x = line.raw_x;
  seg.raw_y = line.raw_y;
  if (line.spans.empty()) {
    seg.x = line.x;
    seg.y = line.y + 0.21 * line.font_size;
  } else {
    const TextSpan* first = &line.spans.front();
    for (const TextSpan& s : line.spans) {
      // Prefers the span that starts at the line's raw origin, so that `x`, `y` and `raw_x`,
      // `raw_y` describe the same point; otherwise the first span stands.
      if (std::fabs(s.raw_x - line.raw_x) <= 1e-6 && std::fabs(s.raw_y - line.raw_y) <= 1e-6) {
        first = &s;
        break;
      }
    }
    seg.x = first->x;
    // The span's y is the bottom of its box, so the descent is added to reach the baseline: -207
    // at size 10 raises it by 2.07.
    seg.y = first->y + (-descent_of(first->base_font) / 1000) * first->font_size;
  }
  return seg;
}

// Gives at least one piece: an empty text is one empty piece, and a newline at the end leaves an
// empty piece after it.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    out.emplace_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string join_text(const std::vector<std::string>& parts, std::string_view glue) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += glue;
    out += parts[i];
  }
  return out;
}

// The old lines, from the first, that a paragraph's new text still begins
// with, read as the paragraph editor shows them (join_broken_lines), and
// how much of the new text they make. The last line is never kept: text
// added at the end fills it first.
struct KeptLines {
  std::size_t count = 0;
  // In bytes, including the space that joins the last kept line to what follows, so cutting here
  // leaves the text that must be wrapped.
  std::size_t length = 0;
};

// Joins one more old line at each step and tests the whole joined head against the text, so the
// first difference ends the search and the last head that matched is the result.
KeptLines kept_leading_lines(const std::vector<std::string>& old_lines, std::string_view text) {
  KeptLines kept;
  std::vector<std::string> prefix;
  for (std::size_t i = 0; i + 1 < old_lines.size(); ++i) {
    const std::string_view line = trim_unicode_white_space(old_lines[i]);
    if (line.empty()) break;
    prefix.emplace_back(line);
    const bool broken = ends_hyphenated(line);
    std::string head = join_broken_lines(prefix);
    if (broken) {
      // The word goes on without its hyphen in the joined text: "exam-" must match the start of
      // "example".
      head.pop_back();
    } else {
      // The space makes the line end at a word end: "the cat" does not match "the cattle". It also
      // means a line that ends the text exactly is not kept.
      head += ' ';
    }
    if (!text.starts_with(head)) break;
    // A broken word must still go on where the next line starts.
    if (broken && (text.size() == head.size() || text[head.size()] == ' ')) break;
    kept = {i + 1, head.size()};
  }
  return kept;
}

// Where the first line of a paragraph starts, and where the others do (the
// first may be indented), from the located old lines; `x` for what none
// says.
std::pair<double, double> line_starts(const std::vector<std::optional<EditSegment>>& segments, bool page_space,
                                      double x) {
  const auto start_of = [&](const EditSegment& g) { return page_space ? g.x : g.raw_x; };
  // `body` is the first located line after the first one. Starts of 90 and 72 give {90, 72}; with
  // only one of them known, both results take it.
  std::optional<double> first, body;
  if (!segments.empty() && segments[0]) first = start_of(*segments[0]);
  for (std::size_t i = 1; i < segments.size() && !body; ++i) {
    if (segments[i]) body = start_of(*segments[i]);
  }
  const double first_x = first.value_or(body.value_or(x));
  return {first_x, body.value_or(first_x)};
}

// Greedy lines of the text: the first at most `first_width` wide, the
// others `width`.
std::vector<std::string> wrap_paragraph(const PageFontTable& fonts, std::string_view font_name,
                                        std::string_view base_font, double size, std::string_view text,
                                        double first_width, double width) {
  // Only the front line of this first pass is kept if the widths differ; the remaining lines are
  // joined again with spaces and wrapped to `width`.
  std::vector<std::string> lines = wrap_text_for_font(fonts, font_name, base_font, size, text, first_width);
  if (lines.size() < 2 || std::fabs(first_width - width) < 1e-9) return lines;
  std::vector<std::string> rest(lines.begin() + 1, lines.end());
  std::vector<std::string> out{std::move(lines.front())};
  for (std::string& line : wrap_text_for_font(fonts, font_name, base_font, size, join_text(rest, " "), width)) {
    out.push_back(std::move(line));
  }
  return out;
}

// Nothing of the block could be removed: a white box covers it and the new
// text is written over it.
Result<std::uint64_t> cover_block(Document& document, const EditServices& services, std::size_t page_index,
                                  const BlockEdit& edit, const std::string& old_text, double L) {
  const std::vector<ObjectId> pages = document.page_ids();
  if (page_index >= pages.size()) return std::unexpected(PdfError::page_index(page_index, pages.size()));
  const ObjectId page = pages[page_index];
  if (document.object_opt(page) == nullptr) return std::unexpected(PdfError::object_not_found(page));
  PageFontTable fonts = font_table(page_font_cache(document, page_index));
  // Found by its exact text; the first match is taken. Without a match the geometry comes from the
  // edit itself.
  std::optional<TextBlock> block;
  if (auto spans = page_text_spans(document, page_index)) {
    for (TextBlock& b : group_lines_into_blocks(group_spans_into_lines(*spans))) {
      if (b.text == old_text) {
        block = std::move(b);
        break;
      }
    }
  }
  double S1 = edit.font_size, L1 = L, w = 1, h = 0, Y = 0, B = 0, X = 0;
  if (block) {
    const double b = static_cast<double>(std::max<std::size_t>(block->line_texts.size(), 1));
    S1 = block->font_size > 0.1 ? block->font_size : edit.font_size;
    L1 = block->leading > 0.1 ? block->leading : kLeadingFactor * S1;
    w = std::max({block->width, edit.block_width, 1.0});
    h = std::max({block->height, L1 * b, S1});
    // The first baseline, counted up from the bottom of the block: y 100, size 10, leading 12 and
    // 3 lines give 100 + 2.1 + 24 = 126.1.
    Y = block->y + 0.21 * S1 + (b - 1) * L1;
    B = block->y - 0.25 * S1;
    X = block->x;
  } else {
    const double b = static_cast<double>(std::max<std::size_t>(edit.old_lines.size(), 1));
    w = edit.block_width > 1 ? edit.block_width : 1;
    h = L1 * b + 0.25 * S1;
    Y = edit.raw_y;
    // Here the edit's y is already the first baseline, so the bottom is counted down: y 126, 3
    // lines, leading 12 and size 10 give 126 - 24 - 2.5 = 99.5.
    B = edit.raw_y - (b - 1) * L1 - 0.25 * S1;
    X = edit.raw_x;
  }
  const std::vector<std::string> lines =
      wrap_text_to_width(edit.base_font.empty() ? "Helvetica" : edit.base_font, S1, edit.new_text, w);
  const double q = 0.15 * S1;
  ContentWriter content(NumberFormat::snapped(4));
  // The box is painted first in the same content, so the new lines come out on top of it. It
  // reaches `q` past the block on each side.
  content.save().fill_rgb(1, 1, 1).rect(X - q, B - q, w + 2 * q, h + 2 * q).fill();
  content.fill_rgb(edit.color[0], edit.color[1], edit.color[2]);
  bool helvetica = false;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    // A blank line writes nothing, but `j` still counts it, so the lines after it keep their
    // distance.
    if (blank(lines[j])) continue;
    PV_TRY(chosen, choose_show_font(document, services, page_index, lines[j], edit.font_name, fonts));
    helvetica = helvetica || chosen.helvetica;
    content.begin_text().render_mode(0).font(chosen.resource, S1);
    content.text_matrix(1, 0, 0, 1, X, Y - static_cast<double>(j) * L1);
    content.operand(chosen.operand).op(show_operator_for(chosen.operand)).end_text();
  }
  content.restore();
  // The flag gathers the choice of all lines, so the fallback resource is added once, before the
  // content that names it is appended.
  if (helvetica) PV_CHECK(add_helv_font_resource(document, page, kHelveticaFallbackFont));
  PV_CHECK(document.append_page_content(page.id, page.gen, content.take_bytes()));
  return 1;
}

}  // namespace

// Locates the old lines on the page, lays out the new ones, and compares the two lists to find
// which old lines change. Then the order matters: room below is checked, changed lines are
// removed, invisible text is redacted, content below is shifted, and only then is the new text
// appended, so neither the redaction nor the shift touches it. Returns 1 when the new text is in
// place or no line differs; a pure deletion returns the number of removed lines, at least 1.
Result<std::uint64_t> replace_text_block(Document& document, const EditServices& services, std::size_t page_index,
                                         const BlockEdit& edit) {
  const std::vector<std::string>& old_lines = edit.old_lines;
  const std::size_t n = old_lines.size();
  const double S = edit.font_size;
  const std::vector<ObjectId> pages = document.page_ids();
  if (page_index >= pages.size()) return std::unexpected(PdfError::page_index(page_index, pages.size()));
  const ObjectId page = pages[page_index];
  const double L = edit.leading > 0.1 ? edit.leading : kLeadingFactor * S;
  if (document.object_opt(page) == nullptr) return std::unexpected(PdfError::object_not_found(page));
  PageFontTable fonts = font_table(page_font_cache(document, page_index));

  // A block whose text is drawn through a scaled or moved space.
  const std::string old_text = join_text(old_lines, "\n");
  std::optional<TextBlock> transformed;
  std::optional<TextColumn> column;
  std::vector<TextLine> lines;
  if (auto spans = page_text_spans(document, page_index)) {
    lines = group_spans_into_lines(*spans);
    const std::vector<TextBlock> blocks = group_lines_into_blocks(lines);
    for (const TextBlock& b : blocks) {
      if (b.text != old_text) continue;
      // A size that differs by more than 1% (0.12 at size 12) or an x more than 1 unit off means
      // the raw numbers do not describe the place on the page.
      if (std::fabs(b.raw_font_size - b.font_size) > 0.01 * std::max(b.font_size, 0.1) || std::fabs(b.raw_x - b.x) > 1) {
        transformed = b;
      }
      column = find_text_column(blocks, b);
      break;
    }
  }
  const std::vector<std::string> new_pieces = split_lines(edit.new_text);
  const std::string joined_new = join_text(new_pieces, " ");
  // Asked for the whole text at once, so one character the page font lacks is enough to try
  // extending that font.
  const bool needs_unicode = !blank(joined_new) && !page_font_can_encode(edit.font_name, joined_new, fonts);

  std::vector<TextSpan> runs;
  if (auto read = collect_page_text_spans(document, page_index)) runs = std::move(*read);
  std::vector<bool> used(lines.size(), false);
  std::vector<std::optional<EditSegment>> segments;
  // One entry for each old line, empty where none was found, so `i` means the same line in
  // `old_lines`, `segments`, `changed` and `handled`.
  for (const std::string& line : old_lines) segments.push_back(build_edit_segment(line, lines, used, runs));

  bool displaced = false;
  std::size_t segment_count = 0;
  for (const auto& seg : segments) {
    if (!seg) continue;
    ++segment_count;
    if (std::fabs(seg->raw_x - seg->x) > kDisplaced || std::fabs(seg->raw_y - seg->y) > kDisplaced) displaced = true;
  }
  // In page space new lines are placed by `x`, `y` instead of the raw origin, and nothing below
  // the paragraph is moved. Removal goes by the raw origin either way.
  const bool page_space = displaced || transformed.has_value();
  bool fit = edit.mode == "fit" && segment_count > 0;
  // Fit writes lines where the old ones stood, so one old line with text that was not located
  // turns the edit into wrapping.
  for (std::size_t i = 0; fit && i < std::min(segments.size(), n); ++i) {
    if (!blank(old_lines[i]) && !segments[i]) fit = false;
  }
  double page_width = 612;
  if (auto geometry = document.page_geometry(page_index)) page_width = geometry->media_box[2] - geometry->media_box[0];

  if (needs_unicode) {
    // The fonts the new lines are written with are chosen line by line; an
    // extended page font helps every line.
    if (const auto it = fonts.find(edit.font_name); it != fonts.end() && it->second.is_composite && services.font_for_name) {
      auto extended = embed_cid_font(document, page_index, edit.font_name, utf8_to_u32(joined_new), it->second,
                                     services.font_for_name);
      // The table is read again so that the measuring and font choices below see the extended
      // font. A failure is not an error here: each line still picks its own font.
      if (extended && *extended) fonts = font_table(page_font_cache(document, page_index));
    }
  }

  // `x0`, `S0` and `L0` are for layout and writing and take the block's page values if it is
  // transformed. `S` and `L` stay as the edit gave them, because the removal calls below use them.
  double x0 = edit.raw_x;
  double S0 = S;
  double L0 = L;
  if (transformed) {
    x0 = transformed->x;
    S0 = transformed->font_size;
    L0 = transformed->leading > 0.1 ? transformed->leading : kLeadingFactor * S0;
  }
  const double H = edit.block_width;
  const double A = std::max(page_width - x0 - kRightMargin, 4 * S);
  const double T = (H > 1 && H < A) ? H : A;
  // The widest old line as measured in its font. It may exceed the stated width, and the limit
  // then grows with it so that old lines still fit: x0 72, stated width 200 and measured 210 give
  // a right edge of 72 + 1.02 * 210 = 286.2.
  double D = 0;
  for (const std::string& line : old_lines) {
    D = std::max(D, measure_text_width(edit.base_font, S0, line, fonts, edit.font_name));
  }
  // Beside another column a line ends where its own column does; a page
  // of one column keeps the width of the paragraph.
  const double wrap_right = column && column->beside_right() ? column->right : x0 + std::max(T, std::min(1.02 * D, A));

  const auto [first_x, body_x] = line_starts(segments, page_space, x0);
  const auto width_from = [&](double x) {
    // The upper bound is itself raised to 4 * S0, because std::clamp needs a lower bound no
    // greater than the upper.
    return std::clamp(wrap_right - x, 4 * S0, std::max(page_width - x - kRightMargin, 4 * S0));
  };

  std::vector<std::string> new_lines;
  // Runs parallel to `new_lines` and must have the same length at every use; it tells which lines
  // start at `first_x` instead of `body_x`.
  std::vector<bool> opens_paragraph;
  if (fit) {
    new_lines = new_pieces;
    opens_paragraph.assign(new_lines.size(), false);
  } else {
    for (std::size_t q = 0; q < new_pieces.size(); ++q) {
      const std::string& piece = new_pieces[q];
      if (blank(piece)) {
        new_lines.emplace_back();
        opens_paragraph.push_back(false);
        continue;
      }
      // The old lines the edit leaves as they are stay as the page set
      // them, broken words and all; the text from the first change on is
      // wrapped again.
      KeptLines kept;
      if (q == 0 && edit.mode == "reflow") kept = kept_leading_lines(old_lines, piece);
      const std::size_t start = new_lines.size();
      // The old strings are copied unchanged, so the comparison below finds them equal and leaves
      // them on the page.
      for (std::size_t i = 0; i < kept.count; ++i) new_lines.push_back(old_lines[i]);
      const std::string_view rest = std::string_view(piece).substr(kept.length);
      if (!blank(rest)) {
        // After kept lines the rest starts in the middle of the paragraph, so its first line gets
        // the body width and not the indented one.
        for (std::string& w : wrap_paragraph(fonts, edit.font_name, edit.base_font, S0, rest,
                                             width_from(kept.count == 0 ? first_x : body_x), width_from(body_x))) {
          new_lines.push_back(std::move(w));
        }
      }
      opens_paragraph.resize(new_lines.size(), false);
      if (new_lines.size() > start) opens_paragraph[start] = true;
    }
  }
  // Blank lines at the end are dropped; a text of nothing but blank lines leaves `m` at 0, which
  // makes the edit a deletion.
  while (!new_lines.empty() && blank(new_lines.back())) {
    new_lines.pop_back();
    opens_paragraph.pop_back();
  }
  const std::size_t m = new_lines.size();

  // The number of equal lines at the top; these are neither removed nor written.
  std::size_t p = 0;
  while (p < std::min(m, n) && trim_unicode_white_space(new_lines[p]) == trim_unicode_white_space(old_lines[p])) ++p;
  // The number of equal lines at the bottom, which are moved instead of rewritten. Old A B C D E
  // and new A B X Y D E give p = 2 and k = 2: only C is removed, and X and Y are written. The
  // limit keeps the two ranges from overlapping.
  std::size_t k = 0;
  if (edit.mode == "reflow" && !page_space && m != n) {
    const std::size_t limit = std::min(n, m) - p;
    while (k + 1 < limit &&
           trim_unicode_white_space(old_lines[n - 1 - k]) == trim_unicode_white_space(new_lines[m - 1 - k]))
      ++k;
  }
  std::vector<bool> changed(n, false);
  // With equal counts each line is compared with its own counterpart, so unchanged lines between
  // changed ones stay.
  if (m == n) {
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
      changed[i] = trim_unicode_white_space(new_lines[i]) != trim_unicode_white_space(old_lines[i]);
      any = any || changed[i];
    }
    if (!any) return 1;
  } else {
    for (std::size_t i = 0; i < n; ++i) changed[i] = i >= p && i < n - k;
  }

  // The point from which unlocated lines are counted, from the weakest source to the best: the
  // edit, the transformed block, the first located line.
  std::pair<double, double> start{edit.raw_x, edit.raw_y};
  if (transformed) {
    const double b = static_cast<double>(std::max<std::size_t>(transformed->line_texts.size(), 1));
    start = {transformed->x, transformed->y + 0.21 * S0 + (b - 1) * L0};
  }
  for (const auto& seg : segments) {
    if (!seg) continue;
    start = page_space ? std::pair{seg->x, seg->y} : std::pair{seg->raw_x, seg->raw_y};
    break;
  }
  // A located line keeps its own origin; others, such as lines past the old end, are stepped down
  // from `start` by `L0`.
  const auto position_of = [&](std::size_t i) {
    if (i < segments.size() && segments[i]) {
      return page_space ? std::pair{segments[i]->x, segments[i]->y} : std::pair{segments[i]->raw_x, segments[i]->raw_y};
    }
    return std::pair{start.first, start.second - static_cast<double>(i) * L0};
  };

  // Content below the paragraph moves (in its column) by the lines it
  // gained or lost; neither the new lines nor what they push may end below
  // the page, checked before anything changes.
  std::optional<RoomBelow> room;
  if (m > 0) {
    std::size_t c = 0;
    for (const std::string& line : old_lines) {
      if (!blank(line)) ++c;
    }
    c = std::max<std::size_t>(c, 1);
    const bool invisible = std::any_of(segments.begin(), segments.end(), [](const auto& g) { return g && !g->rects.empty(); });
    // The lowest baseline to be written. It stays infinite when no line is written, so the written
    // text then sets no limit.
    double lowest = HUGE_VAL;
    if (m == n) {
      for (std::size_t i = 0; i < n; ++i) {
        if (changed[i] && !blank(new_lines[i])) lowest = std::min(lowest, position_of(i).second);
      }
    } else if (m > p + k) {
      // The last rewritten line: with m = 6, p = 2 and k = 2 it lies one leading below line p.
      lowest = position_of(p).second - static_cast<double>(m - k - 1 - p) * L0;
    }
    RoomBelow need;
    need.written_bottom = lowest - 0.25 * S0;
    if (edit.mode == "reflow" && !page_space && !invisible && m != c) {
      if (k > 0) {
        const std::size_t first_suffix = n - k;
        const double sy = segments[first_suffix] ? segments[first_suffix]->raw_y
                                                 : edit.raw_y - static_cast<double>(n - k) * L;
        // Half a leading above the first kept bottom line, so that line moves along with what is
        // below it.
        need.threshold = sy + 0.5 * L;
      } else {
        // Half a leading below the last old line: y 700, 3 lines and leading 12 give 700 - 24 - 6
        // = 670.
        need.threshold = edit.raw_y - static_cast<double>(c - 1) * L - 0.5 * L;
      }
      // Positive when the paragraph grows: 6 lines in place of 5 at leading 12 give 12.
      need.dy = L * (static_cast<double>(m) - static_cast<double>(c));
      if (column) need.column = moving_extent(*column);
      room = need;
    }
    PV_CHECK(check_room_below(document, page_index, need));
  }

  std::vector<bool> handled(n, false);
  std::size_t attempts = 0;
  std::size_t removed_lines = 0;
  // This search is given no position, so it accepts a match only when the text is unique on the
  // page.
  const auto guarded = [&](std::string_view text) {
    return catch_text_edit("edit text", document, page_index, text, "", PageMatches::kOnlyWhenUnique);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& line = old_lines[i];
    if (!changed[i] || blank(line)) {
      handled[i] = true;
      continue;
    }
    const double px = segments[i] ? segments[i]->raw_x : edit.raw_x;
    const double py = segments[i] ? segments[i]->raw_y : edit.raw_y - static_cast<double>(i) * L;
    // Removal goes from the most exact way to the least: at the line's origin, by unique text, run
    // by run, then by blanking its shows. An error from a positioned call only leads to the next
    // way, while one from `guarded` ends the edit.
    ++attempts;
    bool removed = false;
    if (auto r = replace_text_in_stream(document, services, page_index, line, "", edit.font_name, S, px, py, edit.color);
        r && *r > 0) {
      removed = true;
    }
    // Texts of 3 bytes or fewer are not searched for without a position.
    if (!removed && trim_unicode_white_space(line).size() > 3) {
      PV_TRY(count, guarded(line));
      removed = count > 0;
    }
    if (!removed && segments[i] && segments[i]->run_texts.size() > 1) {
      std::vector<std::string> run_texts = segments[i]->run_texts;
      // Longest runs first; the sort works on a copy, so the segment keeps its order.
      std::stable_sort(run_texts.begin(), run_texts.end(), [](const std::string& a, const std::string& b) {
        return trim_unicode_white_space(a).size() > trim_unicode_white_space(b).size();
      });
      for (const std::string& run : run_texts) {
        const std::size_t len = trim_unicode_white_space(run).size();
        if (len < 2) continue;
        bool gone = false;
        if (auto r = replace_text_in_stream(document, services, page_index, run, "", edit.font_name, S, px, py,
                                            edit.color);
            r && *r > 0) {
          gone = true;
        }
        if (!gone && len > 3) {
          PV_TRY(count, guarded(run));
          gone = count > 0;
        }
        removed = removed || gone;
      }
    }
    if (!removed) {
      if (auto r = blank_text_shows(document, page_index, line, edit.font_name, S, px, py); r && *r) removed = true;
    }
    if (removed) {
      handled[i] = true;
      ++removed_lines;
    }
  }
  // Reached before anything is shifted. The cover is used only when the new text has no more lines
  // than the old; a longer one ends in the error below.
  if (attempts > 0 && removed_lines == 0 && m <= n) {
    return cover_block(document, services, page_index, edit, old_text, L);
  }
  if (removed_lines < attempts) {
    // Some changed lines would stay beside the new text.
    return std::unexpected(PdfError::other(std::string(kCouldNotRemove)));
  }

  std::vector<AreaBox> rects;
  for (std::size_t i = 0; i < n; ++i) {
    if (!segments[i]) continue;
    if (changed[i] && handled[i]) rects.insert(rects.end(), segments[i]->rects.begin(), segments[i]->rects.end());
  }
  // Must come before the new lines are appended, since they are written over the same area.
  if (!rects.empty()) PV_CHECK(redaction::redact_areas(document, page_index, rects));
  if (m == 0) return std::max<std::uint64_t>(removed_lines, 1);

  // Must come before the append too, or new lines below the threshold would move with the old
  // content.
  if (room) PV_CHECK(shift_page_content_below(document, page_index, room->threshold, room->dy, room->column));


  constexpr NumberFormat kColor = NumberFormat::shortest();
  ContentWriter content(NumberFormat::snapped(4));
  content.save().number(edit.color[0], kColor).number(edit.color[1], kColor).number(edit.color[2], kColor).op("rg");
  bool helvetica = false;
  std::size_t written = 0;
  const auto write_line = [&](const std::string& t, double x, double y) -> Result<void> {
    // The font is chosen for the text in visual order, while the show operators also get the text
    // in its original order.
    const std::string shown = has_right_to_left(t) ? visual_order_text(t) : t;
    PV_TRY(chosen, choose_show_font(document, services, page_index, shown, edit.font_name, fonts));
    helvetica = helvetica || chosen.helvetica;
    // Render mode 0 fills the glyphs, so the new line is visible even where it replaces invisible
    // text.
    content.begin_text().render_mode(0).font(chosen.resource, S0).text_matrix(1, 0, 0, 1, x, y);
    write_show_operators(content, t, chosen.operand);
    content.end_text();
    ++written;
    return {};
  };
  if (m == n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!changed[i] || !handled[i] || blank(new_lines[i])) continue;
      const auto [x, y] = position_of(i);
      PV_CHECK(write_line(new_lines[i], x, y));
    }
  } else {
    const auto [x, y] = position_of(p);
    // Stops before the `k` kept bottom lines. Blank lines are skipped but still take up a leading.
    for (std::size_t j = p; j + k < m; ++j) {
      if (blank(new_lines[j])) continue;
      // Fit starts each line at the x of line p; wrapped text tells the first line of a paragraph
      // from the others.
      const double line_x = fit ? x : (opens_paragraph[j] ? first_x : body_x);
      PV_CHECK(write_line(new_lines[j], line_x, y - static_cast<double>(j - p) * L0));
    }
  }
  content.restore();
  if (written > 0) {
    if (helvetica) PV_CHECK(add_helv_font_resource(document, page, kHelveticaFallbackFont));
    PV_CHECK(document.append_page_content(page.id, page.gen, content.take_bytes()));
  }
  return (written > 0 || removed_lines > 0) ? 1 : 0;
}

}  // namespace parvela::engine::text_edit
