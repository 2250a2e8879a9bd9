#include "engine/document/writer.h"

#include <charconv>
#include <cmath>
#include <map>

#include "engine/document/document.h"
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

void put_stream(Bytes& out, const Stream& stream, bool compress) {
  Dictionary dict = stream.dict;
  ByteSpan data;
  Bytes compressed;
  if (const Dictionary* filters = stream.data.stored_filters(); filters && !dict.contains("Filter")) {
    // Unchanged since it was read: copied as the file stored it, with the
    // filter entries that describe those bytes, never decoded.
    for (const auto& [key, value] : *filters) dict.set(key, value);
    data = stream.data.stored();
  } else {
    data = stream.data.span();
    if (compress && !dict.contains("Filter")) {
      if (auto packed = flate_encode(data); packed && packed->size() < data.size()) {
        compressed = std::move(*packed);
        data = compressed;
        dict.set("Filter", Object::name("FlateDecode"));
      }
    }
  }
  dict.set("Length", Object::integer(static_cast<std::int64_t>(data.size())));
  put_dictionary(out, dict, compress);
  append_text(out, "\nstream\n");
  out.insert(out.end(), data.begin(), data.end());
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

Bytes write_full(const Document& doc) {
  Bytes out;
  // Appending to the one buffer never fails.
  (void)write_full(doc, [&out](ByteSpan piece) -> Result<void> {
    out.insert(out.end(), piece.begin(), piece.end());
    return {};
  });
  return out;
}

Result<void> write_full(const Document& doc, const ByteSink& sink) {
  // Text gathers here and goes to `sink` a chunk at a time; `flushed` counts
  // what went before, so offsets stay file offsets.
  Bytes out;
  std::uint64_t flushed = 0;
  auto flush = [&]() -> Result<void> {
    if (out.empty()) return {};
    PV_CHECK(sink(out));
    flushed += out.size();
    out.clear();
    return {};
  };
  out.reserve(4096);
  append_text(out, "%PDF-");
  append_text(out, doc.version);
  append_text(out, "\n%\xE2\xE3\xCF\xD3\n");

  struct Slot {
    std::uint16_t gen;
    std::uint64_t offset;
  };
  std::map<std::uint64_t, Slot> offsets;
  const bool compress = !doc.trailer.contains("Encrypt");
  for (const auto& [id, object] : doc.objects) {
    if (is_excluded_from_save(object)) continue;
    offsets[id.id] = Slot{id.gen, flushed + out.size()};
    append_indirect_object(out, id, object, compress);
    if (out.size() >= kWriteChunkBytes) PV_CHECK(flush());
    // A large stream copied as stored need not stay in memory once written.
    if (const Stream* stream = object.as_stream(); stream && stream->data.stored().size() >= kReleaseStoredBytes) {
      release_mapped_pages(stream->data.stored());
    }
  }

  const std::uint64_t xref_offset = flushed + out.size();
  const std::uint64_t size = offsets.empty() ? 1 : offsets.rbegin()->first + 1;
  append_text(out, "xref\n0 ");
  append_decimal(out, size);
  append_text(out, "\n0000000000 65535 f \n");
  auto next = offsets.begin();
  for (std::uint64_t k = 1; k < size; ++k) {
    if (next != offsets.end() && next->first == k) {
      append_padded(out, next->second.offset, 10);
      out.push_back(' ');
      append_padded(out, next->second.gen, 5);
      append_text(out, " n \n");
      ++next;
    } else {
      append_text(out, "0000000000 00000 f \n");
    }
  }

  Dictionary trailer = copy_trailer_keys(doc.trailer);
  trailer.set("Size", Object::integer(static_cast<std::int64_t>(size)));
  append_text(out, "trailer\n");
  put_dictionary(out, trailer, compress);
  append_text(out, "\n\nstartxref\n");
  append_decimal(out, xref_offset);
  append_text(out, "\n%%EOF\n");
  return flush();
}

}  // namespace parvela::engine
