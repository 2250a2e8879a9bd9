/*
 * Turns content stream operators into a flat list of ContentItem records, such as paths, text,
 * clips and shadings, and prints such records as JSON. run_content feeds the bytes to a
 * ContentProcessor, which calls back into ItemBuilder: begin notes the item count and filters
 * hidden content, show and set_resource_state handle strings, colours and graphics state, and end
 * appends items and charges the budget. InterpreterContext holds what outlasts a run (fonts,
 * budget, the marked content stacks), InterpreterState what the operators change. A clip operator
 * leaves a pending clip, which the next path-painting operator turns into an item.
 */
#include "engine/content/interpreter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <utility>

#include "engine/content/function.h"
#include "engine/content/optional_content.h"
#include "engine/content/pattern.h"
#include "engine/content/text_show.h"
#include "engine/content/xobject.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/parser.h"
#include "engine/syntax/strings.h"

namespace parvela::engine {

namespace {

using Op = ContentOperator;

// ---- Operand reading ----

double num(const ContentToken& t) { return t.number_or_zero(); }

// ---- One run ----

struct Run {
  // The three members are references, so a Run is a cheap bundle for the operator functions below
  // and must not outlive the context, state and item list it was built from.
  InterpreterContext& ctx;
  InterpreterState& st;
  std::vector<ContentItem>& items;

