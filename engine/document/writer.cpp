#include "engine/document/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "engine/document/document.h"
#include "engine/document/protection.h"
#include "engine/document/source.h"
#include "engine/syntax/log.h"
#include "engine/syntax/file_io.h"
#include "engine/syntax/filters.h"

namespace parvela::engine {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Integral reals below this magnitude keep one decimal so that they read back
// as reals; larger ones have no fractional digits to show.
constexpr double kPlainIntegralLimit = 1e15;

bool is_name_regular(std::uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
         b == '_';
}

void put_name(Bytes& out, std::string_view name) {
  out.push_back('/');
  for (char ch : name) {
    auto b = static_cast<std::uint8_t>(ch);
    if (is_name_regular(b)) {
      out.push_back(b);
    } else {
      out.push_back('#');
      out.push_back(static_cast<std::uint8_t>(kHexDigits[b >> 4]));
      out.push_back(static_cast<std::uint8_t>(kHexDigits[b & 15]));
    }
  }
}

void put_string(Bytes& out, std::string_view s) {
  std::size_t unusual = 0;
  for (char ch : s) {
    auto b = static_cast<std::uint8_t>(ch);
    if (b < 32 || b > 126) ++unusual;
  }
  if (unusual > s.size() / 4) {
    out.push_back('<');
    for (char ch : s) {
      auto b = static_cast<std::uint8_t>(ch);
      out.push_back(static_cast<std::uint8_t>(kHexDigits[b >> 4]));
      out.push_back(static_cast<std::uint8_t>(kHexDigits[b & 15]));
    }
    out.push_back('>');
    return;
  }
  out.push_back('(');
  for (char ch : s) {
    switch (ch) {
      case '\n': append_text(out, "\\n"); break;
      case '\r': append_text(out, "\\r"); break;
      case '(': append_text(out, "\\("); break;
      case ')': append_text(out, "\\)"); break;
      case '\\': append_text(out, "\\\\"); break;
      default: out.push_back(static_cast<std::uint8_t>(ch));
    }
  }
  out.push_back(')');
}

void put_dictionary(Bytes& out, const Dictionary& dict, bool compress_streams) {
  append_text(out, "<<\n");
  for (const auto& [key, value] : dict) {
    put_name(out, key);
    out.push_back(' ');
    serialize_object(value, out, compress_streams);
    out.push_back('\n');
  }
  append_text(out, ">>");
}

// A stream as the writer puts it: its dictionary with the Length (and any
// filter entries) it is written with, and the bytes that follow "stream".
// `data` views `plain` or `compressed`, or the stored bytes themselves, so
// the body stays where it is built.
struct StreamBody {
  Dictionary dict;
  ByteSpan data;
  HeldBytes plain;
  Bytes compressed;
};

void prepare_stream(const Stream& stream, bool compress, StreamBody& body) {
  body.dict = stream.dict;
  Dictionary& dict = body.dict;
  if (const Dictionary* filters = stream.data.stored_filters(); filters && !dict.contains("Filter")) {
    // Unchanged since it was read: copied as the file stored it, with the
    // filter entries that describe those bytes, never decoded.
    for (const auto& [key, value] : *filters) dict.set(key, value);
    body.data = stream.data.stored();
  } else {
    body.plain = stream.data.read();
    body.data = body.plain;
    if (compress && !dict.contains("Filter")) {
      if (auto packed = flate_encode(body.data); packed && packed->size() < body.data.size()) {
        body.compressed = std::move(*packed);
        body.data = body.compressed;
        dict.set("Filter", Object::name("FlateDecode"));
      }
    }
  }
  dict.set("Length", Object::integer(static_cast<std::int64_t>(body.data.size())));
}

void put_stream(Bytes& out, const Stream& stream, bool compress) {
  StreamBody body;
  prepare_stream(stream, compress, body);
  put_dictionary(out, body.dict, compress);
  append_text(out, "\nstream\n");
  out.insert(out.end(), body.data.begin(), body.data.end());
  append_text(out, "\nendstream");
}

}  // namespace

