// pdfprobe find FILE PAGE [--redact] [--] QUERY...: for each query, what the
// search command finds on one page (PAGE counts from 0), as one JSON line:
// the query, the number of hits and their boxes in page space. With
// --redact, the occurrences redact_all_matches marks instead, each as the
// boxes of its marks. The page is read once for all queries.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/redaction.h"
#include "app/commands/text.h"
#include "engine/text/plain_text.h"
#include "tools/pdfprobe/commands.h"

namespace {

namespace app = parvela::app;
namespace engine = parvela::engine;

int find_usage() {
  std::fputs("usage: pdfprobe find FILE PAGE [--redact] [--] QUERY...   (PAGE counts from 0)\n", stderr);
  return 2;
}

std::string box_json(double x1, double y1, double x2, double y2) {
  return fmt::format("[{:.2f},{:.2f},{:.2f},{:.2f}]", x1, y1, x2, y2);
}

}  // namespace

// argv: the arguments after "find".
int probe_find(int argc, char** argv) {
  if (argc < 3) return find_usage();
  std::uint64_t index = 0;
  const std::string_view page(argv[1]);
  auto [end, ec] = std::from_chars(page.data(), page.data() + page.size(), index);
  if (ec != std::errc{} || end != page.data() + page.size()) return find_usage();
  const bool redact = std::string_view(argv[2]) == "--redact";
  int first_query = redact ? 3 : 2;
  // "--" ends the options: the queries after it may start with dashes.
  if (first_query < argc && std::string_view(argv[first_query]) == "--") ++first_query;
  auto doc = probe_open(argv[0]);
  if (!doc) return probe_fail(doc.error());
  // Search reads the page as its plain text; a redaction every string of it.
  auto reading = engine::read_page(*doc, index, redact ? engine::PageReach::Everything : engine::PageReach::MediaBox);
  if (!reading) return probe_fail(reading.error());
  for (int i = first_query; i < argc; ++i) {
    const std::string key = app::fold_query(argv[i]);
    std::vector<std::string> boxes;
    if (key.empty()) {
    } else if (!redact) {
      for (const app::SearchHit& hit : app::search_page_reading(index, *reading, key)) {
        boxes.push_back(box_json(hit.x, hit.y, hit.x + hit.width, hit.y + hit.height));
      }
    } else {
      for (const auto& match : app::redaction_match_boxes(*reading, key)) {
        std::vector<std::string> marks;
        for (const auto& r : match) marks.push_back(box_json(r[0], r[1], r[2], r[3]));
        boxes.push_back(fmt::format("[{}]", fmt::join(marks, ",")));
      }
    }
    std::puts(fmt::format("{{\"query\":{},\"hits\":{},\"boxes\":[{}]}}", json_string(argv[i]), boxes.size(),
                          fmt::join(boxes, ","))
                  .c_str());
  }
  return 0;
}
