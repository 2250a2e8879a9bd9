#include "engine/syntax/object.h"

#include <algorithm>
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

}  // namespace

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

void Dictionary::set(std::string key, Object value) {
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

// One per stream of a document, so kept small: the rare decoding error
// lives apart.
struct StreamData::State {
  // Set for data still as stored (it keeps `stored` alive); data set in
  // memory lives in `bytes` from the start.
  std::shared_ptr<const void> owner;
  ByteSpan stored;
  Dictionary filters;
  std::shared_ptr<DecodeBudget> budget;
  ObjectId id;
  mutable std::once_flag once;
  mutable Bytes bytes;
  mutable std::unique_ptr<PdfError> error;

  bool deferred() const { return owner != nullptr; }
  void decode() const;
};

namespace {

const Bytes& empty_bytes() {
  static const Bytes empty;
  return empty;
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
void StreamData::State::decode() const {
  if (filters.empty()) {
    bytes.assign(stored.begin(), stored.end());
    return;
  }
  const std::uint64_t ratio = budget ? budget->max_ratio : kMaxDecodeRatio;
  std::uint64_t limit = std::min<std::uint64_t>(kMaxDecodedBytes, ratio_limit(stored.size(), ratio));
  std::uint64_t left = UINT64_MAX;
  if (budget) {
    const std::uint64_t used = budget->used.load(std::memory_order_relaxed);
    left = used >= budget->max_total ? 0 : budget->max_total - used;
    limit = std::min(limit, left);
  }
  auto decoded = decode_parsed_stream(filters, stored, static_cast<std::size_t>(limit));
  if (decoded) {
    if (budget) budget->used.fetch_add(decoded->size(), std::memory_order_relaxed);
    bytes = std::move(*decoded);
    return;
  }
  PdfError e = std::move(decoded).error();
  if (e.kind == PdfErrorKind::Decompression && e.message.find("exceeds") != std::string::npos &&
      limit < kMaxDecodedBytes) {
    const std::string which = id.id == 0 ? std::string("A stream") : fmt::format("Stream {} {}", id.id, id.gen);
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
  state->bytes = std::move(plain);
  state_ = std::move(state);
}

StreamData& StreamData::operator=(Bytes plain) {
  *this = StreamData(std::move(plain));
  return *this;
}

StreamData StreamData::deferred(std::shared_ptr<const void> owner, ByteSpan stored, Dictionary filters,
                                std::shared_ptr<DecodeBudget> budget, ObjectId id) {
  auto state = std::make_shared<State>();
  if (!owner) {
    auto copy = std::make_shared<const Bytes>(stored.begin(), stored.end());
    stored = *copy;
    owner = std::move(copy);
  }
  state->owner = std::move(owner);
  state->stored = stored;
  state->filters = std::move(filters);
  state->budget = std::move(budget);
  state->id = id;
  StreamData out;
  out.state_ = std::move(state);
  return out;
}

const Bytes& StreamData::get() const {
  if (!state_) return empty_bytes();
  if (state_->deferred()) std::call_once(state_->once, [this] { state_->decode(); });
  return state_->bytes;
}

ByteSpan StreamData::span() const {
  if (state_ && state_->deferred() && state_->filters.empty()) return state_->stored;
  return get();
}

const Dictionary* StreamData::stored_filters() const {
  if (!state_ || !state_->deferred() || state_->filters.empty()) return nullptr;
  return &state_->filters;
}

ByteSpan StreamData::stored() const {
  if (!state_ || !state_->deferred()) return {};
  return state_->stored;
}

const PdfError* StreamData::error() const {
  if (!state_ || !state_->deferred()) return nullptr;
  get();
  return state_->error.get();
}

const std::shared_ptr<DecodeBudget>& StreamData::budget() const {
  static const std::shared_ptr<DecodeBudget> none;
  return state_ ? state_->budget : none;
}

bool StreamData::operator==(const StreamData& o) const {
  if (state_ == o.state_) return true;
  const ByteSpan a = span();
  const ByteSpan b = o.span();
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
