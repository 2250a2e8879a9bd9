// The objects of a document by number and generation, and the journals that
// keep what an edit changed, so that an undo step costs what the edit
// touched instead of a copy of the whole document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/syntax/object.h"

namespace parvela::engine {

class ObjectMap;

// The objects of a map as they were when the journal was attached to it:
// the first value each object had since then (none for an object added
// since), and, once the whole map was replaced at a stroke, the map as it
// was then beneath those. Restoring the journal gives that state back.
class ObjectJournal {
 public:
  // Objects recorded one by one.
  std::size_t size() const { return before_.size(); }
  bool empty() const { return before_.empty() && !whole_; }

 private:
  friend class ObjectMap;
  std::map<ObjectId, std::optional<Object>> before_;
  // Shared by every journal that was attached when the map was replaced.
  std::shared_ptr<std::map<ObjectId, Object>> whole_;
};

// An ordered map of the objects, with the map's own interface. Every way of
// changing an object goes through it, so that the journals attached first
// record the value it replaces: assignment through operator[], insertion
// and erasure, a found object reached through a changeable iterator, and
// the whole map replaced. Walking the map with begin()/end() only reads;
// mutable_entries() walks it for change, recording each object reached.
class ObjectMap {
 public:
  using Map = std::map<ObjectId, Object>;
  using key_type = ObjectId;
  using mapped_type = Object;
  using value_type = Map::value_type;
  using size_type = std::size_t;
  using const_iterator = Map::const_iterator;
  using const_reverse_iterator = Map::const_reverse_iterator;

  // An iterator that records the object it reaches before handing it out:
  // whoever holds one may change the object.
  class iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = Map::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = value_type*;
    using reference = value_type&;

    iterator() = default;
    reference operator*() const {
      owner_->touch(it_->first);
      return *it_;
    }
    pointer operator->() const { return &**this; }
    iterator& operator++() {
      ++it_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++it_;
      return old;
    }
    iterator& operator--() {
      --it_;
      return *this;
    }
    iterator operator--(int) {
      iterator old = *this;
      --it_;
      return old;
    }
    // The key alone, read without recording the object.
    const ObjectId& key() const { return it_->first; }
    operator const_iterator() const { return it_; }  // NOLINT: as the map's own iterators convert
    friend bool operator==(const iterator& a, const iterator& b) { return a.it_ == b.it_; }
    friend bool operator==(const iterator& a, const const_iterator& b) { return a.it_ == b; }

   private:
    friend class ObjectMap;
    iterator(ObjectMap* owner, Map::iterator it) : owner_(owner), it_(it) {}
    ObjectMap* owner_ = nullptr;
    Map::iterator it_;
  };

  // The whole map walked for change.
  struct MutableRange {
    iterator first;
    iterator last;
    iterator begin() const { return first; }
    iterator end() const { return last; }
  };

  ObjectMap() = default;
  // A copy holds the objects alone: journals record the map they were
  // attached to, never its copies.
  ObjectMap(const ObjectMap& other) : map_(other.map_) {}
  // A moved map takes its journals along: a document handed from one owner
  // to another keeps recording.
  ObjectMap(ObjectMap&& other) noexcept;
  ObjectMap(std::initializer_list<value_type> items) : map_(items) {}
  // Replacing the contents records the whole map in the journals attached;
  // a moved map's journals are attached here too.
  ObjectMap& operator=(const ObjectMap& other);
  ObjectMap& operator=(ObjectMap&& other) noexcept;
  ~ObjectMap() = default;

