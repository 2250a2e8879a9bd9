#include "engine/syntax/object.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "engine/syntax/filters.h"
#include "engine/syntax/parser.h"

namespace parvela::engine {

namespace {

// Unsigned byte order, a prefix sorting first.
bool key_less(std::string_view a, std::string_view b) {
  return a.compare(b) < 0;  // char_traits<char> compares as unsigned char
}

// Dictionaries up to this many entries are put in key order by insertion.
constexpr std::size_t kInsertionSortedEntries = 16;

}  // namespace

namespace {

static_assert(std::endian::native == std::endian::little, "DictKey keeps its in-place form in the low byte");

constexpr std::uintptr_t kKeyForm = 3;
constexpr std::uintptr_t kKeyInPlace = 1;
constexpr std::uintptr_t kKeyShared = 0;
constexpr std::uintptr_t kKeyOwned = 2;
constexpr std::size_t kKeyInPlaceBytes = 7;

// Names of eight bytes or more that documents use as keys again and again.
constexpr std::array kCommonKeyList = std::to_array<std::string_view>({
    "AcroForm", "Alternate", "AntiAlias", "AvgWidth", "Background", "BaseEncoding", "BaseFont", "BaseState",
    "BitsPerComponent", "BitsPerCoordinate", "BitsPerFlag", "BitsPerSample", "BlackIs1", "BlackPoint", "BleedBox",
    "ByteRange", "CIDSystemInfo", "CIDToGIDMap", "CalcOrder", "CapHeight", "CharProcs", "ClassMap", "ColorSpace",
    "ColorTransform", "Colorants", "Components", "ContactInfo", "Contents", "CreationDate", "DecodeParms",
    "DescendantFonts", "Differences", "EarlyChange", "EmbeddedFile", "EmbeddedFiles", "EncodedByteAlign",
    "Encoding", "EncryptMetadata", "EndOfBlock", "EndOfLine", "Extensions", "ExtGState", "FirstChar", "FontBBox",
    "FontDescriptor", "FontFamily", "FontFile", "FontFile2", "FontFile3", "FontMatrix", "FontName", "FontStretch",
    "FontWeight", "FormType", "FunctionType", "Functions", "Highlight", "ImageMask", "Interpolate", "ItalicAngle",
    "JavaScript", "Keywords", "LastChar", "LastModified", "Linearized", "Location", "MarkInfo", "MaxWidth",
    "MediaBox", "Metadata", "MissingWidth", "NeedAppearances", "OCProperties", "OpenAction", "Ordering",
    "OutputCondition", "OutputConditionIdentifier", "OutputIntents", "PageLabels", "PageLayout", "PageMode",
    "PaintType", "ParentTree", "ParentTreeNextKey", "PatternType", "PieceInfo", "Predictor", "Producer",
    "Properties", "QuadPoints", "Reference", "Registry", "RegistryName", "Resources", "SMaskInData",
    "ShadingType", "SigFlags", "StructParent", "StructParents", "StructTreeRoot", "SubFilter", "Supplement",
    "TilingType", "ToUnicode", "TransformMethod", "TransformParams", "ViewerPreferences", "WhitePoint"});

constexpr auto sorted_common_keys() {
  auto keys = kCommonKeyList;
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Sorted; only names too long to be kept in place.
constexpr auto kCommonKeys = sorted_common_keys();
static_assert(std::all_of(kCommonKeys.begin(), kCommonKeys.end(),
                          [](std::string_view k) { return k.size() > kKeyInPlaceBytes; }));
static_assert(std::adjacent_find(kCommonKeys.begin(), kCommonKeys.end()) == kCommonKeys.end());

const std::string_view* common_key(std::string_view text) {
  const auto it = std::lower_bound(kCommonKeys.begin(), kCommonKeys.end(), text);
  return it != kCommonKeys.end() && *it == text ? &*it : nullptr;
}

// An owned key: its length, then its bytes.
std::uintptr_t own_key(std::string_view text) {
  void* block = ::operator new(sizeof(std::size_t) + text.size());
  const std::size_t n = text.size();
  std::memcpy(block, &n, sizeof n);
  std::memcpy(static_cast<char*>(block) + sizeof n, text.data(), n);
  return reinterpret_cast<std::uintptr_t>(block) | kKeyOwned;
}

}  // namespace

DictKey::DictKey() noexcept : word_(kKeyInPlace) {}

DictKey::DictKey(std::string_view text) {
  if (text.size() <= kKeyInPlaceBytes) {
    word_ = kKeyInPlace | (text.size() << 2);
    std::memcpy(reinterpret_cast<char*>(&word_) + 1, text.data(), text.size());
  } else if (const std::string_view* shared = common_key(text)) {
    word_ = reinterpret_cast<std::uintptr_t>(shared) | kKeyShared;
  } else {
    word_ = own_key(text);
  }
}

DictKey::DictKey(const DictKey& other) : word_(other.word_) {
  if ((word_ & kKeyForm) == kKeyOwned) word_ = own_key(other.view());
}

DictKey::DictKey(DictKey&& other) noexcept : word_(other.word_) { other.word_ = kKeyInPlace; }

DictKey& DictKey::operator=(const DictKey& other) {
  if (this != &other) *this = DictKey(other);
  return *this;
}

DictKey& DictKey::operator=(DictKey&& other) noexcept {
  if (this != &other) {
    release();
    word_ = other.word_;
    other.word_ = kKeyInPlace;
  }
  return *this;
}

DictKey::~DictKey() { release(); }

void DictKey::release() noexcept {
  if ((word_ & kKeyForm) == kKeyOwned) ::operator delete(reinterpret_cast<void*>(word_ & ~kKeyForm));
  word_ = kKeyInPlace;
}

std::string_view DictKey::view() const noexcept {
  switch (word_ & kKeyForm) {
    case kKeyInPlace:
      return {reinterpret_cast<const char*>(&word_) + 1, (word_ & 0xFF) >> 2};
    case kKeyShared:
      return *reinterpret_cast<const std::string_view*>(word_);
    default: {
      const auto* block = reinterpret_cast<const char*>(word_ & ~kKeyForm);
      std::size_t n = 0;
      std::memcpy(&n, block, sizeof n);
      return {block + sizeof n, n};
    }
  }
}

Dictionary::Dictionary() = default;
Dictionary::Dictionary(const Dictionary&) = default;
Dictionary::Dictionary(Dictionary&&) noexcept = default;
Dictionary& Dictionary::operator=(const Dictionary&) = default;
Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;
Dictionary::~Dictionary() = default;

const Object* Dictionary::get(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return key_less(e.first, k); });
  if (it == entries_.end() || it->first != key) return nullptr;
  return &it->second;
}

