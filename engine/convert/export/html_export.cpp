#include "engine/convert/export/html_export.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "engine/content/interpreter.h"
#include "engine/convert/layout/text_flow.h"
#include "engine/convert/package/xml_text.h"
#include "engine/document/document.h"

namespace parvela::engine::convert {

namespace {

// Runs carry no font metrics; a typical Latin face rises about this far
// above its baseline, relative to its size.
constexpr double kAscentRatio = 0.8;

// Plain decimal CSS numbers: NaN and infinities (from damaged matrices)
// would make the declaration invalid, and a negative zero reads oddly.
double css_number(double v) { return std::isfinite(v) ? v + 0.0 : 0.0; }

std::string run_style(const PageRun& run) {
  std::string style;
  if (run.bold) style += "font-weight:bold;";
  if (run.italic) style += "font-style:italic;";
  if (!run.font_family.empty()) style += fmt::format("font-family:'{}';", xml_escape(run.font_family));
  if (run.color != std::array<std::uint8_t, 3>{})
    style += fmt::format("color:#{:02x}{:02x}{:02x};", run.color[0], run.color[1], run.color[2]);
  return style;
}

// One element per line, in reading order, so that a browser's selection
// copies the page's text as it reads. The element has the style of the
// line's first run; runs of another font, size or style are spans.
void append_line(std::string& out, const PageLine& line, double x0, double page_top) {
  if (line.runs.empty()) return;
  const PageRun& first = line.runs.front();
  // The element's top edge is the top of the glyphs, not the baseline.
  const double left = line.horizontal ? line.origin_x - x0 : line.x0 - x0;
  const double top = line.horizontal ? page_top - line.origin_y - kAscentRatio * first.size : page_top - line.y1;
  out += fmt::format("  <div class=\"text\" style=\"left:{:.1f}px;top:{:.1f}px;font-size:{:.1f}px;{}\">",
                     css_number(left), css_number(top), css_number(first.size), run_style(first));
  for (const PageRun& run : line.runs) {
    if (&run == &first || (run_style(run) == run_style(first) && std::abs(run.size - first.size) < 0.05)) {
      out += xml_escape(run.text);
      continue;
    }
    out += fmt::format("<span style=\"font-size:{:.1f}px;{}\">{}</span>", css_number(run.size), run_style(run),
                       xml_escape(run.text));
  }
  // Positioned elements end no line of a browser's copy: the break does.
  out += "<br></div>\n";
}

Result<std::string> page_html(const Document& document, std::size_t index,
                              const std::shared_ptr<FontObjectCache>& fonts) {
  PV_TRY(blocks, page_layout(document, index, fonts));
  auto geometry = document.page_geometry(index);
  if (!geometry) return std::unexpected(std::move(geometry).error());
  const PageBox& box = geometry->media_box;
  // Positions are measured from the media box's corner, which need not be
  // the origin of user space.
  const double x0 = std::min(box[0], box[2]);
  const double y0 = std::min(box[1], box[3]);
  const double page_top = y0 + geometry->height;
  std::string out = fmt::format("<div class=\"page\" style=\"width:{:.0f}px;height:{:.0f}px;\">\n",
                                css_number(geometry->width), css_number(geometry->height));
  for (const PageBlock& block : blocks) {
    for (const PageLine& line : block.lines) append_line(out, line, x0, page_top);
  }
  out += "</div>";
  return out;
}

constexpr const char* kStyleBlock =
    "\n    <style>"
    "\n      body { margin: 0; padding: 20px; background: #f0f0f0; font-family: sans-serif; }"
    "\n      .page { position: relative; background: white; margin: 20px auto; box-shadow: 0 2px 8px "
    "rgba(0,0,0,0.2); overflow: hidden; }"
    "\n      .text { position: absolute; white-space: nowrap; }"
    "\n      .page-break { border: none; margin: 0; }"
    "\n    </style>";

}  // namespace

Result<std::string> pdf_to_html(const Document& document, const HtmlExportOptions& options) {
  const std::size_t pages = document.page_ids().size();
  std::string body;
  const auto fonts = std::make_shared<FontObjectCache>(document);
  for (std::size_t i = 0; i < pages; ++i) {
    auto page = page_html(document, i, fonts);
    if (!page) return std::unexpected(std::move(page).error());
    if (i > 0) body += "\n" + options.page_separator + "\n";
    body += *page;
  }
  const std::string title = xml_escape(document.info_title().value_or("PDF Document"));
  std::string out;
  out.reserve(body.size() + 1024);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"UTF-8\">\n";
  out += "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
  out += "  <title>" + title + "</title>";
  if (options.include_styles) out += kStyleBlock;
  out += "\n</head>\n<body>\n";
  out += body;
  out += "\n</body>\n</html>";
  return out;
}

Result<std::string> to_html(const Document& document, const HtmlExportOptions& options) {
  return pdf_to_html(document, options);
}

}  // namespace parvela::engine::convert
