// The dispatch: which thread answers, in what order, and what an exception
// inside a body turns into.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>

#include "app/commands/dispatch.h"
#include "app/commands/dispatch_support.h"
#include "app/commands/open.h"
#include "app/commands/state.h"
#include "app/records/json_value.h"
#include "app/runtime.h"
#include "tests/app/commands/system_texts.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

using namespace std::chrono_literals;

// The arguments {"path": PATH}, the path written as JSON.
std::string path_args(const std::string& path) { return json::Value::object({{"path", path}}).dump(); }
std::string path_args(const std::filesystem::path& path) { return path_args(path.string()); }

// How long a test waits for something that must happen: long enough for a
// heavily loaded machine, and only spent when the product is broken.
constexpr auto kEventWait = 60s;

class RecordingShell final : public Shell {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    events.push_back(std::string(event) + " " + payload);
  }
  void exit(int code) override {
    std::lock_guard lock(mutex);
    exit_code = code;
  }
  std::mutex mutex;
  std::vector<std::string> events;
  std::optional<int> exit_code;
};

struct Harness {
  AppState state;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  Runtime runtime;  // after the state, so its threads end first

  Harness() { set_app_handle(state, shell); }

  // Dispatches and gives the future answer; nothing when the name is unknown.
  std::optional<std::future<Answer>> call(std::string name, std::string args = "{}") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Call c{std::move(name), std::move(args), false, shell, [promise](Answer a) { promise->set_value(std::move(a)); }};
    if (!dispatch_command(state, runtime, std::move(c))) return std::nullopt;
    return future;
  }
  Answer run(std::string name, std::string args = "{}") {
    auto f = call(std::move(name), std::move(args));
    EXPECT_TRUE(f.has_value());
    return f ? f->get() : Answer{};
  }
};

