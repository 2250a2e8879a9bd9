// The WordprocessingML package of the DOCX export: fixed parts, the
// relationships, and the body built from the page model.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "engine/convert/export/docx_export.h"
#include "engine/convert/package/xml_text.h"
#include "engine/convert/package/zip_writer.h"

namespace parvela::engine::convert {

namespace {

// Each XML part below starts from this string and adds the line break itself. An XML declaration
// has to be the very first thing in a part, so nothing may be put before it, not even a blank.
constexpr std::string_view kXmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
// The namespace strings are compared character by character by readers, so a changed letter or an
// added slash makes the elements unknown to them. They are names, not addresses that are fetched.
constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Ends in a slash because the callers append the kind of relationship directly: "styles", "image",
// "hyperlink" and so on.
constexpr std::string_view kRelationshipType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Converts by cutting off the fraction, toward zero: 21.9 becomes 21 and -21.9 becomes -21. The
// range tests come first because casting a double that int64 cannot hold is undefined behaviour.
// Infinities end at the limits, and NaN gives 0.
std::int64_t saturating_integer(double value) {
  // NaN compares false with everything, so it would slip through both range tests below and reach
  // the cast.
  if (std::isnan(value)) return 0;
  // 2^63 is the first double past the range.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // -2^63 is itself a valid int64 and an exact double, so including it in the test returns the
  // same value the cast would.
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// A length for a VML style: two decimals, never "nan" or "inf".
double finite_or_zero(double value) { return std::isfinite(value) ? value : 0.0; }

// Every part of the package needs a content type, by extension or by name. The two defaults cover
// the relationship parts and plain XML; the overrides then give the four word parts their exact
// types, which the generic XML default would hide.
std::string content_types(bool has_images) {
  std::string out(kXmlDeclaration);
  out += "\n<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n";
  out += "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n";
  out += "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n";
  // The package stores its pictures as PNG, so one default entry covers page images, anchored
  // pictures and figures alike. The caller passes true when at least one of the three is present.
  if (has_images) out += "  <Default Extension=\"png\" ContentType=\"image/png\"/>\n";
  // Part names here are absolute, with a leading slash, while the zip entries in
  // write_docx_package have none. A new XML part under word/ needs a line here as well as its
  // entry and its relationship.
  constexpr std::pair<std::string_view, std::string_view> kOverrides[] = {
      {"/word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"},
      {"/word/styles.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"},
      {"/word/settings.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"},
      {"/word/numbering.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"},
  };
  for (const auto& [part, type] : kOverrides) {
    out += fmt::format("  <Override PartName=\"{}\" ContentType=\"{}\"/>\n", part, type);
  }
  out += "</Types>";
  return out;
}

// The root relationship is how a reader finds the main document. Its target is relative to the
// package root, unlike the targets in document_relationships, which are relative to the word
// folder.
std::string package_relationships() {
  return fmt::format(
      "{}\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
      "  <Relationship Id=\"rId1\" Type=\"{}officeDocument\" Target=\"word/document.xml\"/>\n"
      "</Relationships>",
      kXmlDeclaration, kRelationshipType);
}

// Holds the styles that write_paragraph and write_docx_run refer to by id: Heading1 to Heading3,
// ListParagraph and Hyperlink. The ids must match the strings used there; a reference to an
// unknown style falls back to the default look. The document defaults set no space after
// paragraphs and single line spacing, so that the spacing given on the paragraphs themselves is
// not added to.
std::string styles_part() {
  std::string out(kXmlDeclaration);
  out += fmt::format("\n<w:styles xmlns:w=\"{}\">\n", kWordNamespace);
  out +=
      "  <w:docDefaults>\n"
      "    <w:rPrDefault>\n"
      "      <w:rPr>\n"
      "        <w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:cs=\"Calibri\"/>\n"
      "        <w:sz w:val=\"22\"/>\n"
      "        <w:szCs w:val=\"22\"/>\n"
      "      </w:rPr>\n"
      "    </w:rPrDefault>\n"
      "    <w:pPrDefault>\n"
      "      <w:pPr>\n"
      "        <w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>\n"
      "      </w:pPr>\n"
      "    </w:pPrDefault>\n"
      "  </w:docDefaults>\n"
      "  <w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">\n"
      "    <w:name w:val=\"Normal\"/>\n"
      "    <w:pPr/>\n"
      "    <w:rPr/>\n"
      "  </w:style>\n";
  // Level and font size in half-points: 48 is 24 pt, 36 is 18 pt and 28 is 14 pt. Runs carry a
  // size of their own that takes precedence, so these sizes matter mostly for text typed later.
  constexpr std::pair<int, int> kHeadings[] = {{1, 48}, {2, 36}, {3, 28}};
  for (const auto& [level, size] : kHeadings) {
    // Outline levels count from 0 while heading levels count from 1, hence level - 1: Heading1
    // gets outline level 0. The outline level is what puts the paragraph in a word processor's
    // navigation pane.
    out += fmt::format(
        "  <w:style w:type=\"paragraph\" w:styleId=\"Heading{0}\">\n"
        "    <w:name w:val=\"heading {0}\"/>\n"
        "    <w:basedOn w:val=\"Normal\"/>\n"
        "    <w:pPr>\n"
        "      <w:outlineLvl w:val=\"{1}\"/>\n"
        "    </w:pPr>\n"
        "    <w:rPr>\n"
        "      <w:b/>\n"
        "      <w:sz w:val=\"{2}\"/>\n"
        "      <w:szCs w:val=\"{2}\"/>\n"
        "    </w:rPr>\n"
        "  </w:style>\n",
        level, level - 1, size);
  }
  // The list style's left indent of 720 twips, half an inch, equals the indent of both numbering
  // levels in numbering_part. An indent written directly on a paragraph overrides both.
  out +=
      "  <w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\">\n"
      "    <w:name w:val=\"List Paragraph\"/>\n"
      "    <w:basedOn w:val=\"Normal\"/>\n"
      "    <w:pPr>\n"
      "      <w:ind w:left=\"720\"/>\n"
      "      <w:contextualSpacing/>\n"
      "    </w:pPr>\n"
      "    <w:rPr/>\n"
      "  </w:style>\n"
      "  <w:style w:type=\"character\" w:styleId=\"Hyperlink\">\n"
      "    <w:name w:val=\"Hyperlink\"/>\n"
      "    <w:pPr/>\n"
      "    <w:rPr>\n"
      "      <w:color w:val=\"0563C1\"/>\n"
      "      <w:u w:val=\"single\"/>\n"
      "    </w:rPr>\n"
      "  </w:style>\n"
      "</w:styles>";
  return out;
}

// Without a compatibilityMode setting Word treats the document as one from an old release and
// opens it in compatibility mode, with older layout rules.
std::string settings_part() {
  return fmt::format(
      "{}\n<w:settings xmlns:w=\"{}\">\n"
      "  <w:compat>\n"
      "    <w:compatSetting w:name=\"compatibilityMode\" w:uri=\"http://schemas.microsoft.com/office/word\" "
      "w:val=\"15\"/>\n"
      "  </w:compat>\n"
      "</w:settings>",
      kXmlDeclaration, kWordNamespace);
}

// `lists` numbered lists: list k is numId k + 2 (numId 1 holds the bullets).
std::string numbering_part(std::size_t lists) {
  // Two abstract numberings carry the look, 0 for bullets and 1 for decimals, and the w:num
  // elements are the instances that paragraphs point to. The schema wants the abstract ones before
  // the instances, so the order of the blocks here is fixed.
  std::string out(kXmlDeclaration);
  out += fmt::format("\n<w:numbering xmlns:w=\"{}\">\n", kWordNamespace);
  out +=
      "  <w:abstractNum w:abstractNumId=\"0\">\n"
      "    <w:multiLevelType w:val=\"hybridMultilevel\"/>\n"
      "    <w:lvl w:ilvl=\"0\">\n"
      "      <w:start w:val=\"1\"/>\n"
      "      <w:numFmt w:val=\"bullet\"/>\n"
      "      <w:lvlText w:val=\"&#x2022;\"/>\n"
      "      <w:lvlJc w:val=\"left\"/>\n"
      "      <w:pPr>\n"
      "        <w:ind w:left=\"720\" w:hanging=\"360\"/>\n"
      "      </w:pPr>\n"
      "      <w:rPr>\n"
      "        <w:rFonts w:ascii=\"Symbol\" w:hAnsi=\"Symbol\" w:hint=\"default\"/>\n"
      "      </w:rPr>\n"
      "    </w:lvl>\n"
      "  </w:abstractNum>\n"
      "  <w:abstractNum w:abstractNumId=\"1\">\n"
      "    <w:multiLevelType w:val=\"hybridMultilevel\"/>\n"
      "    <w:lvl w:ilvl=\"0\">\n"
      "      <w:start w:val=\"1\"/>\n"
      "      <w:numFmt w:val=\"decimal\"/>\n"
      "      <w:lvlText w:val=\"%1.\"/>\n"
      "      <w:lvlJc w:val=\"left\"/>\n"
      "      <w:pPr>\n"
      "        <w:ind w:left=\"720\" w:hanging=\"360\"/>\n"
      "      </w:pPr>\n"
      "    </w:lvl>\n"
      "  </w:abstractNum>\n"
      "  <w:num w:numId=\"1\">\n"
      "    <w:abstractNumId w:val=\"0\"/>\n"
      "  </w:num>\n";
  // Each list starts again at 1: lists sharing an abstract numbering would
  // otherwise count on from one another.
  for (std::size_t k = 0; k < std::max<std::size_t>(lists, 1); ++k) {
    // With lists = 3 this writes numId 2, 3 and 4, which write_paragraph reaches as list_instance
    // + 2 for instances 0, 1 and 2. With no numbered list at all, numId 2 is still written and
    // goes unused.
    out += fmt::format(
        "  <w:num w:numId=\"{}\">\n"
        "    <w:abstractNumId w:val=\"1\"/>\n"
        "    <w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"1\"/></w:lvlOverride>\n"
        "  </w:num>\n",
        k + 2);
  }
  out += "</w:numbering>";
  return out;
}

// Link targets of flowing paragraphs, numbered in order of first use.
// Table cells and text boxes carry no hyperlinks.
std::map<std::string, std::string> hyperlink_ids(const std::vector<DocxPage>& pages) {
  // Keyed by target, so a link that occurs in several places shares one relationship. The map
  // iterates by target text rather than by number, which is why document_relationships sorts
  // again.
  std::map<std::string, std::string> ids;
  for (const DocxPage& page : pages) {
    const auto* flow = std::get_if<DocxFlowPage>(&page);
    if (flow == nullptr) continue;
    for (const DocxBlock& block : flow->blocks) {
      const auto* p = std::get_if<DocxParagraph>(&block);
      if (p == nullptr) continue;
      for (const DocxRun& run : p->runs) {
        // The size is read before the new entry goes in, so the first target becomes rIdLink1 and
        // the second new one rIdLink2. A repeated target is skipped and does not use up a number.
        if (run.uri && !ids.contains(*run.uri)) ids.emplace(*run.uri, fmt::format("rIdLink{}", ids.size() + 1));
      }
    }
  }
  return ids;
}

// The name of picture `k` of flow page `page` in the package and its
// relationship.
std::string picture_name(std::size_t page, std::size_t k) { return fmt::format("page{}_{}", page, k); }
// The same for figure `k` of the page's blocks.
std::string figure_name(std::size_t page, std::size_t k) { return fmt::format("figure{}_{}", page, k); }

// Figures in block order, tables and paragraphs left out. The position in this list is the k of
// figure_name, and the body writers count figures in the same order, so the relationship, the
// media file and the drawing agree. For blocks paragraph, figure, table, figure the two figures
// get 0 and 1. The pointers refer into `page` and last as long as its blocks do.
std::vector<const DocxFigure*> figures_of(const DocxFlowPage& page) {
  std::vector<const DocxFigure*> out;
  for (const DocxBlock& block : page.blocks) {
    if (const auto* f = std::get_if<DocxFigure>(&block)) out.push_back(f);
  }
  return out;
}

// Ties the ids used in the body to files and links. Styles, settings and numbering take rId1 to
// rId3; the other ids have a word after rId (rIdImg0, rIdpage0_0, rIdfigure0_0, rIdLink1), so the
// groups cannot collide. The image targets must spell the same names as the media entries in
// write_docx_package, less the leading word/.
std::string document_relationships(const std::vector<DocxPage>& pages, const std::vector<std::size_t>& image_pages,
                                   const std::map<std::string, std::string>& links) {
  std::string out(kXmlDeclaration);
  out += "\n<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n";
  out += fmt::format("  <Relationship Id=\"rId1\" Type=\"{}styles\" Target=\"styles.xml\"/>\n", kRelationshipType);
  out += fmt::format("  <Relationship Id=\"rId2\" Type=\"{}settings\" Target=\"settings.xml\"/>\n", kRelationshipType);
  out +=
      fmt::format("  <Relationship Id=\"rId3\" Type=\"{}numbering\" Target=\"numbering.xml\"/>\n", kRelationshipType);
  // The index is the page's position in `pages`, counted from 0, and not a running number of image
  // pages: an image page in third place gives rIdImg2 and media/page2.png.
  for (std::size_t index : image_pages) {
    out += fmt::format("  <Relationship Id=\"rIdImg{0}\" Type=\"{1}image\" Target=\"media/page{0}.png\"/>\n", index,
                       kRelationshipType);
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto* flow = std::get_if<DocxFlowPage>(&pages[i]);
    if (flow == nullptr) continue;
    for (std::size_t k = 0; k < flow->pictures.size(); ++k) {
      out += fmt::format("  <Relationship Id=\"rId{0}\" Type=\"{1}image\" Target=\"media/{0}.png\"/>\n",
                         picture_name(i, k), kRelationshipType);
    }
    for (std::size_t k = 0; k < figures_of(*flow).size(); ++k) {
      out += fmt::format("  <Relationship Id=\"rId{0}\" Type=\"{1}image\" Target=\"media/{0}.png\"/>\n",
                         figure_name(i, k), kRelationshipType);
    }
  }
  // Views into the strings of `links`, which outlives this vector. Sorting by id makes the output
  // follow the ids rather than the link texts; the ids compare as text, so rIdLink10 comes before
  // rIdLink2, which does no harm since order carries no meaning here.
  std::vector<std::pair<std::string_view, std::string_view>> by_id;
  for (const auto& [target, id] : links) by_id.emplace_back(id, target);
  std::sort(by_id.begin(), by_id.end());
  for (const auto& [id, target] : by_id) {
    // A link target comes from the document and may hold an ampersand or a quote, so it is escaped
    // for the attribute. The external mode tells the reader not to look for the target inside the
    // package.
    out += fmt::format("  <Relationship Id=\"{}\" Type=\"{}hyperlink\" Target=\"{}\" TargetMode=\"External\"/>\n", id,
                       kRelationshipType, xml_escape(target));
  }
  out += "</Relationships>";
  return out;
}

// `columns`: the stretch the section holds, when the page has columns;
// `continuous`: the section goes on on the page of the one before it.
void write_section_properties(std::string& out, const DocxPageSize& size, const DocxMargins& margins,
                              const DocxColumns* columns = nullptr, bool continuous = false) {
  // Writes one w:sectPr, either inside a paragraph's properties, where it ends the section with
  // that paragraph, or as the last child of the body. The child elements follow the schema's
  // order: type, page size, margins, columns, grid. Leaving out the type means the section starts
  // on a new page.
  const auto [width, height] = size;
  out += "      <w:sectPr>\n";
  if (continuous) out += "        <w:type w:val=\"continuous\"/>\n";
  // A page of 612 by 792 pt becomes 12240 by 15840 twips. The orientation is only a label next to
  // the real width and height, and a square page counts as portrait.
  out += fmt::format("        <w:pgSz w:w=\"{}\" w:h=\"{}\"{}/>\n", points_to_twips(width), points_to_twips(height),
                     width > height ? " w:orient=\"landscape\"" : "");
  // Header and footer distances no larger than the margins: the page has
  // neither, and a larger distance would push the text down.
  const std::int64_t top = points_to_twips(margins.top), bottom = points_to_twips(margins.bottom);
  // With a top margin of 30 pt, 600 twips, the header distance is 600 as well; with one of 72 pt,
  // 1440 twips, it stays at 720, half an inch.
  out += fmt::format(
      "        <w:pgMar w:top=\"{}\" w:right=\"{}\" w:bottom=\"{}\" w:left=\"{}\" w:header=\"{}\" "
      "w:footer=\"{}\" w:gutter=\"0\"/>\n",
      top, points_to_twips(margins.right), bottom, points_to_twips(margins.left), std::min<std::int64_t>(720, top),
      std::min<std::int64_t>(720, bottom));
  // One column or none needs no list of widths and takes the plain form below. With equalWidth
  // off, the widths come from the w:col elements, so stretches may have columns of different
  // widths.
  if (columns != nullptr && columns->widths.size() > 1) {
    const std::int64_t gap = points_to_twips(columns->gap);
    out += fmt::format("        <w:cols w:num=\"{}\" w:space=\"{}\" w:equalWidth=\"0\">\n", columns->widths.size(), gap);
    for (std::size_t k = 0; k < columns->widths.size(); ++k) {
      // The gap follows a column, so the last one has none. Two columns of 200 pt with a gap of 20
      // pt give a width of 4000 with a space of 400, then a width of 4000 alone.
      out += fmt::format("          <w:col w:w=\"{}\"{}/>\n", points_to_twips(columns->widths[k]),
                         k + 1 < columns->widths.size() ? fmt::format(" w:space=\"{}\"", gap) : "");
    }
    out += "        </w:cols>\n";
  } else {
    out += "        <w:cols w:space=\"720\"/>\n";
  }
  out +=
      "        <w:docGrid w:linePitch=\"360\"/>\n"
      "      </w:sectPr>\n";
}

// A run that ends the column: what follows starts the next one.
constexpr std::string_view kColumnBreak = "      <w:r><w:br w:type=\"column\"/></w:r>\n";

// `anchors`: runs written first (drawings anchored to the page, a column
// break); `section`: the properties of the section the paragraph ends.
void write_paragraph(std::string& out, const DocxParagraph& p, const std::map<std::string, std::string>& links,
                     bool keep_font_names, std::string_view anchors, std::string_view section = {}) {
  // The paragraph properties are gathered in `props` in the order the schema sets: style,
  // numbering, tabs, spacing, indent, alignment, mark, section. Strict readers reject other
  // orders, so a new property has to go in at its place and not at the end.
  out += "    <w:p>\n";
  std::string props;
  // Heading takes precedence: a paragraph marked both as heading and as list item is written
  // without a number or bullet.
  if (p.heading) {
    props += fmt::format("<w:pStyle w:val=\"Heading{}\"/>", *p.heading);
  } else if (p.list_kind != DocxListKind::None) {
    props += "<w:pStyle w:val=\"ListParagraph\"/>";
    // Bullets share numId 1 since they have nothing to count. Numbered items use the instance
    // their list was given, so list_instance 0 points to numId 2; the matching w:num exists
    // because numbered_lists sizes numbering_part from the same pages.
    props += fmt::format("<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"{}\"/></w:numPr>",
                         p.list_kind == DocxListKind::Bullet ? std::size_t{1} : p.list_instance + 2);
  }
  if (!p.tab_stops_twips.empty()) {
    props += "<w:tabs>";
    for (std::int64_t pos : p.tab_stops_twips) props += fmt::format("<w:tab w:val=\"left\" w:pos=\"{}\"/>", pos);
    props += "</w:tabs>";
  }
  if (p.space_before_twips > 0 || p.line_twips > 0) {
    props += "<w:spacing";
    if (p.space_before_twips > 0) props += fmt::format(" w:before=\"{}\"", p.space_before_twips);
    // The exact rule fixes the line height at the given twips whatever the font would ask for,
    // which keeps a paragraph as tall as it was measured even when another font is substituted.
    if (p.line_twips > 0) props += fmt::format(" w:line=\"{}\" w:lineRule=\"exact\"", p.line_twips);
    props += "/>";
  }
  // The first line is given relative to the left indent, and the format has separate attributes
  // for the two directions, both without a sign. An indent of 720 with a first line of -360 gives
  // left 720 and hanging 360, so the first line starts at 360.
  if (p.indent_twips > 0 || p.first_line_twips != 0) {
    props += fmt::format("<w:ind w:left=\"{}\"", std::max<std::int64_t>(p.indent_twips, 0));
    if (p.first_line_twips > 0) props += fmt::format(" w:firstLine=\"{}\"", p.first_line_twips);
    if (p.first_line_twips < 0) props += fmt::format(" w:hanging=\"{}\"", -p.first_line_twips);
    props += "/>";
  }
  if (p.alignment == DocxAlignment::Center) props += "<w:jc w:val=\"center\"/>";
  if (p.alignment == DocxAlignment::Right) props += "<w:jc w:val=\"right\"/>";
  // Formats the paragraph mark, which sets the height of a paragraph that has no text. Twips
  // divided by 10 are half-points: 11 pt gives 220 twips and so 22.
  if (p.mark_size > 0) {
    props += fmt::format("<w:rPr><w:sz w:val=\"{0}\"/><w:szCs w:val=\"{0}\"/></w:rPr>",
                         points_to_twips(p.mark_size) / 10);
  }
  // Section properties come last in the paragraph properties, after those of the mark. An empty
  // section adds nothing.
  props += section;
  if (!props.empty()) out += fmt::format("      <w:pPr>{}</w:pPr>\n", props);
  // The anchored runs follow the properties, which must be the first child of the paragraph, and
  // precede the text, so that a column break in them takes this paragraph to the next column.
  out += anchors;
  const bool heading = p.heading.has_value();
  std::size_t i = 0;
  while (i < p.runs.size()) {
    const DocxRun& run = p.runs[i];
    if (!run.uri) {
      write_docx_run(out, run, heading, keep_font_names, false);
      ++i;
      continue;
    }
    // Neighbouring runs with an equal target go into one link element, so a link whose text
    // changes font halfway stays one link to click on. Runs a, a, b give one link of two runs and
    // another of one.
    std::size_t end = i + 1;
    while (end < p.runs.size() && p.runs[end].uri == run.uri) ++end;
    // A target that is not in the map leaves its runs as ordinary text with their own colour,
    // since an r:id without a relationship would make the file invalid.
    auto id = links.find(*run.uri);
    if (id != links.end()) out += fmt::format("      <w:hyperlink r:id=\"{}\" w:history=\"1\">\n", id->second);
    for (std::size_t k = i; k < end; ++k) write_docx_run(out, p.runs[k], heading, keep_font_names, id != links.end());
    if (id != links.end()) out += "      </w:hyperlink>\n";
    i = end;
  }
  out += "    </w:p>\n";
}

// Left and right margin inside a table cell: 1.4 pt.
constexpr int kTableCellMarginTwips = 28;

// Writes a fixed-layout table: borders on all sides or none, the grid of column widths, then the
// rows. Cell runs go out without link styling, in keeping with hyperlink_ids, which collects no
// targets from tables.
void write_table(std::string& out, const DocxTable& table, bool keep_font_names) {
  out += "    <w:tbl>\n      <w:tblPr>\n        <w:tblW w:w=\"0\" w:type=\"auto\"/>\n        <w:tblBorders>\n";
  for (std::string_view side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
    // Border sizes count in eighths of a point, so 4 is a line of half a point. Unbordered tables
    // name the value none for all six sides rather than leaving them out, which shuts out borders
    // from elsewhere.
    out += fmt::format("          <w:{} w:val=\"{}\" w:sz=\"{}\" w:space=\"0\" w:color=\"auto\"/>\n", side,
                       table.bordered ? "single" : "none", table.bordered ? "4" : "0");
  }
  // The columns are as wide as the page's cells, which hold their words
  // with little room to spare: a word processor's default cell margins
  // (0.075 in a side) would wrap them mid-word.
  out += fmt::format(
      "        </w:tblBorders>\n        <w:tblLayout w:type=\"fixed\"/>\n"
      "        <w:tblCellMar><w:left w:w=\"{0}\" w:type=\"dxa\"/><w:right w:w=\"{0}\" w:type=\"dxa\"/></w:tblCellMar>\n"
      "      </w:tblPr>\n      <w:tblGrid>\n",
      kTableCellMarginTwips);
  for (std::int64_t w : table.column_widths_twips) out += fmt::format("        <w:gridCol w:w=\"{}\"/>\n", w);
  out += "      </w:tblGrid>\n";
  for (const auto& row : table.rows) {
    out += "      <w:tr>\n";
    for (std::size_t c = 0; c < row.size(); ++c) {
      // Rows may have more cells than there are column widths; the extra ones get width 0 instead
      // of a read past the end of the vector.
      const std::int64_t width = c < table.column_widths_twips.size() ? table.column_widths_twips[c] : 0;
      out += fmt::format("        <w:tc>\n          <w:tcPr><w:tcW w:w=\"{}\" w:type=\"dxa\"/></w:tcPr>\n", width);
      if (row[c].empty()) {
        // A cell must hold at least one paragraph, and Word reports a file as damaged when one
        // does not, so an empty cell gets an empty paragraph.
        out += "          <w:p/>\n";
      } else {
        out += "          <w:p>\n";
        for (const DocxRun& run : row[c]) write_docx_run(out, run, false, keep_font_names, false);
        out += "          </w:p>\n";
      }
      out += "        </w:tc>\n";
    }
    out += "      </w:tr>\n";
  }
  out += "    </w:tbl>\n";
}

// The boxes as runs of absolutely positioned shapes; `shape` numbers the
// shapes of the whole document.
std::string text_box_runs(const std::vector<DocxTextBox>& boxes, bool keep_font_names, std::size_t& shape) {
  // Returns bare runs without a paragraph around them; the caller puts them into the page's first
  // paragraph or into one made for them. An empty string means there are no boxes, and callers
  // test for that.
  std::string out;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const DocxTextBox& box = boxes[i];
    // Rotations under half a degree are dropped as level text: 0.3 writes nothing, 90 writes
    // rotation:90.0. NaN fails the comparison and writes nothing, while an infinite value passes
    // it and is then turned into 0.0.
    const std::string rotation =
        std::abs(box.rotation) >= 0.5 ? fmt::format(";rotation:{:.1f}", finite_or_zero(box.rotation)) : "";
    // Positions count from the page's corner, not from the margins. A box
    // exactly as wide as its run would wrap the run's last letters in a
    // word processor whose font is a hair wider, so boxes never wrap.
    out += fmt::format(
        "      <w:r>\n        <w:pict>\n"
        "          <v:shape id=\"_x0000_s{}\" style=\"position:absolute;margin-left:{:.2f}pt;margin-top:{:.2f}pt;"
        "width:{:.2f}pt;height:{:.2f}pt;z-index:{}{};mso-position-horizontal-relative:page;"
        "mso-position-vertical-relative:page;mso-wrap-style:none\" stroked=\"f\" filled=\"f\" xmlns:v=\"urn:schemas-microsoft-com:vml\">\n"
        "            <v:textbox inset=\"0,0,0,0\">\n"
        "              <w:txbxContent>\n"
        "                <w:p>\n",
        1024 + shape++, finite_or_zero(box.left), finite_or_zero(box.top), finite_or_zero(box.width),
        finite_or_zero(box.height), i + 1, rotation);
    // Box runs are plain: no heading, no link. The z-index above is i + 1, so a later box of the
    // page lies over an earlier one.
    for (const DocxRun& run : box.runs) write_docx_run(out, run, false, keep_font_names, false);
    out +=
        "                </w:p>\n"
        "              </w:txbxContent>\n"
        "            </v:textbox>\n"
        "          </v:shape>\n"
        "        </w:pict>\n"
        "      </w:r>\n";
  }
  return out;
}

// The picture itself inside a drawing: named `name`, showing the image of
// relationship `rel_id` at cx x cy EMU.
std::string picture_graphic(const std::string& name, std::size_t id, const std::string& rel_id, std::int64_t cx,
                            std::int64_t cy) {
  // Shared by the anchored pictures, the page images and the figures, which differ in the wrapper
  // around it. `name` and `rel_id` go in unescaped, which holds because the callers build them
  // from fixed words and numbers. `cx` and `cy` must be the same as in the wrapper's extent, since
  // the two describe one size.
  return fmt::format(
      "            <a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">\n"
      "              <a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">\n"
      "                <pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">\n"
      "                  <pic:nvPicPr>\n"
      "                    <pic:cNvPr id=\"{0}\" name=\"{1}\"/>\n"
      "                    <pic:cNvPicPr/>\n"
      "                  </pic:nvPicPr>\n"
      "                  <pic:blipFill>\n"
      "                    <a:blip r:embed=\"{2}\" xmlns:r=\"{3}\"/>\n"
      "                    <a:stretch><a:fillRect/></a:stretch>\n"
      "                  </pic:blipFill>\n"
      "                  <pic:spPr>\n"
      "                    <a:xfrm>\n"
      "                      <a:off x=\"0\" y=\"0\"/>\n"
      "                      <a:ext cx=\"{4}\" cy=\"{5}\"/>\n"
      "                    </a:xfrm>\n"
      "                    <a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom>\n"
      "                  </pic:spPr>\n"
      "                </pic:pic>\n"
      "              </a:graphicData>\n"
      "            </a:graphic>\n",
      id, name, rel_id, kRelationshipsNamespace, cx, cy);
}

// The pictures as runs of drawings anchored to the page behind the text;
// `drawing` numbers the drawings of the whole document.
std::string picture_runs(const std::vector<DocxPicture>& pictures, std::size_t page, std::size_t& drawing) {
  std::string out;
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    const DocxPicture& pic = pictures[k];
    // The id is taken from the document-wide counter and used three times: for the stacking
    // height, the drawing's id and its name. A later picture therefore lies over an earlier one,
    // though both stay behind the text.
    const std::size_t id = drawing++;
    // An extent may not be negative, so negative sizes become 0. Non-finite values are replaced
    // before the conversion, because an infinite width would otherwise saturate to the largest
    // integer. The offsets further down are not clamped: a picture may start to the left of the
    // page or above it.
    const std::int64_t cx = points_to_emu(std::max(finite_or_zero(pic.width), 0.0));
    const std::int64_t cy = points_to_emu(std::max(finite_or_zero(pic.height), 0.0));
    out += fmt::format(
        "      <w:r>\n"
        "        <w:drawing>\n"
        "          <wp:anchor distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" simplePos=\"0\" relativeHeight=\"{0}\" "
        "behindDoc=\"1\" locked=\"0\" layoutInCell=\"1\" allowOverlap=\"1\" "
        "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">\n"
        "            <wp:simplePos x=\"0\" y=\"0\"/>\n"
        "            <wp:positionH relativeFrom=\"page\"><wp:posOffset>{1}</wp:posOffset></wp:positionH>\n"
        "            <wp:positionV relativeFrom=\"page\"><wp:posOffset>{2}</wp:posOffset></wp:positionV>\n"
        "            <wp:extent cx=\"{3}\" cy=\"{4}\"/>\n"
        "            <wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/>\n"
        "            <wp:wrapNone/>\n"
        "            <wp:docPr id=\"{0}\" name=\"Picture {0}\"/>\n"
        "{5}"
        "          </wp:anchor>\n"
        "        </w:drawing>\n"
        "      </w:r>\n",
        id, points_to_emu(finite_or_zero(pic.left)), points_to_emu(finite_or_zero(pic.top)), cx, cy,
        picture_graphic(fmt::format("Picture {}", id), id, "rId" + picture_name(page, k), cx, cy));
  }
  return out;
}

// Shows a page that is one image as an in-line picture, scaled to fit and alone in its paragraph.
// `index` is the page's position from 0 and names the relationship; the number shown and the
// drawing id are one higher.
void write_picture(std::string& out, const DocxImagePage& image, std::size_t index) {
  // Fitted inside one-inch margins, at least one inch each way.
  const double w = image.width;
  const double h = image.height;
  // 144 pt are the two margins of 72. A page 612 pt wide leaves 468; one 200 pt wide would leave
  // 56, so it gets the minimum of 72.
  const double aw = w - 144 > 72 ? w - 144 : 72;
  const double ah = h - 144 > 72 ? h - 144 : 72;
  // One factor for both directions keeps the proportions, and the smaller one makes both fit. For
  // 612 by 792 pt the ratios are 468/612, about 0.765, and 648/792, about 0.818; 0.765 is used,
  // and the picture comes out about 468 by 606 pt.
  const double s = std::min(aw / w, ah / h);
  const std::int64_t cx = points_to_emu(s * w);
  const std::int64_t cy = points_to_emu(h * s);
  const std::size_t number = index + 1;
  out += fmt::format(
      "    <w:p>\n"
      "      <w:r>\n"
      "        <w:drawing>\n"
      "          <wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">\n"
      "            <wp:extent cx=\"{0}\" cy=\"{1}\"/>\n"
      "            <wp:docPr id=\"{2}\" name=\"Page {2}\"/>\n"
      "{3}"
      "          </wp:inline>\n"
      "        </w:drawing>\n"
      "      </w:r>\n"
      "    </w:p>\n",
      cx, cy, number, picture_graphic(fmt::format("Page {}", number), number, fmt::format("rIdImg{}", index), cx, cy));
}

// A figure as a paragraph of its own holding the picture in line, so that
// the text of its column goes on below it.
void write_figure(std::string& out, const DocxFigure& figure, std::size_t id, const std::string& rel_id,
                  std::string_view anchors, std::string_view section) {
  // Same treatment as in picture_runs: non-finite and negative sizes become 0 before the
  // conversion to EMU.
  const std::int64_t cx = points_to_emu(std::max(finite_or_zero(figure.width), 0.0));
  const std::int64_t cy = points_to_emu(std::max(finite_or_zero(figure.height), 0.0));
  out += "    <w:p>\n";
  // The section arrives as a complete w:sectPr, so it needs just the paragraph properties around
  // it. A figure that closes a stretch carries the section break itself, which saves an empty
  // paragraph after it.
  if (!section.empty()) out += fmt::format("      <w:pPr>{}</w:pPr>\n", section);
  out += anchors;
  out += fmt::format(
      "      <w:r>\n"
      "        <w:drawing>\n"
      "          <wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">\n"
      "            <wp:extent cx=\"{0}\" cy=\"{1}\"/>\n"
      "            <wp:docPr id=\"{2}\" name=\"Figure {2}\"/>\n"
      "{3}"
      "          </wp:inline>\n"
      "        </w:drawing>\n"
      "      </w:r>\n"
      "    </w:p>\n",
      cx, cy, id, picture_graphic(fmt::format("Figure {}", id), id, rel_id, cx, cy));
}

// The blocks of a page set in stretches of columns: each stretch's section
// properties close its last paragraph, and the page's last section is
// closed there too (`last_page`: but for the document's last page, whose
// section the body closes).
void write_column_blocks(std::string& out, const DocxFlowPage& flow, std::size_t page, const DocxPageSize& size,
                         const std::map<std::string, std::string>& links, bool keep_font_names, bool last_page,
                         std::string anchors, std::size_t& drawing) {
  // Walks the blocks once with two cursors, `stretch` for the current section and `figure` for the
  // picture names. Stretches must be in ascending order of `first`, the index of the block each
  // begins with, and there must be at least one; the caller checks the latter before calling.
  const DocxMargins margins = flow.margins.value_or(DocxMargins{});
  std::size_t stretch = 0, figure = 0;
  for (std::size_t k = 0; k < flow.blocks.size(); ++k) {
    while (stretch + 1 < flow.stretches.size() && flow.stretches[stretch + 1].first <= k) ++stretch;
    const DocxColumns& columns = flow.stretches[stretch];
    // A block ends its stretch when it is the page's last or when the next stretch begins right
    // after it. With five blocks and stretches beginning at 0 and 3, blocks 2 and 4 end one.
    const bool ends = k + 1 == flow.blocks.size() ||
                      (stretch + 1 < flow.stretches.size() && flow.stretches[stretch + 1].first == k + 1);
    std::string section;
    if (ends && !(last_page && k + 1 == flow.blocks.size())) {
      // Stretches after the first are continuous, so they go on down the same page, while the
      // first has no type and begins a new page. This is what separates the page from the one
      // before it.
      write_section_properties(section, size, margins, &columns, stretch > 0);
    }
    // The anchored drawings go out once, with the first block. The clear leaves the string
    // definitely empty for the following rounds, which a move alone does not promise.
    std::string lead = std::move(anchors);
    anchors.clear();
    // `breaks` holds block indices within the page, not within the stretch, so it is compared with
    // k as it stands.
    if (std::find(columns.breaks.begin(), columns.breaks.end(), k) != columns.breaks.end()) lead += kColumnBreak;
    const DocxBlock& block = flow.blocks[k];
    if (const auto* p = std::get_if<DocxParagraph>(&block)) {
      write_paragraph(out, *p, links, keep_font_names, lead, section);
    } else if (const auto* f = std::get_if<DocxFigure>(&block)) {
      // The figure counter moves on for figures alone, which gives the same k as the index in
      // figures_of.
      write_figure(out, *f, drawing++, "rId" + figure_name(page, figure++), lead, section);
    } else {
      // A table can hold neither the anchored runs nor a section break, as both live in
      // paragraphs. The runs get a paragraph before the table and the section one after it, each
      // written only when there is something to put in it.
      if (!lead.empty()) out += "    <w:p>\n" + lead + "    </w:p>\n";
      write_table(out, std::get<DocxTable>(block), keep_font_names);
      if (!section.empty()) out += "    <w:p>\n      <w:pPr>\n" + section + "      </w:pPr>\n    </w:p>\n";
    }
  }
}

// Writes the body page by page, closing each page but the last with a section of its own so that
// pages can differ in size and margins. `shape` and `drawing` run through the whole document and
// are handed on by reference, because ids that start again on each page would clash.
std::string document_part(const std::vector<DocxPage>& pages, const std::vector<DocxPageSize>& sizes,
                          const std::map<std::string, std::string>& links, bool keep_font_names) {
  std::string out(kXmlDeclaration);
  out += fmt::format("\n<w:document xmlns:w=\"{}\"\n            xmlns:r=\"{}\">\n  <w:body>\n", kWordNamespace,
                     kRelationshipsNamespace);
  // Pages without a size of their own count as 612 by 792 pt, US Letter.
  auto size_of = [&](std::size_t i) { return i < sizes.size() ? sizes[i] : DocxPageSize{612, 792}; };
  // Flow pages may bring their margins; image and positioned pages, and flow pages without any,
  // use the defaults of DocxMargins.
  auto margins_of = [&](std::size_t i) {
    const auto* flow = i < pages.size() ? std::get_if<DocxFlowPage>(&pages[i]) : nullptr;
    return flow != nullptr && flow->margins ? *flow->margins : DocxMargins{};
  };
  std::size_t shape = 0;
  // Drawing ids after those of the page pictures, which are page numbers.
  std::size_t drawing = pages.size() + 1;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto* flow = std::get_if<DocxFlowPage>(&pages[i]);
    // Pages with column stretches write their own section breaks, so this branch skips the break
    // at the end of the loop. A second one would add an empty page.
    if (flow != nullptr && !flow->stretches.empty()) {
      std::string anchors = text_box_runs(flow->boxes, keep_font_names, shape);
      anchors += picture_runs(flow->pictures, i, drawing);
      write_column_blocks(out, *flow, i, size_of(i), links, keep_font_names, i + 1 == pages.size(), std::move(anchors),
                          drawing);
      continue;
    }
    if (flow != nullptr) {
      // Boxes and pictures ride on the page's first paragraph, or on one of
      // their own when the page starts with a table or has no text.
      std::string anchors = text_box_runs(flow->boxes, keep_font_names, shape);
      anchors += picture_runs(flow->pictures, i, drawing);
      const bool first_paragraph = !flow->blocks.empty() && std::holds_alternative<DocxParagraph>(flow->blocks.front());
      if (!anchors.empty() && !first_paragraph) {
        // Tables and figures are not given the anchored runs in this branch, so a page that starts
        // with either, or has no blocks, gets a paragraph for them up front.
        out += "    <w:p>\n" + anchors + "    </w:p>\n";
        anchors.clear();
      }
      std::size_t figure = 0;
      for (const DocxBlock& block : flow->blocks) {
        if (const auto* p = std::get_if<DocxParagraph>(&block)) {
          write_paragraph(out, *p, links, keep_font_names, anchors);
          // Cleared after the first paragraph, or the drawings would be repeated in each one that
          // follows.
          anchors.clear();
        } else if (const auto* f = std::get_if<DocxFigure>(&block)) {
          // No anchors are passed: by now they have been written, either in the paragraph before
          // the loop or in the page's first paragraph.
          write_figure(out, *f, drawing++, "rId" + figure_name(i, figure++), {}, {});
        } else {
          write_table(out, std::get<DocxTable>(block), keep_font_names);
        }
      }
    } else if (const auto* positioned = std::get_if<DocxPositionedPage>(&pages[i])) {
      // The shapes are placed by page coordinates, so one paragraph carries the whole page and its
      // own position has no influence on them.
      out += "    <w:p>\n" + text_box_runs(positioned->boxes, keep_font_names, shape) + "    </w:p>\n";
    } else {
      write_picture(out, std::get<DocxImagePage>(pages[i]), i);
    }
    // The break sits in an empty paragraph at the end of the page. Being of the default type, it
    // makes the next section start on a new page. The last page has none, because the section at
    // the end of the body closes it.
    if (i + 1 < pages.size()) {
      out += "    <w:p>\n      <w:pPr>\n";
      write_section_properties(out, size_of(i), margins_of(i));
      out += "      </w:pPr>\n    </w:p>\n";
    }
  }
  // The body's closing section describes the last page. If that page has stretches, it takes the
  // columns of the last one and is continuous when others come before it, which completes what
  // write_column_blocks left open. A document without pages still gets a valid section of default
  // size.
  const auto* last = pages.empty() ? nullptr : std::get_if<DocxFlowPage>(&pages.back());
  const DocxColumns* columns = last != nullptr && !last->stretches.empty() ? &last->stretches.back() : nullptr;
  write_section_properties(out, pages.empty() ? DocxPageSize{612, 792} : size_of(pages.size() - 1),
                           pages.empty() ? DocxMargins{} : margins_of(pages.size() - 1), columns,
                           columns != nullptr && last->stretches.size() > 1);
  out += "  </w:body>\n</w:document>";
  return out;
}

}  // namespace

