// The bridge's in-page file dialogs: listing one folder, where a dialog
// starts, what a pick may name, and the hand-over between the waiting
// dialog operation and the page.
#include <gtest/gtest.h>

#include <fmt/format.h>


#include <cstdlib>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "app/host/bridge_dialogs.h"
#include "platform/system/files.h"
#include "platform/system/path_rules.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

// Puts "+" before folders, so one comparison of strings checks the kind, the name and the order of
// the entries together.
std::vector<std::string> names_of(const FolderListing& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing.entries) out.push_back((e.folder ? "+" : "") + e.name);
  return out;
}

// Sets an environment variable for one scope and puts the earlier state back at its end, also when
// an ASSERT leaves the test early.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a string because the pointer from getenv may no longer hold it
    // once the variable is changed.
    if (const char* old = std::getenv(name)) old_ = old;
    test::set_env(name, value.c_str());
  }
  ~ScopedEnv() {
    // No stored value means the variable was not set before. That is kept apart from a variable
    // set to an empty text, which is restored as empty.
    if (old_) {
      test::set_env(name_, old_->c_str());
    } else {
      test::set_env(name_, nullptr);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(BridgeDialogs, ListsOneFolderWithFoldersFirstAndTheFilterApplied) {
  if (!test::linux_only_or_skip("FIFOs")) return;
  test::TempDir dir("bridge-dialogs-list");
  const fs::path d = dir.path();
  fs::create_directory(d / "zeta");
  fs::create_directory(d / "Alpha");
  fs::create_directory(d / ".hidden");
  fs::create_directory(d / "zeta" / "deeper");
  test::write_file(d / "b.PDF", "x");
  test::write_file(d / "a.pdf", "x");
  test::write_file(d / "notes.txt", "x");
  test::write_file(d / ".secret.pdf", "x");
  // Its whole name equals the filter's extension but has no dot, so the "pdf" filter must leave it
  // out.
  test::write_file(d / "pdf", "x");
  fs::create_symlink(d / "zeta", d / "link-to-folder");
  // A link whose target does not exist has a fitting name but nothing behind it to open.
  fs::create_symlink(d / "missing.pdf", d / "dangling.pdf");
  // The name fits the filter, but opening a pipe for reading would wait until something opens it
  // for writing.
  ASSERT_TRUE(test::make_fifo(d / "pipe.pdf"));

  auto pdfs = list_folder(d.string(), {"pdf"}, false);
  ASSERT_TRUE(pdfs.has_value()) << pdfs.error().message;
  // Hidden entries, other extensions, dangling links and pipes are left
  // out; a link to a folder is a folder; nothing below "zeta" is read.
  EXPECT_EQ(names_of(*pdfs), (std::vector<std::string>{"+Alpha", "+link-to-folder", "+zeta", "a.pdf", "b.PDF"}));
  // The listing reports the resolved path. The expected value is resolved too, because the
  // temporary folder may itself be reached through a link.
  EXPECT_EQ(pdfs->path, fs::canonical(d).string());
  EXPECT_EQ(pdfs->parent, fs::canonical(d).parent_path().string());
  EXPECT_FALSE(pdfs->truncated);

  // An empty filter lets every extension through: three folders, counting the link, and a.pdf,
  // b.PDF, notes.txt and pdf make 7. Hidden entries, the dangling link and the pipe still stay
  // out.
  auto all = list_folder(d.string(), {}, false);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->entries.size(), 7u);
  // The detour through ".." has to be gone from the reported path, so the page never sees two
  // spellings of one folder here.
  auto folders = list_folder((d / "zeta" / ".." / "zeta").string(), {"pdf"}, true);
  ASSERT_TRUE(folders.has_value());
  EXPECT_EQ(names_of(*folders), (std::vector<std::string>{"+deeper"}));
  EXPECT_EQ(folders->path, fs::canonical(d / "zeta").string());

  // The root has nothing above it, and the missing parent tells this apart from every other
  // folder.
  auto root = list_folder("/", {}, true);
  ASSERT_TRUE(root.has_value()) << root.error().message;
  EXPECT_FALSE(root->parent.has_value());
}

TEST(BridgeDialogs, ListingRefusesWhatIsNotAnAbsoluteFolder) {
  test::TempDir dir("bridge-dialogs-refuse");
  test::write_file(dir.path() / "a.pdf", "x");
  // Rows give only the start of the message, since the rest may be a path or the system's own
  // wording. The last row passes the length 5 so that the zero byte stays in the string; a C call
  // would stop at that byte and open the folder in front of it.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Not an absolute path: "},
      {"relative/folder", "Not an absolute path: relative/folder"},
      {(dir.path() / "nothing").string(), "Cannot open "},
      {(dir.path() / "a.pdf").string(), "Not a folder: "},
      {dir.path().string() + std::string("\0/etc", 5), "Not an absolute path"},
  };
  for (const auto& [path, text] : cases) {
    auto listing = list_folder(path, {}, false);
    ASSERT_FALSE(listing.has_value()) << path;
    EXPECT_TRUE(listing.error().message.starts_with(text)) << path << ": " << listing.error().message;
  }
  // A folder that is not there keeps the system's kind.
  EXPECT_EQ(list_folder((dir.path() / "nothing").string(), {}, false).error().code, ErrorCode::kNotFound);
}

