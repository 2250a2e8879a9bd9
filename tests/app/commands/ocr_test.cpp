/*
 * Exercises the OCR commands on tiny in-memory PDFs and the Tesseract wrapper on shell scripts or
 * the real program. The document tests install a tab in an AppState, run a command with a scripted
 * engine, then read the outcome from the result, the text layers, the undo stack and the recorded
 * progress events. The engine tests go one level lower: they swap the program for a stub that
 * fails or answers in a chosen way, and compare real output with a separately parsed TSV.
 * Environment variables that steer the program lookup or the working folder are set through scoped
 * guards.
 */
#include "app/commands/ocr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands/save.h"
#include "app/commands/tabs.h"
#include "app/commands/undo.h"
#include "app/services/ocr_runtime.h"
#include "engine/document/document.h"
#include "engine/ocr/tesseract.h"
#include "engine/render/renderer.h"
#include "engine/document/writer.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;
using engine::ocr::OcrWord;

// Keeps each event as its name, a space and the payload, in order of arrival, so a test can
// compare one whole string.
class RecordingShell final : public Shell {
 public:
  void emit(std::string_view event, std::string payload) override {
    events.push_back(std::string(event) + " " + payload);
  }
  void exit(int) override {}
  std::vector<std::string> events;
};

// Answers one word per page; on a chosen call it asks for cancelling (as
// the user's Stop does while a page runs) or fails.
class FakeEngine final : public engine::ocr::OcrEngine {
 public:
  // The counter goes up before the comparisons, so cancel_on and fail_on count from 1. A
  // cancelling call still returns its word, which lets a test see whether the page in progress is
  // kept.
  engine::Result<std::vector<OcrWord>> recognize(const engine::RenderedPage&, std::uint32_t) override {
    ++calls;
    if (calls == cancel_on && cancel != nullptr) cancel->store(true);
    if (calls == fail_on) return std::unexpected(engine::PdfError::other("engine broke"));
    if (no_words) return std::vector<OcrWord>{};
    return std::vector<OcrWord>{OcrWord{"word", 72, 700, 40, 12, 0.9}};
  }
  std::vector<std::string> languages() const override { return {"eng"}; }

  int calls = 0;
  // Calls start at 1, so -1 matches none of them and leaves the behaviour off.
  int cancel_on = -1;
  int fail_on = -1;
  bool no_words = false;
  // Borrowed from the AppState under test, which must outlive the run. While it is null, cancel_on
  // has no effect.
  std::atomic<bool>* cancel = nullptr;
};

// Pages of one square inch: a page renders at 300 dpi in a blink.
std::string small_pages(int pages) {
  test::PdfBuilder b;
  std::string kids;
  // Objects 1 and 2 are the catalog and the page tree, so pages start at object 3: two pages give
  // "3 0 R 4 0 R ".
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int i = 0; i < pages; ++i) b.add(3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] >>");
  b.finish_table("/Root 1 0 R");
  return b.text();
}

// A failed ASSERT returns from this helper only, which is also why it returns void. The calling
// test goes on and meets the missing document in its own checks.
void open_tab(AppState& state, int pages) {
  ASSERT_TRUE(install_document_tab(state, test::open_document(small_pages(pages)), std::nullopt, std::nullopt));
}

// Serialises the open document so that two states can be compared byte for byte. A document must
// be open: the first star goes through the lock guard, the second through the optional it holds.
engine::Bytes bytes_of(AppState& state) {
  auto doc = state.document->lock();
  return *engine::write(**doc, engine::default_write_options(**doc));
}

// Pages that carry the layer font.
std::size_t layered_pages(AppState& state) {
  // The pages built above have no Resources entry, so a font named F_OCR on one of them shows that
  // a run put it there.
  auto doc = state.document->lock();
  std::size_t n = 0;
  for (engine::ObjectId id : (*doc)->page_ids()) {
    const engine::Object& page = (*doc)->object(id);
    const engine::Object* res = page.dict_get("Resources");
    if (res == nullptr) continue;
    // Both the resources and the font dictionary may be indirect references, so each is resolved
    // before its entries are read.
    const engine::Object* fonts = (*doc)->resolve(*res).dict_get("Font");
    if (fonts != nullptr && (*doc)->resolve(*fonts).dict_get("F_OCR") != nullptr) ++n;
  }
  return n;
}