// A twip is a twentieth of a point: 72 pt give 1440. Fractions are cut off, so 10.99 pt give 219.
std::int64_t points_to_twips(double points) { return saturating_integer(points * 20); }
// There are 12700 EMU to a point, 914400 to an inch. Huge, infinite or NaN lengths are handled by
// saturating_integer.
std::int64_t points_to_emu(double points) { return saturating_integer(points * 12700); }

// Writes one run with its formatting, for paragraphs, table cells and text boxes. The flags say
// what a surrounding style already provides: headings are bold by style, and links take their
// colour and underline from the Hyperlink style, so neither is repeated on the run.
void write_docx_run(std::string& body, const DocxRun& run, bool in_heading, bool keep_font_names,
                    bool in_hyperlink) {
  std::string props;
  if (in_hyperlink) props += "<w:rStyle w:val=\"Hyperlink\"/>";
  if (run.bold && !in_heading) props += "<w:b/><w:bCs/>";
  if (run.italic) props += "<w:i/><w:iCs/>";
  // Sizes are in half-points with the rest cut off: 10.5 pt gives 21, and 10.7 pt gives 21 too.
  const std::int64_t half_points = saturating_integer(run.font_size * 2);
  props += fmt::format("<w:sz w:val=\"{0}\"/><w:szCs w:val=\"{0}\"/>", half_points);
  if (keep_font_names && !run.font_family.empty()) {
    // Font names come from the document and go into an attribute, so they are escaped. Without
    // keep_font_names the run inherits Calibri from the document defaults.
    const std::string family = xml_escape(run.font_family);
    props += fmt::format("<w:rFonts w:ascii=\"{0}\" w:hAnsi=\"{0}\" w:cs=\"{0}\"/>", family);
  }
  // Black is left out, being what the text has without a colour. Others are written as six hex
  // digits, so 255, 0, 16 gives FF0010; the padding to two digits matters for small values.
  if (!in_hyperlink && run.color != std::array<std::uint8_t, 3>{0, 0, 0}) {
    props += fmt::format("<w:color w:val=\"{:02X}{:02X}{:02X}\"/>", run.color[0], run.color[1], run.color[2]);
  }
  body += "      <w:r>\n";
  body += fmt::format("        <w:rPr>{}</w:rPr>\n", props);
  if (run.text == "\t") {
    // A run of one tab moves to the paragraph's next tab stop.
    body += "        <w:tab/>\n      </w:r>\n";
    return;
  }
  // Without preserve, a reader may drop spaces at the start and end of the text, and words split
  // over two runs would grow together.
  body += "        <w:t xml:space=\"preserve\">";
  append_xml_escaped(body, run.text);
  body += "</w:t>\n      </w:r>\n";
}