TEST(BridgeDialogs, AFolderShowsABoundedNumberOfEntries) {
  test::TempDir dir("bridge-dialogs-many");
  // The loop includes the limit itself and so makes one file more than is shown, the smallest
  // number that must be reported as truncated. Zero-padded numbers make the order by name the same
  // as the order by number.
  for (std::size_t i = 0; i <= kMaxShownEntries; ++i) test::write_file(dir.path() / fmt::format("f{:05}.pdf", i), "");
  auto listing = list_folder(dir.path().string(), {"pdf"}, false);
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(listing->entries.size(), kMaxShownEntries);
  EXPECT_TRUE(listing->truncated);
  // The entries kept are the first by name, not whichever ones the system happened to return
  // first.
  EXPECT_EQ(listing->entries.front().name, "f00000.pdf");
}

TEST(BridgeDialogs, StartsInTheDefaultPathsFolderElseTheDocumentsFolder) {
  test::TempDir dir("bridge-dialogs-start");
  fs::create_directory(dir.path() / "docs");
  fs::create_directory(dir.path() / "work");
  // Moves the fallback folder into the test's own, so the result does not depend on the user's
  // real documents folder.
  ScopedEnv docs("XDG_DOCUMENTS_DIR", (dir.path() / "docs").string());
  const std::string work = (dir.path() / "work").string();
  const std::string home = (dir.path() / "docs").string();
  // The default path is split into a folder to open and a name to propose. An existing folder is
  // opened itself and proposes no name. When the folder part is gone, as in work/gone/x.pdf, the
  // dialog falls back to the documents folder but keeps x.pdf.
  struct Case {
    std::string default_path;
    bool directory;
    std::string folder, name;
  } cases[] = {
      {"", false, home, ""},
      {"document.pdf", false, home, "document.pdf"},
      {work + "/Combined.pdf", false, work, "Combined.pdf"},
      {work, false, work, ""},
      {work, true, work, ""},
      {work + "/gone/x.pdf", false, home, "x.pdf"},
  };
  for (const auto& c : cases) {
    DialogRequest request;
    request.save = !c.directory;
    request.directory = c.directory;
    request.default_path = c.default_path;
    auto start = dialog_start(request);
    EXPECT_EQ(start.folder, c.folder) << c.default_path;
    EXPECT_EQ(start.name, c.name) << c.default_path;
  }
}