  GraphicsState& gs() { return st.graphics; }
  TextState& ts() { return st.text; }
  const InterpretLimits& limits() const { return ctx.budget->limits; }
};

// One colour component through a transfer function; a function that gives
// nothing leaves it as it is.
double transfer_component(const std::shared_ptr<const PdfFunction>& function, double v) {
  if (!function) return v;
  // The function takes one input and its first output counts. An output of 1.3 is clamped to 1,
  // while an empty or non-finite result returns `v` as it came in, without clamping.
  const double in[1] = {v};
  const std::vector<double> out = evaluate_function(*function, in);
  return out.empty() || !std::isfinite(out[0]) ? v : std::clamp(out[0], 0.0, 1.0);
}

// The colour as it goes into an item: the state's constant alpha is multiplied in, and the
// transfer functions, if set, act on red, green and blue but not on alpha. An alpha of 0.5 on a
// colour whose own alpha is 0.5 gives 0.25.
Rgba transferred(const GraphicsState& state, Rgba color, double alpha) {
  color.a *= alpha;
  if (state.transfer) {
    color.r = transfer_component((*state.transfer)[0], color.r);
    color.g = transfer_component((*state.transfer)[1], color.g);
    color.b = transfer_component((*state.transfer)[2], color.b);
  }
  return color;
}

// Emits the clip left by "W" or "W*" and clears it, so later calls for the same operator add
// nothing. That lets the painting functions call it before handing `pending` on to each other. The
// matrix is the one in force at the painting operator.
void append_pending_clip(std::vector<ContentItem>& items, const GraphicsState& state,
                         std::optional<PendingClip>& pending) {
  if (!pending) return;
  items.push_back({ContentItem::Clip{std::move(pending->path), state.ctm, pending->even_odd}});
  pending.reset();
}

// Entries past max_dash_entries are dropped rather than the whole dash, so the array kept in the
// state has a bounded length whatever the file holds. The phase is stored as given.
void set_dash(Run& r, const std::vector<double>& values, double phase) {
  const std::size_t n = std::min(values.size(), r.limits().max_dash_entries);
  r.gs().dash_array.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
  r.gs().dash_phase = phase;
}


// Blend modes by name, in the order of the canvas's modes.
constexpr std::string_view kBlendModeNames[] = {
    "Normal",     "Multiply",  "Screen",     "Overlay", "Darken", "Lighten",    "ColorDodge", "ColorBurn",
    "HardLight",  "SoftLight", "Difference", "Exclusion", "Hue",  "Saturation", "Color",      "Luminosity"};

std::optional<std::uint8_t> blend_mode_named(std::string_view name) {
  // "Compatible" is another name for Normal, so it maps to index 0. The other names map to their
  // place in the table: "Multiply" gives 1 and "Luminosity" 15, which is why the table must not be
  // reordered.
  if (name == "Compatible") return 0;
  for (std::size_t i = 0; i < std::size(kBlendModeNames); ++i) {
    if (kBlendModeNames[i] == name) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

// /BM: a name, or an array whose first known name counts; unknown modes
// leave the state as it is.
std::optional<std::uint8_t> blend_mode_of(const Document* doc, const Object& value) {
  const Object& v = resolve_object(doc, value);
  if (const std::string* name = v.as_name()) return blend_mode_named(*name);
  if (const Array* list = v.as_array()) {
    for (const Object& e : *list) {
      if (const std::string* name = resolve_object(doc, e).as_name()) {
        // Unknown names in the array are passed over, so [/Foo /Screen /Multiply] gives Screen,
        // index 2.
        if (auto mode = blend_mode_named(*name)) return mode;
      }
    }
  }
  return std::nullopt;
}

// A transfer function entry: a 1-in, 1-out function for every component,
// or an array of such, one per component. /Identity and /Default clear it.
// Anything unreadable leaves the state unchanged (the empty optional).
std::optional<std::optional<TransferFunctions>> transfer_of(const Document* doc, const Object& value) {
  const Object& v = resolve_object(doc, value);
  // The two layers of optional mean different things: an empty outer one says "change nothing",
  // while an engaged outer one around an empty inner one says "clear the functions". The caller
  // assigns the inner value when the outer one is present.
  if (v.as_name() != nullptr) return std::optional<TransferFunctions>{};
  auto parse = [&](const Object& o) -> std::shared_ptr<const PdfFunction> {
    const Object& f = resolve_object(doc, o);
    // A name inside the array gives a null function, as does an entry that does not parse, and
    // transfer_component passes a component with a null function through unchanged. One such entry
    // therefore does not discard the other two.
    if (const std::string* name = f.as_name(); name != nullptr) return nullptr;
    auto parsed = parse_function(doc, f);
    return parsed ? std::make_shared<const PdfFunction>(std::move(*parsed)) : nullptr;
  };
  TransferFunctions functions;
  if (const Array* list = v.as_array()) {
    // Red, green and blue take the first three entries. A shorter array is refused as a whole, and
    // a fourth entry is not read.
    if (list->size() < 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) functions[i] = parse((*list)[i]);
  } else {
    auto one = parse(v);
    // A single function has no other components to fall back on, so failing to parse it leaves the
    // state's functions in place. When it parses, the three components share the one object.
    if (!one) return std::nullopt;
    functions = {one, one, one};
  }
  return std::optional<TransferFunctions>(functions);
}

// /SMask: /None clears it; a dictionary with a group form /G makes a mask
// placed by the current matrix. Unreadable masks leave the state as it is.
std::optional<SharedSoftMask> soft_mask_of(const Document* doc, const Object& value, const Matrix& ctm) {
  const Object& v = resolve_object(doc, value);
  // A name gives an engaged optional holding a null mask, which clears the current one; the empty
  // optional returned further down means the entry is ignored.
  if (v.as_name() != nullptr) return SharedSoftMask{};
  if (v.dict_of() == nullptr) return std::nullopt;
  const Object* group = v.dict_get("G");
  if (group == nullptr || resolve_object(doc, *group).as_stream() == nullptr) return std::nullopt;
  auto def = std::make_shared<SoftMaskDef>();
  // The group is kept as the dictionary has it, reference included; it was resolved above merely
  // to check that it is a stream. The matrix is captured now because the mask stays placed by the
  // matrix in force when it was set, even if later operators change that matrix.
  def->group = *group;
  def->matrix = ctm;
  if (const Object* s = v.dict_get("S")) {
    const std::string* name = resolve_object(doc, *s).as_name();
    // A missing or unknown /S leaves the definition's default when absent, and turns luminosity
    // off when present but not "Luminosity".
    def->luminosity = name != nullptr && *name == "Luminosity";
  }
  def->backdrop = {0, 0, 0, 1};
  if (const Object* bc = v.dict_get("BC")) {
    // The backdrop is in the group's colour space; gray and RGB are read
    // as such, other spaces keep black.
    const std::vector<double> c = number_array(doc, bc);
    // The number of values picks the reading: [0.5] becomes mid gray, three values are RGB and
    // four are CMYK. A different count leaves the opaque black set above.
    if (c.size() == 1) def->backdrop = {c[0], c[0], c[0], 1};
    if (c.size() == 3) def->backdrop = {c[0], c[1], c[2], 1};
    if (c.size() == 4) def->backdrop = cmyk_to_rgba(c[0], c[1], c[2], c[3]);
  }
  if (const Object* tr = v.dict_get("TR")) {
    const Object& f = resolve_object(doc, *tr);
    // A name such as /Identity means no function, so the mask keeps an empty transfer, as it also
    // does when the function does not parse.
    if (f.as_name() == nullptr) {
      if (auto parsed = parse_function(doc, f)) def->transfer = std::make_shared<const PdfFunction>(std::move(*parsed));
    }
  }
  return SharedSoftMask(std::move(def));
}

// The parameters of an extended graphics state. A change of soft mask or
// blend mode is handed to the painter as a SoftMask item.
void op_ext_gstate(Run& r, std::span<const ContentToken> ops) {
  if (ops.empty() || !ops[0].is_name()) return;
  const Object* entry = r.ctx.resource("ExtGState", ops[0].bytes);
  if (entry == nullptr || entry->dict_of() == nullptr) return;
  const Document* doc = r.ctx.document;
  auto number = [&](std::string_view key) -> std::optional<double> {
    const Object* v = entry->dict_get(key);
    return v != nullptr ? resolve_object(doc, *v).as_number() : std::nullopt;
  };
  // Caps and joins have the three values 0, 1 and 2. Callers truncate first, so 1.7 becomes 1,
  // while 3, -1 and NaN fall back to 0 instead of being cast to a small integer out of range.
  auto cap = [](double v) -> std::uint8_t { return v == 1 || v == 2 ? static_cast<std::uint8_t>(v) : 0; };
  bool paint_state_changed = false;
  if (const Object* bm = entry->dict_get("BM")) {
    // Setting the mode that is already current does not count as a change, so repeated graphics
    // states add no items to the list.
    if (auto mode = blend_mode_of(doc, *bm); mode && *mode != r.gs().blend_mode) {
      r.gs().blend_mode = *mode;
      paint_state_changed = true;
    }
  }
  if (const Object* mask = entry->dict_get("SMask")) {
    // Clearing a mask when none is set is no change either. A new mask does count, even after an
    // identical one, because its definition is a fresh object placed by the current matrix.
    if (auto def = soft_mask_of(doc, *mask, r.gs().ctm); def && (*def || r.gs().soft_mask)) {
      r.gs().soft_mask = std::move(*def);
      paint_state_changed = true;
    }
  }
  // /TR2 wins over /TR when both are present.
  const Object* tr = entry->dict_get("TR2");
  if (tr == nullptr) tr = entry->dict_get("TR");
  if (tr != nullptr) {
    if (auto functions = transfer_of(doc, *tr)) r.gs().transfer = std::move(*functions);
  }
  // One item carries both the mask and the blend mode, so it is pushed after both entries have
  // been read. Pushed earlier, it would hand the painter a stale value for one of them.
  if (paint_state_changed) r.items.push_back({ContentItem::SoftMask{r.gs().soft_mask, r.gs().blend_mode}});
  if (auto v = number("LW")) r.gs().line_width = *v;
  if (auto v = number("LC")) r.gs().line_cap = cap(std::trunc(*v));
  if (auto v = number("LJ")) r.gs().line_join = cap(std::trunc(*v));
  if (auto v = number("ML")) r.gs().miter_limit = *v;
  if (auto v = number("CA")) r.gs().stroke_alpha = *v;
  if (auto v = number("ca")) r.gs().fill_alpha = *v;
  if (const Object* d = entry->dict_get("D")) {
    const Array* pair = resolve_object(doc, *d).as_array();
    // /D is a pair of dash array and phase, as in [[3 2] 0]. A shorter array is ignored, and a
    // phase that is no number reads as 0.
    if (pair != nullptr && pair->size() >= 2) {
      set_dash(r, number_array(doc, &(*pair)[0]), resolve_object(doc, (*pair)[1]).as_number().value_or(0));
    }
  }
}

// ---- Path construction and painting ----

bool path_has_room(Run& r, std::size_t segments) {
  // A full path drops the operator that would pass the limit, without stopping the run, so what
  // was built before it still gets painted.
  return r.st.path.size() + segments <= r.limits().max_path_segments;
}

// What a painting operator does with the finished path. None belongs to "n", which paints nothing
// but still lets a pending clip take effect.
enum class Paint : std::uint8_t { Stroke, Fill, FillStroke, None };

void op_paint(Run& r, Paint paint, bool close, bool even_odd) {
  // The clip takes the path as it stands, before an implicit close.
  if (r.st.pending_clip) r.st.pending_clip->path = r.st.path.segments();
  if (close) r.st.path.close();
  // The path is taken out of the builder once, here, and the cases below share that copy. The
  // pending clip had to be filled above, while the builder still held the segments.
  const Path path = r.st.path.take();
  switch (paint) {
    case Paint::Stroke:
      stroke_with_pattern(r.ctx, r.items, path, r.gs(), r.st.pending_clip);
      break;
    case Paint::Fill:
      paint_path(r.ctx, r.items, path, r.gs(), even_odd, r.st.pending_clip, false);
      break;
    case Paint::FillStroke:
      paint_path(r.ctx, r.items, path, r.gs(), even_odd, r.st.pending_clip, true);
      break;
    case Paint::None:
      append_pending_clip(r.items, r.gs(), r.st.pending_clip);
      break;
  }
}

// An operator with the wrong number of operands is skipped rather than padded with zeros, so a
// damaged "l" with one number does not draw a line to the axis. An operand of the right count that
// is no number does read as 0.
void op_path(Run& r, Op op, std::span<const ContentToken> ops) {
  PathBuilder& p = r.st.path;
  switch (op) {
    case Op::MoveTo:
      if (ops.size() == 2 && path_has_room(r, 1)) p.move_to(num(ops[0]), num(ops[1]));
      break;
    case Op::LineTo:
      if (ops.size() == 2 && path_has_room(r, 1)) p.line_to(num(ops[0]), num(ops[1]));
      break;
    case Op::CurveTo:
      if (ops.size() == 6 && path_has_room(r, 1)) {
        p.curve_to(num(ops[0]), num(ops[1]), num(ops[2]), num(ops[3]), num(ops[4]), num(ops[5]));
      }
      break;
    case Op::CurveV:
      if (ops.size() == 4 && path_has_room(r, 1)) {
        // "v" leaves out the first control point, which is the current point. From (0, 0), "1 2 3
        // 4 v" becomes a curve with the control points (0, 0) and (1, 2), ending at (3, 4).
        const Point cur = p.current_point();
        p.curve_to(cur.x, cur.y, num(ops[0]), num(ops[1]), num(ops[2]), num(ops[3]));
      }
      break;
    case Op::CurveY:
      if (ops.size() == 4 && path_has_room(r, 1)) {
        // "y" leaves out the second control point, which is the end point, so the last two
        // operands are passed twice.
        p.curve_to(num(ops[0]), num(ops[1]), num(ops[2]), num(ops[3]), num(ops[2]), num(ops[3]));
      }
      break;
    case Op::ClosePath:
      if (path_has_room(r, 1)) p.close();
      break;
    case Op::Rect:
      // A rectangle stands for a move, three lines and a close, so room is asked for five segments
      // at once. It is then added whole or not at all.
      if (ops.size() == 4 && path_has_room(r, 5)) p.rect(num(ops[0]), num(ops[1]), num(ops[2]), num(ops[3]));
      break;
    default:
      break;
  }
}

// ---- Colour ----

// The operand of "CS"/"cs": a device name, or an entry of the resources'
// ColorSpace category. A space that does not parse leaves the state as it is.
std::optional<ColorSpace> lookup_color_space(const InterpreterContext& ctx, const std::string& name) {
  // Without a document there is nothing to resolve resources against, so just the device names are
  // known.
  if (ctx.document == nullptr) {
    auto device = color::color_space_from_name(name);
    return device ? std::optional<ColorSpace>(std::move(*device)) : std::nullopt;
  }
  auto space = color::lookup_color_space(*ctx.document, ctx.resources, name);
  if (!space) return std::nullopt;
  return std::move(*space);
}

// The pattern is dropped for a name operand even when its space is not found. Otherwise later
// paints would go on using the old pattern after the content has asked for another colour space.
void op_color_space(Run& r, std::span<const ContentToken> ops, bool stroke) {
  if (ops.empty() || !ops[0].is_name()) return;
  if (auto space = lookup_color_space(r.ctx, ops[0].bytes)) {
    (stroke ? r.gs().stroke_color_space : r.gs().fill_color_space) = *space;
  }
  (stroke ? r.gs().stroke_pattern : r.gs().fill_pattern).reset();
}

// A pattern by name; painting with it joins with pattern support, until then
// pattern paints draw nothing.
void op_set_color(Run& r, std::span<const ContentToken> ops, bool stroke) {
  GraphicsState& gs = r.gs();
  std::optional<PatternRef>& pattern = stroke ? gs.stroke_pattern : gs.fill_pattern;
  // A name as the last operand selects a pattern, whatever comes before it, so the same function
  // serves "sc" and "scn". The test looks at the last operand because colour components may
  // precede the name.
  if (!ops.empty() && ops.back().is_name()) {
    pattern = PatternRef{ops.back().bytes, std::nullopt};
    // An uncoloured pattern's colour comes before its name, in the
    // pattern space's base space; its component count tells which device
    // space it is read in.
    const std::size_t n = ops.size() - 1;
    // With "1 0 0 /P1 scn", n is 3 and the pattern's colour is red. Two components, or more than
    // four, fit no device space and leave the pattern without a colour of its own.
    if (n == 1 || n == 3 || n == 4) {
      std::array<double, 4> c{};
      for (std::size_t i = 0; i < n; ++i) c[i] = std::clamp(num(ops[i]), 0.0, 1.0);
      pattern->color = n == 1 ? Rgba{c[0], c[0], c[0], 1}
                       : n == 3 ? Rgba{c[0], c[1], c[2], 1}
                                : cmyk_to_rgba(c[0], c[1], c[2], c[3]);
    }
    // A shading pattern replaces that colour with the average of its shading, which stands in
    // where the shading itself is not painted.
    if (auto shaded = shading_pattern(r.ctx, ops.back().bytes)) pattern->color = shading_average_color(*shaded->shading);
    // The plain colour follows the pattern's, because push_fill and push_stroke read it from the
    // state when a pattern could not be painted.
    if (pattern->color) (stroke ? gs.stroke_color : gs.fill_color) = *pattern->color;
    return;
  }
  pattern.reset();
  // No space has more than 32 components.
  std::array<double, 32> components{};
  // Operands past the 32nd are ignored so the fixed array cannot overflow. The span passed on has
  // the length actually given.
  const std::size_t n = std::min(ops.size(), components.size());
  for (std::size_t i = 0; i < n; ++i) components[i] = num(ops[i]);
  const ColorSpace& space = stroke ? gs.stroke_color_space : gs.fill_color_space;
  (stroke ? gs.stroke_color : gs.fill_color) = color_to_rgba(space, std::span(components).first(n));
}

// ---- Text ----

// The area a run's glyphs may cover, in user space: the advance plus an em
// and a half on each side across it, two ems along it, generous for glyphs
// that reach past their advance or far below and above the baseline.
Path run_area(const ContentItem::Text& text, double sum) {
  const double em = std::abs(text.font_size);
  const double across = em * std::max(std::abs(text.horizontal_scaling) / 100.0, 1.0);
  // The advance may be negative, hence the min and max around 0. For a horizontal run with size
  // 10, scaling 100 and an advance of 50, x goes from -15 to 65 and y from -15 to 20.
  double x0 = std::min(0.0, sum) - 1.5 * across, x1 = std::max(0.0, sum) + 1.5 * across;
  double y0 = -1.5 * em, y1 = 2 * em;
  // In vertical writing the advance runs along y, so the two margins trade places: an em and a
  // half to the sides, two ems beyond the ends.
  if (text.vertical) {
    x0 = -1.5 * across;
    x1 = 1.5 * across;
    y0 = std::min(0.0, sum) - 2 * em;
    y1 = std::max(0.0, sum) + 2 * em;
  }
  PathBuilder area;
  // The corners are transformed one by one and joined as a path, because a rotated or skewed text
  // matrix turns the box into a parallelogram that no upright rectangle describes.
  const Point a = apply_matrix(text.text_matrix, {x0, y0});
  const Point b = apply_matrix(text.text_matrix, {x1, y0});
  const Point c = apply_matrix(text.text_matrix, {x1, y1});
  const Point d = apply_matrix(text.text_matrix, {x0, y1});
  area.move_to(a.x, a.y);
  area.line_to(b.x, b.y);
  area.line_to(c.x, c.y);
  area.line_to(d.x, d.y);
  area.close();
  return area.take();
}

// Adds the text item, then, for a pattern fill, builds the pattern's items in a list of their own
// and hangs it on the text as `fill_paint`. The run is moved away in the first step, so the text
// is read back from the item, while the advance still comes from `shown`.
void show_string(Run& r, ShownString& shown) {
  const FontInfo& font = shown.font;
  const std::size_t before = r.items.size();
  push_text_item(r.ctx, r.items, std::move(shown.run), r.gs(), r.ts(), font);
  // Glyphs filled with a pattern show the pattern through their shapes.
  // Type 3 glyphs paint with their own operators and are left as they are.
  const std::int32_t mode = r.ts().render_mode;
  // Modes 1 and 5 stroke, 3 is invisible and 7 clips, so a fill pattern has no part in them.
  const bool fills = mode == 0 || mode == 2 || mode == 4 || mode == 6;
  // The size check makes sure that the last item is one this string added. If no text was pushed,
  // back() would be an older item and would wrongly receive the pattern.
  if (fills && r.gs().fill_pattern && !font.is_type3 && r.items.size() > before) {
    if (ContentItem::Text* text = r.items.back().get_if<ContentItem::Text>()) {
      auto paint = std::make_shared<std::vector<ContentItem>>();
      if (paint_fill_pattern(r.ctx, *paint, run_area(*text, shown.advance), r.gs(), false)) {
        text->fill_paint = std::move(paint);
      }
    }
  }
}

// ---- Marked content and resources drawn by name ----

// "/OC /name BDC": hidden when the Properties entry `name` is a group or
// membership dictionary that the default configuration turns off. Inline
// property lists carry no group reference and stay visible.
bool marked_content_hidden(Run& r, std::span<const ContentToken> ops) {
  if (ops.size() < 2 || !ops[0].is_name() || ops[0].bytes != "OC" || !ops[1].is_name()) return false;
  if (r.ctx.document == nullptr || r.ctx.resources == nullptr) return false;
  const Object* group = resolve_object(r.ctx.document, *r.ctx.resources).dict_get("Properties");
  if (group == nullptr) return false;
  const Object* entry = resolve_object(r.ctx.document, *group).dict_get(ops[1].bytes);
  // The entry is passed on unresolved, because the hidden groups are a set of object ids and a
  // resolved dictionary no longer shows which object it came from.
  return entry != nullptr && r.ctx.optional_content_hidden(*entry);
}

// The /ActualText of a "BDC" property list, inline or named in the
// resources' /Properties, as UTF-8.
std::optional<std::string> marked_actual_text(Run& r, std::span<const ContentToken> ops) {
  if (ops.size() < 2) return std::nullopt;
  const ContentToken& props = ops[1];
  Object dict;
  if (props.kind == ContentToken::Kind::Dictionary) {
    // An inline list's token holds what stands between the brackets, so they are put back before
    // the parser reads it as a dictionary. `text` has to stay alive until the parser is done.
    const std::string text = "<<" + props.bytes + ">>";
    ParseOptions options;
    options.lenient_dictionaries = true;
    Parser parser(as_bytes(text), options);
    auto read = parser.parse_object();
    if (!read) return std::nullopt;
    dict = std::move(*read);
  } else if (props.is_name() && r.ctx.resources != nullptr) {
    const Object* group = resolve_object(r.ctx.document, *r.ctx.resources).dict_get("Properties");
    if (group == nullptr) return std::nullopt;
    const Object* entry = resolve_object(r.ctx.document, *group).dict_get(props.bytes);
    if (entry == nullptr) return std::nullopt;
    dict = resolve_object(r.ctx.document, *entry);
  }
  const Object* actual = dict.dict_get("ActualText");
  if (actual == nullptr) return std::nullopt;
  const std::string* bytes = resolve_object(r.ctx.document, *actual).as_string();
  if (bytes == nullptr) return std::nullopt;
  return decode_text_string(*bytes);
}

// Opens one level on both stacks, `hidden` and `actual_text_open`, which pop_marked closes
// together. An ActualText inside another one deepens the count without replacing the text, since
// the outermost one already speaks for what it encloses. The item list and index saved here mark
// where its strings begin.
void push_marked(Run& r, bool hidden, std::optional<std::string> actual_text = std::nullopt) {
  InterpreterContext& ctx = r.ctx;
  ctx.hidden.push_back(hidden);
  // Counts the open levels that are hidden, not the depth of the stack. Content stays hidden until
  // the count is back at 0, so closing a visible inner sequence does not reveal a hidden outer
  // one.
  if (hidden) ++ctx.hidden_count;
  ctx.actual_text_open.push_back(actual_text.has_value());
  if (actual_text) {
    if (ctx.actual_text_depth == 0) {
      ctx.pending_actual_text = std::move(actual_text);
      ctx.actual_text_items = &r.items;
      ctx.actual_text_first = r.items.size();
    }
    ++ctx.actual_text_depth;
  }
}

// The text with every run of white space one space, and none at its ends.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool space = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (is_unicode_white_space(read_utf8_char(text, at))) {
      // White space is just remembered, and a space is written when a further character follows.
      // With "  a \n b " the leading run is dropped as `out` is still empty, the middle run
      // becomes one space and the trailing one is never written, giving "a b".
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out.append(text.substr(start, at - start));
  }
  return out;
}

// An /ActualText that says just what its strings show, white space aside,
// adds nothing to them: the strings read as themselves, each where its
// glyphs are, rather than as one text where the first of them starts.
void drop_restated_actual_text(Run& r) {
  InterpreterContext& ctx = r.ctx;
  // The saved index makes sense only for the list it was taken from. When the sequence began in an
  // earlier run, run_content has cleared the pointer and the text is left as it is.
  if (ctx.actual_text_items != &r.items || ctx.actual_text_first > r.items.size()) return;
  std::string shown;
  const std::optional<std::string>* actual = nullptr;
  for (std::size_t i = ctx.actual_text_first; i < r.items.size(); ++i) {
    const auto* t = r.items[i].get_if<ContentItem::Text>();
    if (t == nullptr || !t->in_actual_text) continue;
    if (actual == nullptr) actual = &t->actual_text;
    // The strings are joined in the order shown, so "Hello " and "world" together match an
    // ActualText of "Hello  world" once both sides are collapsed.
    shown += t->text;
  }
  if (actual == nullptr || !actual->has_value() || collapse_white_space(**actual) != collapse_white_space(shown)) {
    return;
  }
  // The clearing waits for a second pass because `actual` points into the first of these items,
  // and resetting that one during the comparison would lose the text being compared.
  for (std::size_t i = ctx.actual_text_first; i < r.items.size(); ++i) {
    auto* t = r.items[i].get_if<ContentItem::Text>();
    if (t == nullptr || !t->in_actual_text) continue;
    t->in_actual_text = false;
    t->actual_text.reset();
  }
}

void pop_marked(Run& r) {
  InterpreterContext& ctx = r.ctx;
  // An "EMC" with no open sequence is ignored, so surplus ones cannot drive the counts below zero.
  if (ctx.hidden.empty()) return;
  if (ctx.hidden.back()) --ctx.hidden_count;
  ctx.hidden.pop_back();
  if (!ctx.actual_text_open.empty()) {
    // The check for restated text runs while the depth is still 1, that is, when the outermost
    // ActualText closes. It must come before the decrement branch, which forgets the item list
    // that the check needs.
    if (ctx.actual_text_open.back() && ctx.actual_text_depth == 1) drop_restated_actual_text(r);
    if (ctx.actual_text_open.back() && --ctx.actual_text_depth == 0) {
      ctx.pending_actual_text.reset();
      ctx.actual_text_items = nullptr;
    }
    ctx.actual_text_open.pop_back();
  }
}

// "Do", "sh" and inline images; the drawing lives with the XObject reader.
void op_do(Run& r, std::span<const ContentToken> ops) {
  if (ops.empty() || !ops[0].is_name()) return;
  engine::draw_xobject(r.ctx, ops[0].bytes, r.gs(), r.items);
}

void op_sh(Run& r, std::span<const ContentToken> ops) {
  if (ops.empty() || !ops[0].is_name()) return;
  paint_shading_operator(r.ctx, ops[0].bytes, r.gs(), r.items);
}

void op_inline_image(Run& r, const ContentToken& image) { engine::draw_inline_image(r.ctx, image, r.gs(), r.items); }

// ---- Dispatch ----

bool is_marked_content(Op op) {
  return op == Op::BeginMarked || op == Op::BeginMarkedProperties || op == Op::EndMarked;
}

// What the operators paint, clip and draw; the processor has changed the
// state before end() sees them.
class ItemBuilder final : public ContentConsumer {
 public:
  ItemBuilder(InterpreterContext& ctx, InterpreterState& st, std::vector<ContentItem>& items)
      : run_{ctx, st, items} {}

