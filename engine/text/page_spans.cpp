/*
 * Finds the text a page shows and turns it into positioned spans, lines and blocks. The page's
 * content streams are listed with the forms they draw, then the page-level ones are interpreted in
 * order with one shared state. A TextItemReader follows the clips in the resulting items and hands
 * each visible string, with its box, to a visitor. Annotation appearances take the same path after
 * being moved to their rectangles. page_text_spans joins both sources, drops what lies off the
 * page and merges neighbours; lines and blocks build on its result.
 */
#include "engine/text/page_spans.h"

#include <array>
#include <cmath>
#include <fmt/format.h>
#include <utility>

#include "engine/content/interpreter.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/fonts/fonts.h"
#include "engine/render/renderer.h"
#include "engine/text/content_services.h"
#include "engine/text/plain_text.h"

namespace parvela::engine {

namespace {

// Forms inside forms followed when listing streams; the interpreter draws
// no deeper either.
constexpr std::uint32_t kMaxFormNesting = InterpretLimits{}.max_form_depth;

// Text readers need no image samples.
InterpretLimits text_only_limits() {
  InterpretLimits limits;
  limits.decode_images = false;
  return limits;
}

// The rectangle around the current clip, in the space the transformation matrix maps to. While
// `has_clip` is false the zeros are no box and nothing is hidden.
struct ClipBounds {
  bool has_clip = false;
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// Shared by every level of one walk. `visited` covers the whole page, so a stream reached twice is
// listed once, with the matrix and resources of the first time; `out` is the caller's list.
struct FormWalk {
  const Document& document;
  std::set<ObjectId> visited;
  std::vector<ContentStreamEntry>& out;
};

// Null both for a missing object and for one that is not a stream.
const Stream* stream_object(const Document& document, ObjectId id) {
  const Object* object = document.object_opt(id);
  return object != nullptr ? object->as_stream() : nullptr;
}

// Gives the entry unresolved, because the caller needs the reference in it as well as the form
// behind it.
const Object* form_entry(const Document& document, const Object& resources, const std::string& name) {
  const Object* group = document.resolve(resources).dict_get("XObject");
  if (group == nullptr) return nullptr;
  return document.resolve(*group).dict_get(name);
}

// Whether a stream with these resources can draw a form: without an
// /XObject entry that lists something, no name it draws leads anywhere.
bool may_draw_forms(const Document& document, const Object& resources) {
  const Object* group = document.resolve(resources).dict_get("XObject");
  if (group == nullptr) return false;
  const Dictionary* names = document.resolve(*group).dict_of();
  return names != nullptr && !names->empty();
}

// Damaged entries (missing objects, non-streams, names that lead nowhere)
// are left out: the page's remaining streams still give their text.
// `data`, when given, holds the stream's decoded bytes (decoded here when
// empty and the walk needs them).
void collect_form_streams(FormWalk& walk, ObjectId id, const std::optional<Object>& resources, const Matrix& matrix,
                          bool top_level, std::string inherited_font, std::uint32_t depth, Bytes* data = nullptr) {
  // Marking the stream before its content is read also ends the walk when a form draws itself,
  // directly or through another form.
  if (!walk.visited.insert(id).second) return;
  const Stream* stream = stream_object(walk.document, id);
  if (stream == nullptr) return;
  // A stream goes into the list before its forms. collect_page_streams relies on this order to
  // find a page stream's entry at the size the list had before the call.
  walk.out.push_back({std::move(inherited_font), resources, id, matrix, top_level});
  // Comes after the stream is listed: one at the nesting limit, or without forms to draw, still
  // has an entry. Leaving here also spares decoding its data.
  if (!resources || depth >= kMaxFormNesting || !may_draw_forms(walk.document, *resources)) return;
  Bytes own;
  if (data == nullptr) data = &own;
  // Decoding into the caller's buffer lets collect_page_streams use the bytes again for the font
  // and for the reader.
  if (data->empty()) *data = content::decode_stream_data(walk.document, *stream);
  for (const std::string& name : form_xobject_names(*data)) {
    const Object* entry = form_entry(walk.document, *resources, name);
    // A form must be stored under a reference, since both `visited` and the entries go by object
    // id.
    const std::optional<ObjectId> child = entry != nullptr ? entry->as_reference() : std::nullopt;
    if (!child) continue;
    const Object& form = walk.document.resolve(*entry);
    // Do paints images as well, and only forms hold further content.
    if (form.dict_of() == nullptr || form.dict_get_name("Subtype") != std::optional<std::string_view>("Form")) continue;
    // The form's own Matrix applies first, then the matrix of the stream that draws it. The walk
    // reads only names from the content, so cm operators play no part in it.
    const Matrix child_matrix =
        matrix_concat(matrix_from_object(&walk.document, form.dict_get("Matrix")), matrix);
    // A form without Resources of its own looks names up in those of the stream that draws it.
    std::optional<Object> child_resources = resources;
    if (const Object* own_resources = form.dict_get("Resources")) child_resources = *own_resources;
    collect_form_streams(walk, *child, child_resources, child_matrix, false, {}, depth + 1);
  }
}

// The page's streams as page_content_streams lists them and, when asked,
// the decoded bytes of each page stream (empty for forms), which a reader
// of the page would otherwise decode again.
struct PageStreams {
  // With the data kept, `data` has one element for each entry at the same index; otherwise it
  // stays empty.
  std::vector<ContentStreamEntry> entries;
  std::vector<Bytes> data;
};

Result<PageStreams> collect_page_streams(const Document& document, std::size_t page_index, bool keep_data) {
  PV_TRY(page_id, document.page_at(page_index));
  const Object& page = document.object(page_id);
  std::optional<Object> resources;
  if (page.dict_of() != nullptr) {
    if (const Object* r = page_resources(document, page)) resources = *r;
  }
  PageStreams streams;
  std::vector<ContentStreamEntry>& out = streams.entries;
  FormWalk walk{document, {}, out};
  std::string inherited_font;
  const std::vector<ObjectId> ids = document.page_content_ids(page_id.id, page_id.gen);
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const std::size_t before = out.size();
    Bytes data;
    collect_form_streams(walk, ids[k], resources, kIdentityMatrix, true, inherited_font, 0, &data);
    // Nothing was added when the stream is missing or was listed before. The inherited font then
    // stays as it was for the next stream.
    if (out.size() == before) continue;
    // Only a later page stream takes the font this one selects last.
    const bool font_needed = k + 1 < ids.size();
    // The walk fills `data` only when it had to look for forms, so a stream that can draw none is
    // decoded here, and only if someone needs the bytes.
    if (data.empty() && (keep_data || font_needed)) {
      // The pointer is not null: an entry was added, and that happens only for an object that is a
      // stream.
      data = content::decode_stream_data(document, *stream_object(document, ids[k]));
    }
    if (font_needed) {
      // A stream that selects no font passes on the one it inherited.
      if (auto font = last_font_selection(data)) inherited_font = std::move(*font);
    }
    if (keep_data) {
      // The page stream's bytes go at `before`; the places after it belong to its forms and are
      // filled with empty bytes, which keeps both lists in step.
      streams.data.resize(out.size());
      streams.data[before] = std::move(data);
    }
  }
  if (keep_data) streams.data.resize(out.size());
  return streams;
}

// Follows the clip bounds and hands on every shown string whose box the
// clip leaves at least partly visible.
struct TextItemReader {
  // Held by reference, so the visitor must outlive the reader.
  const TextItemVisitor& visit;
  bool clipped = true;
  // One level for each open Save. The first has no clip and is never popped, so back() is valid at
  // any time.
  std::vector<ClipBounds> clips{ClipBounds{}};