TEST(Dispatch, UnknownNamesAreLeftToTheShell) {
  Harness h;
  for (const char* name : {"", "und", "Undo", "get_tabs ", "a_name_that_is_far_too_long_for_any"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(h.call(name).has_value());
  }
  EXPECT_EQ(command_not_found_text("Undo"), "Command Undo not found");
  for (auto name : command_names()) {
    EXPECT_GE(name.size(), 4u);
    EXPECT_LE(name.size(), 24u);
  }
}

TEST(Dispatch, CancelAndExitAreAnsweredWhileTheSerialThreadIsBusy) {
  Harness h;
  std::promise<void> release;
  auto held = release.get_future().share();
  h.runtime.serial().post([held] { held.wait(); });
  auto queued = h.call("can_undo");
  ASSERT_TRUE(queued);
  auto cancel = h.call("cancel_ocr");
  ASSERT_TRUE(cancel);
  ASSERT_EQ(cancel->wait_for(kEventWait), std::future_status::ready);
  EXPECT_EQ(cancel->get().text, "null");
  EXPECT_TRUE(h.state.ocr_cancel->load());
  EXPECT_EQ(queued->wait_for(50ms), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(queued->get().text, "false");
}

// The test plays the running save: the command must still be waiting when
// the save ends, and must end the program right after. A slow machine can
// only make the first check see less, never fail it.
TEST(Dispatch, ExitWaitsForARunningSave) {
  Harness h;
  ASSERT_TRUE(h.state.save_in_progress->try_set());
  // exit_app is answered on the calling thread, so it gets one of its own.
  auto exiting = std::async(std::launch::async, [&] { return h.run("exit_app"); });
  EXPECT_EQ(exiting.wait_for(300ms), std::future_status::timeout) << "exit_app did not wait for the save";
  {
    std::lock_guard lock(h.shell->mutex);
    EXPECT_FALSE(h.shell->exit_code.has_value());
  }
  h.state.save_in_progress->clear();
  ASSERT_EQ(exiting.wait_for(kEventWait), std::future_status::ready) << "exit_app did not end after the save";
  EXPECT_TRUE(exiting.get().ok);
  std::lock_guard lock(h.shell->mutex);
  EXPECT_EQ(h.shell->exit_code, 0);
}

TEST(Dispatch, SaveAndWaitStartsWhenTheRunningSaveEnds) {
  test::TempDir dir("dispatch-save-wait");
  const auto target = dir.path() / "waited.pdf";
  Harness h;
  ASSERT_TRUE(h.run("create_new").ok);
  ASSERT_TRUE(h.state.save_in_progress->try_set());
  auto saving = h.call("save_pdf_and_wait", path_args(target));
  ASSERT_TRUE(saving);
  EXPECT_EQ(saving->wait_for(300ms), std::future_status::timeout) << "the save did not wait for the running one";
  EXPECT_FALSE(std::filesystem::exists(target));
  h.state.save_in_progress->clear();
  ASSERT_EQ(saving->wait_for(kEventWait), std::future_status::ready) << "the save did not start after the running one";
  Answer a = saving->get();
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_FALSE(h.state.save_in_progress->is_set());
}

TEST(Dispatch, ExceptionInABodyBecomesItsErrorAndReleasesTheLocks) {
  Harness h;
  h.state.services.pending_redaction_count = [](const engine::Document&) -> std::uint64_t {
    throw std::runtime_error("redaction index broken");
  };
  ASSERT_TRUE(h.run("create_new").ok);
  Answer failed = h.run("export_bytes");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "Internal error: redaction index broken");
  Answer info = h.run("get_doc_info");
  EXPECT_TRUE(info.ok) << info.text;
}

TEST(Dispatch, SynchronousCallsRunInCallOrder) {
  Harness h;
  ASSERT_TRUE(h.run("create_new").ok);
  std::vector<std::future<Answer>> answers;
  answers.push_back(*h.call("begin_undo_group"));
  for (int i = 0; i < 5; ++i)
    answers.push_back(*h.call("set_metadata", R"({"key":"Title","value":"t)" + std::to_string(i) + "\"}"));
  answers.push_back(*h.call("end_undo_group"));
  answers.push_back(*h.call("get_metadata"));
  answers.push_back(*h.call("undo"));
  answers.push_back(*h.call("can_undo"));
  for (std::size_t i = 0; i + 3 < answers.size(); ++i) EXPECT_EQ(answers[i].get().text, "null");
  EXPECT_EQ(answers[7].get().text, R"({"Title":"t4"})");
  EXPECT_TRUE(answers[8].get().ok);
  EXPECT_EQ(answers[9].get().text, "false");
}

