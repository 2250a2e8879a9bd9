// pdfprobe export html|pptx IN OUT
//   Exports with the options the convert commands pass (the default HTML
//   options; slides of 10 by 7.5 inches). On failure the engine's text goes
//   to stderr, the exit status is 1 and OUT is not written.
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/convert/export/html_export.h"
#include "engine/convert/export/pptx_export.h"
#include "engine/syntax/file_io.h"
#include "tools/pdfprobe/commands.h"

namespace engine = parvela::engine;
namespace convert = parvela::engine::convert;

int probe_export_html_pptx(std::string_view kind, int argc, char** argv) {
  // `kind` is "html" or "pptx": main picks this command only for those.
  if (argc != 2) {
    std::fputs("usage: pdfprobe export html|pptx IN OUT\n", stderr);
    return 2;
  }
  auto doc = probe_open(argv[0]);
  if (!doc) {
    std::fprintf(stderr, "%s\n", doc.error().display().c_str());
    return 1;
  }
  engine::Result<engine::Bytes> bytes;
  if (kind == "html") {
    auto html = convert::to_html(*doc, convert::HtmlExportOptions{});
    if (html) {
      bytes = engine::Bytes(html->begin(), html->end());
    } else {
      bytes = std::unexpected(html.error());
    }
  } else {
    bytes = convert::to_pptx(*doc, convert::kDefaultSlideWidthEmu, convert::kDefaultSlideHeightEmu);
  }
  return probe_write(argv[1], bytes);
}
