// pdfprobe optimize IN OUT [--dpi N] [--remove-metadata]: writes an
// optimised copy of IN to OUT the way the compress command does (pending
// redactions applied, then the optimiser, then an atomic write) and prints
// its report as JSON. Exit 1 when it fails, 2 on bad arguments.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/commands/optimize.h"
#include "app/commands/redaction.h"
#include "app/commands/state.h"
#include "tools/pdfprobe/commands.h"

namespace {

int optimize_usage() {
  std::fputs("usage: pdfprobe optimize IN OUT [--dpi N] [--remove-metadata]\n", stderr);
  return 2;
}

}  // namespace

int probe_optimize(int argc, char** argv) {
  if (argc < 2) return optimize_usage();
  std::optional<double> dpi;
  bool remove_metadata = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--remove-metadata") {
      remove_metadata = true;
    } else if (arg == "--dpi" && i + 1 < argc) {
      const std::string_view text = argv[++i];
      double value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc{} || end != text.data() + text.size()) return optimize_usage();
      dpi = value;
    } else {
      return optimize_usage();
    }
  }
  auto doc = probe_open(argv[0]);
  if (!doc) {
    std::fprintf(stderr, "%s\n", doc.error().display().c_str());
    return 1;
  }
  parvela::app::AppState state;
  parvela::app::install_redaction_services(state.services);
  *state.document->lock() = std::move(*doc);
  *state.file_path->lock() = argv[0];
  auto report = parvela::app::compress_pdf(state, argv[1], dpi, remove_metadata);
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().message.c_str());
    return 1;
  }
  std::puts(fmt::format("{{\"objects_removed\":{},\"streams_recompressed\":{},\"duplicates_merged\":{},"
                        "\"images_downsampled\":{},\"original_size\":{},\"optimized_size\":{}}}",
                        report->objects_removed, report->streams_recompressed, report->duplicates_merged,
                        report->images_downsampled, report->original_size, report->optimized_size)
                .c_str());
  return 0;
}
