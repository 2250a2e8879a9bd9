/*
 * Seals short secrets into text with AES-256-GCM and opens them again, using one random key kept
 * in a file. Sealing loads the key or creates it, encrypts into one buffer of nonce, ciphertext
 * and tag, and adds the prefix to its base64; opening undoes these steps in reverse. Only sealing
 * ever creates a key: opening with none on disk gives the empty text. Key creation is built so
 * that processes starting together end up with the same key, as a value sealed under a lost key
 * can never be opened.
 */
#include "platform/data_protection.h"

#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/base64.h"
#include "platform/known_folders.h"

namespace parvela::platform {

namespace {

namespace fs = std::filesystem;

// These sizes fix the stored layout: the nonce is bytes 0 to 11, the tag is the last 16, and the
// ciphertext is what lies between. Changing one makes values already stored unreadable.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Bound to the format, so a sealed value of another format version cannot be
// passed off as this one.
constexpr std::string_view kAad = "prot:v1";

using Key = std::array<unsigned char, kKeySize>;
using Bytes = std::vector<unsigned char>;

// Lets every early return in seal and open_sealed release the context, which also clears the key
// material held in it.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

using Fd = UniqueFd;

// Gives the key only when the file holds exactly kKeySize bytes. A missing file and an unusable
// one both give nullopt; load_or_create_key tells them apart.
std::optional<Key> read_key(const fs::path& file) {
  // O_NOFOLLOW makes the open fail when the file's own name is a symbolic link, so the key is not
  // taken from somewhere else.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  Key key{};
  std::size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early: with a 20-byte file the first read brings 20, the next 0,
    // and the key is refused.
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  // A key file of another length was not written by us: refuse it rather
  // than seal with a part of it.
  char extra = 0;
  if (::read(fd.get(), &extra, 1) != 0) return std::nullopt;
  return key;
}

// Writes a fresh key beside the final name and links it into place, so a
// second process racing us either wins with its own whole key or finds ours
// whole; nobody ever reads a half-written key.
std::expected<Key, std::string> create_key(const fs::path& dir, const fs::path& file) {
  if (!create_private_directories(dir)) return std::unexpected("Cannot create the folder for the secret key");
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return std::unexpected("Cannot generate a secret key");
  }
  // In the same folder because a hard link cannot cross file systems. The process id keeps two
  // processes from writing to the same temporary file.
  const fs::path temp = dir / (std::string(kProtectionKeyFile) + ".tmp-" + std::to_string(::getpid()));
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return std::unexpected("Cannot write the secret key: " + std::system_category().message(errno));
    ::fchmod(fd.get(), 0600);
    if (::write(fd.get(), key.data(), key.size()) != static_cast<ssize_t>(key.size()) || ::fsync(fd.get()) != 0) {
      // Saved first, as unlink may overwrite errno.
      const int err = errno;
      ::unlink(temp.c_str());
      return std::unexpected("Cannot write the secret key: " + std::system_category().message(err));
    }
  }
  // link fails with EEXIST when the name is taken, where rename would replace the other process's
  // key and with it the means to open what it has sealed.
  const int linked = ::link(temp.c_str(), file.c_str());
  const int err = errno;
  ::unlink(temp.c_str());
  if (linked != 0 && err != EEXIST) {
    return std::unexpected("Cannot write the secret key: " + std::system_category().message(err));
  }
  // Another process was first. Its key is the one on disk, so ours is dropped and the caller seals
  // with theirs.
  if (linked != 0) {
    auto theirs = read_key(file);
    if (!theirs) return std::unexpected("The secret key file is damaged");
    return *theirs;
  }
  return key;
}

std::expected<Key, std::string> load_or_create_key(const fs::path& dir) {
  const fs::path file = dir / kProtectionKeyFile;
  if (auto key = read_key(file)) return *key;
  std::error_code ec;
  // A file that is there but cannot be used is left alone. Putting a new key in its place would
  // end every chance of opening the values sealed under the old one.
  if (fs::exists(file, ec)) return std::unexpected("The secret key file is damaged");
  return create_key(dir, file);
}

// Returns nonce, ciphertext and tag in one buffer. GCM ciphertext is as long as the plain text, so
// a 5-byte secret gives 12 + 5 + 16 = 33 bytes, with the body at 12 and the tag at 17.
std::optional<Bytes> seal(const Key& key, std::string_view plain) {
  Bytes out(kNonceSize + plain.size() + kTagSize);
  // A fresh nonce for each call: GCM loses its protection when a nonce repeats under one key. It
  // also makes the same secret seal to a different text each time.
  if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int final_len = 0;
  const auto* aad = reinterpret_cast<const unsigned char*>(kAad.data());
  const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
  unsigned char* body = out.data() + kNonceSize;
  // The order matters: choose the cipher, set the nonce length, then give key and nonce. The
  // update with a null output feeds in kAad, which is authenticated but not stored. The tag exists
  // only after the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad, static_cast<int>(kAad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &len, in, static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + len, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), body + plain.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> open_sealed(const Key& key, const Bytes& sealed) {
  // Keeps the subtraction below from wrapping around. Exactly 28 bytes is valid and opens to an
  // empty secret.
  if (sealed.size() < kNonceSize + kTagSize) return std::nullopt;
  const std::size_t body_size = sealed.size() - kNonceSize - kTagSize;
  std::string plain(body_size, '\0');
  // A copy, because the control call takes a pointer to non-const data and `sealed` is const.
  Bytes tag(sealed.end() - static_cast<std::ptrdiff_t>(kTagSize), sealed.end());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int final_len = 0;
  const auto* aad = reinterpret_cast<const unsigned char*>(kAad.data());
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  // Mirrors seal, with the same kAad. The update already writes plain text, but only the final
  // step checks the tag, so `plain` must not be used until that has succeeded.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), sealed.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad, static_cast<int>(kAad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &len, sealed.data() + kNonceSize, static_cast<int>(body_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + len, &final_len) != 1) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace

std::expected<std::string, std::string> protect_secret(std::string_view plain, const fs::path& key_dir) {
  auto key = load_or_create_key(key_dir);
  if (!key) return std::unexpected(key.error());
  auto sealed = seal(*key, plain);
  if (!sealed) return std::unexpected("Cannot protect the secret");
  return std::string(kProtectedPrefix) + base64_encode(*sealed);
}

std::string unprotect_secret(std::string_view stored, const fs::path& key_dir) {
  if (!stored.starts_with(kProtectedPrefix)) return std::string(stored);
  auto sealed = base64_decode(stored.substr(kProtectedPrefix.size()));
  if (!sealed) return {};
  // Reads without creating: a new key could not open a value sealed under another one.
  auto key = read_key(key_dir / kProtectionKeyFile);
  if (!key) return {};
  auto plain = open_sealed(*key, *sealed);
  // A failure and a sealed empty secret look the same to the caller.
  return plain ? std::move(*plain) : std::string{};
}

}  // namespace parvela::platform