// The flag goes up during the third recognition. That page is still finished, the fourth is never
// started, and the command answers with an error although three layers stay in the document.
TEST(OcrDocument, CancelDuringPageThreeKeepsThreePagesAsOneUndoStep) {
  AppState state;
  open_tab(state, 10);
  const engine::Bytes original = bytes_of(state);
  auto window = std::make_shared<RecordingShell>();
  FakeEngine engine;
  engine.cancel_on = 3;
  // This is the flag in the state itself, so the engine can raise it from inside a call, when the
  // run is already under way.
  engine.cancel = state.ocr_cancel.get();
  auto result = run_ocr_document(window, state, engine, false, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "OCR cancelled");
  EXPECT_EQ(result.error().code, ErrorCode::kCancelled);
  EXPECT_EQ(engine.calls, 3);
  EXPECT_EQ(layered_pages(state), 3u);
  // Three processing events, one for each page begun, then the cancelled event.
  ASSERT_EQ(window->events.size(), 4u);
  EXPECT_EQ(window->events[2],
            R"(ocr-progress {"current":3,"total":10,"page_index":2,"status":"processing","message":null})");
  // Here current counts the pages done while page_index names the page that would have come next,
  // so both are 3. In the processing event above, page 3 has current 3 and the zero-based index 2.
  EXPECT_EQ(window->events[3],
            R"(ocr-progress {"current":3,"total":10,"page_index":3,"status":"cancelled","message":"OCR cancelled"})");
  // The undo group must be closed on the cancelled path too. All three layers then form a single
  // entry, and one undo brings back the original bytes.
  EXPECT_EQ(state.undo_group.lock()->depth, 0u);
  EXPECT_EQ(state.undo_stack->lock()->size(), 1u);
  ASSERT_TRUE(undo(state));
  EXPECT_EQ(bytes_of(state), original);
}

TEST(OcrDocument, FailureRestoresThatPageAndEmptyRunsFail) {
  AppState state;
  open_tab(state, 5);
  auto window = std::make_shared<RecordingShell>();
  FakeEngine engine;
  engine.fail_on = 2;
  auto result = run_ocr_document(window, state, engine, true, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "engine broke");
  EXPECT_EQ(layered_pages(state), 1u);
  // An error names the failing page itself: the second page has current 2 and page_index 1. Page
  // one was finished before it and keeps its layer.
  EXPECT_EQ(window->events.back(),
            R"(ocr-progress {"current":2,"total":5,"page_index":1,"status":"error","message":"engine broke"})");

  // All pages done: one result, one audit-free success path.
  AppState fresh;
  open_tab(fresh, 2);
  FakeEngine ok;
  // The run accepts a null shell and then has nowhere to send progress. The fake engine gives one
  // word per page, so two pages make two regions.
  auto done = run_ocr_document(nullptr, fresh, ok, false, true);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->total_regions, 2u);
  EXPECT_EQ(done->page_count, 2u);
  EXPECT_EQ(fresh.undo_stack->lock()->size(), 1u);

  // Nothing recognised: the layers stay (undoable) and the run fails.
  AppState empty;
  open_tab(empty, 1);
  FakeEngine none;
  none.no_words = true;
  auto nothing = run_ocr_document(nullptr, empty, none, false, true);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message, kNoTextRecognized);
  EXPECT_EQ(layered_pages(empty), 1u);
  EXPECT_EQ(empty.undo_group.lock()->depth, 0u);

  // No tab is installed here, so each command has to refuse before it reaches a page or the
  // engine.
  AppState closed;
  EXPECT_EQ(run_ocr_document(nullptr, closed, none, false, true).error().message, "No document open");
  EXPECT_EQ(run_ocr_page_for_editing(closed, none, 0).error().message, "No document open");
  EXPECT_EQ(is_scanned_page(closed, 0).error().message, "No document open");
}

