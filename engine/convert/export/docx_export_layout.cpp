// Page layout of the DOCX export: how a page is carried over; the
// paragraphs, lists, headings, tables, pictures and margins of a flow page.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "engine/content/interpreter.h"
#include "engine/convert/export/docx_export.h"
#include "engine/convert/layout/tables.h"
#include "engine/document/document.h"
#include "engine/fonts/text_string.h"
#include "engine/render/png.h"
#include "engine/render/renderer.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::convert {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
// Word allows 63 columns in a table.
constexpr std::size_t kMaxTableColumns = 63;
// Text boxes are widened by this ratio plus this many points.
constexpr double kTextBoxWidthRatio = 1.2;
constexpr double kTextBoxWidthSlack = 12.0;
// Pages with fewer characters than this become pictures.
constexpr std::size_t kSparsePageCharacters = 5;
// Lines turned further than this from the page's x axis (degrees) are
// carried over as text boxes.
constexpr double kTurnedLine = 5.0;
// A page of turned text is laid out in boxes when less than this share of
// its glyphs stands in paragraphs of two lines or more.
constexpr double kFlowingShare = 0.5;
// Headings: paragraphs of at most this many lines and bytes.
constexpr std::size_t kMaxHeadingLines = 3;
constexpr std::size_t kMaxHeadingBytes = 300;
// An indent wider than this share of the text's width is a column's edge,
// not an indent: the paragraph flows over the whole width.
constexpr double kMaxIndentShare = 0.25;
// Indents and gaps smaller than this many points are none.
constexpr double kMinIndent = 2.0;
// Measured line and paragraph spacing is set a little tighter than the
// page's, so that a word processor's wider substitute fonts still fit the
// page's text on one page.
constexpr double kSpacingFit = 0.97;
constexpr double kMaxSpaceBefore = 144.0;
// Lines of a paragraph and one-line paragraphs without a measured leading
// get this many sizes between baselines.
constexpr double kSingleLeading = 1.15;
// Rows of a ruled table are at most this many body sizes tall; rules further
// apart belong to other drawings.
constexpr double kMaxRowHeight = 8.0;
// A grid whose vertical rules cross more than this share of the glyphs
// inside it is a drawing over text, not a table's cells.
constexpr double kMaxCrossedGlyphs = 0.02;
// One-line paragraphs side by side on one baseline (the pieces of a
// formula, a label and its value) within this share of the text's width of
// each other stay one line: stacked, they would take a line each.
constexpr double kMaxSideGap = 0.25;
constexpr double kSideBaseline = 0.5;
// A page whose paragraphs, set at their measured spacing, need more room
// than its margins leave has its spacing narrowed to this share of the
// room, down to this share of the sizes.
constexpr double kFitRoom = 0.95;
constexpr double kMinFitLine = 0.6;
// Rows of a table count this many points each.
constexpr double kTableRowRoom = 14.0;
// Pictures: at most this many a page, at most this many pixels each, and
// at least this many points each way.
constexpr std::size_t kMaxPagePictures = 64;
constexpr std::size_t kMaxPicturePixels = std::size_t{4096} * 4096;
constexpr double kMinPictureSide = 4.0;

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    read_utf8_char(text, pos);
    ++count;
  }
  return count;
}

DocxRun docx_run_of(const FlowRun& run) {
  return DocxRun{run.text, run.style.font_family, run.style.uri, run.style.font_size,
                 run.style.bold, run.style.italic, run.style.color};
}

std::vector<DocxRun> docx_runs_of(const std::vector<FlowRun>& runs) {
  std::vector<DocxRun> out;
  out.reserve(runs.size());
  for (const FlowRun& r : runs) out.push_back(docx_run_of(r));
  return out;
}

bool turned(const FlowLine& line) {
  const double a = std::remainder(line.angle, 360.0);
  return std::abs(a) > kTurnedLine;
}

bool turned(const FlowParagraph& p) { return !p.lines.empty() && turned(p.lines.front()); }

std::size_t paragraph_bytes(const FlowParagraph& p) {
  std::size_t n = 0;
  for (const FlowLine& l : p.lines) {
    for (const FlowRun& r : l.runs) n += r.text.size();
  }
  return n;
}

