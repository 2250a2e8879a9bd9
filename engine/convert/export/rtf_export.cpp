#include "engine/convert/export/rtf_export.h"

#include <algorithm>
#include <string_view>

#include "engine/content/interpreter.h"
#include "engine/convert/export/export_helpers.h"
#include "engine/convert/layout/text_flow.h"
#include "engine/document/document.h"

namespace parvela::engine::convert {
namespace {

constexpr std::string_view kEmptyDocument = "{\\rtf1\\ansi\\ansicpg1252\\deff0\n{\\fonttbl{\\f0 Helvetica;}}\n}";
// Font and colour numbers are the ones the run markup writes.
constexpr std::string_view kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\n"
    "{\\fonttbl{\\f0 Helvetica;}{\\f1 Times New Roman;}{\\f2 Courier New;}}\n"
    "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;\\red0\\green0\\blue255;\\red0\\green128\\blue0;}\n";

}  // namespace

Result<std::string> pdf_to_rtf(const Document& document, const RtfExportOptions& options) {
  const std::size_t count = document.page_count();
  if (count == 0) return std::string(kEmptyDocument);
  ExportPageRange range = export_page_range(count, options.first_page, options.last_page);
  std::string out(kHeader);
  if (!range.empty) {
    const auto fonts = std::make_shared<FontObjectCache>(document);
    for (std::size_t i = range.first; i <= range.last; ++i) {
      if (i != range.first) out += "\\page\n";
      PV_TRY(blocks, page_layout(document, i, fonts));
      // Each block of the page text is a paragraph, a group closed by its
      // own paragraph mark; its lines flow on, words as the page has them.
      for (const PageBlock& block : blocks) {
        out += '{';
        for (const PageRun& run : paragraph_runs(block)) out += rtf_run_text(as_text_run(run));
        out += "\\par}\n";
      }
    }
  }
  out += '}';
  return out;
}

}  // namespace parvela::engine::convert