TEST(Dispatch, PathArgumentsWithANulOrRelativeAreRefusedBeforeTheBody) {
  test::TempDir dir("dispatch-paths");
  Harness h;
  ASSERT_TRUE(h.run("create_new").ok);
  const std::string cut = (dir.path() / "a.pdf").string();
  struct Case {
    std::string name, args, want;
  };
  const Case cases[] = {
      {"save_pdf_and_wait", path_args(cut + std::string(1, '\0') + ".txt"), "the path contains a NUL character"},
      {"save_pdf_and_wait", R"({"path":"rel/a.pdf"})", "the path must be absolute: rel/a.pdf"},
      {"open_pdf", R"({"path":"a.pdf"})", "the path must be absolute: a.pdf"},
      {"split_pdf", R"({"pageIndex":0,"savePath":"x\u0000"})", "the path contains a NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Answer a = h.run(c.name, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.text.ends_with(c.want)) << a.text;
    EXPECT_EQ(a.code, ErrorCode::kInvalidArgument);
  }
  // Nothing was written under the part before the NUL.
  EXPECT_FALSE(std::filesystem::exists(cut));
  EXPECT_TRUE(h.run("save_pdf_and_wait", path_args(cut)).ok);
  EXPECT_TRUE(std::filesystem::exists(cut));
}

// The path rule of each system, whichever this build is for: Linux wants a
// leading '/', Windows a drive or a network share.
TEST(Dispatch, PathRuleOfEachSystem) {
  using platform::PathFlavour;
  constexpr std::string_view kRelative = "the path must be absolute: ";
  constexpr std::string_view kDevice = "the path names a device, not a file: ";
  struct Case {
    std::string_view path;
    std::string_view posix;  // the refusal's start; empty when accepted
    std::string_view windows;
  };
  const Case kCases[] = {
      {"/home/u/a.pdf", "", kRelative},
      {"//server/share/a.pdf", "", ""},
      {"C:\\Users\\u\\r\u00e9sum\u00e9-\u0442\u0435\u0441\u0442.pdf", kRelative, ""},
      {"c:/Users/u/a.pdf", kRelative, ""},
      {R"(Z:\)", kRelative, ""},
      {R"(\\server\share\dir\a.pdf)", kRelative, ""},
      {R"(\\server\share)", kRelative, ""},
      {R"(\\server/share/a.pdf)", kRelative, ""},
      {"C:a.pdf", kRelative, kRelative},  // relative to drive C's own folder
      {R"(\a.pdf)", kRelative, kRelative},  // on the current drive
      {"C:", kRelative, kRelative},
      {R"(1:\a.pdf)", kRelative, kRelative},
      {R"(\\server)", kRelative, kRelative},
      {R"(\\server\)", kRelative, kRelative},
      {R"(\\\share\a.pdf)", kRelative, kRelative},
      {R"(\\.\PhysicalDrive0)", kRelative, kDevice},
      {"//./pipe/x", "", kDevice},
      {R"(\\?\C:\a.pdf)", kRelative, kDevice},
      {"a.pdf", kRelative, kRelative},
      {"", kRelative, kRelative},
  };
  for (const auto& [path, posix, windows] : kCases) {
    SCOPED_TRACE(path);
    const std::pair<PathFlavour, std::string_view> rules[] = {{PathFlavour::kPosix, posix},
                                                               {PathFlavour::kWindows, windows}};
    for (const auto& [flavour, want] : rules) {
      const auto refused = dispatch_detail::path_refusal("path", json::Value(path), flavour);
      if (want.empty()) {
        EXPECT_EQ(refused, std::nullopt) << (flavour == PathFlavour::kPosix ? "posix" : "windows");
      } else {
        EXPECT_EQ(refused, std::string(want) + std::string(path));
      }
    }
  }
  const std::string cut("C:\\a\0.pdf", 9);
  EXPECT_EQ(dispatch_detail::path_refusal("savePath", json::Value(cut), PathFlavour::kWindows),
            "the path contains a NUL character");
  // Every item of a list is checked.
  const json::Value list = json::Value::array({"C:\\a.pdf", "/b.pdf"});
  EXPECT_EQ(dispatch_detail::path_refusal("paths", list, PathFlavour::kPosix), "the path must be absolute: C:\\a.pdf");
  EXPECT_EQ(dispatch_detail::path_refusal("paths", list, PathFlavour::kWindows), "the path must be absolute: /b.pdf");
  // Keys that name no path are not checked.
  EXPECT_EQ(dispatch_detail::path_refusal("text", json::Value("a.pdf"), PathFlavour::kWindows), std::nullopt);
}

// A missing record argument reads like every other missing argument, and a
// body that is not JSON (or not UTF-8) is refused as such, not reported as
// a missing key.
TEST(Dispatch, MissingRecordsAndBadBodiesGiveTheirTexts) {
  Harness h;
  const std::pair<std::string, std::string> records[] = {
      {"add_header_footer", "config"}, {"add_watermark", "params"},     {"import_review_package", "package"},
      {"print_pdf", "options"},        {"save_ai_settings", "settings"}, {"save_app_settings", "settings"},
  };
  for (const auto& [cmd, key] : records) {
    Answer a = h.run(cmd, "{}");
    EXPECT_EQ(a.code, ErrorCode::kInvalidArgument) << cmd;
    EXPECT_EQ(a.text, fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, cmd,
                                  cmd, key));
  }
  const std::pair<std::string, std::string> bodies[] = {
      {"{\"path\": ", "invalid request body: EOF while parsing a value at line 1 column 9"},
      {"path=/tmp/a.pdf", "invalid request body: expected value at line 1 column 1"},
      {"{\"path\": \"/tmp/\xff.pdf\"}", "invalid request body: invalid unicode code point at line 1 column 16"},
  };
  for (const auto& [body, text] : bodies) {
    Answer a = h.run("open_pdf", body);
    EXPECT_EQ(a.code, ErrorCode::kInvalidArgument) << body;
    EXPECT_EQ(a.text, text);
  }
}

