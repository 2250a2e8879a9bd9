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
// A one-line list item in a column hangs its label this many sizes
// before its text.
constexpr double kListHang = 1.2;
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

// Points to twips, rounded up: a distance between lines no shorter than
// the page's.
std::int64_t twips_up(double points) {
  const double twips = std::ceil(points * 20 - 1e-6);
  return std::isfinite(twips) ? points_to_twips(twips / 20 + 1e-6) : 0;
}

// How a line of the runs stands in a word processor's faces: the largest
// ascent and the largest and smallest descent, in points, of the faces
// the export names (and the faces with their metrics that stand in for
// them; others as common faces have them). Lines closer than ascent and
// descent print over one another; a word processor sets an exact line's
// baseline one face's descent above its bottom, so a deeper face hangs
// below it by as much as the difference.
struct LineMetrics {
  double ascent = 0, descent = 0, least_descent = HUGE_VAL;
  double height() const { return ascent + descent; }
  double overhang() const { return std::isfinite(least_descent) ? std::max(descent - least_descent, 0.0) : 0.0; }
};

LineMetrics line_metrics(const std::vector<DocxRun>& runs) {
  struct FaceMetrics {
    std::string_view family;
    double ascent, descent;
  };
  constexpr FaceMetrics kFaces[] = {
      {"Times New Roman", 0.891, 0.216}, {"Arial", 0.905, 0.212}, {"Courier New", 0.833, 0.300}};
  constexpr FaceMetrics kOtherFace{"", 0.9, 0.25};
  LineMetrics m;
  for (const DocxRun& run : runs) {
    const FaceMetrics* face = &kOtherFace;
    for (const FaceMetrics& f : kFaces) {
      if (run.font_family == f.family) face = &f;
    }
    m.least_descent = std::min(m.least_descent, face->descent * run.font_size);
    m.ascent = std::max(m.ascent, face->ascent * run.font_size);
    m.descent = std::max(m.descent, face->descent * run.font_size);
  }
  return m;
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
                                        double body_size, const DocxExportOptions& options, bool own_leading) {
  std::vector<DocxBlock> blocks;
  const double area_width = std::max(area.right - area.left, 1.0);
  const double centre = 0.5 * (area.left + area.right);
  const FlowParagraph* previous = nullptr;
  double overhang = 0;
  for (const FlowParagraph& fp : paragraphs) {
    DocxParagraph p;
    p.runs = docx_runs_of(paragraph_runs(fp, true));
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
    const LineMetrics metrics = line_metrics(p.runs);
    p.line_twips = own_leading ? twips_up(std::max(line, metrics.height()))
                               : points_to_twips(std::max(line * kSpacingFit, size));
    p.lines = fp.lines.size();
    if (previous != nullptr && previous->box.bottom > fp.box.top - size &&
        std::min(previous->box.right, right) > std::max(previous->box.left, left)) {
      // The room between the two, beyond what the line spacing leaves.
      const double gap = previous->box.bottom - fp.box.top - 0.2 * size;
      if (gap > kMinIndent) p.space_before_twips = points_to_twips(std::min(gap * kSpacingFit, kMaxSpaceBefore));
    }
    if (own_leading) {
      // Room for what the paragraph before hangs below its last line.
      if (overhang > 0) p.space_before_twips = std::max(p.space_before_twips, twips_up(overhang));
      overhang = metrics.overhang();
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
        if (own_leading) {
          // In a column the list's own indents (half an inch) would cost
          // lines: the item keeps the page's, its label hanging before the
          // text as far as the page has it.
          const double label_x = fp.lines.front().box.left;
          const double text_x = fp.lines.size() > 1 ? fp.lines[1].box.left : label_x + kListHang * size;
          p.indent_twips = points_to_twips(std::max(text_x - area.left, 0.0));
          p.first_line_twips = -points_to_twips(std::clamp(text_x - label_x, kMinIndent, std::max(kMinIndent, text_x - area.left)));
          // The label in the text's size, and room for its face's height.
          p.mark_size = p.runs.empty() ? size : p.runs.front().font_size;
          DocxRun label;
          label.font_size = p.mark_size;
          std::vector<DocxRun> with_label = p.runs;
          with_label.insert(with_label.begin(), label);
          p.line_twips = std::max(p.line_twips, twips_up(line_metrics(with_label).height()));
        }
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
  // The page shows its whole media box unturned: its pictures as rendered
  // map onto user space by a scale alone.
  bool upright = true;
};

PageFrame page_frame(const PageGeometry& geometry) {
  const PageBox& box = geometry.media_box;
  PageFrame frame{geometry.width, geometry.height, std::min(box[0], box[2]), std::max(box[1], box[3])};
  frame.upright = geometry.rotation() == 0 && geometry.user_unit == 1.0;
  if (geometry.crop_box) {
    const PageBox& crop = *geometry.crop_box;
    const double right = std::max(box[0], box[2]), bottom = std::min(box[1], box[3]);
    frame.upright = frame.upright && std::abs(std::min(crop[0], crop[2]) - frame.left) <= kCropTolerance &&
                    std::abs(std::max(crop[0], crop[2]) - right) <= kCropTolerance &&
                    std::abs(std::min(crop[1], crop[3]) - bottom) <= kCropTolerance &&
                    std::abs(std::max(crop[1], crop[3]) - frame.top) <= kCropTolerance;
  }
  return frame;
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

// The paragraphs that flow, in their order; turned ones go to `boxes`, a
// box a line, where they stand.
std::vector<FlowParagraph> flowing_paragraphs(std::vector<FlowParagraph>& paragraphs, const PageFrame& frame,
                                              std::vector<DocxTextBox>& boxes) {
  std::vector<FlowParagraph> flowing;
  for (FlowParagraph& p : paragraphs) {
    if (turned(p)) {
      for (const FlowLine& line : p.lines) boxes.push_back(line_box(line, frame));
    } else {
      flowing.push_back(std::move(p));
    }
  }
  return flowing;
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
          std::vector<DocxRun> runs = docx_runs_of(paragraph_runs(p, true));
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

// Twips a block takes down the page.
double block_room(const DocxBlock& block) {
  if (const auto* p = std::get_if<DocxParagraph>(&block)) {
    return static_cast<double>(p->lines * p->line_twips + p->space_before_twips);
  }
  if (const auto* f = std::get_if<DocxFigure>(&block)) return f->height * 20;
  return static_cast<double>(std::get<DocxTable>(block).rows.size()) * kTableRowRoom * 20;
}

// Narrows the spacing of a page's paragraphs when, line for line as on the
// page, they would need more room than the margins leave: the pieces of a
// formula, set side by side on the page, stand one under another in a flow.
// `in_columns`: the page's columns fill it to the point; no line is set
// closer than its faces' height, where lines would print over one
// another.
void fit_to_page(DocxFlowPage& page, const PageFrame& frame, bool in_columns = false) {
  const double room_share = in_columns ? 1.0 : kFitRoom;
  const DocxMargins margins = page.margins.value_or(DocxMargins{});
  const double room = room_share * (frame.height - margins.top - margins.bottom) * 20;
  // Columns side by side need the room of the longest of them.
  double need = 0, stretch = 0, column = 0;
  std::size_t next_stretch = 0;
  const DocxColumns* columns = nullptr;
  for (std::size_t k = 0; k < page.blocks.size(); ++k) {
    if (next_stretch < page.stretches.size() && page.stretches[next_stretch].first == k) {
      need += std::max(stretch, column);
      stretch = column = 0;
      columns = &page.stretches[next_stretch++];
    } else if (columns != nullptr && std::find(columns->breaks.begin(), columns->breaks.end(), k) != columns->breaks.end()) {
      stretch = std::max(stretch, column);
      column = 0;
    }
    column += block_room(page.blocks[k]);
  }
  need += std::max(stretch, column);
  if (!(room > 0) || need <= room) return;
  const double f = room / need;
  for (DocxBlock& block : page.blocks) {
    auto* p = std::get_if<DocxParagraph>(&block);
    if (p == nullptr) continue;
    double size = 0;
    for (const DocxRun& r : p->runs) size = std::max(size, r.font_size);
    const std::int64_t floor =
        in_columns ? twips_up(line_metrics(p->runs).height()) : points_to_twips(kMinFitLine * size);
    p->line_twips =
        std::min(p->line_twips, std::max(static_cast<std::int64_t>(static_cast<double>(p->line_twips) * f), floor));
    p->space_before_twips = static_cast<std::int64_t>(static_cast<double>(p->space_before_twips) * f);
  }
}

// ---- Pages of two columns ----

// Figures are rendered at this resolution, with this many points around
// them.
constexpr double kFigureDpi = 150.0;
constexpr double kFigurePad = 2.0;
// Columns narrower than this many points are no columns a word processor
// can set.
constexpr double kMinColumnWidth = 72.0;
// Columns get this share of their height more room below, down to this
// many points from the page's edge.
constexpr double kColumnSlack = 0.06;
constexpr double kMinBottom = 18.0;

// The page's figures rendered, each cut from one rendering of the page;
// `boxes` keeps the boxes of those that could be.
std::vector<DocxFigure> render_figures(const Document& document, std::size_t index, const PageFrame& frame,
                                       std::vector<FlowBox>& boxes) {
  std::vector<DocxFigure> out;
  RenderOptions render;
  render.dpi = kFigureDpi;
  render.background = {1, 1, 1, 1};
  auto pixels = catch_render(document, index, render);
  std::vector<FlowBox> kept;
  if (!pixels) {
    boxes.clear();
    return out;
  }
  const double scale = kFigureDpi / 72.0;
  for (const FlowBox& b : boxes) {
    const double x0 = std::max(b.left - kFigurePad - frame.left, 0.0);
    const double y0 = std::max(frame.top - b.top - kFigurePad, 0.0);
    const double x1 = std::min(b.right + kFigurePad - frame.left, frame.width);
    const double y1 = std::min(frame.top - b.bottom + kFigurePad, frame.height);
    if (!(x1 > x0 && y1 > y0)) continue;
    const auto left = static_cast<std::uint32_t>(x0 * scale), top = static_cast<std::uint32_t>(y0 * scale);
    const auto width = static_cast<std::uint32_t>(std::ceil((x1 - x0) * scale));
    const auto height = static_cast<std::uint32_t>(std::ceil((y1 - y0) * scale));
    auto piece = crop_pixels(*pixels, left, top, width, height);
    if (!piece) continue;
    auto png = png_from_rendered_image(*piece);
    if (!png) continue;
    out.push_back(DocxFigure{std::move(*png), piece->width / scale, piece->height / scale});
    kept.push_back(FlowBox{frame.left + x0, frame.top - y1, frame.left + x1, frame.top - y0});
  }
  boxes = std::move(kept);
  return out;
}

bool centre_inside(const FlowBox& box, const std::vector<FlowBox>& areas) {
  const double x = 0.5 * (box.left + box.right), y = 0.5 * (box.bottom + box.top);
  return std::any_of(areas.begin(), areas.end(), [&](const FlowBox& a) {
    return x >= a.left && x <= a.right && y >= a.bottom && y <= a.top;
  });
}

// The glyphs whose middle lies in none of `areas`.
std::vector<std::size_t> glyphs_outside(const StyledGlyphs& glyphs, const std::vector<FlowBox>& areas) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < glyphs.glyphs.size(); ++i) {
    const PlacedGlyph& g = glyphs.glyphs[i];
    const double em = g.size > 0 && std::isfinite(g.size) ? g.size : 0;
    const double x = g.x + 0.5 * g.advance * g.dir_x - 0.3 * em * g.dir_y;
    const double y = g.y + 0.5 * g.advance * g.dir_y + 0.3 * em * g.dir_x;
    if (!centre_inside(FlowBox{x, y, x, y}, areas)) out.push_back(i);
  }
  return out;
}

using Side = docx::ColumnSide;

// A paragraph or a figure of a page of columns, and where it stands.
struct Piece {
  FlowBox box;
  std::size_t index = 0;  // into the paragraphs, or the figures
  bool figure = false;
  Side side = Side::Across;
  std::size_t rank = 0;  // how many pieces across the page stand above it
  bool beside = false;   // a cell of a table or a listing
};

bool level_with(const FlowBox& a, const FlowBox& b) { return std::min(a.top, b.top) > std::max(a.bottom, b.bottom); }

// From `first` on, the pieces that stand beside one another, level with
// `text[first]` or with one of them: one table. When none of them
// reaches over `middle`, the gutter, the pieces on either side of it are
// two: lists side by side in two columns read one after the other.
std::vector<std::size_t> table_group(const std::vector<const Piece*>& text, std::size_t first,
                                     const std::vector<bool>& taken, double middle) {
  std::vector<std::size_t> group{first};
  for (std::size_t g = 0; g < group.size(); ++g) {
    for (std::size_t k = first + 1; k < text.size(); ++k) {
      if (taken[k] || !text[k]->beside || std::find(group.begin(), group.end(), k) != group.end()) continue;
      if (level_with(text[group[g]]->box, text[k]->box)) group.push_back(k);
    }
  }
  const auto over = [&](std::size_t k) { return text[k]->box.left < middle && text[k]->box.right > middle; };
  if (std::none_of(group.begin(), group.end(), over)) {
    const bool left = text[first]->box.right <= middle;
    std::erase_if(group, [&](std::size_t k) { return (text[k]->box.right <= middle) != left; });
  }
  std::sort(group.begin(), group.end());
  return group;
}

Side side_of(const FlowBox& box, const docx::ColumnGutter& gutter) {  // of a figure
  const double middle = 0.5 * (gutter.left + gutter.right);
  if (box.right <= middle) return Side::Left;
  if (box.left >= middle) return Side::Right;
  return Side::Across;
}

// One column of a stretch as blocks: its paragraphs in reading order, each
// figure before the first paragraph that starts below its top.
void column_blocks(std::vector<DocxBlock>& out, const std::vector<const Piece*>& pieces,
                   std::vector<FlowParagraph>& paragraphs, std::vector<DocxFigure>& figures, const FlowBox& area,
                   double middle, double body, const DocxExportOptions& options) {
  std::vector<const Piece*> text, drawn;
  for (const Piece* p : pieces) (p->figure ? drawn : text).push_back(p);
  std::sort(drawn.begin(), drawn.end(), [](const Piece* a, const Piece* b) { return a->box.top > b->box.top; });
  std::vector<FlowParagraph> run;
  const auto flush = [&] {
    join_side_by_side(run, area);
    for (DocxBlock& b : docx::paragraph_blocks(run, area, body, options, true)) out.push_back(std::move(b));
    run.clear();
  };
  std::size_t f = 0;
  const double width = std::max(area.right - area.left + 2 * kMinIndent, 1.0);
  std::vector<bool> taken(text.size(), false);
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (taken[k]) continue;
    const Piece* t = text[k];
    while (f < drawn.size() && drawn[f]->box.top > t->box.top) {
      flush();
      DocxFigure& figure = figures[drawn[f++]->index];
      if (figure.width > width) {
        figure.height *= width / figure.width;
        figure.width = width;
      }
      out.emplace_back(std::move(figure));
    }
    if (t->beside) {
      // Side by side, one under another in the flow, the pieces of a
      // table would take the room of all of them.
      const std::vector<std::size_t> group = table_group(text, k, taken, middle);
      std::vector<const FlowParagraph*> cells;
      for (std::size_t g : group) cells.push_back(&paragraphs[text[g]->index]);
      if (auto rows = docx::grid_rows(cells, area)) {
        flush();
        // Each row clear of its face's height and of what the line before
        // it hangs below its own.
        const auto* above = out.empty() ? nullptr : std::get_if<DocxParagraph>(&out.back());
        double overhang = above != nullptr ? line_metrics(above->runs).overhang() : 0;
        for (DocxParagraph& row : *rows) {
          const LineMetrics metrics = line_metrics(row.runs);
          row.line_twips = std::max(row.line_twips, twips_up(metrics.height()));
          if (overhang > 0) row.space_before_twips = std::max(row.space_before_twips, twips_up(overhang));
          overhang = metrics.overhang();
          out.emplace_back(std::move(row));
        }
        for (std::size_t g : group) taken[g] = true;
        continue;
      }
    }
    run.push_back(std::move(paragraphs[t->index]));
  }
  flush();
  for (; f < drawn.size(); ++f) {
    DocxFigure& figure = figures[drawn[f]->index];
    if (figure.width > width) {
      figure.height *= width / figure.width;
      figure.width = width;
    }
    out.emplace_back(std::move(figure));
  }
}

// A page of two columns: its stretches top down, each a run of pieces
// across the page or two columns of them; figures as pictures in their
// places, their text left out of the flow (it is in the picture); lines
// after the page's leading in their column. None when the figures taken
// out leave no columns, or the columns are too narrow to set.
std::optional<DocxFlowPage> column_page(const Document& document, std::size_t index, const StyledGlyphs& glyphs,
                                        std::vector<FlowParagraph> paragraphs, docx::ColumnGutter gutter,
                                        const std::vector<ContentItem>* items, const PageFrame& frame,
                                        const DocxExportOptions& options) {
  DocxFlowPage page;
  std::vector<FlowBox> figure_areas;
  std::vector<DocxFigure> figures;
  if (items != nullptr && frame.upright) {
    const FlowBox media{frame.left, frame.top - frame.height, frame.left + frame.width, frame.top};
    figure_areas = docx::figure_boxes(*items, glyphs, media);
    if (!figure_areas.empty()) figures = render_figures(document, index, frame, figure_areas);
    if (!figure_areas.empty()) {
      const std::vector<std::size_t> outside = glyphs_outside(glyphs, figure_areas);
      paragraphs = flow_paragraphs(glyphs, &outside);
    }
  }
  std::vector<FlowParagraph> flowing = flowing_paragraphs(paragraphs, frame, page.boxes);
  if (!figure_areas.empty()) {
    auto again = docx::find_column_gutter(flowing);
    if (!again) return std::nullopt;
    gutter = *again;
  }
  const double body = body_size_of(flowing);
  FlowBox area = text_area(flowing);
  for (const FlowBox& f : figure_areas) {
    area.left = std::min(area.left, f.left);
    area.bottom = std::min(area.bottom, f.bottom);
    area.right = std::max(area.right, f.right);
    area.top = std::max(area.top, f.top);
  }
  page.margins = margins_of(area, frame);
  if (page.margins) {
    // Lines at the page's own leading fill a column to the last point, and
    // a word processor that neither hyphenates nor narrows the blanks
    // between words as a typesetter does sets a paragraph in a few more
    // lines: room below for that share more keeps the last of them from
    // running over to the next page.
    const double text_height = area.top - area.bottom;
    page.margins->bottom =
        std::max(page.margins->bottom - std::max(kColumnSlack * text_height, body), std::min(page.margins->bottom, kMinBottom));
  }
  const DocxMargins margins = page.margins.value_or(DocxMargins{});
  const double first_width = gutter.left - frame.left - margins.left;
  const double second_width = frame.left + frame.width - margins.right - gutter.right;
  if (first_width < kMinColumnWidth || second_width < kMinColumnWidth) return std::nullopt;

  std::vector<Piece> pieces;
  double lowest = HUGE_VAL;  // the bottom of the columns' text
  const std::vector<docx::ColumnPlace> places = docx::column_places(flowing, gutter);
  for (std::size_t i = 0; i < flowing.size(); ++i) {
    const Side side = places[i].side;
    pieces.push_back(Piece{flowing[i].box, i, false, side, 0, places[i].beside});
    if (side != Side::Across) lowest = std::min(lowest, flowing[i].box.bottom);
  }
  for (std::size_t i = 0; i < figures.size(); ++i) {
    pieces.push_back(Piece{figure_areas[i], i, true, side_of(figure_areas[i], gutter)});
  }
  // A line across the page below both columns (a page number, a footer)
  // keeps its place in a box: after the columns in the flow, it would
  // follow them onto a page of its own whenever they fill theirs.
  std::erase_if(pieces, [&](const Piece& p) {
    if (p.figure || p.side != Side::Across || p.beside || p.box.top >= lowest || flowing[p.index].lines.size() > 1) {
      return false;
    }
    for (const FlowLine& line : flowing[p.index].lines) page.boxes.push_back(line_box(line, frame));
    return true;
  });
  std::vector<double> across;
  for (const Piece& p : pieces) {
    if (p.side == Side::Across) across.push_back(0.5 * (p.box.top + p.box.bottom));
  }
  for (Piece& p : pieces) {
    const double middle = 0.5 * (p.box.top + p.box.bottom);
    p.rank = static_cast<std::size_t>(std::count_if(across.begin(), across.end(), [&](double y) { return y > middle; }));
  }
  // Pieces across the page stand alone in the order they come down it.
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return (a.side == Side::Across) < (b.side == Side::Across);
  });
  const double middle = 0.5 * (gutter.left + gutter.right);
  const FlowBox left_area{area.left, area.bottom, gutter.left, area.top};
  const FlowBox right_area{gutter.right, area.bottom, area.right, area.top};
  for (std::size_t k = 0; k < pieces.size();) {
    std::vector<const Piece*> left, right, whole;
    const bool columns = pieces[k].side != Side::Across;
    std::size_t end = k;
    for (; end < pieces.size() && (pieces[end].side != Side::Across) == columns; ++end) {
      if (columns && pieces[end].rank != pieces[k].rank) break;
      (pieces[end].side == Side::Left ? left : pieces[end].side == Side::Right ? right : whole).push_back(&pieces[end]);
    }
    DocxColumns stretch;
    stretch.first = page.blocks.size();
    if (columns) {
      stretch.widths = {first_width, second_width};
      stretch.gap = gutter.right - gutter.left;
      column_blocks(page.blocks, left, flowing, figures, left_area, middle, body, options);
      if (page.blocks.size() == stretch.first) {
        // An empty left column still takes its place.
        DocxParagraph blank;
        page.blocks.emplace_back(std::move(blank));
      }
      stretch.breaks.push_back(page.blocks.size());
      column_blocks(page.blocks, right, flowing, figures, right_area, middle, body, options);
      if (page.blocks.size() == stretch.breaks.back()) stretch.breaks.clear();
    } else {
      column_blocks(page.blocks, whole, flowing, figures, area, middle, body, options);
    }
    if (page.blocks.size() > stretch.first) page.stretches.push_back(std::move(stretch));
    k = end;
  }
  if (page.blocks.empty()) return std::nullopt;
  if (items != nullptr) {
    page.pictures = page_pictures(*items, frame);
    std::erase_if(page.pictures, [&](const DocxPicture& pic) {
      const FlowBox box{frame.left + pic.left, frame.top - pic.top - pic.height, frame.left + pic.left + pic.width,
                        frame.top - pic.top};
      return centre_inside(box, figure_areas);
    });
  }
  fit_to_page(page, frame, true);
  return page;
}

