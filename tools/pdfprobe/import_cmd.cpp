// pdfprobe import docx|xlsx|text|image IN OUT.pdf
// pdfprobe import images IN... OUT.pdf
//   Builds a new PDF the way the file conversion does (text: 12 pt on
//   612 x 792 with 72 pt margins; pictures: one point per pixel) and saves
//   it. On failure the engine's error text goes to stderr and nothing is
//   written.
#include <cstdio>
#include <string_view>
#include <vector>

#include "engine/convert/import/docx_import.h"
#include "engine/convert/import/image_import.h"
#include "engine/convert/import/other_to_pdf.h"
#include "engine/convert/import/xlsx_import.h"
#include "engine/syntax/file_io.h"
#include "engine/document/writer.h"
#include "app/commands/convert_import.h"
#include "platform/system/files.h"
#include "tools/pdfprobe/commands.h"

namespace engine = parvela::engine;
namespace convert = parvela::engine::convert;

namespace {

engine::Result<engine::Document> convert_inputs(std::string_view kind, const std::vector<engine::Bytes>& inputs) {
  const engine::Bytes& first = inputs.front();
  if (kind == "docx") return convert::docx_to_pdf(first, parvela::app::import_font_source());
  if (kind == "xlsx") return convert::xlsx_to_pdf(first, parvela::app::import_font_source());
  if (kind == "image") return convert::image_to_pdf(first, convert::ImageToPdfOptions{});
  if (kind == "images") return convert::images_to_pdf(inputs, convert::ImageToPdfOptions{});
  std::string_view text(reinterpret_cast<const char*>(first.data()), first.size());
  return convert::text_to_pdf(text, convert::TextToPdfOptions{}, parvela::app::import_font_source());
}

}  // namespace

bool is_document_import(std::string_view kind) {
  return kind == "docx" || kind == "xlsx" || kind == "text" || kind == "image" || kind == "images";
}

int probe_import_document(int argc, char** argv) {
  const std::string_view kind = argv[0];
  if (argc < 3 || (kind != "images" && argc != 3)) {
    std::fputs("usage: pdfprobe import docx|xlsx|text|image IN OUT.pdf | pdfprobe import images IN... OUT.pdf\n",
               stderr);
    return 2;
  }
  std::vector<engine::Bytes> inputs;
  for (int i = 1; i + 1 < argc; ++i) {
    auto bytes = engine::read_file(parvela::platform::path_from_utf8(argv[i]));
    if (!bytes) return probe_fail(bytes.error());
    inputs.push_back(std::move(*bytes));
  }
  auto doc = convert_inputs(kind, inputs);
  if (!doc) return probe_fail(doc.error());
  auto out = engine::write(*doc, engine::default_write_options(*doc));
  return probe_write(argv[argc - 1], out);
}