  // Narrows the current level to the overlap with the path's bounding box. As only boxes are
  // compared, text in the corner of a round clip still counts as visible.
  void clip(const ContentItem::Clip& c) {
    const DeviceRect b = path_bounds(c.path, c.ctm);
    ClipBounds& top = clips.back();
    if (!top.has_clip) {
      top = {true, b.min_x, b.min_y, b.max_x, b.max_y};
      return;
    }
    // The lower sides must be set first, because the upper ones are held at or above them.
    // Clipping 0..10 by 20..30 gives min 20 and max 10, raised to 20: an empty box at 20 and not
    // an inverted one.
    top.min_x = std::max(top.min_x, b.min_x);
    top.min_y = std::max(top.min_y, b.min_y);
    top.max_x = std::max(std::min(top.max_x, b.max_x), top.min_x);
    top.max_y = std::max(std::min(top.max_y, b.max_y), top.min_y);
  }

  void item(const ContentItem& item, ObjectId stream) {
    switch (item.kind()) {
      case ContentItem::Kind::Clip: clip(*item.get_if<ContentItem::Clip>()); break;
      case ContentItem::Kind::Save: clips.push_back(clips.back()); break;
      case ContentItem::Kind::Restore:
        // A Restore without its Save leaves the bottom level in place.
        if (clips.size() > 1) clips.pop_back();
        break;
      case ContentItem::Kind::Text: text(*item.get_if<ContentItem::Text>(), stream); break;
      default: break;
    }
  }

