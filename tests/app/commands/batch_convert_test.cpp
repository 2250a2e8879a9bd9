/*
 * Runs batch conversion on real files in temporary folders and checks the result counts, output
 * names, error texts and files on disk. One test passes a shell that records events, to follow the
 * progress messages; the others pass no shell. Throughout, a failing input is listed in the result
 * while the call itself succeeds, and only an empty input list fails the whole call. The redaction
 * test replaces two service callbacks to see that they run before the export.
 */
#include "app/commands/batch_convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/records/json_value.h"
#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

// Keeps each event as its name, a space and the payload, in the order sent, so a test can compare
// whole strings by index.
class RecordingShell final : public Shell {
 public:
  void emit(std::string_view event, std::string payload) override {
    events.push_back(std::string(event) + " " + payload);
  }
  void exit(int) override {}
  std::vector<std::string> events;
};

std::string s(const fs::path& p) { return p.string(); }

TEST(BatchConvert, ReportsTwoEventsPerFileAndNumbersClashingOutputs) {
  test::TempDir dir("batch-xlsx");
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  // The output folder has to be made here, as the conversion does not create one.
  fs::create_directories(dir.path() / "out");
  test::write_file(dir.path() / "a" / "report.pdf", test::simple_pdf(1));
  test::write_file(dir.path() / "b" / "report.pdf", test::simple_pdf(2));
  test::write_file(dir.path() / "a" / "broken.pdf", "not a pdf");
  auto window = std::make_shared<RecordingShell>();
  auto result = batch_convert(window, AppServices{},
                              {s(dir.path() / "a" / "report.pdf"), s(dir.path() / "b" / "report.pdf"),
                               s(dir.path() / "a" / "broken.pdf")},
                              "xlsx", s(dir.path() / "out"));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->succeeded, 2u);
  EXPECT_EQ(result->failed, 1u);
  // Both inputs are called report.pdf and go to one folder, so the second output takes the next
  // free name.
  EXPECT_EQ(result->outputs,
            (std::vector<std::string>{s(dir.path() / "out" / "report.xlsx"), s(dir.path() / "out" / "report (1).xlsx")}));
  ASSERT_EQ(result->errors.size(), 1u);
  EXPECT_TRUE(result->errors[0].starts_with("broken.pdf: Failed to open: ")) << result->errors[0];
  // Each file sends a "converting" event and then its outcome, so file k, counted from 0, owns
  // events 2k and 2k + 1: index 3 is the second file done, index 5 the third one's error.
  ASSERT_EQ(window->events.size(), 6u);
  EXPECT_EQ(window->events[0],
            R"(batch-progress {"current":1,"total":3,"file":"report.pdf","status":"converting","message":null,"output":null})");
  // The path goes through the JSON writer because backslashes in a Windows path are escaped in the
  // payload.
  EXPECT_EQ(window->events[3], R"(batch-progress {"current":2,"total":3,"file":"report.pdf","status":"done","message":null,"output":)" +
                                   json::Value(s(dir.path() / "out" / "report (1).xlsx")).dump() + "}");
  // The result's error list puts the file name before the message; the event carries the message
  // alone, since it has a field for the file.
  const std::string message = result->errors[0].substr(std::string("broken.pdf: ").size());
  EXPECT_NE(window->events[5].find(R"("status":"error","message":)" + json::Value(message).dump() + R"(,"output":null)"),
            std::string::npos)
      << window->events[5];
}