TEST(OcrPageForEditing, CountsWordsAndFailsCleanly) {
  AppState state;
  open_tab(state, 2);
  FakeEngine engine;
  EXPECT_EQ(run_ocr_page_for_editing(state, engine, 1).value(), 1u);
  // Taken after the successful run, so the comparison below shows that a bad index leaves the
  // existing layer alone as well.
  const engine::Bytes after = bytes_of(state);
  auto bad = run_ocr_page_for_editing(state, engine, 7);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("Invalid page index: 7"), std::string::npos);
  EXPECT_EQ(bytes_of(state), after);
  // Neither the blank first page nor the second, which now carries a text layer, counts as
  // scanned.
  EXPECT_EQ(detect_scanned_pages(state).value(), std::vector<std::uint64_t>{});
  EXPECT_FALSE(is_scanned_page(state, 0).value());
}

TEST(BatchOcr, OutputsBesideSourcesAndFailuresPerFile) {
  test::TempDir dir("batch-ocr");
  const fs::path a = dir.path() / "a.pdf";
  test::write_file(a, std::string_view(small_pages(1)));
  FakeEngine engine;
  auto window = std::make_shared<RecordingShell>();
  // One file exists and one does not. The missing one becomes an entry in errors while the command
  // still succeeds, and without an output folder the result lands next to its source.
  auto result = run_batch_ocr(window, engine, {a.string(), (dir.path() / "gone.pdf").string()}, true, std::nullopt, true);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->succeeded, 1u);
  EXPECT_EQ(result->failed, 1u);
  ASSERT_EQ(result->outputs.size(), 1u);
  EXPECT_EQ(result->outputs[0], (dir.path() / "a_ocr_editable.pdf").string());
  EXPECT_TRUE(fs::exists(dir.path() / "a_ocr_editable.pdf"));
  ASSERT_EQ(result->errors.size(), 1u);
  EXPECT_EQ(result->errors[0], "gone.pdf: No such file or directory (os error 2)");
  ASSERT_EQ(window->events.size(), 4u);
  // Only a.pdf can succeed, so a done status at index 1 belongs to it and was sent before the
  // second file's events.
  EXPECT_NE(window->events[1].find(R"("status":"done")"), std::string::npos);

  // A missing output folder: every file fails at the write, nothing is
  // written anywhere, and the command itself succeeds.
  const fs::path missing = dir.path() / "no-such-folder";
  // The same path is given twice and yields two errors, so inputs are handled one by one without
  // merging duplicates.
  auto none = run_batch_ocr(nullptr, engine, {a.string(), a.string()}, false, missing.string(), true);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->succeeded, 0u);
  ASSERT_EQ(none->errors.size(), 2u);
  EXPECT_TRUE(none->errors[0].starts_with("a.pdf: I/O error: ")) << none->errors[0];
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(dir.path() / "a_ocr.pdf"));

  // An empty list fails the command as a whole, unlike a file that fails within a batch.
  EXPECT_EQ(run_batch_ocr(nullptr, engine, {}, false, std::nullopt, true).error().message, "No files selected");
}