// Save As proposes only a name; the dialog opens beside the open document,
// not in the folder the program was started from.
TEST(BridgeDialogs, AProposedNameStartsBesideTheOpenDocument) {
  test::TempDir dir("bridge-dialogs-beside");
  fs::create_directory(dir.path() / "docs");
  fs::create_directory(dir.path() / "work");
  fs::create_directory(dir.path() / "other");
  // Documents is the last resort here: a row that expects it shows that neither the default path
  // nor the document supplied a usable folder.
  ScopedEnv docs("XDG_DOCUMENTS_DIR", (dir.path() / "docs").string());
  const std::string home = (dir.path() / "docs").string();
  const std::string work = (dir.path() / "work").string();
  const std::string other = (dir.path() / "other").string();
  const std::string document = work + "/report.pdf";
  // The folder is chosen in steps: first one named by the default path, then the document's own,
  // then Documents. The unsaved document has a bare name without a folder, so it is treated like
  // no document.
  struct Case {
    std::string default_path;
    std::optional<std::string> document;
    bool save;
    std::string folder, name;
  } cases[] = {
      {"report.pdf", document, true, work, "report.pdf"},
      {"", document, false, work, ""},
      // A folder the caller names wins over the document's.
      {other + "/x.pdf", document, true, other, "x.pdf"},
      {other, document, false, other, ""},
      // No document, an unsaved one, or one whose folder is gone.
      {"report.pdf", std::nullopt, true, home, "report.pdf"},
      {"report.pdf", std::string("untitled.pdf"), true, home, "report.pdf"},
      {"report.pdf", (dir.path() / "gone" / "a.pdf").string(), true, home, "report.pdf"},
  };
  for (const auto& c : cases) {
    DialogRequest request;
    request.save = c.save;
    request.default_path = c.default_path;
    // The message shows the document as well, because several rows share the same default path and
    // differ only in that.
    auto start = dialog_start(request, c.document);
    EXPECT_EQ(start.folder, c.folder) << c.default_path << " beside " << c.document.value_or("(none)");
    EXPECT_EQ(start.name, c.name) << c.default_path;
  }
}

TEST(BridgeDialogs, APickNamesEntriesOfTheListedFolderOnly) {
  test::TempDir dir("bridge-dialogs-pick");
  // Resolved first, because the row that goes through "sub/.." expects its answer without the
  // detour, and the other rows compare against the same spelling.
  const fs::path d = fs::canonical(dir.path());
  fs::create_directory(d / "sub");
  test::write_file(d / "a.pdf", "x");
  test::write_file(d / "b.pdf", "x");
  const std::string folder = d.string();
  // An entry's full path, with the system's separator.
  auto in = [&](std::string_view name) { return (d / name).string(); };
  // With no flag set, a request asks for one existing file; each request below switches on a
  // single flag.
  DialogRequest open_one;
  DialogRequest open_many;
  open_many.multiple = true;
  DialogRequest pick_folder;
  pick_folder.directory = true;
  DialogRequest save;
  save.save = true;
  // The rows point at the requests above, which therefore have to live as long as the table. A
  // file named twice is answered once. For a folder request, an empty list of names picks the
  // listed folder itself. A save may name a new file or an existing one, since the question about
  // replacing it is asked elsewhere.
  struct Case {
    const DialogRequest* request;
    std::string folder;
    std::vector<std::string> names;
    std::string answer;  // JSON, or "!" and the start of the error
  } cases[] = {
      {&open_one, folder, {"a.pdf"}, json::Value(in("a.pdf")).dump()},
      {&open_many,
       folder,
       {"a.pdf", "b.pdf", "a.pdf"},
       json::Value::array({in("a.pdf"), in("b.pdf")}).dump()},
      {&open_one, folder, {"a.pdf", "b.pdf"}, "!Choose one file"},
      {&open_one, folder, {}, "!Choose a file"},
      {&open_one, folder, {"../a.pdf"}, "!Not a file name"},
      {&open_one, folder, {".."}, "!Not a file name"},
      {&open_one, folder, {"sub"}, "!Not a file: sub"},
      {&open_one, folder, {"c.pdf"}, "!Not found: c.pdf"},
      {&open_one, "relative", {"a.pdf"}, "!Not an absolute path"},
      {&open_one, folder + "/sub/..", {"a.pdf"}, json::Value(in("a.pdf")).dump()},
      {&pick_folder, folder, {}, json::Value(folder).dump()},
      {&pick_folder, folder, {"sub"}, json::Value(in("sub")).dump()},
      {&pick_folder, folder, {"a.pdf"}, "!Not a folder: a.pdf"},
      {&save, folder, {"new.pdf"}, json::Value(in("new.pdf")).dump()},
      {&save, folder, {"a.pdf"}, json::Value(in("a.pdf")).dump()},
      {&save, folder, {"sub"}, "!sub is a folder"},
      {&save, folder, {"x/y.pdf"}, "!Not a file name"},
      {&save, folder, {}, "!Type one file name"},
  };
  for (const auto& c : cases) {
    auto answer = resolve_pick(*c.request, c.folder, c.names);
    // Folds both outcomes into one string. JSON text cannot begin with "!", so an error is never
    // mistaken for an answer.
    const std::string got = answer ? answer->dump() : "!" + answer.error().message;
    EXPECT_TRUE(got.starts_with(c.answer)) << c.folder << " " << c.names.size() << ": " << got;
  }
  // The error also keeps its kind, so a caller can recognise a missing file without reading the
  // text.
  EXPECT_EQ(resolve_pick(open_one, folder, {"c.pdf"}).error().code, ErrorCode::kNotFound);
}

