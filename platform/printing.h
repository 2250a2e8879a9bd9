// The print queue of the host: the CUPS destinations, and the print step
// that turns a job folder (page images and job.json) into one PDF of
// sheets laid out like the print dialog promised and hands it to CUPS.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace parvela::platform {

struct PrintDestination {
  std::string name;
  bool is_default = false;
};

// The CUPS destinations (instances left out) in the order CUPS gives them;
// on failure CUPS's reason, kSchedulerNotRunning when it cannot be reached.
inline constexpr std::string_view kSchedulerNotRunning = "Scheduler is not running.";
std::expected<std::vector<PrintDestination>, std::string> list_print_destinations();

// The unprintable border the print step keeps on every side of the sheet.
inline constexpr double kPrintMarginPoints = 72;
// Letter, used when the queue does not say what its default paper is.
inline constexpr double kFallbackMediaWidth = 612;
inline constexpr double kFallbackMediaHeight = 792;
// The job and page files the print step reads at most.
inline constexpr std::uintmax_t kMaxJobFileBytes = 16u << 20;
inline constexpr std::uintmax_t kMaxPageImageBytes = 256u << 20;

// The page of paper one image goes onto, in points, bottom-left origin.
struct SheetLayout {
  bool landscape = false;
  double sheet_width = 0;
  double sheet_height = 0;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// "landscape" and "portrait" (any case) decide; otherwise a page wider than
// high goes landscape.
bool print_landscape(double page_width, double page_height, std::string_view orientation);

// Lays a page of `page_width` x `page_height` points onto the portrait
// media, turned by the orientation rule: "fit" scales to the area inside
// the margins (up or down), "shrink" only down, "custom" by `custom_scale`
// percent (100 when not above 0), anything else at natural size; the
// result is centred in that area.
SheetLayout layout_print_page(double page_width, double page_height, double media_width, double media_height,
                              std::string_view orientation, std::string_view scale_mode, double custom_scale);

// Every pixel of 8-bit RGB samples becomes 0.299 R + 0.587 G + 0.114 B in
// all three channels.
void apply_gray_matrix(std::vector<std::uint8_t>& rgb);

// One page image of a print job and the size of the page it shows, in
// points.
struct PrintJobPage {
  std::filesystem::path file;
  double width = 0;
  double height = 0;
};

// What the job file (job.json in the job folder) asks for.
struct PrintJob {
  std::string printer;
  int copies = 1;
  bool grayscale = false;
  bool duplex = false;
  bool flip_short_edge = false;
  std::string orientation;
  std::string scale_mode;
  double custom_scale = 100;
  std::vector<PrintJobPage> pages;
};

// The whole of a file that is at most `limit` bytes long; the error names
// the file by its name alone.
std::expected<std::string, std::string> read_limited(const std::filesystem::path& path, std::uintmax_t limit);

// Runs `job`, whose sheets are written into `folder` (the job folder). The
// error text is what the user sees after "Print failed: ", for example
// "Printer 'name' is not available.".
std::expected<void, std::string> run_print_job(const PrintJob& job, const std::filesystem::path& folder);

// Hands `pdf` to the listed printer as it is, titled "Parvela". Fails with
// "System printto failed (code N)", N the IPP status.
std::expected<void, std::string> print_file_unchanged(const std::filesystem::path& pdf, std::string_view printer);

}  // namespace parvela::platform
