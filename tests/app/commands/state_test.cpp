// The application state's own rules: history, tabs, permission values that
// must survive reloads, and saves that stay bound to their document.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/fonts/text_string.h"
#include "app/commands/metadata.h"
#include "app/commands/open.h"
#include "app/commands/save.h"
#include "app/commands/state.h"
#include "app/commands/tabs.h"
#include "app/commands/undo.h"
#include "engine/syntax/file_io.h"
#include "engine/fonts/text_string.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

// Runs the application commands on an AppState in memory and checks what success or failure leaves
// in the live document, the history, the dirty mark and the tabs. Tests mostly open a generated
// PDF with open_tab, change it through edit_title or edit_active_document, and read it back with
// live_title and live_permissions. Save tests can take a save apart into prepare_save_job,
// write_for_job and mark_saved, so that an edit or a tab change lands between two steps. Locks are
// held in short blocks, because the commands called next take the same locks themselves.
class RecordingShell final : public Shell {
 public:
  void emit(std::string_view event, std::string payload) override {
    // Name and payload are joined by a space, so a test can match an event by a prefix such as
    // "document-save-error ".
    events.push_back(std::string(event) + " " + payload);
  }
  void exit(int code) override { exit_code = code; }
  std::vector<std::string> events;
  std::optional<int> exit_code;
};

// Every test of the application fails on a lock taken out of order, in
// builds of any kind; the order test below swaps this for its own hook.
void fail_on_violation(LockRank held, LockRank taken) {
  // A nonfatal failure records both ranks and returns to the lock call, so the test carries on.
  ADD_FAILURE() << "lock order violated: " << lock_rank_name(taken) << " taken while " << lock_rank_name(held)
                << " is held";
}

class LockOrderEnvironment final : public testing::Environment {
 public:
  // The framework calls this once before the first test, not before each one. A test that installs
  // another hook must therefore put this one back, or the tests after it run unchecked.
  void SetUp() override { set_lock_order_hook(fail_on_violation); }
  void TearDown() override { set_lock_order_hook(nullptr); }
};

// Registration happens while globals are initialised, before the tests run. The framework takes
// ownership of the environment, so nothing here deletes it; the variable exists only to make the
// call happen.
[[maybe_unused]] testing::Environment* const kLockOrderEnvironment =
    testing::AddGlobalTestEnvironment(new LockOrderEnvironment);

engine::Document parse(const std::string& text) {
  auto doc = engine::Document::open(engine::as_bytes(text));
  EXPECT_TRUE(doc.has_value());
  return std::move(*doc);
}

// The new tab becomes the active one and its id is returned. The path is only recorded with the
// tab: the document comes from memory, so "/files/two.pdf" need not exist.
std::string open_tab(AppState& state, int pages, std::optional<std::string> path = std::nullopt) {
  auto info = install_document_tab(state, parse(test::simple_pdf(pages)), std::move(path), std::nullopt);
  EXPECT_TRUE(info.has_value());
  return *info->tab_id;
}

// The smallest edit that goes through the history: outside a group, each success adds one undo
// step and marks the document as changed.
CommandResult<void> edit_title(AppState& state, const std::string& title) {
  return set_metadata(state, "Title", title);
}

// Gives nullopt both when no document is open and when the document has no title. The title is
// copied out while the lock is still held.
std::optional<std::string> live_title(AppState& state) {
  auto doc = state.document->lock();
  return *doc ? info_title(**doc) : std::nullopt;
}

// Writes straight into the live document, which must be open, so no undo step is added and the
// dirty mark stays as it was. The value is not in the PDF's bytes either, and reading them again
// would not bring it back.
void set_permissions(AppState& state, std::int32_t p) { (*state.document->lock())->permissions = p; }
std::optional<std::int32_t> live_permissions(AppState& state) { return (*state.document->lock())->permissions; }

// Modify (0x8) clear, everything else allowed.
constexpr std::int32_t kNoModify = static_cast<std::int32_t>(0xFFFFFFFFu & ~0x8u);

TEST(Gates, RefuseExactlyWhenTheirBitsAreClear) {
  struct Case {
    Gate gate;
    std::uint32_t clear;
    bool refused;
  };
  // Extraction is refused only when 0x10 and 0x200 are both clear: clearing 0x10 alone passes,
  // 0x210 does not. The last case shows that the annotation bit 0x20 has no say over modification.
  const Case cases[] = {
      {Gate::kModify, 0x8, true},     {Gate::kAnnotate, 0x20, true}, {Gate::kAssemble, 0x400, true},
      {Gate::kFill, 0x100, true},     {Gate::kPrint, 0x4, true},     {Gate::kExtract, 0x10, false},
      {Gate::kExtract, 0x210, true},  {Gate::kModify, 0x20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clear);
    // The mask is worked out unsigned and then cast, as the permission value is signed: clearing
    // 0x8 gives 0xFFFFFFF7, which is -9.
    auto p = static_cast<std::int32_t>(0xFFFFFFFFu & ~c.clear);
    EXPECT_EQ(gate_refusal(p, c.gate).has_value(), c.refused);
    if (c.refused) {
      EXPECT_EQ(gate_refusal(p, c.gate)->code, ErrorCode::kPermission);
    }
    // Without a permission value no gate refuses anything.
    EXPECT_FALSE(gate_refusal(std::nullopt, c.gate).has_value());
  }
  // The same value is asked about by name: with only 0x400 clear, "assemble" is refused while
  // "modify" passes.
  EXPECT_EQ(check_doc_permission(static_cast<std::int32_t>(~0x400u), "assemble").error().message,
            "This document does not allow page assembly (insert/remove/reorder pages).");
  EXPECT_TRUE(check_doc_permission(static_cast<std::int32_t>(~0x400u), "modify").has_value());
}