Object* Dictionary::get_mut(std::string_view key) {
  return const_cast<Object*>(std::as_const(*this).get(key));
}

void Dictionary::set(DictKey key, Object value) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return key_less(e.first, k); });
  if (it != entries_.end() && it->first == key) {
    it->second = std::move(value);
    return;
  }
  entries_.emplace(it, std::move(key), std::move(value));
}

bool Dictionary::erase(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return key_less(e.first, k); });
  if (it == entries_.end() || it->first != key) return false;
  entries_.erase(it);
  return true;
}

std::size_t Dictionary::size() const { return entries_.size(); }
bool Dictionary::empty() const { return entries_.empty(); }
std::vector<Dictionary::Entry>::const_iterator Dictionary::begin() const { return entries_.begin(); }
std::vector<Dictionary::Entry>::const_iterator Dictionary::end() const { return entries_.end(); }
std::vector<Dictionary::Entry>::iterator Dictionary::begin() { return entries_.begin(); }
std::vector<Dictionary::Entry>::iterator Dictionary::end() { return entries_.end(); }
bool Dictionary::operator==(const Dictionary& o) const { return entries_ == o.entries_; }

bool Stream::operator==(const Stream& o) const { return dict == o.dict && data == o.data; }

Dictionary Dictionary::from_entries(std::vector<Entry> entries) {
  const auto less = [](const Entry& a, const Entry& b) { return key_less(a.first, b.first); };
  if (entries.size() <= kInsertionSortedEntries) {
    // The dictionaries of a file are mostly this small: sorted in place, as
    // stably, without the buffer a merge sort takes.
    for (std::size_t i = 1; i < entries.size(); ++i) {
      if (!less(entries[i], entries[i - 1])) continue;
      Entry moving = std::move(entries[i]);
      std::size_t j = i;
      for (; j > 0 && less(moving, entries[j - 1]); --j) entries[j] = std::move(entries[j - 1]);
      entries[j] = std::move(moving);
    }
  } else {
    std::stable_sort(entries.begin(), entries.end(), less);
  }
  Dictionary dict;
  dict.entries_.reserve(entries.size());
  for (Entry& e : entries) {
    if (!dict.entries_.empty() && dict.entries_.back().first == e.first) {
      dict.entries_.back().second = std::move(e.second);
    } else {
      dict.entries_.push_back(std::move(e));
    }
  }
  if (dict.entries_.size() < entries.size()) dict.entries_.shrink_to_fit();
  return dict;
}

