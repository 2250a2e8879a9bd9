// The two print commands: the printer list, and print_pdf, which renders
// the chosen pages into a private job folder, describes them in job.json
// and hands the folder to the host's print step, falling back to sending
// the PDF of those pages as it is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/state.h"
#include "app/records/page_addition_records.h"
#include "app/runtime.h"

namespace parvela::app {

inline constexpr double kPrintDpi = 150;
inline constexpr std::string_view kPrintFolderPrefix = "tamsel_print_";

// Default first, then by the upper-cased names compared as UTF-8 bytes;
// ties keep their order.
void sort_printers(std::vector<PrinterInfo>& printers);
CommandResult<std::vector<PrinterInfo>> list_printers();

// One rendered page of a job.
struct PrintPageEntry {
  std::filesystem::path file;
  double width_pt = 0;
  double height_pt = 0;
};

// job.json: the options, the pages and the resolution, as two-space
// indented JSON.
std::string print_job_json(const PrintJobOptions& options, const std::vector<PrintPageEntry>& pages, double dpi);

// Writes job.json beside the first page and runs the print step on it.
CommandResult<void> run_print_job(const PrintJobOptions& options, const std::vector<PrintPageEntry>& pages,
                                  double dpi);
// Sends the PDF unchanged to the chosen printer.
CommandResult<void> print_with_shell_verb(const std::filesystem::path& pdf, const PrintJobOptions& options);

// The whole job on the calling thread; "printing" once the print queue has
// it. The job folder is removed before it returns, whatever the outcome.
CommandResult<std::string> print_worker(const Shared<std::optional<engine::Document>>& document,
                                        PrintJobOptions options);
CommandResult<std::string> print_pdf(AppState& state, Runtime& runtime, PrintJobOptions options);

}  // namespace parvela::app
