// The in-memory form of one PDF value.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/syntax/error.h"
#include "engine/syntax/object_id.h"

namespace parvela::engine {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

inline ByteSpan as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(ByteSpan b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

class Object;

// Bytes shared by whoever reads them: `owner` keeps `bytes` valid.
struct SharedBytes {
  std::shared_ptr<const void> owner;
  ByteSpan bytes;
};

// Where output made piece by piece goes; the first failure ends the output.
using ByteSink = std::function<Result<void>(ByteSpan)>;

// A dictionary key in 8 bytes, where a std::string takes 32: a document
// holds several keys a page. Keys of up to 7 bytes are kept in place, the
// common longer names of the format as a pointer to a shared constant, any
// other in an allocation of its own. It reads as a std::string_view.
class DictKey {
 public:
  DictKey() noexcept;
  DictKey(std::string_view text);  // NOLINT: keys are written as text
  DictKey(const char* text) : DictKey(std::string_view(text)) {}  // NOLINT
  DictKey(const std::string& text) : DictKey(std::string_view(text)) {}  // NOLINT
  DictKey(const DictKey& other);
  DictKey(DictKey&& other) noexcept;
  DictKey& operator=(const DictKey& other);
  DictKey& operator=(DictKey&& other) noexcept;
  ~DictKey();

  std::string_view view() const noexcept;
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return view().empty(); }
  const char* data() const noexcept { return view().data(); }
  char operator[](std::size_t i) const noexcept { return view()[i]; }
  bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }

  friend bool operator==(const DictKey& a, std::string_view b) noexcept { return a.view() == b; }
  friend auto operator<=>(const DictKey& a, std::string_view b) noexcept { return a.view() <=> b; }

 private:
  // The low two bits tell the form: 1 in place (the first byte also holds
  // the length, the next seven the bytes), 0 a pointer to a shared
  // std::string_view, 2 a pointer to an owned block (length, then bytes).
  std::uintptr_t word_;
  void release() noexcept;
};
static_assert(sizeof(DictKey) == 8);

// Key/value pairs kept sorted by the unsigned byte order of the keys, so
// iteration (and therefore writing) never depends on the source file's order.
// A flat sorted vector: PDF dictionaries are small and read far more often
// than they change.
class Dictionary {
 public:
  using Entry = std::pair<DictKey, Object>;

  Dictionary();
  Dictionary(const Dictionary&);
  Dictionary(Dictionary&&) noexcept;
  Dictionary& operator=(const Dictionary&);
  Dictionary& operator=(Dictionary&&) noexcept;
  ~Dictionary();

  // From entries in any order; of two equal keys the later one stands, as
  // when they are set one by one. Sized to what it holds.
  static Dictionary from_entries(std::vector<Entry> entries);

  // The value under `key`, or nullptr.
  const Object* get(std::string_view key) const;
  Object* get_mut(std::string_view key);
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  // Inserts or replaces.
  void set(DictKey key, Object value);
  // Returns true when the key was present.
  bool erase(std::string_view key);
  // Gives back the room of erased entries.
  void shrink_to_fit() { entries_.shrink_to_fit(); }

  std::size_t size() const;
  bool empty() const;
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;
  std::vector<Entry>::iterator begin();
  std::vector<Entry>::iterator end();

  bool operator==(const Dictionary&) const;

 private:
  std::vector<Entry> entries_;
};

using Array = std::vector<Object>;

// What one document may inflate in all, and any stream of it compared with
// its stored size: decompression bombs end at these with an error on the
// stream that reaches them, and everything else of the document stays usable.
inline constexpr std::uint64_t kMaxDocumentDecodedBytes = std::uint64_t{4} << 30;
inline constexpr std::uint64_t kMaxDecodeRatio = 1024;
// Below this a stream may decode to any ratio: tiny streams of one repeated
// byte (blank images, padding) legitimately inflate thousands of times.
inline constexpr std::uint64_t kFreeDecodedBytes = std::uint64_t{32} << 20;

class StreamData;

// Decoded data of stored streams that a document keeps at most; beyond it
// the least recently decoded are dropped, to be decoded again when read.
inline constexpr std::uint64_t kDecodedCacheBytes = std::uint64_t{64} << 20;

// The decoding budget of one document, shared by all its streams, and the
// cache of their decoded data.
struct DecodeBudget {
  DecodeBudget();
  ~DecodeBudget();
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  std::uint64_t max_total = kMaxDocumentDecodedBytes;
  std::uint64_t max_ratio = kMaxDecodeRatio;
  std::atomic<std::uint64_t> used{0};
  // What the cache keeps before it drops data; set before the first read.
  std::uint64_t cache_limit = kDecodedCacheBytes;

  // Decoded bytes the cache holds now, and of how many streams. Data a
  // reader still holds outlives its dropping, but is counted no more.
  std::uint64_t cached_bytes() const;
  std::size_t cached_streams() const;

 private:
  friend class StreamData;
  struct Cache;
  std::unique_ptr<Cache> cache_;
};

// Bytes of a stream held by their reader: valid while this lives, even when
// the document's cache drops the stream's data meanwhile. Views of it are
// taken from a named value only, never from a temporary, so that no view
// outlives what keeps it valid.
class HeldBytes {
 public:
  HeldBytes() = default;
  HeldBytes(std::shared_ptr<const void> owner, ByteSpan bytes) : owner_(std::move(owner)), bytes_(bytes) {}

