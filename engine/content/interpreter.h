// The content interpreter: runs the operators of one content stream against
// a graphics state and turns them into ContentItems in painting order.
//
// Interpretation never fails. Operators with missing or wrong operands do
// nothing, and every run draws on a budget shared with the forms and
// pattern cells it enters, so a crafted file ends with what was built
// instead of running away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/content/content_tokenizer.h"
#include "engine/content/font_info.h"
#include "engine/content/graphics.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

class Document;

struct InterpretLimits {
  // Operators run and items emitted over one interpretation, nested forms
  // and pattern cells included: the bound on files that draw one form many
  // times at every level.
  std::uint64_t max_operators = 20'000'000;
  std::uint64_t max_items = 2'000'000;
  // Form XObjects drawn: the depth limit alone lets a form that draws
  // itself twice per level run 2^16 times.
  std::uint64_t max_forms = 20'000;
  // Mesh-shading triangles decoded over one page, all meshes together.
  std::uint64_t max_mesh_triangles = 2'000'000;
  // Forms inside forms, and tiling cells inside cells.
  std::uint32_t max_form_depth = 16;
  std::uint32_t max_pattern_depth = 2;
  // Saved states held at once; deeper "q"s still pair with their "Q".
  std::size_t max_save_depth = 1024;
  // Segments of the path under construction; later ones are dropped.
  std::size_t max_path_segments = std::size_t{1} << 20;
  // Operands waiting for an operator; no operator reads more than a few.
  std::size_t max_operands = 4096;
  // Dash entries kept; every "q" copies the array.
  std::size_t max_dash_entries = 256;
  // Readers of text alone leave image samples undecoded: images then draw
  // nothing.
  bool decode_images = true;
};

// What one interpretation has spent, shared by the nested runs it starts.
struct InterpretBudget {
  InterpretLimits limits;
  std::uint64_t operators = 0;
  std::uint64_t items = 0;
  std::uint64_t forms = 0;
  std::uint64_t mesh_triangles = 0;
  bool exhausted = false;
  // Set once the form allowance is spent: later forms draw nothing.
  bool forms_exhausted = false;
};

// Font records by font object, shared by a page and the forms and pattern
// cells it draws, so a font dictionary that many of them name is read once.
// A reader of many pages makes one for the document and passes it to the
// run of every page (the page-text calls take it as an argument): each font
// object is then read once over the whole read instead of once per page.
// The document must not change while the cache is in use.
struct FontObjectCache {
  FontObjectCache() = default;
  explicit FontObjectCache(const Document& of) : document(&of) {}

  // The document the records were read from: runs over another document
  // keep their own records.
  const Document* document = nullptr;
  std::map<ObjectId, std::shared_ptr<const FontInfo>> by_object;
};

// Font records one FontObjectCache keeps at most; past it the cache starts
// afresh (records in use stay with the runs that hold them).
inline constexpr std::size_t kMaxCachedFontObjects = 256;

// Shadings by object, shared like the font records: a form drawn many times
// paints its shadings from one parse instead of one per drawing.
struct ShadingObjectCache {
  struct Entry {
    // Null when the object is no shading.
    std::shared_ptr<const Shading> shading;
    // The triangle allowance it was parsed with; unless the allowance cut
    // the mesh short, every allowance from `same_from` on gives it again.
    std::size_t parsed_with = 0;
    std::size_t same_from = 0;
    bool cut = false;
  };
  std::map<ObjectId, Entry> by_object;
  // Estimated heap bytes the entries hold; past kMaxShadingCacheBytes later
  // shadings are parsed at every use, as if there were no cache.
  std::size_t bytes = 0;
};

// Bounds the memory the shading cache keeps beyond what the page's items
// share anyway (soft-mask groups drop their items after painting).
inline constexpr std::size_t kMaxShadingCacheBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxShadingCacheEntries = 4096;

// What stays fixed, or accumulates, over one content stream.
struct InterpreterContext {
  // `document` may be null (tests, glyph procedures): references then
  // resolve to nothing. `resources` is the resource dictionary (or a
  // reference to it), or null; it must outlive the context. `font_objects`
  // is a cache the run shares with others over the same document; without
  // one (or with one for another document) the run starts its own.
  InterpreterContext(const Document* document, const Object* resources, InterpretLimits limits = {},
                     std::shared_ptr<FontObjectCache> font_objects = nullptr);

  // A context for a form or pattern cell drawn from this one: the same
  // document and budget, its own resources, depths carried over.
  InterpreterContext nested(const Object* nested_resources) const;