// Writing content elsewhere needs copying (0x10) whatever 0x200 says; pages
// need assembly as well, which is named first.
TEST(Gates, CopyingOutNeedsTheCopyBitAndPagesAssemblyToo) {
  const std::string copying = "This document does not allow copying or extracting content.";
  const std::string assembly = "This document does not allow page assembly (insert/remove/reorder pages).";
  struct Case {
    std::uint32_t clear;
    CopyOut kind;
    // Null stands for a copy that is allowed.
    const std::string* refusal;
  };
  // With 0x410 clear both rules would refuse pages, and the assembly text is the one returned.
  // With 0x400 clear pages are refused but content still passes.
  const Case cases[] = {{0x10, CopyOut::kContent, &copying}, {0x10, CopyOut::kPages, &copying},
                        {0x410, CopyOut::kPages, &assembly}, {0x400, CopyOut::kContent, nullptr},
                        {0x200, CopyOut::kPages, nullptr},   {0x400, CopyOut::kPages, &assembly}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clear);
    engine::Document doc;
    // A fresh document has no permission value, so this has to be checked before one is set.
    EXPECT_FALSE(copy_out_refusal(doc, c.kind).has_value());
    doc.permissions = static_cast<std::int32_t>(0xFFFFFFFFu & ~c.clear);
    auto refusal = copy_out_refusal(doc, c.kind);
    ASSERT_EQ(refusal.has_value(), c.refusal != nullptr);
    if (refusal) {
      EXPECT_EQ(refusal->message, *c.refusal);
      EXPECT_EQ(refusal->code, ErrorCode::kPermission);
    }
  }
}

TEST(EditTemplate, RefusedGateKeepsThePermissionValueAndChangesNothing) {
  AppState state;
  open_tab(state, 2);
  set_permissions(state, kNoModify);
  // The second attempt shows that the first refusal did not drop the permission value and so open
  // the gate.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    // Stays false only if the gate is judged before the operation is called.
    bool ran = false;
    auto r = edit_active_document(state, {Gate::kModify, {}}, [&](engine::Document&) -> CommandResult<void> {
      ran = true;
      return {};
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "This document does not allow content modification.");
    EXPECT_FALSE(ran);
    EXPECT_EQ(live_permissions(state), kNoModify);
  }
  EXPECT_FALSE(can_undo(state));
  EXPECT_FALSE(state.dirty->load());
}

TEST(EditTemplate, FailedOperationIsRolledBackWithItsPermissionValue) {
  AppState state;
  open_tab(state, 2);
  set_permissions(state, kNoModify);
  // The options name no gate, so the operation runs although modification is not allowed. It
  // changes the title before failing, which gives the rollback something to take back.
  auto r = edit_active_document(state, {}, [](engine::Document& doc) -> CommandResult<void> {
    set_info(doc, "Title", "half done");
    return std::unexpected(std::string("boom"));
  });
  EXPECT_EQ(r.error().message, "boom");
  EXPECT_EQ(live_title(state), std::nullopt);
  EXPECT_EQ(live_permissions(state), kNoModify);
  EXPECT_FALSE(state.dirty->load());
}

// An edit that would leave fewer valid signatures is refused unless the
// user agreed; one that names no guard is refused all the same.
TEST(EditTemplate, EditThatInvalidatesASignatureNeedsConsent) {
  // The text has no cross-reference table, and object 4 is not referred to by any other object.
  // Its byte range and two-byte contents are only filler, yet it counts as one intact signature,
  // which is all these cases need.
  const std::string signed_pdf =
      "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj\n"
      "4 0 obj << /Type /Sig /ByteRange [0 10 20 30] /Contents <0102> >> endobj\n"
      "trailer << /Size 5 /Root 1 0 R >>\n%%EOF\n";
  struct Case {
    std::optional<SignatureGuard> guard;
    bool touches_signature;
    const char* refusal;
  };
  // Only the last case passes this address, so the count checked after the loop comes from the
  // edit that was agreed to.
  std::size_t removed = 0;
  // The guard's first member begins the second sentence of the refusal, the second is the user's
  // consent and the third receives how many signatures were lost. Without a guard the sentence
  // begins with "Changing it".
  const Case cases[] = {
      {std::nullopt, true, "This document is digitally signed. Changing it will invalidate 1 signature."},
      {SignatureGuard{"Redacting the matches", false}, true,
       "This document is digitally signed. Redacting the matches will invalidate 1 signature."},
      {std::nullopt, false, nullptr},
      {SignatureGuard{"Redacting the matches", true, &removed}, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal ? c.refusal : "allowed");
    AppState state;
    ASSERT_TRUE(install_document_tab(state, parse(signed_pdf), std::nullopt, std::nullopt));
    EditOptions options;
    options.signatures = c.guard;
    auto r = edit_active_document(state, options, [&](engine::Document& doc) -> CommandResult<void> {
      // Every case changes the title, so the title tells whether the edit was kept or rolled back.
      set_info(doc, "Title", "edited");
      // Erasing the signature dictionary takes the intact count from 1 to 0. The case that leaves
      // it alone shows that a signed document can still be edited without consent.
      if (c.touches_signature) doc.objects.erase(engine::ObjectId{4, 0});
      return {};
    });
    // Counted after the call: a refused edit must have put the erased object back.
    const std::size_t intact = (*state.document->lock())->intact_signature_count();
    if (c.refusal) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, ErrorCode::kSigned);
      EXPECT_EQ(r.error().message, c.refusal);
      EXPECT_EQ(live_title(state), std::nullopt);
      EXPECT_EQ(intact, 1u);
      EXPECT_FALSE(can_undo(state));
      EXPECT_FALSE(state.dirty->load());
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(live_title(state), "edited");
      EXPECT_EQ(intact, c.touches_signature ? 0u : 1u);
      EXPECT_TRUE(can_undo(state));
    }
  }
  EXPECT_EQ(removed, 1u);
}