  void text(const ContentItem::Text& t, ObjectId stream);
};

// The string's width before the text matrix applies. Advances that came with the string are summed
// as they stand; otherwise the metrics give thousandths of the font size, so a width of 500 at
// size 12 adds 6.
double advance_width(const ContentItem::Text& t, const Standard14Metrics& metrics) {
  double w = 0;
  if (!t.advances.empty()) {
    for (double a : t.advances) w += a;
    return w;
  }
  for (char c : t.text) w += metrics.width_of(static_cast<std::uint8_t>(c)) / 1000.0 * t.font_size;
  return w;
}

struct Box {
  double x = 0, y = 0, width = 0, height = 0;
};

// The box of a string of width `w` that starts at the origin of `n`, with `asc` and `desc` as
// fractions of the font size and `desc` negative below the baseline.
Box span_box(const Matrix& n, double w, double size, double asc, double desc) {
  const double s = size * std::sqrt(n[1] * n[1] + n[3] * n[3]);
  // Upright text is measured from its baseline: at y 100, size 12 and scale 1, with ascent 0.7 and
  // descent -0.2, the box starts at 97.6 and is 10.8 high.
  if (n[0] >= 0 && n[3] >= 0 && std::abs(n[1]) <= 1e-6 && std::abs(n[2]) <= 1e-6) {
    return {n[4], n[5] + desc * s, w * std::sqrt(n[0] * n[0] + n[2] * n[2]), (asc - desc) * s};
  }
  // fmin and fmax pass over a NaN operand, so the first usable corner sets the box; if no corner
  // is usable it stays NaN.
  double min_x = NAN, min_y = NAN, max_x = NAN, max_y = NAN;
  // Turned, slanted or mirrored text takes the box around its four mapped corners. Width 30 at
  // size 10 with ascent 0.7 and descent -0.2, turned by 90 degrees, gives a box 9 wide and 30
  // high.
  for (Point corner : {Point{0, desc * size}, Point{w, desc * size}, Point{w, asc * size}, Point{0, asc * size}}) {
    const Point p = apply_matrix(n, corner);
    if (std::isnan(p.x) || std::isnan(p.y)) continue;
    min_x = std::fmin(min_x, p.x);
    min_y = std::fmin(min_y, p.y);
    max_x = std::fmax(max_x, p.x);
    max_y = std::fmax(max_y, p.y);
  }
  return {min_x, min_y, max_x - min_x, max_y - min_y};
}

// Boxes that only touch the clip are not outside. Comparisons with NaN are false, so a NaN in the
// string's box never hides it by itself.
bool outside(const Box& b, const ClipBounds& c) {
  return b.x + b.width < c.min_x || b.y + b.height < c.min_y || c.max_x < b.x || c.max_y < b.y;
}

void TextItemReader::text(const ContentItem::Text& t, ObjectId stream) {
  const std::string base = t.base_font.empty() ? std::string("Helvetica") : t.base_font;
  const Standard14Metrics* metrics = standard14_metrics(base);
  // Any font that is not one of the standard fourteen borrows Helvetica's ascent, descent and
  // fallback widths, while the visitor still gets the font's own name.
  if (metrics == nullptr) metrics = standard14_metrics("Helvetica");
  const double w = advance_width(t, *metrics);
  const Matrix n = matrix_concat(t.text_matrix, t.ctm);
  const Box box = span_box(n, w, t.font_size, metrics->ascent / 1000.0, metrics->descent / 1000.0);
  if (clipped && clips.back().has_clip && outside(box, clips.back())) return;
  // A string that names the stream it was drawn in, such as a form's, is reported under that one
  // and not under the stream being run.
  visit(t, ShownTextBox{box.x, box.y, box.width, box.height}, base, t.source_stream.value_or(stream));
}

// `located`: the string is the page's own, drawn by an operator of
// `stream` that an editor may rewrite.
TextSpan make_span(const ContentItem::Text& t, const ShownTextBox& box, const std::string& base, ObjectId stream,
                   std::size_t index, bool located) {
  const Matrix n = matrix_concat(t.text_matrix, t.ctm);
  TextSpan span;
  span.text = t.text;
  span.font_name = t.font_name;
  span.base_font = base;
  // The size as seen on the page, with the same vertical scale as in span_box: size 1 under a text
  // matrix that scales by 12 gives 12, while raw_font_size stays 1.
  span.font_size = t.font_size * std::sqrt(n[1] * n[1] + n[3] * n[3]);
  span.x = box.x;
  span.y = box.y;
  span.width = box.width;
  span.height = box.height;
  // The position from the text matrix alone, before the transformation matrix applies.
  span.raw_x = t.text_matrix[4];
  span.raw_y = t.text_matrix[5];
  span.raw_font_size = t.font_size;
  span.color = {t.fill_color.r, t.fill_color.g, t.fill_color.b};
  span.index = index;
  span.source_stream = stream;
  // Mode 3 neither fills nor strokes and mode 7 only adds to the clip. Such strings are kept and
  // marked, not dropped.
  span.invisible = t.render_mode == 3 || t.render_mode == 7;
  if (located) span.shows.push_back({stream, t.show_ordinal, t.show_string});
  return span;
}

// Crop box, else media box, normalised and widened by one unit.
std::optional<DeviceRect> filter_rect(const Document& document, std::size_t page_index) {
  auto geometry = document.page_geometry(page_index);
  if (!geometry) return std::nullopt;
  const PageBox& b = geometry->crop_box ? *geometry->crop_box : geometry->media_box;
  // The corners may be stored in any order: 600 800 0 0 gives a rectangle from -1,-1 to 601,801.
  return DeviceRect{std::min(b[0], b[2]) - 1, std::min(b[1], b[3]) - 1, std::max(b[0], b[2]) + 1,
                    std::max(b[1], b[3]) + 1};
}

// Touching edges count as meeting. A span with NaN in its box fails the test and is dropped, the
// opposite of how outside() treats it.
bool meets(const TextSpan& s, const DeviceRect& r) {
  return r.min_x <= s.x + s.width && s.x <= r.max_x && r.min_y <= s.y + s.height && s.y <= r.max_y;
}

}  // namespace

Result<std::vector<ContentStreamEntry>> page_content_streams(const Document& document, std::size_t page_index) {
  PV_TRY(streams, collect_page_streams(document, page_index, false));
  return std::move(streams.entries);
}

// collect_page_streams gives every page-level entry the same resources, so the first that has them
// speaks for all. The pointer leads into `entries` and lasts only as long as that list.
const Object* page_stream_resources(const std::vector<ContentStreamEntry>& entries) {
  for (const ContentStreamEntry& e : entries) {
    if (e.top_level && e.resources) return &*e.resources;
  }
  return nullptr;
}

Result<void> visit_page_text_items(const Document& document, std::size_t page_index, const TextItemVisitor& visit,
                                   bool clipped, const SharedFontObjects& fonts) {
  PV_TRY(streams, collect_page_streams(document, page_index, true));
  const std::vector<ContentStreamEntry>& entries = streams.entries;
  const Object* resources = page_stream_resources(entries);
  // The page streams run as one: state, fonts and clips carry over. Forms
  // are read where the page draws them, so their entries are not read again.
  InterpreterContext context(&document, resources, text_only_limits(), fonts);
  InterpreterState state(context.budget->limits);
  TextItemReader reader{visit, clipped};
  std::vector<ContentItem> items;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const ContentStreamEntry& e = entries[k];
    if (!e.top_level) continue;
    const Bytes& data = streams.data[k];
    if (data.empty()) continue;
    items.clear();
    interpret_content_with_state(context, data, state, items);
    for (const ContentItem& item : items) reader.item(item, e.stream);
  }
  return {};
}

