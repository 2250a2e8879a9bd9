/*
 * Turns the forms, images and shadings that content names in its resources into content items.
 * draw_xobject dispatches on the Subtype. A form is run by the interpreter in a nested context,
 * and its items are then moved into the caller's space between a Save and a Restore; an image is
 * either decoded at once or left as a pointer to its source. Shadings, painted directly or through
 * a pattern, all pass through parse_budgeted_shading, which uses the context's cache and charges
 * its mesh budget. The two interpret_form functions at the end run a form on its own, with default
 * graphics state.
 */
#include "engine/content/xobject.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <utility>
#include <variant>

#include "engine/content/content_tokenizer.h"
#include "engine/document/document.h"
#include "engine/content/image.h"
#include "engine/syntax/log.h"

namespace parvela::engine {

namespace {

constexpr std::string_view kLog = "parvela::content::xobject";

// The entry `name` of the resource category, resolved; it must be a
// dictionary or a stream.
const Object* xobject_entry(const InterpreterContext& ctx, std::string_view name) {
  const Object* x = ctx.resource("XObject", name);
  return x != nullptr && x->dict_of() != nullptr ? x : nullptr;
}

// The object the entry `name` of a resource category refers to, when it is
// a reference.
std::optional<ObjectId> resource_reference(const InterpreterContext& ctx, std::string_view category,
                                           std::string_view name) {
  if (ctx.resources == nullptr) return std::nullopt;
  const Object* group = resolve_object(ctx.document, *ctx.resources).dict_get(category);
  if (group == nullptr) return std::nullopt;
  // The entry itself is left unresolved, since resolving it would lose the id. The levels above
  // are resolved because each may be a reference too. An entry written in place has no id.
  const Object* entry = resolve_object(ctx.document, *group).dict_get(name);
  return entry != nullptr ? entry->as_reference() : std::nullopt;
}

// The object the XObject entry `name` refers to: the stream that holds a
// form's operators.
std::optional<ObjectId> xobject_reference(const InterpreterContext& ctx, std::string_view name) {
  return resource_reference(ctx, "XObject", name);
}

void remember_shading(ShadingObjectCache& cache, ObjectId id, ShadingObjectCache::Entry entry) {
  // A failed parse is remembered as well: it costs no bytes but takes up an entry.
  const std::size_t bytes = entry.shading ? shading_heap_bytes(*entry.shading) : 0;
  // cache.bytes must stay the sum over the entries held, so the old entry's size is taken off
  // before it is erased. If the new entry then does not fit, the object is left uncached.
  auto it = cache.by_object.find(id);
  if (it != cache.by_object.end()) {
    cache.bytes -= it->second.shading ? shading_heap_bytes(*it->second.shading) : 0;
    cache.by_object.erase(it);
  }
  // The size is compared with the room left, which cannot overflow as a sum could: with a limit of
  // 100 and 70 held, an entry of 40 exceeds the 30 left and is not kept. The subtraction relies on
  // cache.bytes never passing the limit, which this check ensures. No other entry is evicted to
  // make room.
  if (cache.by_object.size() >= kMaxShadingCacheEntries || bytes > kMaxShadingCacheBytes - cache.bytes) return;
  cache.bytes += bytes;
  cache.by_object.emplace(id, std::move(entry));
}

// Content bytes of a form: decoded, or as stored when the filters fail.
Bytes form_content(const Document* doc, const Object& form) {
  if (form.as_stream() == nullptr) return {};
  auto data = stream_object_data(doc, form);
  return data ? std::move(*data) : raw_stream_bytes(form);
}

// The BBox clip of a form; none without four numbers.
std::optional<ContentItem> bbox_clip(const Document* doc, const Object& form, const Matrix& ctm) {
  const std::vector<double> b = number_array(doc, form.dict_get("BBox"));
  if (b.size() < 4) return std::nullopt;
  PathBuilder rect;
  // The corners may come in either order: [100 50 0 0] gives the rectangle at 0, 0 with width 100
  // and height 50.
  rect.rect(std::fmin(b[0], b[2]), std::fmin(b[1], b[3]), std::abs(b[2] - b[0]), std::abs(b[3] - b[1]));
  return ContentItem{ContentItem::Clip{rect.take(), ctm, false}};
}

// Soft-mask definitions moved into a form's placement, by the definition
// they were moved from. Items that shared a definition inside the form
// share the moved one, so the painter, which keeps rendered masks by
// definition, renders it once instead of once per item. The sources are
// held so their addresses stay unique while the map lives.
class MovedMasks {
 public:
  explicit MovedMasks(const Matrix& m) : m_(m) {}
  void move(SharedSoftMask& mask) {
    if (!mask) return;
    // One lookup both finds a known definition and reserves a slot for a new one; only a fresh
    // slot has its mask moved.
    auto [it, fresh] = moved_.try_emplace(mask.get());
    if (fresh) it->second = {mask, moved_soft_mask(mask, m_)};
    mask = it->second.second;
  }