// One per stream of a document, so kept small: the rare decoding error
// lives apart, and the lock that guards the decoded data is one of a shared
// set (decode_lock).
struct StreamData::State {
  // Set for data still as stored (it keeps `stored` alive); data set in
  // memory lives in `decoded` from the start.
  std::shared_ptr<const void> owner;
  ByteSpan stored;
  // Null when nothing is decoded. Shared, and for the common lone Flate
  // filter one for the whole process: most streams carry the same entry.
  std::shared_ptr<const Dictionary> filters;
  std::shared_ptr<DecodeBudget> budget;
  // Guarded by decode_lock(this). Null for stored data not decoded yet, or
  // dropped by the cache.
  mutable std::shared_ptr<const Bytes> decoded;
  mutable std::unique_ptr<PdfError> error;
  // The stream's object number and generation, for messages (an ObjectId
  // would take a padded 16 bytes).
  std::uint64_t number = 0;
  std::uint16_t gen = 0;
  // The first decoding succeeded and was charged to the budget; decoding
  // again after the cache dropped the data charges nothing.
  mutable bool charged = false;
  // Read again since the cache last looked: it gets a second chance.
  mutable std::atomic<bool> referenced{false};

  bool deferred() const { return owner != nullptr; }
  // Decoded data the cache may drop: it can be decoded again from `stored`.
  bool evictable() const { return deferred() && filters && budget != nullptr; }
  void decode() const;
};

// The cache of one document's decoded stream data: streams in the order
// they were decoded, oldest first. Past the limit the oldest are dropped,
// except those read again since they were last looked at, which go to the
// back once (a second chance). Dropping only lets go of the cache's
// reference: a reader's HeldBytes keeps the bytes it holds.
struct DecodeBudget::Cache {
  struct Entry {
    std::weak_ptr<const StreamData::State> state;
    std::uint64_t bytes = 0;
  };
  mutable std::mutex mutex;
  std::deque<Entry> order;
  std::uint64_t held = 0;
};

DecodeBudget::DecodeBudget() : cache_(std::make_unique<Cache>()) {}
DecodeBudget::~DecodeBudget() = default;

std::uint64_t DecodeBudget::cached_bytes() const {
  std::lock_guard lock(cache_->mutex);
  return cache_->held;
}

std::size_t DecodeBudget::cached_streams() const {
  std::lock_guard lock(cache_->mutex);
  return cache_->order.size();
}

