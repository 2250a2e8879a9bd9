/*
 * Exports a page range as a ZIP package of XML parts and page pictures. pdf_to_ofd drives it: for
 * each page it renders a PNG, then ofd_page_xml lays out the text and append_text_object writes
 * one object per run. One OfdResources travels through these calls, handing out object IDs and
 * gathering the fonts and pictures in use. The document part and both resource parts are built
 * from it, so they have to come after the last page. Positions stay in points with y upwards until
 * mm() converts them for output.
 */
#include "engine/convert/export/ofd_export.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

#include "engine/content/interpreter.h"
#include "engine/convert/export/export_helpers.h"
#include "engine/convert/layout/text_flow.h"
#include "engine/convert/package/zip_writer.h"
#include "engine/document/document.h"
#include "engine/render/renderer.h"

namespace parvela::engine::convert {
namespace {

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kOfdNamespace = "http://www.ofdspec.org/2016";
// The package measures in millimetres.
constexpr double kMmPerPoint = 25.4 / 72.0;
// A typical face rises about this far above its baseline, relative to its
// size; text objects are boxes from the top of the glyphs.
constexpr double kAscentRatio = 0.8;
// Room below the baseline; with the ascent it makes a horizontal text box 1.05 times the font size
// high.
constexpr double kDescentRatio = 0.25;

// Fixed-point; a value that is not a finite number (from a degenerate
// matrix) is written as 0 so the attribute stays a number.
std::string mm(double points) {
  const double v = points * kMmPerPoint;
  // Adding 0.0 turns a negative zero into a plain zero, so an exact -0.0 is not written as
  // "-0.00". For example, 72 points give "25.40".
  return fmt::format("{:.2f}", std::isfinite(v) ? v + 0.0 : 0.0);
}

// Texts come from the file: besides the markup characters, the control
// characters XML 1.0 forbids are replaced, so every part stays well-formed.
std::string escaped(std::string_view text) { return escape_xml_entities(text); }

// Leaves the start tag open: each caller adds its own attributes, if it has some, and the closing
// bracket.
std::string open_root(std::string_view element) {
  return fmt::format("{}<ofd:{} xmlns:ofd=\"{}\"", kXmlDeclaration, element, kOfdNamespace);
}

// Today's date (UTC) as the package's creation date.
std::string creation_date() {
  // The clock value is cut down to whole days first, because a calendar date can be built only
  // from a day count.
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

// Title and author are left out when absent or empty, while the creation date and creator are
// written for every document.
std::string root_xml(const Document& document) {
  std::string out = open_root("OFD") + " Version=\"1.0\" DocType=\"OFD\">\n";
  out += "  <ofd:DocBody>\n    <ofd:DocInfo>\n";
  if (auto title = document.info_title(); title && !title->empty())
    out += fmt::format("      <ofd:Title>{}</ofd:Title>\n", escaped(*title));
  if (auto author = document.info_author(); author && !author->empty())
    out += fmt::format("      <ofd:Author>{}</ofd:Author>\n", escaped(*author));
  out += fmt::format("      <ofd:CreationDate>{}</ofd:CreationDate>\n", creation_date());
  out += "      <ofd:Creator>Parvela</ofd:Creator>\n";
  out += "    </ofd:DocInfo>\n    <ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>\n  </ofd:DocBody>\n</ofd:OFD>";
  return out;
}

// Takes one size for the whole document; pdf_to_ofd passes that of the first exported page, and
// each page part states its own size as well.
std::string document_xml(const OfdResources& res, const std::vector<std::uint64_t>& page_ids, double width,
                         double height) {
  std::string out = open_root("Document") + ">\n  <ofd:CommonData>\n";
  // next_id is the next free number, so the highest one used is one less. This holds only if no ID
  // is taken after this call.
  out += fmt::format("    <ofd:MaxUnitID>{}</ofd:MaxUnitID>\n", res.next_id - 1);
  out += fmt::format("    <ofd:PageArea>\n      <ofd:PhysicalBox>0 0 {} {}</ofd:PhysicalBox>\n    </ofd:PageArea>\n",
                     mm(width), mm(height));
  out += "    <ofd:PublicRes>PublicRes.xml</ofd:PublicRes>\n";
  out += "    <ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>\n";
  out += "  </ofd:CommonData>\n  <ofd:Pages>\n";
  // The folder number counts exported pages from 0 and has to match the entry names pdf_to_ofd
  // writes. Exporting source pages 4 and 5 (0-based) gives Page_0 and Page_1.
  for (std::size_t k = 0; k < page_ids.size(); ++k)
    out += fmt::format("    <ofd:Page ID=\"{}\" BaseLoc=\"Pages/Page_{}/Content.xml\"/>\n", page_ids[k], k);
  out += "  </ofd:Pages>\n</ofd:Document>";
  return out;
}

// The Fonts element is left out when no page had visible text, since the list would be empty.
std::string public_res_xml(const OfdResources& res) {
  std::string out = open_root("Res") + " BaseLoc=\"Res\">\n";
  if (!res.fonts.empty()) {
    out += "  <ofd:Fonts>\n";
    for (const OfdFont& f : res.fonts) {
      out += fmt::format("    <ofd:Font ID=\"{}\" FontName=\"{}\" FamilyName=\"{}\"", f.id, escaped(f.name),
                         escaped(f.name));
      if (f.bold) out += " Bold=\"true\"";
      if (f.italic) out += " Italic=\"true\"";
      out += "/>\n";
    }
    out += "  </ofd:Fonts>\n";
  }
  out += "</ofd:Res>";
  return out;
}

std::string document_res_xml(const OfdResources& res) {
  std::string out = open_root("Res") + " BaseLoc=\"Res\">\n";
  if (!res.images.empty()) {
    out += "  <ofd:MultiMedias>\n";
    // MediaFile is a bare name resolved against the root's BaseLoc "Res", so "Image_0.png" here is
    // the package entry "Doc_0/Res/Image_0.png".
    for (const OfdImage& image : res.images)
      out += fmt::format(
          "    <ofd:MultiMedia ID=\"{}\" Type=\"Image\" Format=\"PNG\">\n"
          "      <ofd:MediaFile>{}</ofd:MediaFile>\n    </ofd:MultiMedia>\n",
          image.id, image.file);
    out += "  </ofd:MultiMedias>\n";
  }
  out += "</ofd:Res>";
  return out;
}

// Finds the font resource for a run or adds one, so runs of equal family, bold and italic share an
// ID across all pages. A new font takes its number from the same counter as the page objects.
std::uint64_t font_id(OfdResources& res, const PageRun& run) {
  const std::string name = run.font_family.empty() ? std::string("Arial") : run.font_family;
  for (const OfdFont& f : res.fonts) {
    if (f.name == name && f.bold == run.bold && f.italic == run.italic) return f.id;
  }
  res.fonts.push_back({res.next_id++, name, run.bold, run.italic});
  return res.fonts.back().id;
}

// One text object per run of a line: its box from the top of the glyphs,
// the text on the baseline inside it.
void append_text_object(std::string& out, OfdResources& res, const PageLine& line, const PageRun& run, double top) {
  // A run without a usable size borrows the size of its line.
  const double size = run.size > 0 ? run.size : line.size;
  const bool horizontal = line.horizontal;
  const double x = horizontal ? run.x0 : line.x0;
  const double width = horizontal ? run.x1 - run.x0 : line.x1 - line.x0;
  // Turns the upward y axis into a distance from the page top. With top 792, baseline 700 and size
  // 10, the box starts at 792 - 700 - 8 = 84 points, written as 29.63 mm. A line that is not
  // horizontal uses its own bounds instead, here and for x, width and height.
  const double box_top = horizontal ? top - line.origin_y - kAscentRatio * size : top - line.y1;
  const double height = horizontal ? (kAscentRatio + kDescentRatio) * size : line.y1 - line.y0;
  const std::uint64_t font = font_id(res, run);
  // The font was looked up before this point, so a newly added font gets a lower ID than the text
  // object that refers to it.
  out += fmt::format("      <ofd:TextObject ID=\"{}\" Boundary=\"{} {} {} {}\" Font=\"{}\" Size=\"{}\"", res.next_id++,
                     mm(x), mm(box_top), mm(std::max(width, 0.0)), mm(std::max(height, 0.0)), font, mm(size));
  if (run.bold) out += " Weight=\"700\"";
  if (run.italic) out += " Italic=\"true\"";
  out += ">\n";
  // Black is the all-zero colour and is written without a FillColor element.
  if (run.color != std::array<std::uint8_t, 3>{})
    out += fmt::format("        <ofd:FillColor Value=\"{} {} {}\"/>\n", run.color[0], run.color[1], run.color[2]);
  // Leading and trailing blanks would shift the words off their places.
  std::string_view text = run.text;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Y is measured inside the box, whose top lies the same 0.8 of the size above the baseline, so
  // the text lands back on the line's origin_y.
  out += fmt::format("        <ofd:TextCode X=\"0\" Y=\"{}\">{}</ofd:TextCode>\n", mm(kAscentRatio * size),
                     escaped(text));
  out += "      </ofd:TextObject>\n";
}

}  // namespace

Result<std::string> ofd_page_xml(const Document& document, std::size_t page_index, const PageGeometry& geometry,
                                 OfdResources& res, std::optional<std::uint64_t> image,
                                 const std::shared_ptr<FontObjectCache>& fonts) {
  PV_TRY(blocks, page_layout(document, page_index, fonts));
  const PageBox& box = geometry.media_box;
  const double x0 = std::min(box[0], box[2]);
  // The box corners may come in either order, so the smaller y is the bottom edge. The page height
  // above it gives the top edge that text is measured down from.
  const double top = std::min(box[1], box[3]) + geometry.height;
  std::string out = open_root("Page") + ">\n";
  out += fmt::format("  <ofd:Area>\n    <ofd:PhysicalBox>0 0 {} {}</ofd:PhysicalBox>\n  </ofd:Area>\n",
                     mm(geometry.width), mm(geometry.height));
  out += fmt::format("  <ofd:Content>\n    <ofd:Layer ID=\"{}\" Type=\"Body\">\n", res.next_id++);
  if (image) {
    // The picture comes before the text in the layer, so the text lies over it. The CTM stretches
    // the image's unit square to the full page size.
    out += fmt::format(
        "      <ofd:ImageObject ID=\"{}\" ResourceID=\"{}\" Boundary=\"0 0 {} {}\" CTM=\"{} 0 0 {} 0 0\"/>\n",
        res.next_id++, *image, mm(geometry.width), mm(geometry.height), mm(geometry.width), mm(geometry.height));
  }
  // Text runs are placed from the media box's left edge.
  for (const PageBlock& block : blocks) {
    for (const PageLine& line : block.lines) {
      // Both the line and the run are moved, because append_text_object takes x from the run for
      // horizontal text and from the line otherwise. Only x changes here; y is settled by top.
      PageLine shifted = line;
      shifted.x0 -= x0;
      shifted.x1 -= x0;
      for (const PageRun& run : line.runs) {
        // Runs that are empty or hold nothing but spaces are dropped before they can take an ID or
        // add a font.
        if (run.text.find_first_not_of(' ') == std::string::npos) continue;
        PageRun placed = run;
        placed.x0 -= x0;
        placed.x1 -= x0;
        append_text_object(out, res, shifted, placed, top);
      }
    }
  }
  out += "    </ofd:Layer>\n  </ofd:Content>\n</ofd:Page>";
  return out;
}

Result<Bytes> pdf_to_ofd(const Document& document, const OfdExportOptions& options) {
  const std::size_t count = document.page_count();
  if (count == 0) return std::unexpected(PdfError::no_pages());
  ExportPageRange range = export_page_range(count, options.first_page, options.last_page);
  // Both ends are inclusive, so pages 2 to 4 make 3. An empty range is tested first because its
  // bounds describe no pages.
  const std::size_t pages = range.empty ? 0 : range.last - range.first + 1;
  PendingZipEntries entries;
  add_zip_entry(entries, "OFD.xml", root_xml(document));
  RenderOptions render;
  render.dpi = options.image_dpi;
  render.background = {1, 1, 1, 1};
  render.supersample = false;
  OfdResources res;
  // Page IDs come first, so the page list reads 1, 2, 3...
  std::vector<std::uint64_t> page_ids;
  for (std::size_t k = 0; k < pages; ++k) page_ids.push_back(res.next_id++);
  // Used only when the range is empty: 612 by 792 points, written as 215.90 by 279.40 mm.
  // Otherwise the first exported page replaces it.
  double width = 612, height = 792;
  // One font cache serves all pages, so they share font records instead of each starting afresh.
  const auto fonts = std::make_shared<FontObjectCache>(document);
  for (std::size_t k = 0; k < pages; ++k) {
    const std::size_t index = range.first + k;
    PV_TRY(geometry, document.page_geometry(index));
    if (k == 0) {
      width = geometry.width;
      height = geometry.height;
    }
    // A page the renderer cannot draw keeps its text layer.
    std::optional<std::uint64_t> image;
    // The picture is registered only after rendering succeeds, so on failure no resource entry or
    // ImageObject points to a missing file.
    if (auto png = render_page_to_png(document, index, render)) {
      const std::string file = fmt::format("Image_{}.png", k);
      res.images.push_back({res.next_id++, file});
      image = res.images.back().id;
      add_zip_entry(entries, "Doc_0/Res/" + file, *png);
    }
    PV_TRY(page, ofd_page_xml(document, index, geometry, res, image, fonts));
    add_zip_entry(entries, fmt::format("Doc_0/Pages/Page_{}/Content.xml", k), page);
  }
  // These three parts read the IDs, fonts and pictures the loop collected; written earlier, they
  // would lack whatever later pages add.
  add_zip_entry(entries, "Doc_0/Document.xml", document_xml(res, page_ids, width, height));
  add_zip_entry(entries, "Doc_0/PublicRes.xml", public_res_xml(res));
  add_zip_entry(entries, "Doc_0/DocumentRes.xml", document_res_xml(res));
  return write_zip(std::move(entries));
}

}  // namespace parvela::engine::convert
