#include "engine/optimize/optimize.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "engine/document/bookmarks.h"
#include "engine/document/writer.h"
#include "engine/optimize/optimize_images.h"
#include "engine/syntax/filters.h"
#include "engine/syntax/parser.h"

namespace parvela::engine {

namespace {

bool has_image_subtype(const Stream& stream) {
  const Object* subtype = stream.dict.get("Subtype");
  return subtype != nullptr && subtype->as_name() != nullptr && *subtype->as_name() == "Image";
}

void drop_metadata(Document& doc) {
  if (const Object* info = doc.trailer.get("Info")) {
    const std::optional<ObjectId> id = info->as_reference();
    doc.trailer.erase("Info");
    if (id) doc.objects.erase(*id);
  }
  // The XMP stream repeats the title and author; leaving it would keep what
  // the user asked to remove. The stream itself goes with the unreached
  // objects.
  auto catalog = doc.objects.find(doc.root);
  if (catalog != doc.objects.end()) {
    if (Dictionary* dict = catalog->second.dict_of_mut()) dict->erase("Metadata");
  }
}

std::uint64_t remove_unreached(Document& doc) {
  std::vector<ObjectId> work;
  for (const auto& [key, value] : doc.trailer) collect_object_references(value, work);
  // A damaged page tree may list fewer pages than the document shows (they
  // are found by scanning); those pages are reached through no reference.
  for (ObjectId page : doc.page_ids()) work.push_back(page);
  std::set<ObjectId> visited;
  while (!work.empty()) {
    const ObjectId id = work.back();
    work.pop_back();
    if (!visited.insert(id).second) continue;
    if (const Object* object = doc.object_opt(id)) collect_object_references(*object, work);
  }
  std::uint64_t removed = 0;
  for (auto it = doc.objects.begin(); it != doc.objects.end();) {
    if (visited.contains(it->first)) {
      ++it;
    } else {
      it = doc.objects.erase(it);
      ++removed;
    }
  }
  return removed;
}

std::uint64_t deflate_plain_streams(Document& doc) {
  std::uint64_t count = 0;
  for (const auto& [id, object] : doc.objects) {
    const Stream* stream = object.as_stream();
    // Data still as the file stored it is written as stored, already
    // filtered: decoding and deflating it again would only undo a
    // compression that is as good or better.
    if (stream == nullptr || stream->data.stored_filters() || stream->dict.contains("Filter")) continue;
    if (stream->data.empty()) continue;
    if (has_image_subtype(*stream)) continue;
    const HeldBytes plain = stream->data.read();
    auto packed = flate_encode(plain);
    if (!packed || packed->size() >= plain.size()) continue;
    // Only a stream that changes is reached for change (and so recorded
    // for undo); the map's entries stay where they are meanwhile.
    Stream* changed = doc.objects.find(id)->second.as_stream_mut();
    changed->data = std::move(*packed);
    changed->dict.set("Filter", Object::name("FlateDecode"));
    changed->dict.set("Length", Object::integer(static_cast<std::int64_t>(changed->data.size())));
    ++count;
  }
  return count;
}

// The stream's identity for merging: every entry but Length in its
// written form, then the data as stored. The written form tells kinds
// apart (a name and a string of the same bytes differ) and spells out
// nested values in full. Images are kept as stored, so one is compared
// with every filter that can be undone undone: two copies of an image
// compressed differently are still the same image.
Bytes duplicate_key(const Stream& stored) {
  std::optional<Stream> plain;
  if (has_image_subtype(stored)) {
    plain = stored;
    decode_stream_in_place(*plain);
  }
  const Stream& stream = plain ? *plain : stored;
  Bytes key;
  for (const auto& [name, value] : stream.dict) {
    if (name == "Length") continue;
    append_text(key, name);
    key.push_back('=');
    serialize_object(value, key, false);
    key.push_back(';');
  }
  key.push_back(0);
  const HeldBytes data = stream.data.read();
  key.insert(key.end(), data.begin(), data.end());
  return key;
}

std::uint64_t merge_duplicate_streams(Document& doc) {
  std::map<Bytes, ObjectId> seen;
  std::map<ObjectId, ObjectId> remap;
  for (const auto& [id, object] : doc.objects) {
    const Stream* stream = object.as_stream();
    if (stream == nullptr) continue;
    auto [it, fresh] = seen.emplace(duplicate_key(*stream), id);
    if (!fresh) remap.emplace(id, it->second);
  }
  if (remap.empty()) return 0;
  for (auto& [id, object] : doc.objects.mutable_entries()) {
    if (!remap.contains(id)) object = remap_object_references(object, remap);
  }
  for (auto& entry : doc.trailer) entry.second = remap_object_references(entry.second, remap);
  for (const auto& [id, kept] : remap) doc.objects.erase(id);
  return remap.size();
}

void raise_version_to_15(Document& doc) {
  double value = 0;
  const char* first = doc.version.data();
  const char* last = first + doc.version.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || value < 1.5) doc.version = "1.5";
}

}  // namespace