  // The raw pointer stays valid after the shared one is gone, because get_font also keeps the font
  // in the context's `fonts` map.
  const FontInfo* font(std::string_view name) override { return run_.ctx.get_font(name).get(); }

  bool begin(const ContentOperation& op) override {
    // Remembered so that end() can charge the budget for just what this operation added; begin()
    // therefore has to come before its end().
    items_before_ = run_.items.size();
    if (op.op == Op::ShowText || op.op == Op::ShowTextArray || op.op == Op::NextLineShow ||
        op.op == Op::SpacingNextLineShow) {
      // Counted before the hidden test, so text in hidden content still uses up a number and
      // `show_ordinal` tells the operator's place in the content, not its place among the visible
      // ones.
      show_ordinal_ = shows_seen_++;
      strings_shown_ = 0;
    }
    if (run_.ctx.hidden_count == 0) return true;
    // False makes the processor pass over the operation. Inline images are ruled out first, before
    // the operator is compared with the marked content ones.
    return !op.is_inline_image() && is_marked_content(op.op);
  }

  void end(const ContentOperation& op) override {
    execute(op);
    InterpretBudget& budget = *run_.ctx.budget;
    // Adds the growth of this list to a budget shared with nested contexts, so forms and patterns
    // draw on the same allowance as the content that uses them.
    budget.items += run_.items.size() - items_before_;
    if (budget.items > budget.limits.max_items) note_budget_exhausted(budget, "item", budget.limits.max_items);
  }

