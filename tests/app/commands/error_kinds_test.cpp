// The codes the command bodies answer with: a failure the engine or the
// system has sorted keeps its kind when the command puts its own words
// around it, a refused argument is "invalid_argument", a format this
// program does not handle "unsupported"; the texts stay as they were.

#include "app/commands/state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/commands/annotations.h"
#include "app/commands/convert_export.h"
#include "app/commands/convert_import.h"
#include "app/commands/ocr.h"
#include "app/commands/scan.h"
#include "app/commands/signature_images.h"
#include "app/commands/signing.h"
#include "app/commands/tabs.h"
#include "app/commands/text.h"
#include "app/commands/webpage_capture.h"
#include "app/records/records.h"
#include "platform/scanner.h"
#include "tests/app/commands/system_texts.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

// Drives command functions into failures and compares the code and the whole message of each
// error. A test prepares files or an open document, then passes a table of cases to expect_cases,
// which calls each closure in table order. The closures send their command's result through
// failure(), so a command that wrongly succeeds shows up as a mismatch. Cases of one test share
// its state and folder, so an earlier case must not disturb what a later one expects.
struct Case {
  std::string what;
  std::function<CommandError()> run;
  ErrorCode code;
  std::string text;
};

// The error of a result that must have failed.
template <class T>
CommandError failure(const CommandResult<T>& r) {
  // Reading the error of a result that holds a value is not allowed, so a success is turned into
  // an error of its own. No case expects kInternal, so it cannot pass unnoticed.
  if (r) return CommandError(ErrorCode::kInternal, "the command succeeded");
  return r.error();
}

// Uses EXPECT and not ASSERT, so one wrong case does not hide the ones after it; the trace names
// the case that failed.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandError e = c.run();
    // Compared by name, so that a mismatch prints readable words and not enum values.
    EXPECT_EQ(error_code_name(e.code), error_code_name(c.code));
    EXPECT_EQ(e.message, c.text);
  }
}

// Page index 0 is the only valid one in this document. The cases below use index 1 or 3 to go past
// the end.
void open_one_page(AppState& state) {
  auto doc = engine::Document::open(test::to_bytes(test::simple_pdf(1)));
  EXPECT_TRUE(doc.has_value());
  EXPECT_TRUE(install_document_tab(state, std::move(*doc), std::nullopt, std::nullopt).has_value());
}

// Needs no open document. The inputs cover a missing file, a refused type, a type without
// importer, unreadable text, a broken package, and a good note whose output folder does not exist.
TEST(CommandErrorKinds, ConvertingFiles) {
  test::TempDir dir("error-kinds-convert");
  const fs::path d = dir.path();
  test::write_file(d / "data.pdf", test::simple_pdf(1));
  test::write_file(d / "archive.zip", "PK");
  // The byte E9 is an accented e in Latin-1. In UTF-8 it starts a three-byte sequence, and the
  // newline after it is no continuation byte, so the text is invalid.
  test::write_file(d / "legacy.txt", std::string("caf\xe9\n"));
  // A .docx file is a ZIP archive. This text has no end-of-central-directory record, which is what
  // the expected message reports.
  test::write_file(d / "broken.docx", "this is no package");
  test::write_file(d / "note.txt", "a note\n");
  // The inner lambda copies both paths, because it runs later from the table, when the parameters
  // of this call are gone.
  const auto convert = [](fs::path in, std::optional<fs::path> out = std::nullopt) {
    return [in, out] {
      return failure(convert_file_to_pdf(in.string(), out ? std::optional(out->string()) : std::nullopt));
    };
  };
  expect_cases({
      {"missing input", convert(d / "missing.docx"), ErrorCode::kNotFound,
       "File not found: " + (d / "missing.docx").string()},
      {"already a PDF", convert(d / "data.pdf"), ErrorCode::kInvalidArgument, "The file is already a PDF."},
      {"no importer", convert(d / "archive.zip"), ErrorCode::kUnsupported,
       "Converting .zip files to PDF is not supported yet. Supported: docx, xlsx, pptx, png, jpg, txt, html, csv, "
       "rtf."},
      {"not UTF-8", convert(d / "legacy.txt"), ErrorCode::kUnsupported, "stream did not contain valid UTF-8"},
      {"damaged package", convert(d / "broken.docx"), ErrorCode::kDamaged,
       "DOCX conversion failed: ZIP: end of central directory not found"},
      {"output folder missing", convert(d / "note.txt", d / "gone" / "note.pdf"), ErrorCode::kNotFound,
       "Failed to save PDF: I/O error: " + system_texts::not_found(true)},
  });
}

