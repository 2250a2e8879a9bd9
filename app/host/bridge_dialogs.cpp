/*
 * Shows file dialogs inside the browser page while the caller waits as if a native one were open.
 * A call to ask() registers one pending request, sends it to the page as an event and blocks its
 * thread. Meanwhile the page's HTTP requests reach list(), which browses folders, and answer(),
 * which checks the pick and wakes the waiting thread. These threads share the pending request, its
 * done mark and its answer under one mutex and condition variable. The free functions do the file
 * system work without that lock.
 */
#include "app/host/bridge_dialogs.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "app/host/bridge.h"
#include "app/records/json.h"
#include "engine/syntax/strings.h"
#include "platform/known_folders.h"
#include "platform/system/files.h"
#include "platform/system/path_rules.h"

namespace parvela::app {

namespace {

namespace fs = std::filesystem;
using json::to_valid_utf8;

// Longest single name most file systems accept.
constexpr std::size_t kMaxNameBytes = 255;

bool valid_utf8(const std::string& text) { return to_valid_utf8(text) == text; }

// Only the text after the last dot counts, with ASCII case ignored: "scan.PDF" matches both "pdf"
// and ".pdf", and "a.tar.gz" counts as "gz". A name such as ".pdf" or "README" has no extension
// and passes only an empty list or "*".
bool extension_matches(const std::string& name, const std::vector<std::string>& extensions) {
  if (extensions.empty()) return true;
  const auto dot = name.rfind('.');
  const std::string ext =
      dot == std::string::npos || dot == 0 ? std::string() : engine::ascii_lowercase(name.substr(dot + 1));
  for (const std::string& e : extensions) {
    std::string_view want = e;
    if (want.starts_with('.')) want.remove_prefix(1);
    if (want == "*") return true;
    // Without the check for an empty extension, a file without one would match a filter entry of
    // "" or ".".
    if (!ext.empty() && ext == engine::ascii_lowercase(want)) return true;
  }
  return false;
}

// Names come from the page and are joined to a folder, so each must be a single entry of it. The
// length is counted in UTF-8 bytes, not characters.
bool plain_name(const std::string& name) {
  return platform::is_entry_name(name, platform::host_path_flavour()) && name.size() <= kMaxNameBytes &&
         name.find('\0') == std::string::npos;
}

// The folder as an absolute path with links resolved, or the user's text.
std::expected<fs::path, CommandError> existing_folder(const std::string& path) {
  // A relative path would resolve against the process's working directory, and a NUL would end the
  // path early in system calls.
  if (path.empty() || path.find('\0') != std::string::npos || !platform::path_from_utf8(path).is_absolute())
    return std::unexpected(fmt::format("Not an absolute path: {}", to_valid_utf8(path)));
  std::error_code ec;
  fs::path dir = fs::canonical(platform::path_from_utf8(path), ec);
  if (ec) {
    return std::unexpected(system_error(ec, fmt::format("Cannot open {}: {}", to_valid_utf8(path), ec.message())));
  }
  if (!fs::is_directory(dir, ec)) return std::unexpected(fmt::format("Not a folder: {}", to_valid_utf8(path)));
  // The page sends the path back as text to list or pick in this folder, and a path with replaced
  // bytes would no longer lead here.
  if (!valid_utf8(platform::utf8_path(dir))) return std::unexpected(std::string("This folder's name cannot be shown"));
  return dir;
}

const char* kind_of(const DialogRequest& request) {
  if (request.save) return "save";
  return request.directory ? "folder" : "open";
}

// Text that is not UTF-8 is replaced rather than refused. The objects
// below list their members in name order.
std::string reply(const json::Value& value) { return value.dump(); }

}  // namespace

// Two limits apply: kMaxReadEntries on the entries looked at, kMaxShownEntries on those returned.
// Passing either sets `truncated`.
std::expected<FolderListing, CommandError> list_folder(const std::string& path,
                                                       const std::vector<std::string>& extensions, bool folders_only) {
  auto dir = existing_folder(path);
  if (!dir) return std::unexpected(dir.error());
  FolderListing listing;
  listing.path = platform::utf8_path(*dir);
  // The parent of "/" is "/" itself, so a root gets no parent and list() sends null for it.
  if (dir->has_parent_path() && dir->parent_path() != *dir) listing.parent = platform::utf8_path(dir->parent_path());

  std::error_code ec;
  fs::directory_iterator it(*dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::unexpected(system_error(ec, fmt::format("Cannot open {}: {}", listing.path, ec.message())));
  std::size_t read = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Counted before any filtering, so a huge folder of hidden or unwanted files also stops here.
    // What was read by then depends on the order the file system gives, as sorting comes later.
    if (++read > kMaxReadEntries) {
      listing.truncated = true;
      break;
    }
    std::string name = platform::utf8_path(it->path().filename());
    if (name.starts_with('.') || !valid_utf8(name)) continue;
    // Links count as what they point to; dangling ones and devices, pipes
    // and sockets are left out.
    std::error_code sec;
    auto status = fs::status(it->path(), sec);
    if (sec) continue;
    if (fs::is_directory(status)) {
      listing.entries.push_back({std::move(name), true});
    } else if (fs::is_regular_file(status) && !folders_only && extension_matches(name, extensions)) {
      listing.entries.push_back({std::move(name), false});
    }
  }
  // Folders come first, then names without regard to ASCII case. The exact bytes settle ties, so
  // "A.pdf" stands before "a.pdf" whatever order the directory was read in.
  std::ranges::sort(listing.entries, [](const FolderEntry& a, const FolderEntry& b) {
    if (a.folder != b.folder) return a.folder;
    auto la = engine::ascii_lowercase(a.name);
    auto lb = engine::ascii_lowercase(b.name);
    return la != lb ? la < lb : a.name < b.name;
  });
  // Cut after sorting, so files are dropped before folders.
  if (listing.entries.size() > kMaxShownEntries) {
    listing.entries.resize(kMaxShownEntries);
    listing.truncated = true;
  }
  return listing;
}

// The first folder that exists wins: the given path, its parent, the open document's folder,
// Documents, then "/". For example, "/home/u/out.pdf" starts in /home/u with the name "out.pdf",
// while a bare "out.pdf" with "/work/in.pdf" open starts in /work. An absolute path whose parent
// is missing skips the document's folder.
DialogStart dialog_start(const DialogRequest& request, const std::optional<std::string>& document) {
  DialogStart start;
  std::error_code ec;
  const fs::path given = platform::path_from_utf8(request.default_path);
  const bool given_folder = !given.empty() && given.is_absolute() && fs::is_directory(given, ec);
  if (given_folder) {
    start.folder = platform::utf8_path(given);
  } else if (!given.empty() && given.is_absolute() && fs::is_directory(given.parent_path(), ec)) {
    start.folder = platform::utf8_path(given.parent_path());
  } else if (!given.is_absolute() && document && platform::path_from_utf8(*document).is_absolute()) {
    // A proposed name alone is a file beside the document the user works
    // on, not in whatever folder the program was started from.
    const fs::path beside = platform::path_from_utf8(*document).parent_path();
    if (fs::is_directory(beside, ec)) start.folder = platform::utf8_path(beside);
  }
  // The last part of an existing folder's path is not a file name to propose. Otherwise the name
  // is kept even when its folder was not found.
  if (!given_folder && !request.directory && given.has_filename()) start.name = platform::utf8_path(given.filename());
  if (start.folder.empty()) {
    auto docs = platform::documents_dir();
    start.folder = docs && fs::is_directory(*docs, ec) ? platform::utf8_path(*docs) : std::string("/");
  }
  return start;
}

// Gives one path as text, or an array of paths when the request allows several. One bad name fails
// the whole pick.
std::expected<json::Value, CommandError> resolve_pick(const DialogRequest& request, const std::string& folder,
                                                      const std::vector<std::string>& names) {
  auto dir = existing_folder(folder);
  if (!dir) return std::unexpected(dir.error());
  std::vector<std::string> picked;
  for (const std::string& name : names) {
    if (!plain_name(name)) return std::unexpected(fmt::format("Not a file name: {}", to_valid_utf8(name)));
    // Duplicates go before the counts below, so the same name sent twice still passes as one file.
    if (std::ranges::find(picked, name) == picked.end()) picked.push_back(name);
  }
  std::error_code ec;
  if (request.save) {
    if (picked.size() != 1) return std::unexpected(std::string("Type one file name"));
    fs::path target = *dir / platform::path_from_utf8(picked.front());
    // A save target need not exist. An existing file passes here, and answer() asks about
    // replacing it.
    if (fs::is_directory(target, ec)) return std::unexpected(fmt::format("{} is a folder", picked.front()));
    return json::Value(platform::utf8_path(target));
  }
  if (request.directory && picked.empty()) return json::Value(platform::utf8_path(*dir));
  if (picked.empty()) return std::unexpected(std::string("Choose a file"));
  if (!request.multiple && picked.size() > 1)
    return std::unexpected(std::string(request.directory ? "Choose one folder" : "Choose one file"));
  json::Value paths = json::Value::array();
  for (const std::string& name : picked) {
    fs::path target = *dir / platform::path_from_utf8(name);
    auto status = fs::status(target, ec);
    if (ec || !fs::exists(status)) {
      return std::unexpected(CommandError(ErrorCode::kNotFound, fmt::format("Not found: {}", name)));
    }
    if (request.directory && !fs::is_directory(status)) return std::unexpected(fmt::format("Not a folder: {}", name));
    if (!request.directory && !fs::is_regular_file(status)) return std::unexpected(fmt::format("Not a file: {}", name));
    paths.push_back(platform::utf8_path(target));
  }
  return request.multiple ? paths : paths.element(0);
}

// Blocks the calling thread, with no time limit, until answer(), a newer ask() or stop() ends the
// dialog.
json::Value InPageDialogs::ask(const DialogRequest& request, const std::optional<std::string>& document) {
  auto mine = std::make_shared<Pending>();
  // 32 hex digits carry 16 random bytes. The id keeps a late request for a replaced dialog from
  // acting on the new one.
  mine->id = random_token().substr(0, 32);
  mine->request = request;
  std::shared_ptr<Pending> replaced;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return nullptr;
    // One dialog at a time, as a window shows one: a newer request (say,
    // after the page was reloaded) ends the older as cancelled.
    replaced = std::exchange(pending_, mine);
    if (replaced) replaced->done = true;
  }
  wake_.notify_all();