void append_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void append_decimal(Bytes& out, std::int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.insert(out.end(), buf, end);
}

void append_decimal(Bytes& out, std::uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.insert(out.end(), buf, end);
}

void append_padded(Bytes& out, std::uint64_t value, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  for (auto n = end - buf; n < width; ++n) out.push_back('0');
  out.insert(out.end(), buf, end);
}

void append_real(double value, Bytes& out) {
  if (!std::isfinite(value)) {
    // PDF has no spelling for these; zero is what readers fall back to.
    append_text(out, "0");
    return;
  }
  char buf[400];
  if (value == std::trunc(value) && std::fabs(value) < kPlainIntegralLimit) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 0);
    (void)ec;
    out.insert(out.end(), buf, end);
    append_text(out, ".0");
    return;
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  (void)ec;
  out.insert(out.end(), buf, end);
}

void serialize_object(const Object& object, Bytes& out, bool compress_streams) {
  switch (object.kind()) {
    case ObjectKind::Null: append_text(out, "null"); return;
    case ObjectKind::Boolean: append_text(out, *object.as_bool() ? "true" : "false"); return;
    case ObjectKind::Integer: append_decimal(out, *object.as_integer()); return;
    case ObjectKind::Real: append_real(*object.as_number(), out); return;
    case ObjectKind::String: put_string(out, *object.as_string()); return;
    case ObjectKind::Name: put_name(out, *object.as_name()); return;
    case ObjectKind::Array: {
      const Array& items = *object.as_array();
      out.push_back('[');
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(' ');
        serialize_object(items[i], out, compress_streams);
      }
      out.push_back(']');
      return;
    }
    case ObjectKind::Dictionary: put_dictionary(out, *object.as_dictionary(), compress_streams); return;
    case ObjectKind::Stream: put_stream(out, *object.as_stream(), compress_streams); return;
    case ObjectKind::Reference: {
      ObjectId id = *object.as_reference();
      append_decimal(out, id.id);
      out.push_back(' ');
      append_decimal(out, std::uint64_t{id.gen});
      append_text(out, " R");
      return;
    }
  }
}

bool is_excluded_from_save(const Object& object) {
  if (object.as_stream()) {
    auto type = object.dict_get_name("Type");
    return type && (*type == "ObjStm" || *type == "XRef");
  }
  if (const Dictionary* d = object.as_dictionary()) return d->contains("Linearized");
  return false;
}

Dictionary copy_trailer_keys(const Dictionary& trailer) {
  Dictionary out;
  for (std::string_view key : {"Root", "Info", "ID", "Encrypt"}) {
    if (const Object* v = trailer.get(key)) out.set(std::string(key), *v);
  }
  return out;
}

void append_indirect_object(Bytes& out, ObjectId id, const Object& object, bool compress_streams) {
  append_decimal(out, id.id);
  out.push_back(' ');
  append_decimal(out, std::uint64_t{id.gen});
  append_text(out, " obj\n");
  serialize_object(object, out, compress_streams);
  append_text(out, "\nendobj\n\n");
}

namespace {

// How the full save lists an object: at a byte offset, or as a member of an
// object stream.
struct Placement {
  std::uint16_t gen = 0;
  std::uint64_t offset = 0;  // of the object, or the number of its stream
  std::uint16_t index = 0;   // within its stream
  bool packed = false;
};
using Placements = std::map<std::uint64_t, Placement>;

// Members of one object stream, at most. Large enough that the stream's
// dictionary costs little, small enough that a reader inflates little to
// reach one object.
constexpr std::size_t kObjectsPerStream = 100;

// A reader is first told of object streams and cross-reference streams by
// this version.
constexpr std::string_view kStreamsVersion = "1.5";

bool version_below(std::string_view version, std::string_view than) {
  double have = 0;
  double want = 0;
  const auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), have);
  std::from_chars(than.data(), than.data() + than.size(), want);
  return ec != std::errc() || end != version.data() + version.size() || have < want;
}