namespace {

// Bits of an annotation's F entry; either one keeps its text from being read.
constexpr std::int64_t kAnnotHidden = 2;
constexpr std::int64_t kAnnotNoView = 32;
// Annotations read per page at most, as many as the renderer paints.
constexpr std::size_t kMaxTextAnnotations = 10'000;

// The normal appearance of an annotation (its /AS state for one with
// several) and the reference it is stored under.
std::optional<std::pair<const Object*, std::optional<ObjectId>>> normal_appearance(const Document& document,
                                                                                   const Object& annot) {
  const Object* ap_entry = annot.dict_get("AP");
  if (ap_entry == nullptr) return std::nullopt;
  const Object& ap = document.resolve(*ap_entry);
  const Object* n_entry = ap.dict_get("N");
  if (n_entry == nullptr) return std::nullopt;
  // Stays the unresolved entry, so that the reference can be returned beside the form; an
  // appearance stored directly has none.
  const Object* chosen = n_entry;
  // N is either the appearance itself or a dictionary of states. With states Yes and Off, an AS of
  // Yes picks the stream under Yes; a missing AS, or one that names no state, means there is no
  // appearance.
  if (document.resolve(*n_entry).as_stream() == nullptr) {
    const Object& states = document.resolve(*n_entry);
    if (states.dict_of() == nullptr) return std::nullopt;
    const Object* as = annot.dict_get("AS");
    if (as == nullptr || document.resolve(*as).as_name() == nullptr) return std::nullopt;
    chosen = states.dict_get(*document.resolve(*as).as_name());
    if (chosen == nullptr) return std::nullopt;
  }
  const Object& form = document.resolve(*chosen);
  if (form.as_stream() == nullptr) return std::nullopt;
  return std::pair{&form, chosen->as_reference()};
}

// The matrix that fits the appearance's box, through its /Matrix, to the
// annotation's rectangle.
std::optional<Matrix> appearance_placement(const Document& document, const Object& form, const Object& annot) {
  const Object* rect_entry = annot.dict_get("Rect");
  const Array* rect_array = rect_entry != nullptr ? document.resolve(*rect_entry).as_array() : nullptr;
  if (rect_array == nullptr || rect_array->size() < 4) return std::nullopt;
  std::array<double, 4> rect{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = document.resolve((*rect_array)[i]).as_number();
    if (!v || !std::isfinite(*v)) return std::nullopt;
    rect[i] = *v;
  }
  rect = {std::min(rect[0], rect[2]), std::min(rect[1], rect[3]), std::max(rect[0], rect[2]),
          std::max(rect[1], rect[3])};
  const Matrix matrix = matrix_from_object(&document, form.dict_get("Matrix"));
  // Without a usable BBox the form's box is taken to be as large as the rectangle and to start at
  // the origin, so with a plain Matrix the placement is only a shift.
  std::array<double, 4> bbox{0, 0, rect[2] - rect[0], rect[3] - rect[1]};
  if (const Object* b = form.dict_get("BBox")) {
    if (const Array* a = document.resolve(*b).as_array(); a != nullptr && a->size() >= 4) {
      // An entry that is no number counts as 0 here, while in Rect it makes the placement fail.
      for (std::size_t i = 0; i < 4; ++i) bbox[i] = document.resolve((*a)[i]).as_number().value_or(0.0);
    }
  }
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  // All four corners are mapped because Matrix may turn the box, and two opposite corners would
  // then not give its bounds.
  for (const auto& [x, y] : {std::pair{bbox[0], bbox[1]}, {bbox[2], bbox[1]}, {bbox[0], bbox[3]}, {bbox[2], bbox[3]}}) {
    const Point p = apply_matrix(matrix, {x, y});
    x0 = std::fmin(x0, p.x);
    y0 = std::fmin(y0, p.y);
    x1 = std::fmax(x1, p.x);
    y1 = std::fmax(y1, p.y);
  }
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return std::nullopt;
  // A box that is almost flat keeps scale 1 in that direction, which avoids dividing by a width or
  // height near zero.
  const double sx = std::abs(x1 - x0) > 1e-3 ? (rect[2] - rect[0]) / (x1 - x0) : 1;
  const double sy = std::abs(y1 - y0) > 1e-3 ? (rect[3] - rect[1]) / (y1 - y0) : 1;
  // Matrix applies first, then the fit. BBox 0 0 50 25 in Rect 100 200 200 250 scales by 2 both
  // ways and shifts by 100 and 200, so the form's point (10,5) lands at (120,210).
  return matrix_concat(matrix, Matrix{sx, 0, 0, sy, rect[0] - x0 * sx, rect[1] - y0 * sy});
}

}  // namespace

