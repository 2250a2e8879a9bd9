// Redaction: pending marks (Redact annotations), and applying them so that
// the text, path areas, image pixels and annotations under them are gone
// from the document, not merely covered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/syntax/error.h"
#include "engine/syntax/object.h"

namespace parvela::engine {
class Document;
}

namespace parvela::engine::redaction {

using Rgb = std::array<double, 3>;
// x1 y1 x2 y2.
using Rect = std::array<double, 4>;

// One area to redact.
struct RedactionArea {
  // UTF-8 text printed inside the painted area.
  std::optional<std::string> overlay_text;
  // Unrotated page user space; normalised when read back from a mark.
  Rect rect{0, 0, 0, 0};
  Rgb interior_color{0, 0, 0};
  double font_size = 12;
  Rgb text_color{1, 1, 1};
  // Covered image pixels take the colour around them instead of
  // `interior_color` (erasing text that is part of a scan).
  bool match_background = false;
};

// The counters of a redaction run.
struct RedactionReport {
  std::uint64_t redactions_applied = 0;
  // The sum of the five counters below.
  std::uint64_t tokens_removed = 0;
  std::uint64_t glyphs_removed = 0;
  std::uint64_t paths_modified = 0;
  std::uint64_t images_modified = 0;
  std::uint64_t forms_modified = 0;
  std::uint64_t annotations_removed = 0;

  RedactionReport& operator+=(const RedactionReport& other);
  bool operator==(const RedactionReport&) const = default;
};

// ---- Helpers ----

// Numbers written into content and annotation strings: an integer when
// within 1e-6 of one (saturating at the 64-bit range), else at most four
// decimals; "0" for what is not finite.
std::string format_number(double value);
// Reference values equal to `id` inside the object (stream data excluded).
std::uint64_t count_references_to(const Object& object, ObjectId id);
// Appends the id of every Reference inside the object, duplicates included.
void collect_references(const Object& object, std::vector<ObjectId>& out);
// References to `id` from every other object of the document (not the
// trailer). Two or more: the object is shared and must be copied, not
// changed.
std::uint64_t count_references(const Document& document, ObjectId id);
// The page's id, or the PageIndex error.
Result<ObjectId> page_id(const Document& document, std::size_t index);

// ---- Marks ----

// Stores the area as a Redact annotation attached to the page (an /Annots
// that is no array is replaced by a new one). The area is written as given.
Result<ObjectId> add_redaction(Document& document, std::size_t page_index, const RedactionArea& area);
// The page's marks in /Annots order: referenced dictionaries whose /Subtype
// is the name Redact. ObjectNotFound when the page object is missing.
Result<std::vector<std::pair<ObjectId, Dictionary>>> page_redact_annotations(const Document& document,
                                                                             ObjectId page);
std::vector<RedactionArea> areas_from_redact_annotations(
    const std::vector<std::pair<ObjectId, Dictionary>>& marks);
Rgb annotation_interior_color(const Dictionary& annotation);
double default_appearance_font_size(const Dictionary& annotation);
Rgb default_appearance_text_color(const Dictionary& annotation);
// Marks on all pages; never fails.
std::uint64_t pending_redaction_count(const Document& document);

// ---- Runs ----

// Applies every mark of one page. A fault inside the run becomes an
// InvalidStructure error "could not redact this file: ...".
Result<RedactionReport> apply_redactions(Document& document, std::size_t page_index);
// Every page in turn; stops at the first error.
Result<RedactionReport> apply_all_redactions(Document& document);
// Erases the image pixels under the rectangles (corners in any order) with
// the colour around them; text and paths stay. For text editing over scans.
Result<RedactionReport> redact_areas(Document& document, std::size_t page_index, const std::vector<Rect>& rects);

}  // namespace parvela::engine::redaction