// The front end decides by an error's code, so the paths it acts on must
// give theirs; the texts stay the ones users have always seen.
TEST(Dispatch, ErrorsCarryTheirCodeBesideTheirText) {
  test::TempDir dir("dispatch-codes");
  Harness h;
  const std::string gone = (dir.path() / "gone.pdf").string();
  struct Case {
    std::string name, args;
    ErrorCode code;
    std::string text;
  };
  const Case cases[] = {
      {"render_page", R"({"pageIndex":0,"dpi":72})", ErrorCode::kNoDocument, "No document open"},
      {"open_pdf", path_args(gone), ErrorCode::kNotFound,
       "Failed to read file: cannot open " + gone + ": " + system_texts::not_found(false)},
      {"open_pdf", path_args(dir.path()), ErrorCode::kIo,
       "Failed to read file: Not a regular file: " + dir.path().string()},
      {"render_page", "{}", ErrorCode::kInvalidArgument,
       "invalid args `pageIndex` for command `render_page`: command render_page missing required key pageIndex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    Answer a = h.run(c.name, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.text, c.text);
  }
  ASSERT_TRUE(h.run("create_new").ok);
  Answer past_end = h.run("render_page", R"({"pageIndex":5,"dpi":72})");
  EXPECT_EQ(past_end.code, ErrorCode::kInvalidArgument);
  EXPECT_EQ(past_end.text, "Invalid page index: 5 (document has 1 pages)");
  for (const char* step : {"undo", "redo"}) {
    Answer empty = h.run(step);
    EXPECT_EQ(empty.code, ErrorCode::kHistoryEmpty) << step;
    EXPECT_EQ(empty.text, std::string(step) == "undo" ? "Nothing to undo" : "Nothing to redo");
  }
}

// Arguments the caller has already parsed, and raw bytes for a byte list,
// are answered as their JSON text is.
TEST(Dispatch, ParsedArgumentsAndRawBytesAnswerAsTheirText) {
  Harness h;
  const std::string pdf = test::simple_pdf(2);
  std::string values;
  for (unsigned char b : pdf) values += fmt::format("{}{}", values.empty() ? "" : ",", unsigned{b});
  auto send = [&h](Call c) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    c.window = h.shell;
    c.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
    EXPECT_TRUE(dispatch_command(h.state, h.runtime, std::move(c)));
    return future.get();
  };
  // The tab id is the one part that differs: each open makes a tab.
  auto without_tab = [](const Answer& a) {
    auto v = json::Value::parse(a.text).value_or(json::Value());
    if (auto* members = v.find("tab_id")) *members = nullptr;
    return v.dump();
  };
  const Answer as_text = h.run("open_pdf_bytes", fmt::format(R"({{"data":[{}]}})", values));
  ASSERT_TRUE(as_text.ok) << as_text.text;

  Call raw;
  raw.name = "open_pdf_bytes";
  raw.bytes_payload = true;
  raw.bytes = std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
  const Answer as_bytes = send(std::move(raw));
  ASSERT_TRUE(as_bytes.ok) << as_bytes.text;
  EXPECT_EQ(without_tab(as_bytes), without_tab(as_text));

  Call parsed;
  parsed.name = "get_page_info";
  parsed.payload_json = "not read";
  parsed.parsed_args = std::make_shared<json::Value>(json::Value::object({{"pageIndex", 1}}));
  EXPECT_EQ(send(std::move(parsed)).text, h.run("get_page_info", R"({"pageIndex":1})").text);

  // Bytes stand only for a byte list.
  Call keyed;
  keyed.name = "get_page_info";
  keyed.bytes_payload = true;
  keyed.bytes = std::make_shared<const std::vector<std::uint8_t>>(3, std::uint8_t{1});
  const Answer refused = send(std::move(keyed));
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find("used a bytes payload"), std::string::npos) << refused.text;
}