// All cases work on the same one-page document. The page count mismatch text says "1 pages", so
// the failures before it must have left that document open and unchanged.
TEST(CommandErrorKinds, TheOpenDocument) {
  test::TempDir dir("error-kinds-document");
  const fs::path d = dir.path();
  AppState state;
  open_one_page(state);
  // Wrong only in its format; the page count is left at its default.
  ReviewPackage other_format;
  other_format.format = "other";
  ReviewPackage seven_pages;
  // Carries the accepted format, so that it gets past that check and is refused for 7 pages
  // against the document's 1.
  seven_pages.format = std::string(kReviewFormat);
  seven_pages.page_count = 7;
  test::write_file(d / "big.json", "{}");
  // One byte over the limit. Growing the file pads it with zero bytes, so nothing of that size has
  // to be built in memory.
  fs::resize_file(d / "big.json", kMaxReviewPackageBytes + 1);
  // The closures hold the state and the packages by reference, which works because expect_cases
  // runs them all before it returns.
  expect_cases({
      {"export into a missing folder",
       [&] { return failure(convert_document(state, ExportFormat::Text, (d / "gone" / "a.txt").string())); },
       ErrorCode::kNotFound, system_texts::not_found(true)},
      {"text over a folder", [&] { return failure(save_text_to_file(state, d.string())); }, ErrorCode::kIo,
       "Not a regular file"},
      {"tables of a page past the end",
       [&] { return failure(export_page_tables(state, 1, (d / "t.xlsx").string())); }, ErrorCode::kInvalidArgument,
       "Page index out of range"},
      {"blank search", [&] { return failure(search_text(state, " \n")); }, ErrorCode::kInvalidArgument,
       "Search query is empty"},
      {"link of another scheme", [&] { return failure(add_link(state, {0, 1, 1, 9, 9}, "ftp://host")); },
       ErrorCode::kInvalidArgument, std::string(kLinkSchemeRefused)},
      {"no such annotation", [&] { return failure(delete_annotation(state, 0, 999, 0)); },
       ErrorCode::kInvalidArgument, std::string(kAnnotationNotFound)},
      {"review format", [&] { return failure(import_review_package(state, other_format, std::nullopt, true)); },
       ErrorCode::kUnsupported, "Unsupported review format: other"},
      {"review of another page count",
       [&] { return failure(import_review_package(state, seven_pages, std::nullopt, true)); },
       ErrorCode::kInvalidArgument, "Page count mismatch: open document has 1 pages, review package expects 7."},
      {"review package too large",
       [&] { return failure(load_review_package(state, (d / "big.json").string(), std::nullopt, true)); },
       ErrorCode::kTooLarge, "The review package is larger than 16 MiB and was not read."},
      {"review package gone",
       [&] { return failure(load_review_package(state, (d / "gone.json").string(), std::nullopt, true)); },
       ErrorCode::kNotFound, "No such file or directory (os error 2)"},
      {"no images", [&] { return failure(import_scans_as_pdf(state, {}, std::nullopt)); },
       ErrorCode::kInvalidArgument, "No images selected"},
  });
}

