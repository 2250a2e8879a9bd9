// Re-emitting one content stream (a page's or a form's) so that nothing
// drawn inside the redaction areas survives in it: covered glyphs leave
// their strings, painted paths are cut, images are blanked or dropped, and
// forms are rewritten the same way. Every other operation is copied byte for
// byte. Changes to objects outside the stream are queued as updates and
// applied by the page run afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "engine/content/content_ops.h"
#include "engine/content/image.h"
#include "engine/redaction/path_clip.h"
#include "engine/redaction/redaction.h"
#include "engine/syntax/object.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::redaction {

// Form XObjects rewritten below the page; a deeper form that reaches an area
// is dropped rather than left unredacted.
inline constexpr std::uint32_t kMaxRewriteFormDepth = 12;

// The resources in effect for the stream being rewritten.
struct ResourceScope {
  // The object whose /Resources is in use: the page, a page-tree node the
  // page inherits from, or a form. None means the page.
  std::optional<ObjectId> owner;
  std::optional<Object> resources;
  // Objects reached through these resources are used by this page only and
  // may be changed in place.
  bool in_place = true;
};

struct AddImage {
  std::optional<ObjectId> scope_owner;
  std::string name;
  Object image;
  std::optional<Object> soft_mask;
};
struct ReplaceFormContent {
  ObjectId form;
  Bytes content;
};
struct AddForm {
  std::optional<ObjectId> scope_owner;
  Bytes content;
  std::string name;
  ObjectId source_form;
};
struct ReplaceImage {
  ObjectId image_id;
  Object image;
  std::optional<Object> soft_mask;
};
// A marked-content property list that lost its replacement texts, changed
// where it is used by this page alone ...
struct ReplaceProperties {
  ObjectId id;
  Object properties;
};
// ... or added under a new name beside the shared one.
struct AddProperties {
  std::optional<ObjectId> scope_owner;
  std::string name;
  Object properties;
};
using XObjectUpdate = std::variant<AddImage, ReplaceFormContent, AddForm, ReplaceImage, ReplaceProperties, AddProperties>;

struct RewriteContext {
  explicit RewriteContext(const Document& doc) : document(doc) {}

  std::vector<Rect> areas;
  std::vector<XObjectUpdate> updates;
  const Document& document;
  std::vector<RedactionArea> marks;
  RedactionReport report;
  std::uint64_t next_name_index = 1;
  // Only images (and forms holding them) are redacted; text and paths are
  // copied as if no area covered them.
  bool images_only = false;

  // An image or form drawn twice on the page and changed in place: the
  // second placement builds on what the first left, or the second update
  // would bring back what the first removed.
  std::map<ObjectId, DecodedImage> blanked_images;
  // The same for images blanked in their own colour space: the image as
  // the first placement left it.
  std::map<ObjectId, Object> blanked_native_images;
  std::map<ObjectId, Bytes> rewritten_forms;
  // Images and forms of which the run removed or redirected a placement;
  // the page run drops those that nothing draws any more.
  std::set<ObjectId> displaced;
};

struct RewriteResult {
  Bytes content;
  bool changed = false;
};

RewriteResult rewrite_content(RewriteContext& context, ByteSpan content, const Matrix6& ctm,
                              const ResourceScope& scope, std::uint32_t depth);

// "TamselRdX" and the next number of the run.
std::string next_xobject_name(RewriteContext& context);

// The operation's own bytes of the source and a line feed.
void copy_operation(ByteSpan source, const ContentOp& op, std::string& out);

// The scope's resource dictionary, its `category` entry resolved, the entry
// `name` in it: the resolved value and its id when it was a reference.
struct ResourceEntry {
  const Object* value = nullptr;
  std::optional<ObjectId> id;
};
ResourceEntry find_resource(const Document& document, const ResourceScope& scope, std::string_view category,
                            std::string_view name);

}  // namespace parvela::engine::redaction