Result<void> visit_annotation_text_items(const Document& document, std::size_t page_index,
                                         const TextItemVisitor& visit, bool clipped, const SharedFontObjects& fonts) {
  PV_TRY(page_id, document.page_at(page_index));
  const Object& page = document.object(page_id);
  const Object* annots_entry = page.dict_of() != nullptr ? page.dict_get("Annots") : nullptr;
  const Array* annots = annots_entry != nullptr ? document.resolve(*annots_entry).as_array() : nullptr;
  // A page without annotations is no error; the visitor is just not called.
  if (annots == nullptr) return {};
  std::size_t count = 0;
  for (const Object& entry : *annots) {
    // Counts every entry looked at, including those skipped below.
    if (++count > kMaxTextAnnotations) break;
    const Object& annot = document.resolve(entry);
    if (annot.dict_of() == nullptr) continue;
    if (const Object* f = annot.dict_get("F")) {
      if (auto flags = document.resolve(*f).as_integer(); flags && (*flags & (kAnnotHidden | kAnnotNoView)) != 0) {
        continue;
      }
    }
    if (annot.dict_get_name("Subtype") == std::optional<std::string_view>("Popup")) continue;
    const auto appearance = normal_appearance(document, annot);
    if (!appearance) continue;
    const Object& form = *appearance->first;
    const auto placement = appearance_placement(document, form, annot);
    if (!placement) continue;
    const Bytes data = content::decode_stream_data(document, *form.as_stream());
    if (data.empty()) continue;
    // Context, state and reader are made anew for each appearance, so fonts, clips and unclosed
    // Saves of one do not reach the next.
    InterpreterContext context(&document, form.dict_get("Resources"), text_only_limits(), fonts);
    const std::vector<ContentItem> items = interpret_with_default_state(context, data);
    TextItemReader reader{visit, clipped};
    // An appearance stored without a reference has no id of its own, so its strings are reported
    // under the page's.
    const ObjectId stream = appearance->second.value_or(page_id);
    for (const ContentItem& item : items) {
      // The other kinds mean nothing to the reader and need not be transformed. Clips must be
      // moved along with the text, as the two are compared in page space, and Save and Restore
      // keep the clip stack in step.
      if (item.kind() == ContentItem::Kind::Text || item.kind() == ContentItem::Kind::Clip ||
          item.kind() == ContentItem::Kind::Save || item.kind() == ContentItem::Kind::Restore) {
        reader.item(transform_item(item, *placement), stream);
      }
    }
  }
  return {};
}

