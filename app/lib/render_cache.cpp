/*
 * Keeps rendered images in a list ordered by last use, with a map from key to list position. Both
 * containers and the byte count must change together, which is why removals of single entries go
 * through one helper.
 */
#include "app/lib/render_cache.h"

#include <cmath>
#include <limits>

namespace parvela::app {

std::uint32_t dpi_tenths(double dpi) {
  constexpr double kTop = std::numeric_limits<std::uint32_t>::max();
  const double tenths = std::round(dpi * 10.0);  // halves away from zero
  if (!(tenths > 0)) return 0;                   // also NaN
  if (tenths >= kTop) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(tenths);
}

RenderCache::RenderCache(std::size_t budget_bytes) : budget_(budget_bytes) {}

std::optional<std::string> RenderCache::find(const RenderKey& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  // Splicing relinks the node without copying it, so the iterator held in the index stays valid.
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->second;
}

bool RenderCache::store(const RenderKey& key, std::string text, std::uint64_t generation) {
  if (generation != generation_) return false;
  if (auto it = index_.find(key); it != index_.end()) erase(it->second);
  // The old entry is already gone here, so an oversized replacement leaves the key absent.
  if (text.size() > budget_) return false;
  while (!entries_.empty() && bytes_ + text.size() > budget_) erase(std::prev(entries_.end()));
  bytes_ += text.size();
  entries_.emplace_front(key, std::move(text));
  index_.emplace(key, entries_.begin());
  return true;
}

void RenderCache::clear() {
  entries_.clear();
  index_.clear();
  bytes_ = 0;
  ++generation_;
}

void RenderCache::erase(Entries::iterator it) {
  bytes_ -= it->second.size();
  // The index goes first, because the key passed to it lives in the list node.
  index_.erase(it->first);
  entries_.erase(it);
}

}  // namespace parvela::app
