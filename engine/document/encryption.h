// The standard security handler: password checks, key derivation over the
// primitives of engine/crypto, decrypting a loaded document in place and
// encrypting a document for saving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {

class Document;

// The padded password of revisions 2 to 4 is this long.
inline constexpr std::size_t kPasswordPadLength = 32;
// AES-256 passwords are cut to this many bytes after preparation.
inline constexpr std::size_t kMaxAes256PasswordBytes = 127;
// The file identifier of a newly encrypted file.
inline constexpr std::size_t kFileIdLength = 16;

// Key derivation of revisions 2 to 4.
Bytes pad_password(ByteSpan password);
Bytes compute_file_key(ByteSpan password, ByteSpan o_entry, std::int32_t p, ByteSpan file_id, std::size_t n,
                       int revision, bool encrypt_metadata);
Bytes compute_u_value(ByteSpan file_key, ByteSpan file_id);
Bytes object_key(ByteSpan file_key, std::uint64_t number, std::uint16_t generation, bool aes);
std::optional<Bytes> check_user_password(ByteSpan password, ByteSpan o_entry, ByteSpan u_entry, std::int32_t p,
                                         ByteSpan file_id, std::size_t n, int revision, bool encrypt_metadata);
// The user password that /O hides under an owner password (revisions 2 to 4).
Bytes user_password_from_owner(ByteSpan owner_password, ByteSpan o_entry, std::size_t n, int revision);

// Key derivation of AES-256. Revision 6 hashes with the iterated hash;
// revision 5 with a single SHA-256.
Result<Bytes> compute_r6_hash(ByteSpan password, ByteSpan salt, ByteSpan extra);
Result<Bytes> compute_aes256_hash(ByteSpan password, ByteSpan salt, ByteSpan extra, int revision);
std::string prepare_aes256_password(std::string_view password);
std::optional<Bytes> check_user_password_aes256(ByteSpan password, ByteSpan u_entry, ByteSpan ue_entry,
                                                int revision);
std::optional<Bytes> check_owner_password_aes256(ByteSpan password, ByteSpan o_entry, ByteSpan oe_entry,
                                                 ByteSpan u_entry, int revision);

// The password bytes of revisions 2 to 4: UTF-8 text in PDFDocEncoding, or
// nothing when a character has no code there.
std::optional<std::string> to_pdf_doc_encoding(std::string_view utf8);

// How the strings or streams under one crypt filter are enciphered.
enum class CryptMethod : std::uint8_t { Identity, Rc4, Aes128, Aes256 };

// What decryption and encryption work from. `method` numbers the four kinds
// like EncryptionAlgorithm. Lives for one call; the key is wiped with it.
struct SecurityHandler {
  Bytes file_key;
  Bytes o_entry;
  Bytes u_entry;
  Bytes oe_entry;
  Bytes ue_entry;
  Bytes file_id;
  std::int32_t p_value = -4;
  bool encrypt_metadata = true;
  std::uint8_t method = 0;
  int revision = 2;
  CryptMethod string_method = CryptMethod::Rc4;
  CryptMethod stream_method = CryptMethod::Rc4;
  // The crypt filters of the dictionary by name, for streams that name one
  // in their own filter chain.
  std::map<std::string, CryptMethod, std::less<>> crypt_filters;
  // The method of embedded-file streams when /EFF names one.
  std::optional<CryptMethod> embedded_file_method;
  // The password given was the owner password, not only the user password.
  bool owner_authenticated = false;
  // Strings and streams whose AES data did not decrypt cleanly and were
  // salvaged; counted so that one warning covers a whole document.
  mutable std::size_t damaged_values = 0;

  SecurityHandler() = default;
  SecurityHandler(const SecurityHandler&) = default;
  SecurityHandler(SecurityHandler&&) = default;
  SecurityHandler& operator=(const SecurityHandler&) = default;
  SecurityHandler& operator=(SecurityHandler&&) = default;
  ~SecurityHandler();
};

