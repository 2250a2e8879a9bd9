// Fuzzes the CSV, HTML and RTF imports. The first byte picks the format,
// the rest is the file's text. The extracted text must be valid input for
// the page layout, and the import must give a document or an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/convert/import/other_to_pdf.h"
#include "tests/fuzz/fuzz_main.h"

namespace {

int text_import_fuzz_one(const std::uint8_t* bytes, std::size_t size) {
  namespace convert = parvela::engine::convert;
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(bytes + 1), size - 1);
  // Small pages keep every run short while still paging.
  convert::TextPageOptions options;
  options.page_height = 200;
  switch (bytes[0] % 3) {
    case 0: {
      auto rows = convert::parse_csv(text);
      auto doc = convert::csv_to_pdf(text, options);
      if (rows.empty() == doc.has_value()) std::abort();
      break;
    }
    case 1:
      (void)convert::html_to_text(text);
      if (!convert::html_to_pdf(text, options)) std::abort();
      break;
    default:
      (void)convert::rtf_to_text(text);
      if (!convert::rtf_to_pdf(text, options)) std::abort();
      break;
  }
  return 0;
}

}  // namespace

PARVELA_FUZZ_MAIN(text_import_fuzz_one)