  void show(const ContentOperation&, ShownString& shown) override {
    const std::size_t before = run_.items.size();
    show_string(run_, shown);
    // Labels the text items this string added with its operator and its place in the operator's
    // array, so they can be traced back to it.
    for (std::size_t i = before; i < run_.items.size(); ++i) {
      if (auto* text = run_.items[i].get_if<ContentItem::Text>()) {
        text->show_ordinal = show_ordinal_;
        text->show_string = strings_shown_;
      }
    }
    // Counted even when the string added no item, which keeps the index in step with the strings
    // of the array.
    ++strings_shown_;
  }

  // Handles the operators whose operands name resources or need a colour space. They have no case
  // in execute(), so their effect on the state happens here. The state argument goes unused
  // because `run_` refers to the one being changed.
  void set_resource_state(const ContentOperation& op, GraphicsState&) override {
    switch (op.op) {
      case Op::ExtGState: op_ext_gstate(run_, op.operands); break;
      case Op::StrokeSpace: op_color_space(run_, op.operands, true); break;
      case Op::FillSpace: op_color_space(run_, op.operands, false); break;
      case Op::StrokeColor: case Op::StrokeColorN: op_set_color(run_, op.operands, true); break;
      case Op::FillColor: case Op::FillColorN: op_set_color(run_, op.operands, false); break;
      default: break;
    }
  }

