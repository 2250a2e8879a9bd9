// pdfprobe export rtf|txt|md|json|csv|ofd IN OUT [--first N] [--last N]
//   Exports with the options the convert commands pass (Markdown headings
//   on with ratio 1.3, JSON positions, the table detection's defaults, OFD
//   pictures at 150 dpi); the page range counts from 0. On failure the
//   engine's text goes to stderr, the exit status is 1 and OUT is not
//   written.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "engine/convert/export/csv_export.h"
#include "engine/convert/export/json_export.h"
#include "engine/convert/export/ofd_export.h"
#include "engine/convert/export/rtf_export.h"
#include "engine/convert/export/text_export.h"
#include "engine/syntax/file_io.h"
#include "tools/pdfprobe/commands.h"

namespace engine = parvela::engine;
namespace convert = parvela::engine::convert;

namespace {

int text_formats_usage() {
  std::fputs("usage: pdfprobe export rtf|txt|md|json|csv|ofd IN OUT [--first N] [--last N]   (pages count from 0)\n",
             stderr);
  return 2;
}

// Succeeds only when the whole string is a decimal number that fits. from_chars skips no spaces
// and takes no sign for an unsigned type, so "", "-1" and "+2" fail, and the end check turns down
// "3x", where parsing stops after the 3.
bool parse_index(std::string_view text, std::size_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// An empty bound means its flag was not given; 0 is a real page index, so it cannot stand for
// "unset".
struct Range {
  std::optional<std::size_t> first;
  std::optional<std::size_t> last;
};

// Works for each options type that has first_page and last_page. The options come in by value, so
// a caller can pass a temporary or a struct it has already filled in.
template <class Options>
Options with_range(Options options, const Range& range) {
  options.first_page = range.first;
  options.last_page = range.last;
  return options;
}

// Gives the string exporters the same result type as the OFD one, so run_export can return either.
// An error passes through unchanged; the text is copied byte for byte.
engine::Result<engine::Bytes> as_bytes(engine::Result<std::string> text) {
  if (!text) return std::unexpected(text.error());
  return engine::Bytes(text->begin(), text->end());
}

engine::Result<engine::Bytes> run_export(std::string_view format, const engine::Document& doc, const Range& range) {
  if (format == "rtf") return as_bytes(convert::pdf_to_rtf(doc, with_range(convert::RtfExportOptions{}, range)));
  if (format == "txt") return as_bytes(convert::pdf_to_text(doc, with_range(convert::TextExportOptions{}, range)));
  if (format == "md") {
    convert::MarkdownExportOptions options;
    options.max_heading_length_ratio = 1.3;
    options.detect_headings = true;
    return as_bytes(convert::pdf_to_markdown(doc, with_range(options, range)));
  }
  if (format == "json") {
    convert::JsonExportOptions options;
    options.include_positions = true;
    return as_bytes(convert::pdf_to_json(doc, with_range(options, range)));
  }
  if (format == "csv") {
    convert::TableExportOptions options;
    options.column_tolerance = 5.0;
    options.row_tolerance = 3.0;
    options.detect_tables = true;
    return as_bytes(convert::pdf_to_csv(doc, with_range(options, range)));
  }
  // OFD has no test of its own: whatever matched no branch above ends here. A format added to
  // is_text_format_export therefore needs a branch in this function too, or it would be written as
  // OFD.
  convert::OfdExportOptions options;
  options.image_dpi = 150.0;
  return convert::pdf_to_ofd(doc, with_range(options, range));
}

}  // namespace

bool is_text_format_export(std::string_view format) {
  return format == "rtf" || format == "txt" || format == "md" || format == "json" || format == "csv" ||
         format == "ofd";
}

int probe_export_text_format(int argc, char** argv) {
  if (argc < 3 || !is_text_format_export(argv[0])) return text_formats_usage();
  Range range;
  for (int i = 3; i < argc; i += 2) {
    std::string_view flag = argv[i];
    std::size_t value = 0;
    // Flags come in pairs from index 3. With "txt a.pdf b.txt --first 2 --last", argc is 6: the
    // pair at 3 sets first to 2, then i is 5 and i + 1 reaches argc, so usage is printed before
    // the document is opened.
    if (i + 1 >= argc || !parse_index(argv[i + 1], value)) return text_formats_usage();
    if (flag == "--first")
      range.first = value;
    else if (flag == "--last")
      range.last = value;
    else
      return text_formats_usage();
  }
  auto doc = probe_open(argv[1]);
  if (!doc) return probe_fail(doc.error());
  auto bytes = run_export(argv[0], *doc, range);
  return probe_write(argv[2], bytes);
}
