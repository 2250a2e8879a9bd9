// Drawing parsed worksheets: one landscape Letter page per sheet (more when
// its rows run on), the used columns that are not hidden scaled to the page
// width, a light grid around every cell. Texts of cells that wrap are
// wrapped in their cells; the others stay on one line over the empty cells
// beside them, as a spreadsheet shows them.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/convert/import/import_strings.h"
#include "engine/convert/import/xlsx_import.h"
#include "engine/fonts/fonts.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/log.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::convert {
namespace xlsx_import {
namespace {

constexpr std::string_view kLog = "parvela::convert::xlsx_import";
constexpr double kPageWidth = 792;
constexpr double kPageHeight = 612;
constexpr double kLeft = 36;
constexpr double kTableWidth = 720;
constexpr double kTitleBaseline = 563;
constexpr double kTitleSize = 13;
constexpr double kFirstRowTop = 552.6;
constexpr double kBottom = 36;
constexpr double kCellSize = 9;
constexpr double kLinePitch = 1.2 * kCellSize;
constexpr double kInset = 3;
constexpr double kMinTextWidth = 8;
constexpr double kMinRowHeight = kLinePitch + 2 * kInset;
// The smallest size the text of a cell that does not wrap shrinks to, to
// stay on one line, or to keep a word whole, in the room it has.
constexpr double kMinShrunkSize = 6;
constexpr std::string_view kEllipsis = "\u2026";

const Standard14Metrics& metrics_of(StandardFont font) {
  const Standard14Metrics* m = standard14_metrics(base_font_name(font));
  if (m == nullptr) m = standard14_metrics("Helvetica");
  return *m;
}

// Breaks an over-wide word between characters.
template <class Width>
void break_word(std::string_view word, double width, Width text_width, std::vector<std::string>& lines,
                std::string& current, double& current_width) {
  std::string piece;
  double piece_width = 0;
  for (std::string_view ch : utf8_characters(word)) {
    const double w = text_width(ch);
    if (piece_width + w > width && !piece.empty()) {
      lines.push_back(std::move(piece));
      piece.clear();
      piece_width = 0;
    }
    piece += ch;
    piece_width += w;
  }
  current = std::move(piece);
  current_width = piece_width;
}

// The kept last line with "…" after as much of it as fits beside it.
template <class Width>
std::string with_ellipsis(std::string_view line, double width, Width text_width) {
  const double room = width - text_width(kEllipsis);
  std::string out;
  double used = 0;
  for (std::string_view ch : utf8_characters(line)) {
    const double w = text_width(ch);
    if (used + w > room) break;
    out += ch;
    used += w;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + std::string(kEllipsis);
}

void add_text(ImportText& painter, std::size_t page, std::string_view text, StandardFont font, double size, double x,
              double y) {
  painter.draw(page, x, y, size, {0, 0, 0}, font, text);
}

void draw_sheet_title(ImportText& painter, std::size_t page, std::string_view title) {
  add_text(painter, page, title, StandardFont::HelveticaBold, kTitleSize, kLeft, kTitleBaseline);
}

template <class Width>
CellLines wrap_with(std::string_view text, double width, Width text_width, std::size_t max_lines) {
  CellLines out;
  std::vector<std::string>& lines = out.lines;
  const double space = text_width(" ");
  std::string current;
  double current_width = 0;
  for (std::string_view word : split_unicode_words(text)) {
    const double v = text_width(word);
    if (v > width) {
      if (!current.empty()) lines.push_back(std::move(current));
      break_word(word, width, text_width, lines, current, current_width);
    } else if (current.empty()) {
      current = std::string(word);
      current_width = v;
    } else if (current_width + space + v > width) {
      lines.push_back(std::move(current));
      current = std::string(word);
      current_width = v;
    } else {
      current += ' ';
      current += word;
      current_width += space + v;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  if (lines.size() > max_lines) {
    lines.resize(max_lines);
    lines.back() = with_ellipsis(lines.back(), width, text_width);
    out.cut = true;
  }
  return out;
}

// The printed columns: the sheet's used ones that are not hidden.
struct Columns {
  std::vector<double> widths;  // points
  std::vector<double> lefts;
  // The sheet column each printed column shows.
  std::vector<std::size_t> source;
  double right = kLeft;
};

bool blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

bool flagged(const std::vector<bool>& flags, std::size_t i) { return i < flags.size() && flags[i]; }

Columns columns_of(const ParsedSheet& sheet) {
  const std::size_t n = used_columns(sheet);
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < n; ++i)
    if (!flagged(sheet.hidden_columns, i)) shown.push_back(i);
  std::vector<double> units;
  double total = 0;
  for (std::size_t i : shown) {
    units.push_back(i < sheet.column_widths.size() ? std::max(sheet.column_widths[i], 0.1) : kDefaultColumnWidth);
    total += units.back();
  }
  total = std::max(total, 1.0);
  Columns c;
  for (std::size_t k = 0; k < shown.size(); ++k) {
    c.lefts.push_back(c.right);
    c.widths.push_back(units[k] / total * kTableWidth);
    c.source.push_back(shown[k]);
    c.right += c.widths.back();
  }
  return c;
}

struct CellLayout {
  std::vector<std::string> lines;
  StandardFont font = StandardFont::Helvetica;
  double size = kCellSize;
  HorizontalAlign align = HorizontalAlign::Left;
  // Where the text may stand: its cell or merged range, widened over the
  // empty neighbours a one-line text runs on into.
  double left = 0;
  double available = 0;
  bool covered = false;
  // Blank and not yet taken by a neighbour's text running on.
  bool free = false;
  // A neighbour's text runs on across this cell's left edge, whose grid
  // line is left out.
  bool joined = false;
};

// What is left out of a sheet, as the line under its table says it.
std::string cut_note(const ParsedSheet& sheet) {
  if (sheet.rows_cut && sheet.columns_cut)
    return "Rows after 5000 and columns after AN are not shown.";
  if (sheet.rows_cut) return "Rows after 5000 are not shown.";
  return "Columns after AN are not shown.";
}

class SheetPainter {
 public:
  SheetPainter(Document& doc, ImportText& painter, std::size_t& page, const ParsedSheet& sheet,
               const SheetStyles& styles)
      : doc_(doc), painter_(painter), page_(page), sheet_(sheet), styles_(styles), columns_(columns_of(sheet)) {}

  Result<void> paint() {
    const std::size_t rows = columns_.widths.empty() ? 0 : used_rows(sheet_);
    for (std::size_t r = 0; r < rows; ++r) {
      if (flagged(sheet_.hidden_rows, r)) continue;
      PV_CHECK(paint_row(r));
    }
    if (sheet_.rows_cut || sheet_.columns_cut) {
      const std::string note = cut_note(sheet_);
      log::warn(kLog, fmt::format("sheet \"{}\": {}", sheet_.name, note));
      if (y_ - kMinRowHeight < kBottom) PV_CHECK(next_page());
      add_text(painter_, page_, note, StandardFont::HelveticaOblique, kCellSize, kLeft, y_ - kInset - kCellSize);
    }
    return {};
  }

 private:
  Result<void> next_page() {
    PV_TRY(added, doc_.add_page(kPageWidth, kPageHeight));
    (void)added;
    ++page_;
    draw_sheet_title(painter_, page_, sheet_.name + " (cont.)");
    y_ = kFirstRowTop;
    return {};
  }

  const CellFormat& format_of(const SheetCell* cell) const {
    return cell != nullptr && cell->has_style && cell->style < styles_.cell_formats.size()
               ? styles_.cell_formats[cell->style]
               : styles_.cell_formats.front();
  }

  // For each printed column, the sheet column whose text it shows (a merged
  // range's first column) and how many printed columns that text spans; 0
  // for a column a merged range covers.
  std::vector<std::pair<std::size_t, std::size_t>> anchors(std::size_t r) const {
    const std::size_t n = columns_.widths.size();
    const std::size_t used = columns_.source.back() + 1;
    const auto spans = row_merge_spans(r, sheet_.merges, used);
    std::vector<std::pair<std::size_t, std::size_t>> out(n);
    std::size_t open = n;  // printed column of the merged range being walked
    std::size_t open_end = 0;
    for (std::size_t p = 0; p < n; ++p) {
      const std::size_t s = columns_.source[p];
      if (open < n && s <= open_end) {
        ++out[open].second;
        out[p] = {s, 0};
        continue;
      }
      open = n;
      std::size_t anchor = s;
      auto it = spans.find(s);
      if (it != spans.end() && it->second.covered) {
        // The range's first column is hidden: its text shows in the first
        // column of the range that is printed.
        while (anchor > 0 && spans.contains(anchor) && spans.at(anchor).covered) --anchor;
        it = spans.find(anchor);
      }
      const std::size_t span = it != spans.end() && !it->second.covered ? std::max<std::size_t>(it->second.span, 1) : 1;
      out[p] = {anchor, 1};
      if (span > 1) {
        open = p;
        open_end = anchor + span - 1;
      }
    }
    return out;
  }

  std::vector<CellLayout> lay_out_cells(std::size_t r) {
    const std::size_t n = columns_.widths.size();
    const SheetRow& row = sheet_.rows[r];
    const auto shown = anchors(r);
    std::vector<CellLayout> cells(n);
    std::vector<std::string> texts(n);
    std::vector<bool> wraps(n, false);
    for (std::size_t c = 0; c < n; ++c) {
      CellLayout& out = cells[c];
      const auto [source, span] = shown[c];
      if (span == 0) {
        out.covered = true;
        continue;
      }
      double width = 0;
      for (std::size_t k = c; k < c + span; ++k) width += columns_.widths[k];
      out.left = columns_.lefts[c];
      out.available = width;
      const SheetCell* cell = source < row.size() ? &row[source] : nullptr;
      const CellFormat& format = format_of(cell);
      int variant = 0;
      if (format.font_id < styles_.fonts.size()) {
        const CellFont& f = styles_.fonts[format.font_id];
        variant = (f.bold ? 1 : 0) + (f.italic ? 2 : 0);
      }
      out.font = static_cast<StandardFont>(variant);
      out.align = format.horizontal;
      wraps[c] = format.wrap;
      if (cell != nullptr && !blank(cell->text)) texts[c] = cell->text;
      out.free = span == 1 && texts[c].empty();
    }
    for (std::size_t c = 0; c < n; ++c) {
      CellLayout& out = cells[c];
      if (out.covered || texts[c].empty()) continue;
      if (!wraps[c]) {
        // One line, as a cell that does not wrap shows it, running on over
        // empty neighbours; wrapped only when even they give it no room.
        std::string line;
        for (std::string_view word : split_unicode_words(texts[c])) {
          if (!line.empty()) line += ' ';
          line += word;
        }
        spill(cells, c, painter_.width(line, out.font, kCellSize) + 2 * kInset);
        texts[c] = std::move(line);
      }
      out.available = std::max(out.available - 2 * kInset, kMinTextWidth);
      if (!wraps[c]) {
        // Where a spreadsheet would cut the text at its neighbour, it
        // shrinks to stay on one line, or when that would make it too small,
        // wraps by words; a word wider than the room (a number, an address)
        // shrinks rather than break between its letters.
        const auto fitting = [&](double width) { return 0.999 * kCellSize * out.available / width; };
        const double whole = painter_.width(texts[c], out.font, kCellSize);
        double widest = 0;
        for (std::string_view word : split_unicode_words(texts[c]))
          widest = std::max(widest, painter_.width(word, out.font, kCellSize));
        if (whole > out.available && fitting(whole) >= kMinShrunkSize) out.size = fitting(whole);
        else if (widest > out.available) out.size = std::max(fitting(widest), kMinShrunkSize);
      }
      const double size = out.size;
      out.lines = wrap_with(
                      texts[c], out.available, [&](std::string_view t) { return painter_.width(t, out.font, size); },
                      std::numeric_limits<std::size_t>::max())
                      .lines;
    }
    for (CellLayout& out : cells)
      if (!out.covered && out.lines.empty()) out.available = std::max(out.available - 2 * kInset, kMinTextWidth);
    return cells;
  }

  // Widens cell c over free neighbours until `needed` points fit: to the
  // right for left-aligned text, to the left for right-aligned, both ways
  // for centred text. The neighbours taken are no longer free.
  static void spill(std::vector<CellLayout>& cells, std::size_t c, double needed) {
    CellLayout& out = cells[c];
    std::size_t lo = c;
    std::size_t hi = c;
    const bool right = out.align != HorizontalAlign::Right;
    const bool left = out.align != HorizontalAlign::Left;
    bool turn_right = right;
    while (out.available < needed) {
      const bool can_right = right && hi + 1 < cells.size() && cells[hi + 1].free;
      const bool can_left = left && lo > 0 && cells[lo - 1].free;
      if (!can_right && !can_left) break;
      if (can_right && (turn_right || !can_left)) {
        ++hi;
        out.available += cells[hi].available;
        cells[hi].free = false;
        cells[hi].joined = true;
      } else {
        cells[lo].joined = true;
        --lo;
        out.left = cells[lo].left;
        out.available += cells[lo].available;
        cells[lo].free = false;
      }
      turn_right = !turn_right;
    }
  }

  Result<void> paint_row(std::size_t r) {
    const std::vector<CellLayout> cells = lay_out_cells(r);
    std::size_t most = 1;
    for (const CellLayout& cell : cells) most = std::max(most, cell.lines.size());
    double height = static_cast<double>(most) * kLinePitch + 2 * kInset;
    if (r < sheet_.row_heights.size() && sheet_.row_heights[r])
      height = std::max(height, std::max(*sheet_.row_heights[r], kMinRowHeight));
    if (y_ - height < kBottom && (height <= kFirstRowTop - kBottom || y_ < kFirstRowTop)) PV_CHECK(next_page());
    if (y_ - height >= kBottom) {
      draw_lines(cells, 0, most, y_);
      PV_CHECK(paint_grid(cells, y_, y_ - height));
      y_ -= height;
      return {};
    }
    // A row taller than a page goes on over the pages after, in parts.
    std::size_t from = 0;
    while (from < most) {
      const double room = std::floor((y_ - kBottom - 2 * kInset) / kLinePitch);
      const std::size_t take = std::min(most - from, room < 1 ? std::size_t{1} : static_cast<std::size_t>(room));
      const double part = static_cast<double>(take) * kLinePitch + 2 * kInset;
      draw_lines(cells, from, from + take, y_);
      PV_CHECK(paint_grid(cells, y_, y_ - part));
      y_ -= part;
      from += take;
      if (from < most) PV_CHECK(next_page());
    }
    return {};
  }

  // Lines `from` to `to` (not included) of each cell, the first of them
  // just below `top`.
  void draw_lines(const std::vector<CellLayout>& cells, std::size_t from, std::size_t to, double top) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const CellLayout& cell = cells[c];
      if (cell.covered) continue;
      for (std::size_t k = from; k < to && k < cell.lines.size(); ++k) {
        const std::string& line = cell.lines[k];
        if (line.empty()) continue;
        const double t = painter_.width(line, cell.font, cell.size);
        double x = cell.left + kInset;
        if (cell.align == HorizontalAlign::Right) x += std::max(cell.available - t, 0.0);
        else if (cell.align == HorizontalAlign::Center) x += std::max((cell.available - t) / 2, 0.0);
        const double baseline = top - kInset - kCellSize - static_cast<double>(k - from) * kLinePitch;
        add_text(painter_, page_, line, cell.font, cell.size, x, baseline);
      }
    }
  }

  Result<void> paint_grid(const std::vector<CellLayout>& cells, double top, double bottom) {
    ContentWriter s;
    s.stroke_rgb(0.7, 0.7, 0.7).line_width(0.5);
    // One rule a line, its ends in hundredths of a point.
    constexpr NumberFormat kEnd = NumberFormat::fixed(2);
    auto line = [&](double x1, double y1, double x2, double y2) {
      s.operator_end(' ').number(x1, kEnd).number(y1, kEnd).op("m").number(x2, kEnd).number(y2, kEnd).op("l");
      s.operator_end('\n').stroke();
    };
    line(kLeft, top, columns_.right, top);
    line(kLeft, bottom, columns_.right, bottom);
    line(kLeft, top, kLeft, bottom);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c + 1 < cells.size() && (cells[c + 1].covered || cells[c + 1].joined)) continue;
      const double x = columns_.lefts[c] + columns_.widths[c];
      line(x, top, x, bottom);
    }
    const std::vector<ObjectId> pages = doc_.page_ids();
    if (page_ >= pages.size()) return std::unexpected(PdfError::page_index(page_, pages.size()));
    return doc_.append_page_content(pages[page_].id, pages[page_].gen, s.take_bytes());
  }