// How many numbered lists the document has (list_instance counts them).
std::size_t numbered_lists(const std::vector<DocxPage>& pages) {
  // Takes the highest instance plus one rather than counting distinct ones, so that each instance
  // in use has its w:num even if the numbers have gaps: instances 0 and 4 give 5. No numbered
  // paragraph gives 0.
  std::size_t lists = 0;
  for (const DocxPage& page : pages) {
    const auto* flow = std::get_if<DocxFlowPage>(&page);
    if (flow == nullptr) continue;
    for (const DocxBlock& block : flow->blocks) {
      const auto* p = std::get_if<DocxParagraph>(&block);
      if (p != nullptr && p->list_kind == DocxListKind::Numbered) lists = std::max(lists, p->list_instance + 1);
    }
  }
  return lists;
}

// Gathers what the parts must agree on, the image pages and the link ids, and then adds the parts
// to the archive. The same `pages` must feed the media files, the relationships and the body,
// since the names that connect them are computed separately from page and picture positions. The
// result of write_zip is passed on as it is.
Result<Bytes> write_docx_package(const std::vector<DocxPage>& pages, const std::vector<DocxPageSize>& sizes,
                         bool keep_font_names) {
  std::vector<std::size_t> image_pages;
  // Tells whether flow pages bring anchored pictures or figures. Together with the image pages it
  // decides if the PNG content type is declared.
  bool pictures = false;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (std::holds_alternative<DocxImagePage>(pages[i])) image_pages.push_back(i);
    if (const auto* flow = std::get_if<DocxFlowPage>(&pages[i])) {
      pictures = pictures || !flow->pictures.empty() || !figures_of(*flow).empty();
    }
  }
  const std::map<std::string, std::string> links = hyperlink_ids(pages);
  PendingZipEntries entries;
  auto add_text = [&](std::string_view name, const std::string& text) {
    add_zip_entry(entries, name, ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  add_text("[Content_Types].xml", content_types(!image_pages.empty() || pictures));
  add_text("_rels/.rels", package_relationships());
  // The names here repeat the targets of document_relationships with word/ in front. The index is
  // again the position in `pages`, so page2.png and page2_0.png cannot come from the same page:
  // the first belongs to an image page, the second to a flow page.
  for (std::size_t index : image_pages) {
    add_zip_entry(entries, fmt::format("word/media/page{}.png", index), std::get<DocxImagePage>(pages[index]).png);
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto* flow = std::get_if<DocxFlowPage>(&pages[i]);
    if (flow == nullptr) continue;
    for (std::size_t k = 0; k < flow->pictures.size(); ++k) {
      add_zip_entry(entries, fmt::format("word/media/{}.png", picture_name(i, k)), flow->pictures[k].png);
    }
    const std::vector<const DocxFigure*> figures = figures_of(*flow);
    for (std::size_t k = 0; k < figures.size(); ++k) {
      add_zip_entry(entries, fmt::format("word/media/{}.png", figure_name(i, k)), figures[k]->png);
    }
  }
  add_text("word/_rels/document.xml.rels", document_relationships(pages, image_pages, links));
  add_text("word/styles.xml", styles_part());
  add_text("word/settings.xml", settings_part());
  // The count is taken over all pages, since list instances are numbered through the document and
  // not per page.
  add_text("word/numbering.xml", numbering_part(numbered_lists(pages)));
  add_text("word/document.xml", document_part(pages, sizes, links, keep_font_names));
  return write_zip(std::move(entries));
}

}  // namespace parvela::engine::convert
