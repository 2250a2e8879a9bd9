/*
 * Runs the batch command line inside the test process and checks its status, its two output
 * streams and the files it leaves behind. batch() hands the command two temporary files as streams
 * and returns their text together with the status. The tests move from choosing the batch mode,
 * through refused command lines, to runs that write PNG files. The last two share a small PDF of
 * known page size, which lets the image size be worked out in advance.
 */
#include "app/host/batch_cli.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/commands/system_texts.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

// A missing status means the arguments did not ask for a batch run at all, which is different from
// a run that ended with 0.
struct BatchRun {
  std::optional<int> status;
  std::string out;
  std::string err;
};

// Going back to the start is required: the stream stands at its end after the writes, and C
// demands a repositioning call between writing and reading the same stream.
std::string drain(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

BatchRun batch(std::vector<std::string> args) {
  // The command expects a program name at index 0, as in argv, so the caller's first argument
  // lands at index 1.
  args.insert(args.begin(), "parvela");
  // tmpfile() removes the file when it is closed, so the deleter also cleans up.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), std::fclose);
  BatchRun r;
  r.status = run_batch_cli(args, out.get(), err.get());
  r.out = drain(out.get());
  r.err = drain(err.get());
  return r;
}

// One page of one square inch with a filled square on it.
std::string small_pdf() {
  test::PdfBuilder b;
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents 4 0 R >>");
  // The square runs from 18 to 54 points both ways, which leaves a margin of 18 on the 72 point
  // page.
  b.add_stream(4, "", "0 0 1 rg 18 18 36 36 re f");
  b.finish_table("/Root 1 0 R");
  return b.text();
}

TEST(BatchCli, OnlyTheFirstArgumentSelectsTheBatch) {
  // The switch is matched exactly and by letter case, and only in first place; "--batch-ocr" after
  // a file name selects nothing.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--BATCH-HELP"}, {"--Batch-Ocr", "a.pdf"}, {"a.pdf", "--batch-ocr"}, {"--combine", "a.pdf"}}) {
    const BatchRun r = batch(args);
    EXPECT_FALSE(r.status.has_value()) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.out + r.err, "");
  }
  // Help succeeds with status 0 but goes to the error stream, and whatever follows the switch is
  // ignored.
  for (const char* help : {"--batch-help", "--help-batch"}) {
    const BatchRun r = batch({help, "ignored"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kBatchUsage);
    EXPECT_EQ(r.out, "");
  }
}

TEST(BatchCli, BadCommandLinesFailWithOneLine) {
  test::TempDir dir("batch-args");
  const std::string pdf = (dir.path() / "a.pdf").string();
  test::write_file(pdf, small_pdf());
  const std::string missing = (dir.path() / "missing.pdf").string();
  // The wording for a missing file comes from the system, so it is looked up rather than written
  // out here.
  const std::string not_found = "batch-convert error: " + system_texts::not_found(false) + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Only a double dash marks a flag: "-v" is taken as a file name and is then not found. Format
  // names are matched by letter case, so "PNG" is refused while "png" works in the runs below.
  const std::vector<Case> cases = {
      {{"--batch-ocr"}, "batch-ocr error: No input PDFs specified.\n"},
      {{"--batch-ocr", "--out"}, "batch-ocr error: No input PDFs specified.\n"},
      {{"--batch-convert"}, "batch-convert error: No input files specified.\n"},
      // Flags are checked before any file is read.
      {{"--batch-ocr", "--verbose", missing}, "batch-ocr error: Unknown flag: --verbose\n"},
      {{"--batch-ocr", missing, "--"}, "batch-ocr error: Unknown flag: --\n"},
      {{"--batch-convert", "--out", dir.path().string(), pdf}, "batch-convert error: Unknown flag: --out\n"},
      {{"--batch-convert", "--editable", pdf}, "batch-convert error: Unknown flag: --editable\n"},
      {{"--batch-convert", "--to", "PNG", pdf}, "batch-convert error: Unsupported --to format: PNG\n"},
      {{"--batch-convert", "--to", "pdf", pdf}, "batch-convert error: Unsupported --to format: pdf\n"},
      // The target is judged once the first input is open.
      {{"--batch-convert", "--to", "PNG", missing}, not_found},
      {{"--batch-convert", "-v"}, not_found},
      {{"--batch-convert", dir.path().string()}, "batch-convert error: Not a regular file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const BatchRun r = batch(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // A default-built directory_iterator is the end position, so this says the folder still has an
  // entry, such as a.pdf.
  EXPECT_EQ(fs::directory_iterator(dir.path()) == fs::directory_iterator(), false);
  EXPECT_FALSE(fs::exists(dir.path() / "a.docx"));
  EXPECT_FALSE(fs::exists(dir.path() / "a.PNG"));
  EXPECT_FALSE(fs::exists(dir.path() / "a.pdf.pdf"));

  // A file that is no PDF reports the engine's text.
  const std::string text = (dir.path() / "notes.pdf").string();
  test::write_file(text, std::string_view("plain text\n"));
  const BatchRun r = batch({"--batch-convert", "--to", "png", text});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("batch-convert error: ")) << r.err;
  // The text must differ from the one for a missing file, which shows the file was found and its
  // content rejected.
  EXPECT_NE(r.err, not_found);
}

TEST(BatchCli, AFailureStopsTheBatchAndKeepsWhatWasWritten) {
  test::TempDir dir("batch-run");
  const fs::path first = dir.path() / "first.pdf";
  const fs::path third = dir.path() / "scan.final.pdf";
  const fs::path dotted = dir.path() / ".pdf";
  for (const fs::path& p : {first, third, dotted}) test::write_file(p, small_pdf());

  // The missing file stands in the middle, so one run shows both sides: the first PNG is written
  // and listed, and the third input is never converted.
  const BatchRun r = batch({"--batch-convert", "--to", "png", first.string(), (dir.path() / "gone.pdf").string(),
                       third.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, (dir.path() / "first.png").string() + "\n");
  EXPECT_EQ(r.err, "batch-convert error: " + system_texts::not_found(false) + "\n");
  EXPECT_TRUE(fs::exists(dir.path() / "first.png"));
  EXPECT_FALSE(fs::exists(dir.path() / "scan.final.png"));

  // The stem drops the last extension only; a name whose one dot leads
  // stays whole.
  const BatchRun ok = batch({"--batch-convert", "--to", "png", third.string(), dotted.string()});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, (dir.path() / "scan.final.png").string() + "\n" + (dir.path() / ".pdf.png").string() + "\n");
  const engine::Bytes png = test::read_file(dir.path() / "scan.final.png");
  // A PNG holds its width in bytes 16 to 19 and its height in bytes 20 to 23, high byte first. One
  // inch at 150 dpi gives 150 pixels, which fits in the last byte of each.
  ASSERT_GE(png.size(), 24u);
  // 72 pt at 150 dpi.
  EXPECT_EQ(png[19], 150);
  EXPECT_EQ(png[23], 150);

  // The output file is replaced whole; a folder in the way is a write failure
  // that leaves it standing.
  fs::remove(dir.path() / "first.png");
  // A folder under the output's name makes the write fail even for a user who may write anywhere,
  // unlike a read-only file.
  fs::create_directory(dir.path() / "first.png");
  const BatchRun blocked = batch({"--batch-convert", "--to", "png", first.string()});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_TRUE(blocked.err.starts_with("batch-convert error: ")) << blocked.err;
  EXPECT_TRUE(fs::is_directory(dir.path() / "first.png"));
  EXPECT_EQ(blocked.out, "");
}

}  // namespace
}  // namespace parvela::app
