#include "engine/text/plain_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/content/text_show.h"
#include "engine/document/document.h"
#include "engine/render/renderer.h"
#include "engine/syntax/strings.h"
#include "engine/text/page_spans.h"
#include "engine/text/text_reading.h"

namespace parvela::engine {

namespace {

// Text of at most this many bytes leaves a page with a large image counted
// as scanned: a page number or a stamp, not a text layer.
constexpr std::size_t kMaxScannedPageTextBytes = 20;
// The extent of a glyph across its line, in font sizes, as the redaction
// rewriter measures it: a match's box then covers the glyphs it tests.
constexpr double kGlyphDescent = -0.22;
constexpr double kGlyphAscent = 0.85;

bool meets(const ShownTextBox& b, const ShownTextBox& r) {
  return r.x <= b.x + b.width && b.x <= r.x + r.width && r.y <= b.y + b.height && b.y <= r.y + r.height;
}

using GlyphBox = std::array<double, 4>;

// The box in page space of the text-space rectangle from `p0` to `p1` along
// the line and across it the glyph extent around the baseline.
GlyphBox glyph_box(const ContentItem::Text& t, const Matrix& n, double p0, double p1) {
  const double size = t.font_size;
  GlyphBox b{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (const double along : {p0, p1}) {
    for (const double across : t.vertical ? std::array{-size / 2, size / 2}
                                          : std::array{kGlyphDescent * size, kGlyphAscent * size}) {
      const Point c = apply_matrix(n, t.vertical ? Point{across, along} : Point{along, across});
      if (!std::isfinite(c.x) || !std::isfinite(c.y)) continue;
      b = {std::min(b[0], c.x), std::min(b[1], c.y), std::max(b[2], c.x), std::max(b[3], c.y)};
    }
  }
  return b;
}

// The glyphs of one shown string: each code's characters at the pen
// position the code was drawn at, with its advance, and, when `boxes` is
// given, each glyph's box there.
void add_glyphs(const ContentItem::Text& t, const ShownTextBox& box, std::vector<PlacedGlyph>& out,
                std::vector<GlyphBox>* boxes) {
  const Matrix n = matrix_concat(t.text_matrix, t.ctm);
  const double along_scale = t.vertical ? std::hypot(n[2], n[3]) : std::hypot(n[0], n[1]);
  if (!(along_scale > 0) || !std::isfinite(along_scale)) return;
  const double size = std::abs(t.font_size) * std::hypot(n[2], n[3]);
  const double dir_x = (t.vertical ? n[2] : n[0]) / along_scale;
  const double dir_y = (t.vertical ? n[3] : n[1]) / along_scale;
  // The character spacing in each advance is room after the glyph, not
  // part of its width.
  const double spacing = t.vertical ? t.char_spacing : t.char_spacing * t.horizontal_scaling / 100.0;
  const auto place = [&](double pen, std::string text, double advance, double width) {
    const Point origin = apply_matrix(n, t.vertical ? Point{0, pen} : Point{pen, 0});
    // A negative advance runs against the direction the matrix gives.
    const double sign = advance < 0 ? -1.0 : 1.0;
    out.push_back({std::move(text), origin.x, origin.y, sign * dir_x, sign * dir_y,
                   std::max(0.0, sign * width) * along_scale, size, std::max(0.0, sign * (advance - width)) * along_scale});
    if (boxes != nullptr) boxes->push_back(glyph_box(t, n, pen, pen + width));
  };
  if (t.in_actual_text) {
    // Marked content with an /ActualText reads as that text, once, where
    // its first string starts and as wide as that string.
    if (!t.actual_text) return;
    double width = 0;
    for (double a : t.advances) width += a;
    if (t.advances.empty()) width = box.width / along_scale;
    place(0, *t.actual_text, width, width);
    return;
  }
  std::size_t chars = 0;
  for (std::size_t at = 0; at < t.text.size(); ++chars) read_utf8_char(t.text, at);
  if (chars != t.advances.size()) {
    // No advances to place the characters by: the string as one glyph as
    // wide as its box.
    const double width = box.width / along_scale;
    place(0, t.text, t.vertical ? -width : width, t.vertical ? -width : width);
    return;
  }
  double pen = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < t.advances.size(); ++i) {
    const std::size_t start = at;
    const char32_t c = read_utf8_char(t.text, at);
    const std::string_view ch = std::string_view(t.text).substr(start, at - start);
    const double advance = t.advances[i];
    // The second and later characters of one code (a ligature's letters)
    // belong to the glyph of the first.
    if (i > 0 && i < t.codes.size() && t.codes[i] == kNoCode && !out.empty()) {
      out.back().text += ch;
      out.back().advance += std::abs(advance) * along_scale;
      if (boxes != nullptr) {
        const GlyphBox more = glyph_box(t, n, pen, pen + advance);
        GlyphBox& b = boxes->back();
        b = {std::min(b[0], more[0]), std::min(b[1], more[1]), std::max(b[2], more[2]), std::max(b[3], more[3])};
      }
    } else if (c < 0x20 && !is_unicode_white_space(c)) {
      // Control characters show nothing; their advance still moves the pen.
    } else {
      place(pen, std::string(ch), advance, advance - spacing);
    }
    pen += advance;
  }
}

// The glyphs of the page's shown strings in drawing order (those that
// meet the media box with PageReach::MediaBox), with their boxes when
// `boxes` is given; `on_string` meets each string as page_placed_glyphs
// says.
// `glyphs` (and `boxes`) are cleared first.
Result<void> place_page_glyphs(const Document& document, std::size_t index, PageReach reach,
                               const ShownStringVisitor& on_string, std::vector<PlacedGlyph>& glyphs,
                               std::vector<GlyphBox>* boxes, const SharedFontObjects& fonts) {
  glyphs.clear();
  if (boxes != nullptr) boxes->clear();
  // The media box, not the crop box: plain text reads the whole page, as
  // text extraction tools do.
  std::optional<ShownTextBox> page;
  if (auto geometry = document.page_geometry(index); geometry && reach == PageReach::MediaBox) {
    const PageBox& b = geometry->media_box;
    page = ShownTextBox{std::min(b[0], b[2]) - 1, std::min(b[1], b[3]) - 1, std::abs(b[2] - b[0]) + 2,
                        std::abs(b[3] - b[1]) + 2};
  }
  const auto add = [&](const ContentItem::Text& t, const ShownTextBox& box, const std::string&, ObjectId) {
    if (page && !meets(box, *page)) return;
    if (on_string) on_string(t, glyphs.size());
    add_glyphs(t, box, glyphs, boxes);
  };
  // The page's own text, then what its annotations show, as the spans
  // read them, but with the strings a clip hides: text extraction reads
  // a field's lines past its box and text under a clip as well.
  auto visited = visit_page_text_items(document, index, add, false, fonts);
  if (visited) visited = visit_annotation_text_items(document, index, add, false, fonts);
  if (!visited) {
    if (visited.error().kind == PdfErrorKind::PageIndex) return std::unexpected(visited.error());
    glyphs.clear();
    if (boxes != nullptr) boxes->clear();
  }
  return {};
}

const Object* page_object_at(const Document& document, std::size_t index, ObjectId& id) {
  auto page = document.page_at(index);
  if (!page) return nullptr;
  id = *page;
  return document.object_opt(id);
}

const Object* dict_entry_resolved(const Document& doc, const Object& dict, std::string_view key) {
  const Object* v = dict.dict_get(key);
  if (v == nullptr) return nullptr;
  const Object& r = doc.resolve(*v);
  return r.is_null() ? nullptr : &r;
}

// Whether the page at `index` has an object to read text from: PageIndex
// past the last page; a missing page object is ObjectNotFound when
// `missing_fails`, else no text, as is a page object that is no
// dictionary.
Result<bool> page_readable(const Document& document, std::size_t index, bool missing_fails) {
  ObjectId id;
  const Object* page = page_object_at(document, index, id);
  if (page == nullptr) {
    const std::size_t count = document.page_count();
    if (index >= count) return std::unexpected(PdfError::page_index(index, count));
    if (missing_fails) return std::unexpected(PdfError::object_not_found(id));
    return false;
  }
  return page->dict_of() != nullptr;
}

}  // namespace

Result<std::vector<PlacedGlyph>> page_placed_glyphs(const Document& document, std::size_t index,
                                                    const ShownStringVisitor& on_string,
                                                    const SharedFontObjects& fonts) {
  std::vector<PlacedGlyph> glyphs;
  PV_CHECK(place_page_glyphs(document, index, PageReach::MediaBox, on_string, glyphs, nullptr, fonts));
  return glyphs;
}

Result<std::string> page_text(const Document& document, std::size_t index, const SharedFontObjects& fonts) {
  PV_TRY(readable, page_readable(document, index, false));
  if (!readable) return std::string();
  PV_TRY(glyphs, page_placed_glyphs(document, index, {}, fonts));
  return read_placed_glyphs(glyphs);
}

Result<std::string> page_text_for_export(const Document& document, std::size_t index,
                                         const SharedFontObjects& fonts) {
  PV_TRY(readable, page_readable(document, index, true));
  if (!readable) return std::string();
  PV_TRY(glyphs, page_placed_glyphs(document, index, {}, fonts));
  return read_placed_glyphs(glyphs);
}

Result<PageReading> read_page(const Document& document, std::size_t index, PageReach reach,
                              const SharedFontObjects& fonts) {
  PageReading reading;
  PV_CHECK(read_page_into(document, index, reach, reading, fonts));
  return reading;
}

Result<void> read_page_into(const Document& document, std::size_t index, PageReach reach, PageReading& reading,
                            const SharedFontObjects& fonts) {
  reading.text = {};
  reading.glyphs.clear();
  reading.boxes.clear();
  PV_TRY(readable, page_readable(document, index, false));
  if (!readable) return {};
  PV_CHECK(place_page_glyphs(document, index, reach, {}, reading.glyphs, &reading.boxes, fonts));
  reading.text = read_placed_glyphs_traced(reading.glyphs);
  return {};
}

Result<bool> is_scanned_page(const Document& document, std::size_t index, const SharedFontObjects& fonts) {
  PV_TRY(page_id, document.page_at(index));
  const Object& page = document.object(page_id);
  const PageGeometry geometry = page_geometry_of(page, document);
  const double page_area = std::abs(geometry.media_box[2] - geometry.media_box[0]) *
                           std::abs(geometry.media_box[3] - geometry.media_box[1]);
  const Object* resources = page_resources(document, page);
  if (resources == nullptr) return false;
  const Object* xobjects = dict_entry_resolved(document, document.resolve(*resources), "XObject");
  if (xobjects == nullptr || xobjects->dict_of() == nullptr) return false;
  for (const auto& [name, value] : *xobjects->dict_of()) {
    const Object& x = document.resolve(value);
    if (x.dict_get_name("Subtype") != std::optional<std::string_view>("Image")) continue;
    auto dimension = [&](std::string_view key) {
      const Object* v = dict_entry_resolved(document, x, key);
      return v != nullptr ? v->as_number().value_or(0.0) : 0.0;
    };
    if (dimension("Width") * dimension("Height") <= 2 * page_area) continue;
    // The text the interpreter reads, as the spans and exports have it.
    auto text = page_text(document, index, fonts);
    const std::size_t text_bytes = text ? trim_unicode_white_space(*text).size() : 0;
    return text_bytes <= kMaxScannedPageTextBytes;
  }
  return false;
}

}  // namespace parvela::engine
