// pdfprobe: an internal probe that makes engine results observable from the
// shell, for tests and benchmarks.
//
//   pdfprobe info FILE
//   pdfprobe save IN OUT
//
// Results go to stdout as JSON; errors print the engine's error text on
// stderr and exit 1. Exit 2 is a usage error.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/document.h"
#include "engine/file_io.h"

namespace {

using parvela::engine::Document;
using parvela::engine::PageBox;

int usage() {
  std::fputs(
      "usage: pdfprobe COMMAND ARGS...\n"
      "  info FILE    page count, version, encryption and page boxes as JSON\n"
      "  save IN OUT  open IN and save it to OUT\n",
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

std::string json_box(const PageBox& b) {
  return fmt::format("[{},{},{},{}]", json_number(b[0]), json_number(b[1]), json_number(b[2]), json_number(b[3]));
}

int fail(const parvela::engine::PdfError& error) {
  std::fprintf(stderr, "%s\n", error.display().c_str());
  return 1;
}

parvela::engine::Result<Document> open_file(const char* path) {
  auto bytes = parvela::engine::read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return Document::open(*bytes);
}

int save(const char* in, const char* out) {
  auto doc = open_file(in);
  if (!doc) return fail(doc.error());
  auto bytes = doc->save();
  if (!bytes) return fail(bytes.error());
  auto written = parvela::engine::write_file_atomic(out, *bytes);
  if (!written) return fail(written.error());
  return 0;
}

int info(const char* path) {
  auto doc = open_file(path);
  if (!doc) return fail(doc.error());
  std::string pages;
  std::size_t count = doc->page_count();
  for (std::size_t i = 0; i < count; ++i) {
    auto g = doc->page_geometry(i);
    if (!g) return fail(g.error());
    // Without a crop box the page shows its media box.
    const PageBox& crop = g->crop_box ? *g->crop_box : g->media_box;
    if (i) pages += ',';
    pages += fmt::format(R"({{"media_box":{},"crop_box":{},"rotation":{},"user_unit":{}}})", json_box(g->media_box),
                         json_box(crop), g->rotation(), json_number(g->user_unit));
  }
  std::string out = fmt::format(R"({{"page_count":{},"version":{},"encrypted":{},"pages":[{}]}})", count,
                                json_string(doc->version), doc->is_encrypted() ? "true" : "false", pages);
  std::puts(out.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string_view command = argv[1];
  if (command == "info" && argc == 3) return info(argv[2]);
  if (command == "save" && argc == 4) return save(argv[2], argv[3]);
  return usage();
}