  Document& doc_;
  ImportText& painter_;
  std::size_t& page_;
  const ParsedSheet& sheet_;
  const SheetStyles& styles_;
  Columns columns_;
  double y_ = kFirstRowTop;
};

}  // namespace

double text_width(std::string_view text, StandardFont font) {
  const Standard14Metrics& m = metrics_of(font);
  double units = 0;
  for (char c : text) units += m.width_of(static_cast<unsigned char>(c));
  return units / 1000.0 * kCellSize;
}

CellLines wrap_cell_text(std::string_view text, double width, StandardFont font) {
  return wrap_with(text, width, [&](std::string_view t) { return text_width(t, font); }, kMaxCellLines);
}

CellLines wrap_cell_text(std::string_view text, double width, StandardFont font, ImportText& painter) {
  return wrap_with(
      text, width, [&](std::string_view t) { return painter.width(t, font, kCellSize); },
      std::numeric_limits<std::size_t>::max());
}

std::size_t used_rows(const ParsedSheet& sheet) {
  std::size_t n = 0;
  for (std::size_t r = 0; r < sheet.rows.size(); ++r)
    for (const SheetCell& cell : sheet.rows[r])
      if (!blank(cell.text)) n = r + 1;
  for (const MergeRange& m : sheet.merges)
    if (m.first_row < n) n = std::max<std::size_t>(n, std::min<std::size_t>(m.last_row + 1, sheet.rows.size()));
  return n;
}

