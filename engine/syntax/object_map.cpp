/*
 * Holds objects by id and lets attached journals bring back earlier states. Before one object
 * changes, its old value is copied into the journals that have none for it yet; before the whole
 * map is replaced, the old map itself moves into them as a shared base. Restoring lays down the
 * base first and the single records over it. A log of changed ids runs beside this, and its marks
 * hold within one epoch. Footprints estimate the memory that objects and journals take.
 */
#include "engine/syntax/object_map.h"

#include <algorithm>
#include <atomic>

namespace parvela::engine {

namespace {

// Nesting past this is counted flat: parsed values are shallower than the
// parser's own nesting limit, and an estimate needs no more.
constexpr int kMaxFootprintDepth = 32;
// What a map node costs beside its object: the tree's links and the key.
constexpr std::uint64_t kEntryOverhead = 64;
// Changes the log keeps before it starts again: a walk of the whole map
// for change fills it, and its readers then read afresh.
constexpr std::size_t kMaxChangeLog = 4096;

// A value counts its own size plus what it holds: a dictionary of two integers comes to three
// sizeof(Object) and two sizeof(DictKey). At depth 33 a value adds sizeof(Object) alone and the
// descent ends.
std::uint64_t footprint_at(const Object& object, int depth) {
  std::uint64_t bytes = sizeof(Object);
  if (depth > kMaxFootprintDepth) return bytes;
  switch (object.kind()) {
    case ObjectKind::String: return bytes + object.as_string()->capacity();
    case ObjectKind::Name: return bytes + object.as_name()->capacity();
    case ObjectKind::Array:
      for (const Object& item : *object.as_array()) bytes += footprint_at(item, depth + 1);
      return bytes;
    case ObjectKind::Dictionary:
    case ObjectKind::Stream:
      for (const auto& [key, value] : *object.dict_of()) bytes += sizeof(DictKey) + footprint_at(value, depth + 1);
      if (const Stream* stream = object.as_stream()) bytes += stream->data.owned_bytes();
      return bytes;
    default: return bytes;
  }
}

}  // namespace

std::uint64_t object_footprint(const Object& object) { return footprint_at(object, 0); }

// Values start at depth 1, as they do inside a dictionary object, so the nesting cut falls at the
// same level.
std::uint64_t dictionary_footprint(const Dictionary& dict) {
  std::uint64_t bytes = sizeof(Dictionary);
  for (const auto& [key, value] : dict) bytes += sizeof(DictKey) + footprint_at(value, 1);
  return bytes;
}

// Journals go along with the objects they record, while the change log is not carried over. The
// emptied map takes a new epoch, so marks taken on it before no longer match.
ObjectMap::ObjectMap(ObjectMap&& other) noexcept
    : map_(std::move(other.map_)), journals_(std::move(other.journals_)) {
  other.map_.clear();
  other.journals_.clear();
  other.epoch_ = next_epoch();
  other.changes_.clear();
}

// One counter serves all maps, so a mark's epoch cannot match another map's by chance. Relaxed
// order is enough, as only uniqueness matters.
std::uint64_t ObjectMap::next_epoch() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

void ObjectMap::log_change(const ObjectId& id) {
  // With 4096 ids logged, the next change empties the log, takes a new epoch and becomes entry 0.
  if (changes_.size() >= kMaxChangeLog) {
    changes_.clear();
    epoch_ = next_epoch();
  }
  changes_.push_back(id);
}

// With five changes logged, a mark at position 3 yields the last two. An empty span means nothing
// changed; nullopt means the log cannot tell. The span views the log itself, so it is good only
// until the next change.
std::optional<std::span<const ObjectId>> ObjectMap::changed_since(ChangeMark mark) const {
  if (mark.epoch != epoch_ || mark.position > changes_.size()) return std::nullopt;
  return std::span<const ObjectId>(changes_).subspan(mark.position);
}

void ObjectMap::note_added(const ObjectId& id) {
  log_change(id);
  for (const auto& journal : journals_) {
    // The empty value says that the id had no object. An earlier record stays, so an object erased
    // and added again still goes back to its first value.
    if (!journal->whole_) journal->before_.try_emplace(id, std::nullopt);
  }
}

ObjectMap& ObjectMap::operator=(const ObjectMap& other) {
  // Has to come before record_whole, which may empty map_, here also the source.
  if (this == &other) return *this;
  record_whole();
  map_ = other.map_;
  return *this;
}

ObjectMap& ObjectMap::operator=(ObjectMap&& other) noexcept {
  if (this == &other) return *this;
  record_whole();
  map_ = std::move(other.map_);
  other.map_.clear();
  // Journals already attached here stay and have the old content as their base; the other map's
  // journals join them.
  for (auto& journal : other.journals_) journals_.push_back(std::move(journal));
  other.journals_.clear();
  return *this;
}

ObjectMap::size_type ObjectMap::erase(const ObjectId& id) {
  auto it = map_.find(id);
  if (it == map_.end()) return 0;
  touch(id);
  map_.erase(it);
  return 1;
}

ObjectMap::iterator ObjectMap::erase(const_iterator position) {
  touch(position->first);
  return iterator(this, map_.erase(position));
}

ObjectMap::iterator ObjectMap::erase(const_iterator first, const_iterator last) {
  for (auto it = first; it != last; ++it) touch(it->first);
  return iterator(this, map_.erase(first, last));
}

void ObjectMap::clear() {
  record_whole();
  map_.clear();
}

void ObjectMap::attach(std::shared_ptr<ObjectJournal> journal) {
  if (!journal || is_attached(*journal)) return;
  journals_.push_back(std::move(journal));
}

void ObjectMap::detach(const ObjectJournal& journal) {
  std::erase_if(journals_, [&](const auto& j) { return j.get() == &journal; });
}

bool ObjectMap::is_attached(const ObjectJournal& journal) const {
  return std::any_of(journals_.begin(), journals_.end(), [&](const auto& j) { return j.get() == &journal; });
}

// Must run before the change, since it copies the old value out of map_. The first record stands:
// an object going from A to B to C leaves A in the journal.
void ObjectMap::record(const ObjectId& id) {
  // Looked up once, on the first journal that needs it.
  std::optional<const_iterator> found;
  for (const auto& journal : journals_) {
    if (journal->whole_) continue;
    auto at = journal->before_.lower_bound(id);
    if (at != journal->before_.end() && at->first == id) continue;
    if (!found) found = map_.find(id);
    if (*found == map_.end()) {
      journal->before_.emplace_hint(at, id, std::nullopt);
    } else {
      journal->before_.emplace_hint(at, id, (*found)->second);
    }
  }
}

// Leaves map_ empty if a journal took the base and untouched if none did, so callers must fill or
// clear it afterwards. Earlier single records stay in the journal, being older than the base.
void ObjectMap::record_whole() {
  epoch_ = next_epoch();
  changes_.clear();
  std::shared_ptr<Map> base;
  for (const auto& journal : journals_) {
    if (journal->whole_) continue;
    if (!base) {
      base = std::make_shared<Map>(std::move(map_));
      map_.clear();
    }
    journal->whole_ = base;
  }
}

// Detaching comes first, so the journal does not record its own undoing, while the others still
// do. The caller needs its own reference to the journal, as the map may drop the last one here.
void ObjectMap::restore(ObjectJournal& journal) {
  detach(journal);
  if (journal.whole_) {
    record_whole();
    // A base no other journal shares is taken as it is.
    if (journal.whole_.use_count() == 1) {
      map_ = std::move(*journal.whole_);
    } else {
      map_ = *journal.whole_;
    }
  }
  // Objects recorded one by one lie over the whole map, where there is one.
  for (auto& [id, value] : journal.before_) {
    touch(id);
    // Without a value the object did not exist at first, so it is removed.
    if (value) {
      map_.insert_or_assign(id, std::move(*value));
    } else {
      map_.erase(id);
    }
  }
  journal.before_.clear();
  journal.whole_.reset();
}

std::uint64_t ObjectMap::held_by(const ObjectJournal& journal) const {
  auto held = [&](const ObjectId& id, const Object& before) {
    std::uint64_t bytes = kEntryOverhead + object_footprint(before);
    // Stream data this map still holds is shared, not the journal's own.
    const Stream* stream = before.as_stream();
    if (!stream) return bytes;
    auto now = map_.find(id);
    const Stream* current = now == map_.end() ? nullptr : now->second.as_stream();
    // object_footprint has added the same owned_bytes, so this cannot fall below zero.
    if (current && current->data.same_as(stream->data)) bytes -= stream->data.owned_bytes();
    return bytes;
  };
  std::uint64_t total = 0;
  for (const auto& [id, before] : journal.before_) total += before ? held(id, *before) : kEntryOverhead;
  if (journal.whole_) {
    for (const auto& [id, before] : *journal.whole_) total += held(id, before);
  }
  return total;
}

}  // namespace parvela::engine