// Objects that stay outside object streams: streams, any generation but 0
// (members always have generation 0), and signature dictionaries, whose
// byte ranges and contents are found and filled in the written bytes.
bool packable(ObjectId id, const Object& object) {
  if (id.gen != 0 || object.as_stream()) return false;
  if (!object.dict_of()) return true;
  const auto type = object.dict_get_name("Type");
  if (type && (*type == "Sig" || *type == "DocTimeStamp")) return false;
  return !object.dict_get("ByteRange");
}

std::size_t bytes_for(std::uint64_t value) {
  std::size_t n = 1;
  while (n < 8 && (value >> (8 * n)) != 0) ++n;
  return n;
}

void put_field(Bytes& row, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) row.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Stream data from this size on goes to the sink from where it lies rather
// than through the text buffer.
constexpr std::size_t kDirectDataBytes = std::size_t{64} << 10;

// Hands `bytes` to `sink` kWriteChunkBytes at a time. Pages of a mapped
// file are given back after each piece, so copying a large part of one
// never holds more of it than a piece.
Result<void> sink_in_pieces(const ByteSink& sink, ByteSpan bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += kWriteChunkBytes) {
    const ByteSpan piece = bytes.subspan(at, std::min(kWriteChunkBytes, bytes.size() - at));
    PV_CHECK(sink(piece));
    if (bytes.size() >= kReleaseStoredBytes) release_mapped_pages(piece);
  }
  return {};
}

// The output of a full save: text gathers in a buffer that goes to the sink
// a chunk at a time, large stream data goes to the sink straight. Offsets
// are file offsets: what went to the sink plus what the buffer holds.
class ChunkedOutput {
 public:
  explicit ChunkedOutput(const ByteSink& sink) : sink_(sink) { text_.reserve(4096); }

  Bytes& text() { return text_; }
  std::uint64_t flushed() const { return flushed_; }
  std::uint64_t offset() const { return flushed_ + text_.size(); }

  Result<void> flush() {
    if (text_.empty()) return {};
    PV_CHECK(sink_(text_));
    flushed_ += text_.size();
    text_.clear();
    return {};
  }
  Result<void> flush_when_full() { return text_.size() >= kWriteChunkBytes ? flush() : Result<void>{}; }

  Result<void> put_data(ByteSpan data) {
    if (data.size() < kDirectDataBytes) {
      text_.insert(text_.end(), data.begin(), data.end());
      return {};
    }
    PV_CHECK(flush());
    PV_CHECK(sink_in_pieces(sink_, data));
    flushed_ += data.size();
    return {};
  }

 private:
  const ByteSink& sink_;
  Bytes text_;
  std::uint64_t flushed_ = 0;
};

// append_indirect_object for a stream, its data handed on as put_data does.
Result<void> put_indirect_stream(ChunkedOutput& out, ObjectId id, const Stream& stream, bool compress) {
  StreamBody body;
  prepare_stream(stream, compress, body);
  Bytes& text = out.text();
  append_decimal(text, id.id);
  text.push_back(' ');
  append_decimal(text, std::uint64_t{id.gen});
  append_text(text, " obj\n");
  put_dictionary(text, body.dict, compress);
  append_text(text, "\nstream\n");
  PV_CHECK(out.put_data(body.data));
  append_text(out.text(), "\nendstream\nendobj\n\n");
  return {};
}

// Writes the members as one object stream numbered `number` and notes where
// each one lives.
// `base`: the bytes written before `out`.
void put_object_stream(Bytes& out, std::uint64_t base, std::uint64_t number,
                       const std::vector<const std::pair<const ObjectId, Object>*>& members, Placements& placements) {
  Bytes header;
  Bytes body;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& [id, object] = *members[i];
    if (i) header.push_back(' ');
    append_decimal(header, id.id);
    header.push_back(' ');
    append_decimal(header, std::uint64_t{body.size()});
    serialize_object(object, body, true);
    body.push_back('\n');
    placements[id.id] = Placement{0, number, static_cast<std::uint16_t>(i), true};
  }
  header.push_back('\n');
  const std::size_t first = header.size();
  header.insert(header.end(), body.begin(), body.end());
  Dictionary dict;
  dict.set("Type", Object::name("ObjStm"));
  dict.set("N", Object::integer(static_cast<std::int64_t>(members.size())));
  dict.set("First", Object::integer(static_cast<std::int64_t>(first)));
  placements[number] = Placement{0, base + out.size(), 0, false};
  append_indirect_object(out, {number, 0}, Object::stream(std::move(dict), std::move(header)), true);
}

