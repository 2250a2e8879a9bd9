#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/document/document.h"
#include "engine/redaction/redaction.h"
#include "engine/syntax/content_writer.h"

namespace parvela::engine::redaction {

RedactionReport& RedactionReport::operator+=(const RedactionReport& o) {
  redactions_applied += o.redactions_applied;
  tokens_removed += o.tokens_removed;
  glyphs_removed += o.glyphs_removed;
  paths_modified += o.paths_modified;
  images_modified += o.images_modified;
  forms_modified += o.forms_modified;
  annotations_removed += o.annotations_removed;
  return *this;
}

std::string format_number(double value) {
  std::string text = format_content_number(value, NumberFormat::rounded(4));
  // A small negative value that rounds to zero has always been written
  // "-0" by these rewrites (it reads as zero all the same).
  if (text == "0" && value < 0 && std::fabs(value - std::round(value)) > 1e-6) text = "-0";
  return text;
}

namespace {

// Arrays and dictionaries nest a few levels in real files; the walk keeps
// its own stack so hostile nesting cannot overflow the call stack.
template <class Visit>
void walk_references(const Object& root, Visit visit) {
  std::vector<const Object*> stack{&root};
  while (!stack.empty()) {
    const Object* o = stack.back();
    stack.pop_back();
    if (auto id = o->as_reference()) {
      visit(*id);
    } else if (const Array* a = o->as_array()) {
      for (auto it = a->rbegin(); it != a->rend(); ++it) stack.push_back(&*it);
    } else if (const Dictionary* d = o->dict_of()) {
      std::vector<const Object*> values;
      for (const auto& [key, value] : *d) values.push_back(&value);
      for (auto it = values.rbegin(); it != values.rend(); ++it) stack.push_back(*it);
    }
  }
}

}  // namespace

std::uint64_t count_references_to(const Object& object, ObjectId id) {
  std::uint64_t n = 0;
  walk_references(object, [&](ObjectId r) { n += r == id ? 1 : 0; });
  return n;
}

void collect_references(const Object& object, std::vector<ObjectId>& out) {
  walk_references(object, [&](ObjectId r) { out.push_back(r); });
}

std::uint64_t count_references(const Document& document, ObjectId id) {
  std::uint64_t n = 0;
  for (const auto& [key, object] : document.objects) {
    if (key == id) continue;
    n += count_references_to(object, id);
  }
  return n;
}

Result<ObjectId> page_id(const Document& document, std::size_t index) {
  const std::vector<ObjectId> ids = document.page_ids();
  if (index >= ids.size()) return std::unexpected(PdfError::page_index(index, ids.size()));
  return ids[index];
}

}  // namespace parvela::engine::redaction
