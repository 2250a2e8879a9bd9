/*
 * Runs convert_file_to_pdf on small files in temporary folders and checks both its answer and what
 * lies on disk afterwards. Successful output is opened again to count its pages. The refusal and
 * failed-write tests count directory entries at the end, so a stray output or temporary file makes
 * them fail.
 */
#include "app/commands/convert_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

// A file that does not open as a PDF counts as 0 pages, so expecting 1 page also checks that the
// output can be parsed.
std::size_t pages_of(const fs::path& path) {
  auto doc = engine::Document::open(test::read_file(path));
  return doc ? doc->page_count() : 0;
}

TEST(ConvertFileToPdf, ChoosesTheImporterByExtensionAndNumbersTakenNames) {
  test::TempDir dir("convert-names");
  test::write_file(dir.path() / "notes.LOG", "first line\nsecond line\n");
  test::write_file(dir.path() / "page.htm", "<html><body><p>Hello &amp; welcome</p></body></html>");
  test::write_file(dir.path() / "data.csv", "a,b\n1,2\n");

  // The upper-case .LOG is matched without regard to case and read as text. With no output given,
  // the PDF lands beside its source with the extension replaced.
  auto first = convert_file_to_pdf((dir.path() / "notes.LOG").string(), std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, (dir.path() / "notes.pdf").string());
  // A folder at the next name counts as taken too.
  fs::create_directory(dir.path() / "notes (1).pdf");
  // The first run took notes.pdf and the folder holds notes (1).pdf, so the search for a free name
  // goes on to 2.
  auto second = convert_file_to_pdf((dir.path() / "notes.LOG").string(), std::nullopt);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, (dir.path() / "notes (2).pdf").string());
  EXPECT_EQ(pages_of(*second), 1u);

  for (const char* name : {"page.htm", "data.csv"}) {
    auto done = convert_file_to_pdf((dir.path() / name).string(), std::nullopt);
    ASSERT_TRUE(done) << name << ": " << done.error().message;
    EXPECT_EQ(pages_of(*done), 1u) << name;
  }
  // An explicit output is used as given, whatever its extension, and an
  // existing file there is replaced.
  test::write_file(dir.path() / "out.bin", "old");
  auto explicit_out = convert_file_to_pdf((dir.path() / "data.csv").string(), (dir.path() / "out.bin").string());
  ASSERT_TRUE(explicit_out) << explicit_out.error().message;
  EXPECT_EQ(pages_of(dir.path() / "out.bin"), 1u);
}

TEST(ConvertFileToPdf, RefusalsWriteNothing) {
  test::TempDir dir("convert-refusals");
  test::write_file(dir.path() / "data.pdf", test::simple_pdf(1));
  test::write_file(dir.path() / "archive.zip", "PK");
  test::write_file(dir.path() / "README", "text");
  // The byte E9 opens a three-byte sequence in UTF-8, but a space follows it, so the text is
  // invalid and is refused instead of being read in another encoding.
  test::write_file(dir.path() / "legacy.txt", std::string("caf\xe9 au lait\n"));
  struct Case {
    std::string input;
    std::optional<std::string> output;
    std::string error;
  };
  const std::string unsupported_tail =
      " files to PDF is not supported yet. Supported: docx, xlsx, pptx, png, jpg, txt, html, csv, rtf.";
  // A PDF is refused even when an output is named. README has no extension, so its message shows a
  // bare dot, and missing.docx has a supported extension, so its absence is what gets reported.
  const Case cases[] = {
      {"data.pdf", std::nullopt, "The file is already a PDF."},
      {"data.pdf", "x.pdf", "The file is already a PDF."},
      {"archive.zip", std::nullopt, "Converting .zip" + unsupported_tail},
      {"README", std::nullopt, "Converting ." + unsupported_tail},
      {"legacy.txt", std::nullopt, "stream did not contain valid UTF-8"},
      {"missing.docx", std::nullopt, "File not found: " + (dir.path() / "missing.docx").string()},
  };
  for (const Case& c : cases) {
    std::optional<std::string> out;
    if (c.output) out = (dir.path() / *c.output).string();
    auto done = convert_file_to_pdf((dir.path() / c.input).string(), out);
    ASSERT_FALSE(done) << c.input;
    EXPECT_EQ(done.error().message, c.error) << c.input;
  }
  // The four entries are the inputs written above; neither x.pdf nor any numbered or temporary
  // file may join them.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 4u) << "a refused conversion wrote a file";
}

TEST(ConvertFileToPdf, AFailedWriteKeepsTheExistingFile) {
  if (!test::linux_only_or_skip("a cap on the size of a process's files (rlimit)")) return;
  test::TempDir dir("convert-failed-write");
  // Source and old PDF must both be written before the cap is set, as the source alone is far
  // beyond 64 bytes.
  const std::string text(20000, 'x');
  test::write_file(dir.path() / "long.txt", text);
  test::write_file(dir.path() / "long.pdf", "the old file");
  // Files may not grow beyond 64 bytes for this step: the new PDF cannot be
  // written, whoever runs the test.
  test::FileSizeCap cap(64);
  ASSERT_TRUE(cap.ok());
  auto done = convert_file_to_pdf((dir.path() / "long.txt").string(), (dir.path() / "long.pdf").string());
  // The cap is lifted before the checks, so nothing they write is bound by it.
  cap.lift();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().message.starts_with("Failed to save PDF: I/O error: ")) << done.error().message;
  EXPECT_EQ(test::read_file(dir.path() / "long.pdf"), test::to_bytes("the old file"));
  // Just long.txt and long.pdf may remain; a third entry would be a partly written file that was
  // not removed.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2u) << "the temporary file stayed behind";
}

}  // namespace
}  // namespace parvela::app