  ByteSpan span() const& { return bytes_; }
  ByteSpan span() const&& = delete;
  operator ByteSpan() const& { return bytes_; }  // NOLINT
  operator ByteSpan() const&& = delete;
  const std::uint8_t* data() const& { return bytes_.data(); }
  const std::uint8_t* data() const&& = delete;
  ByteSpan::iterator begin() const& { return bytes_.begin(); }
  ByteSpan::iterator begin() const&& = delete;
  ByteSpan::iterator end() const& { return bytes_.end(); }
  ByteSpan::iterator end() const&& = delete;
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
  Bytes copy() const { return Bytes(bytes_.begin(), bytes_.end()); }

 private:
  std::shared_ptr<const void> owner_;
  ByteSpan bytes_;
};

// A stream's data. Data read from a file stays as stored, a view of the
// file's bytes, until something first reads it: then it is decoded (within
// the document's decoding budget) and kept in the document's cache, which
// may drop it again; the next read decodes it anew, to the same bytes.
// Data set in memory is never dropped. Copies share both the stored view
// and the decoded result, so copying a document copies no data.
class StreamData {
 public:
  StreamData() = default;
  StreamData(Bytes plain);  // NOLINT: plain bytes are the common case
  StreamData& operator=(Bytes plain);

  // Stored bytes still to decode through `filters` (the Filter, DecodeParms
  // and DP entries the stream's dictionary no longer shows; empty when
  // nothing is decoded). `owner` keeps `stored` alive; without one the bytes
  // are copied.
  static StreamData deferred(std::shared_ptr<const void> owner, ByteSpan stored, Dictionary filters,
                             std::shared_ptr<DecodeBudget> budget, ObjectId id = {});

  // The data as the engine sees it, decoded when not held already; stored
  // bytes that need no decoding are not copied. Empty when decoding failed;
  // error() says why.
  HeldBytes read() const;
  Bytes copy() const { return read().copy(); }
  std::size_t size() const { return read().size(); }
  bool empty() const { return size() == 0; }

  // Still the bytes the file stored, with filter entries to put back when
  // they are written as stored. Null when the data was set in memory or
  // nothing was taken off the dictionary.
  const Dictionary* stored_filters() const;
  // The stored bytes (valid while this data lives); empty for data set in
  // memory.
  ByteSpan stored() const;
  // Why the first read found no data: a decoding limit or damaged data.
  const PdfError* error() const;
  const std::shared_ptr<DecodeBudget>& budget() const;
  // Bytes this data keeps in memory of its own: data set in memory. Data
  // still in the file, or decoded into the document's bounded cache, counts
  // nothing.
  std::uint64_t owned_bytes() const;
  // The same data object, not merely equal bytes: one is a copy of the
  // other.
  bool same_as(const StreamData& other) const { return state_ == other.state_; }

  bool operator==(const StreamData&) const;

 private:
  friend struct DecodeBudget;
  struct State;
  // Counts fresh data in its document's cache and drops the oldest past
  // the limit.
  static void admit(DecodeBudget& budget, const std::shared_ptr<const State>& state, std::uint64_t bytes);
  std::shared_ptr<const State> state_;
};

struct Stream {
  Dictionary dict;
  StreamData data;
  bool operator==(const Stream&) const;
};

enum class ObjectKind : std::uint8_t {
  Null,
  Boolean,
  Integer,
  Real,
  String,
  Name,
  Array,
  Dictionary,
  Stream,
  Reference,
};

// Tags that make String and Name distinct alternatives of the variant.
struct StringValue {
  std::string bytes;
  bool operator==(const StringValue&) const = default;
};
struct NameValue {
  std::string bytes;
  bool operator==(const NameValue&) const = default;
};

class Object {
 public:
  Object();
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  static Object null() { return Object(); }
  static Object boolean(bool v);
  static Object integer(std::int64_t v);
  static Object real(double v);
  static Object string(std::string bytes);
  static Object name(std::string bytes);
  static Object array(Array items);
  static Object dictionary(Dictionary dict);
  static Object stream(Dictionary dict, Bytes data);
  static Object reference(ObjectId id);

  ObjectKind kind() const;
  // Lower-case kind name for messages ("dictionary", "integer", ...).
  const char* type_name() const;

  bool is_null() const { return kind() == ObjectKind::Null; }
  bool is_number() const { return kind() == ObjectKind::Integer || kind() == ObjectKind::Real; }

  std::optional<bool> as_bool() const;
  std::optional<std::int64_t> as_integer() const;
  // Integer or Real, as a double.
  std::optional<double> as_number() const;
  // The bytes of a String.
  const std::string* as_string() const;
  // The bytes of a Name (without the solidus).
  const std::string* as_name() const;
  const Array* as_array() const;
  Array* as_array_mut();
  // A Dictionary's entries (not a stream's; see dict_of).
  const Dictionary* as_dictionary() const;
  Dictionary* as_dictionary_mut();
  const Stream* as_stream() const;
  Stream* as_stream_mut();
  std::optional<ObjectId> as_reference() const;

  // The dictionary of a Dictionary, or of a Stream.
  const Dictionary* dict_of() const;
  Dictionary* dict_of_mut();

  // The value under `key` of a Dictionary or of a Stream's dictionary.
  const Object* dict_get(std::string_view key) const;
  // The bytes of that value when it is a Name (references are not followed).
  std::optional<std::string_view> dict_get_name(std::string_view key) const;

  bool operator==(const Object&) const;

  // The process-wide Null that lookups hand out when they find nothing.
  static const Object& null_ref();

 private:
  // Alternatives in the order of ObjectKind.
  using Variant = std::variant<std::monostate, bool, std::int64_t, double, StringValue, NameValue, Array,
                               Dictionary, Stream, ObjectId>;
  explicit Object(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

}  // namespace parvela::engine
