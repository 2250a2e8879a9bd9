// TrueType subsetting: cutting an installed font down to the glyphs a
// document needs, with glyph ids kept or renumbered, and the writer that
// lays tables out as a font file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"
#include "engine/fonts/truetype.h"

namespace parvela::engine {

struct SfntTable {
  std::array<std::uint8_t, 4> tag{};
  Bytes bytes;
};

struct RenumberedSubset {
  Bytes bytes;
  std::map<std::uint16_t, std::uint16_t> gid_map;  // source glyph id -> new glyph id
};

// Every glyph keeps its id: glyph 0, every glyph the font's Unicode map
// reaches, the listed glyphs and the components of composite glyphs among
// them; the glyphs in between come out empty.
Result<Bytes> subset_truetype(const TrueTypeFont& font, std::span<const std::uint16_t> gids);
// Only the glyphs the text needs (and their components), numbered 0, 1, 2,
// ... in the order of their source ids.
Result<RenumberedSubset> subset_truetype_renumbered(const TrueTypeFont& font, std::u32string_view text);
Bytes write_sfnt(const std::vector<SfntTable>& tables);

// Fails, with a message saying why, for fonts that must not or cannot be
// embedded as TrueType: CFF outlines, no glyf or loca table, or a licence
// that forbids embedding (OS/2 fsType "restricted").
Result<void> check_embeddable(const TrueTypeFont& font);

}  // namespace parvela::engine
