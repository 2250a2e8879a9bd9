// pdfprobe export docx IN OUT
//   Exports with the options the convert commands pass (heading ratio 1.3,
//   pictures at 200 dpi, every switch on). On failure the engine's text
//   goes to stderr, the exit status is 1 and OUT is not written.
#include <cstdio>
#include <string_view>

#include "engine/convert/export/docx_export.h"
#include "engine/syntax/file_io.h"
#include "tools/pdfprobe/commands.h"

namespace engine = parvela::engine;
namespace convert = parvela::engine::convert;

int probe_export_docx(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: pdfprobe export docx IN OUT\n", stderr);
    return 2;
  }
  auto doc = probe_open(argv[0]);
  if (!doc) {
    std::fprintf(stderr, "%s\n", doc.error().display().c_str());
    return 1;
  }
  convert::DocxExportOptions options;
  options.heading_ratio = 1.3;
  options.image_dpi = 200.0;
  options.detect_headings = options.keep_font_names = true;
  options.render_sparse_pages = options.detect_ruled_tables = true;
  auto bytes = convert::pdf_to_docx(*doc, options);
  return probe_write(argv[1], bytes);
}
