// The protection an encrypted file was opened with, kept beside the
// decrypted document so that saving writes it encrypted again with the same
// Encrypt dictionary, file key, /ID and permissions.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/document/encryption.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

class Document;
struct SourceSnapshot;

struct KeptEncryption {
  Dictionary encrypt_dict;
  // Where the Encrypt dictionary was stored; none when the trailer held it
  // directly.
  std::optional<ObjectId> encrypt_id;
  // The trailer's /ID as read: the file key of revisions 2 to 4 depends on it.
  Object file_id;
  // An empty file key means the file was opened without a password because
  // its strings and streams are in the clear; the streams under a named crypt
  // filter (embedded files) then still hold their ciphertext.
  SecurityHandler handler;
  // The decrypted streams that a named crypt filter of their own protected,
  // with that filter's name: they are enciphered with it again.
  std::map<ObjectId, std::string> crypt_filter_streams;
  // The loaded bytes of a signed file, with the hashes of the decrypted
  // objects, for incremental saves that keep its signatures valid.
  std::shared_ptr<const SourceSnapshot> source;
};

// The bytes of a document that keeps the protection it was opened with:
// when `incremental` is asked for, an update after the loaded bytes while a
// signature is intact; else a full save, every string and stream enciphered
// again.
Result<Bytes> write_protected(const Document& doc, const KeptEncryption& kept, bool incremental);

// Checks `password` against the kept protection and drops it, deciphering
// what is still enciphered (the embedded files of a file opened without a
// password). On failure the document is unchanged.
Result<DecryptOutcome> remove_kept_encryption(Document& doc, std::string_view password);

}  // namespace parvela::engine
