// The text of imported documents: measured and drawn with embedded subset
// fonts. The built-in faces that stand in for the standard fonts (the same
// widths) draw every character they have; any other character goes to an
// installed Unicode font that has it. Every font is embedded once per
// document as a composite font with a ToUnicode map, so all of the text
// extracts; Arabic letters take their contextual forms (which extract as
// the letters), and right-to-left runs are drawn in visual order, from
// which text extraction reads them back in logical order.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/content/cid_embed.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine::convert {

// An installed font program with a glyph for every character of `text`
// other than white space, chosen by the style of `base_font` (a standard
// font name such as "Helvetica-Bold"); nothing when none has them all.
using ImportFontSource =
    std::function<std::optional<Bytes>(std::optional<std::string_view> base_font, std::u32string_view text)>;

// `text` in the order its characters are drawn from left to right: runs of
// right-to-left script (Hebrew, Arabic and their neighbours) reversed, the
// white space and punctuation between two of their characters with them,
// numbers inside them kept left to right.
std::u32string visual_order(std::u32string_view text);
bool has_right_to_left(std::u32string_view text);

class ImportText {
 public:
  // Without a source only the built-in faces draw; characters they lack
  // then show as missing glyphs but still extract.
  explicit ImportText(ImportFontSource source = {});
  ~ImportText();
  ImportText(const ImportText&) = delete;
  ImportText& operator=(const ImportText&) = delete;

  // The advance of UTF-8 `text` in points, as draw() sets it.
  double width(std::string_view text, StandardFont font, double size);
  // Queues `text` (one line, UTF-8) with its baseline starting at x, y on
  // the page; nothing reaches the document before finish().
  void draw(std::size_t page_index, double x, double y, double size, const std::array<double, 3>& color,
            StandardFont font, std::string_view text);
  // Embeds the fonts the queued text uses and writes it onto its pages,
  // one content stream per page. The queue is emptied.
  Result<void> finish(Document& doc);

 private:
  struct Face;
  struct Draw;
  std::size_t primary(StandardFont font);
  std::size_t face_for(char32_t c, StandardFont font);
  std::optional<std::size_t> load_face(Bytes program, std::string base);
  double advance(std::size_t face, char32_t c) const;
  bool has_glyph(char32_t c, StandardFont font);
  // The characters drawn for `text`: Arabic letters in their contextual
  // forms where the face has them.
  std::u32string shaped(std::string_view text, StandardFont font);
  Result<void> map_shaped_forms(Document& doc, ObjectId type0, const EmbeddedCidFont& font) const;

  ImportFontSource source_;
  std::vector<std::unique_ptr<Face>> faces_;
  std::map<StandardFont, std::size_t> primaries_;
  std::map<std::pair<StandardFont, char32_t>, std::size_t> chosen_;
  std::vector<Draw> draws_;
  // Contextual forms drawn, with the characters each stands for.
  std::map<char32_t, std::u32string> stands_for_;
};

}  // namespace parvela::engine::convert