 private:
  Matrix m_;
  std::map<const SoftMaskDef*, std::pair<SharedSoftMask, SharedSoftMask>> moved_;
};

// transform_item without the copy: a form's items are moved up through
// every level of nesting, so copying each at each level dominated the cost
// of deeply nested forms.
void transform_in_place(ContentItem& item, const Matrix& m, MovedMasks& masks) {
  transform_item_in_place(item, m, [&](SharedSoftMask& mask) { masks.move(mask); });
}

void append_transformed(std::vector<ContentItem>& items, std::vector<ContentItem>&& drawn, const Matrix& m) {
  // One map serves the whole list, because sharing is only noticed among the masks that same map
  // has met.
  MovedMasks masks(m);
  for (ContentItem& item : drawn) {
    transform_in_place(item, m, masks);
    items.push_back(std::move(item));
  }
}

bool spend_form(InterpreterContext& ctx) {
  InterpretBudget& budget = *ctx.budget;
  if (budget.forms_exhausted) return false;
  // The count rises before the test: with a limit of 2, two forms are drawn and the third sets the
  // flag. The flag then stops the counter and keeps the warning from repeating.
  if (++budget.forms > budget.limits.max_forms) {
    budget.forms_exhausted = true;
    log::warn(kLog, fmt::format("form limit of {} reached; later forms of the page are not drawn",
                                budget.limits.max_forms));
    return false;
  }
  return true;
}

void draw_form(InterpreterContext& ctx, const Object& form, std::optional<ObjectId> stream,
               const GraphicsState& caller, std::vector<ContentItem>& items) {
  // This bound ends the recursion of a form that draws itself. It is tested before spend_form, so
  // a form nested too deep uses up none of the form limit.
  if (ctx.form_depth >= ctx.budget->limits.max_form_depth) return;
  if (!spend_form(ctx)) return;
  const Document* doc = ctx.document;
  const Bytes content = form_content(doc, form);
  const Object* own_resources = form.dict_get("Resources");
  // A form without Resources of its own looks names up in those of its caller.
  InterpreterContext child = ctx.nested(own_resources != nullptr ? own_resources : ctx.resources);
  child.form_depth = ctx.form_depth + 1;

  bool transparency = false, isolated = false, knockout = false;
  if (const Object* g = form.dict_get("Group")) {
    if (const Dictionary* group = resolve_object(doc, *g).dict_of()) {
      transparency = group_subtype(*group) == "Transparency";
      isolated = group_isolated(doc, *group);
      knockout = group_knockout(doc, *group);
    }
  }
  // A NaN alpha counts as opaque.
  const bool needs_group = caller.fill_alpha < 0.999 || caller.soft_mask != nullptr || caller.blend_mode != 0;
  // A group is opened only where it can change the result. A transparency group with neither flag,
  // drawn at full alpha without mask or blend mode, is painted like a plain form.
  const bool group = transparency && (needs_group || isolated || knockout);

  // The caller's ctm is not copied: the form's items are built in form space and moved by `placed`
  // afterwards, so copying it would apply it twice.
  GraphicsState initial;
  initial.stroke_color = caller.stroke_color;
  initial.fill_color = caller.fill_color;
  initial.fill_color_space = caller.fill_color_space;
  initial.stroke_color_space = caller.stroke_color_space;
  initial.line_cap = caller.line_cap;
  initial.line_join = caller.line_join;
  initial.line_width = caller.line_width;
  initial.miter_limit = caller.miter_limit;
  initial.dash_array = caller.dash_array;
  initial.dash_phase = caller.dash_phase;
  initial.fill_pattern = caller.fill_pattern;
  initial.stroke_pattern = caller.stroke_pattern;
  initial.transfer = caller.transfer;
  // The group fades its finished result once, so its items start opaque. Two overlapping shapes at
  // alpha 0.5 then show no darker overlap; without a group each item carries the 0.5 itself.
  initial.fill_alpha = group ? 1.0 : caller.fill_alpha;
  initial.stroke_alpha = group ? 1.0 : caller.stroke_alpha;

  const Matrix placed = matrix_concat(matrix_from_object(doc, form.dict_get("Matrix")), caller.ctm);
  // The matching Restore at the end keeps the form's clip and state changes from reaching the
  // caller's later items.
  items.push_back({ContentItem::Save{}});
  if (group) {
    // The isolated flag is false only for a knockout group that is not isolated; a group with
    // neither flag is passed as isolated.
    items.push_back({ContentItem::GroupBegin{caller.fill_alpha, caller.soft_mask, caller.blend_mode,
                                             isolated || !knockout, knockout}});
    // GroupBegin already carries the caller's mask, so it is cleared for the items inside, which
    // would otherwise be masked twice.
    items.push_back({ContentItem::SoftMask{nullptr, 0}});
  }
  // The clip carries `placed` itself and is pushed before `first` is taken, so the loop below does
  // not move it a second time.
  if (auto clip = bbox_clip(doc, form, placed)) items.push_back(std::move(*clip));
  // The form draws into this list; its items are then placed where they
  // lie, so nesting costs a matrix product per item and level, not a copy.
  const std::size_t first = items.size();
  interpret_content_into(child, content, initial, items);
  MovedMasks masks(placed);
  for (std::size_t i = first; i < items.size(); ++i) {
    transform_in_place(items[i], placed, masks);
    // Nested forms tagged their own strings first.
    if (auto* text = items[i].get_if<ContentItem::Text>(); text != nullptr && !text->source_stream) {
      text->source_stream = stream;
    }
  }
  // emplace keeps an entry that is already there: the first font recorded under a name wins, and
  // the child's own fonts go ahead of those from deeper forms.
  for (auto& [name, font] : child.fonts) ctx.form_fonts.emplace(name, font);
  for (auto& [name, font] : child.form_fonts) ctx.form_fonts.emplace(name, font);
  // The group closes before the Restore, the reverse of the order in which they were opened.
  if (group) items.push_back({ContentItem::GroupEnd{}});
  items.push_back({ContentItem::Restore{}});
}

}  // namespace

std::optional<std::string> group_subtype(const Dictionary& group) {
  const Object* s = group.get("S");
  if (s == nullptr || s->as_name() == nullptr) return std::nullopt;
  return *s->as_name();
}

bool group_isolated(const Document* document, const Dictionary& group) {
  const Object* v = group.get("I");
  // A missing entry or one that is not a boolean counts as false.
  return v != nullptr && resolve_object(document, *v).as_bool().value_or(false);
}

bool group_knockout(const Document* document, const Dictionary& group) {
  const Object* v = group.get("K");
  return v != nullptr && resolve_object(document, *v).as_bool().value_or(false);
}

void draw_xobject(InterpreterContext& context, std::string_view name, const GraphicsState& state,
                  std::vector<ContentItem>& items) {
  const Object* x = xobject_entry(context, name);
  if (x == nullptr) return;
  // A Subtype behind a reference is not followed.
  const Object* subtype = x->dict_get("Subtype");
  const std::string* kind = subtype != nullptr ? subtype->as_name() : nullptr;
  if (kind == nullptr) return;
  // Forms and images of an optional-content group that is off draw nothing.
  if (const Object* oc = x->dict_get("OC"); oc != nullptr && context.optional_content_hidden(*oc)) return;
  if (*kind == "Image") {
    // With decoding switched off, images are dropped altogether, not deferred.
    if (context.document == nullptr || !context.budget->limits.decode_images) return;
    if (context.budget->limits.defer_images) {
      defer_image(*context.document, context.resources, *x, xobject_reference(context, name), state, items);
    } else {
      draw_image(*context.document, context.resources, *x, state, items);
    }
  } else if (*kind == "Form") {
    draw_form(context, *x, xobject_reference(context, name), state, items);
  }
}

namespace {

bool interpolated(const Document& document, const Object& image) {
  const Object* v = image.dict_get("Interpolate");
  return v != nullptr && document.resolve(*v).as_bool().value_or(false);
}

// An image item placed by the graphics state: where, in what colour (for
// a mask) and how opaque it is drawn.
ContentItem::Image image_item(const GraphicsState& state, std::uint32_t width, std::uint32_t height, bool is_mask,
                              bool interpolate) {
  ContentItem::Image item;
  item.ctm = state.ctm;
  // The colour's own alpha goes into the opacity instead: a colour alpha of 0.5 under a fill alpha
  // of 0.5 gives 0.25.
  item.fill_color = {state.fill_color.r, state.fill_color.g, state.fill_color.b};
  item.opacity = state.fill_color.a * state.fill_alpha;
  item.width = width;
  item.height = height;
  item.is_mask = is_mask;
  item.interpolate = interpolate;
  return item;
}

}  // namespace

void defer_image(const Document& document, const Object* resources, const Object& image,
                 std::optional<ObjectId> id, const GraphicsState& state, std::vector<ContentItem>& items) {
  // Only the header is read here, enough for the size and the mask flag; the samples stay
  // undecoded.
  const std::optional<ImageHeader> header = read_image_header(document, image);
  if (!header) return;
  ContentItem::Image item =
      image_item(state, header->width, header->height, header->is_mask, interpolated(document, image));
  // These are plain pointers, so the image object and the resources must outlive the item.
  item.source = &image;
  item.source_resources = resources;
  item.source_id = id;
  items.push_back({std::move(item)});
}

void draw_image(const Document& document, const Object* resources, const Object& image, const GraphicsState& state,
                std::vector<ContentItem>& items) {
  std::optional<DecodedImage> decoded = decode_image(document, image, resources, 0);
  if (!decoded) return;
  ContentItem::Image item =
      image_item(state, decoded->width, decoded->height, decoded->is_mask, interpolated(document, image));
  item.samples = std::move(decoded->samples);
  item.alpha = std::move(decoded->alpha);
  items.push_back({std::move(item)});
}

void draw_inline_image(InterpreterContext& context, const ContentToken& image, const GraphicsState& state,
                       std::vector<ContentItem>& items) {
  if (context.document == nullptr || !context.budget->limits.decode_images) return;
  // This stream lives only for the call. draw_image decodes it at once, whereas defer_image would
  // leave the item pointing at a dead object, so inline images are not deferred.
  const Object stream = Object::stream(inline_image_dictionary(image), Bytes(image.data.begin(), image.data.end()));
  draw_image(*context.document, context.resources, stream, state, items);
}

std::shared_ptr<const Shading> parse_budgeted_shading(InterpreterContext& context, const Object& object,
                                                      std::optional<ObjectId> id) {
  InterpretBudget& budget = *context.budget;
  const std::uint64_t limit = budget.limits.max_mesh_triangles;
  // An overspent budget leaves 0 instead of wrapping round: with a limit of 1000 and 1200 used,
  // nothing is left. Parsing still goes ahead then, as only meshes are held back by the allowance.
  const std::uint64_t left = budget.mesh_triangles < limit ? limit - budget.mesh_triangles : 0;
  const auto allowance = static_cast<std::size_t>(std::min<std::uint64_t>(left, kMaxMeshTriangles));
  // A shading without an id has no key, so it is parsed at each use.
  ShadingObjectCache* cache = id ? context.shading_objects.get() : nullptr;
  std::shared_ptr<const Shading> shading;
  // Kept apart from the pointer because a remembered parse may have failed: a null shading can be
  // a known answer.
  bool known = false;
  if (cache != nullptr) {
    if (auto it = cache->by_object.find(*id); it != cache->by_object.end()) {
      // Suppose an uncut entry was parsed with 1000 and is the same from 400 on: an allowance of
      // 700 reuses it, one of 300 parses again. A cut entry serves only the exact allowance it was
      // parsed with.
      const ShadingObjectCache::Entry& e = it->second;
      // Another allowance may decode the mesh differently; then it is
      // parsed again, exactly as without the cache.
      known = allowance == e.parsed_with || (!e.cut && allowance >= e.same_from);
      if (known) shading = e.shading;
    }
  }
  if (!known) {
    MeshAllowanceUse use;
    std::optional<Shading> parsed = parse_shading(context.document, object, allowance, &use);
    if (parsed) shading = std::make_shared<const Shading>(std::move(*parsed));
    // The cache and the caller share one parsed shading. An entry whose allowance did not fit is
    // replaced by this newer parse.
    if (cache != nullptr) remember_shading(*cache, *id, {shading, allowance, use.needed, use.cut});
  }
  // A cached shading is charged like a fresh one, so the budget runs down the same way with or
  // without the cache: a mesh of 500 triangles used three times costs 1500.
  if (shading) budget.mesh_triangles += mesh_triangle_count(*shading);
  return shading;
}

std::shared_ptr<const Shading> shading_resource(InterpreterContext& context, std::string_view name) {
  const Object* entry = context.resource("Shading", name);
  if (entry == nullptr) return nullptr;
  return parse_budgeted_shading(context, *entry, resource_reference(context, "Shading", name));
}

void paint_shading_operator(InterpreterContext& context, std::string_view name, const GraphicsState& state,
                            std::vector<ContentItem>& items) {
  std::shared_ptr<const Shading> shading = shading_resource(context, name);
  if (!shading) return;
  ContentItem::Shading item;
  item.shading = std::move(shading);
  item.ctm = state.ctm;
  // For the operator, shading space is the current user space, so both matrices are the ctm; a
  // pattern brings a matrix of its own.
  item.shading_matrix = state.ctm;
  item.opacity = state.fill_alpha;
  items.push_back({std::move(item)});
}

std::optional<ShadingPattern> shading_pattern(InterpreterContext& context, std::string_view name) {
  const Object* pattern = context.resource("Pattern", name);
  if (pattern == nullptr || pattern->dict_of() == nullptr) return std::nullopt;
  const Object* type = pattern->dict_get("PatternType");
  // Only shading patterns pass; a type that is missing, not an integer or another number gives
  // none.
  if (type == nullptr || type->as_integer() != 2) return std::nullopt;
  const Object* shading_entry = pattern->dict_get("Shading");
  if (shading_entry == nullptr) return std::nullopt;
  std::shared_ptr<const Shading> shading =
      parse_budgeted_shading(context, *shading_entry, shading_entry->as_reference());
  if (!shading) return std::nullopt;
  // The pattern's matrix is returned by itself, without the ctm, so the caller has to combine it
  // with the space the pattern belongs to.
  return ShadingPattern{std::move(shading), matrix_from_object(context.document, pattern->dict_get("Matrix"))};
}

std::vector<ContentItem> interpret_form_items(InterpreterContext& context, const Object& form,
                                              const Matrix& placement) {
  const Document* doc = context.document;
  const Bytes content = form_content(doc, form);
  // The form runs in the context passed in, not a nested one, so the fonts it selects stay there
  // for the caller to collect. It inherits no colours or alpha.
  std::vector<ContentItem> drawn = interpret_with_default_state(context, content);
  const Matrix placed = matrix_concat(matrix_from_object(doc, form.dict_get("Matrix")), placement);
  std::vector<ContentItem> items;
  items.push_back({ContentItem::Save{}});
  // As in draw_form, the clip already carries `placed`, so it is pushed directly while the drawn
  // items are moved.
  if (auto clip = bbox_clip(doc, form, placed)) items.push_back(std::move(*clip));
  append_transformed(items, std::move(drawn), placed);
  items.push_back({ContentItem::Restore{}});
  return items;
}

FormStreamResult interpret_form_stream(const Document* document, const Object& form, const Matrix& placement,
                                       const Object* fallback_resources) {
  // The form may be given as a reference. A value that is no stream has no content, so it yields
  // at most the Save, clip and Restore.
  const Object& value = resolve_object(document, form);
  const Object* own = value.dict_of() != nullptr ? value.dict_get("Resources") : nullptr;
  InterpreterContext context(document, own != nullptr ? own : fallback_resources);
  FormStreamResult result;
  result.items = interpret_form_items(context, value, placement);
  // The fonts are collected only after the form has run, since running it fills the context. The
  // form's own come first, so a nested form's font under the same name does not replace them.
  result.fonts = std::move(context.fonts);
  for (auto& [name, font] : context.form_fonts) result.fonts.emplace(name, font);
  return result;
}

}  // namespace parvela::engine
