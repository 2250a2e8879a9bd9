// The structured arguments of the commands that add content to many pages
// (watermark, header and footer) and of the print job; the printer list and
// the job file of printing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/json_value.h"

#include "app/records/json.h"

namespace parvela::app {

// One text watermark. Absent values take the command's defaults below.
struct WatermarkParams {
  static constexpr double kDefaultFontSize = 48.0;
  static constexpr double kDefaultRotation = -45.0;
  static constexpr double kDefaultOpacity = 0.3;
  static constexpr std::array<double, 3> kDefaultColor = {0.5, 0.5, 0.5};

  std::string text;
  std::optional<double> font_size;
  std::optional<double> rotation;
  std::optional<double> opacity;
  std::optional<std::array<double, 3>> color;
  std::optional<std::string> h_align;
  std::optional<std::string> v_align;
  std::optional<std::string> pages_type;
  std::optional<std::vector<std::uint64_t>> custom_pages;

  // The 0-based pages to mark, ascending. "custom" and "current" mark the
  // listed pages only: a list that names no page of the document (the front
  // end leaves out a typed range that selected nothing) marks no page.
  std::vector<std::uint64_t> selected_pages(std::uint64_t page_count) const;

  // The `params` argument of add_watermark.
  static json::Expected<WatermarkParams> decode_arg(std::string_view command, const json::Value& args);
};

struct HeaderFooterConfig {
  std::string header_left;
  std::string header_center;
  std::string header_right;
  std::string footer_left;
  std::string footer_center;
  std::string footer_right;
  double font_size = 0.0;
  std::string font_name;
  std::array<double, 3> color{};
  double margin_top = 0.0;
  double margin_bottom = 0.0;
  double margin_left = 0.0;
  double margin_right = 0.0;
  std::int64_t start_page_number = 0;
  std::string page_range;
  std::string custom_pages;

  // The 0-based pages that get headers and footers, ascending.
  std::vector<std::uint64_t> selected_pages(std::uint64_t page_count) const;
  // The standard font to draw with: `font_name` when it is one of the
  // twelve standard Latin fonts (exact case), else Helvetica.
  std::string_view font() const;

  // The `config` argument of add_header_footer.
  static json::Expected<HeaderFooterConfig> decode_arg(std::string_view command, const json::Value& args);
};

// Pages typed as "1,3-5": 1-based numbers and inclusive ranges, pieces that
// do not read or lie outside 1..page_count passed over. Gives 0-based
// indices, sorted, without repeats.
std::vector<std::uint64_t> parse_custom_pages(std::string_view text, std::uint64_t page_count);

struct PrintJobOptions {
  static constexpr std::uint16_t kMaxCopies = 99;

  std::string printer;
  std::uint16_t copies = 1;
  bool grayscale = false;
  std::vector<std::uint64_t> page_indices;
  std::string scale_mode;
  double custom_scale = 100.0;
  bool duplex = false;
  bool flip_short_edge = false;
  std::string orientation;

  // `copies` kept between 1 and kMaxCopies.
  std::uint16_t copies_to_print() const;

  // The `options` argument of print_pdf.
  static json::Expected<PrintJobOptions> decode_arg(std::string_view command, const json::Value& args);
};

struct PrinterInfo {
  std::string name;
  bool is_default = false;
  bool operator==(const PrinterInfo&) const = default;
};

// The answer of list_printers.
std::string to_json(const std::vector<PrinterInfo>& printers);

// job.json, what the print step is handed: the options, the resolution and
// the rendered pages.
struct PrintJobFilePage {
  std::string file;
  double width_pt = 0;
  double height_pt = 0;
};

struct PrintJobFile {
  std::string printer;
  std::uint64_t copies = 1;
  bool grayscale = false;
  bool duplex = false;
  bool flip_short_edge = false;
  std::string orientation;
  std::string scale_mode;
  double custom_scale = 100.0;
  double dpi = 0;
  std::vector<PrintJobFilePage> pages;
};

// Two-space indented, as the file has it.
std::string job_file_json(const PrintJobFile& job);

}  // namespace parvela::app
