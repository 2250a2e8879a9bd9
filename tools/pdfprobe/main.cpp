// pdfprobe: an internal probe that makes engine results observable from the
// shell, for tests and benchmarks.
//
//   pdfprobe info [--password PW] FILE
//   pdfprobe save [--password PW] IN OUT
//   pdfprobe render [--password PW] FILE PAGE DPI OUT.png
//   pdfprobe first-page FILE DPI OUT.png
//   pdfprobe items [--password PW] FILE PAGE
//
// --password opens an encrypted file with that user or owner password;
// without it an encrypted file is opened with the empty password.
//
// Results go to stdout as JSON; errors print the engine's error text on
// stderr and exit 1. Exit 2 is a usage error.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/document/encryption.h"
#include "engine/document/pdf_file.h"
#include "engine/syntax/file_io.h"
#include "engine/content/interpreter.h"
#include "engine/render/renderer.h"
#include "platform/system/files.h"
#include "platform/system/utf8_main.h"
#include "tools/pdfprobe/commands.h"

// A JSON string literal: quotes, backslashes and control characters
// escaped; other bytes as they are.
std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      out += fmt::format("\\u{:04x}", b);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

int probe_fail(const parvela::engine::PdfError& error) {
  std::fprintf(stderr, "%s\n", error.display().c_str());
  return 1;
}

int probe_write(const char* path, const parvela::engine::Result<parvela::engine::Bytes>& bytes) {
  if (!bytes) return probe_fail(bytes.error());
  auto written = parvela::engine::write_file_atomic(parvela::platform::path_from_utf8(path), *bytes);
  if (!written) return probe_fail(written.error());
  return 0;
}

namespace {

using parvela::engine::Document;
using parvela::engine::PageBox;

int usage() {
  std::fputs(
      "usage: pdfprobe COMMAND ARGS...\n"
      "  info FILE    page count, version, encryption and page boxes as JSON\n"
      "  save IN OUT  open IN and save it to OUT\n"
      "  render FILE PAGE DPI OUT.png  render a page (0-based) to PNG\n"
      "  first-page FILE DPI OUT.png  render page 1 as the opening preview does, reading only what it needs\n"
      "  items FILE PAGE  one JSON line per content item of a page (0-based)\n"
      "  spans FILE PAGE [--lines|--blocks]  the page's text spans, lines or blocks as JSON lines\n"
      "  plaintext FILE [PAGE]  the plain text of a page, or of the whole document\n"
      "  find FILE PAGE [--redact] QUERY...  per query, the search hits (or the redaction marks) on a page\n"
      "  optimize IN OUT [--dpi N] [--remove-metadata]  write an optimised copy, print the report\n"
      "  zip ARCHIVE [ENTRY]  JSON line per entry, each read in full; or ENTRY's bytes\n"
      "  import csv|html|rtf|pptx IN OUT.pdf  convert a text file or presentation to a plain-text PDF\n"
      "  tables FILE PAGE  the page's table grid, then one JSON line per table cell\n"
      "  export xlsx FILE OUT.xlsx [--first N] [--last N]  write the spreadsheet export\n"
      "  import docx|xlsx|text|image IN OUT.pdf, import images IN... OUT.pdf  build a PDF from a file\n"
      "  export docx IN OUT  export a PDF to DOCX\n"
      "  export rtf|txt|md|json|csv|ofd IN OUT [--first N] [--last N]  export a PDF's text or tables\n"
      "  export html|pptx IN OUT  export a PDF to one HTML page or a presentation\n"
      "options: --password PW  open an encrypted file with this password\n",
      stderr);
  return 2;
}

// Integers without a fraction; other values in their shortest round-trip
// form. JSON has no NaN or infinity.
std::string json_number(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == std::trunc(v) && std::abs(v) < 9.0e15) return fmt::format("{}", static_cast<long long>(v));
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc{}) return "null";
  return std::string(buf, end);
}


std::string json_box(const PageBox& b) {
  return fmt::format("[{},{},{},{}]", json_number(b[0]), json_number(b[1]), json_number(b[2]), json_number(b[3]));
}

// Set by --password.
std::string g_password;
// Whether the file opened last was encrypted (it is decrypted in memory).
bool g_was_encrypted = false;

}  // namespace

parvela::engine::Result<Document> probe_open(const char* path) {
  auto file = parvela::engine::read_pdf_file_shared(parvela::platform::path_from_utf8(path));
  if (!file) return std::unexpected(file.error());
  auto doc = Document::open(*file);
  if (!doc) return doc;
  g_was_encrypted = doc->is_encrypted();
  if (g_was_encrypted) {
    // Decrypted in memory; `save` writes it encrypted again, as the
    // application does.
    auto decrypted = parvela::engine::decrypt_document(*doc, g_password);
    if (!decrypted) return std::unexpected(decrypted.error());
  }
  return doc;
}