TEST(Undo, PermissionValueSurvivesUndoRedoAndTabSwitches) {
  AppState state;
  std::string first = open_tab(state, 2);
  set_permissions(state, kNoModify);
  ASSERT_TRUE(edit_title(state, "A"));
  ASSERT_TRUE(undo(state));
  EXPECT_EQ(live_permissions(state), kNoModify);
  ASSERT_TRUE(redo(state));
  EXPECT_EQ(live_permissions(state), kNoModify);
  // The new tab must start without a permission value. One carried over from the first tab would
  // show here, and one lost from the first tab shows after the switch back.
  open_tab(state, 1);
  EXPECT_EQ(live_permissions(state), std::nullopt);
  ASSERT_TRUE(switch_tab(state, first));
  EXPECT_EQ(live_permissions(state), kNoModify);
  EXPECT_EQ(live_title(state), "A");
}

TEST(Undo, GroupsPushOneEntryAndRedoIsClearedByTheFirstEdit) {
  AppState state;
  open_tab(state, 1);
  ASSERT_TRUE(edit_title(state, "before"));
  // Leaves a redo step behind, which the first edit inside the group has to clear.
  ASSERT_TRUE(undo(state));
  ASSERT_TRUE(can_redo(state));
  begin_undo_group(state);
  // Groups nest by depth: two begins give 2, the first end leaves 1, so "two" still joins the step
  // that "one" opened. Only the second end closes the group.
  begin_undo_group(state);
  ASSERT_TRUE(edit_title(state, "one"));
  end_undo_group(state);
  ASSERT_TRUE(edit_title(state, "two"));
  end_undo_group(state);
  end_undo_group(state);  // unmatched: harmless
  EXPECT_FALSE(can_redo(state));
  EXPECT_EQ(state.undo_stack->lock()->size(), 1u);
  ASSERT_TRUE(undo(state));
  // One undo takes back both grouped edits, and "before" had been undone already, so there is no
  // title and no step left.
  EXPECT_EQ(live_title(state), std::nullopt);
  EXPECT_EQ(undo(state).error().message, "Nothing to undo");
  // The unmatched end must leave the depth at zero, or the next group would start from a wrong
  // count.
  EXPECT_EQ(state.undo_group.lock()->depth, 0u);
}

TEST(Undo, ChangesMadeBesideTheHistoryAreUndoneWithTheStepBeforeThem) {
  // A save that applies redactions changes the live document without a step
  // of its own; undo brings back the state before the last step all the same.
  AppState state;
  open_tab(state, 2);
  ASSERT_TRUE(edit_title(state, "kept"));
  {
    // The block releases the document lock before undo, which needs it.
    auto doc = state.document->lock();
    ASSERT_TRUE((*doc)->remove_page(0));
  }
  ASSERT_TRUE(undo(state));
  EXPECT_EQ(live_title(state), std::nullopt);
  EXPECT_EQ(state.document->lock()->value().page_count(), 2u);
  // Redo returns to what undo replaced, not merely to the title edit: the page count goes 2, 1
  // after the removal, 2 after undo and 1 again here.
  ASSERT_TRUE(redo(state));
  EXPECT_EQ(live_title(state), "kept");
  EXPECT_EQ(state.document->lock()->value().page_count(), 1u);
}

// Each step below holds the megabyte of content it replaced. Past the
// bound the oldest steps go, and the log says so; the newest always stays.
TEST(Undo, HistoryPastItsMemoryBoundDropsTheOldestSteps) {
  AppState state;
  open_tab(state, 1);
  constexpr std::size_t kMegabyte = std::size_t{1} << 20;
  // Three and a half megabytes hold three steps of one megabyte with room for their smaller parts,
  // but not a fourth.
  state.history_limit = 3 * kMegabyte + kMegabyte / 2;
  const engine::ObjectId held{900, 0};
  auto fill = [&](char c) {
    return edit_active_document(state, {}, [&](engine::Document& doc) -> CommandResult<void> {
      // Each fill replaces the whole stream with a megabyte of one letter, so the letter alone
      // tells which version is live.
      doc.replace_object(held, engine::Object::stream(engine::Dictionary{}, engine::Bytes(kMegabyte, c)));
      return {};
    });
  };
  // Returns a copy because the lock ends with the call. An object that is missing or is no stream
  // gives empty bytes, which match none of the expected fills.
  auto content_now = [&] {
    auto doc = state.document->lock();
    const engine::Stream* stream = (*doc)->object(held).as_stream();
    return stream ? stream->data.copy() : engine::Bytes{};
  };

  testing::internal::CaptureStderr();
  // The step for "a" replaces nothing large; those for "b" to "f" hold the contents "a" to "e",
  // five megabytes in all. The oldest go until the three holding "c", "d" and "e" remain.
  for (char c : std::string("abcdef")) ASSERT_TRUE(fill(c));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("oldest steps were dropped"), std::string::npos) << log;
  EXPECT_EQ(state.undo_stack->lock()->size(), 3u);
  // The live content is "f", so three undos bring back "e", "d" and "c" in that order, and then
  // the history is used up.
  for (char c : std::string("edc")) {
    ASSERT_TRUE(undo(state));
    EXPECT_EQ(content_now(), engine::Bytes(kMegabyte, c));
  }
  EXPECT_FALSE(can_undo(state));
  ASSERT_TRUE(redo(state));
  EXPECT_EQ(content_now(), engine::Bytes(kMegabyte, 'd'));

  // No step fits into one byte, yet the step for "g" is kept, so that edit can still be undone
  // back to "d".
  state.history_limit = 1;
  // The warning about dropped steps is expected here, so it is captured and thrown away to keep it
  // out of the test output.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(fill('g'));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(state.undo_stack->lock()->size(), 1u);
  ASSERT_TRUE(undo(state));
  EXPECT_EQ(content_now(), engine::Bytes(kMegabyte, 'd'));
}