void collect_object_references(const Object& value, std::vector<ObjectId>& out) {
  std::vector<const Object*> stack{&value};
  while (!stack.empty()) {
    const Object* v = stack.back();
    stack.pop_back();
    if (auto id = v->as_reference()) {
      out.push_back(*id);
    } else if (const Array* items = v->as_array()) {
      for (auto it = items->rbegin(); it != items->rend(); ++it) stack.push_back(&*it);
    } else if (const Dictionary* dict = v->dict_of()) {
      std::vector<const Object*> values;
      for (const auto& entry : *dict) values.push_back(&entry.second);
      for (auto it = values.rbegin(); it != values.rend(); ++it) stack.push_back(*it);
    }
  }
}

Object remap_object_references(const Object& value, const std::map<ObjectId, ObjectId>& remap) {
  Object copy = value;
  std::vector<Object*> stack{&copy};
  while (!stack.empty()) {
    Object* v = stack.back();
    stack.pop_back();
    if (auto id = v->as_reference()) {
      if (auto it = remap.find(*id); it != remap.end()) *v = Object::reference(it->second);
    } else if (Array* items = v->as_array_mut()) {
      for (Object& item : *items) stack.push_back(&item);
    } else if (Dictionary* dict = v->dict_of_mut()) {
      for (auto& entry : *dict) stack.push_back(&entry.second);
    }
  }
  return copy;
}

Result<OptimizeReport> optimize_document(Document& doc, const OptimizeOptions& options) {
  OptimizeReport report;
  PV_TRY(before, write(doc, default_write_options(doc)));
  report.original_size = before.size();

  report.signatures_removed = doc.remove_signatures();
  doc.source.reset();
  if (options.remove_metadata) drop_metadata(doc);
  if (options.remove_outline) (void)doc.set_bookmarks({});
  if (options.remove_unreferenced) report.objects_removed = remove_unreached(doc);
  if (options.downsample_images && options.target_dpi > 0) {
    report.images_downsampled = recompress_images(doc, options.target_dpi);
  }
  if (options.recompress_streams) report.streams_recompressed = deflate_plain_streams(doc);
  if (options.merge_duplicates) report.duplicates_merged = merge_duplicate_streams(doc);
  if (options.raise_version) raise_version_to_15(doc);

  if (!options.pack_objects) {
    PV_TRY(after, write(doc, default_write_options(doc)));
    report.optimized_size = after.size();
    return report;
  }
  // Object streams save most where objects are many; in a file of a few
  // small objects their dictionaries and the cross-reference stream cost
  // more than they save. The smaller form is kept.
  WriteOptions layout = default_write_options(doc);
  layout.object_streams = true;
  PV_TRY(packed, write(doc, layout));
  layout.object_streams = false;
  PV_TRY(plain, write(doc, layout));
  // Later saves keep the smaller form.
  doc.object_streams = packed.size() < plain.size() || (doc.object_streams && packed.size() == plain.size());
  report.optimized_size = std::min(packed.size(), plain.size());
  return report;
}

}  // namespace parvela::engine