// The size most of the text has, by bytes.
double body_size_of(const std::vector<FlowParagraph>& paragraphs) {
  std::map<double, std::size_t> by_size;
  for (const FlowParagraph& p : paragraphs) {
    for (const FlowLine& l : p.lines) {
      for (const FlowRun& r : l.runs) by_size[r.style.font_size] += r.text.size();
    }
  }
  double best = 0;
  std::size_t most = 0;
  for (const auto& [size, count] : by_size) {
    if (count > most) {
      best = size;
      most = count;
    }
  }
  return best;
}

// The median step between the baselines of a paragraph's lines; 0 for one
// line.
double leading_of(const FlowParagraph& p) {
  std::vector<double> steps;
  for (std::size_t i = 1; i < p.lines.size(); ++i) {
    const double step = p.lines[i - 1].y - p.lines[i].y;
    if (step > 0) steps.push_back(step);
  }
  if (steps.empty()) return 0;
  std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
  return steps[steps.size() / 2];
}

std::optional<int> heading_level(const FlowParagraph& p, const std::vector<DocxRun>& runs, double body,
                                 double ratio) {
  if (body <= 0 || p.lines.size() > kMaxHeadingLines || paragraph_bytes(p) > kMaxHeadingBytes) return std::nullopt;
  const double r = p.size / body;
  if (r >= 1.5 * ratio) return 1;
  if (r >= ratio) return 2;
  const bool all_bold = std::all_of(runs.begin(), runs.end(), [](const DocxRun& run) { return run.bold; });
  if (all_bold && p.size >= body && p.lines.size() == 1) return 3;
  return std::nullopt;
}

}  // namespace

namespace docx {

std::vector<DocxBlock> paragraph_blocks(const std::vector<FlowParagraph>& paragraphs, const FlowBox& area,
                                        double body_size, const DocxExportOptions& options) {
  std::vector<DocxBlock> blocks;
  const double area_width = std::max(area.right - area.left, 1.0);
  const double centre = 0.5 * (area.left + area.right);
  const FlowParagraph* previous = nullptr;
  for (const FlowParagraph& fp : paragraphs) {
    DocxParagraph p;
    p.runs = docx_runs_of(paragraph_runs(fp));
    if (p.runs.empty()) continue;
    if (options.detect_headings) p.heading = heading_level(fp, p.runs, body_size, options.heading_ratio);
    const double left = fp.box.left, right = fp.box.right;
    const double size = fp.size > 0 ? fp.size : 10.0;
    const double first_left = fp.lines.front().box.left;
    if (left > area.left + 6 && right - left < 0.85 * area_width &&
        std::abs(0.5 * (left + right) - centre) < 0.05 * area_width) {
      p.alignment = DocxAlignment::Center;
    } else if (fp.lines.size() == 1 && left > area.left + 15 && std::abs(area.right - right) < 6) {
      p.alignment = DocxAlignment::Right;
    } else {
      const double indent = left - area.left;
      if (indent > kMinIndent && indent <= kMaxIndentShare * area_width) p.indent_twips = points_to_twips(indent);
      const double first = first_left - left;
      if (fp.lines.size() > 1 && std::abs(first) > kMinIndent) p.first_line_twips = points_to_twips(first);
    }
    const double leading = leading_of(fp);
    const double line = leading > 0 ? leading : kSingleLeading * size;
    p.line_twips = points_to_twips(std::max(line * kSpacingFit, size));
    p.lines = fp.lines.size();
    if (previous != nullptr && previous->box.bottom > fp.box.top - size &&
        std::min(previous->box.right, right) > std::max(previous->box.left, left)) {
      // The room between the two, beyond what the line spacing leaves.
      const double gap = previous->box.bottom - fp.box.top - 0.2 * size;
      if (gap > kMinIndent) p.space_before_twips = points_to_twips(std::min(gap * kSpacingFit, kMaxSpaceBefore));
    }
    if (!p.heading) {
      const ListMarker marker = detect_list_marker(p.runs.front().text);
      // An item needs a label a list shows as the page does ("•", "3.")
      // and some text after it.
      const bool shown = marker.kind == DocxListKind::Bullet || marker.number > 0;
      const bool text_after = marker.content_offset < p.runs.front().text.size() || p.runs.size() > 1;
      if (shown && text_after) {
        p.list_kind = marker.kind;
        p.list_number = marker.number;
        p.label_indent_twips = std::exchange(p.indent_twips, 0);
        p.label_first_line_twips = std::exchange(p.first_line_twips, 0);
        std::string& first = p.runs.front().text;
        p.list_label = first.substr(0, std::min(marker.content_offset, first.size()));
        first.erase(0, std::min(marker.content_offset, first.size()));
        if (first.empty()) p.runs.erase(p.runs.begin());
      }
    }
    blocks.emplace_back(std::move(p));
    previous = &fp;
  }
  return blocks;
}

void number_lists(std::vector<DocxPage>& pages) {
  std::size_t lists = 0;
  int expected = 0;  // the next number of the open list; 0 when none is open
  for (DocxPage& page : pages) {
    auto* flow = std::get_if<DocxFlowPage>(&page);
    if (flow == nullptr) continue;
    for (DocxBlock& block : flow->blocks) {
      auto* p = std::get_if<DocxParagraph>(&block);
      if (p == nullptr || p->list_kind != DocxListKind::Numbered) continue;
      if (p->list_number == 1) {
        p->list_instance = lists++;
        expected = 2;
      } else if (p->list_number > 1 && p->list_number == expected) {
        p->list_instance = lists - 1;
        ++expected;
      } else {
        // Shown as a list, the item would take a number the page does not
        // give it: it stays a paragraph with its own label.
        p->list_kind = DocxListKind::None;
        p->indent_twips = p->label_indent_twips;
        p->first_line_twips = p->label_first_line_twips;
        if (!p->runs.empty() && p->runs.front().uri.has_value()) {
          DocxRun label = p->runs.front();
          label.uri.reset();
          label.text = p->list_label;
          p->runs.insert(p->runs.begin(), std::move(label));
        } else if (!p->runs.empty()) {
          p->runs.front().text.insert(0, p->list_label);
        }
      }
    }
  }
}

}  // namespace docx