TEST(Dispatch, OptionalArgumentsTakeNullOrAbsenceAlike) {
  Harness h;
  ASSERT_TRUE(h.run("create_new").ok);
  for (const char* args : {"{}", R"({"path":null})", "[]"}) {
    SCOPED_TRACE(args);
    Answer a = h.run("save_pdf_and_wait", args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "No save path \u2014 use Save As");
  }
  Answer bad = h.run("save_pdf_and_wait", R"({"path":7})");
  EXPECT_TRUE(bad.text.starts_with("invalid args `path` for command `save_pdf_and_wait`: invalid type")) << bad.text;
  // An empty array is a value, so the body runs and the parse decides.
  Answer empty = h.run("open_pdf_bytes", R"({"data":[]})");
  EXPECT_FALSE(empty.ok);
  EXPECT_FALSE(empty.text.starts_with("invalid args")) << empty.text;
}

TEST(Dispatch, APageImageIsAnsweredWhileEveryTaskAndThumbnailThreadIsBusy) {
  Harness h;
  *h.state.document->lock() = test::open_document(test::simple_pdf(1));
  // Tasks that wait on the network or a save, and a column of thumbnails,
  // hold every thread of their pools until the gate opens.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  for (int i = 0; i < 16; ++i) {
    h.runtime.tasks().post([opened] { opened.wait(); });
    h.runtime.thumbnails().post([opened] { opened.wait(); });
  }
  auto page = h.call("render_page", R"({"pageIndex":0,"dpi":72})");
  ASSERT_TRUE(page.has_value());
  const bool answered = page->wait_for(kEventWait) == std::future_status::ready;
  gate.set_value();
  ASSERT_TRUE(answered) << "the page waited behind the other pools";
  Answer answer = page->get();
  EXPECT_TRUE(answer.ok) << answer.text;
}

TEST(Dispatch, PageReadsAreAnsweredWhileARenderHoldsTheDocument) {
  Harness h;
  *h.state.document->lock() = test::open_document(test::simple_pdf(2));
  // A render in flight, the main view's or a thumbnail's, holds the
  // document for reading.
  auto rendering = h.state.document->read();
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"get_page_info", R"({"pageIndex":1})"}, {"get_all_page_info", "{}"}, {"get_page_count", "{}"}}) {
    auto answer = h.call(name, args);
    ASSERT_TRUE(answer.has_value()) << name;
    ASSERT_EQ(answer->wait_for(kEventWait), std::future_status::ready) << name << " waited for the render";
    EXPECT_TRUE(answer->get().ok) << name;
  }
}

TEST(Dispatch, AnOpenSaysRepairedOnlyForARepairedFile) {
  test::TempDir dir("dispatch-repaired");
  const std::string whole = test::simple_pdf(1);
  test::write_file(dir.path() / "whole.pdf", whole);
  test::write_file(dir.path() / "cut.pdf", whole.substr(0, whole.find("xref")));
  Harness h;
  h.state.services.render_first_page = nullptr;
  const auto args = [&dir](std::string_view name) { return path_args(dir.path() / name); };
  Answer clean = h.run("open_pdf_progressive", args("whole.pdf"));
  ASSERT_TRUE(clean.ok) << clean.text;
  EXPECT_EQ(clean.text.find(R"("repaired":)"), std::string::npos) << clean.text;
  Answer cut = h.run("open_pdf_progressive", args("cut.pdf"));
  ASSERT_TRUE(cut.ok) << cut.text;
  EXPECT_TRUE(cut.text.ends_with(R"(,"is_encrypted":false,"tab_id":"tab-2","repaired":true})")) << cut.text;
  EXPECT_TRUE(json::Value::parse(cut.text, json::Parse::Strict).has_value()) << cut.text;
  // Open already: its tab, which was opened before and says nothing more.
  Answer again = h.run("open_pdf", args("cut.pdf"));
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_TRUE(again.text.ends_with(R"(,"tab_id":"tab-2"})")) << again.text;
  ASSERT_TRUE(h.run("close_document").ok);
  Answer plain = h.run("open_pdf", args("cut.pdf"));
  EXPECT_TRUE(plain.text.ends_with(R"(,"tab_id":"tab-3","repaired":true})")) << plain.text;
}