TEST(Tabs, IdsOrderAndClosingFollowTheTabBar) {
  AppState state;
  EXPECT_EQ(open_tab(state, 1), "tab-1");
  EXPECT_EQ(open_tab(state, 2), "tab-2");
  EXPECT_EQ(open_tab(state, 3), "tab-3");
  ASSERT_TRUE(switch_tab(state, "tab-1"));
  // The outer result tells whether closing worked; the value inside is the tab shown next, and it
  // is empty once the last tab is gone.
  auto after = close_tab(state, "tab-1");
  ASSERT_TRUE(after.has_value());
  // With tab-2 and tab-3 left, closing the active tab-1 moves to the last tab in the bar, not to
  // its nearest neighbour.
  EXPECT_EQ((*after)->tab_id, "tab-3");
  EXPECT_EQ((*after)->page_count, 3u);
  ASSERT_TRUE(close_tab(state, "tab-2"));
  // Ids count upwards and are not given out again: tab-1 and tab-2 are closed by now, and the new
  // tab is still tab-4.
  EXPECT_EQ(open_tab(state, 1), "tab-4");
  auto tabs = get_tabs(state);
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[0].id, "tab-3");
  EXPECT_TRUE(tabs[1].is_active);
  ASSERT_TRUE(close_document(state));
  auto last = close_document(state);
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(last->has_value());
  EXPECT_TRUE(get_tabs(state).empty());
  EXPECT_FALSE(is_document_dirty(state));
  EXPECT_EQ(edit_title(state, "x").error().message, "No document open");
  EXPECT_EQ(switch_tab(state, "tab-9").error().message, "Tab not found");
}

TEST(Tabs, FailedSwitchAndCloseLoseNeitherDocumentNorHistory) {
  AppState state;
  std::string broken = open_tab(state, 1);
  std::string live = open_tab(state, 2);
  ASSERT_TRUE(edit_title(state, "work"));
  // An inactive tab keeps its document in its own entry. Putting a bare new document there makes a
  // tab that switch_tab refuses to bring up.
  state.tabs.lock()->at(broken).document = engine::Document::new_document();

  auto switched = switch_tab(state, broken);
  ASSERT_FALSE(switched.has_value());
  // Closing the live tab would have to bring up the broken one, the only other tab, so the close
  // fails as a whole and the live tab stays.
  auto closed = close_tab(state, live);
  ASSERT_FALSE(closed.has_value());

  EXPECT_EQ(*state.active_tab.lock(), live);
  EXPECT_EQ(live_title(state), "work");
  EXPECT_TRUE(can_undo(state));
  EXPECT_TRUE(is_document_dirty(state));
  auto unsaved = get_unsaved_tabs(state);
  ASSERT_EQ(unsaved.size(), 1u);
  EXPECT_EQ(unsaved[0].id, live);
  EXPECT_EQ(get_tabs(state).size(), 2u);
}

TEST(Tabs, CloudOriginStaysWithItsTab) {
  AppState state;
  std::string cloud_tab = open_tab(state, 1);
  *state.cloud_source->lock() = CloudSource{"google", "id-1", "a.pdf", 5};
  std::string local_tab = open_tab(state, 1, "/tmp/local.pdf");
  // The live cloud source belongs to the active tab, so opening a local file must empty it.
  // Otherwise a save of the local file would carry the cloud file's origin in its job.
  EXPECT_FALSE(state.cloud_source->lock()->has_value());
  auto job = prepare_save_job(state, "/tmp/unused.pdf");
  ASSERT_TRUE(job.has_value());
  EXPECT_FALSE(job->cloud_snapshot.has_value());
  // The prepared job is not run in this test, so the mark that a save is in progress is cleared by
  // hand.
  state.save_in_progress->clear();
  ASSERT_TRUE(switch_tab(state, cloud_tab));
  ASSERT_TRUE(state.cloud_source->lock()->has_value());
  EXPECT_EQ((*state.cloud_source->lock())->file_id, "id-1");
  ASSERT_TRUE(switch_tab(state, local_tab));
  EXPECT_FALSE(state.cloud_source->lock()->has_value());
}

