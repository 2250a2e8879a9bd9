// pdfprobe zip ARCHIVE [ENTRY]
//   Without ENTRY: one JSON line per central-directory entry, each entry
//   read in full (the first of a name, as lookups find it), with its
//   outcome; exit 1 when the archive cannot be opened or an entry not read.
//   With ENTRY: that entry's bytes on stdout.
// pdfprobe import csv|html|rtf|pptx IN OUT.pdf
//   Converts with the file-conversion page settings and saves OUT.pdf.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "engine/convert/package/ooxml.h"
#include "engine/convert/import/other_to_pdf.h"
#include "engine/convert/import/pptx_import.h"
#include "engine/syntax/file_io.h"
#include "engine/document/writer.h"
#include "app/commands/convert_import.h"
#include "platform/system/files.h"
#include "tools/pdfprobe/commands.h"

namespace engine = parvela::engine;
namespace convert = parvela::engine::convert;

namespace {

int usage_convert() {
  std::fputs("usage: pdfprobe zip ARCHIVE [ENTRY] | pdfprobe import csv|html|rtf|pptx IN OUT.pdf\n", stderr);
  return 2;
}

}  // namespace

int probe_zip(int argc, char** argv) {
  if (argc != 1 && argc != 2) return usage_convert();
  auto bytes = engine::read_file(parvela::platform::path_from_utf8(argv[0]));
  if (!bytes) return probe_fail(bytes.error());
  auto archive = convert::ZipArchive::open(*bytes);
  if (!archive) return probe_fail(archive.error());
  if (argc == 2) {
    auto data = archive->read_file(argv[1]);
    if (!data) return probe_fail(data.error());
    if (!data->empty() && std::fwrite(data->data(), 1, data->size(), stdout) != data->size()) return 1;
    return 0;
  }
  int status = 0;
  for (const convert::ZipEntry& e : archive->entries()) {
    auto data = archive->read_file(e.name);
    std::string outcome = data ? R"("ok":true)" : fmt::format(R"("ok":false,"error":{})", json_string(data.error().display()));
    if (!data) {
      std::fprintf(stderr, "%s\n", data.error().display().c_str());
      status = 1;
    }
    std::string line = fmt::format(
        R"({{"name":{},"method":{},"compressed_size":{},"uncompressed_size":{},"crc32":{},"local_header_offset":{},{}}})",
        json_string(e.name), e.method, e.compressed_size, e.uncompressed_size, e.crc32, e.local_header_offset, outcome);
    std::puts(line.c_str());
  }
  return status;
}

int probe_import(int argc, char** argv) {
  if (argc >= 1 && is_document_import(argv[0])) return probe_import_document(argc, argv);
  if (argc != 3) return usage_convert();
  std::string_view kind = argv[0];
  if (kind != "csv" && kind != "html" && kind != "rtf" && kind != "pptx") return usage_convert();
  auto bytes = engine::read_file(parvela::platform::path_from_utf8(argv[1]));
  if (!bytes) return probe_fail(bytes.error());
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const convert::TextPageOptions options;  // 12 pt, 612 x 792, margin 72, spacing 1.2
  const auto& fonts = parvela::app::import_font_source();
  auto doc = kind == "csv"    ? convert::csv_to_pdf(text, options, fonts)
             : kind == "html" ? convert::html_to_pdf(text, options, fonts)
             : kind == "rtf"  ? convert::rtf_to_pdf(text, options, fonts)
                              : convert::pptx_to_pdf(*bytes, options, fonts);
  if (!doc) return probe_fail(doc.error());
  auto out = engine::write(*doc, engine::default_write_options(*doc));
  return probe_write(argv[2], out);
}