 private:
  void execute(const ContentOperation& op) {
    Run& r = run_;
    const std::span<const ContentToken> ops = op.operands;
    switch (op.op) {
      case Op::Save: r.items.push_back({ContentItem::Save{}}); break;
      case Op::Restore: r.items.push_back({ContentItem::Restore{}}); break;
      case Op::MoveTo: case Op::LineTo: case Op::CurveTo: case Op::CurveV: case Op::CurveY:
      case Op::ClosePath: case Op::Rect:
        op_path(r, op.op, ops);
        break;
      case Op::Stroke: op_paint(r, Paint::Stroke, false, false); break;
      case Op::CloseStroke: op_paint(r, Paint::Stroke, true, false); break;
      case Op::Fill: case Op::FillCompat: op_paint(r, Paint::Fill, false, false); break;
      case Op::FillEvenOdd: op_paint(r, Paint::Fill, false, true); break;
      case Op::FillStroke: op_paint(r, Paint::FillStroke, false, false); break;
      case Op::FillStrokeEvenOdd: op_paint(r, Paint::FillStroke, false, true); break;
      case Op::CloseFillStroke: op_paint(r, Paint::FillStroke, true, false); break;
      case Op::CloseFillStrokeEvenOdd: op_paint(r, Paint::FillStroke, true, true); break;
      case Op::EndPath: op_paint(r, Paint::None, false, false); break;
      // Records just the fill rule, with an empty path. In "0 0 10 10 re W n", op_paint fills in
      // the rectangle when it meets "n" and then emits the clip.
      case Op::Clip: r.st.pending_clip = PendingClip{{}, false}; break;
      case Op::ClipEvenOdd: r.st.pending_clip = PendingClip{{}, true}; break;
      case Op::EndText:
        // The flag is cleared as the item is pushed, so a text object that added nothing to the
        // clip gives no TextClipEnd.
        if (r.ctx.text_clip) {
          r.ctx.text_clip = false;
          r.items.push_back({ContentItem::TextClipEnd{}});
        }
        break;
      case Op::XObject: op_do(r, ops); break;
      case Op::PaintShading: op_sh(r, ops); break;
      case Op::InlineImage: op_inline_image(r, *op.token); break;
      case Op::BeginMarked: push_marked(r, false); break;
      case Op::BeginMarkedProperties:
        push_marked(r, marked_content_hidden(r, ops), marked_actual_text(r, ops));
        break;
      case Op::EndMarked: pop_marked(r); break;
      default:
        break;
    }
  }

