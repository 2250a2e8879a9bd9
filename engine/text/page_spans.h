// Positioned text of a page: one TextSpan per shown string, from the
// content interpreter's text items, with its box in page space, the clip
// bounds applied, and the content stream that holds its operators. Also the
// list of a page's content streams with the forms they draw, the fonts a
// page uses, and one stream's bytes with its quote operators spelled out:
// the services the text editors build on.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/content/font_info.h"
#include "engine/content/graphics.h"
#include "engine/syntax/error.h"
#include "engine/syntax/object.h"
#include "engine/text/text_layout.h"

namespace parvela::engine {

class Document;
struct FontObjectCache;

// Font records a reader of many pages of one document shares between them
// (see FontObjectCache): made once for the read and passed to each page's
// call, it has every font object read once. Null: each page reads its own.
using SharedFontObjects = std::shared_ptr<FontObjectCache>;

// One content stream of a page to read or edit text in.
struct ContentStreamEntry {
  // The font the page streams before this one select last ("/F1 12 Tf");
  // empty for the first page stream and for forms.
  std::string inherited_font;
  // Resources in force: the page's (its own or inherited) for a page
  // stream; a form's own, else those of the stream that draws it.
  std::optional<Object> resources;
  ObjectId stream;
  // The stream's user space into page space: the chain of form /Matrix
  // arrays (the transformation in force at "Do" is not tracked here).
  Matrix matrix = kIdentityMatrix;
  bool top_level = true;
};

// Font records by resource name, as the interpreter loads them.
using FontCache = std::unordered_map<std::string, std::shared_ptr<const FontInfo>>;

// The page's /Contents streams in order, each followed (depth first) by the
// form streams it draws, every stream once. PageIndex past the last page;
// streams that are missing or no streams are left out.
Result<std::vector<ContentStreamEntry>> page_content_streams(const Document& document, std::size_t page_index);
// The resources of the first page stream that has any: the ones to start
// interpreting the page with. Null when no page stream has resources.
const Object* page_stream_resources(const std::vector<ContentStreamEntry>& entries);

// The box of a shown string in page space, from the standard-14 metrics of
// its font (Helvetica's for any other font).
struct ShownTextBox {
  double x = 0, y = 0, width = 0, height = 0;
};

// Called for each shown string in drawing order, blank ones included:
// the interpreter's item, its box, the base font the box was measured
// with, and the stream that holds its operators.
using TextItemVisitor =
    std::function<void(const ContentItem::Text&, const ShownTextBox&, const std::string&, ObjectId)>;
// Interprets the page as the spans read it (page streams as one, forms
// where the page draws them) and visits every shown string whose box the
// clip leaves at least partly visible (every one when `clipped` is false).
// PageIndex past the last page.
Result<void> visit_page_text_items(const Document& document, std::size_t page_index, const TextItemVisitor& visit,
                                   bool clipped = true, const SharedFontObjects& fonts = nullptr);
// The same for the normal appearances of the page's annotations that show
// (not hidden, no popups), each fitted to its rectangle, in /Annots order;
// their strings name the appearance stream as their source.
Result<void> visit_annotation_text_items(const Document& document, std::size_t page_index,
                                         const TextItemVisitor& visit, bool clipped = true,
                                         const SharedFontObjects& fonts = nullptr);

// Every span of the page in drawing order, unfiltered and unmerged. Strings
// shown by a form are met once, where the page draws the form, and name the
// form's stream as their source.
Result<std::vector<TextSpan>> collect_page_text_spans(const Document& document, std::size_t page_index,
                                                      const SharedFontObjects& fonts = nullptr);
// The page's spans and those of its annotations' appearances that meet
// the crop box (else the media box) widened by one unit, merged into words
// and phrases.
Result<std::vector<TextSpan>> page_text_spans(const Document& document, std::size_t page_index,
                                              const SharedFontObjects& fonts = nullptr);
Result<std::vector<TextLine>> page_text_lines(const Document& document, std::size_t page_index);
Result<std::vector<TextBlock>> page_text_blocks(const Document& document, std::size_t page_index);

// The fonts the page's content selects, forms included (a form's font
// joins under a name the page does not use itself). Empty for a page
// index out of range; never fails.
FontCache page_font_cache(const Document& document, std::size_t page_index);

// The decoded stream with its quote operators spelled out as Tj shows.
// ObjectNotFound, or InvalidStructure when the object is no stream.
Result<Bytes> normalized_stream_content(const Document& document, ObjectId stream);

}  // namespace parvela::engine