// A stand-in for the program: a script at an absolute path.
fs::path stub_program(const fs::path& dir, const std::string& body) {
  // The file name matters to the setup test, which finds the stub by searching PATH for it. A
  // second call in the same folder replaces the earlier script.
  const fs::path p = dir / "tesseract";
  test::write_file(p, std::string_view("#!/bin/sh\n" + body + "\n"));
  // The script can only be started once it has the execute bit, which a newly written file lacks.
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

TEST(TesseractEngine, FailuresNameTheCauseAndLeaveNoWorkingFiles) {
  if (!test::programs_or_skip({"sh"})) return;
  test::TempDir dir("tesseract-stub");
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  // Working files go to a folder that starts out empty, so finding it empty after a call proves
  // that the call removed its own.
  test::EnvGuard tmpdir("TMPDIR", tmp.c_str());
  // The start of a PNG signature is enough, because none of the stubs opens the image.
  const engine::Bytes png = {0x89, 'P', 'N', 'G'};

  engine::ocr::TesseractSettings s;
  s.program = stub_program(dir.path(), "echo 'Error opening data file' >&2; exit 1").string();
  TesseractEngine failing(s);
  auto r = failing.recognize_png(png, 10, 10, 300);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Tesseract exited with status: 1. Error opening data file");
  EXPECT_TRUE(fs::is_empty(tmp));

  // Success without a TSV: the expected path is named, nothing else read.
  s.program = stub_program(dir.path(), "exit 0").string();
  auto missing = TesseractEngine(s).recognize_png(png, 10, 10, 300);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("Failed to read OCR output: ")) << missing.error().display();
  EXPECT_NE(missing.error().display().find("output.tsv"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(tmp));

  // The data folder reaches the child's environment with a slash added,
  // and a TSV written where asked is read back.
  s.tessdata = "/opt/data";
  // The stub writes a header line and one row of twelve fields: box 0, 0, 30, 30, confidence 90,
  // and the value of TESSDATA_PREFIX as the text. The child's environment thus comes back as a
  // recognised word. The second argument is the output path without its .tsv ending.
  s.program = stub_program(dir.path(),
                           "printf 'h\\n5\\t1\\t1\\t1\\t1\\t1\\t0\\t0\\t30\\t30\\t90\\t%s\\n' \"$TESSDATA_PREFIX\" > \"$2.tsv\"")
                  .string();
  auto words = TesseractEngine(s).recognize_png(png, 300, 300, 300);
  ASSERT_TRUE(words) << words.error().display();
  ASSERT_EQ(words->size(), 1u);
  EXPECT_EQ((*words)[0].text, "/opt/data/");
  // The variable is meant for the child alone, so this process must not have picked it up.
  EXPECT_EQ(getenv("TESSDATA_PREFIX") == nullptr || std::string(getenv("TESSDATA_PREFIX")) != "/opt/data/", true);
  EXPECT_TRUE(fs::is_empty(tmp));

  s.program = (dir.path() / "not-there").string();
  auto gone = TesseractEngine(s).recognize_png(png, 10, 10, 300);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().display().starts_with("Failed to run tesseract: ")) << gone.error().display();
}

// Tesseract's own TSV rows (conf, text, left, top, width, height), read
// here without our parser.
struct Row {
  std::string text;
  double left, top, width, height;
};
// The box is in pixels, measured from the top left corner of the image.
std::vector<Row> cli_rows(const std::string& tsv) {
  std::vector<Row> rows;
  std::istringstream in(tsv);
  std::string line;
  // The first line holds the column names.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) f.push_back(cell);
    // Fields 6 to 9 are the box, 10 the confidence and 11 the text. The size test must come first,
    // since getline yields no cell after a trailing tab and a row with empty text has only eleven.
    // Rows for blocks and lines carry confidence -1 and are dropped.
    if (f.size() < 12 || std::stod(f[10]) < 0 || f[11].find_first_not_of(" ") == std::string::npos) continue;
    rows.push_back({f[11], std::stod(f[6]), std::stod(f[7]), std::stod(f[8]), std::stod(f[9])});
  }
  return rows;
}