  Run run_;
  std::size_t items_before_ = 0;
  // The text-showing operators met so far, the one in progress and the
  // strings of its array shown so far.
  std::uint32_t shows_seen_ = 0;
  std::uint32_t show_ordinal_ = 0;
  std::uint32_t strings_shown_ = 0;
};

// The marked content stacks live in the context and survive the run, but the pointer to the item
// list must not: the list may be a local of the caller, as in interpret_content, and comparing or
// indexing through it later would concern another list.
void run_content(InterpreterContext& ctx, ByteSpan content, InterpreterState& st, std::vector<ContentItem>& items) {
  ItemBuilder builder(ctx, st, items);
  ContentProcessor(st, builder, ctx.budget.get()).run<ItemBuilder>(content);
  // A sequence still open goes on in a later run, into other items.
  if (ctx.actual_text_items == &items) ctx.actual_text_items = nullptr;
}

}  // namespace

// ---- Context, operands, entry points ----

InterpreterContext::InterpreterContext(const Document* doc, const Object* res, InterpretLimits limits,
                                       std::shared_ptr<FontObjectCache> shared_fonts)
    : document(doc),
      resources(res),
      hidden_ocgs(std::make_shared<std::optional<std::set<ObjectId>>>()),
      budget(std::make_shared<InterpretBudget>()),
      font_objects(shared_fonts && shared_fonts->document == doc ? std::move(shared_fonts) : nullptr),
      shading_objects(std::make_shared<ShadingObjectCache>()) {
  // A shared cache is adopted above only if it was made for the same document, because its keys
  // are object ids, which mean something else in another file.
  if (!font_objects) font_objects = std::make_shared<FontObjectCache>();
  budget->limits = limits;
}

// A context for content with its own resources, such as a form. Caches, budget and depths carry
// over, so limits hold across nesting. The `fonts` map starts empty because font names are looked
// up in the new resources, and the marked content stacks start empty too.
InterpreterContext InterpreterContext::nested(const Object* nested_resources) const {
  InterpreterContext child(document, nested_resources);
  child.budget = budget;
  child.font_objects = font_objects;
  child.shading_objects = shading_objects;
  child.pattern_depth = pattern_depth;
  child.form_depth = form_depth;
  child.hidden_ocgs = hidden_ocgs;
  return child;
}

bool InterpreterContext::optional_content_hidden(const Object& oc) {
  if (document == nullptr) return false;
  // The set is worked out on the first question and stored behind a pointer that nested contexts
  // share, so the document's configuration is read once for them together.
  if (!*hidden_ocgs) *hidden_ocgs = hidden_optional_content_groups(*document);
  return engine::optional_content_hidden(document, oc, **hidden_ocgs);
}

// Looks in two caches: `fonts` by name, for these resources, then `font_objects` by object id,
// which lets two names or two forms that refer to one font share what was loaded. A missing font
// still yields a FontInfo, so callers get no null pointer.
std::shared_ptr<const FontInfo> InterpreterContext::get_font(std::string_view name) {
  const std::string key(name);
  if (auto it = fonts.find(key); it != fonts.end()) return it->second;
  const Object* font_entry = nullptr;
  if (resources != nullptr) {
    if (const Object* group = resolve_object(document, *resources).dict_get("Font")) {
      font_entry = resolve_object(document, *group).dict_get(name);
    }
  }
  std::shared_ptr<const FontInfo> info;
  // A font written directly into the resources has no object id, so it is cached by name alone.
  const std::optional<ObjectId> id = font_entry ? font_entry->as_reference() : std::nullopt;
  if (id && font_objects) {
    if (auto it = font_objects->by_object.find(*id); it != font_objects->by_object.end()) info = it->second;
  }
  if (!info) {
    const Object& dict = font_entry ? resolve_object(document, *font_entry) : Object::null_ref();
    FontInfo loaded = font_entry ? load_font_info(document, dict) : FontInfo{};
    // The base font name is taken from the first place that has one: the loaded info, /BaseFont,
    // the descriptor's /FontName, and at last Helvetica, so it does not stay empty for a font that
    // is missing or damaged.
    if (loaded.base_font.empty()) {
      if (auto base = dict.dict_get_name("BaseFont")) {
        loaded.base_font = *base;
      } else if (const Object* desc = dict.dict_get("FontDescriptor");
                 desc && resolve_object(document, *desc).dict_get_name("FontName")) {
        loaded.base_font = *resolve_object(document, *desc).dict_get_name("FontName");
      } else {
        loaded.base_font = "Helvetica";
      }
    }
    info = std::make_shared<const FontInfo>(std::move(loaded));
    if (id && font_objects) {
      // A full cache is emptied rather than trimmed. Fonts in use are not lost, since the `fonts`
      // maps hold shared pointers to them; later lookups by id just load again.
      if (font_objects->by_object.size() >= kMaxCachedFontObjects) font_objects->by_object.clear();
      font_objects->by_object.insert_or_assign(*id, info);
    }
  }
  fonts.insert_or_assign(key, info);
  return info;
}

const Object* InterpreterContext::resource(std::string_view category, std::string_view name) const {
  if (resources == nullptr) return nullptr;
  const Object* group = resolve_object(document, *resources).dict_get(category);
  if (group == nullptr) return nullptr;
  const Object* entry = resolve_object(document, *group).dict_get(name);
  if (entry == nullptr) return nullptr;
  const Object& value = resolve_object(document, *entry);
  // An entry that resolves to null is reported as missing, so callers need a single check.
  return value.is_null() ? nullptr : &value;
}

std::vector<ContentItem> interpret_content(InterpreterContext& context, ByteSpan content,
                                           const GraphicsState& initial) {
  std::vector<ContentItem> items;
  interpret_content_into(context, content, initial, items);
  return items;
}

void interpret_content_into(InterpreterContext& context, ByteSpan content, const GraphicsState& initial,
                            std::vector<ContentItem>& items) {
  InterpreterState state(context.budget->limits);
  // Works on a clone, so the operators do not change the caller's `initial` state, which can be
  // used again for other content.
  state.graphics = clone_graphics_state(initial);
  run_content(context, content, state, items);
}

// Unlike interpret_content_into, this goes on with the caller's state and leaves its changes
// there, so content split over several streams can be run piece by piece.
void interpret_content_with_state(InterpreterContext& context, ByteSpan content, InterpreterState& state,
                                  std::vector<ContentItem>& items) {
  run_content(context, content, state, items);
}

std::vector<ContentItem> interpret_with_default_state(InterpreterContext& context, ByteSpan content) {
  return interpret_content(context, content, GraphicsState{});
}

// Runs one operator against the caller's state. The builder is new on each call, so show ordinals
// start again at 0. An open ActualText keeps its pointer to `items` afterwards, so it can be
// closed by a later call with the same list.
void execute_operator(InterpreterContext& context, std::string_view op, InterpreterState& state,
                      std::vector<ContentItem>& items) {
  ItemBuilder builder(context, state, items);
  ContentToken word;
  word.kind = ContentToken::Kind::Operator;
  word.word = op;
  ContentProcessor(state, builder, context.budget.get()).execute(word);
}

// Moves the text position by the sum of the advances. The shift is put before the text matrix, so
// it is measured in text space: advances of 5 and 7 under a matrix that scales by 2 move the text
// by 24 along its line.
void advance_text_matrix(TextState& text, std::span<const double> advances, bool vertical) {
  double s = 0;
  for (double a : advances) s += a;
  const Matrix shift = vertical ? translation_matrix(0, s) : translation_matrix(s, 0);
  text.text_matrix = matrix_concat(shift, text.text_matrix);
}

// ---- Path painting ----

void push_fill(std::vector<ContentItem>& items, const Path& path, const GraphicsState& state, bool even_odd,
               std::optional<PendingClip>& pending_clip) {
  append_pending_clip(items, state, pending_clip);
  // The clip has already been added at this point, since an empty path may still carry one, but
  // there is nothing to fill.
  if (path.empty()) return;
  items.push_back({ContentItem::Fill{closed_subpaths(path), transferred(state, state.fill_color, state.fill_alpha),
                                     state.ctm, even_odd}});
}

void push_stroke(std::vector<ContentItem>& items, const Path& path, const GraphicsState& state,
                 std::optional<PendingClip>& pending_clip) {
  append_pending_clip(items, state, pending_clip);
  if (path.empty()) return;
  // The path goes in as drawn, whereas fills take closed_subpaths: closing an open subpath here
  // would add a visible line.
  items.push_back({ContentItem::Stroke{path, stroke_params_of(state),
                                       transferred(state, state.stroke_color, state.stroke_alpha), state.ctm}});
}

// Returns whether the pattern was painted, which callers use to fall back on a plain colour. With
// a shading pattern the path becomes the item's clip; a tiling pattern is handed on together with
// the colour for its uncoloured cells.
bool paint_fill_pattern(InterpreterContext& context, std::vector<ContentItem>& items, const Path& path,
                        const GraphicsState& state, bool even_odd) {
  if (!state.fill_pattern || path.empty()) return false;
  // Shading patterns paint their shading inside the path, tiling patterns
  // their cells.
  if (auto pattern = shading_pattern(context, state.fill_pattern->name)) {
    items.push_back({ContentItem::Shading{closed_subpaths(path), std::move(pattern->shading), state.ctm,
                                          pattern->matrix, state.fill_alpha, even_odd, true}});
    return true;
  }
  return paint_tiling_pattern(context, state.fill_pattern->name, path, state, even_odd, false,
                              state.fill_pattern->color, items);
}

void paint_path(InterpreterContext& context, std::vector<ContentItem>& items, const Path& path,
                const GraphicsState& state, bool even_odd, std::optional<PendingClip>& pending_clip,
                bool also_stroke) {
  (void)context;
  if (!state.fill_pattern) {
    if (!also_stroke) {
      push_fill(items, path, state, even_odd, pending_clip);
      return;
    }
    append_pending_clip(items, state, pending_clip);
    if (path.empty()) return;
    // Fill and stroke go into one item, so the painter sees them as one operation. Just the fill
    // takes closed subpaths in effect of the painting rule.
    items.push_back({ContentItem::FillStroke{closed_subpaths(path), stroke_params_of(state),
                                             transferred(state, state.fill_color, state.fill_alpha),
                                             transferred(state, state.stroke_color, state.stroke_alpha),
                                             state.ctm, even_odd}});
    return;
  }
  // Unpainted, the pattern's colour (if any) fills instead.
  append_pending_clip(items, state, pending_clip);
  const bool painted = paint_fill_pattern(context, items, path, state, even_odd);
  // `pending_clip` is already empty here, so push_fill and push_stroke add no second clip. A
  // pattern that has no colour and could not be painted leaves the fill out altogether.
  if (!painted && state.fill_pattern->color) push_fill(items, path, state, even_odd, pending_clip);
  if (also_stroke) push_stroke(items, path, state, pending_clip);
}

void stroke_with_pattern(InterpreterContext& context, std::vector<ContentItem>& items, const Path& path,
                         const GraphicsState& state, std::optional<PendingClip>& pending_clip) {
  if (!state.stroke_pattern) {
    push_stroke(items, path, state, pending_clip);
    return;
  }
  append_pending_clip(items, state, pending_clip);
  if (path.empty()) return;
  // A shading pattern paints its shading inside the stroke's outline.
  if (auto pattern = shading_pattern(context, state.stroke_pattern->name)) {
    // Save and Restore enclose the stroke's outline as a clip, so it limits this shading and
    // nothing after it. The shading has no clip path of its own for the same reason.
    items.push_back({ContentItem::Save{}});
    items.push_back({ContentItem::StrokeClip{path, stroke_params_of(state), state.ctm}});
    items.push_back({ContentItem::Shading{std::nullopt, std::move(pattern->shading), state.ctm, pattern->matrix,
                                          state.stroke_alpha, false, true}});
    items.push_back({ContentItem::Restore{}});
    return;
  }
  // When the tiling pattern cannot be painted, the stroke is drawn in the pattern's colour, or not
  // at all if it has none.
  if (!paint_tiling_pattern(context, state.stroke_pattern->name, path, state, false, true,
                            state.stroke_pattern->color, items) &&
      state.stroke_pattern->color) {
    push_stroke(items, path, state, pending_clip);
  }
}

// ---- JSON listing ----

namespace {

void append_number(std::string& out, double v) {
  // JSON has no notation for NaN or infinity, so these become null and the line stays readable by
  // a parser.
  if (std::isfinite(v)) {
    fmt::format_to(std::back_inserter(out), "{}", v);
  } else {
    out += "null";
  }
}

void append_numbers(std::string& out, std::string_view key, std::span<const double> values) {
  // The comma comes before the key, so these helpers can be called in a row, but only after a
  // first member. item_to_json_line writes "kind" first for that reason. Keys are written without
  // escaping and have to be plain words.
  fmt::format_to(std::back_inserter(out), ",\"{}\":[", key);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    append_number(out, values[i]);
  }
  out += ']';
}

void append_matrix(std::string& out, std::string_view key, const Matrix& m) {
  append_numbers(out, key, m);
}

void append_color(std::string& out, std::string_view key, const Rgba& c) {
  const double v[] = {c.r, c.g, c.b, c.a};
  append_numbers(out, key, v);
}

void append_string(std::string& out, std::string_view key, std::string_view text) {
  fmt::format_to(std::back_inserter(out), ",\"{}\":\"", key);
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (b < 0x20) {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", b);
    } else {
      out += ch;
    }
  }
  out += '"';
}