TEST(Save, JobNeverWritesAnotherTabsDocument) {
  test::TempDir dir("appstate-save-bound");
  auto target = dir.path() / "first.pdf";
  AppState state;
  auto shell = std::make_shared<RecordingShell>();
  open_tab(state, 1);
  ASSERT_TRUE(edit_title(state, "first"));
  // The job is bound to the document that is live at this point, here the one titled "first".
  auto job = prepare_save_job(state, target.string());
  ASSERT_TRUE(job.has_value());
  open_tab(state, 3);  // the tab changes before the job reaches the document
  auto saved = run_save_job(shell, *job);
  ASSERT_FALSE(saved.has_value());
  EXPECT_FALSE(std::filesystem::exists(target));
  // The mark must be cleared on failure too, or later saves would be taken for overlapping ones.
  EXPECT_FALSE(state.save_in_progress->is_set());
  ASSERT_EQ(shell->events.size(), 1u);
  EXPECT_TRUE(shell->events[0].starts_with("document-save-error ")) << shell->events[0];
  // The first tab was not written, so its title edit still counts as unsaved.
  EXPECT_TRUE(get_tabs(state)[0].dirty);
}

TEST(Save, EditDuringTheWriteStaysUnsaved) {
  test::TempDir dir("appstate-save-edit");
  AppState state;
  open_tab(state, 1);
  ASSERT_TRUE(edit_title(state, "saved"));
  auto job = prepare_save_job(state, (dir.path() / "doc.pdf").string());
  ASSERT_TRUE(job.has_value());
  // The result carries the bytes together with the generation of the document they were written
  // from; mark_saved needs that number to tell whether the document has moved on since.
  auto bytes = write_for_job(*job);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_TRUE(edit_title(state, "newer"));  // lands while the file is written
  // The edit gave the document a newer generation than the one written, so the dirty mark stays.
  // Clearing it here would let "newer" be lost without a warning.
  mark_saved(*job, bytes->generation);
  EXPECT_TRUE(state.dirty->load());

  auto again = write_for_job(*job);
  ASSERT_TRUE(again.has_value());
  // No edit came between this write and the mark, so the generations agree and the document counts
  // as saved.
  mark_saved(*job, again->generation);
  EXPECT_FALSE(state.dirty->load());
  // The steps are called one by one here instead of through run_save_job, so the test ends the
  // save itself.
  state.save_in_progress->clear();
}

TEST(Save, FailedWriteKeepsTheOldFileAndTheDirtyMark) {
  test::TempDir dir("appstate-save-fail");
  auto target = dir.path() / "doc.pdf";
  test::write_file(target, test::simple_pdf(1));
  const auto before = test::read_file(target);
  AppState state;
  auto shell = std::make_shared<RecordingShell>();
  // The tab names the target as its file but holds a two-page document from memory, so a
  // successful save has to change the one-page file on disk.
  open_tab(state, 2, target.string());
  ASSERT_TRUE(edit_title(state, "changed"));
  // A directory in the way of the temporary file's rename.
  auto blocked = dir.path() / "blocked.pdf";
  std::filesystem::create_directory(blocked);
  auto job = prepare_save_job(state, blocked.string());
  ASSERT_TRUE(job.has_value());
  auto saved = run_save_job(shell, *job);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().message.starts_with("Failed to write to file: ")) << saved.error().message;
  EXPECT_TRUE(is_document_dirty(state));
  EXPECT_EQ(test::read_file(target), before);
  // The tab stays on its file, so the next plain save goes there.
  EXPECT_EQ(*state.file_path->lock(), target.string());
  EXPECT_EQ(get_tabs(state)[0].file_path, target.string());

  // A second save can be prepared and run at once, which shows that the failed one left nothing
  // behind that blocks it.
  auto plain = prepare_save_job(state, target.string());
  ASSERT_TRUE(plain.has_value());
  ASSERT_TRUE(run_save_job(shell, *plain).has_value());
  EXPECT_FALSE(is_document_dirty(state));
  EXPECT_NE(test::read_file(target), before);
}

TEST(Open, CreateNewGivesOneLetterPageThatSavesCleanly) {
  AppState state;
  auto info = create_new(state);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->page_count, 1u);
  EXPECT_EQ(info->version, "1.7");
  EXPECT_FALSE(info->file_path.has_value());
  auto bytes = export_bytes(state);
  ASSERT_TRUE(bytes.has_value());
  auto back = engine::Document::open(*bytes);
  ASSERT_TRUE(back.has_value());
  auto geometry = back->page_geometry(0);
  ASSERT_TRUE(geometry.has_value());
  // US Letter is 8.5 by 11 inches, which is 612 by 792 points at 72 points to the inch.
  EXPECT_EQ(geometry->media_box, (engine::PageBox{0, 0, 612, 792}));
  Runtime runtime;
  // Neither the call nor the new tab names a file, so there is nowhere to save to.
  EXPECT_EQ(save_pdf(nullptr, state, runtime, std::nullopt).error().message,
            "No save path \u2014 use Save As");
}

