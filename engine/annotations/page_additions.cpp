/*
 * Maps a page's media box and rotation to an upright frame, looks up names in the page's
 * resources, and appends text drawn in that frame. stamp_frame builds the matrix and
 * add_stamp_text writes it ahead of the text, so callers can work in shown-page coordinates. The
 * encoder and the width estimate both step through UTF-8 one character at a time, so they agree on
 * how many characters a text has.
 */
#include "engine/annotations/page_additions.h"

#include <algorithm>
#include <map>

#include "engine/fonts/encodings.h"
#include "engine/fonts/text_string.h"
#include "engine/render/images.h"
#include "engine/syntax/content_writer.h"

namespace parvela::engine::annotations {

namespace {

const Dictionary* resolved_dict(const Document& doc, const Object* value) {
  return value != nullptr ? doc.resolve(*value).dict_of() : nullptr;
}

// The /Resources the page's content sees: its own, else the nearest
// inherited ones.
std::optional<Dictionary> effective_resources(const Document& doc, ObjectId page_id) {
  const Object* page = doc.object_opt(page_id);
  if (page == nullptr || page->dict_of() == nullptr) return std::nullopt;
  // An entry that does not resolve to a dictionary ends the search; inherited resources are
  // consulted only when the page has no /Resources entry at all.
  if (const Object* own = page->dict_get("Resources")) {
    if (const Dictionary* dict = doc.resolve(*own).dict_of()) return *dict;
    return std::nullopt;
  }
  return inherited_resources(doc, page_id);
}

// Where the category dictionary lives: inside the resources (to be written
// back with them) or in an object of its own.
const std::map<char32_t, std::uint8_t>& win_ansi_codes() {
  static const std::map<char32_t, std::uint8_t> codes = [] {
    std::map<char32_t, std::uint8_t> map;
    const EncodingTable& table = win_ansi_encoding();
    for (std::size_t code = 0; code < table.names.size(); ++code) {
      if (table.names[code].empty()) continue;
      // The lowest code wins: WinAnsi lists "space" and "hyphen" twice.
      if (auto c = glyph_name_to_char(table.names[code])) map.emplace(*c, static_cast<std::uint8_t>(code));
    }
    // No-break space is written as code 32; emplace leaves alone any code the table already gave
    // it.
    map.emplace(0x00A0, ' ');
    return map;
  }();
  return codes;
}

}  // namespace

bool StampFrame::is_identity() const {
  return to_user == Matrix{1, 0, 0, 1, 0, 0};
}

std::string StampFrame::operators() const {
  ContentWriter out;
  write(out);
  return out.take_string();
}

void StampFrame::write(ContentWriter& out) const {
  if (is_identity()) return;
  out.concat(to_user[0], to_user[1], to_user[2], to_user[3], to_user[4], to_user[5]);
}

StampFrame stamp_frame(const PageGeometry& geometry) {
  const PageBox& box = geometry.media_box;
  // The corners may be stored in either order, so they are sorted first: [612 792 0 0] gives the
  // same frame as [0 0 612 792].
  const double x0 = std::min(box[0], box[2]);
  const double x1 = std::max(box[0], box[2]);
  const double y0 = std::min(box[1], box[3]);
  const double y1 = std::max(box[1], box[3]);
  const double w = x1 - x0;
  const double h = y1 - y0;
  StampFrame frame;
  // The shown page's bottom-left corner and its axes, in user space.
  switch (geometry.rotation()) {
    // For a 612 by 792 box starting at 0,0 the frame is 792 wide and 612 high, and the shown point
    // (100, 50) maps to x = 612 - 50 = 562, y = 100 in user space.
    case 90:
      frame = {h, w, {0, 1, -1, 0, x1, y0}};
      break;
    case 180:
      frame = {w, h, {-1, 0, 0, -1, x1, y1}};
      break;
    case 270:
      frame = {h, w, {0, -1, 1, 0, x0, y1}};
      break;
    default:
      frame = {w, h, {1, 0, 0, 1, x0, y0}};
      break;
  }
  return frame;
}

double estimated_text_width(std::string_view utf8, double font_size) {
  std::size_t chars = 0;
  // read_utf8_char moves pos forward, so the loop counts characters, not bytes: ten characters at
  // size 12 give 10 * 12 * 0.5 = 60.
  for (std::size_t pos = 0; pos < utf8.size(); ++chars) read_utf8_char(utf8, pos);
  return static_cast<double>(chars) * font_size * 0.5;
}

Bytes encode_win_ansi_lossy(std::string_view utf8) {
  const auto& codes = win_ansi_codes();
  Bytes out;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t c = read_utf8_char(utf8, pos);
    auto it = codes.find(c);
    out.push_back(it != codes.end() ? it->second : static_cast<std::uint8_t>('?'));
  }
  return out;
}

const Object* page_resource(const Document& doc, ObjectId page, std::string_view category, std::string_view name) {
  auto resources = effective_resources(doc, page);
  if (!resources) return nullptr;
  const Dictionary* entries = resolved_dict(doc, resources->get(category));
  if (entries == nullptr) return nullptr;
  const Object* value = entries->get(name);
  return value != nullptr ? &doc.resolve(*value) : nullptr;
}

bool page_resource_taken(const Document& doc, ObjectId page, std::string_view category, std::string_view name) {
  auto resources = effective_resources(doc, page);
  if (!resources) return false;
  const Dictionary* entries = resolved_dict(doc, resources->get(category));
  return entries != nullptr && entries->contains(name);
}

Result<void> add_stamp_text(Document& doc, ObjectId page, const StampFrame& frame, const TextBlockSpec& spec) {
  PV_TRY(name, content::add_font_resource(doc, page.id, page.gen, spec.font));
  const Bytes text = content::text_block_operators(spec, name);
  // An identity frame needs no matrix, so the text goes in unwrapped. Otherwise save and restore
  // keep the cm operator from shifting content appended later.
  if (frame.is_identity()) return doc.append_page_content(page.id, page.gen, text);
  ContentWriter wrapped;
  wrapped.save();
  frame.write(wrapped);
  wrapped.raw(text).restore();
  return doc.append_page_content(page.id, page.gen, wrapped.take_bytes());
}

StandardFont standard_font_named(std::string_view name) {
  // The match is exact and case-sensitive, and the cast relies on the 14 fonts having the values 0
  // to 13.
  for (std::uint8_t i = 0; i < 14; ++i) {
    const auto font = static_cast<StandardFont>(i);
    if (base_font_name(font) == name) return font;
  }
  return StandardFont::Helvetica;
}

}  // namespace parvela::engine::annotations
