// What the interpreter does when an operator names something outside the
// content stream: "Do" on image and form XObjects, inline images, and "sh".
// Everything here appends ContentItems or nothing; nothing reports errors.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/content/graphics.h"
#include "engine/content/interpreter.h"
#include "engine/syntax/object.h"
#include "engine/content/shading.h"

namespace parvela::engine {

class Document;

// "Do": draws the XObject `name` of the context's resources. The state is
// read, never changed.
void draw_xobject(InterpreterContext& context, std::string_view name, const GraphicsState& state,
                  std::vector<ContentItem>& items);

// One image XObject, or an inline image's stream (full key names), as an
// Image item; nothing when it does not decode.
void draw_image(const Document& document, const Object* resources, const Object& image, const GraphicsState& state,
                std::vector<ContentItem>& items);

// The same left undecoded: an Image item that holds the XObject (an object
// of `document`, `id` when it has one) for the painter to decode; nothing
// when its size cannot be read.
void defer_image(const Document& document, const Object* resources, const Object& image,
                 std::optional<ObjectId> id, const GraphicsState& state, std::vector<ContentItem>& items);

// "BI ... ID ... EI".
void draw_inline_image(InterpreterContext& context, const ContentToken& image, const GraphicsState& state,
                       std::vector<ContentItem>& items);

// The shading `name` of the resources' Shading category, parsed within the
// page's mesh-triangle allowance.
std::shared_ptr<const Shading> shading_resource(InterpreterContext& context, std::string_view name);

// "sh": the shading over the whole current clip.
void paint_shading_operator(InterpreterContext& context, std::string_view name, const GraphicsState& state,
                            std::vector<ContentItem>& items);

// Parses a shading and charges its triangles to the context's budget; for
// every caller that parses shadings during interpretation (sh, patterns).
// `id`, the object `object` was reached through, lets later uses within the
// same interpretation share the parse (still charged at every use).
std::shared_ptr<const Shading> parse_budgeted_shading(InterpreterContext& context, const Object& object,
                                                      std::optional<ObjectId> id = std::nullopt);

// The pattern `name` of the resources when it is a shading pattern
// (PatternType 2 as stored) whose shading parses, with its /Matrix.
struct ShadingPattern {
  std::shared_ptr<const Shading> shading;
  Matrix matrix = kIdentityMatrix;
};
std::optional<ShadingPattern> shading_pattern(InterpreterContext& context, std::string_view name);

struct FormStreamResult {
  std::vector<ContentItem> items;
  std::unordered_map<std::string, std::shared_ptr<const FontInfo>> fonts;
};

// A form on its own (the group of a soft mask): interpreted from the
// default state in a fresh context, placed by its Matrix then `placement`,
// clipped to its BBox, wrapped in Save/Restore. `fallback_resources`
// serve when the form has none.
FormStreamResult interpret_form_stream(const Document* document, const Object& form, const Matrix& placement,
                                       const Object* fallback_resources);
std::vector<ContentItem> interpret_form_items(InterpreterContext& context, const Object& form,
                                              const Matrix& placement);

// The /S name of a group dictionary when stored directly; /I and /K when
// Booleans, else false.
std::optional<std::string> group_subtype(const Dictionary& group);
bool group_isolated(const Document* document, const Dictionary& group);
bool group_knockout(const Document* document, const Dictionary& group);

}  // namespace parvela::engine