namespace {

// The locks that guard the decoded data of streams, picked by address: a
// mutex per stream would weigh more than most streams' other state. A
// decoding holds one of these and no other lock.
constexpr std::size_t kDecodeLocks = 64;

std::mutex& decode_lock(const void* state) {
  static std::array<std::mutex, kDecodeLocks> locks;
  const auto at = reinterpret_cast<std::uintptr_t>(state);
  return locks[(at >> 4) % kDecodeLocks];
}

// The filter entries of a stream, shared with every other stream whose
// entries are the lone /Filter /FlateDecode.
std::shared_ptr<const Dictionary> shared_filters(Dictionary filters) {
  static const std::shared_ptr<const Dictionary> flate = [] {
    Dictionary d;
    d.set("Filter", Object::name("FlateDecode"));
    return std::make_shared<const Dictionary>(std::move(d));
  }();
  if (filters == *flate) return flate;
  return std::make_shared<const Dictionary>(std::move(filters));
}

std::uint64_t ratio_limit(std::uint64_t stored, std::uint64_t ratio) {
  std::uint64_t limit = 0;
  if (__builtin_mul_overflow(stored, ratio, &limit)) return UINT64_MAX;
  return std::max(limit, kFreeDecodedBytes);
}

}  // namespace

// The most this stream may decode to is the least of the per-step limit, its
// ratio allowance and what is left of the document's budget; a stream that
// goes beyond is refused by name, and what it decoded so far is dropped.
// Decoding again what the cache dropped gives the same bytes: the limits
// only widen, and the budget was charged the first time.
void StreamData::State::decode() const {
  if (!filters) {
    decoded = std::make_shared<const Bytes>(stored.begin(), stored.end());
    return;
  }
  const std::uint64_t ratio = budget ? budget->max_ratio : kMaxDecodeRatio;
  std::uint64_t limit = std::min<std::uint64_t>(kMaxDecodedBytes, ratio_limit(stored.size(), ratio));
  std::uint64_t left = UINT64_MAX;
  if (budget && !charged) {
    const std::uint64_t used = budget->used.load(std::memory_order_relaxed);
    left = used >= budget->max_total ? 0 : budget->max_total - used;
    limit = std::min(limit, left);
  }
  auto result = decode_parsed_stream(*filters, stored, static_cast<std::size_t>(limit));
  if (result) {
    if (budget && !charged) budget->used.fetch_add(result->size(), std::memory_order_relaxed);
    charged = true;
    decoded = std::make_shared<const Bytes>(std::move(*result));
    return;
  }
  PdfError e = std::move(result).error();
  if (e.kind == PdfErrorKind::Decompression && e.message.find("exceeds") != std::string::npos &&
      limit < kMaxDecodedBytes) {
    const std::string which = number == 0 ? std::string("A stream") : fmt::format("Stream {} {}", number, gen);
    if (limit == left) {
      e = PdfError::make(PdfErrorKind::LimitExceeded,
                         fmt::format("{} was not decoded: the document's decoding budget of {} bytes is used up",
                                     which, budget->max_total));
    } else {
      e = PdfError::make(PdfErrorKind::LimitExceeded,
                         fmt::format("{} was not decoded: it inflates beyond the decoding limit of {} bytes "
                                     "({} times its {} stored bytes)",
                                     which, limit, ratio, stored.size()));
    }
  }
  error = std::make_unique<PdfError>(std::move(e));
}

StreamData::StreamData(Bytes plain) {
  auto state = std::make_shared<State>();
  state->decoded = std::make_shared<const Bytes>(std::move(plain));
  state_ = std::move(state);
}

StreamData& StreamData::operator=(Bytes plain) {
  *this = StreamData(std::move(plain));
  return *this;
}