// The cross-reference stream numbered `number`, listing `placements` (itself
// included) with PNG Up prediction before compression, as most writers do:
// the rows of neighbouring objects differ little.
void put_xref_stream(Bytes& out, std::uint64_t base, std::uint64_t number, Placements& placements,
                     const Dictionary& trailer_keys) {
  placements[number] = Placement{0, base + out.size(), 0, false};
  std::uint64_t widest = 0;
  for (const auto& [n, p] : placements) widest = std::max(widest, p.offset);
  const std::size_t w2 = bytes_for(widest);
  constexpr std::size_t kW3 = 2;
  const std::size_t columns = 1 + w2 + kW3;

  Bytes rows;
  Bytes previous(columns, 0);
  Bytes row;
  Array index;
  auto put_row = [&](std::uint8_t type, std::uint64_t field2, std::uint64_t field3) {
    row.clear();
    row.push_back(type);
    put_field(row, field2, w2);
    put_field(row, field3, kW3);
    rows.push_back(2);  // PNG Up
    for (std::size_t i = 0; i < columns; ++i) rows.push_back(static_cast<std::uint8_t>(row[i] - previous[i]));
    previous.swap(row);
  };
  put_row(0, 0, 0xFFFF);  // object 0, the head of the free list
  std::uint64_t run_start = 0;
  std::uint64_t run_next = 1;
  for (const auto& [n, p] : placements) {
    if (n != run_next) {
      index.push_back(Object::integer(static_cast<std::int64_t>(run_start)));
      index.push_back(Object::integer(static_cast<std::int64_t>(run_next - run_start)));
      run_start = n;
    }
    run_next = n + 1;
    if (p.packed) {
      put_row(2, p.offset, p.index);
    } else {
      put_row(1, p.offset, p.gen);
    }
  }
  index.push_back(Object::integer(static_cast<std::int64_t>(run_start)));
  index.push_back(Object::integer(static_cast<std::int64_t>(run_next - run_start)));

  Dictionary dict = trailer_keys;
  dict.set("Type", Object::name("XRef"));
  dict.set("Size", Object::integer(static_cast<std::int64_t>(run_next)));
  dict.set("W", Object::array({Object::integer(1), Object::integer(static_cast<std::int64_t>(w2)),
                               Object::integer(static_cast<std::int64_t>(kW3))}));
  dict.set("Index", Object::array(std::move(index)));
  Dictionary parms;
  parms.set("Columns", Object::integer(static_cast<std::int64_t>(columns)));
  parms.set("Predictor", Object::integer(12));
  auto packed = flate_encode(rows);
  if (packed) {
    rows = std::move(*packed);
    dict.set("Filter", Object::name("FlateDecode"));
    dict.set("DecodeParms", Object::dictionary(std::move(parms)));
  } else {
    // Without compression the predictor is undone by hand: plain rows.
    Bytes plain;
    Bytes above(columns, 0);
    for (std::size_t r = 0; r < rows.size(); r += columns + 1) {
      for (std::size_t i = 0; i < columns; ++i) above[i] = static_cast<std::uint8_t>(above[i] + rows[r + 1 + i]);
      plain.insert(plain.end(), above.begin(), above.end());
    }
    rows = std::move(plain);
  }
  // The data is already in its stored form: the writer must not filter it
  // again.
  dict.set("Length", Object::integer(static_cast<std::int64_t>(rows.size())));
  append_decimal(out, number);
  append_text(out, " 0 obj\n");
  put_dictionary(out, dict, false);
  append_text(out, "\nstream\n");
  out.insert(out.end(), rows.begin(), rows.end());
  append_text(out, "\nendstream\nendobj\n\n");
}