void append_bool(std::string& out, std::string_view key, bool v) {
  fmt::format_to(std::back_inserter(out), ",\"{}\":{}", key, v ? "true" : "false");
}

// "M x y L x y C x1 y1 x2 y2 x3 y3 Z", in user space.
void append_path(std::string& out, std::string_view key, const Path& path) {
  std::string text;
  for (const PathSegment& seg : path) {
    if (!text.empty()) text += ' ';
    // How many of the segment's values are written: one point for a move or line, three for a
    // curve, none for a close. A move to (1, 2) followed by a close reads "M 1 2 Z".
    std::size_t count = 2;
    switch (seg.kind) {
      case PathSegment::Kind::MoveTo: text += 'M'; break;
      case PathSegment::Kind::LineTo: text += 'L'; break;
      case PathSegment::Kind::CurveTo: text += 'C'; count = 6; break;
      case PathSegment::Kind::Close: text += 'Z'; count = 0; break;
    }
    for (std::size_t i = 0; i < count; ++i) {
      text += ' ';
      if (std::isfinite(seg.v[i])) {
        fmt::format_to(std::back_inserter(text), "{}", seg.v[i]);
      } else {
        // Inside the path string a word is enough, so this differs from the null that
        // append_number writes.
        text += "nan";
      }
    }
  }
  append_string(out, key, text);
}