StreamData StreamData::deferred(std::shared_ptr<const void> owner, ByteSpan stored, Dictionary filters,
                                std::shared_ptr<DecodeBudget> budget, ObjectId id) {
  // One per stream of a file: with its reference counts within a 128-byte
  // block.
  static_assert(sizeof(State) <= 104);
  auto state = std::make_shared<State>();
  if (!owner) {
    auto copy = std::make_shared<const Bytes>(stored.begin(), stored.end());
    stored = *copy;
    owner = std::move(copy);
  }
  state->owner = std::move(owner);
  state->stored = stored;
  if (!filters.empty()) state->filters = shared_filters(std::move(filters));
  state->budget = std::move(budget);
  state->number = id.id;
  state->gen = id.gen;
  StreamData out;
  out.state_ = std::move(state);
  return out;
}

HeldBytes StreamData::read() const {
  if (!state_) return {};
  const State& s = *state_;
  // Neither of these ever changes: no lock.
  if (!s.deferred()) return HeldBytes(s.decoded, *s.decoded);
  if (!s.filters) return HeldBytes(s.owner, s.stored);
  std::shared_ptr<const Bytes> data;
  bool fresh = false;
  {
    std::lock_guard lock(decode_lock(&s));
    if (!s.decoded && !s.error) {
      s.decode();
      fresh = s.decoded != nullptr;
    }
    data = s.decoded;
  }
  if (!data) return {};
  if (!s.evictable()) {
  } else if (fresh) {
    admit(*s.budget, state_, data->size());
  } else {
    s.referenced.store(true, std::memory_order_relaxed);
  }
  const ByteSpan view(*data);
  return HeldBytes(std::move(data), view);
}

// Called with no lock held. Victims are chosen under the cache's lock and
// dropped under their own decode lock after it is let go, so no two locks
// are ever held together. The stream just decoded is never its own victim.
void StreamData::admit(DecodeBudget& budget, const std::shared_ptr<const State>& state, std::uint64_t bytes) {
  DecodeBudget::Cache& cache = *budget.cache_;
  std::vector<std::shared_ptr<const StreamData::State>> victims;
  {
    std::lock_guard lock(cache.mutex);
    cache.order.push_back({state, bytes});
    cache.held += bytes;
    // Each entry is passed over at most once for its second chance.
    std::size_t second_chances = cache.order.size();
    while (cache.held > budget.cache_limit && cache.order.size() > 1) {
      DecodeBudget::Cache::Entry e = std::move(cache.order.front());
      cache.order.pop_front();
      auto victim = e.state.lock();
      if (victim && second_chances > 0 && victim->referenced.exchange(false, std::memory_order_relaxed)) {
        --second_chances;
        cache.order.push_back(std::move(e));
        continue;
      }
      cache.held -= e.bytes;
      if (victim) victims.push_back(std::move(victim));
    }
  }
  for (const auto& victim : victims) {
    std::shared_ptr<const Bytes> dropped;  // freed after the lock, unless a reader holds it
    std::lock_guard lock(decode_lock(victim.get()));
    dropped.swap(victim->decoded);
  }
}

const Dictionary* StreamData::stored_filters() const {
  if (!state_ || !state_->deferred()) return nullptr;
  return state_->filters.get();
}

ByteSpan StreamData::stored() const {
  if (!state_ || !state_->deferred()) return {};
  return state_->stored;
}

const PdfError* StreamData::error() const {
  if (!state_ || !state_->deferred()) return nullptr;
  read();
  std::lock_guard lock(decode_lock(state_.get()));
  return state_->error.get();
}

const std::shared_ptr<DecodeBudget>& StreamData::budget() const {
  static const std::shared_ptr<DecodeBudget> none;
  return state_ ? state_->budget : none;
}

std::uint64_t StreamData::owned_bytes() const {
  if (!state_ || state_->deferred() || !state_->decoded) return 0;
  return state_->decoded->size();
}