  const Document* document = nullptr;
  const Object* resources = nullptr;
  // One entry per open marked-content sequence; true when it is hidden.
  std::vector<bool> hidden;
  std::size_t hidden_count = 0;
  // One entry per open marked-content sequence; true when it carries an
  // /ActualText, whose text stands for everything shown inside.
  std::vector<bool> actual_text_open;
  std::size_t actual_text_depth = 0;
  // The outermost open /ActualText until a text item carries it.
  std::optional<std::string> pending_actual_text;
  // Optional-content groups that are off; built on first use and shared
  // with the nested runs, so a page of many forms reads them once.
  std::shared_ptr<std::optional<std::set<ObjectId>>> hidden_ocgs;
  std::uint32_t pattern_depth = 0;
  std::uint32_t form_depth = 0;
  // A text item with a clipping render mode is open until "ET".
  bool text_clip = false;
  std::shared_ptr<InterpretBudget> budget;
  // Font records by the resource name "Tf" selects; records are immutable,
  // so every shown string shares one.
  std::unordered_map<std::string, std::shared_ptr<const FontInfo>> fonts;
  // The fonts the forms drawn from here selected, under their own resource
  // names. Kept apart from `fonts`: a form's /F1 is not the page's /F1.
  std::unordered_map<std::string, std::shared_ptr<const FontInfo>> form_fonts;
  std::shared_ptr<FontObjectCache> font_objects;
  std::shared_ptr<ShadingObjectCache> shading_objects;

  // The record of the font resource `name`, loaded on first use; a name the
  // resources lack gives the default record named "Helvetica".
  std::shared_ptr<const FontInfo> get_font(std::string_view name);

  // The entry `name` of the resource category `category` (ExtGState,
  // ColorSpace, XObject...), resolved; null when there is none.
  const Object* resource(std::string_view category, std::string_view name) const;

  // Whether content with the optional-content entry `oc` (a group or
  // membership dictionary, usually by reference) is hidden.
  bool optional_content_hidden(const Object& oc);
};

// Set by "W"/"W*"; the path is the one under construction when the next
// painting operator (or "n") runs.
struct PendingClip {
  Path path;
  bool even_odd = false;
};

// The operands waiting for an operator. Slots are reused, so their string
// and array buffers are allocated once, not per token.
class OperandStack {
 public:
  explicit OperandStack(std::size_t max_size) : max_size_(max_size == 0 ? 1 : max_size) {}
  // The slot the next token is read into; commit() keeps it as an operand.
  ContentToken& next_slot();
  void commit();
  void clear() { size_ = 0; }
  std::span<const ContentToken> all() const { return std::span(slots_).first(size_); }
  // The last `count` operands (all of them when there are fewer).
  std::span<const ContentToken> last(std::size_t count) const;
  std::size_t size() const { return size_; }

 private:
  std::vector<ContentToken> slots_;
  std::size_t size_ = 0;
  std::size_t max_size_;
};

// The mutable state of one run.
struct InterpreterState {
  explicit InterpreterState(const InterpretLimits& limits) : operands(limits.max_operands) {}

  GraphicsState graphics;
  TextState text;
  std::vector<std::pair<GraphicsState, TextState>> save_stack;
  // "q"s past the save limit, each waiting for its "Q".
  std::size_t unsaved_depth = 0;
  PathBuilder path;
  OperandStack operands;
  std::optional<PendingClip> pending_clip;
};

// Interprets `content` from a copy of `initial`; never fails.
std::vector<ContentItem> interpret_content(InterpreterContext& context, ByteSpan content,
                                           const GraphicsState& initial);
std::vector<ContentItem> interpret_with_default_state(InterpreterContext& context, ByteSpan content);
// interpret_content appending to `items`: nested forms draw straight into
// their caller's list instead of being moved up level by level.
void interpret_content_into(InterpreterContext& context, ByteSpan content, const GraphicsState& initial,
                            std::vector<ContentItem>& items);

// interpret_content on a state the caller keeps: the streams of a page's
// /Contents array continue one another's graphics and text state.
void interpret_content_with_state(InterpreterContext& context, ByteSpan content, InterpreterState& state,
                                  std::vector<ContentItem>& items);

// Runs one operator; `operands` are those waiting, first first.
void execute_operator(InterpreterContext& context, std::string_view op, InterpreterState& state,
                      std::vector<ContentItem>& items);

// Moves the text matrix past a shown string.
void advance_text_matrix(TextState& text, std::span<const double> advances, bool vertical);

// ---- Path painting ----

void paint_path(InterpreterContext& context, std::vector<ContentItem>& items, const Path& path,
                const GraphicsState& state, bool even_odd, std::optional<PendingClip>& pending_clip, bool also_stroke);
// Paints the fill pattern of `state` (a shading or tiling pattern) inside
// `path`; false, with nothing appended, when there is none to paint.
bool paint_fill_pattern(InterpreterContext& context, std::vector<ContentItem>& items, const Path& path,
                        const GraphicsState& state, bool even_odd);
void stroke_with_pattern(InterpreterContext& context, std::vector<ContentItem>& items, const Path& path,
                         const GraphicsState& state, std::optional<PendingClip>& pending_clip);
void push_fill(std::vector<ContentItem>& items, const Path& path, const GraphicsState& state, bool even_odd,
               std::optional<PendingClip>& pending_clip);
void push_stroke(std::vector<ContentItem>& items, const Path& path, const GraphicsState& state,
                 std::optional<PendingClip>& pending_clip);

// One item as a single line of JSON: kind, path or text summary, colours,
// matrices; for listings and tests.
std::string item_to_json_line(const ContentItem& item);

}  // namespace parvela::engine