  const DialogStart start = dialog_start(request, document);
  json::Value filters = json::Value::array();
  for (const auto& f : request.filters)
    filters.push_back(json::Value::object({{"extensions", json::Value::array_of(f.extensions)}, {"name", f.name}}));
  const auto payload = json::Value::object({{"filters", std::move(filters)},
                                            {"folder", start.folder},
                                            {"id", mine->id},
                                            {"kind", kind_of(request)},
                                            {"multiple", request.multiple},
                                            {"name", start.name},
                                            {"title", request.title}});
  // Sent after the request is registered, so the page may call list() at once, and outside the
  // lock, so that emitting never runs with mutex_ held.
  emit_("file-dialog-request", reply(payload));

  json::Value answer;
  {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so an answer that arrived since the event went out
    // is not missed.
    wake_.wait(lock, [&] { return mine->done || stopped_; });
    // A newer dialog may already have taken the place, and it must stay registered.
    if (pending_ == mine) pending_.reset();
    answer = mine->answer;
  }
  emit_("file-dialog-closed", reply(json::Value::object({{"id", mine->id}})));
  return answer;
}

// The shared pointer keeps the request readable after the lock is released, even if ask() returns
// meanwhile. The done mark and the answer still need the lock.
std::shared_ptr<InPageDialogs::Pending> InPageDialogs::pending_for(const json::Value& body) {
  const std::string* id = body.member("id").as_string();
  if (!id) return nullptr;
  std::lock_guard lock(mutex_);
  if (!pending_ || pending_->done || pending_->id != *id) return nullptr;
  return pending_;
}

