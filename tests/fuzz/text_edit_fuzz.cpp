// Runs the text-editing scanner and writers over the input as a content
// stream: every record must lie inside the data, every rewrite must finish,
// and a text that is not there must change nothing. The first byte picks
// the font the shows are decoded with (none, a simple font, or a two-byte
// font with a CMap), so code splitting is reached as well.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/fonts/glyphmap.h"
#include "engine/syntax/context.h"
#include "engine/text/text_edit_utils.h"
#include "engine/text_edit/text_edit.h"
#include "engine/text_edit/text_line_carry.h"
#include "engine/text_edit/text_string_rewrite.h"
#include "tests/fuzz/fuzz_main.h"

namespace {

namespace eng = parvela::engine;
namespace te = parvela::engine::text_edit;

eng::PageFontTable fuzz_fonts() {
  eng::PageFontTable fonts;
  eng::FontInfo simple;
  simple.encoding_name = "WinAnsiEncoding";
  simple.widths = {{'a', 500}, {'b', 700}};
  simple.unicode_chars = {{'a', U'a'}, {'b', U'b'}, {1, U'\uFB01'}};
  fonts["F1"] = simple;
  eng::FontInfo composite;
  composite.is_composite = true;
  composite.cmap_name = "Identity-H";
  const std::string_view cmap =
      "begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange";
  composite.code_map.cid_maps =
      eng::CidMaps{eng::CidToGlyph{eng::CidToGlyph::Identity{}},
                   eng::parse_cmap(eng::default_context(), eng::as_bytes(cmap)), nullptr};
  composite.unicode_chars = {{0x41, U'A'}, {0x8041, U'\u05D0'}};
  fonts["F2"] = composite;
  return fonts;
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

int text_edit_fuzz_one(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const eng::PageFontTable fonts = fuzz_fonts();
  const char* initial[] = {"", "F1", "F2"};
  const std::string_view font = initial[data[0] % 3];
  const eng::ByteSpan content(data + 1, size - 1);

  const auto shows = te::scan_text_shows(content, fonts, font);
  for (const te::TextShow& s : shows) {
    check(s.start < s.end && s.end <= content.size());
    for (const te::ShowPiece& p : s.pieces) check(!p.is_string || (s.start <= p.start && p.end <= s.end));
  }
  const std::string missing = "\x01missing\x02";
  check(!te::rewrite_text_in_content(content, missing, "x", fonts, font, 12, 0, 0, {}, font));
  const auto same = [&](const eng::Bytes& out) { check(eng::ByteSpan(out).size() == content.size() &&
                                                       std::equal(out.begin(), out.end(), content.begin())); };
  same(te::replace_text_in_strings(content, missing, "x"));
  same(te::replace_across_shows(content, missing, "x"));

  // Edits of text that is there, at the place it is shown.
  for (std::size_t i = 0; i < shows.size() && i < 4; ++i) {
    const te::TextShow& s = shows[i];
    (void)te::rewrite_text_in_content(content, s.text, "ab\xD7\x90", fonts, s.font, 12, s.e, s.f, {}, font);
    (void)te::rewrite_text_in_content(content, s.text.substr(0, s.text.size() / 2), "", fonts, s.font, 12, s.e,
                                      s.f, {}, font);
    if (auto r = te::rewrite_text_at(content, s.text, "ab cd", fonts, s.font, 12, s.e, s.f, {}, font,
                                     eng::kUnicodeFallbackFont, te::FollowingText::kFollow)) {
      // Carrying the line rewrites shows, never adds or drops one.
      const eng::Bytes carried = te::carry_line_after(content, *r, fonts, font);
      check(te::scan_text_shows(carried, fonts, font).size() == te::scan_text_shows(r->content, fonts, font).size());
    }
    (void)te::blank_text_at_point(content, fonts, s.font, 12, s.e, s.f, s.text);
    (void)te::replace_text_in_strings(content, s.text, "Z");
    (void)te::replace_codes_in_strings(content, s.bytes, eng::Bytes{0, 0x41});
    (void)te::replace_across_shows(content, s.text, "Z");
  }
  (void)eng::shift_content_below(content, 400, 14);
  return 0;
}

}  // namespace

PARVELA_FUZZ_MAIN(text_edit_fuzz_one)