// A picked name is one entry of the listed folder by the rules of the
// system: on Windows a backslash or a drive leads out of it as a slash does.
TEST(BridgeDialogs, APickedNameIsOneEntryOfTheFolderOnEachSystem) {
  using platform::PathFlavour;
  // On Windows a colon can mean a drive or a stream, and device names stay reserved whatever their
  // letter case or extension, even with a blank before the dot. The names com10 and console only
  // begin like such names and are allowed.
  struct Case {
    std::string_view name;
    bool posix, windows;
  } cases[] = {
      {"a.pdf", true, true},
      {"r\u00e9sum\u00e9 \u0442\u0435\u0441\u0442.pdf", true, true},
      {"..a.pdf", true, true},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"sub/a.pdf", false, false},
      {"..\\a.pdf", true, false},
      {"sub\\a.pdf", true, false},
      {"C:\\Windows\\a.pdf", true, false},
      {"C:a.pdf", true, false},
      {"a.pdf:stream", true, false},
      {"nul.pdf", true, false},
      {"Con", true, false},
      {"com1 .txt", true, false},
      {"lpt9", true, false},
      {"CONOUT$", true, false},
      {"com10.pdf", true, true},
      {"console.pdf", true, true},
  };
  test::TempDir dir("bridge-dialogs-entry");
  const std::string folder = fs::canonical(dir.path()).string();
  DialogRequest save;
  save.save = true;
  // Picks the column that applies to resolve_pick, which follows the rules of the system the test
  // runs on.
  const bool windows = platform::host_path_flavour() == PathFlavour::kWindows;
  for (const auto& c : cases) {
    // The flavour is an argument, so both sets of rules are checked on every system and not only
    // on their own.
    EXPECT_EQ(platform::is_entry_name(c.name, PathFlavour::kPosix), c.posix) << c.name;
    EXPECT_EQ(platform::is_entry_name(c.name, PathFlavour::kWindows), c.windows) << c.name;
    // The dialog refuses a name of another folder; it takes one of its own.
    if (c.name.empty()) continue;
    auto pick = resolve_pick(save, folder, {std::string(c.name)});
    if (windows ? c.windows : c.posix) {
      // Comparing the parent folder proves that the name added exactly one step to the path. The
      // answer is UTF-8 and has to be converted to the system's path form first.
      EXPECT_TRUE(pick && fs::path(platform::path_from_utf8(pick->string_or())).parent_path() == fs::path(folder))
          << c.name << ": " << (pick ? pick->dump() : pick.error().message);
    } else {
      EXPECT_TRUE(!pick && pick.error().message.starts_with("Not a file name")) << c.name;
    }
  }
}

