#include "engine/convert/ofd_export.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "engine/convert/export_helpers.h"
#include "engine/convert/text_runs.h"
#include "engine/convert/zip_writer.h"
#include "engine/document/document.h"
#include "engine/render/renderer.h"

namespace parvela::engine::convert {
namespace {

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kOfdNamespace = "http://www.ofdspec.org";
// Readers date the package by this, not by the time of export, so two
// exports of one document give the same bytes.
constexpr std::string_view kCreationDate = "2026-08-01T00:00:00";

// Fixed-point, ties to even; a value that is not a finite number (from a
// degenerate matrix) is written as 0 so the attribute stays a number.
std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  return fmt::format("{:.{}f}", value, decimals);
}

// Run texts and document information come from the file: besides the
// markup characters, the control characters XML 1.0 forbids are replaced,
// so every part stays well-formed.
std::string escaped(std::string_view text) { return escape_xml_entities(text); }

std::string root_xml(const Document& document, std::size_t pages) {
  std::string out(kXmlDeclaration);
  out += fmt::format("<OFD:OFD xmlns:OFD=\"{}\" Version=\"1.0\">\n", kOfdNamespace);
  out += "  <OFD:DocBody>\n    <OFD:DocInfo>\n";
  out += fmt::format("      <OFD:DocTitle>{}</OFD:DocTitle>\n", escaped(document.info_title().value_or("")));
  out += fmt::format("      <OFD:Author>{}</OFD:Author>\n", escaped(document.info_author().value_or("")));
  out += fmt::format("      <OFD:CreationDate>{}</OFD:CreationDate>\n", kCreationDate);
  out += "    </OFD:DocInfo>\n    <OFD:DocRoot>\n      <OFD:Pages>\n";
  for (std::size_t k = 1; k <= pages; ++k)
    out += fmt::format("        <OFD:Page ID=\"Page_{0}\" BaseLoc=\"Doc_0/Pages/Page_{0}\" />\n", k);
  out += "      </OFD:Pages>\n    </OFD:DocRoot>\n  </OFD:DocBody>\n</OFD:OFD>";
  return out;
}

void append_text_object(std::string& out, const TextRun& run, std::size_t index, double page_height) {
  double width = 0;
  for (double a : run.advances) width += a;
  // Advances are in text-space units; producers that scale the text
  // matrix instead of the font size need the scale to reach points.
  width *= run.advance_scale;
  const double top = page_height - run.y - run.font_size;
  out += fmt::format("      <OFD:TextObject ID=\"T{}\" Boundary=\"{} {} {} {}\" Size=\"{}\" ", index,
                     fixed(run.x, 1), fixed(top, 1), fixed(width, 1), fixed(run.font_size, 1),
                     fixed(run.font_size, 0));
  if (run.bold) out += "Weight=\"bold\" ";
  if (run.italic) out += "Italic=\"true\" ";
  out += ">\n        <OFD:TextCode>";
  out += escaped(run.text);
  out += "</OFD:TextCode>\n      </OFD:TextObject>\n";
}

}  // namespace

Result<std::string> ofd_page_xml(const Document& document, std::size_t page_index, const PageGeometry& geometry,
                                 std::size_t ordinal) {
  PV_TRY(runs, extract_text_runs(document, page_index));
  const std::string w = fixed(geometry.width, 0);
  const std::string h = fixed(geometry.height, 0);
  std::string out(kXmlDeclaration);
  out += fmt::format("<OFD:Page xmlns:OFD=\"{}\" ID=\"Page_{}\">\n", kOfdNamespace, ordinal);
  out += fmt::format("  <OFD:Area PhysicalBox=\"0 0 {} {}\" />\n", w, h);
  out += "  <OFD:Content>\n    <OFD:Layer ID=\"L1\" Type=\"Body\">\n";
  out += fmt::format("      <OFD:ImageObject ID=\"IMG0\" ResourceID=\"R0\" Boundary=\"0 0 {} {}\" />\n", w, h);
  for (std::size_t j = 0; j < runs.size(); ++j) append_text_object(out, runs[j], j, geometry.height);
  out += "    </OFD:Layer>\n  </OFD:Content>\n</OFD:Page>";
  return out;
}

Result<Bytes> pdf_to_ofd(const Document& document, const OfdExportOptions& options) {
  const std::size_t count = document.page_count();
  if (count == 0) return std::unexpected(PdfError::no_pages());
  ExportPageRange range = export_page_range(count, options.first_page, options.last_page);
  const std::size_t pages = range.empty ? 0 : range.last - range.first + 1;
  PendingZipEntries entries;
  add_zip_entry(entries, "OFD.xml", root_xml(document, pages));
  RenderOptions render;
  render.dpi = options.image_dpi;
  render.background = {1, 1, 1, 1};
  render.supersample = false;
  for (std::size_t k = 1; k <= pages; ++k) {
    const std::size_t index = range.first + k - 1;
    PV_TRY(geometry, document.page_geometry(index));
    PV_TRY(page, ofd_page_xml(document, index, geometry, k));
    const std::string folder = fmt::format("Doc_0/Pages/Page_{}/", k);
    add_zip_entry(entries, folder + "Page.xml", page);
    // A page the renderer cannot draw keeps its text layer.
    if (auto png = render_page_to_png(document, index, render)) add_zip_entry(entries, folder + "Res/Image_0.png", *png);
  }
  return write_zip(std::move(entries));
}

}  // namespace parvela::engine::convert
