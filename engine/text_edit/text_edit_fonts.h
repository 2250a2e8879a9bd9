// The fonts new text is written with and the last step of every text edit:
// the Helvetica edit font, an installed Unicode font embedded as a subset
// when the page's own font lacks characters, the choice between them, and
// drawing one text at a place on a page.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/content/cid_embed.h"
#include "engine/content/font_info.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"
#include "engine/syntax/object_id.h"
#include "engine/text/page_spans.h"
#include "engine/text/text_font_encoding.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::text_edit {

// [x1, y1, x2, y2] in page space.
using AreaBox = std::array<double, 4>;

// What text editing needs from outside the engine: installed font files.
// Without them the edits still run, with Helvetica as the only edit font.
struct EditServices {
  // The program of an installed font that fits a font name from a document.
  std::function<std::optional<Bytes>(std::string_view font_name)> font_for_name;
  // An installed font program with a glyph for every character of the text
  // other than white space, chosen by the style of `base_font`.
  std::function<std::optional<Bytes>(std::optional<std::string_view> base_font, std::u32string_view text)>
      unicode_font;
};

inline constexpr std::string_view kNoFontCanShow = "No installed font can show this text";
inline constexpr std::string_view kNoUnicodeFont = "No Unicode-capable system font found for CID embedding";

// The fonts of a font cache as records by value.
PageFontTable font_table(const FontCache& cache);

// Makes a new Helvetica font object (WinAnsi-encoded) and enters it under
// `name` in the /Font resources of `target` (a page, or a form stream). A
// page without resources of its own first gets a copy of those it inherits.
Result<void> add_helv_font_resource(Document& document, ObjectId target, std::string_view name);

// Enters `font` (usually a reference) under `name` in the /Font resources
// of `target`, following referenced /Resources and /Font dictionaries.
Result<void> enter_font_resource(Document& document, ObjectId target, std::string_view name, const Object& font);

// The /BaseFont of the page's font resource, inherited resources included;
// "Helvetica" when there is none.
std::string page_font_base_font(const Document& document, std::size_t page_index, std::string_view resource_name);

// Embeds a subset of an installed font that has a glyph for every
// character of `text` other than white space.
Result<EmbeddedCidFont> embed_unicode_system_font(Document& document, const EditServices& services,
                                                  std::string_view text, std::size_t page_index,
                                                  std::optional<std::string_view> base_font,
                                                  std::optional<ObjectId> target = std::nullopt);

// The font record of an embedded edit font: two-byte codes, width 1000,
// each code's character.
FontInfo edit_cid_font_record(const EmbeddedCidFont& font);

// How one text is shown: the page font when it has every character, else
// an extended or embedded Unicode font, else Helvetica (WinAnsi). Fonts it
// embeds are entered in `fonts`. Fails with kNoFontCanShow when none of
// them can show the text; the document may then hold an unused font.
struct ChosenShow {
  std::string resource;
  std::string operand;
  bool helvetica = false;
};
Result<ChosenShow> choose_show_font(Document& document, const EditServices& services, std::size_t page_index,
                                    std::string_view shown_text, std::string_view requested, PageFontTable& fonts,
                                    std::optional<ObjectId> target = std::nullopt);

// Writes "{operand} Tj" (TJ for an array operand), or for right-to-left
// text the same inside a /Span whose ActualText holds the logical text.
void write_show_operators(ContentWriter& out, std::string_view logical_text, std::string_view operand);

// Draws `text` in a new content stream of the page: at (raw x, raw y) when
// the box lies close to it, else on the box's baseline. True when written.
Result<bool> add_replacement_text(Document& document, const EditServices& services, std::size_t page_index,
                                  double x, double y, double width, double height, std::string_view text,
                                  double font_size, std::optional<std::string_view> font_name,
                                  std::optional<std::array<double, 3>> color, double raw_x, double raw_y);

}  // namespace parvela::engine::text_edit