TEST(CommandErrorKinds, FilesAndAddresses) {
  test::TempDir dir("error-kinds-files");
  const fs::path d = dir.path();
  // Starts empty and is only the target that install_signed_bytes needs; its case looks at the
  // error alone.
  std::optional<engine::Document> slot;
  // resize_file works on an existing file, so an empty one is created first.
  test::write_file(d / "huge.png", std::string_view(""));
  fs::resize_file(d / "huge.png", platform::kMaxScanFileBytes + 1);  // sparse: no disk is used
  const auto all = engine::ocr::OcrEnhanceOptions::all(true);
  // The argument of system_texts::not_found is true where the folder is missing and false where
  // only the file is, since some systems word the two differently. The id "../x" must be refused
  // as an argument; a not-found error would mean that it had been used as a path.
  expect_cases({
      {"scan image gone", [&] { return failure(load_scan_image((d / "gone.png").string(), all)); },
       ErrorCode::kNotFound, "Failed to read " + (d / "gone.png").string() + ": " + system_texts::not_found(false)},
      {"scan image in a missing folder",
       [&] { return failure(load_scan_image((d / "gone" / "x.png").string(), all)); }, ErrorCode::kNotFound,
       "Failed to read " + (d / "gone" / "x.png").string() + ": " + system_texts::not_found(true)},
      {"scan image too large", [&] { return failure(load_scan_image((d / "huge.png").string(), all)); },
       ErrorCode::kTooLarge, "Failed to read " + (d / "huge.png").string() + ": File too large"},
      {"signature image gone", [&] { return failure(load_signature_image(d, "gone")); }, ErrorCode::kNotFound,
       "Cannot read signature: I/O error: cannot open " + (d / "gone.png").string() + ": " +
           system_texts::not_found(false)},
      {"signature id naming another file", [&] { return failure(load_signature_image(d, "../x")); },
       ErrorCode::kInvalidArgument, "Invalid signature id"},
      {"no address", [] { return failure(capture_target("  ")); }, ErrorCode::kInvalidArgument,
       "Enter a webpage URL."},
      {"signed bytes that are no PDF", [&] { return failure(install_signed_bytes(slot, test::to_bytes("junk"))); },
       ErrorCode::kDamaged, "Invalid PDF header: expected %PDF-x.y"},
  });
}

// Stands in for an OCR service that refuses every page.
class RefusingOcr final : public engine::ocr::OcrEngine {
 public:
  // Ignores the page and the number, so the outcome depends on nothing but the command's handling
  // of a service error.
  engine::Result<std::vector<engine::ocr::OcrWord>> recognize(const engine::RenderedPage&, std::uint32_t) override {
    return std::unexpected(engine::PdfError::service("The service refused the page"));
  }
  std::vector<std::string> languages() const override { return {"eng"}; }
};

TEST(CommandErrorKinds, Recognition) {
  AppState state;
  open_one_page(state);
  // Only the first case is about this engine's answer: its service error must come out as kNetwork
  // with the text unchanged. The other two must be refused for their arguments, a page index of 3
  // and an empty file list.
  RefusingOcr ocr;
  expect_cases({
      {"service refusal", [&] { return failure(run_ocr_page_for_editing(state, ocr, 0)); }, ErrorCode::kNetwork,
       "The service refused the page"},
      {"page past the end", [&] { return failure(run_ocr_page_for_editing(state, ocr, 3)); },
       ErrorCode::kInvalidArgument, engine::PdfError::page_index(3, 1).display()},
      {"no files", [&] { return failure(run_batch_ocr(nullptr, ocr, {}, false, std::nullopt, true)); },
       ErrorCode::kInvalidArgument, "No files selected"},
  });
}

TEST(CommandErrorKinds, SigningWithAPfx) {
  // The helper reports the skip but cannot leave this function, hence the return.
  if (!test::programs_or_skip({"openssl"})) return;
  test::TempDir dir("error-kinds-pfx");
  const auto chain = test::make_cert_chain(dir.path(), "s", test::KeyKind::P256);
  // The bundle is sound and opens with "right", so the password is the only thing wrong in the
  // first case.
  const fs::path pfx = test::make_pfx(chain, dir.path() / "s.p12", "right");
  AppState state;
  open_one_page(state);
  // File and password are copied into the closure because it outlives this call. It is mutable so
  // that the command gets the copied password as a non-const string.
  const auto sign = [&](fs::path file, std::string password) {
    return [&state, file, password]() mutable { return failure(sign_with_pfx(state, file.string(), password, {})); };
  };
  // The second case gives the right password, which leaves the missing file as the only cause of
  // failure.
  expect_cases({
      {"wrong password", sign(pfx, "wrong"), ErrorCode::kPassword,
       "Cannot open PFX: wrong password or unsupported encryption."},
      {"no such file", sign(dir.path() / "gone.p12", "right"), ErrorCode::kNotFound,
       "Cannot read PFX file: I/O error: cannot open " + (dir.path() / "gone.p12").string() + ": " +
           system_texts::not_found(false)},
  });
}

}  // namespace
}  // namespace parvela::app