// The events a dialog sends to the page, collected for the test.
struct Events {
  // Guards the list, because ask() runs on a thread of its own while the test reads the events on
  // another.
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::pair<std::string, json::Value>> list;

  // The returned function keeps a pointer to this object, so the Events must outlive the dialogs
  // that use it; the tests declare it first for that reason.
  InPageDialogs::Emit emitter() {
    return [this](std::string_view name, std::string payload) {
      std::lock_guard lock(mutex);
      list.emplace_back(std::string(name), json::Value::parse(payload).value());
      wake.notify_all();
    };
  }
  // The id of the `n`th request shown (0-based), once it was sent.
  std::string request_id(std::size_t n) {
    std::unique_lock lock(mutex);
    // Stays empty until the request is found. After the timeout the empty id is returned, so
    // callers check it before they go on.
    std::string id;
    // Only a broken dialog waits this long.
    wake.wait_for(lock, std::chrono::seconds(60), [&] {
      // Each wake-up counts again from the start of the list, so a request sent before this call
      // is found as well. Other events are not counted: for n = 1 the first request raises the
      // count to 1 and the second one matches.
      std::size_t seen = 0;
      for (const auto& [name, payload] : list)
        if (name == "file-dialog-request" && seen++ == n) id = payload.member("id").string_or();
      return !id.empty();
    });
    return id;
  }
};

// Save As in the page proposes the document's name beside the document,
// as the desktop window's dialog does.
TEST(BridgeDialogs, ASaveDialogInThePageStartsBesideTheOpenDocument) {
  test::TempDir dir("bridge-dialogs-save-beside");
  const fs::path work = fs::canonical(dir.path());
  // Built before the dialogs and therefore destroyed after them, which keeps the emitter's pointer
  // valid to the end.
  Events events;
  InPageDialogs dialogs(events.emitter());
  DialogRequest request;
  request.save = true;
  request.default_path = "report.pdf";
  const std::string document = platform::utf8_path(work / "report.pdf");
  // ask() blocks until the page answers, so it needs a second thread. The async policy matters: a
  // deferred call would not start before get(), and the wait for its request would run into the
  // timeout.
  auto asked = std::async(std::launch::async, [&] { return dialogs.ask(request, document); });
  const std::string id = events.request_id(0);
  ASSERT_FALSE(id.empty());
  {
    // The lock lives only in this block. An event sent from this thread while it is held would
    // lock the same mutex twice.
    std::lock_guard lock(events.mutex);
    const auto& shown = events.list.front().second;
    EXPECT_EQ(shown.member("folder"), platform::utf8_path(work));
    EXPECT_EQ(shown.member("name"), "report.pdf");
  }
  // Cancelling is a successful answer from the page's side; the waiting operation sees it as null.
  EXPECT_TRUE(dialogs.answer(json::Value::object({{"id", id}, {"cancel", true}})).ok);
  EXPECT_TRUE(asked.get().is_null());
}