std::size_t used_columns(const ParsedSheet& sheet) {
  std::size_t n = 0;
  for (const SheetRow& row : sheet.rows)
    for (std::size_t c = row.size(); c > n; --c)
      if (!blank(row[c - 1].text)) {
        n = c;
        break;
      }
  const std::size_t rows = used_rows(sheet);
  for (const MergeRange& m : sheet.merges)
    if (m.first_row < rows && m.first_col < n) n = std::max<std::size_t>(n, std::size_t{m.last_col} + 1);
  return std::min(n, kMaxSheetColumns);
}

std::map<std::size_t, MergeSpan> row_merge_spans(std::size_t row, const std::vector<MergeRange>& merges,
                                                 std::size_t columns) {
  std::map<std::size_t, MergeSpan> spans;
  for (const MergeRange& m : merges) {
    if (m.first_row != row || m.last_row != row || m.first_col >= columns) continue;
    const std::size_t c1 = m.first_col;
    const std::size_t c2 = std::min<std::size_t>(m.last_col, columns - 1);
    spans[c1] = MergeSpan{false, c2 < c1 ? 1 : c2 - c1 + 1};
    for (std::size_t c = c1 + 1; c <= c2; ++c) spans[c] = MergeSpan{true, 0};
  }
  return spans;
}

}  // namespace xlsx_import

Result<Document> xlsx_to_pdf(ByteSpan bytes, const ImportFontSource& fonts) {
  using namespace xlsx_import;
  PV_TRY(archive, ZipArchive::open(bytes));
  const bool workbook = std::any_of(archive.entries().begin(), archive.entries().end(), [](const ZipEntry& e) {
    return e.name == "xl/workbook.xml" || e.name.starts_with("xl/worksheets/");
  });
  if (!workbook) return std::unexpected(PdfError::invalid_argument("XLSX file contains no worksheets"));
  PV_TRY(book, read_workbook(bytes));
  Document doc = Document::new_document();
  PV_TRY(first, doc.add_page(kPageWidth, kPageHeight));
  (void)first;
  std::size_t page = 0;
  ImportText painter(fonts);
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    if (i > 0) {
      PV_TRY(added, doc.add_page(kPageWidth, kPageHeight));
      (void)added;
      ++page;
    }
    draw_sheet_title(painter, page, book.sheets[i].name);
    SheetPainter sheet(doc, painter, page, book.sheets[i], book.styles);
    PV_CHECK(sheet.paint());
  }
  PV_CHECK(painter.finish(doc));
  return doc;
}

}  // namespace parvela::engine::convert
