/*
 * Turns an Encrypt dictionary and a password into a SecurityHandler with the file key, and uses
 * that handler to decipher or encipher a document's strings and streams. Reading runs from the
 * dictionary fields through the password check, owner before user, to a walk over the objects;
 * writing makes the keys and the dictionary first and then enciphers. Both walks share one
 * recursive tree transform, given a string function and a stream function. An empty file key in a
 * handler marks a file opened without its password, whose enciphered streams stay as stored.
 * Whole-document operations build their result aside and install it last.
 */
#include "engine/document/encryption.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <utility>

#include "engine/crypto/crypto.h"
#include "engine/document/document.h"
#include "engine/document/protection.h"
#include "engine/document/source.h"
#include "engine/syntax/filters.h"
#include "engine/syntax/log.h"
#include "engine/syntax/parser.h"
#include "engine/document/xref.h"

namespace parvela::engine {
namespace {

// Also the length of the IV in front of AES-CBC data, so salvage_aes takes this many bytes off the
// front before it counts whole blocks.
constexpr std::size_t kAesBlock = 16;
// The file key and its wrapped form in /UE and /OE share this length: 32 bytes are two whole AES
// blocks, so wrapping needs no padding.
constexpr std::size_t kAes256KeyLength = 32;
constexpr std::size_t kAes256SaltLength = 8;
// The longest RC4 file key, and the longest /Length (in bits) read as a
// producer's slip for it rather than as a scheme we lack.
constexpr std::size_t kMaxRc4KeyBytes = 16;
constexpr std::int64_t kMaxKeyLengthBits = 256;
// /U and /O of AES-256 files: hash, validation salt, key salt.
constexpr std::size_t kAes256EntryLength = 48;
// Every iterated-hash run takes at least this many rounds.
constexpr unsigned kR6MinRounds = 64;
// The rounds of 2.B end at the latest once the round number passes 255 + 32,
// since the last byte of E can never exceed 255; this is a hard stop beyond.
constexpr unsigned kR6MaxRounds = 300;

// Fills short passwords up to 32 bytes, and is also the known text whose enciphered form /U holds
// for revision 2.
constexpr std::array<std::uint8_t, kPasswordPadLength> kPadding = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Goes into the per-object key hash for AES, so that RC4 and AES keys of the same object differ.
constexpr std::array<std::uint8_t, 4> kAesSalt = {'s', 'A', 'l', 'T'};

// Wipes a buffer when the scope ends, whichever way it ends.
class WipeOnExit {
 public:
  // Holds a reference, so the buffer must outlive the guard: declare the guard after it. What gets
  // wiped is whatever the buffer holds at the end of the scope, even if it was reassigned in
  // between.
  explicit WipeOnExit(Bytes& bytes) : bytes_(bytes) {}
  ~WipeOnExit() { crypto::wipe(bytes_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Bytes& bytes_;
};

void append(Bytes& out, ByteSpan bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Gives a view, not a copy, clamped to what is there: asking for 32 bytes of a 10-byte span gives
// 10. The result is valid as long as the bytes behind it.
ByteSpan first_bytes(ByteSpan bytes, std::size_t n) { return bytes.first(std::min(n, bytes.size())); }

// Low byte first whatever the host order: -4, which is 0xFFFFFFFC, gives FC FF FF FF. The key hash
// and /Perms both take P in this form.
void append_le32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Round 0 gives the key back unchanged, which lets user_password_from_owner undo the first, plain
// RC4 pass in the same loop as the others. The result is key material, so the callers here wipe
// it.
Bytes xor_key(ByteSpan key, std::uint8_t round) {
  Bytes out(key.begin(), key.end());
  for (auto& b : out) b ^= round;
  return out;
}

Bytes to_bytes(std::string_view s) {
  ByteSpan b = as_bytes(s);
  return Bytes(b.begin(), b.end());
}

}  // namespace

// ---- Revisions 2 to 4 -------------------------------------------------------

Bytes pad_password(ByteSpan password) {
  // A longer password is cut and a shorter one filled from the start of kPadding: "abc" gives its
  // 3 bytes and the first 29 of the padding. An empty password becomes the whole padding, and the
  // 32-byte value from user_password_from_owner passes through unchanged.
  ByteSpan head = first_bytes(password, kPasswordPadLength);
  Bytes out(head.begin(), head.end());
  out.insert(out.end(), kPadding.begin(), kPadding.begin() + static_cast<std::ptrdiff_t>(kPasswordPadLength - head.size()));
  return out;
}

namespace {

// Revisions 3 and up hash the first n key bytes fifty more times; the
// result is cut to n bytes.
Bytes stretch_md5_key(Bytes key, std::size_t n, int revision) {
  // An MD5 digest has 16 bytes; without this clamp a larger n would make first(n) below read past
  // its end.
  n = std::min(n, key.size());
  if (revision >= 3) {
    for (int i = 0; i < 50; ++i) {
      // Just n bytes of the last digest are hashed, so the key length shapes the result itself: a
      // 5-byte key is not simply the start of the 16-byte key for the same password.
      Bytes next = crypto::md5(ByteSpan(key).first(n));
      crypto::wipe(key);
      key = std::move(next);
    }
  }
  key.resize(n);
  return key;
}

}  // namespace

Bytes compute_file_key(ByteSpan password, ByteSpan o_entry, std::int32_t p, ByteSpan file_id, std::size_t n,
                       int revision, bool encrypt_metadata) {
  // The order of the hash input is fixed: padded password, /O, P, file id, then the metadata mark.
  // Checking and setup_legacy both come through here, so a change would lock out files already
  // written. /O, P and the id must be final before the call.
  Bytes padded = pad_password(password);
  WipeOnExit wipe_padded(padded);
  crypto::Md5 h;
  h.update(padded);
  h.update(o_entry);
  Bytes p_bytes;
  append_le32(p_bytes, static_cast<std::uint32_t>(p));
  h.update(p_bytes);
  h.update(file_id);
  // The mark goes in when a revision 4 file keeps its metadata in the clear, so misreading
  // /EncryptMetadata makes even the right password fail.
  if (revision >= 4 && !encrypt_metadata) {
    static constexpr std::array<std::uint8_t, 4> kNoMetadata = {0xFF, 0xFF, 0xFF, 0xFF};
    h.update(kNoMetadata);
  }
  Bytes key = h.finish();
  return stretch_md5_key(std::move(key), n, revision);
}

// Makes /U for revisions 3 and 4: the 16-byte digest of padding and file id is enciphered 20
// times, first with the file key, then with that key xored with 1 to 19. The zeros that fill it up
// to 32 bytes carry no information.
Bytes compute_u_value(ByteSpan file_key, ByteSpan file_id) {
  crypto::Md5 h;
  h.update(kPadding);
  h.update(file_id);
  Bytes value = crypto::rc4(file_key, h.finish());
  for (std::uint8_t round = 1; round <= 19; ++round) {
    Bytes key = xor_key(file_key, round);
    value = crypto::rc4(key, value);
    crypto::wipe(key);
  }
  value.resize(32, 0);
  return value;
}

// RC4 and AES-128 use a key per object; AES-256 uses the file key directly. The low three bytes of
// the number and two of the generation go in low byte first, so object 0x012345 adds 45 23 01. A
// 5-byte file key gives a 10-byte object key, and a 16-byte one stays at 16.
Bytes object_key(ByteSpan file_key, std::uint64_t number, std::uint16_t generation, bool aes) {
  Bytes input(file_key.begin(), file_key.end());
  WipeOnExit wipe_input(input);
  for (int i = 0; i < 3; ++i) input.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
  for (int i = 0; i < 2; ++i) input.push_back(static_cast<std::uint8_t>(generation >> (8 * i)));
  if (aes) append(input, kAesSalt);
  Bytes key = crypto::md5(input);
  key.resize(std::min<std::size_t>(file_key.size() + 5, 16));
  return key;
}

std::optional<Bytes> check_user_password(ByteSpan password, ByteSpan o_entry, ByteSpan u_entry, std::int32_t p,
                                         ByteSpan file_id, std::size_t n, int revision, bool encrypt_metadata) {
  // Derives the key as if the password were right, rebuilds /U from it and compares. On a match
  // that same key is the file key, so nothing has to be derived twice.
  Bytes key = compute_file_key(password, o_entry, p, file_id, n, revision, encrypt_metadata);
  Bytes expected = revision == 2 ? crypto::rc4(key, kPadding) : compute_u_value(key, file_id);
  // Revision 2 enciphers the full 32-byte padding, so all of it is compared. Later revisions have
  // 16 meaningful bytes followed by filler that producers choose freely.
  const std::size_t compared = revision == 2 ? 32 : 16;
  const bool match = u_entry.size() >= compared &&
                     crypto::constant_time_equal(ByteSpan(u_entry).first(compared), ByteSpan(expected).first(compared));
  if (!match) {
    crypto::wipe(key);
    return std::nullopt;
  }
  return key;
}

namespace {

// The RC4 key that /O is encrypted under: from the owner password alone.
Bytes owner_rc4_key(ByteSpan owner_password, std::size_t n, int revision) {
  // Neither the file id nor P goes in, which lets setup_legacy make /O before the file key exists;
  // the file key then hashes /O.
  Bytes padded = pad_password(owner_password);
  Bytes key = crypto::md5(padded);
  crypto::wipe(padded);
  return stretch_md5_key(std::move(key), n, revision);
}

}  // namespace

// Undoes the RC4 passes that setup_legacy used to make /O and gives the padded user password. A
// wrong owner password yields meaningless bytes rather than an error, so the result has to go
// through check_user_password.
Bytes user_password_from_owner(ByteSpan owner_password, ByteSpan o_entry, std::size_t n, int revision) {
  Bytes key = owner_rc4_key(owner_password, n, revision);
  WipeOnExit wipe_key(key);
  ByteSpan stored = first_bytes(o_entry, kPasswordPadLength);
  if (revision == 2) return crypto::rc4(key, stored);
  Bytes value(stored.begin(), stored.end());
  // /O was made with rounds 0 to 19 in rising order, so they are peeled off from 19 down to 0.
  for (int round = 19; round >= 0; --round) {
    Bytes round_key = xor_key(key, static_cast<std::uint8_t>(round));
    value = crypto::rc4(round_key, value);
    crypto::wipe(round_key);
  }
  return value;
}

// ---- AES-256 --------------------------------------------------------------------

namespace {

// Decodes UTF-8 strictly: no overlongs, no surrogates, nothing past U+10FFFF.
std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    // The leading bits give the length; a stray continuation byte, or 0xF8 and above, gives 0 and
    // fails. C3 A9 has length 2: 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 makes U+00E9. The size check
    // keeps the loop below from reading past the end.
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || text.size() - i < len) return std::nullopt;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<std::uint8_t>(text[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (b & 0x3F);
    }
    // Indexed by length, this is the smallest code point that needs so many bytes. C0 80 decodes
    // to 0, below 0x80, and is refused as overlong.
    static constexpr char32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMinForLength[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out.push_back(c);
    i += len;
  }
  return out;
}

// The inverse of decode_utf8 for one code point: U+20AC becomes E2 82 AC. It checks nothing itself
// and relies on decode_utf8 having refused surrogates and values past U+10FFFF.
void append_utf8_char(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Soft hyphen, joiners, variation selectors and the byte order mark vanish, so passwords that
// differ just in these characters hash alike.
bool is_removed_in_password(char32_t c) {
  return c == 0x00AD || c == 0x034F || c == 0x1806 || (c >= 0x180B && c <= 0x180D) || (c >= 0x200B && c <= 0x200D) ||
         c == 0x2060 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF;
}

// The ranges of this function and the one above meet without overlapping: U+200A becomes a plain
// space while U+200B is dropped.
bool is_space_in_password(char32_t c) {
  return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text one code point maps to before composition.
std::u32string map_password_char(char32_t c) {
  if (is_removed_in_password(c)) return {};
  if (is_space_in_password(c)) return U" ";
  switch (c) {
    case 0x00B2: return U"2";
    case 0x00B3: return U"3";
    case 0x00B9: return U"1";
    case 0xFB00: return U"ff";
    case 0xFB01: return U"fi";
    case 0xFB02: return U"fl";
    case 0xFB03: return U"ffi";
    case 0xFB04: return U"ffl";
    default: break;
  }
  // Full-width forms sit at a fixed distance from ASCII: U+FF21 minus 0xFEE0 is 0x41, the letter
  // A.
  if (c >= 0xFF01 && c <= 0xFF5E) return std::u32string(1, c - 0xFEE0);
  return std::u32string(1, c);
}

// The Latin-1 letter that a base letter and a combining mark make, or 0.
char32_t compose_latin1(char32_t base, char32_t mark) {
  // Pairs outside the table give 0, which the caller takes as a sign to keep the mark as a
  // character of its own.
  struct Composition {
    char32_t base;
    char32_t mark;
    char32_t result;
  };
  static constexpr Composition kTable[] = {
      {'A', 0x300, 0xC0}, {'A', 0x301, 0xC1}, {'A', 0x302, 0xC2}, {'A', 0x303, 0xC3}, {'A', 0x308, 0xC4},
      {'A', 0x30A, 0xC5}, {'a', 0x300, 0xE0}, {'a', 0x301, 0xE1}, {'a', 0x302, 0xE2}, {'a', 0x303, 0xE3},
      {'a', 0x308, 0xE4}, {'a', 0x30A, 0xE5}, {'C', 0x327, 0xC7}, {'c', 0x327, 0xE7}, {'E', 0x300, 0xC8},
      {'E', 0x301, 0xC9}, {'E', 0x302, 0xCA}, {'E', 0x308, 0xCB}, {'e', 0x300, 0xE8}, {'e', 0x301, 0xE9},
      {'e', 0x302, 0xEA}, {'e', 0x308, 0xEB}, {'I', 0x300, 0xCC}, {'I', 0x301, 0xCD}, {'I', 0x302, 0xCE},
      {'I', 0x308, 0xCF}, {'i', 0x300, 0xEC}, {'i', 0x301, 0xED}, {'i', 0x302, 0xEE}, {'i', 0x308, 0xEF},
      {'N', 0x303, 0xD1}, {'n', 0x303, 0xF1}, {'O', 0x300, 0xD2}, {'O', 0x301, 0xD3}, {'O', 0x302, 0xD4},
      {'O', 0x303, 0xD5}, {'O', 0x308, 0xD6}, {'o', 0x300, 0xF2}, {'o', 0x301, 0xF3}, {'o', 0x302, 0xF4},
      {'o', 0x303, 0xF5}, {'o', 0x308, 0xF6}, {'U', 0x300, 0xD9}, {'U', 0x301, 0xDA}, {'U', 0x302, 0xDB},
      {'U', 0x308, 0xDC}, {'u', 0x300, 0xF9}, {'u', 0x301, 0xFA}, {'u', 0x302, 0xFB}, {'u', 0x308, 0xFC},
      {'Y', 0x301, 0xDD}, {'y', 0x301, 0xFD}, {'y', 0x308, 0xFF}};
  for (const Composition& c : kTable) {
    if (c.base == base && c.mark == mark) return c.result;
  }
  return 0;
}

// The characters of PDFDocEncoding that differ from Latin-1, from code 0x18.
constexpr std::array<char32_t, 8> kPdfDocLow = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
// Index 0 stands for code 0x80, so U+2022 becomes 0x80 and U+2212, at index 10, becomes 0x8A.
constexpr std::array<char32_t, 31> kPdfDocHigh = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};

std::optional<std::uint8_t> pdf_doc_code(char32_t c) {
  // These ranges have the same code in both sets. U+007F, U+00A0 and U+00AD are left out on
  // purpose of the test and, being in neither table, end as nullopt.
  if (c < 0x18 || (c >= 0x20 && c < 0x7F) || (c >= 0xA1 && c <= 0xFF && c != 0xAD)) {
    return static_cast<std::uint8_t>(c);
  }
  if (c == 0x20AC) return 0xA0;
  for (std::size_t i = 0; i < kPdfDocLow.size(); ++i) {
    if (kPdfDocLow[i] == c) return static_cast<std::uint8_t>(0x18 + i);
  }
  for (std::size_t i = 0; i < kPdfDocHigh.size(); ++i) {
    if (kPdfDocHigh[i] == c) return static_cast<std::uint8_t>(0x80 + i);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> to_pdf_doc_encoding(std::string_view utf8) {
  // All or nothing: invalid UTF-8 or a single character without a code gives nullopt, and the
  // callers here then use the password's own bytes instead.
  auto chars = decode_utf8(utf8);
  if (!chars) return std::nullopt;
  std::string out;
  for (char32_t c : *chars) {
    auto code = pdf_doc_code(c);
    if (!code) return std::nullopt;
    out.push_back(static_cast<char>(*code));
  }
  return out;
}

std::string prepare_aes256_password(std::string_view password) {
  std::string out;
  if (auto chars = decode_utf8(password)) {
    std::u32string mapped;
    for (char32_t c : *chars) {
      // One character can map to none, one or several: U+FB03 gives f, f, i, and a zero-width
      // joiner gives nothing.
      for (char32_t m : map_password_char(c)) {
        // Looks back at the last character kept, so e followed by U+0301 becomes U+00E9 and hashes
        // like the same letter typed precomposed. A dropped character between the two does not
        // keep them apart, since it never enters mapped.
        char32_t composed = mapped.empty() ? 0 : compose_latin1(mapped.back(), m);
        if (composed) {
          mapped.back() = composed;
        } else {
          mapped.push_back(m);
        }
      }
    }
    for (char32_t c : mapped) append_utf8_char(out, c);
  } else {
    // Bytes that are not valid UTF-8 are hashed as given, so such a password can still match a
    // file made from the same bytes.
    out.assign(password);
  }
  // The limit counts bytes after mapping, not characters. Setting up and checking a password must
  // cut at the same place, or a long password would no longer open its own file.
  if (out.size() > kMaxAes256PasswordBytes) out.resize(kMaxAes256PasswordBytes);
  return out;
}

Result<Bytes> compute_r6_hash(ByteSpan password, ByteSpan salt, ByteSpan extra) {
  // The password is prepared here, so callers pass it as typed. For the owner half, extra is the
  // 48-byte /U value; for the user half it is empty.
  std::string prepared_text = prepare_aes256_password(as_text(password));
  Bytes prepared = to_bytes(prepared_text);
  crypto::wipe(prepared_text);
  WipeOnExit wipe_prepared(prepared);
  Bytes input = prepared;
  append(input, salt);
  append(input, extra);
  auto first = crypto::sha256(input);
  crypto::wipe(input);
  if (!first) return std::unexpected(first.error());
  Bytes k = std::move(*first);
  WipeOnExit wipe_k(k);
  Bytes k1;
  WipeOnExit wipe_k1(k1);
  Bytes e;
  WipeOnExit wipe_e(e);
  for (unsigned round = 0; round < kR6MaxRounds; ++round) {
    Bytes unit = prepared;
    append(unit, k);
    append(unit, extra);
    crypto::wipe(k1);
    k1.clear();
    // Sixty-four copies make the length a multiple of the 16-byte block whatever one unit
    // measures: a 7-byte password and a 32-byte k make 39 bytes, and 64 times 39 is 2496, or 156
    // blocks. No padding is needed.
    for (int i = 0; i < 64; ++i) append(k1, unit);
    crypto::wipe(unit);
    // The digest supplies both key and IV, 16 bytes each; the shortest one in use, SHA-256, has
    // just these 32 bytes.
    PV_TRY(encrypted,
           crypto::aes_blocks(crypto::AesMode::Cbc128, ByteSpan(k).first(16), ByteSpan(k).subspan(16, 16), k1, true));
    crypto::wipe(e);
    e = std::move(encrypted);
    // The choice of hash depends on the first 16 bytes as one big number modulo 3. Since 256
    // leaves remainder 1 when divided by 3, the plain sum of the bytes has the same remainder.
    unsigned sum = 0;
    for (std::size_t i = 0; i < 16; ++i) sum += e[i];
    auto next = sum % 3 == 0 ? crypto::sha256(e) : sum % 3 == 1 ? crypto::sha384(e) : crypto::sha512(e);
    if (!next) return std::unexpected(next.error());
    crypto::wipe(k);
    k = std::move(*next);
    // Rounds count from 0, so the first chance to stop is the 64th pass, at round 63, when the
    // last byte of e is at most 32; the limit then rises by one per pass. Testing the minimum
    // first also keeps the unsigned round - 31 from wrapping.
    if (round + 1 >= kR6MinRounds && e.back() <= round - 31) break;
  }
  // The last digest may have 32, 48 or 64 bytes, and its first 32 are the hash. They are copied
  // out before the guard wipes k.
  return Bytes(k.begin(), k.begin() + 32);
}

Result<Bytes> compute_aes256_hash(ByteSpan password, ByteSpan salt, ByteSpan extra, int revision) {
  // Revision 6 takes the iterated hash, and anything else a single SHA-256 over password, salt and
  // extra.
  if (revision == 6) return compute_r6_hash(password, salt, extra);
  std::string prepared = prepare_aes256_password(as_text(password));
  Bytes input = to_bytes(prepared);
  crypto::wipe(prepared);
  append(input, salt);
  append(input, extra);
  auto out = crypto::sha256(input);
  crypto::wipe(input);
  return out;
}

namespace {

// Checks one half (user or owner) of an AES-256 dictionary and unwraps the
// file key. Revision 5 files come hashed either way in the wild, so both are
// tried there.
std::optional<Bytes> check_aes256_half(ByteSpan password, ByteSpan entry, ByteSpan wrapped_key, ByteSpan extra,
                                       int revision) {
  // The entry is a 32-byte hash, then 8 bytes of validation salt at 32 and 8 of key salt at 40.
  // The spans below need the full 48 bytes; bytes after them are ignored.
  if (entry.size() < kAes256EntryLength || wrapped_key.size() < kAes256KeyLength) return std::nullopt;
  ByteSpan validation_salt = entry.subspan(32, kAes256SaltLength);
  ByteSpan key_salt = entry.subspan(40, kAes256SaltLength);
  const int first = revision == 5 ? 5 : 6;
  // Revision 5 tries form 5 and then form 6. With revision 6 the list holds 6 twice, and the break
  // at the end of the loop prevents a pointless second run.
  for (int form : {first, 6}) {
    auto hash = compute_aes256_hash(password, validation_salt, extra, form);
    if (!hash) return std::nullopt;
    const bool match = crypto::constant_time_equal(ByteSpan(*hash).first(32), entry.first(32));
    crypto::wipe(*hash);
    if (match) {
      // The validation hash stands readable in the file, so the key that unwraps the file key
      // comes from the other salt. It must use the form that just matched.
      auto kek = compute_aes256_hash(password, key_salt, extra, form);
      if (!kek) return std::nullopt;
      // No IV is stored for the wrapped key; aes256_half wraps with the same zero IV, and the two
      // must agree.
      static constexpr std::array<std::uint8_t, kAesBlock> kZeroIv{};
      auto key = crypto::aes_blocks(crypto::AesMode::Cbc256, *kek, kZeroIv, wrapped_key.first(kAes256KeyLength), false);
      crypto::wipe(*kek);
      if (!key) return std::nullopt;
      return std::move(*key);
    }
    if (form == 6) break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Bytes> check_user_password_aes256(ByteSpan password, ByteSpan u_entry, ByteSpan ue_entry,
                                                int revision) {
  return check_aes256_half(password, u_entry, ue_entry, {}, revision);
}

std::optional<Bytes> check_owner_password_aes256(ByteSpan password, ByteSpan o_entry, ByteSpan oe_entry,
                                                 ByteSpan u_entry, int revision) {
  // The owner hash also covers the first 48 bytes of /U, so replacing /U makes the owner password
  // fail. Cutting it here drops trailing bytes that a producer may have added.
  return check_aes256_half(password, o_entry, oe_entry, first_bytes(u_entry, kAes256EntryLength), revision);
}

SecurityHandler::~SecurityHandler() { crypto::wipe(file_key); }

// ---- Reading the Encrypt dictionary --------------------------------------------

namespace {

std::int64_t integer_or(const Dictionary& dict, std::string_view key, std::int64_t fallback) {
  const Object* v = dict.get(key);
  return v && v->as_integer() ? *v->as_integer() : fallback;
}

Bytes string_entry(const Dictionary& dict, std::string_view key) {
  const Object* v = dict.get(key);
  return v && v->as_string() ? to_bytes(*v->as_string()) : Bytes{};
}

Bytes first_file_id(const Dictionary& trailer) {
  const Object* id = trailer.get("ID");
  const Array* items = id ? id->as_array() : nullptr;
  // A missing or malformed /ID gives no bytes instead of an error, and the key hash then simply
  // runs without an id.
  if (!items || items->empty() || !(*items)[0].as_string()) return {};
  return to_bytes(*(*items)[0].as_string());
}

// The file key length of a V 2 dictionary: /Length in bits, 40 when absent.
// A few producers write it in bytes, and a few write more bits than the key
// can have: the key is then the longest there is, as other readers take it.
Result<std::size_t> rc4_key_length(const Dictionary& encrypt) {
  // The ranges for bits and bytes do not meet, so no value is ambiguous: 48 means 6 bytes, 128
  // means 16, and a plain 16 is also 16 bytes. 256 gives 16 with a warning, and 44 is refused.
  const std::int64_t length = integer_or(encrypt, "Length", 40);
  if (length >= 40 && length <= 128 && length % 8 == 0) return static_cast<std::size_t>(length / 8);
  if (length >= 5 && length <= 16) return static_cast<std::size_t>(length);
  if (length > 128 && length <= kMaxKeyLengthBits && length % 8 == 0) {
    log::warn(log::kEncryption, fmt::format("Encrypt /Length {} is longer than a key; using 128 bits", length));
    return kMaxRc4KeyBytes;
  }
  return std::unexpected(PdfError::unsupported(fmt::format("Unsupported encryption: key length {}", length)));
}

Result<CryptMethod> crypt_method_of(std::string_view cfm, std::uint8_t method) {
  if (cfm == "None") return CryptMethod::Identity;
  if (cfm == "V2") return CryptMethod::Rc4;
  // AESV2 needs the per-object keys of V 4 and AESV3 the 32-byte file key of V 5, so each is
  // accepted in its own scheme only.
  if (cfm == "AESV2" && method == 2) return CryptMethod::Aes128;
  if (cfm == "AESV3" && method == 3) return CryptMethod::Aes256;
  return std::unexpected(PdfError::unsupported(fmt::format("Unsupported encryption: crypt filter method {}", cfm)));
}

// The crypt filters of a V 4 or V 5 dictionary and the ones its strings
// and streams use by default.
Result<void> read_crypt_filters(const Dictionary& encrypt, SecurityHandler& h) {
  const CryptMethod standard = h.method == 3 ? CryptMethod::Aes256 : CryptMethod::Aes128;
  if (const Object* cf = encrypt.get("CF"); cf && cf->as_dictionary()) {
    for (const auto& [name, filter] : *cf->as_dictionary()) {
      // A filter that names no method does not encipher, so it is recorded as Identity and stays a
      // known name for later lookups.
      auto cfm = filter.dict_get_name("CFM");
      if (!cfm) {
        h.crypt_filters[name.str()] = CryptMethod::Identity;
        continue;
      }
      PV_TRY(m, crypt_method_of(*cfm, h.method));
      h.crypt_filters[name.str()] = m;
    }
  }
  auto pick = [&](std::string_view key) {
    const Object* value = encrypt.get(key);
    const std::string* name = value ? value->as_name() : nullptr;
    // A dictionary without /StmF or /StrF leaves that kind unencrypted.
    if (!name || *name == "Identity") return CryptMethod::Identity;
    // An undefined default filter falls back to the standard cipher with a warning, whereas
    // stream_method_for refuses an undefined name on a single stream.
    if (auto it = h.crypt_filters.find(*name); it != h.crypt_filters.end()) return it->second;
    log::warn(log::kEncryption, fmt::format("Crypt filter /{} is not defined; using the standard cipher", key));
    return standard;
  };
  // These lookups must come after the loop above, which fills the crypt filters they search.
  h.stream_method = pick("StmF");
  h.string_method = pick("StrF");
  // Stays unset when /EFF is absent, so embedded files follow the stream default. Calling pick
  // without this test would turn a missing key into Identity and leave them enciphered.
  if (encrypt.contains("EFF")) h.embedded_file_method = pick("EFF");
  return {};
}

// Candidate byte forms of a password for revisions 2 to 4: PDFDocEncoding
// first, since that is what the format and other tools use, then the UTF-8
// bytes as typed, which some producers used instead.
std::vector<std::string> legacy_password_forms(std::string_view password) {
  std::vector<std::string> forms;
  if (auto doc = to_pdf_doc_encoding(password)) forms.push_back(std::move(*doc));
  // The second form is added only if its bytes differ: an ASCII password gives one form, while é
  // gives E9 and then C3 A9.
  if (forms.empty() || forms.front() != password) forms.emplace_back(password);
  return forms;
}

bool authenticate_legacy(SecurityHandler& h, std::string_view password, std::size_t n) {
  std::vector<std::string> forms = legacy_password_forms(password);
  for (std::string& form : forms) {
    ByteSpan pw = as_bytes(form);
    // The owner route comes first so that a password serving as both counts as the owner's. It
    // recovers the user password from /O and checks that one, as the file key is derived from the
    // user password alone.
    Bytes user = user_password_from_owner(pw, h.o_entry, n, h.revision);
    auto owner_key = check_user_password(user, h.o_entry, h.u_entry, h.p_value, h.file_id, n, h.revision,
                                         h.encrypt_metadata);
    crypto::wipe(user);
    if (owner_key) {
      h.file_key = std::move(*owner_key);
      h.owner_authenticated = true;
    } else if (auto user_key = check_user_password(pw, h.o_entry, h.u_entry, h.p_value, h.file_id, n,
                                                   h.revision, h.encrypt_metadata)) {
      h.file_key = std::move(*user_key);
    }
    // The first form that yields a key ends the search; a key still empty after the loop means
    // that no form matched.
    if (!h.file_key.empty()) break;
  }
  for (std::string& form : forms) crypto::wipe(form);
  return !h.file_key.empty();
}

bool authenticate_aes256(SecurityHandler& h, std::string_view password) {
  ByteSpan pw = as_bytes(password);
  // Owner before user here too: setup_encryption reuses the user password when no owner password
  // is given, and such a file should open with owner rights.
  if (auto key = check_owner_password_aes256(pw, h.o_entry, h.oe_entry, h.u_entry, h.revision)) {
    h.file_key = std::move(*key);
    h.owner_authenticated = true;
    return true;
  }
  if (auto key = check_user_password_aes256(pw, h.u_entry, h.ue_entry, h.revision)) {
    h.file_key = std::move(*key);
    return true;
  }
  return false;
}

// /Perms repeats P under the file key; a mismatch means the dictionary was
// altered. The file still opens, as other readers open it.
void verify_perms(const Dictionary& encrypt, const SecurityHandler& h) {
  Bytes perms = string_entry(encrypt, "Perms");
  if (perms.size() < kAesBlock) {
    log::warn(log::kEncryption, "AES-256 Encrypt dictionary has no usable /Perms entry");
    return;
  }
  // The one block holds P in bytes 0 to 3, filler in 4 to 7, the metadata flag at 8, the letters
  // adb in 9 to 11 and random bytes after them. P and the letters are compared; the flag is not.
  auto plain = crypto::aes_blocks(crypto::AesMode::Ecb256, h.file_key, {}, ByteSpan(perms).first(kAesBlock), false);
  if (!plain) return;
  Bytes expected_p;
  append_le32(expected_p, static_cast<std::uint32_t>(h.p_value));
  const bool ok = (*plain)[9] == 'a' && (*plain)[10] == 'd' && (*plain)[11] == 'b' &&
                  std::equal(expected_p.begin(), expected_p.end(), plain->begin());
  crypto::wipe(*plain);
  if (!ok) log::warn(log::kEncryption, "/Perms does not match /P: the permissions may have been altered");
}

}  // namespace

namespace {

// /O and /U of revisions 2 to 4 hold 32 bytes. Damaged dictionaries carry
// bytes after them or lose a few at the end; the key is derived from 32
// bytes, cut or zero-filled, as other readers derive it.
void fit_legacy_entry(Bytes& entry, std::string_view key) {
  // A 35-byte entry loses its last 3 bytes and a 30-byte one gains two zeros. This must come
  // before the password check, because /O goes whole into the key hash.
  if (entry.size() == kPasswordPadLength) return;
  log::warn(log::kEncryption, fmt::format("Encrypt /{} holds {} bytes, not {}; using {} of them", key, entry.size(),
                                          kPasswordPadLength, kPasswordPadLength));
  entry.resize(kPasswordPadLength, 0);
}

// Everything of an Encrypt dictionary but the password check.
Result<SecurityHandler> read_handler_fields(const Dictionary& encrypt, const Dictionary& trailer) {
  const std::int64_t v = integer_or(encrypt, "V", 0);
  const std::int64_t r = integer_or(encrypt, "R", 0);
  SecurityHandler h;
  // The method number is the scheme's index in the tables of setup_encryption: 0 for 40-bit RC4, 1
  // for RC4 with a /Length, 2 for V 4 and 3 for V 5. Comparisons such as method < 3 rely on that
  // order.
  if (v == 1 && r == 2) {
    h.method = 0;
  } else if (v == 2 && r == 3) {
    h.method = 1;
  } else if ((v == 1 || v == 2) && (r == 2 || r == 3)) {
    // A version and revision of the two RC4 schemes that do not belong
    // together: the revision says how the key is made, as other readers
    // take it.
    log::warn(log::kEncryption, fmt::format("Encrypt /V {} with /R {}: following the revision", v, r));
    h.method = r == 2 ? 0 : 1;
  } else if (v == 4 && r == 4) {
    h.method = 2;
  } else if (v == 5 && (r == 5 || r == 6)) {
    h.method = 3;
  } else {
    return std::unexpected(PdfError::unsupported(fmt::format("Unsupported encryption: V={}, R={}", v, r)));
  }
  h.revision = static_cast<int>(r);
  h.file_id = first_file_id(trailer);
  const Object* o = encrypt.get("O");
  if (!o || !o->as_string()) return std::unexpected(PdfError::malformed("Missing /O in encrypt dict"));
  const Object* u = encrypt.get("U");
  if (!u || !u->as_string()) return std::unexpected(PdfError::malformed("Missing /U in encrypt dict"));
  h.o_entry = to_bytes(*o->as_string());
  h.u_entry = to_bytes(*u->as_string());
  // AES-256 entries keep their length here; check_aes256_half demands 48 bytes and ignores the
  // rest.
  if (h.method < 3) {
    fit_legacy_entry(h.o_entry, "O");
    fit_legacy_entry(h.u_entry, "U");
  }
  // Producers write P both signed and unsigned. Keeping the low 32 bits makes 4294967292 and -4
  // the same value, -4, which the key hash needs to come out right.
  h.p_value = static_cast<std::int32_t>(static_cast<std::uint32_t>(integer_or(encrypt, "P", -4) & 0xFFFFFFFF));
  const Object* em = encrypt.get("EncryptMetadata");
  h.encrypt_metadata = em && em->as_bool() ? *em->as_bool() : true;
  // Needs h.method to be set already, since the method decides which AES filter is accepted and
  // what the fallback cipher is.
  if (h.method >= 2) PV_CHECK(read_crypt_filters(encrypt, h));
  if (h.method == 3) {
    h.oe_entry = string_entry(encrypt, "OE");
    h.ue_entry = string_entry(encrypt, "UE");
  }
  return h;
}

}  // namespace

Result<SecurityHandler> read_encrypt_dict(const Dictionary& encrypt, const Dictionary& trailer,
                                          std::string_view password) {
  PV_TRY(h, read_handler_fields(encrypt, trailer));
  if (h.method == 3) {
    if (!authenticate_aes256(h, password)) return std::unexpected(PdfError::invalid_password());
    verify_perms(encrypt, h);
    return h;
  }
  // V 4 files use a 16-byte key whatever /Length says, and method 0 uses 5 bytes; /Length is
  // consulted for method 1 alone.
  std::size_t n = 16;
  if (h.method == 0) n = 5;
  if (h.method == 1) {
    PV_TRY(length, rc4_key_length(encrypt));
    n = length;
  }
  if (!authenticate_legacy(h, password, n)) return std::unexpected(PdfError::invalid_password());
  return h;
}

std::optional<SecurityHandler> clear_text_handler(const Dictionary& encrypt, const Dictionary& trailer) {
  auto h = read_handler_fields(encrypt, trailer);
  // The RC4 schemes before V 4 have no crypt filters and so encipher every string and stream; they
  // cannot count as clear. The returned handler has an empty file key, the mark that later steps
  // test. Embedded files or single streams may still be enciphered.
  if (!h || h->method < 2) return std::nullopt;
  if (h->string_method != CryptMethod::Identity || h->stream_method != CryptMethod::Identity) return std::nullopt;
  return std::move(*h);
}

// ---- Decrypting objects ---------------------------------------------------------

namespace {

bool has_type(const Object& object, std::string_view type) {
  auto t = object.dict_get_name("Type");
  return t && *t == type;
}

// Signature values are stored in the clear so that their byte ranges can be
// checked without the password.
// Their /Type is optional, so a byte range next to the value marks them too.
bool is_signature_dictionary(const Dictionary& dict) {
  const Object* type = dict.get("Type");
  const std::string* name = type ? type->as_name() : nullptr;
  if (name && (*name == "Sig" || *name == "DocTimeStamp")) return true;
  const Object* range = dict.get("ByteRange");
  const Object* contents = dict.get("Contents");
  // A /Contents string alone is not enough: annotations keep their text under the same key, and
  // that text is enciphered like other strings.
  return range && range->as_array() && contents && contents->as_string();
}

PdfError too_deep() { return PdfError::encryption("object nesting is too deep"); }

// Declared ahead because this function and transform_dictionary call each other.
Result<Object> transform_tree(Object object, unsigned depth,
                              const std::function<Result<Object>(Object, unsigned)>& on_stream,
                              const std::function<Result<Bytes>(ByteSpan)>& on_string);

Result<Dictionary> transform_dictionary(Dictionary dict, unsigned depth,
                                        const std::function<Result<Object>(Object, unsigned)>& on_stream,
                                        const std::function<Result<Bytes>(ByteSpan)>& on_string) {
  // Decided before the loop, because the loop moves values out and the test needs /Type,
  // /ByteRange and /Contents intact.
  const bool signature = is_signature_dictionary(dict);
  for (auto& [key, value] : dict) {
    // Just the signature value is passed over; other strings of the dictionary, such as a signer's
    // name or reason, are transformed.
    if (signature && key == "Contents") continue;
    PV_TRY(next, transform_tree(std::move(value), depth + 1, on_stream, on_string));
    value = std::move(next);
  }
  return dict;
}

// Applies `on_string` to every string of a tree; streams go to `on_stream`.
Result<Object> transform_tree(Object object, unsigned depth,
                              const std::function<Result<Object>(Object, unsigned)>& on_stream,
                              const std::function<Result<Bytes>(ByteSpan)>& on_string) {
  // Stops the recursion on deeply nested input with an error, which fails the whole object rather
  // than leaving part of it untransformed.
  if (depth > kMaxObjectDepth) return std::unexpected(too_deep());
  switch (object.kind()) {
    case ObjectKind::String: {
      PV_TRY(bytes, on_string(as_bytes(*object.as_string())));
      return Object::string(std::string(bytes.begin(), bytes.end()));
    }
    case ObjectKind::Array: {
      Array items = std::move(*object.as_array_mut());
      for (Object& item : items) {
        PV_TRY(next, transform_tree(std::move(item), depth + 1, on_stream, on_string));
        item = std::move(next);
      }
      return Object::array(std::move(items));
    }
    case ObjectKind::Dictionary: {
      PV_TRY(dict, transform_dictionary(std::move(*object.as_dictionary_mut()), depth, on_stream, on_string));
      return Object::dictionary(std::move(dict));
    }
    // The depth goes along so that values in the stream's dictionary count on from where the
    // stream sits instead of starting again at 0.
    case ObjectKind::Stream: return on_stream(std::move(object), depth);
    default: return object;
  }
}

const Dictionary* first_decode_parms(const Dictionary& dict) {
  const Object* parms = dict.get("DecodeParms");
  if (!parms) parms = dict.get("DP");
  if (!parms) return nullptr;
  if (const Dictionary* d = parms->as_dictionary()) return d;
  // Crypt is looked for as the first filter, so its parameters are the first item of the array.
  if (const Array* a = parms->as_array(); a && !a->empty()) return (*a)[0].as_dictionary();
  return nullptr;
}

// The crypt filter a stream names as the first step of its own chain.
std::optional<std::string> own_crypt_filter(const Dictionary& dict) {
  const Object* filter = dict.get("Filter");
  if (!filter) return std::nullopt;
  const std::string* first = filter->as_name();
  if (const Array* chain = filter->as_array(); chain && !chain->empty()) first = (*chain)[0].as_name();
  if (!first || *first != "Crypt") return std::nullopt;
  const Dictionary* parms = first_decode_parms(dict);
  const Object* name = parms ? parms->get("Name") : nullptr;
  // A Crypt step without a /Name stands for Identity, which means the stream is stored in the
  // clear. Returning nullopt instead would apply the document's default cipher to it.
  return name && name->as_name() ? *name->as_name() : std::string("Identity");
}

// Once the data is plain, the Crypt step has nothing left to undo.
void remove_crypt_step(Dictionary& dict) {
  Object* filter = dict.get_mut("Filter");
  if (!filter) return;
  Array* chain = filter->as_array_mut();
  // With Crypt as the sole filter, no chain is left, so the filter and its parameters go together.
  if (!chain || chain->size() <= 1) {
    dict.erase("Filter");
    dict.erase("DecodeParms");
    dict.erase("DP");
    return;
  }
  // Filters and parameters pair up by position, so both lose their first item: [Crypt FlateDecode]
  // with [p null] becomes [FlateDecode] with [null]. Dropping just one would hand parameters to
  // the wrong filter.
  chain->erase(chain->begin());
  for (std::string_view key : {"DecodeParms", "DP"}) {
    if (Object* parms = dict.get_mut(key); parms && parms->as_array_mut() && !parms->as_array_mut()->empty()) {
      parms->as_array_mut()->erase(parms->as_array_mut()->begin());
    }
  }
}

Result<CryptMethod> stream_method_for(const SecurityHandler& h, const Dictionary& dict) {
  // The stream's own crypt filter wins over everything below: clear metadata, then the embedded
  // file method, then the document default. Reading and writing both ask here, so they agree on a
  // stream's cipher.
  if (auto name = own_crypt_filter(dict)) {
    if (*name == "Identity") return CryptMethod::Identity;
    auto it = h.crypt_filters.find(*name);
    if (it == h.crypt_filters.end()) {
      return std::unexpected(PdfError::unsupported(fmt::format("Unsupported encryption: crypt filter /{}", *name)));
    }
    return it->second;
  }
  const Object* type = dict.get("Type");
  const bool metadata = type && type->as_name() && *type->as_name() == "Metadata";
  if (metadata && !h.encrypt_metadata && h.revision >= 4) return CryptMethod::Identity;
  const bool embedded_file = type && type->as_name() && *type->as_name() == "EmbeddedFile";
  if (embedded_file && h.embedded_file_method) return *h.embedded_file_method;
  return h.stream_method;
}

// What other readers make of AES data that does not decrypt cleanly: an IV
// alone is empty, data shorter than an IV was never encrypted, and a bad last
// block or bad padding keeps the whole blocks as they decrypt. Failing the
// document for one such string would refuse files that every reader opens.
Result<Bytes> salvage_aes(const SecurityHandler& h, ByteSpan key, ByteSpan data) {
  // Counted even though the handler is const, so that decrypt_document_with can report one total
  // instead of a warning per value.
  ++h.damaged_values;
  if (data.size() < kAesBlock) return Bytes(data.begin(), data.end());
  // The bytes after the IV are rounded down to whole blocks: 50 bytes leave 34, of which 32 are
  // decrypted and 2 dropped. Padding is not removed from the result.
  const std::size_t whole = (data.size() - kAesBlock) / kAesBlock * kAesBlock;
  if (whole == 0) return Bytes{};
  const std::optional<crypto::AesMode> mode = crypto::aes_cbc_mode(key.size());
  if (!mode) return std::unexpected(PdfError::unsupported(fmt::format("Unsupported AES key length: {}", key.size())));
  return crypto::aes_blocks(*mode, key, data.first(kAesBlock), data.subspan(kAesBlock, whole), false);
}

// RC4 is its own inverse: the same call enciphers and deciphers.
Bytes rc4_with_object_key(const SecurityHandler& h, ObjectId owner, ByteSpan data) {
  Bytes key = object_key(h.file_key, owner.id, owner.gen, false);
  Bytes out = crypto::rc4(key, data);
  crypto::wipe(key);
  return out;
}

}  // namespace

Result<Bytes> decrypt_bytes(const SecurityHandler& h, CryptMethod method, ObjectId owner, ByteSpan data) {
  // Nothing was enciphered: producers write empty strings as they are.
  if (data.empty()) return Bytes{};
  switch (method) {
    // A plain copy, with no key needed, which is what lets a handler without a file key pass clear
    // values through.
    case CryptMethod::Identity: return Bytes(data.begin(), data.end());
    case CryptMethod::Rc4: return rc4_with_object_key(h, owner, data);
    case CryptMethod::Aes128: {
      Bytes key = object_key(h.file_key, owner.id, owner.gen, true);
      auto out = crypto::aes_cbc_decrypt(key, data);
      // The strict decryption fails on bad lengths or padding, and the salvage then uses the same
      // key; the key may be wiped only after both.
      if (!out) out = salvage_aes(h, key, data);
      crypto::wipe(key);
      return out;
    }
    case CryptMethod::Aes256: {
      auto out = crypto::aes_cbc_decrypt(h.file_key, data);
      if (!out) out = salvage_aes(h, h.file_key, data);
      return out;
    }
  }
  return Bytes(data.begin(), data.end());
}

Result<Object> decrypt_object_tree(Object object, const SecurityHandler& h, ObjectId owner) {
  // The key belongs to the indirect object, so a string nested in arrays, dictionaries or a
  // stream's dictionary uses the id of the object around it.
  auto on_string = [&](ByteSpan bytes) { return decrypt_bytes(h, h.string_method, owner, bytes); };
  std::function<Result<Object>(Object, unsigned)> on_stream;
  on_stream = [&](Object obj, unsigned depth) -> Result<Object> {
    Stream* stream = obj.as_stream_mut();
    PV_TRY(method, stream_method_for(h, stream->dict));
    // Opened without a password: what a real cipher protects stays as it is
    // stored until someone gives the password.
    if (h.file_key.empty() && method != CryptMethod::Identity) return obj;
    // The method had to be found before this line, because the dictionary is moved away here. Its
    // strings follow string_method, which may differ from the cipher of the stream data.
    PV_TRY(dict, transform_dictionary(std::move(stream->dict), depth, on_stream, on_string));
    const HeldBytes stored = stream->data.read();
    PV_TRY(data, decrypt_bytes(h, method, owner, stored));
    // A kept Crypt step would make a later reader or encrypt_object_tree take the plain data for
    // enciphered data.
    if (own_crypt_filter(dict)) remove_crypt_step(dict);
    return Object::stream(std::move(dict), std::move(data));
  };
  return transform_tree(std::move(object), 0, on_stream, on_string);
}

std::vector<ObjectId> collect_object_ids(const std::map<ObjectId, Object>& objects) {
  std::vector<ObjectId> ids;
  ids.reserve(objects.size());
  for (const auto& entry : objects) ids.push_back(entry.first);
  return ids;
}

namespace {

struct EncryptEntry {
  Dictionary dict;
  std::optional<ObjectId> id;
};

Result<EncryptEntry> find_encrypt_dict(const Document& doc) {
  // The id is left empty for a dictionary written directly in the trailer; callers then have no
  // object to skip or erase. The dictionary is copied, so it survives changes to the document.
  const Object* entry = doc.trailer.get("Encrypt");
  if (!entry) return std::unexpected(PdfError::invalid_argument("Document is not encrypted"));
  if (const Dictionary* d = entry->as_dictionary()) return EncryptEntry{*d, std::nullopt};
  if (auto ref = entry->as_reference()) {
    const Object* target = doc.object_opt(*ref);
    const Dictionary* d = target ? target->dict_of() : nullptr;
    if (!d) return std::unexpected(PdfError::malformed("Invalid /Encrypt reference"));
    return EncryptEntry{*d, *ref};
  }
  return std::unexpected(PdfError::malformed("Invalid /Encrypt entry"));
}

}  // namespace

namespace {

// The password's handler, or for a file whose strings and streams are in
// the clear, the handler without a key: such files open without a password,
// as other readers open them.
Result<SecurityHandler> handler_for(const EncryptEntry& encrypt, const Dictionary& trailer,
                                    std::string_view password) {
  // The password is tried first even for a clear file, since the right one yields the file key and
  // opens embedded files as well. If neither way works, the error from the password check is
  // returned.
  auto handler = read_encrypt_dict(encrypt.dict, trailer, password);
  if (handler) return handler;
  if (auto clear = clear_text_handler(encrypt.dict, trailer)) return std::move(*clear);
  return handler;
}

// A stream that a named crypt filter of its own protects, and that name.
std::optional<std::string> named_crypt_filter(const SecurityHandler& h, const Object& object) {
  const Stream* stream = object.as_stream();
  if (!stream) return std::nullopt;
  auto name = own_crypt_filter(stream->dict);
  if (!name || *name == "Identity") return std::nullopt;
  auto it = h.crypt_filters.find(*name);
  if (it == h.crypt_filters.end() || it->second == CryptMethod::Identity) return std::nullopt;
  return name;
}

// The page objects that came out of object streams join the loaded ones, in
// the order of their numbers.
std::vector<ObjectId> with_unpacked_pages(std::vector<ObjectId> pages, const std::vector<XrefEntry>& compressed,
                                          const ObjectMap& objects) {
  std::set<ObjectId> known(pages.begin(), pages.end());
  for (const XrefEntry& e : compressed) {
    // Objects in object streams have generation 0, so the number alone gives the id. An entry
    // whose object did not unpack, or that is no page, is passed over.
    ObjectId id{e.id, 0};
    auto it = objects.find(id);
    if (it == objects.end() || !has_type(it->second, "Page")) continue;
    // The insert fails for a page already listed, which keeps the list free of duplicates.
    if (known.insert(id).second) pages.push_back(id);
  }
  return pages;
}

std::shared_ptr<KeptEncryption> keep_encryption(const Document& doc, const EncryptEntry& encrypt,
                                                const SecurityHandler& handler, const ObjectMap& plain) {
  auto kept = std::make_shared<KeptEncryption>();
  kept->encrypt_dict = encrypt.dict;
  kept->encrypt_id = encrypt.id;
  if (const Object* id = doc.trailer.get("ID")) kept->file_id = *id;
  kept->handler = handler;
  // The count was for the values just decrypted; a kept handler starts again from zero.
  kept->handler.damaged_values = 0;
  // Signed files keep their loaded bytes; the hashes must be those of the
  // decrypted objects, which are what later edits are compared with.
  if (doc.source) {
    kept->source = std::make_shared<const SourceSnapshot>(doc.source->bytes(), plain, collect_signature_ids(plain));
  }
  return kept;
}

}  // namespace

Result<DecryptOutcome> decrypt_document(Document& doc, std::string_view password) {
  PV_TRY(encrypt, find_encrypt_dict(doc));
  PV_TRY(handler, handler_for(encrypt, doc.trailer, password));
  return decrypt_document_with(doc, std::move(handler));
}

Result<DecryptOutcome> decrypt_document_with(Document& doc, SecurityHandler handler) {
  PV_TRY(encrypt, find_encrypt_dict(doc));

  // Built aside and swapped in at the end, so that a failure leaves the
  // caller's document as it was.
  ObjectMap plain;
  std::map<ObjectId, std::string> crypt_filter_streams;
  for (const auto& [id, object] : doc.objects) {
    // Neither the Encrypt dictionary nor a cross-reference stream (whose /ID
    // is in the clear) is encrypted.
    if (id == encrypt.id || (object.as_stream() && has_type(object, "XRef"))) {
      plain.emplace_hint(plain.end(), id, object);
      continue;
    }
    // The name is noted before decryption, because decrypt_object_tree removes the Crypt step.
    // Without a key the stream keeps its step, so there is nothing to remember.
    if (!handler.file_key.empty()) {
      if (auto name = named_crypt_filter(handler, object)) crypt_filter_streams.emplace(id, std::move(*name));
    }
    PV_TRY(decrypted, decrypt_object_tree(object, handler, id));
    // The data was filtered first and enciphered afterwards, so its filters can be undone only
    // once the cipher is off.
    if (Stream* stream = decrypted.as_stream_mut()) decode_at_parse_time(*stream);
    plain.emplace_hint(plain.end(), id, std::move(decrypted));
  }
  // Object streams become readable only after the loop above. The objects unpacked from them are
  // not decrypted again: the cipher covered the stream as a whole, not the strings inside it.
  expand_object_streams(doc.compressed_entries, plain);
  std::vector<ObjectId> page_objects = with_unpacked_pages(doc.page_objects, doc.compressed_entries, plain);
  if (handler.damaged_values > 0) {
    log::warn(log::kEncryption,
              fmt::format("{} encrypted strings or streams were damaged and decrypted as far as possible",
                          handler.damaged_values));
  }

  DecryptOutcome outcome;
  // Forces the reserved bits 7, 8 and 13 to 32 on, whatever the file wrote: a P of 0 becomes
  // 0xFFFFF0C0, or -3904, while -4 stays -4.
  outcome.permissions = static_cast<std::int32_t>(static_cast<std::uint32_t>(handler.p_value) | 0xFFFFF0C0u);
  outcome.owner_authenticated = handler.owner_authenticated;
  // The old dictionary would carry the password hashes into every plain copy
  // saved from here on; saving under the kept protection writes it again.
  if (encrypt.id) plain.erase(*encrypt.id);
  // Reads /ID from the trailer and the loaded bytes from doc.source, so it must run before the
  // source is reset below, and after the Encrypt object has left plain.
  auto kept = keep_encryption(doc, encrypt, handler, plain);
  kept->crypt_filter_streams = std::move(crypt_filter_streams);
  // No step from here on returns an error, so the document changes either completely or not at
  // all.
  doc.objects = std::move(plain);
  doc.compressed_entries.clear();
  doc.page_objects = std::move(page_objects);
  doc.trailer.erase("Encrypt");
  doc.source.reset();
  doc.kept_encryption = std::move(kept);
  doc.permissions = outcome.permissions;
  doc.owner_authenticated = outcome.owner_authenticated;
  return outcome;
}

bool opens_without_password(const Document& doc) {
  // True just for files whose default string and stream methods are Identity. A file with an empty
  // user password gives false here, although decrypting it with an empty password works.
  auto encrypt = find_encrypt_dict(doc);
  return encrypt && clear_text_handler(encrypt->dict, doc.trailer).has_value();
}

Result<Document> open_with_password(ByteSpan bytes, std::string_view password) {
  PV_TRY(doc, Document::open(bytes));
  // The password is ignored for a file that is not encrypted.
  if (doc.is_encrypted()) PV_CHECK(decrypt_document(doc, password));
  return doc;
}

// ---- Encrypting -----------------------------------------------------------------

std::optional<EncryptionAlgorithm> encryption_algorithm_from_keyword(std::string_view keyword) {
  if (keyword == "rc4-40") return EncryptionAlgorithm::Rc4_40;
  if (keyword == "rc4-128") return EncryptionAlgorithm::Rc4_128;
  if (keyword == "aes-128") return EncryptionAlgorithm::Aes128;
  if (keyword == "aes-256") return EncryptionAlgorithm::Aes256;
  return std::nullopt;
}

Result<Bytes> compute_file_id() { return crypto::random_bytes(kFileIdLength); }

namespace {

Object string_object(ByteSpan bytes) { return Object::string(std::string(as_text(bytes))); }

// The length here counts bytes, 16 or 32, while the /Length of the Encrypt dictionary itself
// counts bits, 128 or 256.
Dictionary standard_crypt_filters(std::string_view cfm, std::int64_t length) {
  Dictionary std_cf;
  std_cf.set("AuthEvent", Object::name("DocOpen"));
  std_cf.set("CFM", Object::name(std::string(cfm)));
  std_cf.set("Length", Object::integer(length));
  std_cf.set("Type", Object::name("CryptFilter"));
  Dictionary cf;
  cf.set("StdCF", Object::dictionary(std::move(std_cf)));
  return cf;
}

std::string legacy_password_bytes(std::string_view password) {
  // Writes the form that legacy_password_forms tries first. A password outside PDFDocEncoding is
  // stored as its UTF-8 bytes, which reading tries as the second form.
  if (auto doc = to_pdf_doc_encoding(password)) return std::move(*doc);
  return std::string(password);
}

Result<void> setup_legacy(const EncryptOptions& options, std::string_view owner_text, EncryptionSetup& out) {
  SecurityHandler& h = out.handler;
  const std::size_t n = h.method == 0 ? 5 : 16;
  std::string user = legacy_password_bytes(options.user_password);
  std::string owner = legacy_password_bytes(owner_text);
  Bytes key = owner_rc4_key(as_bytes(owner), n, h.revision);
  Bytes o = crypto::rc4(key, pad_password(as_bytes(user)));
  // Revision 2 stops after the single pass above. From revision 3 on, 19 more passes follow, which
  // user_password_from_owner peels off in reverse.
  for (std::uint8_t round = 1; h.revision >= 3 && round <= 19; ++round) {
    Bytes round_key = xor_key(key, round);
    o = crypto::rc4(round_key, o);
    crypto::wipe(round_key);
  }
  crypto::wipe(key);
  h.o_entry = o;
  // Needs the finished /O as well as P and the file id, which setup_encryption has already put in
  // the handler. /U can be made only after this key.
  h.file_key = compute_file_key(as_bytes(user), o, h.p_value, h.file_id, n, h.revision, true);
  h.u_entry = h.revision == 2 ? crypto::rc4(h.file_key, kPadding) : compute_u_value(h.file_key, h.file_id);
  crypto::wipe(user);
  crypto::wipe(owner);
  out.encrypt_dict.set("Length", Object::integer(static_cast<std::int64_t>(n * 8)));
  if (h.method == 2) {
    out.encrypt_dict.set("CF", Object::dictionary(standard_crypt_filters("AESV2", 16)));
    out.encrypt_dict.set("StmF", Object::name("StdCF"));
    out.encrypt_dict.set("StrF", Object::name("StdCF"));
  }
  return {};
}

// One half of an AES-256 dictionary: hash and salts, and the wrapped key.
Result<std::pair<Bytes, Bytes>> aes256_half(ByteSpan password, ByteSpan file_key, ByteSpan extra) {
  // One draw gives both salts, 8 bytes each. Appended to the 32-byte hash in the same order, they
  // make the 48-byte entry that check_aes256_half takes apart.
  PV_TRY(salts, crypto::random_bytes(2 * kAes256SaltLength));
  ByteSpan validation_salt = ByteSpan(salts).first(kAes256SaltLength);
  ByteSpan key_salt = ByteSpan(salts).subspan(kAes256SaltLength);
  PV_TRY(hash, compute_r6_hash(password, validation_salt, extra));
  PV_TRY(kek, compute_r6_hash(password, key_salt, extra));
  static constexpr std::array<std::uint8_t, kAesBlock> kZeroIv{};
  auto wrapped = crypto::aes_blocks(crypto::AesMode::Cbc256, kek, kZeroIv, file_key, true);
  crypto::wipe(kek);
  if (!wrapped) return std::unexpected(wrapped.error());
  Bytes entry = std::move(hash);
  append(entry, salts);
  return std::pair{std::move(entry), std::move(*wrapped)};
}

Result<void> setup_aes256(const EncryptOptions& options, std::string_view owner_text, EncryptionSetup& out) {
  SecurityHandler& h = out.handler;
  // The file key is random and independent of the passwords; each half wraps this same key, so
  // either password leads to it.
  PV_TRY(file_key, crypto::random_bytes(kAes256KeyLength));
  h.file_key = std::move(file_key);
  PV_TRY(user_half, aes256_half(as_bytes(options.user_password), h.file_key, {}));
  h.u_entry = std::move(user_half.first);
  h.ue_entry = std::move(user_half.second);
  // Must follow the user half, because the owner hash covers the finished 48-byte /U.
  PV_TRY(owner_half, aes256_half(as_bytes(owner_text), h.file_key, h.u_entry));
  h.o_entry = std::move(owner_half.first);
  h.oe_entry = std::move(owner_half.second);

  // Sixteen bytes in all: 4 of P, 4 of 0xFF, the 4 letters and 4 random ones. The T says that
  // metadata is encrypted, matching /EncryptMetadata below.
  Bytes block;
  append_le32(block, static_cast<std::uint32_t>(h.p_value));
  append_le32(block, 0xFFFFFFFFu);
  for (char c : std::string_view("Tadb")) block.push_back(static_cast<std::uint8_t>(c));
  PV_TRY(tail, crypto::random_bytes(4));
  append(block, tail);
  PV_TRY(perms, crypto::aes_blocks(crypto::AesMode::Ecb256, h.file_key, {}, block, true));
  crypto::wipe(block);

  Dictionary& d = out.encrypt_dict;
  d.set("CF", Object::dictionary(standard_crypt_filters("AESV3", 32)));
  d.set("EncryptMetadata", Object::boolean(true));
  d.set("Length", Object::integer(256));
  d.set("OE", string_object(h.oe_entry));
  d.set("Perms", string_object(perms));
  d.set("StmF", Object::name("StdCF"));
  d.set("StrF", Object::name("StdCF"));
  d.set("UE", string_object(h.ue_entry));
  return {};
}

}  // namespace

Result<EncryptionSetup> setup_encryption(const EncryptOptions& options, ByteSpan file_id) {
  // The three tables are indexed by the algorithm's number, so their order must follow the
  // enumerators: method 2, for example, gives V 4, R 4 and AES-128.
  static constexpr int kV[] = {1, 2, 4, 5};
  static constexpr int kR[] = {2, 3, 4, 6};
  static constexpr CryptMethod kCipher[] = {CryptMethod::Rc4, CryptMethod::Rc4, CryptMethod::Aes128,
                                            CryptMethod::Aes256};
  EncryptionSetup out;
  SecurityHandler& h = out.handler;
  h.method = static_cast<std::uint8_t>(options.algorithm);
  if (h.method > 3) return std::unexpected(PdfError::unsupported("Unsupported encryption algorithm"));
  h.revision = kR[h.method];
  h.string_method = h.stream_method = kCipher[h.method];
  // For RC4 and AES-128 this id goes into the file key, so the caller must write the same bytes as
  // the first item of the trailer's /ID.
  h.file_id.assign(file_id.begin(), file_id.end());
  h.p_value = options.permissions;
  h.encrypt_metadata = true;
  // Without an owner password the user password fills both places, so whoever opens the file with
  // it is taken for the owner.
  const std::string_view owner =
      options.owner_password.empty() ? std::string_view(options.user_password) : options.owner_password;
  if (h.method == 3) {
    PV_CHECK(setup_aes256(options, owner, out));
  } else {
    PV_CHECK(setup_legacy(options, owner, out));
  }
  Dictionary& d = out.encrypt_dict;
  d.set("Filter", Object::name("Standard"));
  d.set("O", string_object(h.o_entry));
  d.set("P", Object::integer(h.p_value));
  d.set("R", Object::integer(h.revision));
  d.set("U", string_object(h.u_entry));
  d.set("V", Object::integer(kV[h.method]));
  return out;
}

namespace {

Result<Bytes> encipher(const SecurityHandler& h, CryptMethod method, ObjectId owner, ByteSpan data) {
  switch (method) {
    case CryptMethod::Identity: return Bytes(data.begin(), data.end());
    case CryptMethod::Rc4: return rc4_with_object_key(h, owner, data);
    case CryptMethod::Aes128: {
      Bytes key = object_key(h.file_key, owner.id, owner.gen, true);
      auto out = crypto::aes_cbc_encrypt(key, data);
      crypto::wipe(key);
      return out;
    }
    case CryptMethod::Aes256: return crypto::aes_cbc_encrypt(h.file_key, data);
  }
  return Bytes(data.begin(), data.end());
}

// Puts a Crypt step naming `name` in front of the stream's filter chain.
void add_crypt_step(Dictionary& dict, const std::string& name) {
  Dictionary parms;
  parms.set("Name", Object::name(name));
  parms.set("Type", Object::name("CryptFilterDecodeParms"));
  Array filters{Object::name("Crypt")};
  Array decode_parms{Object::dictionary(std::move(parms))};
  // These pointers reach into dict, so the new arrays are finished before /Filter and /DecodeParms
  // are replaced.
  const Object* filter = dict.get("Filter");
  const Object* old_parms = dict.get("DecodeParms");
  if (filter && filter->as_name()) {
    filters.push_back(*filter);
    // A null holds the place of missing parameters so that both arrays stay in step: FlateDecode
    // without parameters becomes [Crypt FlateDecode] with the Crypt dictionary and null.
    decode_parms.push_back(old_parms ? *old_parms : Object::null());
  } else if (filter && filter->as_array()) {
    for (std::size_t i = 0; i < filter->as_array()->size(); ++i) {
      filters.push_back((*filter->as_array())[i]);
      const Array* parms_array = old_parms ? old_parms->as_array() : nullptr;
      decode_parms.push_back(parms_array && i < parms_array->size() ? (*parms_array)[i] : Object::null());
    }
  }
  dict.set("Filter", Object::array(std::move(filters)));
  dict.set("DecodeParms", Object::array(std::move(decode_parms)));
  dict.erase("DP");
}

}  // namespace

Result<Bytes> encrypt_bytes(const SecurityHandler& h, ObjectId owner, ByteSpan data) {
  return encipher(h, h.string_method, owner, data);
}

Result<Object> encrypt_object_tree(Object object, const SecurityHandler& h, ObjectId owner,
                                   const std::string* stream_filter) {
  auto on_string = [&](ByteSpan bytes) { return encrypt_bytes(h, owner, bytes); };
  std::function<Result<Object>(Object, unsigned)> on_stream;
  on_stream = [&](Object obj, unsigned depth) -> Result<Object> {
    Stream* stream = obj.as_stream_mut();
    // A stream that still names a crypt filter of its own holds what that
    // filter made of it; so does an embedded file of a document opened
    // without the password.
    if (own_crypt_filter(stream->dict)) return obj;
    if (h.file_key.empty()) {
      PV_TRY(stored, stream_method_for(h, stream->dict));
      if (stored != CryptMethod::Identity) return obj;
    }
    if (const Dictionary* filters = stream->data.stored_filters(); filters && !stream->dict.contains("Filter")) {
      // Never decoded: its stored bytes are what is enciphered.
      for (const auto& [key, value] : *filters) stream->dict.set(key, value);
      // A full copy is built before the assignment, because the iterators point into the data
      // being replaced.
      stream->data = Bytes(stream->data.stored().begin(), stream->data.stored().end());
    } else if (!stream->dict.contains("Filter")) {
      // Compressed before it is enciphered: ciphertext does not compress.
      const HeldBytes plain = stream->data.read();
      // The compressed form is used only if it is smaller, as very short data can grow; if
      // compression fails, the data is enciphered as it is.
      if (auto packed = flate_encode(plain); packed && packed->size() < plain.size()) {
        stream->data = std::move(*packed);
        stream->dict.set("Filter", Object::name("FlateDecode"));
      }
    }
    CryptMethod method = h.stream_method;
    if (stream_filter) {
      auto it = h.crypt_filters.find(*stream_filter);
      if (it == h.crypt_filters.end()) {
        return std::unexpected(PdfError::unsupported(fmt::format("Unsupported encryption: crypt filter /{}", *stream_filter)));
      }
      method = it->second;
      // The Crypt step names the filter in the stream itself, which is how stream_method_for finds
      // the same cipher when the file is read again. The filter's name must be in the handler.
      add_crypt_step(stream->dict, *stream_filter);
    } else {
      PV_TRY(m, stream_method_for(h, stream->dict));
      method = m;
    }
    // The cipher is already chosen, as this moves the dictionary away. The steps added to /Filter
    // and /DecodeParms are names, which the string function does not touch.
    PV_TRY(dict, transform_dictionary(std::move(stream->dict), depth, on_stream, on_string));
    const HeldBytes plain = stream->data.read();
    PV_TRY(data, encipher(h, method, owner, plain));
    return Object::stream(std::move(dict), std::move(data));
  };
  return transform_tree(std::move(object), 0, on_stream, on_string);
}

Result<void> encrypt_document(Document& doc, const EncryptOptions& options) {
  PV_TRY(file_id, compute_file_id());
  PV_TRY(setup, setup_encryption(options, file_id));
  // The Encrypt dictionary takes the next free number and joins the objects after the loop, so its
  // own strings, /O and /U among them, stay in the clear.
  const ObjectId encrypt_id{doc.next_object_number, 0};
  ObjectMap encrypted;
  for (const auto& [id, object] : doc.objects) {
    if (id == encrypt_id) continue;
    // Works on a copy of the object, so an error here returns with the document unchanged.
    PV_TRY(next, encrypt_object_tree(object, setup.handler, id));
    encrypted.emplace_hint(encrypted.end(), id, std::move(next));
  }
  encrypted.insert_or_assign(encrypt_id, Object::dictionary(std::move(setup.encrypt_dict)));

  doc.objects = std::move(encrypted);
  doc.next_object_number += 1;
  // Must be the very id that setup_encryption was given, or the RC4 and AES-128 keys could not be
  // derived again. An earlier /ID is replaced.
  doc.trailer.set("ID", Object::array({string_object(file_id), string_object(file_id)}));
  doc.trailer.set("Encrypt", Object::reference(encrypt_id));
  return {};
}

Result<void> Document::decrypt(std::string_view password) {
  // A document already decrypted may still keep its protection for saving; with the right password
  // that is dropped as well.
  if (!is_encrypted()) {
    PV_CHECK(remove_kept_encryption(*this, password));
    return {};
  }
  // Worked on aside: a file that opens without a password still needs the
  // right one here, and a wrong one must leave the document as it was.
  Document work = *this;
  PV_CHECK(decrypt_document(work, password));
  // An empty key means that handler_for fell back to the clear-text handler, so the password has
  // not been matched yet and still has to prove itself here.
  if (work.kept_encryption && work.kept_encryption->handler.file_key.empty()) {
    PV_CHECK(remove_kept_encryption(work, password));
  }
  // Decrypting keeps the old protection so that a save can write it again; asking for decryption
  // here means it should go for good.
  work.kept_encryption.reset();
  *this = std::move(work);
  return {};
}

Result<void> Document::encrypt(const EncryptOptions& options) { return encrypt_document(*this, options); }

}  // namespace parvela::engine