TEST(BatchConvert, FailuresOfTheWholeListAndOfSingleInputs) {
  test::TempDir dir("batch-failures");
  test::write_file(dir.path() / "scan.pdf", test::simple_pdf(1));
  test::write_file(dir.path() / "letter.txt", "Dear reader,\n");
  const std::vector<std::string> inputs{s(dir.path() / "letter.txt"), s(dir.path() / "scan.pdf")};

  EXPECT_EQ(batch_convert(nullptr, AppServices{}, {}, "pdf", std::nullopt).error().message, "No files selected");

  // Format names are case-sensitive. An unknown one is reported once per input, not as a failure
  // of the call.
  auto upper = batch_convert(nullptr, AppServices{}, inputs, "XLSX", std::nullopt);
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->succeeded, 0u);
  EXPECT_EQ(upper->errors, (std::vector<std::string>{"letter.txt: Unknown target format: XLSX",
                                                     "scan.pdf: Unknown target format: XLSX"}));

  auto to_pdf = batch_convert(nullptr, AppServices{}, inputs, "pdf", std::nullopt);
  ASSERT_TRUE(to_pdf);
  // Without an output folder the PDF lands beside its input.
  EXPECT_EQ(to_pdf->outputs, std::vector<std::string>{s(dir.path() / "letter.pdf")});
  EXPECT_EQ(to_pdf->errors, std::vector<std::string>{"scan.pdf: The file is already a PDF."});

  // An output folder that does not exist is not created: every write fails.
  auto missing = batch_convert(nullptr, AppServices{}, {s(dir.path() / "scan.pdf")}, "docx",
                               s(dir.path() / "nowhere"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->failed, 1u);
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

// The first page takes the plain name and page n the suffix "-n". Each name is checked for a clash
// by itself: pages 1 and 2 find their names taken and get " (1)", while page 3 keeps report-3.png.
TEST(BatchConvert, PageImagesNeverOverwriteAndAnEmptyDocumentFails) {
  test::TempDir dir("batch-png");
  test::write_file(dir.path() / "report.pdf", test::simple_pdf(3));
  test::write_file(dir.path() / "report.png", "keep me");
  test::write_file(dir.path() / "report-2.png", "keep me too");
  // A document whose page tree is empty.
  test::write_file(dir.path() / "empty.pdf", test::simple_pdf(0));

  auto result = batch_convert(nullptr, AppServices{}, {s(dir.path() / "report.pdf"), s(dir.path() / "empty.pdf")},
                              "png", std::nullopt);
  ASSERT_TRUE(result) << result.error().message;
  // The three images of one document are listed as a single output, the first page's file.
  EXPECT_EQ(result->outputs, std::vector<std::string>{s(dir.path() / "report (1).png")});
  EXPECT_EQ(result->errors, std::vector<std::string>{"empty.pdf: The document has no pages."});
  EXPECT_EQ(test::read_file(dir.path() / "report.png"), test::to_bytes("keep me"));
  EXPECT_EQ(test::read_file(dir.path() / "report-2.png"), test::to_bytes("keep me too"));
  for (const char* name : {"report (1).png", "report-2 (1).png", "report-3.png"}) {
    const auto png = test::read_file(dir.path() / name);
    // The reads below reach byte 23. A PNG starts with an 8-byte signature, then the header
    // chunk's length and type in 4 bytes each, so the width is at 16 and the height at 20, both
    // big-endian.
    ASSERT_GT(png.size(), 24u) << name;
    // Letter at 150 dpi.
    auto be32 = [&](std::size_t at) {
      return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
             png[at + 3];
    };
    // A page of 612 by 792 points at 72 points per inch gives 612 * 150 / 72 = 1275 pixels across
    // and 792 * 150 / 72 = 1650 down.
    EXPECT_EQ(be32(16), 1275u) << name;
    EXPECT_EQ(be32(20), 1650u) << name;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "empty.png"));
}

TEST(BatchConvert, EveryExportTargetWritesItsFormat) {
  test::TempDir dir("batch-formats");
  test::write_file(dir.path() / "doc.pdf", test::simple_pdf(2));
  for (const char* format : {"docx", "xlsx", "pptx", "html", "txt", "md", "csv", "rtf", "json", "ofd"}) {
    auto result = batch_convert(nullptr, AppServices{}, {s(dir.path() / "doc.pdf")}, format, std::nullopt);
    ASSERT_TRUE(result) << format;
    EXPECT_EQ(result->errors, std::vector<std::string>{}) << format;
    // The format name doubles as the file extension for each of these targets.
    const fs::path out = dir.path() / (std::string("doc.") + format);
    EXPECT_EQ(result->outputs, std::vector<std::string>{s(out)}) << format;
    EXPECT_TRUE(fs::exists(out)) << format;
  }
}

TEST(BatchConvert, PendingRedactionsAreAppliedBeforeExport) {
  test::TempDir dir("batch-redactions");
  test::write_file(dir.path() / "marked.pdf", test::simple_pdf(1));
  int applied = 0;
  AppServices services;
  // Reports one pending mark until the apply callback has run, then none, as a document would once
  // its marks are applied. Both callbacks capture `applied` by reference, so it must outlive the
  // conversion.
  services.pending_redaction_count = [&](const engine::Document&) -> std::uint64_t { return applied == 0 ? 1 : 0; };
  services.apply_all_redactions = [&](engine::Document&) -> engine::Result<std::uint64_t> {
    ++applied;
    return 1;
  };
  auto result = batch_convert(nullptr, services, {s(dir.path() / "marked.pdf")}, "txt", std::nullopt);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->succeeded, 1u);
  EXPECT_EQ(applied, 1);

  // Now the mark stays pending and applying it fails, which must stop the export of this file.
  services.pending_redaction_count = [](const engine::Document&) -> std::uint64_t { return 1; };
  services.apply_all_redactions = [](engine::Document&) -> engine::Result<std::uint64_t> {
    return std::unexpected(engine::PdfError::io("disk full"));
  };
  auto refused = batch_convert(nullptr, services, {s(dir.path() / "marked.pdf")}, "txt", s(dir.path()));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->errors,
            std::vector<std::string>{"marked.pdf: Failed to apply pending redactions: I/O error: disk full"});
  // The first run already wrote marked.txt to this folder, so a second export would have been
  // named "marked (1).txt". Its absence shows that no text was written with the redactions
  // unapplied.
  EXPECT_FALSE(fs::exists(dir.path() / "marked (1).txt"));
}

// The front end decides by the code: an empty list is the caller's fault.
TEST(BatchConvert, AnEmptyListIsRefusedAsAnArgument) {
  auto empty = batch_convert(nullptr, AppServices{}, {}, "docx", std::nullopt);
  ASSERT_FALSE(empty);
  // The other tests of the empty list compare only the message; this one fixes the code as well.
  EXPECT_EQ(empty.error().code, ErrorCode::kInvalidArgument);
  EXPECT_EQ(empty.error().message, "No files selected");
}

}  // namespace
}  // namespace parvela::app
