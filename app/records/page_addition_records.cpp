/*
 * Describes the records of the watermark, header and footer and print commands as JSON, and works
 * out from them what the commands need: page indices, a font name, a copy count. The PV_RECORD
 * descriptions come first, since decoding, writing and the instantiations further down rest on
 * them. Both selected_pages methods return ascending 0-based indices without repeats, built by the
 * small helpers in the unnamed namespace. Typed page text goes through parse_custom_pages, which
 * drops what it cannot read instead of failing.
 */
#include "app/records/page_addition_records.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "app/records/json_record.h"
#include "app/records/record_name.h"
#include "engine/syntax/strings.h"

namespace parvela::app::json {

// The keys here are snake_case, while the header and footer and the print options use camelCase.
// Renaming a member leaves the JSON alone; changing a string does not.
PV_RECORD(WatermarkParams, field("text", &WatermarkParams::text), field("font_size", &WatermarkParams::font_size),
          field("rotation", &WatermarkParams::rotation), field("opacity", &WatermarkParams::opacity),
          field("color", &WatermarkParams::color), field("h_align", &WatermarkParams::h_align),
          field("v_align", &WatermarkParams::v_align), field("pages_type", &WatermarkParams::pages_type),
          field("custom_pages", &WatermarkParams::custom_pages));

PV_RECORD(HeaderFooterConfig, field("headerLeft", &HeaderFooterConfig::header_left),
          field("headerCenter", &HeaderFooterConfig::header_center),
          field("headerRight", &HeaderFooterConfig::header_right),
          field("footerLeft", &HeaderFooterConfig::footer_left),
          field("footerCenter", &HeaderFooterConfig::footer_center),
          field("footerRight", &HeaderFooterConfig::footer_right), field("fontSize", &HeaderFooterConfig::font_size),
          field("fontName", &HeaderFooterConfig::font_name), field("color", &HeaderFooterConfig::color),
          field("marginTop", &HeaderFooterConfig::margin_top),
          field("marginBottom", &HeaderFooterConfig::margin_bottom),
          field("marginLeft", &HeaderFooterConfig::margin_left),
          field("marginRight", &HeaderFooterConfig::margin_right),
          field("startPageNumber", &HeaderFooterConfig::start_page_number),
          field("pageRange", &HeaderFooterConfig::page_range),
          field("customPages", &HeaderFooterConfig::custom_pages));

PV_RECORD(PrintJobOptions, field("printer", &PrintJobOptions::printer), field("copies", &PrintJobOptions::copies),
          field("grayscale", &PrintJobOptions::grayscale), field("pageIndices", &PrintJobOptions::page_indices),
          field("scaleMode", &PrintJobOptions::scale_mode), field("customScale", &PrintJobOptions::custom_scale),
          field("duplex", &PrintJobOptions::duplex), field("flipShortEdge", &PrintJobOptions::flip_short_edge),
          field("orientation", &PrintJobOptions::orientation));

PV_RECORD(PrinterInfo, field("name", &PrinterInfo::name), field("is_default", &PrinterInfo::is_default));

PV_RECORD(PrintJobFilePage, field("file", &PrintJobFilePage::file), field("widthPt", &PrintJobFilePage::width_pt),
          field("heightPt", &PrintJobFilePage::height_pt));

PV_RECORD(PrintJobFile, field("printer", &PrintJobFile::printer), field("copies", &PrintJobFile::copies),
          field("grayscale", &PrintJobFile::grayscale), field("duplex", &PrintJobFile::duplex),
          field("flipShortEdge", &PrintJobFile::flip_short_edge), field("orientation", &PrintJobFile::orientation),
          field("scaleMode", &PrintJobFile::scale_mode), field("customScale", &PrintJobFile::custom_scale),
          field("dpi", &PrintJobFile::dpi), field("pages", &PrintJobFile::pages));

}  // namespace parvela::app::json

