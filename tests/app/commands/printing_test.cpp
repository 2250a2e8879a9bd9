// The print command's own work: the printer order, job.json byte for byte,
// the refusals that come before any folder exists, and the job folder that
// never outlives the job.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "app/commands/printing.h"
#include "engine/document/document.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace parvela::app {
namespace {

namespace fs = std::filesystem;

TEST(Printing, PrintersSortDefaultFirstThenByUpperCaseName) {
  std::vector<PrinterInfo> list = {{"beta", false}, {"Alpha", false}, {"Zeta", true}, {"alpha2", false},
                                   {"\xC3\xA9t\xC3\xA9", false}, {"ALPHA", false}};
  sort_printers(list);
  std::vector<std::string> names;
  for (const auto& p : list) names.push_back(p.name);
  // Equal keys keep their order; "ÉTÉ" sorts after ASCII by its bytes.
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "Alpha", "ALPHA", "alpha2", "beta", "\xC3\xA9t\xC3\xA9"}));
  EXPECT_EQ(to_json({{"a\"b", true}}), R"([{"name":"a\"b","is_default":true}])");
}

TEST(Printing, JobFileIsWrittenByteForByte) {
  PrintJobOptions options;
  options.printer = "Office \\ 2";
  options.copies = 0;
  options.grayscale = true;
  options.scale_mode = "fit";
  options.custom_scale = 100;
  options.duplex = true;
  options.flip_short_edge = false;
  options.orientation = "auto";
  const std::vector<PrintPageEntry> pages = {{"/tmp/j/0000.png", 612, 792}, {"/tmp/j/0002.png", 595.5, 842}};
  EXPECT_EQ(print_job_json(options, pages, kPrintDpi),
            "{\n"
            "  \"printer\": \"Office \\\\ 2\",\n"
            "  \"copies\": 1,\n"
            "  \"grayscale\": true,\n"
            "  \"duplex\": true,\n"
            "  \"flipShortEdge\": false,\n"
            "  \"orientation\": \"auto\",\n"
            "  \"scaleMode\": \"fit\",\n"
            "  \"customScale\": 100.0,\n"
            "  \"dpi\": 150.0,\n"
            "  \"pages\": [\n"
            "    {\n"
            "      \"file\": \"/tmp/j/0000.png\",\n"
            "      \"widthPt\": 612.0,\n"
            "      \"heightPt\": 792.0\n"
            "    },\n"
            "    {\n"
            "      \"file\": \"/tmp/j/0002.png\",\n"
            "      \"widthPt\": 595.5,\n"
            "      \"heightPt\": 842.0\n"
            "    }\n"
            "  ]\n"
            "}");
}

// The print step is handed the job as job.json says it: a number the file
// has as null leaves the job incomplete before any printer is asked.
TEST(Printing, NumbersTheJobFileCannotHoldLeaveTheJobIncomplete) {
  test::TempDir tmp("print-job-file");
  test::EnvGuard server("CUPS_SERVER", "127.0.0.1:9");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double custom_scale;
    double width_pt;
  };
  for (const auto& [custom_scale, width_pt] : {Case{nan, 612}, Case{100, inf}}) {
    PrintJobOptions options;
    options.printer = "Nowhere";
    options.custom_scale = custom_scale;
    const std::vector<PrintPageEntry> pages = {{tmp.path() / "0000.png", width_pt, 792}};
    auto run = run_print_job(options, pages, kPrintDpi);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message, "Print failed: The print job is incomplete.");
    const auto written = test::read_file(tmp.path() / "job.json");
    EXPECT_EQ(std::string(written.begin(), written.end()), print_job_json(options, pages, kPrintDpi));
  }
}

using Slot = Shared<std::optional<engine::Document>>;

Slot slot_with(int pages, std::optional<std::int32_t> permissions = std::nullopt) {
  const std::string text = test::simple_pdf(pages);
  auto doc = engine::Document::open(engine::ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_TRUE(doc.has_value());
  doc->permissions = permissions;
  return make_shared_locked<std::optional<engine::Document>>(std::move(*doc));
}

bool folder_is_empty(const fs::path& p) { return fs::is_empty(p); }

TEST(Printing, RefusalsComeBeforeAnyJobFolderAndFailuresLeaveNone) {
  test::TempDir tmp("print-jobs");
  test::EnvGuard tmpdir("TMPDIR", tmp.path().c_str());
  // Where Windows takes its temporary folder from.
  test::EnvGuard windows_tmp("TMP", tmp.path());
  // A CUPS server that is not there: the print step and the fallback fail.
  test::EnvGuard server("CUPS_SERVER", "127.0.0.1:9");
  PrintJobOptions options;
  options.printer = "Nowhere";
  options.scale_mode = "fit";
  options.orientation = "auto";

  EXPECT_EQ(print_worker(make_shared_locked<std::optional<engine::Document>>(), options).error().message, "No document open");
  options.page_indices = {0, 3};
  EXPECT_EQ(print_worker(slot_with(3), options).error().message, "Page 4 is out of range (1\u20133)");
  options.page_indices = {};
  // Print bit (4) clear.
  EXPECT_EQ(print_worker(slot_with(1, -8), options).error().message, "This document does not allow printing.");
  EXPECT_TRUE(folder_is_empty(tmp.path()));

  options.page_indices = {1};
  auto failed = print_worker(slot_with(2), options);
  ASSERT_FALSE(failed.has_value());
  // The code is the print system's: the IPP status client-error-not-found
  // (0x0406) of CUPS, or Windows' ERROR_INVALID_PRINTER_NAME.
  const int no_such_printer = test::running_on_linux() ? 1030 : 1801;
  EXPECT_EQ(failed.error().message,
            "Print failed: Printer 'Nowhere' is not available. (system fallback also failed: System printto failed "
            "(code " + std::to_string(no_such_printer) + "))");
  EXPECT_TRUE(folder_is_empty(tmp.path()));

  // Printing allowed, copying (0x10) not: no PDF of the chosen pages is made
  // for the fallback to hand to a printer that may write it to a file.
  auto no_copy = print_worker(slot_with(2, static_cast<std::int32_t>(0xFFFFFFFFu & ~0x10u)), options);
  ASSERT_FALSE(no_copy.has_value());
  EXPECT_EQ(no_copy.error().message,
            "Print failed: Printer 'Nowhere' is not available. (no system fallback: This document does not allow "
            "copying or extracting content.)");
  EXPECT_TRUE(folder_is_empty(tmp.path()));
}

}  // namespace
}  // namespace parvela::app
