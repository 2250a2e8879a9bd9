#include "engine/syntax/context.h"

namespace parvela::engine {

Context::~Context() = default;

ContextPart& Context::find_or_add(const std::type_info& type, Make make) {
  std::lock_guard lock(mutex_);
  for (const auto& [t, part] : parts_) {
    if (*t == type) return *part;
  }
  return *parts_.emplace_back(&type, make(*this)).second;
}

// The parts are asked without the context's lock held: a part may hold its
// own lock while it asks the context for another part (the glyph cache
// looks up installed fonts), and parts are never removed, so the list taken
// stays valid.
std::vector<ContextPart*> Context::parts() const {
  std::lock_guard lock(mutex_);
  std::vector<ContextPart*> out;
  out.reserve(parts_.size());
  for (const auto& [t, part] : parts_) out.push_back(part.get());
  return out;
}

void Context::clear() {
  for (ContextPart* part : parts()) part->clear();
}

std::size_t Context::entries() const {
  std::size_t n = 0;
  for (const ContextPart* part : parts()) n += part->entries();
  return n;
}

Context& default_context() {
  static Context* const context = new Context;
  return *context;
}

void reset_context() { default_context().clear(); }

}  // namespace parvela::engine