TEST(BridgeDialogs, TheWaitingOperationGetsThePagesPickOrNullWhenCancelled) {
  test::TempDir dir("bridge-dialogs-hand-over");
  const std::string folder = fs::canonical(dir.path()).string();
  test::write_file(dir.path() / "a.pdf", "x");
  Events events;
  InPageDialogs dialogs(events.emitter());
  DialogRequest request;
  request.filters = {{"PDF Files", {"pdf"}}};
  // Names a file, so the dialog opens in that file's folder, which the request sent to the page
  // must show.
  request.default_path = folder + "/a.pdf";

  auto first = std::async(std::launch::async, [&] { return dialogs.ask(request); });
  const std::string id = events.request_id(0);
  ASSERT_FALSE(id.empty());
  {
    std::lock_guard lock(events.mutex);
    const auto& shown = events.list.front().second;
    EXPECT_EQ(shown.member("kind"), "open");
    EXPECT_EQ(shown.member("folder"), folder);
    EXPECT_EQ(shown.member("filters").element(0).member("extensions").element(0), "pdf");
  }
  // Only the open dialog's id lists or answers.
  EXPECT_FALSE(dialogs.list(json::Value::object({{"id", "nope"}, {"path", folder}})).ok);
  // The reply is JSON text, so it is parsed again before the entries can be checked.
  auto listed = dialogs.list(json::Value::object({{"id", id}, {"path", folder}}));
  ASSERT_TRUE(listed.ok) << listed.text;
  EXPECT_EQ(json::Value::parse(listed.text).value().member("entries").element(0).member("name"), "a.pdf");
  // A refused pick does not close the dialog: the next answer uses the same id and succeeds.
  auto refused =
      dialogs.answer(json::Value::object({{"id", id}, {"folder", folder}, {"names", json::Value::array({"../etc"})}}));
  EXPECT_FALSE(refused.ok);
  auto picked =
      dialogs.answer(json::Value::object({{"id", id}, {"folder", folder}, {"names", json::Value::array({"a.pdf"})}}));
  ASSERT_TRUE(picked.ok) << picked.text;
  // get() returns only after ask() has ended, so the checks that follow meet a dialog that is
  // already closed.
  EXPECT_EQ(first.get(), (fs::path(folder) / "a.pdf").string());
  // Once answered the dialog is closed for the page too.
  EXPECT_FALSE(dialogs.list(json::Value::object({{"id", id}, {"path", folder}})).ok);
  EXPECT_FALSE(dialogs.answer(json::Value::object({{"id", id}, {"cancel", true}})).ok);

  // Cancel answers null; a newer dialog ends an older one as cancelled.
  auto second = std::async(std::launch::async, [&] { return dialogs.ask(request); });
  // Waits until the second dialog is really open before the third starts; otherwise the two
  // threads could arrive in either order and the wrong one would be ended.
  ASSERT_FALSE(events.request_id(1).empty());
  auto third = std::async(std::launch::async, [&] { return dialogs.ask(request); });
  const std::string third_id = events.request_id(2);
  // Read before the third dialog is answered, which shows that opening the newer one was enough to
  // end this one.
  EXPECT_TRUE(second.get().is_null());
  ASSERT_TRUE(dialogs.answer(json::Value::object({{"id", third_id}, {"cancel", true}})).ok);
  EXPECT_TRUE(third.get().is_null());

  // Saving over a file waits for the page's "replace".
  DialogRequest save;
  save.save = true;
  auto saved = std::async(std::launch::async, [&] { return dialogs.ask(save); });
  const std::string save_id = events.request_id(3);
  // The first answer is accepted but reports that the file exists, and the operation keeps
  // waiting. The page then repeats the pick under the same id with "replace", and only that one
  // completes the save.
  auto asked = dialogs.answer(
      json::Value::object({{"id", save_id}, {"folder", folder}, {"names", json::Value::array({"a.pdf"})}}));
  ASSERT_TRUE(asked.ok) << asked.text;
  EXPECT_EQ(asked.text, R"({"exists":true})");
  ASSERT_TRUE(
      dialogs
          .answer(json::Value::object(
              {{"id", save_id}, {"folder", folder}, {"names", json::Value::array({"a.pdf"})}, {"replace", true}}))
          .ok);
  EXPECT_EQ(saved.get(), (fs::path(folder) / "a.pdf").string());

  // Stopping ends a waiting dialog, and later ones never wait.
  auto fourth = std::async(std::launch::async, [&] { return dialogs.ask(request); });
  // The dialog must already be waiting when stop() is called; without this check the test could
  // pass on a dialog that never opened.
  ASSERT_FALSE(events.request_id(4).empty());
  dialogs.stop();
  EXPECT_TRUE(fourth.get().is_null());
  // Called on the test's own thread, with nobody left to answer: if it waited at all, the test
  // would hang here.
  EXPECT_TRUE(dialogs.ask(request).is_null());
}

}  // namespace
}  // namespace parvela::app
