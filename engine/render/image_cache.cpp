#include "engine/render/image_cache.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/document/document.h"
#include "engine/syntax/object_map.h"

namespace parvela::engine {

namespace {

// Containers inside one image dictionary followed when listing what it
// reaches; real ones nest two or three deep.
constexpr int kMaxDependencyDepth = 8;

struct Key {
  std::uint64_t epoch = 0;
  ObjectId id;
  std::uint32_t reduction = 0;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& k) const {
    std::size_t h = std::hash<std::uint64_t>{}(k.epoch);
    h = h * 1000003u ^ std::hash<std::uint64_t>{}(k.id.id);
    h = h * 1000003u ^ (std::size_t{k.id.gen} << 32 | k.reduction);
    return h;
  }
};

bool device_space_name(std::string_view name) {
  return name == "DeviceGray" || name == "DeviceRGB" || name == "DeviceCMYK" || name == "G" || name == "RGB" ||
         name == "CMYK";
}

// Lists the objects `value` reaches (through references, arrays and
// dictionaries, stream dictionaries included) into `reached`. False when
// the image cannot be kept: too many objects, too deep, or a colour space
// given by a name the resources define.
class Dependencies {
 public:
  explicit Dependencies(const Document& document) : document_(document) {}

  bool walk(const Object& value, int depth) {
    if (depth > kMaxDependencyDepth) return false;
    if (const auto ref = value.as_reference()) {
      if (std::find(reached.begin(), reached.end(), *ref) != reached.end()) return true;
      if (reached.size() >= kMaxImageCacheDependencies) return false;
      reached.push_back(*ref);
      const Object* target = document_.object_opt(*ref);
      return target == nullptr || walk(*target, depth + 1);
    }
    if (const Array* items = value.as_array()) {
      for (const Object& item : *items) {
        if (!walk(item, depth + 1)) return false;
      }
      return true;
    }
    const Dictionary* dict = value.dict_of();
    if (dict == nullptr) return true;
    for (const auto& [key, entry] : *dict) {
      if (key == "ColorSpace" || key == "CS") {
        const std::string* name = document_.resolve(entry).as_name();
        if (name != nullptr && !device_space_name(*name)) return false;
      }
      if (!walk(entry, depth + 1)) return false;
    }
    return true;
  }

  std::vector<ObjectId> reached;

 private:
  const Document& document_;
};

}  // namespace

struct ImageCache::State {
  struct Entry {
    Key key;
    std::shared_ptr<const PaintPlanes> planes;
    // The objects the image reaches, and where the document's log of
    // changes stood when they were last known unchanged.
    std::vector<ObjectId> reached;
    ObjectMap::ChangeMark mark;
    // The decoding budget the document's streams share, when the image was
    // read from a file: once it is gone, so is every copy of the document,
    // and the entry can never be found again.
    std::weak_ptr<const DecodeBudget> owner;
    bool owned = false;
  };
  using Order = std::list<Entry>;

  mutable std::mutex mutex;
  std::uint64_t limit = kMaxImageCacheBytes;
  std::uint64_t bytes = 0;
  // Most recently used first.
  Order order;
  std::unordered_map<Key, Order::iterator, KeyHash> by_key;

  void erase(Order::iterator it) {
    bytes -= it->planes->bytes();
    by_key.erase(it->key);
    order.erase(it);
  }
  void trim() {
    while (bytes > limit && !order.empty()) erase(std::prev(order.end()));
  }
  // Lets go of the pictures of documents closed since.
  void drop_closed() {
    for (auto it = order.begin(); it != order.end();) {
      const auto next = std::next(it);
      if (it->owned && it->owner.expired()) erase(it);
      it = next;
    }
  }
};

ImageCache::ImageCache() : state_(std::make_unique<State>()) {}
ImageCache::~ImageCache() = default;

std::shared_ptr<const PaintPlanes> ImageCache::find(const Document& document, ObjectId id, std::uint32_t reduction) {
  const ObjectMap::ChangeMark now = document.objects.change_mark();
  std::lock_guard lock(state_->mutex);
  const auto found = state_->by_key.find(Key{now.epoch, id, reduction});
  if (found == state_->by_key.end()) return nullptr;
  const State::Order::iterator it = found->second;
  const auto changed = document.objects.changed_since(it->mark);
  bool stale = !changed;
  if (changed) {
    for (const ObjectId& c : *changed) {
      if (std::find(it->reached.begin(), it->reached.end(), c) != it->reached.end()) {
        stale = true;
        break;
      }
    }
  }
  if (stale) {
    state_->erase(it);
    return nullptr;
  }
  it->mark = now;
  state_->order.splice(state_->order.begin(), state_->order, it);
  return it->planes;
}

void ImageCache::add(const Document& document, ObjectId id, const Object& image, std::uint32_t reduction,
                     std::shared_ptr<const PaintPlanes> planes) {
  if (!planes) return;
  Dependencies deps(document);
  deps.reached.push_back(id);
  if (!deps.walk(image, 0)) return;
  const ObjectMap::ChangeMark now = document.objects.change_mark();
  const Key key{now.epoch, id, reduction};
  const std::shared_ptr<DecodeBudget>& budget = image.as_stream() != nullptr ? image.as_stream()->data.budget()
                                                                             : std::shared_ptr<DecodeBudget>();
  std::lock_guard lock(state_->mutex);
  state_->drop_closed();
  if (planes->bytes() > state_->limit) return;
  if (const auto found = state_->by_key.find(key); found != state_->by_key.end()) state_->erase(found->second);
  state_->bytes += planes->bytes();
  state_->order.push_front(
      State::Entry{key, std::move(planes), std::move(deps.reached), now, budget, budget != nullptr});
  state_->by_key.emplace(key, state_->order.begin());
  state_->trim();
}

std::uint64_t ImageCache::bytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->bytes;
}

void ImageCache::set_limit(std::uint64_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->limit = bytes;
  state_->trim();
}

void ImageCache::clear() {
  std::lock_guard lock(state_->mutex);
  state_->order.clear();
  state_->by_key.clear();
  state_->bytes = 0;
}

std::size_t ImageCache::entries() const {
  std::lock_guard lock(state_->mutex);
  return state_->order.size();
}

ImageCache& image_cache(Context& context) { return context.part<ImageCache>(); }

}  // namespace parvela::engine
