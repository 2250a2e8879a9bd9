/*
 * Checks the desktop shell from its embedded assets outwards: asset lookup and script hashing, the
 * context and permissions built on an asset store, the shell operations that run under them, and
 * the single-instance socket. The shell operation tests pass a lambda in place of the file dialog;
 * the path it answers becomes readable, so a pick has to come before a read. The hand-over test
 * plays both launches in one process, with a mutex and a condition variable carrying the received
 * request back to the test body.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/host/shell_ops.h"
#include "app/host/single_instance.h"
#include "app/lib/assets.h"
#include "app/lib/context.h"
#include "platform/base64.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

// Builds a hash source as a content security policy spells it, single quotes included. The 32
// digest bytes become 44 base64 characters after the "sha256-" prefix.
std::string sha256_hash_text(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return "'sha256-" + platform::base64_encode(std::span<const unsigned char>(digest, len)) + "'";
}

TEST(Assets, EveryEntryDecompressesAndScriptsAreHashed) {
  AssetStore store = AssetStore::embedded();
  ASSERT_FALSE(store.keys().empty());
  std::vector<std::string> expected_hashes;
  for (const std::string& key : store.keys()) {
    auto plain = store.plain(key);
    ASSERT_TRUE(plain) << key << ": " << plain.error();
    if (key.ends_with(".js")) expected_hashes.push_back(sha256_hash_text(*plain));
  }
  // Vector equality compares order too: the store has to list its script hashes in the order of
  // its keys, one for each key ending in ".js".
  EXPECT_EQ(store.script_hashes(), expected_hashes);
  std::string csp = content_security_policy(store);
  for (const std::string& h : expected_hashes) EXPECT_NE(csp.find(h), std::string::npos);
  EXPECT_NE(csp.find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(csp.find("'unsafe-eval'"), std::string::npos);
}

TEST(Assets, RequestPathsFollowTheLookupRules) {
  AssetStore store = AssetStore::embedded();
  auto index = store.plain("/index.html");
  ASSERT_TRUE(index);
  // These paths all end at the index page by different routes: an empty or root path, a trailing
  // slash, a path with no asset of its own, an escape that decodes (%69 is "i", giving
  // /index.html), and a malformed escape, which is answered like an unknown path and not with an
  // error.
  for (const char* path : {"/", "", "/index.html", "/index.html/", "/settings", "/%69ndex.html", "/bad%zz"}) {
    auto served = store.serve(path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->key, "/index.html") << path;
    EXPECT_EQ(served->body, *index);
    EXPECT_EQ(served->content_type, "text/html; charset=utf-8");
  }
  // The fallback must not hide a real asset: each key, asked for as it stands, is served under
  // itself.
  for (const std::string& key : store.keys()) {
    auto served = store.serve(key);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, key);
  }
  EXPECT_EQ(content_type_for("/assets/x.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/x.css"), "text/css; charset=utf-8");
}

TEST(Context, MainWindowAndPermissions) {
  AppContext context = generate_context(AssetStore::embedded());
  EXPECT_EQ(context.version, "0.3.18");
  EXPECT_EQ(context.identifier, "com.tamsel.desktop");
  EXPECT_EQ(context.window.width, 1280);
  EXPECT_EQ(context.window.min_height, 600);
  // Command, window label and flag must all fit: the next two lines change one of them at a time,
  // and each change alone is enough for a refusal.
  EXPECT_TRUE(context.permissions.allows("shell:open_dialog", "main", true));
  EXPECT_FALSE(context.permissions.allows("shell:open_dialog", "other", true));
  EXPECT_FALSE(context.permissions.allows("shell:open_dialog", "main", false));
  // Nothing opens files or addresses with other programs.
  EXPECT_FALSE(context.permissions.allows("shell:open_with_default", "main", true));
}

// Reading is granted file by file. The same call for picked.png fails before the dialog has
// answered with it and succeeds afterwards, while other.png in the same folder stays refused.
TEST(ShellOperations, OnlyPickedFilesAreReadable) {
  test::TempDir dir("shell-ops");
  auto picked = dir.path() / "picked.png";
  auto other = dir.path() / "other.png";
  test::write_file(picked, std::string_view("picked bytes"));
  test::write_file(other, std::string_view("other bytes"));
  AppContext context = generate_context(AssetStore::embedded());
  DialogRequest seen;
  ShellOperations ops(
      context,
      [&](const DialogRequest& r) {
        seen = r;
        return json::Value(picked.string());
      },
      nullptr);
  auto args = [](const std::filesystem::path& p) { return json::Value::object({{"path", p.string()}}).dump(); };
  EXPECT_FALSE(ops.call("shell:read_file", args(picked), "main", true).ok);
  auto dialog = ops.call("shell:open_dialog", R"({"filters":[{"name":"Images","extensions":["png"]}]})", "main", true);
  ASSERT_TRUE(dialog.ok);
  EXPECT_EQ(seen.filters.size(), 1u);
  auto read = ops.call("shell:read_file", args(picked), "main", true);
  ASSERT_TRUE(read.ok) << read.text;
  // The bytes come back as base64 inside a JSON string, so the expected text carries the quotes as
  // well.
  EXPECT_EQ(read.text, json::Value(platform::base64_encode(test::to_bytes("picked bytes"))).dump());
  EXPECT_FALSE(ops.call("shell:read_file", args(other), "main", true).ok);
  EXPECT_FALSE(ops.call("shell:app_version", "{}", "other", true).ok);
  EXPECT_EQ(ops.call("shell:app_version", "{}", "main", true).text, "\"0.3.18\"");
}

// A picked file that has gone, or that is over the size read whole, answers
// with the kind of its failure and the text it always had.
TEST(ShellOps, ReadFailuresKeepTheirKind) {
  test::TempDir dir("shell-ops-kinds");
  const auto gone = dir.path() / "gone.png";
  const auto huge = dir.path() / "huge.png";
  test::write_file(gone, std::string_view("bytes"));
  test::write_file(huge, std::string_view(""));
  // 256u << 20 is 268,435,456 bytes; the one added byte is what takes the file over the limit.
  std::filesystem::resize_file(huge, (256u << 20) + 1);  // sparse: no disk is used
  AppContext context = generate_context(AssetStore::embedded());
  std::filesystem::path next;
  // The dialog lambda holds `next` by reference, so assigning to it decides which file the
  // following pick returns.
  ShellOperations ops(context, [&](const DialogRequest&) { return json::Value(next.string()); }, nullptr);
  auto read = [&](const std::filesystem::path& p) {
    next = p;
    EXPECT_TRUE(ops.call("shell:open_dialog", "{}", "main", true).ok);
    return ops.call("shell:read_file", json::Value::object({{"path", p.string()}}).dump(), "main", true);
  };
  const auto big = read(huge);
  EXPECT_FALSE(big.ok);
  EXPECT_EQ(error_code_name(big.code), "too_large");
  EXPECT_EQ(big.text, "file too large to read: " + huge.string());
  // The steps of `read` are written out here because the file has to vanish between the pick and
  // the read.
  next = gone;
  ASSERT_TRUE(ops.call("shell:open_dialog", "{}", "main", true).ok);
  std::filesystem::remove(gone);
  const auto missing = ops.call("shell:read_file", json::Value::object({{"path", gone.string()}}).dump(), "main", true);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(error_code_name(missing.code), "not_found");
  EXPECT_EQ(missing.text, "No such file or directory");
}

TEST(SingleInstance, ALaterLaunchHandsOverItsRequest) {
  if (!test::linux_only_or_skip("Unix sockets and file modes")) return;
  test::TempDir dir("instance");
  ::chmod(dir.path().string().c_str(), 0700);
  auto socket = dir.path() / "instance";
  std::mutex m;
  std::condition_variable cv;
  std::optional<LaunchRequest> got;
  // The handler stores the request under the same mutex the test waits with, so `got` is never
  // read while it is being written.
  auto listener = InstanceListener::listen(socket, [&](LaunchRequest r) {
    std::lock_guard lock(m);
    got = std::move(r);
    cv.notify_all();
  });
  ASSERT_TRUE(listener);
  struct stat st {};
  ASSERT_EQ(::stat(socket.string().c_str(), &st), 0);
  // The mask 0077 keeps the group and other bits; all of them must be clear, whatever the owner
  // may do.
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the socket is reachable by others";
  ASSERT_TRUE(hand_over_to_running_instance(socket, {{"parvela", "--combine", "a.pdf"}, "/home/u/docs"}));
  // The wait tests its predicate first, so a request that arrived before this point is not missed.
  std::unique_lock lock(m);
  // Only a broken hand-over waits this long.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return got.has_value(); }));
  EXPECT_EQ(got->args, (std::vector<std::string>{"parvela", "--combine", "a.pdf"}));
  EXPECT_EQ(got->cwd, "/home/u/docs");
  // The handler locks this mutex too, so it is released before the listener is torn down.
  lock.unlock();
  listener.reset();
  // With the listener gone, the hand-over reports failure, which tells a launch that no running
  // instance took its request.
  EXPECT_FALSE(hand_over_to_running_instance(socket, {{"parvela"}, "/"}));
}

// The folder named by XDG_RUNTIME_DIR is used only when it is closed to others. With mode 0755 a
// path is still returned, but in another folder; with 0700 the socket goes directly inside it.
TEST(SingleInstance, SocketLivesInAPrivateFolder) {
  if (!test::linux_only_or_skip("Unix sockets and file modes")) return;
  test::TempDir dir("instance-dir");
  test::EnvGuard env("XDG_RUNTIME_DIR", dir.path().c_str());
  ::chmod(dir.path().string().c_str(), 0755);
  auto shared = instance_socket_path();
  ASSERT_TRUE(shared);
  EXPECT_NE(shared->parent_path(), dir.path()) << "a folder others can enter was used";
  ::chmod(dir.path().string().c_str(), 0700);
  auto own = instance_socket_path();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->parent_path(), dir.path());
}

}  // namespace
}  // namespace parvela::app
