/*
 * Stamps one line of text on the selected pages by appending a content stream to each.
 * add_watermark encodes the text once, and stamp_page does the work per page: it builds the
 * upright frame, places the text, registers a graphics state and a font, and writes operators that
 * refer to them by name. The content is appended as the last step, so the names it uses are in the
 * page's resources by then.
 */
#include "engine/annotations/watermark.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/annotations/page_additions.h"
#include "engine/render/images.h"
#include "engine/document/content.h"
#include "engine/syntax/content_writer.h"

namespace parvela::engine::annotations {

namespace {

constexpr double kMargin = 50;

bool is_symbolic_name(std::string_view font) { return font == "Symbol" || font == "ZapfDingbats"; }

// The font the watermark is drawn in. Latin fonts read their codes as
// WinAnsi, which is how the text is written.
Dictionary watermark_font_dict(const std::string& font) {
  Dictionary dict;
  dict.set("Type", Object::name("Font"));
  dict.set("Subtype", Object::name("Type1"));
  dict.set("BaseFont", Object::name(font));
  if (!is_symbolic_name(font)) dict.set("Encoding", Object::name("WinAnsiEncoding"));
  return dict;
}

bool same_font(const Object* existing, const Dictionary& wanted) {
  const Dictionary* dict = existing != nullptr ? existing->dict_of() : nullptr;
  if (dict == nullptr) return false;
  // A key counts as equal when it is missing from both or holds the same name in both. A value
  // that is not itself a name never matches, and the search then goes on to the next resource
  // name.
  for (std::string_view key : {"Subtype", "BaseFont", "Encoding"}) {
    const Object* a = dict->get(key);
    const Object* b = wanted.get(key);
    if ((a == nullptr) != (b == nullptr)) return false;
    if (a != nullptr && (a->as_name() == nullptr || b->as_name() == nullptr || *a->as_name() != *b->as_name()))
      return false;
  }
  return true;
}

// A name of the form base, base2, base3 ... that the page does not use; a
// candidate for which `reuse` says yes is taken as it is.
template <class Reuse>
Result<std::string> free_name(const Document& doc, ObjectId page, std::string_view category, const std::string& base,
                              std::string_view separator, Reuse reuse) {
  for (int n = 1; n <= kMaxStampResourceNames; ++n) {
    std::string name = n == 1 ? base : fmt::format("{}{}{}", base, separator, n);
    // reuse is asked only about taken names, so a free name never sets the flag in
    // add_watermark_font. Fonts try F_WM, F_WM2, F_WM3; graphics states for page object 12 try
    // GS_WM_12, GS_WM_12_2.
    if (!page_resource_taken(doc, page, category, name) || reuse(name)) return name;
  }
  return std::unexpected(PdfError::invalid_structure(fmt::format("Could not find unused {} resource name", category)));
}

Result<std::string> add_watermark_ext_gstate(Document& doc, ObjectId page, double opacity) {
  PV_TRY(name, free_name(doc, page, "ExtGState", fmt::format("GS_WM_{}", page.id), "_",
                         [](const std::string&) { return false; }));
  Dictionary state;
  state.set("Type", Object::name("ExtGState"));
  // CA governs strokes and ca fills; outlined text uses both.
  state.set("CA", Object::real(opacity));
  state.set("ca", Object::real(opacity));
  PV_TRY(id, content::add_object(doc, Object::dictionary(std::move(state))));
  PV_CHECK(add_page_resource(doc, page, "ExtGState", name, id));
  return name;
}

Result<std::string> add_watermark_font(Document& doc, ObjectId page, const std::string& font) {
  const Dictionary wanted = watermark_font_dict(font);
  bool reused = false;
  PV_TRY(name, free_name(doc, page, "Font", "F_WM", "", [&](const std::string& candidate) {
    reused = same_font(page_resource(doc, page, "Font", candidate), wanted);
    return reused;
  }));
  // A second watermark in the same font shares the existing entry and adds no object; one in
  // another font gets the next free name.
  if (reused) return name;
  PV_TRY(id, content::add_object(doc, Object::dictionary(wanted)));
  PV_CHECK(add_page_resource(doc, page, "Font", name, id));
  return name;
}

struct Placement {
  double x = 0;
  double y = 0;
};

Placement place(const WatermarkOptions& o, const StampFrame& frame, double text_width) {
  Placement p;
  // Nine characters at size 60 are 270 wide, so centred on a 612 by 792 page they start at x =
  // 171; top alignment gives y = 792 - 60 - 50 = 682. The text is placed as if unrotated, and
  // stamp_page turns it about this start.
  p.x = o.h_align == 0 ? kMargin : o.h_align == 1 ? (frame.width - text_width) * 0.5 : frame.width - text_width - kMargin;
  p.y = o.v_align == 1 ? frame.height * 0.5 : o.v_align == 2 ? kMargin : frame.height - o.font_size - kMargin;
  return p;
}

Bytes encode_text(const WatermarkOptions& o) {
  if (!is_symbolic_name(o.font)) return encode_win_ansi_lossy(o.text);
  // Symbol fonts have long been given the ASCII codes of their glyphs.
  return Bytes(o.text.begin(), o.text.end());
}

Result<void> stamp_page(Document& doc, ObjectId page, const PageGeometry& geometry, const WatermarkOptions& o,
                        const Bytes& codes) {
  const StampFrame frame = stamp_frame(geometry);
  const double text_width = static_cast<double>(codes.size()) * o.font_size * 0.5;
  const Placement at = place(o, frame, text_width);
  PV_TRY(state, add_watermark_ext_gstate(doc, page, o.opacity));

  const double theta = std::numbers::pi * o.rotation / 180;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  constexpr NumberFormat kColor = NumberFormat::fixed(3);
  constexpr NumberFormat kAxis = NumberFormat::fixed(4);
  constexpr NumberFormat kPosition = NumberFormat::fixed(2);
  ContentWriter out;
  out.save();
  // The frame goes ahead of the rotation because each cm acts within the ones before it: the text
  // is turned in the upright space, then carried to user space.
  frame.write(out);
  out.graphics_state(state);
  for (const char* colour_op : {"rg", "RG"}) {
    out.number(o.color[0], kColor).number(o.color[1], kColor).number(o.color[2], kColor).op(colour_op);
  }
  // Rotated text takes its position from this matrix and starts at the origin, which is why Td is
  // written only when there is no rotation.
  if (o.rotation != 0) {
    out.number(c, kAxis).number(s, kAxis).number(-s, kAxis).number(c, kAxis);
    out.number(at.x, kPosition).number(at.y, kPosition).op("cm");
  }
  out.begin_text();
  PV_TRY(font, add_watermark_font(doc, page, o.font));
  out.font(font, o.font_size);
  if (o.rotation == 0) out.number(at.x, kPosition).number(at.y, kPosition).op("Td");
  // Mode 2 fills and then strokes, so it needs both colours set above. The operator ending is a
  // space for this one operator and then a newline again.
  if (o.outline) out.operator_end(' ').render_mode(2).operator_end('\n').line_width(1);
  out.show(std::string_view(reinterpret_cast<const char*>(codes.data()), codes.size()));
  out.end_text().restore();
  return doc.append_page_content(page.id, page.gen, out.take_bytes());
}

}  // namespace

bool PageSelection::selects(std::uint64_t index) const {
  switch (kind) {
    case Kind::All:
      return true;
    case Kind::Pages:
      return std::find(pages.begin(), pages.end(), index) != pages.end();
    case Kind::Even:
      // Indices are 0-based, so index 1 is page 2, an even page.
      return index % 2 == 1;
    case Kind::Odd:
      return index % 2 == 0;
    case Kind::Range:
      return first <= index && index <= last;
  }
  return false;
}

Result<void> add_watermark(Document& doc, const WatermarkOptions& options, const PageSelection& pages) {
  const std::vector<ObjectId> ids = doc.page_ids();
  const std::vector<PageGeometry> geometries = doc.page_geometries();
  const Bytes codes = encode_text(options);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Only indices below the page count are tried, so a selection reaching past the end is passed
    // over without an error.
    if (!pages.selects(i)) continue;
    if (doc.object_opt(ids[i]) == nullptr) return std::unexpected(PdfError::object_not_found(ids[i]));
    const PageGeometry geometry = i < geometries.size() ? geometries[i] : PageGeometry{};
    PV_CHECK(stamp_page(doc, ids[i], geometry, options, codes));
  }
  return {};
}

}  // namespace parvela::engine::annotations
