/*
 * Tests that an ObjectJournal attached to an ObjectMap records enough to undo whatever is done to
 * the map. The usual path is to attach a journal, change the map, then pass the journal to
 * restore, which puts back the state seen at attaching and detaches that journal. A second journal
 * attached just before a restore records the restore itself, which is how redo works. Reading must
 * record nothing, and copies of a map must not write to its journals.
 */
#include "engine/syntax/object_map.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace parvela::engine {
namespace {

ObjectId id(std::uint64_t n) { return ObjectId{n, 0}; }

Dictionary dict_with(std::string_view key, Object value) {
  Dictionary d;
  d.set(key, std::move(value));
  return d;
}

// Objects 1 to 6 are dictionaries whose N is their own number, and object 7 is a two-byte stream.
// Calls build equal maps, so a test can compare against a fresh sample instead of keeping a copy.
ObjectMap sample() {
  ObjectMap m;
  for (std::uint64_t n = 1; n <= 6; ++n) m.emplace(id(n), Object::dictionary(dict_with("N", Object::integer(n))));
  m.emplace(id(7), Object::stream(Dictionary{}, Bytes{'a', 'b'}));
  return m;
}

// Every way of changing the map is recorded: the journal brings back the
// map as it was, and the journal attached while it does so brings the
// changed map back in turn.
TEST(ObjectJournal, EveryWayOfChangingTheMapIsPutBack) {
  using Change = std::function<void(ObjectMap&)>;
  // Each entry runs on its own fresh sample, and its name appears in the trace of a failure. A new
  // way of modifying the map needs an entry here.
  const std::vector<std::pair<std::string, Change>> changes = {
      {"operator[]", [](ObjectMap& m) { m[id(2)].dict_of_mut()->set("N", Object::integer(20)); }},
      {"operator[] adds", [](ObjectMap& m) { m[id(40)] = Object::integer(4); }},
      {"at", [](ObjectMap& m) { m.at(id(3)) = Object::null(); }},
      {"emplace", [](ObjectMap& m) { m.emplace(id(9), Object::integer(9)); }},
      {"emplace_hint", [](ObjectMap& m) { m.emplace_hint(m.end(), id(10), Object::integer(10)); }},
      {"insert_or_assign", [](ObjectMap& m) { m.insert_or_assign(id(1), Object::integer(-1)); }},
      {"erase by id", [](ObjectMap& m) { m.erase(id(4)); }},
      {"erase by iterator", [](ObjectMap& m) { m.erase(m.find(id(5))); }},
      {"erase a range", [](ObjectMap& m) { m.erase(m.lower_bound(id(2)), m.upper_bound(id(3))); }},
      {"erase_if", [](ObjectMap& m) { erase_if(m, [](const auto& e) { return e.first.id % 2 == 0; }); }},
      {"found and changed", [](ObjectMap& m) { m.find(id(6))->second = Object::integer(66); }},
      {"stream data", [](ObjectMap& m) { m[id(7)].as_stream_mut()->data = Bytes{'z'}; }},
      {"walked for change",
       [](ObjectMap& m) {
         // mutable_entries is the walk that allows writing; a plain range-for over the map only
         // reads.
         for (auto& [key, value] : m.mutable_entries()) value = Object::integer(static_cast<std::int64_t>(key.id));
       }},
      {"cleared", [](ObjectMap& m) { m.clear(); }},
      {"replaced by a copy", [](ObjectMap& m) { m = ObjectMap{{id(1), Object::integer(1)}}; }},
      {"replaced, then changed",
       [](ObjectMap& m) {
         m[id(1)] = Object::integer(100);
         ObjectMap other = m;
         other.erase(id(2));
         // The assigned map has no journal of its own, so the target must keep its journal through
         // the assignment or the next two changes would go unrecorded. Object 1 goes from its
         // dictionary to 100 to erased, and undo must bring back the dictionary, not 100.
         m = std::move(other);
         m[id(3)] = Object::integer(300);
         m.erase(id(1));
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    ObjectMap live = sample();
    const ObjectMap original = sample();
    auto undo = std::make_shared<ObjectJournal>();
    live.attach(undo);
    change(live);
    // A later change of the same objects keeps their first value.
    for (auto& [key, value] : live.mutable_entries()) value = Object::integer(-7);
    // Taken before the redo journal is attached, as the state that redo must reach.
    const ObjectMap changed = live;
    auto redo = std::make_shared<ObjectJournal>();
    // Must come before the restore: the redo journal learns the changed values only by recording
    // them as undo overwrites them.
    live.attach(redo);
    live.restore(*undo);
    EXPECT_EQ(live, original);
    EXPECT_FALSE(live.is_attached(*undo));
    live.restore(*redo);
    EXPECT_EQ(live, changed);
  }
}

TEST(ObjectJournal, ReadingRecordsNothingAndAChangeRecordsItsObjectOnly) {
  ObjectMap live = sample();
  auto journal = std::make_shared<ObjectJournal>();
  live.attach(journal);
  std::size_t seen = 0;
  for (const auto& entry : live) seen += entry.second.is_null() ? 0 : 1;
  EXPECT_EQ(seen, 7u);
  EXPECT_NE(live.find(id(3)), live.end());
  // Asks the iterator for its key rather than using ->, the access through which the change table
  // above writes to an object.
  EXPECT_EQ(live.find(id(3)).key(), id(3));
  EXPECT_TRUE(live.contains(id(4)));
  // The const at is a pure read; the non-const one hands out a reference that can be assigned
  // through.
  EXPECT_EQ(std::as_const(live).at(id(5)).dict_get("N")->as_integer(), 5);
  live.emplace(id(1), Object::integer(0));  // present already: nothing changes
  EXPECT_TRUE(journal->empty());
  live[id(2)].dict_of_mut()->set("M", Object::integer(1));
  EXPECT_EQ(journal->size(), 1u);
}

// Two journals attached at different times (the tops of the undo and the
// redo stack) each keep the value their own start saw.
TEST(ObjectJournal, JournalsAttachedAtDifferentTimesKeepTheirOwnStart) {
  ObjectMap live = sample();
  const ObjectMap at_first = live;
  auto first = std::make_shared<ObjectJournal>();
  live.attach(first);
  live[id(1)] = Object::integer(10);
  const ObjectMap at_second = live;
  auto second = std::make_shared<ObjectJournal>();
  live.attach(second);
  // Object 1 now has a different starting value in each journal: its dictionary in the first, 10
  // in the second.
  live[id(1)] = Object::integer(11);
  live[id(2)] = Object::integer(12);
  // Replacing the whole map must keep both journals attached and record the objects that vanish, 3
  // to 7 among them.
  live = ObjectMap{};
  // Newest first, as an undo stack is popped: the second journal leads back to the state in which
  // object 1 is 10, and the first goes on from there.
  live.restore(*second);
  EXPECT_EQ(live, at_second);
  live.restore(*first);
  EXPECT_EQ(live, at_first);
}

TEST(ObjectJournal, MovedMapKeepsRecordingAndCopiesDoNot) {
  ObjectMap live = sample();
  auto journal = std::make_shared<ObjectJournal>();
  live.attach(journal);
  ObjectMap copy = live;
  copy[id(1)] = Object::integer(1);
  EXPECT_TRUE(journal->empty());
  ObjectMap moved = std::move(live);
  moved[id(2)] = Object::integer(2);
  // One entry, for object 2: the move carried the journal along, and the change to object 1 in the
  // copy left no trace.
  EXPECT_EQ(journal->size(), 1u);
  moved.restore(*journal);
  EXPECT_EQ(moved, sample());
}

// What a journal holds is what changed: stream data the map still shares
// is not counted, data the map no longer holds is.
TEST(ObjectJournal, FootprintCountsReplacedStreamDataOnly) {
  ObjectMap live;
  live.emplace(id(1), Object::stream(Dictionary{}, Bytes(100'000, 'x')));
  auto journal = std::make_shared<ObjectJournal>();
  live.attach(journal);
  // Changing only the dictionary records the old stream, but its 100,000 bytes are still shared
  // with the map, so they must not count.
  live[id(1)].as_stream_mut()->dict.set("Length", Object::integer(100'000));
  const std::uint64_t shared = live.held_by(*journal);
  EXPECT_LT(shared, 4'096u);
  // Now the map has let go of the old data and the journal alone keeps it, so its full size
  // counts.
  live[id(1)].as_stream_mut()->data = Bytes(10, 'y');
  EXPECT_GE(live.held_by(*journal), 100'000u);
}

}  // namespace
}  // namespace parvela::engine
