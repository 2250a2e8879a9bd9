/*
 * Writes a decrypted document back under the encryption it was opened with, and drops that
 * encryption on request. Saving enciphers a separate copy of the objects and hands it to the
 * incremental or the full writer, so the document itself keeps its plain form. Removal checks the
 * password, deciphers into a copy of the objects, and changes the document only after the last
 * step that can fail.
 */
#include "engine/document/protection.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "engine/document/document.h"
#include "engine/document/source.h"
#include "engine/document/writer.h"
#include "engine/syntax/log.h"
#include "engine/syntax/parser.h"

namespace parvela::engine {

namespace {

// A document holding the enciphered form of `ids` (every object when empty
// is not asked for), with the Encrypt dictionary and the /ID it belongs to.
Result<Document> enciphered_copy(const Document& doc, const KeptEncryption& kept, const std::vector<ObjectId>* ids) {
  Document out;
  out.version = doc.version;
  out.root = doc.root;
  out.next_object_number = doc.next_object_number;
  out.trailer = doc.trailer;
  auto add = [&](ObjectId id, const Object& object) -> Result<void> {
    if (is_excluded_from_save(object)) return {};
    // A stream listed here goes back under its own named filter; for the others the pointer stays
    // null.
    auto named = kept.crypt_filter_streams.find(id);
    const std::string* filter = named == kept.crypt_filter_streams.end() ? nullptr : &named->second;
    PV_TRY(enciphered, encrypt_object_tree(object, kept.handler, id, filter));
    out.objects.emplace(id, std::move(enciphered));
    return {};
  };
  if (ids) {
    for (ObjectId id : *ids) {
      // Identifiers without an object in the document are skipped.
      if (const Object* object = doc.object_opt(id)) PV_CHECK(add(id, *object));
    }
  } else {
    for (const auto& [id, object] : doc.objects) PV_CHECK(add(id, object));
  }
  // Added after the loop, so this dictionary is not itself enciphered.
  if (kept.encrypt_id) {
    // Nothing reuses the number: the document counts it among its objects.
    out.objects.insert_or_assign(*kept.encrypt_id, Object::dictionary(kept.encrypt_dict));
    out.trailer.set("Encrypt", Object::reference(*kept.encrypt_id));
  } else {
    out.trailer.set("Encrypt", Object::dictionary(kept.encrypt_dict));
  }
  // The copied trailer may hold a different /ID; the one read at load must replace it, or the file
  // key would no longer match.
  if (kept.file_id.is_null()) {
    out.trailer.erase("ID");
  } else {
    out.trailer.set("ID", kept.file_id);
  }
  return out;
}

}  // namespace

Result<Bytes> write_protected(const Document& doc, const KeptEncryption& kept, bool incremental) {
  const SourceSnapshot* source = kept.source.get();
  if (incremental && source && source->signatures_intact(doc.objects)) {
    ChangedObjects delta = source->changed_objects(doc.objects);
    // Nothing changed, so the loaded bytes go out as they are.
    if (delta.changed.empty() && delta.deleted.empty()) return source->bytes();
    PV_TRY(copy, enciphered_copy(doc, kept, &delta.changed));
    auto update = write_incremental_update(copy, source->bytes(), delta.changed, delta.deleted,
                                           source->last_xref_is_stream());
    if (update) return std::move(*update);
    // Losing the signatures' validity is better than losing the document.
    log::warn(log::kParser, fmt::format("incremental update failed ({}); saving in full", update.error().display()));
  }
  PV_TRY(copy, enciphered_copy(doc, kept, nullptr));
  return write_full(copy);
}

Result<DecryptOutcome> remove_kept_encryption(Document& doc, std::string_view password) {
  if (!doc.kept_encryption) return std::unexpected(PdfError::invalid_argument("Document is not encrypted"));
  const KeptEncryption& kept = *doc.kept_encryption;
  Dictionary trailer;
  if (!kept.file_id.is_null()) trailer.set("ID", kept.file_id);
  PV_TRY(handler, read_encrypt_dict(kept.encrypt_dict, trailer, password));
  // Opened without a password: the embedded files are still enciphered.
  ObjectMap objects = doc.objects;
  if (kept.handler.file_key.empty()) {
    for (auto& [id, object] : objects.mutable_entries()) {
      if (!object.as_stream()) continue;
      PV_TRY(plain, decrypt_object_tree(std::move(object), handler, id));
      // Filters can only be undone on plain data, so decoding follows deciphering.
      if (Stream* stream = plain.as_stream_mut()) decode_at_parse_time(*stream);
      object = std::move(plain);
    }
  }
  DecryptOutcome outcome;
  // Keeps bits 0 to 5 and 8 to 11 of the stored value and sets the rest: 4 becomes 0xFFFFF0C4,
  // which is -3900, while -4 stays -4.
  outcome.permissions = static_cast<std::int32_t>(static_cast<std::uint32_t>(handler.p_value) | 0xFFFFF0C0u);
  outcome.owner_authenticated = handler.owner_authenticated;
  doc.objects = std::move(objects);
  // The reference `kept` must not be used from here on.
  doc.kept_encryption.reset();
  doc.permissions = outcome.permissions;
  doc.owner_authenticated = outcome.owner_authenticated;
  return outcome;
}

}  // namespace parvela::engine
