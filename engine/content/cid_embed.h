// Composite fonts that the engine embeds: a TrueType subset written as a
// Type0 font with Identity-H encoding over a CIDFontType2 font, with widths
// and a ToUnicode map, so text in any script can be written; and the
// extension of such a font that a page already uses when edited text needs
// more characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"
#include "engine/syntax/object_id.h"

namespace parvela::engine {

class Document;
struct FontInfo;
struct TrueTypeFont;

struct EmbeddedCidFont {
  // The font's key in the font resources: "CID" and the object number of
  // its FontFile2 stream.
  std::string resource_name;
  // The two-byte code of every distinct character of the text; 0 for a
  // character the font has no glyph for.
  std::map<std::uint32_t, std::uint16_t> cid_for_char;
};

// Embeds the glyphs `text` needs as a new Type0 font and registers it in the
// font resources of `target`, or of the page at `page_index` when no target
// is given. Fonts that cannot or may not be embedded (CFF outlines,
// restricted licence, not a font) fail before the document changes.
Result<EmbeddedCidFont> embed_subset_font(Document& document, ByteSpan font_bytes, std::u32string_view text,
                                          std::size_t page_index, std::optional<ObjectId> target = std::nullopt);

// The W array of a CIDFont: runs of consecutive CIDs, c [w1 w2 ...].
Object build_w_array(const TrueTypeFont& font, const std::map<std::uint16_t, std::uint16_t>& gid_to_cid, double scale);
// The text of a ToUnicode CMap: every CID to the lowest code point that
// maps to it.
Bytes write_tounicode_cmap(const std::map<std::uint32_t, std::uint16_t>& cid_for_char);
// The same from CIDs to whole texts, so that a ligature's CID keeps every
// character it stands for.
Bytes write_tounicode_cmap_texts(const std::map<std::uint16_t, std::u32string>& text_for_cid);

// Gives the bytes of an installed font that fits a PDF font name, or
// nothing. The platform's installed-font lookup is handed in, so the engine
// reads no files of its own.
using SystemFontFinder = std::function<std::optional<Bytes>(std::string_view font_name)>;

// Extends the page's composite font `resource_name` from the installed font
// it was made from, so that `text` can be written in it with each
// character's installed glyph id as its code. False when the font cannot be
// extended (nothing changed): the caller then embeds a new font.
Result<bool> embed_cid_font(Document& document, std::size_t page_index, std::string_view resource_name,
                            std::u32string_view text, const FontInfo& font, const SystemFontFinder& find_font);
bool is_identity_cid_font(const Document& document, ObjectId font);
Result<bool> update_cid_font(Document& document, ObjectId type0, const TrueTypeFont& installed,
                             std::span<const std::uint16_t> gids, const FontInfo& font, std::u32string_view text);
// Replaces a stream's data with plain bytes and sets /Length (and /Length1
// when present); anything that is not a stream is left alone.
Result<void> replace_stream_data(Document& document, ObjectId id, ByteSpan bytes);

}  // namespace parvela::engine