Result<void> put_xref_table(ChunkedOutput& out, const Placements& placements, const Dictionary& trailer_keys,
                            bool compress) {
  const std::uint64_t size = placements.empty() ? 1 : placements.rbegin()->first + 1;
  Bytes& text = out.text();
  append_text(text, "xref\n0 ");
  append_decimal(text, size);
  append_text(text, "\n0000000000 65535 f \n");
  auto next = placements.begin();
  for (std::uint64_t k = 1; k < size; ++k) {
    if (next != placements.end() && next->first == k) {
      append_padded(text, next->second.offset, 10);
      text.push_back(' ');
      append_padded(text, next->second.gen, 5);
      append_text(text, " n \n");
      ++next;
    } else {
      append_text(text, "0000000000 00000 f \n");
    }
    PV_CHECK(out.flush_when_full());
  }
  Dictionary trailer = trailer_keys;
  trailer.set("Size", Object::integer(static_cast<std::int64_t>(size)));
  append_text(text, "trailer\n");
  put_dictionary(text, trailer, compress);
  append_text(text, "\n\n");
  return {};
}

}  // namespace

Bytes write_full(const Document& doc) {
  Bytes out;
  // Appending to the one buffer never fails.
  (void)write_full(doc, [&out](ByteSpan piece) -> Result<void> {
    out.insert(out.end(), piece.begin(), piece.end());
    return {};
  });
  return out;
}

Result<void> write_full(const Document& doc, const ByteSink& sink) { return write_full(doc, doc.object_streams, sink); }

Result<void> write_full(const Document& doc, bool object_streams, const ByteSink& sink) {
  const bool compress = !doc.trailer.contains("Encrypt");
  // Encrypted members would need their strings in the clear and the stream
  // enciphered instead; such documents keep every object on its own.
  const bool pack = object_streams && compress;

  std::vector<const std::pair<const ObjectId, Object>*> written;
  std::uint64_t highest = 0;
  for (const auto& entry : doc.objects) {
    // Number 0 heads the free list; an object under it could not be listed.
    if (entry.first.id == 0 || is_excluded_from_save(entry.second)) continue;
    written.push_back(&entry);
    highest = std::max(highest, entry.first.id);
  }
  // New numbers for the object streams and the cross-reference stream.
  const std::uint64_t streams_needed = pack ? written.size() / kObjectsPerStream + 2 : 1;
  const bool numbers_left = highest < UINT64_MAX - streams_needed;
  // A table lists every number up to the highest; when most of them would
  // be free entries, a cross-reference stream lists the used ones alone.
  std::uint64_t distinct = 0;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (i + 1 == written.size() || written[i + 1]->first.id != written[i]->first.id) ++distinct;
  }
  const bool sparse = highest - distinct > distinct;
  const bool xref_stream = numbers_left && (pack || sparse);

  ChunkedOutput out(sink);
  Bytes& text = out.text();
  append_text(text, "%PDF-");
  append_text(text, xref_stream && version_below(doc.version, kStreamsVersion) ? kStreamsVersion : doc.version);
  append_text(text, "\n%\xE2\xE3\xCF\xD3\n");

  Placements placements;
  std::vector<const std::pair<const ObjectId, Object>*> members;
  std::uint64_t next_number = highest + 1;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const auto& [id, object] = *written[i];
    // Of several generations of one number only the last is listed.
    const bool last_of_number = i + 1 == written.size() || written[i + 1]->first.id != id.id;
    if (xref_stream && pack && last_of_number && packable(id, object)) {
      members.push_back(written[i]);
      if (members.size() == kObjectsPerStream) {
        put_object_stream(text, out.flushed(), next_number++, members, placements);
        members.clear();
        PV_CHECK(out.flush_when_full());
      }
      continue;
    }
    placements[id.id] = Placement{id.gen, out.offset(), 0, false};
    const Stream* stream = object.as_stream();
    if (stream) {
      PV_CHECK(put_indirect_stream(out, id, *stream, compress));
    } else {
      append_indirect_object(text, id, object, compress);
    }
    PV_CHECK(out.flush_when_full());
    // A large stream copied as stored need not stay in memory once written.
    if (stream && stream->data.stored().size() >= kReleaseStoredBytes) release_mapped_pages(stream->data.stored());
  }
  if (!members.empty()) put_object_stream(text, out.flushed(), next_number++, members, placements);

  const std::uint64_t xref_offset = out.offset();
  const Dictionary trailer_keys = copy_trailer_keys(doc.trailer);
  if (xref_stream) {
    put_xref_stream(text, out.flushed(), next_number, placements, trailer_keys);
  } else {
    PV_CHECK(put_xref_table(out, placements, trailer_keys, compress));
  }
  append_text(text, "startxref\n");
  append_decimal(text, xref_offset);
  append_text(text, "\n%%EOF\n");
  return out.flush();
}

}  // namespace parvela::engine