bool StreamData::operator==(const StreamData& o) const {
  if (state_ == o.state_) return true;
  const HeldBytes a = read();
  const HeldBytes b = o.read();
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

Object::Object() = default;
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

Object Object::boolean(bool v) { return Object(Variant(std::in_place_index<1>, v)); }
Object Object::integer(std::int64_t v) { return Object(Variant(std::in_place_index<2>, v)); }
Object Object::real(double v) { return Object(Variant(std::in_place_index<3>, v)); }
Object Object::string(std::string bytes) { return Object(Variant(StringValue{std::move(bytes)})); }
Object Object::name(std::string bytes) { return Object(Variant(NameValue{std::move(bytes)})); }
Object Object::array(Array items) { return Object(Variant(std::move(items))); }
Object Object::dictionary(Dictionary dict) { return Object(Variant(std::move(dict))); }
Object Object::stream(Dictionary dict, Bytes data) {
  return Object(Variant(Stream{std::move(dict), std::move(data)}));
}
Object Object::reference(ObjectId id) { return Object(Variant(id)); }

ObjectKind Object::kind() const { return static_cast<ObjectKind>(v_.index()); }

const char* Object::type_name() const {
  switch (kind()) {
    case ObjectKind::Null: return "null";
    case ObjectKind::Boolean: return "boolean";
    case ObjectKind::Integer: return "integer";
    case ObjectKind::Real: return "real";
    case ObjectKind::String: return "string";
    case ObjectKind::Name: return "name";
    case ObjectKind::Array: return "array";
    case ObjectKind::Dictionary: return "dictionary";
    case ObjectKind::Stream: return "stream";
    case ObjectKind::Reference: return "reference";
  }
  return "unknown";
}

std::optional<bool> Object::as_bool() const {
  if (auto* p = std::get_if<bool>(&v_)) return *p;
  return std::nullopt;
}
std::optional<std::int64_t> Object::as_integer() const {
  if (auto* p = std::get_if<std::int64_t>(&v_)) return *p;
  return std::nullopt;
}
std::optional<double> Object::as_number() const {
  if (auto* p = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*p);
  if (auto* p = std::get_if<double>(&v_)) return *p;
  return std::nullopt;
}
const std::string* Object::as_string() const {
  if (auto* p = std::get_if<StringValue>(&v_)) return &p->bytes;
  return nullptr;
}
const std::string* Object::as_name() const {
  if (auto* p = std::get_if<NameValue>(&v_)) return &p->bytes;
  return nullptr;
}
const Array* Object::as_array() const { return std::get_if<Array>(&v_); }
Array* Object::as_array_mut() { return std::get_if<Array>(&v_); }
const Dictionary* Object::as_dictionary() const { return std::get_if<Dictionary>(&v_); }
Dictionary* Object::as_dictionary_mut() { return std::get_if<Dictionary>(&v_); }
const Stream* Object::as_stream() const { return std::get_if<Stream>(&v_); }
Stream* Object::as_stream_mut() { return std::get_if<Stream>(&v_); }
std::optional<ObjectId> Object::as_reference() const {
  if (auto* p = std::get_if<ObjectId>(&v_)) return *p;
  return std::nullopt;
}

const Dictionary* Object::dict_of() const {
  if (auto* d = std::get_if<Dictionary>(&v_)) return d;
  if (auto* s = std::get_if<Stream>(&v_)) return &s->dict;
  return nullptr;
}
Dictionary* Object::dict_of_mut() { return const_cast<Dictionary*>(std::as_const(*this).dict_of()); }

const Object* Object::dict_get(std::string_view key) const {
  const Dictionary* d = dict_of();
  return d ? d->get(key) : nullptr;
}

std::optional<std::string_view> Object::dict_get_name(std::string_view key) const {
  const Object* v = dict_get(key);
  if (!v) return std::nullopt;
  const std::string* n = v->as_name();
  if (!n) return std::nullopt;
  return std::string_view(*n);
}

bool Object::operator==(const Object& o) const { return v_ == o.v_; }

const Object& Object::null_ref() {
  static const Object kNull;
  return kNull;
}

}  // namespace parvela::engine
