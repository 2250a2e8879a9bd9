// Rendered pages kept as their PNG bytes, encoded once, keyed by page and
// resolution; the page image resource serves them as they are and the
// render commands answer them as base64. The cache is bounded: the least
// recently used pages go first once the stored bytes pass the budget.
//
// The cache has no lock of its own; the application state keeps it behind
// one. Every emptying counts a generation, so a render that began before an
// emptying (and may show the document as it was) can tell that it must not
// store its image.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace parvela::app {

// A viewer that zooms through every step on a long document would otherwise
// keep every page at every resolution it ever showed. 256 MiB of PNG is
// some 200 letter pages at 150 dpi.
inline constexpr std::size_t kRenderCacheBudgetBytes = std::size_t{256} << 20;

struct RenderKey {
  std::uint64_t page_index = 0;
  std::uint32_t dpi_tenths = 0;
  // Thumbnails are drawn without supersampling, so they are kept apart from
  // a view of the page at the same resolution.
  bool thumbnail = false;
  auto operator<=>(const RenderKey&) const = default;
};

// The requested dpi in tenths, rounded half away from zero and held within
// the range of the key: negative (and NaN) counts as 0, too large as the top.
std::uint32_t dpi_tenths(double dpi);

class RenderCache {
 public:
  explicit RenderCache(std::size_t budget_bytes = kRenderCacheBudgetBytes);

  // A copy of the stored bytes; a hit makes the entry the most recently used.
  std::optional<std::string> find(const RenderKey& key);

  // Stores `text` (the PNG bytes) under `key`, replacing what was there,
  // unless the cache was emptied since `generation` was read (the render
  // that made them may have drawn the page before an edit). Evicts the least
  // recently used entries beyond the budget; an image larger than the whole
  // budget is not kept. True when stored.
  bool store(const RenderKey& key, std::string text, std::uint64_t generation);

  // Empties the cache and starts a new generation.
  void clear();

  std::uint64_t generation() const { return generation_; }
  std::size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }
  // Bytes held.
  std::size_t bytes() const { return bytes_; }

 private:
  using Entries = std::list<std::pair<RenderKey, std::string>>;  // most recent first

  void erase(Entries::iterator it);

  Entries entries_;
  std::map<RenderKey, Entries::iterator> index_;
  std::size_t budget_;
  std::size_t bytes_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace parvela::app