namespace parvela::engine {

namespace {

// Two streams hold the same data: stored bytes decoded by the same filters
// are compared as stored, anything else as decoded.
bool same_stream_data(const StreamData& a, const StreamData& b) {
  const Dictionary* fa = a.stored_filters();
  const Dictionary* fb = b.stored_filters();
  if (!a.stored().empty() && !b.stored().empty() && (fa == nullptr) == (fb == nullptr) && (!fa || *fa == *fb)) {
    const ByteSpan x = a.stored();
    const ByteSpan y = b.stored();
    if (std::equal(x.begin(), x.end(), y.begin(), y.end())) return true;
  }
  return a == b;
}

// The document holds what a fresh load of its loaded file gives.
bool unchanged_since_load(const Document& doc) {
  auto fresh = Document::open(doc.loaded_file);
  if (!fresh || fresh->version != doc.version || !(fresh->trailer == doc.trailer)) return false;
  if (fresh->objects.size() != doc.objects.size()) return false;
  for (auto a = fresh->objects.cbegin(), b = doc.objects.cbegin(); a != fresh->objects.cend(); ++a, ++b) {
    if (a->first != b->first) return false;
    const Stream* sa = a->second.as_stream();
    const Stream* sb = b->second.as_stream();
    if (!sa || !sb) {
      if (!(a->second == b->second)) return false;
      continue;
    }
    if (!(sa->dict == sb->dict) || !same_stream_data(sa->data, sb->data)) return false;
  }
  return true;
}

// A full save, or the loaded bytes where the writer's layout would only
// make an unchanged file larger. The full save is held back only while it
// is no larger than the loaded file; once it is, the loaded bytes go out
// in its place or what was held goes on to `sink` with the rest after it.
Result<void> write_full_or_loaded(const Document& doc, bool object_streams, const ByteSink& sink) {
  // Only a kept loaded file can be given back; the rest goes in pieces.
  if (!doc.loaded_file.owner) return write_full(doc, object_streams, sink);
  const ByteSpan loaded = doc.loaded_file.bytes;
  Bytes held;
  bool passing_on = false;
  bool give_loaded = false;
  auto full = write_full(doc, object_streams, [&](ByteSpan piece) -> Result<void> {
    if (passing_on) return sink(piece);
    if (held.size() + piece.size() <= loaded.size()) {
      held.insert(held.end(), piece.begin(), piece.end());
      return {};
    }
    if (!doc.is_encrypted() && unchanged_since_load(doc)) {
      // Ends the full save: nothing of it is wanted.
      give_loaded = true;
      return std::unexpected(PdfError::invalid_structure("the loaded file is smaller"));
    }
    passing_on = true;
    PV_CHECK(sink(held));
    held = Bytes();
    return sink(piece);
  });
  if (give_loaded) return sink(loaded);
  PV_CHECK(full);
  return passing_on ? Result<void>{} : sink(held);
}

// The loaded bytes of a file that is still encrypted are no base for an
// update of its objects.
bool can_update(const Document& doc) { return doc.source && !doc.is_encrypted(); }

// The loaded bytes unchanged, or with an update after them, into `sink`
// without a copy of them.
Result<void> write_over_source(const Document& doc, const SourceSnapshot& source, bool object_streams,
                               const ByteSink& sink) {
  ChangedObjects delta = source.changed_objects(doc.objects);
  if (delta.changed.empty() && delta.deleted.empty()) return sink_in_pieces(sink, source.bytes());
  auto tail = write_update_tail(doc, source.bytes(), delta.changed, delta.deleted, source.last_xref_is_stream());
  if (!tail) {
    // Losing the signatures' validity is better than losing the document.
    log::warn(log::kParser, "incremental update failed (" + tail.error().display() + "); saving in full");
    return write_full(doc, object_streams, sink);
  }
  PV_CHECK(sink_in_pieces(sink, source.bytes()));
  static constexpr std::uint8_t kLineBreak[] = {'\n'};
  if (needs_line_break(source.bytes())) PV_CHECK(sink(ByteSpan(kLineBreak)));
  return sink(*tail);
}

// A document decrypted on opening is encrypted again as it is written.
bool writes_protected(const Document& doc, const WriteOptions& options) {
  return options.keep_protection && doc.kept_encryption && !doc.is_encrypted();
}

Result<Bytes> write_protected(const Document& doc, const WriteOptions& options) {
  return write_protected(doc, *doc.kept_encryption, options.layout == WriteLayout::Incremental);
}

Result<void> write_unguarded(const Document& doc, const WriteOptions& options, const ByteSink& sink) {
  if (writes_protected(doc, options)) {
    PV_TRY(bytes, write_protected(doc, options));
    return sink(bytes);
  }
  switch (options.layout) {
    case WriteLayout::Full:
      return write_full(doc, options.object_streams, sink);
    case WriteLayout::FullOrLoaded:
      return write_full_or_loaded(doc, options.object_streams, sink);
    case WriteLayout::Incremental:
      if (!can_update(doc)) return write_full(doc, options.object_streams, sink);
      return write_over_source(doc, *doc.source, options.object_streams, sink);
  }
  return write_full(doc, options.object_streams, sink);
}

// The layout of a document written as it is in memory.
WriteLayout plain_layout(const Document& doc) {
  const bool intact = can_update(doc) && doc.source->signatures_intact(doc.objects);
  return intact ? WriteLayout::Incremental : WriteLayout::FullOrLoaded;
}

}  // namespace

WriteOptions default_write_options(const Document& doc) {
  if (doc.kept_encryption && !doc.is_encrypted()) {
    const SourceSnapshot* source = doc.kept_encryption->source.get();
    const bool intact = source && source->signatures_intact(doc.objects);
    return {intact ? WriteLayout::Incremental : WriteLayout::Full, true, doc.object_streams};
  }
  return {plain_layout(doc), true, doc.object_streams};
}

WriteOptions unprotected_write_options(const Document& doc) {
  if (doc.kept_encryption) return {WriteLayout::Full, false, doc.object_streams};
  WriteOptions options = default_write_options(doc);
  options.keep_protection = false;
  return options;
}

Result<void> write(const Document& doc, const WriteOptions& options, const ByteSink& sink) {
  try {
    // Bytes of a file that changed under the document are not written out;
    // checked again at the end, since a change can land while it is written.
    PV_CHECK(doc.check_source());
    PV_CHECK(write_unguarded(doc, options, sink));
    return doc.check_source();
  } catch (...) {
    return std::unexpected(PdfError::invalid_structure("could not save this file: " + panic_message()));
  }
}

Result<Bytes> write(const Document& doc, const WriteOptions& options) {
  // The protection writes the whole file at once: its bytes are the answer
  // as they are, not copied through a sink.
  if (writes_protected(doc, options)) {
    try {
      PV_CHECK(doc.check_source());
      PV_TRY(bytes, write_protected(doc, options));
      PV_CHECK(doc.check_source());
      return bytes;
    } catch (...) {
      return std::unexpected(PdfError::invalid_structure("could not save this file: " + panic_message()));
    }
  }
  Bytes out;
  PV_CHECK(write(doc, options, [&out](ByteSpan piece) -> Result<void> {
    out.insert(out.end(), piece.begin(), piece.end());
    return {};
  }));
  return out;
}

}  // namespace parvela::engine
