// Positioned, styled text runs of a page: the common starting point of
// every exporter that turns PDF pages into an office, text or web format.
// One run per string the content shows, in content-stream order, with its
// start in page space, its size, font family, style flags, colour and the
// link that covers it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/content/graphics.h"
#include "engine/syntax/error.h"

namespace parvela::engine {
class Document;
struct FontObjectCache;
}

namespace parvela::engine::convert {

struct TextRun {
  // UTF-8; codes without a Unicode mapping are U+FFFD.
  std::string text;
  std::string font_family;
  // Per glyph, in text-space units before the text matrix and the CTM.
  std::vector<double> advances;
  std::optional<std::string> uri;
  // Start of the string's baseline in default user space, y upwards.
  double x = 0;
  double y = 0;
  // Tf size times the text matrix's horizontal scale; the CTM is left out.
  double font_size = 0;
  bool bold = false;
  bool italic = false;
  std::array<std::uint8_t, 3> color{};
  // Points along the baseline per text-space unit of `advances`: the text
  // matrix's horizontal unit mapped through the CTM. Producers that set
  // the size in the text matrix ("1 Tf" with "12 0 0 12 x y Tm") show
  // advances twelve times smaller than the page distances they cover.
  double advance_scale = 1.0;
};

// The runs of one page (0-based). PageIndex past the last page,
// ObjectNotFound when the page object is missing, NotDecrypted for a
// document not yet decrypted; a page without content gives none.
// `fonts`, when given, is the font records shared with the other pages of
// a read of the document.
Result<std::vector<TextRun>> extract_text_runs(const Document& document, std::size_t page_index,
                                               const std::shared_ptr<FontObjectCache>& fonts = nullptr);

// The interpreter's items of one page, with the page's resources (its own,
// else those it inherits from the page tree). Same errors and `fonts` as
// above.
Result<std::vector<ContentItem>> page_content_items(const Document& document, std::size_t page_index,
                                                    const std::shared_ptr<FontObjectCache>& fonts = nullptr);

// The rectangle of a link annotation with a URI action, normalised.
struct LinkArea {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string uri;
};
// The URI links of a page, in /Annots order; none for a page out of range.
std::vector<LinkArea> page_link_areas(const Document& document, std::size_t page_index);
// The target of the first link whose rectangle, widened by half a point,
// holds the point; null when none does.
const std::string* link_at(const std::vector<LinkArea>& links, double x, double y);

// "ABCDEF+Name" gives "Name"; anything else is returned unchanged.
std::string strip_subset_prefix(std::string_view name);
// (bold, italic) from substrings of the lower-cased name: "bold";
// "italic" or "oblique".
std::pair<bool, bool> font_style_from_name(std::string_view name);
// The family a base font name belongs to: a table of common names, else
// the words before the first style word.
std::string font_family_from_name(std::string_view name);

}  // namespace parvela::engine::convert
