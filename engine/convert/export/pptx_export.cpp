/*
 * Builds a presentation package from a document's text, one slide per page and one text box per
 * layout block. pdf_to_pptx collects the parts as ZIP entries, and slide_xml turns each page into
 * shapes by way of PageFrame, which maps page points to slide units. The remaining functions write
 * the fixed master, layout and theme and the lists that tie the parts together. Those lists agree
 * only through shared numbering: slide files count from 1, and relationship IDs in the
 * presentation run master, slides, theme. A change to one of them has to be made in the others
 * too.
 */
#include "engine/convert/export/pptx_export.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <string>
#include <string_view>

#include "engine/content/interpreter.h"
#include "engine/convert/layout/text_flow.h"
#include "engine/convert/package/xml_text.h"
#include "engine/convert/package/zip_writer.h"
#include "engine/document/document.h"

namespace parvela::engine::convert {

namespace {

// An inch is 914,400 EMU and 72 points, which gives 12,700 EMU per point.
constexpr double kEmuPerPoint = 12700;
// Smallest box side written, in EMU: office applications show a box of
// zero size as a point that cannot be picked.
constexpr std::int64_t kMinBoxEmu = 100;
// The bounds DrawingML allows for positions and sizes, and for a run's
// size in hundredths of a point; values outside make office applications
// refuse or repair the file.
constexpr std::int64_t kMaxCoordinateEmu = 27'273'042'316'900;
// These are 1 point and 4,000 points.
constexpr std::int64_t kMinFontHundredths = 100;
constexpr std::int64_t kMaxFontHundredths = 400'000;

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kNamespaces =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
constexpr std::string_view kRelationshipType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view kPresentationMl = "application/vnd.openxmlformats-officedocument.presentationml.";

// Truncated toward zero, NaN giving 0 and values past the range saturating.
std::int64_t truncate_emu(double v) {
  // NaN has to be caught first, as it fails both comparisons below and would reach the cast.
  // Converting a double outside the integer's range is undefined, so the limits lie just inside
  // 2^63, about 9.22e18; infinities are caught by them as well.
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

// Offset from the slide's top left corner and size, all in EMU and already clamped by emu().
struct BoxPlacement {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t cx = 0;
  std::int64_t cy = 0;
};

// How a page maps to its slide: x0 and top are the page's left and top edges in points, sx and sy
// the stretch in each direction. The two factors differ when page and slide have different
// proportions.
struct PageFrame {
  double x0 = 0;
  double top = 0;
  double sx = 0;
  double sy = 0;
};

// A paragraph of several lines wraps inside its box; office fonts are
// rarely the page's own, so the box is this much wider than the text
// to keep the lines as long as the page has them.
constexpr double kWrapSlack = 1.08;

// Scales points to EMU and clamps the result to what the format accepts. Callers pass 0 as the
// lower bound for positions, so a box beyond the left or top edge is moved onto it, and kMinBoxEmu
// for sizes. With a 612-point page on a 9,144,000 EMU slide the scale is about 1.176, and 72
// points become 1,075,764.
std::int64_t emu(double points, double scale, std::int64_t low) {
  return std::clamp<std::int64_t>(truncate_emu(points * kEmuPerPoint * scale), low, kMaxCoordinateEmu);
}

// Page y grows upwards and slide y downwards, so the box's offset is the distance from the page
// top down to the block's upper edge, y1. With top 792, y1 720 and a scale of 15/22, that is 72
// points or 623,454 EMU.
BoxPlacement place_block(const PageBlock& block, const PageFrame& frame) {
  BoxPlacement box;
  // A single line is written with wrapping off, so it needs no extra width.
  const double slack = block.lines.size() > 1 ? kWrapSlack : 1.0;
  box.x = emu(block.x0 - frame.x0, frame.sx, 0);
  box.y = emu(frame.top - block.y1, frame.sy, 0);
  box.cx = emu((block.x1 - block.x0) * slack, frame.sx, kMinBoxEmu);
  box.cy = emu(block.y1 - block.y0, frame.sy, kMinBoxEmu);
  return box;
}

std::string run_xml(const PageRun& run, double scale) {
  // Sizes are in hundredths of a point and follow the slide's scale: 12 points at a scale of 15/22
  // become 818. A size of zero or less, or NaN, ends up at the 1-point minimum.
  const std::int64_t sz =
      std::clamp<std::int64_t>(truncate_emu(run.size * scale * 100), kMinFontHundredths, kMaxFontHundredths);
  std::string out = fmt::format("            <a:r>\n              <a:rPr lang=\"en-US\" sz=\"{}\" dirty=\"0\"{}{}>", sz,
                                run.bold ? " b=\"1\"" : "", run.italic ? " i=\"1\"" : "");
  // Black, the all-zero colour, is left to the inherited text colour, which the master and theme
  // map to window text.
  if (run.color != std::array<std::uint8_t, 3>{})
    out += fmt::format("<a:solidFill><a:srgbClr val=\"{:02X}{:02X}{:02X}\"/></a:solidFill>", run.color[0],
                       run.color[1], run.color[2]);
  // Without a family name the run names no typeface and inherits one. The name is escaped because
  // it goes into an attribute.
  if (!run.font_family.empty()) out += fmt::format("<a:latin typeface=\"{}\"/>", xml_escape(run.font_family));
  out += fmt::format("</a:rPr>\n              <a:t>{}</a:t>\n            </a:r>\n", xml_escape(run.text));
  return out;
}

// One text box per block of the page text, its lines one paragraph that
// wraps in the box; sizes scaled as the slide scales the page.
void append_text_box(std::string& out, const PageBlock& block, const PageFrame& frame, std::size_t shape_id) {
  const BoxPlacement box = place_block(block, frame);
  // Text has one size for both directions, so the smaller factor is used; the larger could make
  // the text outgrow its box where the page is squeezed more.
  const double scale = std::min(frame.sx, frame.sy);
  std::string runs;
  for (const PageRun& run : paragraph_runs(block)) runs += run_xml(run, scale);
  // The insets are zero so that the text starts at the box's corner, where the block stood on the
  // page. Wrapping is on only for blocks of several lines, the same test that gives them their
  // extra width in place_block. The runs arrive already escaped and are inserted as markup.
  out += fmt::format(
      "      <p:sp>\n"
      "        <p:nvSpPr>\n"
      "          <p:cNvPr id=\"{0}\" name=\"TextBox {0}\"/>\n"
      "          <p:cNvSpPr txBox=\"1\"/>\n"
      "          <p:nvPr/>\n"
      "        </p:nvSpPr>\n"
      "        <p:spPr>\n"
      "          <a:xfrm>\n"
      "            <a:off x=\"{1}\" y=\"{2}\"/>\n"
      "            <a:ext cx=\"{3}\" cy=\"{4}\"/>\n"
      "          </a:xfrm>\n"
      "          <a:prstGeom prst=\"rect\">\n"
      "            <a:avLst/>\n"
      "          </a:prstGeom>\n"
      "          <a:noFill/>\n"
      "        </p:spPr>\n"
      "        <p:txBody>\n"
      "          <a:bodyPr wrap=\"{5}\" lIns=\"0\" tIns=\"0\" rIns=\"0\" bIns=\"0\"/>\n"
      "          <a:lstStyle/>\n"
      "          <a:p>\n"
      "{6}"
      "          </a:p>\n"
      "        </p:txBody>\n"
      "      </p:sp>\n",
      shape_id, box.x, box.y, box.cx, box.cy, block.lines.size() > 1 ? "square" : "none", runs);
}

// Opens a shape tree for slides, master and layout alike. The tree's own group takes shape ID 1,
// so shapes added to it have to start at 2. slide_layout_xml replaces the first line by its
// length.
constexpr std::string_view kEmptyTreeStart =
    "  <p:cSld>\n"
    "    <p:spTree>\n"
    "      <p:nvGrpSpPr>\n"
    "        <p:cNvPr id=\"1\" name=\"\"/>\n"
    "        <p:cNvGrpSpPr/>\n"
    "        <p:nvPr/>\n"
    "      </p:nvGrpSpPr>\n"
    "      <p:grpSpPr/>\n";
constexpr std::string_view kTreeEnd =
    "    </p:spTree>\n"
    "  </p:cSld>\n";

// Reads the text first, then the geometry, and passes on the error of whichever fails, so a slide
// is either complete or not produced.
Result<std::string> slide_xml(const Document& document, std::size_t index,
                              const std::shared_ptr<FontObjectCache>& fonts, std::uint64_t slide_width,
                              std::uint64_t slide_height) {
  PV_TRY(blocks, page_layout(document, index, fonts));
  auto geometry = document.page_geometry(index);
  if (!geometry) return std::unexpected(std::move(geometry).error());
  const PageBox& box = geometry->media_box;
  // Positions are measured from the media box's corner, which need not be
  // the origin of user space.
  PageFrame frame;
  frame.x0 = std::min(box[0], box[2]);
  frame.top = std::min(box[1], box[3]) + geometry->height;
  // The factors are slide size over page size, both in EMU: 612 points are 7,772,400 EMU, so a
  // slide of 9,144,000 gives about 1.176. Should a page side be zero, the factor is not finite,
  // and the clamps in emu() and run_xml still keep the written numbers within bounds.
  frame.sx = static_cast<double>(slide_width) / (geometry->width * kEmuPerPoint);
  frame.sy = static_cast<double>(slide_height) / (geometry->height * kEmuPerPoint);

  std::string out(kXmlDeclaration);
  out += fmt::format("<p:sld {}>\n", kNamespaces);
  out += kEmptyTreeStart;
  // ID 1 belongs to the shape tree itself, and IDs have to be unique within a slide.
  std::size_t shape_id = 2;
  for (const PageBlock& block : blocks) append_text_box(out, block, frame, shape_id++);
  out += kTreeEnd;
  out += "  <p:clrMapOvr>\n    <a:masterClrMapping/>\n  </p:clrMapOvr>\n</p:sld>\n";
  return out;
}

// The type is only the last word of the relationship URI; the common prefix is added here. Targets
// are relative to the folder of the part that owns the relationships, hence the "../" in those of
// slides, layout and master.
std::string relationship(std::string_view id, std::string_view type, std::string_view target) {
  return fmt::format("  <Relationship Id=\"{}\" Type=\"{}{}\" Target=\"{}\"/>\n", id, kRelationshipType, type, target);
}

std::string relationships(const std::string& body) {
  return std::string(kXmlDeclaration) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n" + body +
         "</Relationships>\n";
}

// Every part whose type is more specific than plain XML needs its own Override, so a new kind of
// part has to be added here as well as to the package. The slide names have to match the entries
// pdf_to_pptx writes.
std::string content_types(std::size_t slides) {
  std::string out(kXmlDeclaration);
  out += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n";
  out += "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n";
  out += "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n";
  out += fmt::format("  <Override PartName=\"/ppt/presentation.xml\" ContentType=\"{}presentation.main+xml\"/>\n",
                     kPresentationMl);
  for (std::size_t n = 1; n <= slides; ++n)
    out += fmt::format("  <Override PartName=\"/ppt/slides/slide{}.xml\" ContentType=\"{}slide+xml\"/>\n", n,
                       kPresentationMl);
  out += fmt::format(
      "  <Override PartName=\"/ppt/slideMasters/slideMaster1.xml\" ContentType=\"{0}slideMaster+xml\"/>\n"
      "  <Override PartName=\"/ppt/slideLayouts/slideLayout1.xml\" ContentType=\"{0}slideLayout+xml\"/>\n"
      "  <Override PartName=\"/ppt/theme/theme1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>\n",
      kPresentationMl);
  out += "</Types>\n";
  return out;
}

// Children in the order the schema fixes: masters, slides, slide size,
// notes size.
std::string presentation_xml(std::size_t slides, std::uint64_t slide_width, std::uint64_t slide_height) {
  std::string out(kXmlDeclaration);
  out += fmt::format("<p:presentation {}>\n", kNamespaces);
  // Master and layout IDs share one number space that starts at 2147483648, so the layout listed
  // in slide_master_xml takes the next number.
  out += "  <p:sldMasterIdLst>\n    <p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/>\n  </p:sldMasterIdLst>\n";
  out += "  <p:sldIdLst>\n";
  // Slide IDs may not be lower than 256. Relationship IDs start at rId2 because rId1 is the
  // master: three slides get 256 to 258 and rId2 to rId4.
  for (std::size_t i = 0; i < slides; ++i)
    out += fmt::format("    <p:sldId id=\"{}\" r:id=\"rId{}\"/>\n", 256 + i, i + 2);
  out += "  </p:sldIdLst>\n";
  out += fmt::format("  <p:sldSz cx=\"{}\" cy=\"{}\" type=\"custom\"/>\n", slide_width, slide_height);
  // Portrait letter-sized notes pages, the office default.
  out += "  <p:notesSz cx=\"6858000\" cy=\"9144000\"/>\n";
  out += "</p:presentation>\n";
  return out;
}

// Has to number its entries as presentation_xml refers to them: rId1 the master, rId2 onwards the
// slides. The theme takes the first number after the slides, rId5 for three of them.
std::string presentation_relationships(std::size_t slides) {
  std::string body = relationship("rId1", "slideMaster", "slideMasters/slideMaster1.xml");
  for (std::size_t i = 0; i < slides; ++i)
    body += relationship(fmt::format("rId{}", i + 2), "slide", fmt::format("slides/slide{}.xml", i + 1));
  body += relationship(fmt::format("rId{}", slides + 2), "theme", "theme/theme1.xml");
  return relationships(body);
}

// The master draws nothing itself. It supplies the colour map from slide roles to theme colours
// and names its one layout by rId1, which has to be the layout in the master's own relationships.
std::string slide_master_xml() {
  std::string out(kXmlDeclaration);
  out += fmt::format("<p:sldMaster {}>\n", kNamespaces);
  out += kEmptyTreeStart;
  out += kTreeEnd;
  out +=
      "  <p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\" "
      "accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\" "
      "folHlink=\"folHlink\"/>\n"
      "  <p:sldLayoutIdLst>\n    <p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/>\n  </p:sldLayoutIdLst>\n"
      "  <p:txStyles>\n    <p:titleStyle/>\n    <p:bodyStyle/>\n    <p:otherStyle/>\n  </p:txStyles>\n"
      "</p:sldMaster>\n";
  return out;
}

std::string slide_layout_xml() {
  std::string out(kXmlDeclaration);
  out += fmt::format("<p:sldLayout {} type=\"blank\" preserve=\"1\">\n", kNamespaces);
  // The 11 characters replaced are the whole first line of the tree, two spaces, the
  // eight-character tag and the line break, so that the layout's tag can carry a name. If that
  // line changes in kEmptyTreeStart, this count has to follow.
  out += std::string(kEmptyTreeStart).replace(0, 11, "  <p:cSld name=\"Blank\">\n");
  out += kTreeEnd;
  out += "  <p:clrMapOvr>\n    <a:masterClrMapping/>\n  </p:clrMapOvr>\n</p:sldLayout>\n";
  return out;
}

std::string theme_xml() {
  std::string fills;
  std::string lines;
  std::string effects;
  // The format asks for at least three entries in each style list, so the same plain one is
  // repeated. "phClr" stands for the colour of whichever shape uses the style.
  for (int i = 0; i < 3; ++i) {
    fills += "        <a:solidFill>\n          <a:schemeClr val=\"phClr\"/>\n        </a:solidFill>\n";
    lines +=
        "        <a:ln w=\"9525\">\n          <a:solidFill>\n            <a:schemeClr val=\"phClr\"/>\n"
        "          </a:solidFill>\n        </a:ln>\n";
    effects += "        <a:effectStyle>\n          <a:effectLst/>\n        </a:effectStyle>\n";
  }
  std::string colors;
  // The ten colours after dk1 and lt1, which the template below writes as system colours. The
  // schema fixes their order, so the table must not be sorted or rearranged.
  constexpr std::pair<std::string_view, std::string_view> kColors[] = {
      {"dk2", "44546A"},     {"lt2", "E7E6E6"},     {"accent1", "4472C4"}, {"accent2", "ED7D31"},
      {"accent3", "A5A5A5"}, {"accent4", "FFC000"}, {"accent5", "5B9BD5"}, {"accent6", "70AD47"},
      {"hlink", "0563C1"},   {"folHlink", "954F72"}};
  for (const auto& [name, rgb] : kColors)
    colors += fmt::format("        <a:{0}>\n          <a:srgbClr val=\"{1}\"/>\n        </a:{0}>\n", name, rgb);
  const std::string font =
      "        <a:latin typeface=\"Arial\"/>\n        <a:ea typeface=\"\"/>\n        <a:cs typeface=\"\"/>\n";
  // The font block serves both headings and body text, and the fill list serves both shapes and
  // backgrounds, which is why {2} and {3} appear twice.
  return fmt::format(
      "{0}<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office Theme\">\n"
      "  <a:themeElements>\n"
      "    <a:clrScheme name=\"Office\">\n"
      "      <a:dk1>\n        <a:sysClr val=\"windowText\" lastClr=\"000000\"/>\n      </a:dk1>\n"
      "      <a:lt1>\n        <a:sysClr val=\"window\" lastClr=\"FFFFFF\"/>\n      </a:lt1>\n"
      "{1}"
      "    </a:clrScheme>\n"
      "    <a:fontScheme name=\"Office\">\n"
      "      <a:majorFont>\n{2}      </a:majorFont>\n"
      "      <a:minorFont>\n{2}      </a:minorFont>\n"
      "    </a:fontScheme>\n"
      "    <a:fmtScheme name=\"Office\">\n"
      "      <a:fillStyleLst>\n{3}      </a:fillStyleLst>\n"
      "      <a:lnStyleLst>\n{4}      </a:lnStyleLst>\n"
      "      <a:effectStyleLst>\n{5}      </a:effectStyleLst>\n"
      "      <a:bgFillStyleLst>\n{3}      </a:bgFillStyleLst>\n"
      "    </a:fmtScheme>\n"
      "  </a:themeElements>\n"
      "  <a:objectDefaults/>\n"
      "  <a:extraClrSchemeLst/>\n"
      "</a:theme>\n",
      kXmlDeclaration, colors, font, fills, lines, effects);
}

}  // namespace

Result<Bytes> pdf_to_pptx(const Document& document, std::uint64_t slide_width, std::uint64_t slide_height) {
  const std::size_t pages = document.page_ids().size();
  PendingZipEntries entries;
  // The page count is taken once and used for the part list, the presentation and its
  // relationships, all built before a slide is read. That is sound because a failing slide ends
  // the export, so no package can list a slide it lacks.
  add_zip_entry(entries, "[Content_Types].xml", content_types(pages));
  add_zip_entry(entries, "_rels/.rels",
                relationships(relationship("rId1", "officeDocument", "ppt/presentation.xml")));
  add_zip_entry(entries, "ppt/presentation.xml", presentation_xml(pages, slide_width, slide_height));
  add_zip_entry(entries, "ppt/_rels/presentation.xml.rels", presentation_relationships(pages));
  // Shared by all slides, so fonts used on several pages keep one set of records.
  const auto fonts = std::make_shared<FontObjectCache>(document);
  for (std::size_t i = 0; i < pages; ++i) {
    auto slide = slide_xml(document, i, fonts, slide_width, slide_height);
    if (!slide) return std::unexpected(std::move(slide).error());
    add_zip_entry(entries, fmt::format("ppt/slides/slide{}.xml", i + 1), *slide);
  }
  // Every slide shows through the one blank layout of the one master.
  const std::string slide_rels =
      relationships(relationship("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"));
  // One text serves every slide, since all of them sit in the same folder and point to the same
  // layout.
  for (std::size_t i = 0; i < pages; ++i)
    add_zip_entry(entries, fmt::format("ppt/slides/_rels/slide{}.xml.rels", i + 1), slide_rels);
  add_zip_entry(entries, "ppt/slideMasters/slideMaster1.xml", slide_master_xml());
  // The master refers to its layout by rId1, so these two must not be swapped; the layout in turn
  // points back to the master in its own relationships below.
  add_zip_entry(entries, "ppt/slideMasters/_rels/slideMaster1.xml.rels",
                relationships(relationship("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml") +
                              relationship("rId2", "theme", "../theme/theme1.xml")));
  add_zip_entry(entries, "ppt/slideLayouts/slideLayout1.xml", slide_layout_xml());
  add_zip_entry(entries, "ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                relationships(relationship("rId1", "slideMaster", "../slideMasters/slideMaster1.xml")));
  add_zip_entry(entries, "ppt/theme/theme1.xml", theme_xml());
  return write_zip(std::move(entries));
}

Result<Bytes> to_pptx(const Document& document, std::uint64_t slide_width, std::uint64_t slide_height) {
  return pdf_to_pptx(document, slide_width, slide_height);
}

}  // namespace parvela::engine::convert
