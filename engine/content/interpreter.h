// The content interpreter: the consumer of the content processor that turns
// the operators of one content stream into ContentItems in painting order.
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

#include "engine/content/content_processor.h"
#include "engine/content/content_tokenizer.h"
#include "engine/content/font_info.h"
#include "engine/content/graphics.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

class Document;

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
  // Where the outermost open /ActualText began: the item list of the run
  // that opened it (null once that run is over) and its size then.
  const std::vector<ContentItem>* actual_text_items = nullptr;
  std::size_t actual_text_first = 0;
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

// The state of one run: what the content processor keeps, and the path
// under construction with the clip that waits for it.
struct InterpreterState : ContentState {
  explicit InterpreterState(const InterpretLimits& limits) : ContentState(limits) {}

  PathBuilder path;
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