TEST(Open, AFileOpenAlreadySwitchesToItsTabByAnyOfItsNames) {
  test::TempDir dir("open-already-open");
  const auto file = dir.path() / "a.pdf";
  const auto copy = dir.path() / "copy.pdf";
  test::write_file(file, test::simple_pdf(1));
  // Both files hold the same bytes, so telling them apart has to go by the file and not by its
  // content.
  test::write_file(copy, test::simple_pdf(1));
  // Only the symbolic link cases depend on this; hard links and the path through sub are tried
  // everywhere.
  const bool links = test::linux_only_or_skip("symbolic links (Wine cannot make them)");
  if (links) std::filesystem::create_symlink(file, dir.path() / "link.pdf");
  std::filesystem::create_hard_link(file, dir.path() / "hard.pdf");
  // The directory has to exist for the path "sub/../a.pdf" to lead back to the file.
  std::filesystem::create_directory(dir.path() / "sub");
  AppState state;
  auto first = open_pdf(state, file.string());
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->info.tab_id, "tab-1");
  ASSERT_TRUE(edit_title(state, "unsaved"));
  // The same bytes in another file are another document.
  auto other = open_pdf(state, copy.string());
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->info.tab_id, "tab-2");

  struct Case {
    std::filesystem::path path;
    bool with_password;
  };
  const Case cases[] = {{file, false},
                        {dir.path() / "link.pdf", false},
                        {dir.path() / "hard.pdf", true},
                        {dir.path() / "sub" / ".." / "a.pdf", false}};
  for (const auto& [path, with_password] : cases) {
    if (!links && path.filename() == "link.pdf") continue;
    SCOPED_TRACE(path.string());
    // The file is open already, so the password plays no part, and an arbitrary one does not cause
    // an error.
    auto again = with_password ? open_pdf_with_password(state, path.string(), "any") : open_pdf(state, path.string());
    ASSERT_TRUE(again.has_value()) << again.error().message;
    // That tab, under the name it has, with its unsaved work: nothing read again.
    EXPECT_EQ(again->info.tab_id, "tab-1");
    EXPECT_EQ(again->info.file_path, file.string());
    EXPECT_FALSE(again->repaired);
    EXPECT_EQ(*state.active_tab.lock(), "tab-1");
    EXPECT_EQ(live_title(state), "unsaved");
    EXPECT_TRUE(is_document_dirty(state));
    EXPECT_TRUE(can_undo(state));
    // Moves away again, so that the next case really has to switch and cannot pass just because
    // tab-1 was active.
    ASSERT_TRUE(switch_tab(state, "tab-2"));
  }
  EXPECT_EQ(get_tabs(state).size(), 2u);

  // A file whose tab closed opens as a new tab again.
  ASSERT_TRUE(close_tab(state, "tab-1"));
  auto reopened = open_pdf(state, file.string());
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(reopened->info.tab_id, "tab-3");
  // The edit was never saved and went with its tab, so the file is read afresh from disk.
  EXPECT_NE(live_title(state), "unsaved");
}

// The title saved in the file at `path`, read back by a state of its own.
std::optional<std::string> saved_title(const std::filesystem::path& path) {
  // A state of its own has no tab on this path. In the caller's state open_pdf would switch to the
  // open tab and show the title in memory, not the one on disk.
  AppState other;
  EXPECT_TRUE(open_pdf(other, path.string()).has_value());
  return live_title(other);
}

TEST(Save, SaveAsOntoAFileAnotherTabHoldsIsRefusedAndOntoItsOwnFileIsASave) {
  test::TempDir dir("save-as-open-file");
  const auto a = dir.path() / "a.pdf";
  const auto b = dir.path() / "b.pdf";
  test::write_file(a, test::simple_pdf(1));
  test::write_file(b, test::simple_pdf(2));
  const bool links = test::linux_only_or_skip("symbolic links (Wine cannot make them)");
  if (links) {
    std::filesystem::create_symlink(a, dir.path() / "link-a.pdf");
    std::filesystem::create_symlink(b, dir.path() / "link-b.pdf");
  }
  std::filesystem::create_hard_link(a, dir.path() / "hard-a.pdf");
  std::filesystem::create_directory(dir.path() / "sub");
  // Kept to prove that no refused save touched the file, whichever name was used for it.
  const auto a_bytes = test::read_file(a);
  AppState state;
  Runtime runtime;
  ASSERT_TRUE(open_pdf(state, a.string()));
  ASSERT_TRUE(edit_title(state, "in a"));
  ASSERT_TRUE(open_pdf(state, b.string()));
  ASSERT_TRUE(edit_title(state, "in b"));

  struct Case {
    std::filesystem::path path;
    // Chooses between save_pdf and save_pdf_and_wait; both must refuse in the same way.
    bool background;
    std::string message;
  };
  const std::string rest = "; close it first or choose another name.";
  // The message gives the name that was asked for, and adds the tab's own name only when the two
  // differ: "link-a.pdf ... as a.pdf", but plain "a.pdf" for the path through sub.
  const Case cases[] = {
      {a, false, "a.pdf is open in another tab" + rest},
      {a, true, "a.pdf is open in another tab" + rest},
      {dir.path() / "link-a.pdf", false, "link-a.pdf is open in another tab as a.pdf" + rest},
      {dir.path() / "hard-a.pdf", true, "hard-a.pdf is open in another tab as a.pdf" + rest},
      {dir.path() / "sub" / ".." / "a.pdf", false, "a.pdf is open in another tab" + rest},
  };
  for (const auto& c : cases) {
    if (!links && c.path.filename() == "link-a.pdf") continue;
    SCOPED_TRACE(c.path.string());
    CommandError refused;
    if (c.background) {
      // The refusal has to come back from the call itself, not later as an event from a job in the
      // background.
      auto answer = save_pdf(nullptr, state, runtime, c.path.string());
      ASSERT_FALSE(answer.has_value()) << *answer;
      refused = answer.error();
    } else {
      auto answer = save_pdf_and_wait(nullptr, state, runtime, c.path.string());
      ASSERT_FALSE(answer.has_value()) << answer->path;
      refused = answer.error();
    }
    EXPECT_EQ(refused.code, ErrorCode::kInvalidArgument);
    EXPECT_EQ(refused.message, c.message);
    // Nothing written, and the tab keeps its file and its changes.
    EXPECT_EQ(test::read_file(a), a_bytes);
    // A save that replaced the link with a regular file would leave the bytes of a.pdf alone, so
    // the link is checked separately.
    if (links) {
      EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link-a.pdf"));
    }
    EXPECT_FALSE(state.save_in_progress->is_set());
    EXPECT_EQ(*state.file_path->lock(), b.string());
    EXPECT_TRUE(is_document_dirty(state));
  }

  // Onto its own file by a link: the file itself is saved, the link stays
  // a link and the tab keeps the name it had.
  if (links) {
    auto own = save_pdf_and_wait(nullptr, state, runtime, (dir.path() / "link-b.pdf").string());
    ASSERT_TRUE(own.has_value()) << own.error().message;
    // The answer names the file behind the link, not the link that was passed in.
    EXPECT_EQ(own->path, b.string());
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link-b.pdf"));
    EXPECT_EQ(*state.file_path->lock(), b.string());
    EXPECT_FALSE(is_document_dirty(state));
    EXPECT_EQ(saved_title(b), "in b");
  }

  // Once the other tab is closed its file is free to save over.
  const auto tabs = get_tabs(state);
  ASSERT_EQ(tabs.size(), 2u);
  // The first tab is the one on a.pdf. Closing it drops its unsaved title "in a".
  ASSERT_TRUE(close_tab(state, tabs[0].id));
  auto over = save_pdf_and_wait(nullptr, state, runtime, a.string());
  ASSERT_TRUE(over.has_value()) << over.error().message;
  // The file a.pdf now holds the document of the other tab, and that tab has moved to the new
  // path.
  EXPECT_EQ(saved_title(a), "in b");
  EXPECT_EQ(*state.file_path->lock(), a.string());
}

