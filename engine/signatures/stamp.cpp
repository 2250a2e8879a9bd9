#include "engine/signatures/stamp.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "engine/document/content.h"

namespace parvela::engine::signatures {

std::string shortest_decimal(double value) {
  // Content streams have no exponent form; a value that is not a number
  // would make the stream unreadable, so it is drawn at 0.
  if (!std::isfinite(value)) return "0";
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  std::string text(buffer, end);
  if (text == "-0") text = "0";
  return text;
}

std::string stamp_frame_content(const StampSpec& spec) {
  const std::string rect = fmt::format("{} {} {} {} re\n", shortest_decimal(spec.x), shortest_decimal(spec.y),
                                       shortest_decimal(spec.width), shortest_decimal(spec.height));
  return "q\n0.85 0.85 0.95 rg\n" + rect + "f\n0.2 0.2 0.5 RG\n1 w\n" + rect + "S\nQ\n";
}

double stamp_font_size(double height) { return std::clamp(height * 0.25, 6.0, 14.0); }

Result<void> add_signature_stamp(Document& doc, std::size_t page_index, const StampSpec& spec) {
  const std::vector<ObjectId> pages = doc.page_ids();
  if (page_index >= pages.size()) return std::unexpected(PdfError::page_index(page_index, pages.size()));
  const ObjectId page = pages[page_index];
  const std::string frame = stamp_frame_content(spec);
  const auto* data = reinterpret_cast<const std::uint8_t*>(frame.data());
  PV_CHECK(doc.append_page_content(page.id, page.gen, ByteSpan(data, frame.size())));
  TextBlockSpec text;
  text.text = fmt::format("Digitally signed by: {}\nReason: {}", spec.name, spec.reason);
  text.font_size = stamp_font_size(spec.height);
  text.color = {0.1, 0.1, 0.4};
  text.line_height = 1.2;
  text.font = StandardFont::Helvetica;
  text.x = spec.x + 4;
  text.y = spec.y + spec.height - text.font_size - 4;
  text.max_width = spec.width - 8;
  return doc.add_text_block(page_index, text);
}

}  // namespace parvela::engine::signatures