  bool empty() const { return map_.empty(); }
  size_type size() const { return map_.size(); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  const_iterator cbegin() const { return map_.cbegin(); }
  const_iterator cend() const { return map_.cend(); }
  const_reverse_iterator rbegin() const { return map_.rbegin(); }
  const_reverse_iterator rend() const { return map_.rend(); }
  MutableRange mutable_entries() { return {iterator(this, map_.begin()), iterator(this, map_.end())}; }

  const_iterator find(const ObjectId& id) const { return map_.find(id); }
  iterator find(const ObjectId& id) { return iterator(this, map_.find(id)); }
  const_iterator lower_bound(const ObjectId& id) const { return map_.lower_bound(id); }
  iterator lower_bound(const ObjectId& id) { return iterator(this, map_.lower_bound(id)); }
  const_iterator upper_bound(const ObjectId& id) const { return map_.upper_bound(id); }
  iterator upper_bound(const ObjectId& id) { return iterator(this, map_.upper_bound(id)); }
  bool contains(const ObjectId& id) const { return map_.contains(id); }
  size_type count(const ObjectId& id) const { return map_.count(id); }
  const Object& at(const ObjectId& id) const { return map_.at(id); }
  Object& at(const ObjectId& id) {
    touch(id);
    return map_.at(id);
  }
  Object& operator[](const ObjectId& id) {
    touch(id);
    return map_[id];
  }

  template <class... Args>
  std::pair<iterator, bool> emplace(const ObjectId& id, Args&&... args) {
    auto [it, added] = map_.try_emplace(id, std::forward<Args>(args)...);
    if (added) note_added(id);
    return {iterator(this, it), added};
  }
  template <class... Args>
  std::pair<iterator, bool> try_emplace(const ObjectId& id, Args&&... args) {
    return emplace(id, std::forward<Args>(args)...);
  }
  template <class... Args>
  iterator emplace_hint(const_iterator hint, const ObjectId& id, Args&&... args) {
    const std::size_t before = map_.size();
    auto it = map_.try_emplace(hint, id, std::forward<Args>(args)...);
    if (map_.size() != before) note_added(id);
    return iterator(this, it);
  }
  std::pair<iterator, bool> insert(value_type item) { return emplace(item.first, std::move(item.second)); }
  template <class V>
  std::pair<iterator, bool> insert_or_assign(const ObjectId& id, V&& value) {
    touch(id);
    auto [it, added] = map_.insert_or_assign(id, std::forward<V>(value));
    return {iterator(this, it), added};
  }
  size_type erase(const ObjectId& id);
  iterator erase(const_iterator position);
  iterator erase(iterator position) { return erase(const_iterator(position)); }
  iterator erase(const_iterator first, const_iterator last);
  // Erases the objects `pred` holds true of (given the map's entries).
  template <class Pred>
  size_type erase_if(Pred pred) {
    size_type erased = 0;
    for (auto it = map_.begin(); it != map_.end();) {
      if (pred(std::as_const(*it))) {
        touch(it->first);
        it = map_.erase(it);
        ++erased;
      } else {
        ++it;
      }
    }
    return erased;
  }
  void clear();

  bool operator==(const ObjectMap& other) const { return map_ == other.map_; }

  // Where the log of changed objects stands; see changed_since.
  struct ChangeMark {
    std::uint64_t epoch = 0;
    std::size_t position = 0;
  };
  ChangeMark change_mark() const { return {epoch_, changes_.size()}; }
  // The objects reached for change since `mark` (some more than once, and
  // some perhaps left as they were), or nothing when that can no longer be
  // told: the log was cut short, or the whole map was replaced.
  std::optional<std::span<const ObjectId>> changed_since(ChangeMark mark) const;

  // Starts recording into `journal`, which must be empty.
  void attach(std::shared_ptr<ObjectJournal> journal);
  // Stops recording into `journal`; it keeps what it holds.
  void detach(const ObjectJournal& journal);
  bool is_attached(const ObjectJournal& journal) const;
  // Puts back the objects as `journal` holds them (detaching it first),
  // recording what that replaces in the journals still attached. The
  // journal is spent.
  void restore(ObjectJournal& journal);
  // An estimate of the memory `journal` holds beyond what this map shares
  // with it: the objects it recorded, and stream data of theirs set in
  // memory that this map no longer holds.
  std::uint64_t held_by(const ObjectJournal& journal) const;

 private:
  // Records `id`'s present value (or its absence) in each attached journal
  // that has none for it yet: the caller is about to change it.
  void touch(const ObjectId& id) {
    log_change(id);
    if (!journals_.empty()) record(id);
  }
  void log_change(const ObjectId& id);
  void record(const ObjectId& id);
  // After `id` was added where there was none.
  void note_added(const ObjectId& id);
  // Hands the whole map to the journals that do not hold it yet: the
  // caller is about to replace it. Leaves the map empty when any took it.
  void record_whole();

  Map map_;
  std::vector<std::shared_ptr<ObjectJournal>> journals_;
  // Whoever caches what it read of the map (the page list) checks the
  // objects changed since. A new epoch starts with each map, each
  // replacement of its contents and each time the log is cut.
  std::uint64_t epoch_ = next_epoch();
  std::vector<ObjectId> changes_;
  static std::uint64_t next_epoch();
};

template <class Pred>
ObjectMap::size_type erase_if(ObjectMap& map, Pred pred) {
  return map.erase_if(std::move(pred));
}

// An estimate of the memory one object takes, with the stream data it
// holds in memory (data still in the file, or decoded into the document's
// bounded cache, is not counted).
std::uint64_t object_footprint(const Object& object);
std::uint64_t dictionary_footprint(const Dictionary& dict);

}  // namespace parvela::engine