TEST(Open, OnlyAFileTheLoaderRepairedIsMarkedRepaired) {
  test::TempDir dir("open-repaired");
  const std::string whole = test::simple_pdf(2);
  // Cut before its cross-reference table: the loader finds the objects by
  // scanning the file.
  const std::string cut = whole.substr(0, whole.find("xref"));
  test::write_file(dir.path() / "whole.pdf", whole);
  test::write_file(dir.path() / "cut.pdf", cut);
  AppState state;
  auto clean = open_pdf(state, (dir.path() / "whole.pdf").string());
  ASSERT_TRUE(clean.has_value());
  EXPECT_FALSE(clean->repaired);
  auto repaired = open_pdf(state, (dir.path() / "cut.pdf").string());
  ASSERT_TRUE(repaired.has_value()) << repaired.error().message;
  EXPECT_TRUE(repaired->repaired);
  // Both pages are found although the table that locates them was cut off.
  EXPECT_EQ(repaired->info.page_count, 2u);
  // The same damaged content given as bytes, without a file, reports the repair as well.
  auto bytes = open_pdf_bytes(state, engine::Bytes(cut.begin(), cut.end()));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(bytes->repaired);
}

TEST(Open, PreviewIsALetterPageAt150Dpi) {
  std::string file = test::simple_pdf(1);
  // At 72 points to the inch, 612 points are 612 / 72 * 150 = 1275 pixels and 792 points are 1650.
  auto preview = render_first_page_preview(engine::as_bytes(file));
  ASSERT_TRUE(preview.has_value()) << preview.error().display();
  // Rounding of the last pixel row is the renderer's own choice.
  EXPECT_NEAR(preview->width, 1275.0, 1.0);
  EXPECT_NEAR(preview->height, 1650.0, 1.0);
  // A PNG begins with a signature of eight bytes whose second byte is the letter P. The size is
  // asserted first so that the index below stays in range.
  ASSERT_GE(preview->png.size(), 8u);
  EXPECT_EQ(preview->png[1], 'P');
}

TEST(Metadata, NonAsciiTextRoundTripsAsUtf16) {
  AppState state;
  open_tab(state, 1);
  // The emoji lies outside the basic plane, so it takes a surrogate pair in UTF-16; the other two
  // letters take one unit each.
  ASSERT_TRUE(edit_title(state, "Gr\u00FC\u00DFe \U0001F600"));
  EXPECT_EQ(live_title(state), "Gr\u00FC\u00DFe \U0001F600");
  {
    auto doc = state.document->lock();
    const engine::Object* raw = info_dict(**doc)->get("Title");
    ASSERT_NE(raw, nullptr);
    // The bytes FE FF are the byte order mark of big-endian UTF-16, which tells a reader how to
    // decode the string.
    EXPECT_TRUE(raw->as_string()->starts_with("\xFE\xFF"));
  }
  auto meta = get_metadata(state);
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->at("Title"), "Gr\u00FC\u00DFe \U0001F600");
  // Text without the mark is decoded as plain single-byte text.
  EXPECT_EQ(engine::decode_text_string("plain"), "plain");
}

std::mutex seen_mutex;
// The hook is a free function with no state of its own, so it leaves the pairs here, the held lock
// first.
std::vector<std::pair<LockRank, LockRank>> seen_violations;

void record_violation(LockRank held, LockRank taken) {
  std::lock_guard lock(seen_mutex);
  seen_violations.emplace_back(held, taken);
}