Result<std::vector<TextSpan>> collect_page_text_spans(const Document& document, std::size_t page_index,
                                                      const SharedFontObjects& fonts) {
  std::vector<TextSpan> spans;
  PV_CHECK(visit_page_text_items(
      document, page_index,
      [&](const ContentItem::Text& t, const ShownTextBox& box, const std::string& base, ObjectId stream) {
        // Strings of white space alone get no span and no index, so the indexes run on without
        // gaps.
        if (trim_unicode_white_space(t.text).empty()) return;
        spans.push_back(make_span(t, box, base, stream, spans.size(), true));
      },
      true, fonts));
  return spans;
}

Result<std::vector<TextSpan>> page_text_spans(const Document& document, std::size_t page_index,
                                              const SharedFontObjects& fonts) {
  PV_TRY(spans, collect_page_text_spans(document, page_index, fonts));
  PV_CHECK(visit_annotation_text_items(
      document, page_index,
      [&](const ContentItem::Text& t, const ShownTextBox& box, const std::string& base, ObjectId stream) {
        if (trim_unicode_white_space(t.text).empty()) return;
        // Indexes continue after the page's own spans. `shows` stays empty, since these strings
        // are not drawn by the page's own operators.
        spans.push_back(make_span(t, box, base, stream, spans.size(), false));
      },
      true, fonts));
  // If the page geometry cannot be read, no span is dropped.
  if (auto rect = filter_rect(document, page_index)) {
    // Done before merging, so a span off the page cannot be joined to one on it.
    std::erase_if(spans, [&](const TextSpan& s) { return !meets(s, *rect); });
  }
  return merge_adjacent_spans(std::move(spans));
}