namespace {

std::int64_t width_twips(double points) { return points_to_twips(std::max(points, 20.0)); }

// ---- How a page is carried over ----

struct PageFrame {
  double width = 612;
  double height = 792;
  // Top-left corner of the media box in user space.
  double left = 0;
  double top = 792;
};

PageFrame page_frame(const PageGeometry& geometry) {
  const PageBox& box = geometry.media_box;
  return PageFrame{geometry.width, geometry.height, std::min(box[0], box[2]), std::max(box[1], box[3])};
}

std::optional<DocxImagePage> image_page(const Document& document, std::size_t index, double dpi) {
  RenderOptions render;
  render.dpi = dpi;
  render.background = {1, 1, 1, 1};
  auto pixels = catch_render(document, index, render);
  if (!pixels) return std::nullopt;
  auto png = png_from_rendered_image(*pixels);
  if (!png) return std::nullopt;
  // The picture as the page shows: crop box and rotation applied.
  return DocxImagePage{std::move(*png), pixels->width * 72.0 / dpi, pixels->height * 72.0 / dpi};
}

// A box for one line: word processors turn a box about its centre, so the
// unturned box is placed where its centre lands on the turned line: half
// the width along the baseline, and across it to the middle of the glyphs.
DocxTextBox line_box(const FlowLine& line, const PageFrame& frame) {
  DocxTextBox box;
  box.runs = docx_runs_of(line.runs);
  const double size = line.size > 0 ? line.size : 10.0;
  const double theta = line.angle / kDegreesPerRadian;
  const double ux = std::cos(theta), uy = std::sin(theta);
  const double length = line.length;
  // Word processors keep inner margins in text frames whatever the inset
  // says, and may draw in a slightly wider substitute font: a box only as
  // wide as its line breaks the line's words over lines it has no room for.
  box.width = std::max({length, 1.5 * size, 18.0}) * kTextBoxWidthRatio + kTextBoxWidthSlack;
  box.height = std::max(1.35 * size, 12.0);
  box.rotation = -line.angle;
  if (std::abs(std::remainder(line.angle, 360.0)) < 0.5) {
    box.left = std::max(line.x - frame.left, 0.0);
    box.top = std::max(frame.top - line.y - size, 0.0);
    return box;
  }
  const double across = 0.325 * size;
  const double cx = line.x + 0.5 * box.width * ux - across * uy;
  const double cy = line.y + 0.5 * box.width * uy + across * ux;
  box.left = (cx - frame.left) - 0.5 * box.width;
  box.top = (frame.top - cy) - 0.5 * box.height;
  return box;
}

// The page's pictures where they are drawn: each image's samples as a PNG
// in the box its matrix maps the unit square to.
std::vector<DocxPicture> page_pictures(const std::vector<ContentItem>& items, const PageFrame& frame) {
  std::vector<DocxPicture> out;
  for (const ContentItem& item : items) {
    const auto* image = item.get_if<ContentItem::Image>();
    if (image == nullptr || image->is_mask || image->width == 0 || image->height == 0) continue;
    if (out.size() >= kMaxPagePictures) break;
    const std::size_t pixels = std::size_t{image->width} * image->height;
    if (pixels > kMaxPicturePixels || image->samples.size() < pixels * 3) continue;
    const Matrix& m = image->ctm;
    double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
    for (const Point corner : {Point{0, 0}, Point{1, 0}, Point{0, 1}, Point{1, 1}}) {
      const Point p = apply_matrix(m, corner);
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) continue;
    if (x1 - x0 < kMinPictureSide || y1 - y0 < kMinPictureSide) continue;
    Bytes rgba(pixels * 4);
    const bool has_alpha = image->alpha && image->alpha->size() >= pixels;
    for (std::size_t i = 0; i < pixels; ++i) {
      rgba[4 * i] = image->samples[3 * i];
      rgba[4 * i + 1] = image->samples[3 * i + 1];
      rgba[4 * i + 2] = image->samples[3 * i + 2];
      rgba[4 * i + 3] = has_alpha ? (*image->alpha)[i] : 255;
    }
    auto png = encode_png_rgba(image->width, image->height, rgba);
    if (!png) continue;
    out.push_back(DocxPicture{std::move(*png), x0 - frame.left, frame.top - y1, x1 - x0, y1 - y0});
  }
  return out;
}

// The rules of a ruled table: the longest run of horizontal rules no
// further apart than a tall row, between vertical rules. None when fewer
// than three rules either way remain.
std::optional<RulingGrid> table_rules(RulingGrid grid, double body_size) {
  const double max_row = kMaxRowHeight * std::max(body_size, 6.0);
  const std::vector<double>& ys = grid.horizontal_rules;
  std::size_t best_first = 0, best_end = 0;
  for (std::size_t i = 0; i < ys.size();) {
    std::size_t end = i + 1;
    while (end < ys.size() && ys[end] - ys[end - 1] <= max_row) ++end;
    if (end - i > best_end - best_first) {
      best_first = i;
      best_end = end;
    }
    i = end;
  }
  if (best_end - best_first < 3 || grid.vertical_rules.size() < 3) return std::nullopt;
  grid.horizontal_rules.assign(ys.begin() + static_cast<std::ptrdiff_t>(best_first),
                               ys.begin() + static_cast<std::ptrdiff_t>(best_end));
  return grid;
}

// The glyphs inside a ruled grid as one bordered table, a cell for each
// pair of neighbouring rules that holds text; `outside` gets the other
// glyphs. None when fewer than two rows and two columns hold text.
std::optional<DocxTable> ruled_table(const StyledGlyphs& glyphs, const RulingGrid& grid,
                                     std::vector<std::size_t>& outside) {
  const std::vector<double>& xs = grid.vertical_rules;
  const std::vector<double>& ys = grid.horizontal_rules;
  std::map<std::pair<std::size_t, std::size_t>, std::vector<std::size_t>> cells;
  std::vector<std::size_t> rest;
  for (std::size_t i = 0; i < glyphs.glyphs.size(); ++i) {
    const PlacedGlyph& g = glyphs.glyphs[i];
    const double cx = g.x + 0.5 * g.advance * g.dir_x - 0.35 * g.size * g.dir_y;
    const double cy = g.y + 0.5 * g.advance * g.dir_y + 0.35 * g.size * g.dir_x;
    if (cx <= xs.front() || cx >= xs.back() || cy <= ys.front() || cy >= ys.back()) {
      rest.push_back(i);
      continue;
    }
    // Row 1 is the top one.
    const auto row = static_cast<std::size_t>(std::count_if(ys.begin(), ys.end(), [&](double y) { return y > cy; }));
    const auto col = static_cast<std::size_t>(std::count_if(xs.begin(), xs.end(), [&](double x) { return x < cx; }));
    cells[{row, col}].push_back(i);
  }
  std::size_t inside = 0, crossed = 0;
  for (const auto& [key, members] : cells) {
    for (std::size_t i : members) {
      const PlacedGlyph& g = glyphs.glyphs[i];
      const double a = g.x, b = g.x + g.advance * g.dir_x;
      const double lo = std::min(a, b), hi = std::max(a, b), margin = 0.1 * (hi - lo);
      ++inside;
      if (std::any_of(xs.begin(), xs.end(), [&](double x) { return x > lo + margin && x < hi - margin; })) ++crossed;
    }
  }
  if (static_cast<double>(crossed) > kMaxCrossedGlyphs * static_cast<double>(inside)) return std::nullopt;
  std::set<std::size_t> row_keys, col_keys;
  for (const auto& [key, members] : cells) {
    row_keys.insert(key.first);
    col_keys.insert(key.second);
  }
  if (row_keys.size() < 2 || col_keys.size() < 2 || col_keys.size() > kMaxTableColumns) return std::nullopt;
  DocxTable table;
  table.bordered = true;
  for (std::size_t k : col_keys) table.column_widths_twips.push_back(width_twips(xs[k] - xs[k - 1]));
  for (std::size_t r : row_keys) {
    std::vector<DocxCell> row;
    for (std::size_t c : col_keys) {
      DocxCell cell;
      if (auto it = cells.find({r, c}); it != cells.end()) {
        for (const FlowParagraph& p : flow_paragraphs(glyphs, &it->second)) {
          std::vector<DocxRun> runs = docx_runs_of(paragraph_runs(p));
          if (!cell.empty() && !runs.empty()) cell.back().text += ' ';
          for (DocxRun& run : runs) cell.push_back(std::move(run));
        }
      }
      row.push_back(std::move(cell));
    }
    table.rows.push_back(std::move(row));
  }
  outside = std::move(rest);
  return table;
}

std::size_t glyph_characters(const StyledGlyphs& glyphs) {
  std::size_t count = 0;
  for (const PlacedGlyph& g : glyphs.glyphs) {
    if (!trim_unicode_white_space(g.text).empty()) count += count_characters(g.text);
  }
  return count;
}

// Whether the page's text is mostly scattered, turned lines (labels of a
// chart, a drawing): then it keeps its places in boxes.
bool scattered_turned_text(const std::vector<FlowParagraph>& paragraphs) {
  std::size_t all = 0, flowing = 0;
  bool any_turned = false;
  for (const FlowParagraph& p : paragraphs) {
    const std::size_t n = paragraph_bytes(p);
    all += n;
    if (turned(p)) {
      any_turned = true;
    } else if (p.lines.size() > 1) {
      flowing += n;
    }
  }
  return any_turned && static_cast<double>(flowing) < kFlowingShare * static_cast<double>(all);
}

// Joins each one-line paragraph to the one before it when it stands right
// beside it on the same baseline.
void join_side_by_side(std::vector<FlowParagraph>& paragraphs, const FlowBox& area) {
  const double width = std::max(area.right - area.left, 1.0);
  std::vector<FlowParagraph> out;
  for (FlowParagraph& p : paragraphs) {
    if (!out.empty() && p.lines.size() == 1 && out.back().lines.size() == 1) {
      FlowLine& a = out.back().lines.front();
      const FlowLine& b = p.lines.front();
      const double em = std::max({a.size, b.size, 1.0});
      const double gap = b.box.left - a.box.right;
      if (std::abs(a.y - b.y) < kSideBaseline * em && gap > -0.1 * em && gap < kMaxSideGap * width) {
        if (!a.runs.empty()) a.runs.back().text += ' ';
        append_runs(a.runs, b.runs);
        a.box.right = std::max(a.box.right, b.box.right);
        a.box.top = std::max(a.box.top, b.box.top);
        a.box.bottom = std::min(a.box.bottom, b.box.bottom);
        a.size = std::max(a.size, b.size);
        out.back().box = a.box;
        continue;
      }
    }
    out.push_back(std::move(p));
  }
  paragraphs = std::move(out);
}

FlowBox text_area(const std::vector<FlowParagraph>& paragraphs) {
  FlowBox area{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (const FlowParagraph& p : paragraphs) {
    if (turned(p)) continue;
    area.left = std::min(area.left, p.box.left);
    area.bottom = std::min(area.bottom, p.box.bottom);
    area.right = std::max(area.right, p.box.right);
    area.top = std::max(area.top, p.box.top);
  }
  return area;
}

// Margins around the text, a little inside it so that the text fits.
std::optional<DocxMargins> margins_of(const FlowBox& area, const PageFrame& frame) {
  if (!(area.left < area.right) || !(area.bottom < area.top)) return std::nullopt;
  const double bottom_edge = frame.top - frame.height;
  const auto clamp = [](double v, double most) { return std::clamp(std::isfinite(v) ? v : 0.0, 0.0, most); };
  DocxMargins m;
  m.left = clamp(area.left - frame.left - kMinIndent, frame.width / 3);
  m.right = clamp(frame.left + frame.width - area.right - kMinIndent, frame.width / 3);
  m.top = clamp(frame.top - area.top - kMinIndent, frame.height / 3);
  m.bottom = clamp(area.bottom - bottom_edge - kMinIndent, frame.height / 3);
  return m;
}

// Narrows the spacing of a page's paragraphs when, line for line as on the
// page, they would need more room than the margins leave: the pieces of a
// formula, set side by side on the page, stand one under another in a flow.
void fit_to_page(DocxFlowPage& page, const PageFrame& frame) {
  const DocxMargins margins = page.margins.value_or(DocxMargins{});
  const double room = kFitRoom * (frame.height - margins.top - margins.bottom) * 20;
  double need = 0;
  for (const DocxBlock& block : page.blocks) {
    if (const auto* p = std::get_if<DocxParagraph>(&block)) {
      need += static_cast<double>(p->lines * p->line_twips + p->space_before_twips);
    } else {
      need += static_cast<double>(std::get<DocxTable>(block).rows.size()) * kTableRowRoom * 20;
    }
  }
  if (!(room > 0) || need <= room) return;
  const double f = room / need;
  for (DocxBlock& block : page.blocks) {
    auto* p = std::get_if<DocxParagraph>(&block);
    if (p == nullptr) continue;
    double size = 0;
    for (const DocxRun& r : p->runs) size = std::max(size, r.font_size);
    p->line_twips = std::max(static_cast<std::int64_t>(static_cast<double>(p->line_twips) * f),
                             points_to_twips(kMinFitLine * size));
    p->space_before_twips = static_cast<std::int64_t>(static_cast<double>(p->space_before_twips) * f);
  }
}

// `paragraphs` are flow_paragraphs(glyphs).
DocxFlowPage flow_page(const StyledGlyphs& glyphs, std::vector<FlowParagraph> paragraphs,
                       const std::vector<ContentItem>* items, const PageFrame& frame,
                       const DocxExportOptions& options) {
  DocxFlowPage page;
  const double body = body_size_of(paragraphs);
  std::optional<DocxTable> table;
  double table_top = 0;
  std::optional<FlowBox> table_box;
  if (options.detect_ruled_tables && items != nullptr) {
    if (auto grid = ruling_grid_from_items(*items)) {
      if (auto rules = table_rules(std::move(*grid), body)) {
        std::vector<std::size_t> outside;
        table = ruled_table(glyphs, *rules, outside);
        if (table) {
          paragraphs = flow_paragraphs(glyphs, &outside);
          table_top = rules->horizontal_rules.back();
          table_box = FlowBox{rules->vertical_rules.front(), rules->horizontal_rules.front(),
                              rules->vertical_rules.back(), rules->horizontal_rules.back()};
        }
      }
    }
  }
  FlowBox area = text_area(paragraphs);
  if (table_box) {
    area.left = std::min(area.left, table_box->left);
    area.bottom = std::min(area.bottom, table_box->bottom);
    area.right = std::max(area.right, table_box->right);
    area.top = std::max(area.top, table_box->top);
  }
  std::vector<FlowParagraph> flowing;
  for (FlowParagraph& p : paragraphs) {
    if (turned(p)) {
      for (const FlowLine& line : p.lines) page.boxes.push_back(line_box(line, frame));
    } else {
      flowing.push_back(std::move(p));
    }
  }
  join_side_by_side(flowing, area);
  // The table goes before the first paragraph that starts below its top.
  std::size_t table_at = flowing.size();
  if (table) {
    for (std::size_t k = 0; k < flowing.size(); ++k) {
      if (flowing[k].box.top < table_top) {
        table_at = k;
        break;
      }
    }
  }
  std::vector<FlowParagraph> before(std::make_move_iterator(flowing.begin()),
                                    std::make_move_iterator(flowing.begin() + static_cast<std::ptrdiff_t>(table_at)));
  std::vector<FlowParagraph> after(std::make_move_iterator(flowing.begin() + static_cast<std::ptrdiff_t>(table_at)),
                                   std::make_move_iterator(flowing.end()));
  page.blocks = docx::paragraph_blocks(before, area, body, options);
  if (table) page.blocks.emplace_back(std::move(*table));
  for (DocxBlock& b : docx::paragraph_blocks(after, area, body, options)) page.blocks.push_back(std::move(b));
  if (items != nullptr) page.pictures = page_pictures(*items, frame);
  page.margins = margins_of(area, frame);
  fit_to_page(page, frame);
  return page;
}

Result<DocxPage> convert_page(const Document& document, std::size_t index, const PageFrame& frame,
                              const DocxExportOptions& options, const std::shared_ptr<FontObjectCache>& fonts) {
  PV_TRY(glyphs, page_styled_glyphs(document, index, fonts));
  const std::size_t characters = glyph_characters(glyphs);
  if (characters == 0 || (options.render_sparse_pages && characters < kSparsePageCharacters)) {
    if (auto image = image_page(document, index, options.image_dpi)) return DocxPage{std::move(*image)};
    if (characters == 0) return DocxPage{DocxFlowPage{}};
  }
  auto items = page_content_items(document, index, fonts);
  std::vector<FlowParagraph> paragraphs = flow_paragraphs(glyphs);
  if (scattered_turned_text(paragraphs)) {
    DocxPositionedPage page;
    for (const FlowParagraph& p : paragraphs) {
      for (const FlowLine& line : p.lines) page.boxes.push_back(line_box(line, frame));
    }
    return DocxPage{std::move(page)};
  }
  return DocxPage{flow_page(glyphs, std::move(paragraphs), items ? &*items : nullptr, frame, options)};
}

}  // namespace

Result<Bytes> pdf_to_docx(const Document& document, const DocxExportOptions& options) {
  const std::vector<PageGeometry> geometries = document.page_geometries();
  std::vector<DocxPage> pages;
  std::vector<DocxPageSize> sizes;
  pages.reserve(geometries.size());
  const auto fonts = std::make_shared<FontObjectCache>(document);
  for (std::size_t index = 0; index < geometries.size(); ++index) {
    const PageFrame frame = page_frame(geometries[index]);
    sizes.emplace_back(frame.width, frame.height);
    PV_TRY(page, convert_page(document, index, frame, options, fonts));
    pages.push_back(std::move(page));
  }
  docx::number_lists(pages);
  return write_docx_package(pages, sizes, options.keep_font_names);
}

}  // namespace parvela::engine::convert
