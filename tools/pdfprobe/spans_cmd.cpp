// pdfprobe spans FILE PAGE [--lines|--blocks]: the text layer of one page
// (PAGE counts from 0) as the get_text_spans, get_text_lines or
// get_text_blocks command answers it, one JSON record a line.
// pdfprobe plaintext FILE [PAGE]: the plain text of one page, or without
// PAGE the text of the whole document with its page separators.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/commands/text.h"
#include "app/records/records.h"
#include "engine/text/page_spans.h"
#include "engine/text/plain_text.h"
#include "tools/pdfprobe/commands.h"

namespace {

namespace engine = parvela::engine;
namespace app = parvela::app;

bool read_index(std::string_view text, std::uint64_t& index) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
  return ec == std::errc{} && end == text.data() + text.size();
}

template <class Record>
int print_records(const std::vector<Record>& records) {
  for (const Record& r : records) {
    auto line = app::to_json(r);
    if (!line) {
      std::fprintf(stderr, "%s\n", line.error().display().c_str());
      return 1;
    }
    std::puts(line->c_str());
  }
  return 0;
}

template <class Record>
int print_listed(const engine::Result<std::vector<Record>>& records) {
  if (!records) return probe_fail(records.error());
  return print_records(*records);
}

}  // namespace

int probe_spans(int argc, char** argv) {
  const std::string_view mode = argc == 3 ? std::string_view(argv[2]) : std::string_view();
  std::uint64_t index = 0;
  if ((argc != 2 && argc != 3) || !read_index(argv[1], index) ||
      (argc == 3 && mode != "--lines" && mode != "--blocks")) {
    std::fputs("usage: pdfprobe spans FILE PAGE [--lines|--blocks]   (PAGE counts from 0)\n", stderr);
    return 2;
  }
  auto doc = probe_open(argv[0]);
  if (!doc) return probe_fail(doc.error());
  if (mode == "--lines") return print_listed(engine::page_text_lines(*doc, index));
  if (mode == "--blocks") return print_listed(engine::page_text_blocks(*doc, index));
  return print_listed(engine::page_text_spans(*doc, index));
}

int probe_plaintext(int argc, char** argv) {
  std::uint64_t index = 0;
  if ((argc != 1 && argc != 2) || (argc == 2 && !read_index(argv[1], index))) {
    std::fputs("usage: pdfprobe plaintext FILE [PAGE]   (PAGE counts from 0)\n", stderr);
    return 2;
  }
  auto doc = probe_open(argv[0]);
  if (!doc) return probe_fail(doc.error());
  std::string text;
  if (argc == 2) {
    auto page = engine::page_text(*doc, index);
    if (!page) return probe_fail(page.error());
    text = std::move(*page);
  } else {
    text = app::document_text(*doc);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