void append_stroke(std::string& out, const StrokeParams& s) {
  out += ",\"line_width\":";
  append_number(out, s.line_width);
  append_numbers(out, "dash", s.dash_array);
  out += ",\"dash_phase\":";
  append_number(out, s.dash_phase);
  fmt::format_to(std::back_inserter(out), ",\"line_cap\":{},\"line_join\":{}", s.line_cap, s.line_join);
  out += ",\"miter_limit\":";
  append_number(out, s.miter_limit);
}

// std::visit picks the overload by the kind of item. The kinds with nothing to add need their
// empty overloads too, since a visitor must accept whatever the variant can hold. A new kind of
// item does not compile until it has one.
struct JsonWriter {
  std::string& out;
  void operator()(const ContentItem::Fill& v) {
    append_path(out, "path", v.path);
    append_color(out, "color", v.color);
    append_matrix(out, "ctm", v.ctm);
    append_bool(out, "even_odd", v.even_odd);
  }
  void operator()(const ContentItem::Stroke& v) {
    append_path(out, "path", v.path);
    append_color(out, "color", v.color);
    append_matrix(out, "ctm", v.ctm);
    append_stroke(out, v.stroke);
  }
  void operator()(const ContentItem::FillStroke& v) {
    append_path(out, "path", v.path);
    append_color(out, "fill_color", v.fill_color);
    append_color(out, "stroke_color", v.stroke_color);
    append_matrix(out, "ctm", v.ctm);
    append_bool(out, "even_odd", v.even_odd);
    append_stroke(out, v.stroke);
  }
  void operator()(const ContentItem::TextBox& box) {
    // A text item is held in a box, so the writer unwraps it and calls itself for the text. An
    // empty box adds no members and leaves just the kind.
    if (const ContentItem::Text* text = box.get()) (*this)(*text);
  }
  void operator()(const ContentItem::Text& v) {
    append_string(out, "text", v.text);
    append_string(out, "font", v.font_name);
    out += ",\"font_size\":";
    append_number(out, v.font_size);
    append_color(out, "color", v.fill_color);
    append_matrix(out, "ctm", v.ctm);
    append_matrix(out, "text_matrix", v.text_matrix);
    fmt::format_to(std::back_inserter(out), ",\"render_mode\":{}", v.render_mode);
  }
  void operator()(const ContentItem::Image& v) {
    fmt::format_to(std::back_inserter(out), ",\"width\":{},\"height\":{}", v.width, v.height);
    append_matrix(out, "ctm", v.ctm);
    append_bool(out, "is_mask", v.is_mask);
  }
  void operator()(const ContentItem::Clip& v) {
    append_path(out, "path", v.path);
    append_matrix(out, "ctm", v.ctm);
    append_bool(out, "even_odd", v.even_odd);
  }
  void operator()(const ContentItem::StrokeClip& v) {
    append_path(out, "path", v.path);
    append_matrix(out, "ctm", v.ctm);
    append_stroke(out, v.stroke);
  }
  void operator()(const ContentItem::SoftMask& v) {
    append_bool(out, "soft_mask", v.soft_mask != nullptr);
    fmt::format_to(std::back_inserter(out), ",\"blend_mode\":{}", v.blend_mode);
  }
  void operator()(const ContentItem::GroupBegin& v) {
    out += ",\"opacity\":";
    append_number(out, v.opacity);
    fmt::format_to(std::back_inserter(out), ",\"blend_mode\":{}", v.blend_mode);
    append_bool(out, "isolated", v.isolated);
    append_bool(out, "knockout", v.knockout);
  }
  void operator()(const ContentItem::Shading& v) {
    if (v.clip) append_path(out, "clip", *v.clip);
    append_matrix(out, "ctm", v.ctm);
    append_matrix(out, "shading_matrix", v.shading_matrix);
  }
  void operator()(const ContentItem::TextClipEnd&) {}
  void operator()(const ContentItem::GroupEnd&) {}
  void operator()(const ContentItem::Save&) {}
  void operator()(const ContentItem::Restore&) {}
};

}  // namespace

std::string item_to_json_line(const ContentItem& item) {
  // The doubled brace is how fmt writes a single one. The object stays open here for the visitor's
  // members and is closed after them; no line end is added.
  std::string out = fmt::format("{{\"kind\":\"{}\"", content_kind_name(item.kind()));
  std::visit(JsonWriter{out}, item.value);
  out += '}';
  return out;
}

}  // namespace parvela::engine