TEST(TesseractEngine, WordsEqualThoseOfTheProgramRunByHand) {
  if (!test::programs_or_skip({"tesseract"})) return;
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 144] /Contents 4 0 R "
           "/Resources << /Font << /F1 5 0 R >> >> >>");
  // Six words on two lines, with baselines at 90 and, after moving down 60, at 30.
  b.add_stream(4, "", "BT /F1 36 Tf 72 90 Td (Quiet harbor lanterns) Tj 0 -60 Td (glow 2048 nights) Tj ET");
  b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.finish_table("/Root 1 0 R");
  engine::Document doc = test::open_document(b.text());
  engine::RenderOptions options;
  options.dpi = 300;
  auto png = engine::render_page_to_png(doc, 0, options);
  ASSERT_TRUE(png);
  test::TempDir dir("tesseract-cli");
  const fs::path file = dir.path() / "page.png";
  test::write_file(file, *png);

  // Ours from the rendered pixels, the program's from the page's PNG.
  auto pixels = engine::catch_render(doc, 0, options);
  ASSERT_TRUE(pixels);
  auto ours = TesseractEngine().recognize(*pixels, 300);
  ASSERT_TRUE(ours) << ours.error().display();
  // Page mode and resolution are spelled out to match the engine's run. Standard error is dropped
  // because the output is parsed as TSV.
  auto cli = test::run_command("tesseract " + test::shell_quote(file.string()) + " - --psm 3 --dpi 300 tsv 2>/dev/null");
  ASSERT_EQ(cli.exit_code, 0) << cli.output;
  const std::vector<Row> rows = cli_rows(cli.output);
  // Equal sizes are required before the loop, which indexes both lists with one counter.
  ASSERT_EQ(ours->size(), rows.size());
  ASSERT_GE(rows.size(), 6u);
  // Points per pixel, 0.24 at 300 dpi.
  const double s = 72.0 / 300;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].text);
    EXPECT_EQ((*ours)[i].text, rows[i].text);
    EXPECT_NEAR((*ours)[i].x, rows[i].left * s, 1e-9);
    // Pixel rows count down from the top, page coordinates up from the bottom. The page is 144
    // points or 600 pixels high, so a word with top 100 and height 50 has its lower edge at 144 -
    // 150 * 0.24 = 108.
    EXPECT_NEAR((*ours)[i].y, 600 * s - (rows[i].top + rows[i].height) * s, 1e-9);
    EXPECT_NEAR((*ours)[i].width, rows[i].width * s, 1e-9);
    EXPECT_NEAR((*ours)[i].height, rows[i].height * s, 1e-9);
  }
  EXPECT_EQ((*ours)[0].text, "Quiet");
}

TEST(OcrSetup, StatusFollowsTheProgramOnPath) {
  test::TempDir dir("ocr-setup");
  test::EnvGuard config("XDG_CONFIG_HOME", (dir.path() / "cfg").c_str());
  {
    // This folder is never created, so the search finds nothing. The inner block ends the guard
    // before PATH is set again below.
    test::EnvGuard path("PATH", (dir.path() / "empty").c_str());
    const OcrSetupStatus status = check_ocr_setup();
    EXPECT_FALSE(status.available);
    EXPECT_EQ(status.engine, "tesseract");
    EXPECT_EQ(status.message,
              "Tesseract OCR is not installed or not found in system PATH. Please install Tesseract to use this "
              "feature.");
    EXPECT_EQ(create_ocr_backend().error().display(), status.message);
    const std::string json = ocr_setup_status_json(status);
    EXPECT_TRUE(json.starts_with(R"({"available":false,"engine":"tesseract","binary_path":null,"version":null,)"))
        << json;
  }
  // Found: a stand-in that answers --version as the program does.
  if (!test::linux_only_or_skip("a shell-script stand-in for tesseract")) return;
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  // The version is the first line only, without its carriage return. The script starts although
  // PATH holds just this folder, because its interpreter is given by absolute path.
  stub_program(bin, "printf 'tesseract 9.9.9\\r\\n leptonica\\n'");
  test::EnvGuard path("PATH", bin.c_str());
  const OcrSetupStatus status = check_ocr_setup();
  EXPECT_TRUE(status.available);
  EXPECT_EQ(status.version, "tesseract 9.9.9");
  // The bare name is reported, not the full path of the file found.
  EXPECT_EQ(status.binary_path, "tesseract");
  EXPECT_EQ(status.message, "Tesseract OCR is ready.");
}

}  // namespace
}  // namespace parvela::app