// Reads the Encrypt dictionary and authenticates the password (UTF-8 text).
Result<SecurityHandler> read_encrypt_dict(const Dictionary& encrypt, const Dictionary& trailer,
                                          std::string_view password);
// The handler, without a key, of a file whose strings and streams are in the
// clear and only embedded files are enciphered; none for any other file.
std::optional<SecurityHandler> clear_text_handler(const Dictionary& encrypt, const Dictionary& trailer);

// An empty value stays empty. AES data that does not decrypt cleanly (an IV
// alone, bad padding) is salvaged as other readers do and counted in
// `damaged_values` rather than failing the document.
Result<Bytes> decrypt_bytes(const SecurityHandler& handler, CryptMethod method, ObjectId owner, ByteSpan data);
Result<Object> decrypt_object_tree(Object object, const SecurityHandler& handler, ObjectId owner);
// Every ObjectId of the store, ascending.
std::vector<ObjectId> collect_object_ids(const std::map<ObjectId, Object>& objects);

struct DecryptOutcome {
  // P with every bit outside 0xF3F set, as the document keeps it.
  std::int32_t permissions = -4;
  // Removing the encryption or changing permissions should ask for this.
  bool owner_authenticated = false;
};

// Authenticates `password`, decrypts every object, decodes the streams whose
// filters can be undone, unpacks object streams, removes /Encrypt and the
// Encrypt dictionary object, and sets `permissions`. The document keeps the
// protection in `kept_encryption`, so that saving encrypts it again. On any
// failure the document is left exactly as it was. The cross-reference
// streams, the Encrypt dictionary, signature values and streams under the
// Identity filter (or metadata left clear) are not deciphered. A file whose
// strings and streams are in the clear opens with any password; its
// enciphered embedded files then stay as they are.
Result<DecryptOutcome> decrypt_document(Document& doc, std::string_view password);
// The same with a handler that already holds the file key: for bytes this
// program wrote under the protection a document was opened with.
Result<DecryptOutcome> decrypt_document_with(Document& doc, SecurityHandler handler);
// The file's strings and streams are in the clear: it opens without asking
// for a password.
bool opens_without_password(const Document& doc);

// Opens a file and, when it is encrypted, decrypts it with `password`.
Result<Document> open_with_password(ByteSpan bytes, std::string_view password);

enum class EncryptionAlgorithm : std::uint8_t { Rc4_40 = 0, Rc4_128 = 1, Aes128 = 2, Aes256 = 3 };
// "rc4-40", "rc4-128", "aes-128", "aes-256".
std::optional<EncryptionAlgorithm> encryption_algorithm_from_keyword(std::string_view keyword);

struct EncryptOptions {
  std::string user_password;
  // Empty means the user password.
  std::string owner_password;
  std::int32_t permissions = -4;
  EncryptionAlgorithm algorithm = EncryptionAlgorithm::Aes256;
};

struct EncryptionSetup {
  Dictionary encrypt_dict;
  SecurityHandler handler;
};

// 16 random bytes: a fresh identifier keeps two files encrypted with the
// same password and permissions from sharing an RC4 keystream.
Result<Bytes> compute_file_id();
Result<EncryptionSetup> setup_encryption(const EncryptOptions& options, ByteSpan file_id);
Result<Bytes> encrypt_bytes(const SecurityHandler& handler, ObjectId owner, ByteSpan data);
// Streams take their stream method, or when `stream_filter` is given, that
// named crypt filter, which is written in front of their filter chain.
// Streams that still name a crypt filter of their own are left as they are.
Result<Object> encrypt_object_tree(Object object, const SecurityHandler& handler, ObjectId owner,
                                   const std::string* stream_filter = nullptr);

// Gives the document a new identifier and Encrypt dictionary and encrypts
// every string and stream. Meant for a copy that is saved at once. On failure
// (no random bytes) the document is unchanged.
Result<void> encrypt_document(Document& doc, const EncryptOptions& options);

}  // namespace parvela::engine
