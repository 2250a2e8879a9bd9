// pdfprobe render FILE PAGE DPI OUT.png: renders one page (PAGE counts from
// 0) at DPI and writes it as PNG. Exit 1 with the engine's error text when
// the file cannot be opened or rendered; exit 2 on bad arguments.
#include "platform/system/files.h"
#include "tools/pdfprobe/commands.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "engine/document/document.h"
#include "engine/document/pdf_file.h"
#include "engine/syntax/file_io.h"
#include "engine/render/renderer.h"

namespace {

namespace engine = parvela::engine;

int render_usage() {
  std::fputs("usage: pdfprobe render FILE PAGE DPI OUT.png   (PAGE counts from 0)\n", stderr);
  return 2;
}

int render_fail(const engine::PdfError& error) {
  std::fprintf(stderr, "%s\n", error.display().c_str());
  return 1;
}

template <class T>
bool parse_whole(std::string_view text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

// argv: the arguments after "render".
int probe_render(int argc, char** argv) {
  if (argc != 4) return render_usage();
  std::uint64_t page = 0;
  double dpi = 0;
  if (!parse_whole(argv[1], page) || !parse_whole(argv[2], dpi) || !std::isfinite(dpi) || dpi <= 0) {
    return render_usage();
  }
  auto document = probe_open(argv[0]);
  if (!document) return render_fail(document.error());
  engine::RenderOptions options;
  options.dpi = dpi;
  auto png = engine::render_page_to_png(*document, page, options);
  if (!png) return render_fail(png.error());
  auto written = engine::write_file_atomic(parvela::platform::path_from_utf8(argv[3]), *png);
  if (!written) return render_fail(written.error());
  return 0;
}

// argv: the arguments after "first-page".
int probe_first_page(int argc, char** argv) {
  double dpi = 0;
  if (argc != 3 || !parse_whole(argv[1], dpi) || !std::isfinite(dpi) || dpi <= 0) {
    std::fputs("usage: pdfprobe first-page FILE DPI OUT.png\n", stderr);
    return 2;
  }
  auto file = engine::read_pdf_file_shared(parvela::platform::path_from_utf8(argv[0]));
  if (!file) return render_fail(file.error());
  engine::RenderOptions options;
  options.dpi = dpi;
  auto page = engine::open_and_render_first_page(file->bytes, options);
  if (!page) return render_fail(page.error());
  auto png = engine::png_from_rendered_image(*page);
  if (!png) return render_fail(png.error());
  auto written = engine::write_file_atomic(parvela::platform::path_from_utf8(argv[2]), *png);
  if (!written) return render_fail(written.error());
  return 0;
}