namespace {

int save(const char* in, const char* out) {
  auto doc = probe_open(in);
  if (!doc) return probe_fail(doc.error());
  auto saved = parvela::engine::save_pdf_file(*doc, parvela::platform::path_from_utf8(out));
  return saved ? 0 : probe_fail(saved.error());
}

int items(const char* path, const char* page_text) {
  auto doc = probe_open(path);
  if (!doc) return probe_fail(doc.error());
  std::uint64_t index = 0;
  std::string_view text(page_text);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
  if (ec != std::errc() || end != text.data() + text.size()) return usage();
  const auto pages = doc->page_ids();
  if (index >= pages.size()) return probe_fail(parvela::engine::PdfError::page_index(index, pages.size()));
  const parvela::engine::Object& page = doc->object(pages[index]);
  const parvela::engine::Object* contents = page.dict_get("Contents");
  const parvela::engine::Bytes bytes =
      contents ? parvela::engine::content::page_content_bytes(*doc, *contents) : parvela::engine::Bytes{};
  parvela::engine::InterpreterContext context(&*doc, parvela::engine::page_resources(*doc, page));
  for (const auto& item : parvela::engine::interpret_with_default_state(context, bytes)) {
    std::puts(parvela::engine::item_to_json_line(item).c_str());
  }
  return 0;
}

// Written page by page, as the geometry of each page is worked out: the
// report of a large document is never whole in memory.
int info(const char* path) {
  auto doc = probe_open(path);
  if (!doc) return probe_fail(doc.error());
  const std::vector<parvela::engine::ObjectId> ids = doc->page_ids();
  fmt::print(R"({{"page_count":{},"version":{},"encrypted":{},"pages":[)", ids.size(), json_string(doc->version),
             g_was_encrypted ? "true" : "false");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const parvela::engine::PageGeometry g = parvela::engine::page_geometry_of(doc->object(ids[i]), *doc);
    // Without a crop box the page shows its media box.
    const PageBox& crop = g.crop_box ? *g.crop_box : g.media_box;
    fmt::print(R"({}{{"media_box":{},"crop_box":{},"rotation":{},"user_unit":{}}})", i ? "," : "",
               json_box(g.media_box), json_box(crop), g.rotation(), json_number(g.user_unit));
  }
  std::fputs("]}\n", stdout);
  return 0;
}

}  // namespace

namespace {

int pdfprobe_main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--password") {
      if (i + 1 >= argc) return usage();
      g_password = argv[++i];
      continue;
    }
    args.push_back(argv[i]);
  }
  if (args.size() < 2) return usage();
  std::string_view command = args[1];
  if (command == "info" && args.size() == 3) return info(args[2]);
  if (command == "save" && args.size() == 4) return save(args[2], args[3]);
  if (command == "items" && args.size() == 4) return items(args[2], args[3]);
  if (command == "first-page") return probe_first_page(static_cast<int>(args.size()) - 2, args.data() + 2);
  if (command == "render") return probe_render(static_cast<int>(args.size()) - 2, args.data() + 2);
  if (command == "text") return probe_text(static_cast<int>(args.size()) - 2, args.data() + 2);
  if (command == "image") return probe_image(static_cast<int>(args.size()) - 2, args.data() + 2);
  if (command == "spans") return probe_spans(static_cast<int>(args.size()) - 2, args.data() + 2);
  if (command == "plaintext") return probe_plaintext(static_cast<int>(args.size()) - 2, args.data() + 2);
  if (command == "find") return probe_find(static_cast<int>(args.size()) - 2, args.data() + 2);
  if (command == "optimize") return probe_optimize(static_cast<int>(args.size()) - 2, args.data() + 2);
  if (command == "zip") return probe_zip(static_cast<int>(args.size()) - 2, args.data() + 2);
  if (command == "import") return probe_import(static_cast<int>(args.size()) - 2, args.data() + 2);
  if (command == "tables") return probe_tables(static_cast<int>(args.size()) - 2, args.data() + 2);
  if (command == "export" && args.size() > 2 && std::string_view(args[2]) == "xlsx") return probe_export_xlsx(static_cast<int>(args.size()) - 2, args.data() + 2);
  if (command == "export" && args.size() > 2 && std::string_view(args[2]) == "docx") {
    return probe_export_docx(static_cast<int>(args.size()) - 3, args.data() + 3);
  }
  if (command == "export" && args.size() > 2 && is_text_format_export(args[2])) return probe_export_text_format(static_cast<int>(args.size()) - 2, args.data() + 2);
  if (command == "export" && args.size() > 2 && (std::string_view(args[2]) == "html" || std::string_view(args[2]) == "pptx"))
    return probe_export_html_pptx(args[2], static_cast<int>(args.size()) - 3, args.data() + 3);
  return usage();
}

}  // namespace

int main(int argc, char** argv) { return parvela::platform::utf8_main(argc, argv, pdfprobe_main); }
