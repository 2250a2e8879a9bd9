#include "engine/document/content.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "engine/document/document.h"
#include "engine/syntax/parser.h"

namespace parvela::engine::content {
namespace {

// The entry under `key`, or under its abbreviation when `key` is absent.
const Object* first_entry(const Dictionary& dict, std::string_view key, std::string_view abbreviation) {
  const Object* value = dict.get(key);
  return value != nullptr ? value : dict.get(abbreviation);
}

// The filter dictionary with its filter names and parameters resolved, so
// the decoder, which knows no document, sees them directly. Producers do
// write "/Filter 12 0 R" and "/DecodeParms [null 7 0 R]".
Dictionary resolved_filter_dict(const Document& document, const Dictionary& dict) {
  Dictionary out;
  auto put = [&](std::string_view key, std::string_view abbreviation) {
    const Object* value = first_entry(dict, key, abbreviation);
    if (value == nullptr) return;
    Object resolved = document.resolve(*value);
    if (Array* items = resolved.as_array_mut()) {
      for (Object& item : *items) item = document.resolve(item);
    }
    out.set(std::string(key), std::move(resolved));
  };
  put("Filter", "F");
  put("DecodeParms", "DP");
  // A file specification under /F names external data, not a filter.
  if (const Object* filter = out.get("Filter"); filter != nullptr && filter->as_name() == nullptr &&
                                                 filter->as_array() == nullptr) {
    out.erase("Filter");
  }
  return out;
}

// Arrays of contents inside arrays (directly or through references) are
// joined to this depth; a /Contents array that refers to itself stops here.
constexpr int kMaxContentNesting = 8;

void append_content(const Document& document, const Object& value, bool follow, int depth, Bytes& out);

void append_array(const Document& document, const Array& items, int depth, Bytes& out) {
  if (depth >= kMaxContentNesting) return;
  for (const Object& item : items) {
    append_content(document, item, true, depth + 1, out);
    out.push_back('\n');
  }
}

// One /Contents value; `follow` is false for the target of a reference, so
// a reference to a reference reads as nothing.
void append_content(const Document& document, const Object& value, bool follow, int depth, Bytes& out) {
  if (const Stream* stream = value.as_stream()) {
    Bytes data = decode_stream_data(document, *stream);
    out.insert(out.end(), data.begin(), data.end());
    return;
  }
  if (const Array* items = value.as_array()) {
    append_array(document, *items, depth, out);
    return;
  }
  if (auto id = value.as_reference(); id && follow) {
    const Object& target = document.object(*id);
    if (target.as_stream() != nullptr || target.as_array() != nullptr) {
      append_content(document, target, false, depth, out);
    }
  }
}

}  // namespace

Bytes decode_stream_data(const Document& document, const Stream& stream) {
  const Object* filter = first_entry(stream.dict, "Filter", "F");
  if (filter == nullptr) return stream.data.copy();
  Dictionary dict = resolved_filter_dict(document, stream.dict);
  if (!dict.contains("Filter")) return stream.data.copy();
  const HeldBytes data = stream.data.read();
  auto decoded = decode_parsed_stream(dict, data);
  if (!decoded) return {};
  return std::move(*decoded);
}

Bytes page_content_bytes(const Document& document, const Object& contents) {
  Bytes out;
  append_content(document, contents, true, 0, out);
  return out;
}

std::optional<PdfError> content_limit_error(const Document& document, const Object& contents) {
  const auto limit_of = [](const Object& value) -> std::optional<PdfError> {
    const Stream* stream = value.as_stream();
    if (stream == nullptr) return std::nullopt;
    const PdfError* error = stream->data.error();
    if (error == nullptr || error->kind != PdfErrorKind::LimitExceeded) return std::nullopt;
    return *error;
  };
  const Object& value = document.resolve(contents);
  if (const Array* items = value.as_array()) {
    for (const Object& item : *items) {
      if (auto error = limit_of(document.resolve(item))) return error;
    }
    return std::nullopt;
  }
  return limit_of(value);
}

Result<ObjectId> add_object(Document& document, Object object) {
  // The top number stays unused: taking it would leave nothing to count up
  // to, and the next call would overwrite this object.
  if (document.next_object_number == UINT64_MAX) {
    return std::unexpected(PdfError::invalid_structure("No object number left for a new object"));
  }
  const ObjectId id{document.next_object_number, 0};
  document.replace_object(id, std::move(object));
  ++document.next_object_number;
  return id;
}

}  // namespace parvela::engine::content
