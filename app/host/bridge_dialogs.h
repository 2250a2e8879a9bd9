// File dialogs for the loopback bridge. A browser has no way to hand a page
// the path of a file on this machine, so the bridge answers the shell's
// dialog operations with a dialog that the page draws itself: the waiting
// operation announces the request as an event, the page lists folders
// through the bridge one at a time, and its pick comes back as the
// operation's answer. The paths it returns are therefore dialog answers
// like the window's, and only they become readable through the shell.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host/shell_ops.h"
#include "app/records/command_error.h"
#include "app/records/json_value.h"
#include "app/shell.h"

namespace parvela::app {

// A folder shows at most this many entries, and no more than this many
// are read from it, so one huge folder costs a bounded amount of work.
inline constexpr std::size_t kMaxShownEntries = 2000;
inline constexpr std::size_t kMaxReadEntries = 20000;

struct FolderEntry {
  std::string name;
  bool folder = false;
};

struct FolderListing {
  std::string path;  // absolute, links resolved
  std::optional<std::string> parent;
  std::vector<FolderEntry> entries;  // folders first, then by name
  bool truncated = false;
};

// Lists the folders and regular files of one absolute folder, without
// hidden entries; files only when their extension (case ignored) is among
// `extensions`, or all of them when it is empty; no files at all with
// `folders_only`. The error is the text for the user; a folder the system
// cannot open keeps the system's kind.
std::expected<FolderListing, CommandError> list_folder(const std::string& path,
                                                       const std::vector<std::string>& extensions, bool folders_only);

// Where a dialog opens: the folder of an absolute default path that
// exists; for a default that is only a name (or none), the folder of
// `document`, the open document's file, when that folder exists; else the
// user's documents folder. And the name to offer.
struct DialogStart {
  std::string folder;
  std::string name;
};
DialogStart dialog_start(const DialogRequest& request, const std::optional<std::string>& document = std::nullopt);

// Turns what the user picked in `folder` into the dialog's answer: a
// path, or a list of paths for a multiple choice. Each name is a single
// entry of the folder; an open dialog's picks must exist (files, or
// folders for a folder dialog), a save dialog's must not be a folder; a
// pick that is not there is "not_found".
std::expected<json::Value, CommandError> resolve_pick(const DialogRequest& request, const std::string& folder,
                                                      const std::vector<std::string>& names);

// The one dialog the page may be showing. `ask` runs on the thread of the
// waiting shell operation; `list` and `answer` serve the page's requests.
class InPageDialogs {
 public:
  using Emit = std::function<void(std::string_view, std::string)>;
  explicit InPageDialogs(Emit emit) : emit_(std::move(emit)) {}

  // Shows `request` in the page and waits for the pick; null when the user
  // cancels, a newer dialog replaces this one, or the bridge stops. A
  // proposed name alone starts beside `document`, the file worked on.
  json::Value ask(const DialogRequest& request, const std::optional<std::string>& document = std::nullopt);
  // {"id", "path", "filter"}: the listing of one folder.
  Answer list(const json::Value& body);
  // {"id", "folder", "names"} picks, {"id", "cancel": true} cancels. A
  // save over an existing file answers {"exists": true} and waits on,
  // until the pick comes again with "replace": true.
  Answer answer(const json::Value& body);
  // Ends any waiting dialog as cancelled; later ones are cancelled at once.
  void stop();

 private:
  struct Pending {
    std::string id;
    DialogRequest request;
    bool done = false;
    json::Value answer;
  };
  std::shared_ptr<Pending> pending_for(const json::Value& body);

  Emit emit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<Pending> pending_;
  bool stopped_ = false;
};

}  // namespace parvela::app