TEST(LockOrder, TakingALockBelowOneHeldIsAViolation) {
#if !PARVELA_LOCK_ORDER_CHECK
  GTEST_SKIP() << "built without the lock order check";
#endif
  AppState state;
  using Pair = std::pair<LockRank, LockRank>;
  struct Case {
    const char* name;
    std::function<void()> take;
    std::vector<Pair> want;
  };
  // The allowed order is document, file path, active tab, undo, redo, render cache, with tabs
  // coming before the document. Taking the document while the render cache is held therefore
  // reports one pair, and an empty list means the order is allowed. In the session case the held
  // lock reported is the render cache.
  const std::vector<Case> cases = {
      {"document, then its companions",
       [&] {
         auto doc = state.document->lock();
         auto path = state.file_path->lock();
         auto tab = state.active_tab.lock();
         auto undo = state.undo_stack->lock();
         auto redo = state.redo_stack->lock();
         auto cache = state.render_cache->lock();
       },
       {}},
      {"the session, then the shell", [&] { auto s = lock_session(state); auto shell = state.app_handle.lock(); }, {}},
      {"render cache, then document",
       [&] {
         auto cache = state.render_cache->lock();
         auto doc = state.document->lock();
       },
       {{LockRank::kRenderCache, LockRank::kDocument}}},
      {"document, then tabs",
       [&] {
         auto doc = state.document->lock();
         auto tabs = state.tabs.lock();
       },
       {{LockRank::kDocument, LockRank::kTabs}}},
      {"redo, then undo",
       [&] {
         auto redo = state.redo_stack->lock();
         auto undo = state.undo_stack->lock();
       },
       {{LockRank::kRedoStack, LockRank::kUndoStack}}},
      {"active tab, then file",
       [&] {
         auto tab = state.active_tab.lock();
         auto path = state.file_path->lock();
       },
       {{LockRank::kActiveTab, LockRank::kFilePath}}},
      {"the session, then a header-footer mark",
       [&] { auto s = lock_session(state); auto added = state.header_footer_added->lock(); },
       {{LockRank::kRenderCache, LockRank::kHeaderFooterAdded}}},
  };
  // The environment's hook would turn each expected violation into a failure, so it is set aside
  // and put back at the end.
  const LockOrderHook previous = set_lock_order_hook(record_violation);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen_violations.clear();
    // The guards are local to each lambda, so all of its locks are free again before the next
    // case.
    c.take();
    EXPECT_EQ(seen_violations, c.want);
  }
  // A violation is forgotten with its guard: the next lock is judged only
  // by what is held.
  seen_violations.clear();
  auto doc = state.document->lock();
  EXPECT_TRUE(seen_violations.empty());
  set_lock_order_hook(previous);
  EXPECT_EQ(lock_rank_name(LockRank::kRenderCache), "render_cache");
}

#if PARVELA_LOCK_ORDER_CHECK && !defined(NDEBUG)
// The statement runs in a child process, so clearing the hook there does not affect the other
// tests. Without a hook, a debug build aborts on the violation.
TEST(LockOrderDeathTest, DebugBuildAbortsNamingBothLocks) {
  EXPECT_DEATH(
      {
        set_lock_order_hook(nullptr);
        AppState state;
        auto cache = state.render_cache->lock();
        auto doc = state.document->lock();
      },
      "document taken while render_cache is held");
}
#endif

// Another thread reads the live document while tabs switch back and forth
// between two files and edits are made and undone: whatever it reads, the
// file, the page count and the tab id belong to one tab.
TEST(Tabs, SwitchIsNeverSeenHalfDone) {
  AppState state;
  const std::string a = open_tab(state, 2, "/files/two.pdf");
  const std::string b = open_tab(state, 5, "/files/five.pdf");
  struct Tab {
    std::string id;
    std::string path;
    std::uint64_t pages;
  };
  const Tab tabs[] = {{a, "/files/two.pdf", 2}, {b, "/files/five.pdf", 5}};
  // The id selects the row, and the path and page count must then match that same row. A missing
  // or unknown id counts as not belonging.
  auto belongs = [&](const std::optional<std::string>& id, const std::optional<std::string>& path,
                     std::uint64_t pages) {
    for (const Tab& t : tabs) {
      if (id == t.id) return path == t.path && pages == t.pages;
    }
    return false;
  };

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      // The first of three ways to look: one call that must gather all three values from the same
      // tab. Getting no answer counts as torn too, since a document is open throughout.
      if (auto info = get_doc_info(state); !info || !belongs(info->tab_id, info->file_path, info->page_count)) ++torn;
      {
        // The locks are taken in their allowed order and held together, so the three values come
        // from one moment.
        auto doc = state.document->lock();
        auto path = state.file_path->lock();
        if (!*doc || !belongs(*state.active_tab.lock(), *path, (*doc)->page_count())) ++torn;
      }
      for (const TabInfo& t : get_tabs(state)) {
        if (t.is_active && !belongs(t.id, t.file_path, t.page_count)) ++torn;
      }
      // Counted after a full round, so the loop below waits for rounds in which all three ways
      // were tried.
      ++reads;
    }
  });
  std::thread editor([&] {
    while (!done.load()) {
      // A switch can come between the edit and the undo, which then meets the other tab's history,
      // perhaps an empty one. Its result is ignored for that reason.
      if (edit_title(state, "edited")) (void)undo(state);
    }
  });
  // Continues until there have been both 200 switches and 200 reader rounds, so a reader that
  // starts late still overlaps with switching.
  for (int i = 0; i < 200 || reads.load() < 200; ++i) {
    if (auto switched = switch_tab(state, tabs[i % 2].id); !switched) {
      // A fatal assertion would return with both threads still running, and destroying a joinable
      // std::thread ends the program. Breaking out leads to the joins instead.
      ADD_FAILURE() << switched.error().message;
      break;
    }
  }
  // Both threads loop until this is set, so it has to come before the joins.
  done = true;
  reader.join();
  editor.join();
  EXPECT_EQ(torn.load(), 0);
  // Each tab kept its own file and pages through all of it.
  for (const Tab& t : tabs) {
    auto info = switch_tab(state, t.id);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->file_path, t.path);
    EXPECT_EQ(info->page_count, t.pages);
  }
}

}  // namespace
}  // namespace parvela::app