// `paragraphs` are flow_paragraphs(glyphs).
DocxFlowPage flow_page(const Document& document, std::size_t index, const StyledGlyphs& glyphs,
                       std::vector<FlowParagraph> paragraphs, const std::vector<ContentItem>* items,
                       const PageFrame& frame, const DocxExportOptions& options) {
  // A page of two columns: its ruled grids are the figures' (charts
  // drawn in columns are far more common than ruled tables).
  {
    // Turned text takes no part in finding the columns; most pages have
    // none, and their paragraphs are not copied for it.
    const bool any_turned = std::any_of(paragraphs.begin(), paragraphs.end(), [](const FlowParagraph& p) { return turned(p); });
    std::vector<FlowParagraph> level;
    if (any_turned) {
      for (const FlowParagraph& p : paragraphs) {
        if (!turned(p)) level.push_back(p);
      }
    }
    if (auto gutter = docx::find_column_gutter(any_turned ? level : paragraphs)) {
      if (auto page = column_page(document, index, glyphs, paragraphs, *gutter, items, frame, options)) {
        return std::move(*page);
      }
    }
  }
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
  std::vector<FlowParagraph> flowing = flowing_paragraphs(paragraphs, frame, page.boxes);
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
  return DocxPage{flow_page(document, index, glyphs, std::move(paragraphs), items ? &*items : nullptr, frame, options)};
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