Result<std::vector<TextLine>> page_text_lines(const Document& document, std::size_t page_index) {
  PV_TRY(spans, page_text_spans(document, page_index));
  return group_spans_into_lines(std::move(spans));
}

Result<std::vector<TextBlock>> page_text_blocks(const Document& document, std::size_t page_index) {
  PV_TRY(spans, page_text_spans(document, page_index));
  return group_lines_into_blocks(group_spans_into_lines(std::move(spans)));
}

FontCache page_font_cache(const Document& document, std::size_t page_index) {
  auto page_id = document.page_at(page_index);
  // Failure gives an empty cache and not an error, so a caller cannot tell a missing page from one
  // without fonts.
  if (!page_id) return {};
  const Object* page = document.object_opt(*page_id);
  if (page == nullptr) return {};
  Bytes content;
  if (const Object* contents = page->dict_get("Contents")) content = content::page_content_bytes(document, *contents);
  InterpreterContext context(&document, page_resources(document, *page));
  // Run for what it leaves in the context, the fonts of the page and of its forms; the items it
  // returns are not used.
  interpret_with_default_state(context, content);
  FontCache fonts = std::move(context.fonts);
  // emplace keeps an existing entry, so where a page and a form both use a name such as F1, the
  // page's font stays.
  for (auto& [name, font] : context.form_fonts) fonts.emplace(name, font);
  return fonts;
}

Result<Bytes> normalized_stream_content(const Document& document, ObjectId stream) {
  const Object* object = document.object_opt(stream);
  if (object == nullptr) return std::unexpected(PdfError::object_not_found(stream));
  if (object->as_stream() == nullptr) {
    return std::unexpected(PdfError::invalid_structure(fmt::format("Object {} is not a stream", stream.id)));
  }
  // Decoding comes first, as the operators can only be found in plain content. Offsets into the
  // result need not match the stored stream.
  return expand_quote_operators(content::decode_stream_data(document, *object->as_stream()));
}

}  // namespace parvela::engine