TEST(Dispatch, ProgressiveOpenSendsThePreviewFirstAndSurvivesAFailingOne) {
  test::TempDir dir("dispatch-progressive");
  // Any file is offered to the preview, linearized or not.
  auto path = dir.path() / "plain.pdf";
  test::write_file(path, test::simple_pdf(2));
  const std::string args = path_args(path);
  Harness h;
  h.state.services.render_first_page = [](engine::ByteSpan) -> engine::Result<PreviewImage> {
    return PreviewImage{{0x89, 'P', 'N', 'G'}, 3, 2};
  };
  Answer first = h.run("open_pdf_progressive", args);
  ASSERT_TRUE(first.ok) << first.text;
  ASSERT_EQ(h.shell->events.size(), 1u);
  EXPECT_EQ(h.shell->events[0], R"(first-page-ready {"png":"iVBORw==","width":3,"height":2})");

  h.state.services.render_first_page = [](engine::ByteSpan) -> engine::Result<PreviewImage> {
    return std::unexpected(engine::PdfError::render(0, "no fonts"));
  };
  // Closed first: a file that is open already is not read again.
  ASSERT_TRUE(h.run("close_document").ok);
  Answer second = h.run("open_pdf_progressive", args);
  EXPECT_TRUE(second.ok) << second.text;
  EXPECT_EQ(h.shell->events.size(), 1u);
}

TEST(Dispatch, AFileOpenedAheadIsInstalledWithItsPreviewAndAChangedOneIsOpenedAgain) {
  test::TempDir dir("dispatch-ahead");
  auto path = dir.path() / "started-with.pdf";
  test::write_file(path, test::simple_pdf(2));
  const std::string args = path_args(path);
  Harness h;
  std::atomic<int> previews = 0;
  h.state.services.render_first_page = [&previews](engine::ByteSpan) -> engine::Result<PreviewImage> {
    return PreviewImage{{0x89, 'P', 'N', static_cast<std::uint8_t>('0' + ++previews)}, 3, 2};
  };
  const std::string first_preview = R"(first-page-ready {"png":"iVBOMQ==","width":3,"height":2})";

  // The same bytes: the open installs what was opened ahead and sends the
  // preview drawn then, once.
  open_ahead(h.state, h.runtime, path.string());
  Answer opened = h.run("open_pdf_progressive", args);
  ASSERT_TRUE(opened.ok) << opened.text;
  EXPECT_NE(opened.text.find(R"("page_count":2)"), std::string::npos) << opened.text;
  EXPECT_EQ(previews.load(), 1);
  ASSERT_EQ(h.shell->events.size(), 1u);
  EXPECT_EQ(h.shell->events[0], first_preview);

  // The file changed after it was opened ahead: it is read, drawn and
  // parsed again. An error opened ahead is the open's answer only for the
  // same bytes too. Each open comes after the file's tab closed: a file
  // that is open already is not read again.
  ASSERT_TRUE(h.run("close_document").ok);
  open_ahead(h.state, h.runtime, path.string());
  ASSERT_TRUE(h.runtime.wait_idle(kEventWait));
  test::write_file(path, test::simple_pdf(3));
  Answer reopened = h.run("open_pdf_progressive", args);
  ASSERT_TRUE(reopened.ok) << reopened.text;
  EXPECT_NE(reopened.text.find(R"("page_count":3)"), std::string::npos) << reopened.text;
  EXPECT_EQ(previews.load(), 3);
  ASSERT_EQ(h.shell->events.size(), 2u);
  EXPECT_EQ(h.shell->events[1], R"(first-page-ready {"png":"iVBOMw==","width":3,"height":2})");

  // Taken by the first open, whatever it opened: a later open draws anew.
  ASSERT_TRUE(h.run("close_document").ok);
  Answer again = h.run("open_pdf_progressive", args);
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(previews.load(), 4);
}

}  // namespace
}  // namespace parvela::app
