/*
 * Paints a signer label straight into a page's content, creating no signature field. The frame is
 * appended first and the text block after it, since later content covers earlier content.
 */
#include "engine/signatures/stamp.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/document/content.h"
#include "engine/syntax/content_writer.h"

namespace parvela::engine::signatures {

std::string shortest_decimal(double value) { return format_content_number(value); }

std::string stamp_frame_content(const StampSpec& spec) {
  // The save and restore pair keeps these colours and the line width from affecting later page
  // content.
  ContentWriter out;
  out.save().fill_rgb(0.85, 0.85, 0.95).rect(spec.x, spec.y, spec.width, spec.height).fill();
  out.stroke_rgb(0.2, 0.2, 0.5).line_width(1).rect(spec.x, spec.y, spec.width, spec.height).stroke();
  return out.restore().take_string();
}

double stamp_font_size(double height) { return std::clamp(height * 0.25, 6.0, 14.0); }

Result<void> add_signature_stamp(Document& doc, std::size_t page_index, const StampSpec& spec) {
  const std::vector<ObjectId> pages = doc.page_ids();
  if (page_index >= pages.size()) return std::unexpected(PdfError::page_index(page_index, pages.size()));
  const ObjectId page = pages[page_index];
  const std::string frame = stamp_frame_content(spec);
  const auto* data = reinterpret_cast<const std::uint8_t*>(frame.data());
  // If adding the text fails below, the frame is already on the page.
  PV_CHECK(doc.append_page_content(page.id, page.gen, ByteSpan(data, frame.size())));
  TextBlockSpec text;
  text.text = fmt::format("Digitally signed by: {}\nReason: {}", spec.name, spec.reason);
  text.font_size = stamp_font_size(spec.height);
  text.color = {0.1, 0.1, 0.4};
  text.line_height = 1.2;
  text.font = StandardFont::Helvetica;
  text.x = spec.x + 4;
  // Places the text from the top edge down: y 100 and height 40 give size 10 and 126.
  text.y = spec.y + spec.height - text.font_size - 4;
  text.max_width = spec.width - 8;
  return doc.add_text_block(page_index, text);
}

}  // namespace parvela::engine::signatures