Answer InPageDialogs::list(const json::Value& body) {
  auto pending = pending_for(body);
  if (!pending) return Answer::error("This file dialog is no longer open");
  const DialogRequest& request = pending->request;
  std::string path = body.member("path").string_or();
  const std::size_t filter = body.member("filter").as_unsigned().value_or(0);
  std::vector<std::string> extensions;
  // A filter index that is missing or out of range falls back to the first filter: with two
  // filters, index 5 uses filter 0.
  if (!request.directory && !request.filters.empty())
    extensions = request.filters[filter < request.filters.size() ? filter : 0].extensions;
  auto listing = list_folder(path, extensions, request.directory);
  if (!listing) return Answer::error(listing.error());
  json::Value entries = json::Value::array();
  for (const auto& e : listing->entries)
    entries.push_back(json::Value::object({{"kind", e.folder ? "folder" : "file"}, {"name", e.name}}));
  const auto out = json::Value::object({{"entries", std::move(entries)},
                                        {"parent", listing->parent ? json::Value(*listing->parent) : json::Value()},
                                        {"path", listing->path},
                                        {"truncated", listing->truncated}});
  return Answer::value(reply(out));
}

// An error or an "exists" reply leaves the dialog pending, so the user can correct the pick or
// confirm it. Only a cancel or an accepted pick ends it.
Answer InPageDialogs::answer(const json::Value& body) {
  auto pending = pending_for(body);
  if (!pending) return Answer::error("This file dialog is no longer open");
  json::Value answer;
  const bool cancel = body.member("cancel").as_bool().value_or(false);
  if (!cancel) {
    std::string folder = body.member("folder").string_or();
    std::vector<std::string> names;
    if (const json::Array* given = body.member("names").as_array()) {
      for (const auto& n : *given) {
        if (!n.is_string()) return Answer::error("names must be texts");
        names.push_back(*n.as_string());
      }
    }
    auto picked = resolve_pick(pending->request, folder, names);
    if (!picked) return Answer::error(picked.error());
    // Replacing a file takes the user's say-so, which the page asks for
    // on this answer and sends back as "replace".
    const bool replace = body.member("replace").as_bool().value_or(false);
    std::error_code ec;
    if (pending->request.save && !replace && fs::exists(platform::path_from_utf8(picked->string_or()), ec))
      return Answer::value(reply(json::Value::object({{"exists", true}})));
    answer = std::move(*picked);
  }
  {
    std::lock_guard lock(mutex_);
    // The lock was free during the file system checks, so another answer or a newer dialog may
    // have ended this one. The first to set the done mark wins.
    if (pending->done || pending_ != pending) return Answer::error("This file dialog is no longer open");
    pending->done = true;
    pending->answer = answer;
  }
  wake_.notify_all();
  return Answer::value(reply(answer));
}

// Final: a waiting ask() returns, and later ones return null at once. Setting the flag under the
// lock keeps a thread about to sleep from missing the wake-up. Calling it again does no harm, as
// happens when the bridge exits and is then destroyed.
void InPageDialogs::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

}  // namespace parvela::app