namespace parvela::app {

namespace {

// The first entry is the fallback of HeaderFooterConfig::font(), so Helvetica has to stay in
// front.
constexpr std::array<std::string_view, 12> kStandardFonts = {
    "Helvetica",     "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman",   "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Courier",       "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique"};

// An unsigned decimal number, a leading "+" allowed, nothing else.
std::optional<std::uint64_t> read_page_number(std::string_view s) {
  // std::from_chars takes no plus sign, so one is removed by hand; a second one, as in "++3",
  // still makes the number unreadable.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // The end check turns away trailing text such as "12a", and a number too large for 64 bits comes
  // back as an error code, so neither is cut down to a wrong page.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::uint64_t> every_page(std::uint64_t page_count) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 0; i < page_count; ++i) out.push_back(i);
  return out;
}

// Odd page numbers (1, 3, …) are the even 0-based indices.
std::vector<std::uint64_t> alternate_pages(std::uint64_t page_count, bool odd_numbers) {
  std::vector<std::uint64_t> out;
  // With 5 pages, odd numbers give 0, 2, 4 (pages 1, 3, 5) and even numbers give 1, 3. A one-page
  // document has no even page, so the result is empty.
  for (std::uint64_t i = odd_numbers ? 0 : 1; i < page_count; i += 2) out.push_back(i);
  return out;
}

void sort_unique(std::vector<std::uint64_t>& pages) {
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
}

}  // namespace

std::vector<std::uint64_t> WatermarkParams::selected_pages(std::uint64_t page_count) const {
  // An absent pages_type becomes an empty view, which matches none of the names and so selects the
  // whole document, as an unknown word does.
  const std::string_view type = pages_type ? std::string_view(*pages_type) : std::string_view{};
  if (type == "odd" || type == "even") return alternate_pages(page_count, type == "odd");
  if (type != "custom" && type != "current") return every_page(page_count);
  std::vector<std::uint64_t> out;
  if (custom_pages) {
    for (std::uint64_t i : *custom_pages) {
      // These indices are 0-based already, unlike the typed numbers of parse_custom_pages; with 3
      // pages, 2 is kept and 3 dropped.
      if (i < page_count) out.push_back(i);
    }
  }
  sort_unique(out);
  return out;
}

// The watermark and the header and footer are arguments of the command table.
PV_NAMED_RECORD(WatermarkParams);
PV_NAMED_RECORD(HeaderFooterConfig);

json::Expected<WatermarkParams> WatermarkParams::decode_arg(std::string_view command, const json::Value& args) {
  return json::decode_arg<WatermarkParams>(command, "params", args);
}

// With 6 pages, "5-9, 2,2,x" gives 4 and 5 from the range cut off at page 6, 1 twice, and nothing
// for x; after sorting that is 1, 4, 5.
std::vector<std::uint64_t> parse_custom_pages(std::string_view text, std::uint64_t page_count) {
  std::vector<std::uint64_t> out;
  auto take = [&](std::uint64_t n) {
    // The test for 1 keeps page 0 from wrapping to a huge index in n - 1.
    if (n >= 1 && n <= page_count) out.push_back(n - 1);
  };
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = engine::trim_ascii_space(text.substr(0, comma));
    if (!piece.empty()) {
      // One hyphen means a range, none a single number; "1-2-3" has two and is passed over. "-5"
      // counts as a range without a first number and is dropped as well.
      const std::size_t hyphens = static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '-'));
      if (hyphens == 1) {
        const std::size_t dash = piece.find('-');
        auto first = read_page_number(engine::trim_ascii_space(piece.substr(0, dash)));
        auto last = read_page_number(engine::trim_ascii_space(piece.substr(dash + 1)));
        // A reversed range such as 5-3 selects nothing; it is not turned round.
        if (first && last && *last >= *first) {
          // Only the numbers inside the document are visited, so a range
          // like 1-99999999999 costs nothing.
          const std::uint64_t from = std::max<std::uint64_t>(*first, 1);
          const std::uint64_t to = std::min(*last, page_count);
          for (std::uint64_t n = from; n <= to; ++n) take(n);
        }
      } else if (hyphens == 0) {
        if (auto n = read_page_number(piece)) take(*n);
      }
    }
    // Leaving here matters: npos + 1 is 0, so the prefix removal would take nothing off and the
    // loop would not end.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  sort_unique(out);
  return out;
}

std::vector<std::uint64_t> HeaderFooterConfig::selected_pages(std::uint64_t page_count) const {
  if (page_range == "odd" || page_range == "even") return alternate_pages(page_count, page_range == "odd");
  if (page_range == "custom") return parse_custom_pages(custom_pages, page_count);
  return every_page(page_count);
}

// The view returned points into the table and not at font_name, so it stays valid after the config
// is gone.
std::string_view HeaderFooterConfig::font() const {
  for (std::string_view name : kStandardFonts) {
    if (name == font_name) return name;
  }
  return kStandardFonts[0];
}

json::Expected<HeaderFooterConfig> HeaderFooterConfig::decode_arg(std::string_view command, const json::Value& args) {
  return json::decode_arg<HeaderFooterConfig>(command, "config", args);
}

std::uint16_t PrintJobOptions::copies_to_print() const { return std::clamp<std::uint16_t>(copies, 1, kMaxCopies); }

json::Expected<PrintJobOptions> PrintJobOptions::decode_arg(std::string_view command, const json::Value& args) {
  return json::decode_arg<PrintJobOptions>(command, "options", args);
}

PV_NAMED_RECORD(PrintJobOptions);
PV_NAMED_RECORD(PrinterInfo);

// Both records are two levels deep at most, which the writer always takes.
std::string to_json(const std::vector<PrinterInfo>& printers) { return json::write(printers).value_or("[]"); }

std::string job_file_json(const PrintJobFile& job) { return json::write(job, json::Style::Pretty).value_or("{}"); }

}  // namespace parvela::app
