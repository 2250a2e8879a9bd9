// Moving page text: the spans at the old place are taken out of whatever
// stream draws them and written again, one text object each, in a new
// stream at the new place.
#include <algorithm>
#include <cmath>

#include "engine/document/document.h"
#include "engine/fonts/fonts.h"
#include "engine/redaction/redaction.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/strings.h"
#include "engine/text/text_codecs.h"
#include "engine/text_edit/text_edit_ops.h"

namespace parvela::engine::text_edit {

namespace {

// Inherited resources count only when the page has no Resources entry of its own, because in PDF a
// page's own entry replaces the inherited one and is not merged with it.
bool font_on_page(const Document& document, const Object& page, std::string_view name) {
  const Object* resources = page.dict_get("Resources");
  // Declared outside the branch because resources may point into it until the function returns.
  Dictionary inherited;
  if (resources == nullptr) {
    inherited = inherited_page_attributes(document, page);
    resources = inherited.get("Resources");
  }
  if (resources == nullptr) return false;
  const Object* fonts = document.resolve(*resources).dict_get("Font");
  return fonts != nullptr && document.resolve(*fonts).dict_get(name) != nullptr;
}

// A font that only a form's resources hold is entered in the page's too,
// so the moved copy can select it.
Result<void> bring_font_to_page(Document& document, ObjectId page_id, const TextSpan& span) {
  // Does nothing, without an error, when the font is already on the page or cannot be found
  // through the span's stream; choose_show_font then settles what the span is drawn with.
  const Object* page = document.object_opt(page_id);
  if (page == nullptr || font_on_page(document, *page, span.font_name) || !span.source_stream) return {};
  const Object* stream = document.object_opt(*span.source_stream);
  if (stream == nullptr) return {};
  const Object* resources = stream->dict_get("Resources");
  if (resources == nullptr) return {};
  const Object* fonts = document.resolve(*resources).dict_get("Font");
  if (fonts == nullptr) return {};
  const Object* entry = document.resolve(*fonts).dict_get(span.font_name);
  if (entry == nullptr) return {};
  // Copied first because entry points into the document that the next call changes.
  const Object copy = *entry;
  return enter_font_resource(document, page_id, span.font_name, copy);
}

// Puts hint and span text into one form before they are compared, so differences in spacing do not
// prevent a match.
std::string matched_hint(std::string_view text) { return collapse_white_space(trim_unicode_white_space(text)); }

// Draws the spans anew, moved by (dx, dy), each in a text object of its
// own in a stream added to the page.
Result<void> draw_moved_spans(Document& document, const EditServices& services, std::size_t page_index,
                              const std::vector<TextSpan>& moved, double dx, double dy) {
  const std::vector<ObjectId> pages = document.page_ids();
  if (page_index >= pages.size()) return std::unexpected(PdfError::page_index(page_index, pages.size()));
  const ObjectId page = pages[page_index];
  PageFontTable fonts = font_table(page_font_cache(document, page_index));
  ContentWriter content(NumberFormat::snapped(4));
  content.save();
  bool helvetica = false;
  for (const TextSpan& s : moved) {
    if (s.text.empty()) continue;
    PV_CHECK(bring_font_to_page(document, page, s));
    const std::string shown = has_right_to_left(s.text) ? visual_order_text(s.text) : s.text;
    // An invisible span is drawn visibly after the move: the Helvetica edit font is requested for
    // it, and it gets black fill and render mode 0.
    const std::string requested = s.invisible ? std::string(kHelveticaFallbackFont) : s.font_name;
    PV_TRY(chosen, choose_show_font(document, services, page_index, shown, requested, fonts));
    helvetica = helvetica || chosen.helvetica;

    // Descent in thousandths of the font size, used when the font is not a standard one. The
    // span's y is the bottom of its box, so the baseline lies above it: y = 100 at 10 pt gives 100
    // + 2.07 = 102.07.
    double descent = -207;
    if (const Standard14Metrics* m = standard14_metrics(s.base_font)) descent = m->descent;
    const double baseline = s.y - descent * s.font_size / 1000;
    double x = s.x;
    double y = baseline;
    // The raw position is more exact than the one computed from the box, but it fits page space
    // only if the stream drew without a further transform. Agreement within 0.25 pt, and within 5
    // percent in font size (0.6 pt at 12 pt), is taken as the sign of that.
    if (std::fabs(s.raw_x - s.x) <= 0.25 && std::fabs(s.raw_y - baseline) <= 0.25 &&
        std::fabs(s.raw_font_size - s.font_size) <= 0.05 * std::max(s.font_size, 0.1)) {
      x = s.raw_x;
      y = s.raw_y;
    }
    const Rgb color = s.invisible ? Rgb{0, 0, 0} : s.color;
    content.fill_rgb(color[0], color[1], color[2]).begin_text().render_mode(0).font(chosen.resource, s.font_size);
    // The matrix carries just the shifted position; the size comes from the font operator above.
    content.text_matrix(1, 0, 0, 1, x + dx, y + dy);
    write_show_operators(content, s.text, chosen.operand);
    content.end_text();
  }
  content.restore();
  // Entered once after the loop, and only if some span was given the Helvetica resource.
  if (helvetica) PV_CHECK(add_helv_font_resource(document, page, kHelveticaFallbackFont));
  PV_CHECK(document.append_page_content(page.id, page.gen, content.take_bytes()));
  return {};
}

// Boxes to redact for invisible spans, a little larger than the spans: a height of 10 adds 1 pt at
// each side, 0.8 below and 2.2 above. move_text_at_position pads its areas by the same amounts.
std::vector<AreaBox> invisible_areas(const std::vector<TextSpan>& spans) {
  std::vector<AreaBox> areas;
  for (const TextSpan& s : spans) {
    if (!s.invisible) continue;
    const double c = std::max(s.height, 1.0);
    areas.push_back({s.x - 0.1 * c, s.y - 0.08 * c, s.x + s.width + 0.1 * c, s.y + s.height + 0.22 * c});
  }
  return areas;
}

}  // namespace

// Picks the spans in the old region, narrows or finds them by the hint, removes each, redacts what
// was invisible and draws the removed ones again. Returns the number drawn. Errors can come after
// removals, so a caller that wants to go on must restore the document itself.
Result<std::uint64_t> move_text_at_position(Document& document, const EditServices& services,
                                            std::size_t page_index, const MoveRegion& old_region, double dx,
                                            double dy, std::optional<std::string_view> hint) {
  const std::vector<ObjectId> pages = document.page_ids();
  if (page_index >= pages.size()) return std::unexpected(PdfError::page_index(page_index, pages.size()));
  std::vector<TextSpan> spans;
  // A page whose text cannot be read leaves the list empty and ends in the error for no movable
  // text.
  if (auto read = collect_page_text_spans(document, page_index)) spans = std::move(*read);

  const double w = std::max(old_region.width, 0.0);
  const double h = std::max(old_region.height, 0.0);
  // Vertical tolerance of about a third of the region's height, held between 1.5 and 8 pt: a
  // height of 12 gives 4.2, a height of 30 gives 8.
  const double tol = std::min(8.0, std::max(1.5, 0.35 * std::max(old_region.height, 4.0)));
  const double right = old_region.x + w;
  const double top = old_region.y + h;
  std::vector<TextSpan> candidates;
  for (const TextSpan& s : spans) {
    if (s.text.empty()) continue;
    const double mid = s.y + 0.5 * s.height;
    // Horizontally an overlap is enough, with 2.5 pt to spare, but vertically the span's middle
    // must lie in the region, which keeps the lines above and below out.
    if (s.x + s.width >= old_region.x - 2.5 && s.x <= right + 2.5 && mid >= old_region.y - tol && mid <= top + tol) {
      candidates.push_back(s);
    }
  }
  const bool has_hint = hint && !trim_unicode_white_space(*hint).empty();
  if (has_hint) {
    const std::string wanted = matched_hint(*hint);
    if (!candidates.empty()) {
      for (const TextSpan& s : candidates) {
        // The start may differ from the region's by 0.6 of the font size, 7.2 pt at 12 pt. If no
        // candidate passes, all of them stay and are moved together.
        if (matched_hint(s.text) == wanted && std::fabs(s.x - old_region.x) <= 0.6 * std::max(s.font_size, 4.0)) {
          candidates = {s};
          // The loop has to end here: the assignment replaced the vector that it is walking and
          // that s refers to.
          break;
        }
      }
    } else {
      // The region held no text, so the whole page is searched for the hint and the nearest match
      // is taken; at equal distance the first one stays.
      const TextSpan* best = nullptr;
      double best_distance = 0;
      for (const TextSpan& s : spans) {
        if (matched_hint(s.text) != wanted) continue;
        const double d = std::hypot(s.x - old_region.x, s.y - old_region.y);
        if (best == nullptr || d < best_distance) {
          best = &s;
          best_distance = d;
        }
      }
      if (best != nullptr) candidates = {*best};
    }
  }
  if (candidates.empty()) return std::unexpected(PdfError::invalid_argument(std::string(kNoMovableText)));

  std::vector<AreaBox> areas;
  std::vector<TextSpan> moved;
  for (const TextSpan& s : candidates) {
    // Each span is removed by its raw position and raw size, the values its own stream uses, not
    // by its place on the page.
    PV_TRY(removed, replace_text_with_fallbacks(document, services, page_index, s.text, s.font_name,
                                                s.raw_font_size, s.raw_x, s.raw_y, s.color));
    // A span that stayed where it was is not drawn a second time.
    if (removed == 0) continue;
    moved.push_back(s);
    if (s.invisible) {
      const double c = std::max(s.height, 1.0);
      areas.push_back({s.x - 0.1 * c, s.y - 0.08 * c, s.x + s.width + 0.1 * c, s.y + s.height + 0.22 * c});
    }
  }
  // No span could be removed by its own text, so removal is tried once more with the hint as
  // given, at the first candidate's position. That span then stands for the moved text.
  if (moved.empty()) {
    const TextSpan& first = candidates.front();
    std::uint64_t removed = 0;
    if (has_hint) {
      PV_TRY(count, replace_text_with_fallbacks(document, services, page_index, *hint, first.font_name,
                                                first.raw_font_size, first.raw_x, first.raw_y, first.color));
      removed = count;
    }
    if (removed == 0) return std::unexpected(PdfError::other(std::string(kCouldNotRemoveOperators)));
    moved.push_back(first);
    if (first.invisible) {
      const double c = std::max(first.height, 1.0);
      areas.push_back({first.x - 0.1 * c, first.y - 0.08 * c, first.x + first.width + 0.1 * c,
                       first.y + first.height + 0.22 * c});
    }
  }
  // Redaction must come before drawing: after a short move the new text can overlap the old area
  // and would be taken out with it.
  if (!areas.empty()) PV_CHECK(redaction::redact_areas(document, page_index, areas));

  PV_CHECK(draw_moved_spans(document, services, page_index, moved, dx, dy));
  return moved.size();
}

// Moves exactly the strings listed in span.shows. When there is nothing to move or remove it
// returns 0, not an error, and has drawn nothing.
Result<std::uint64_t> move_span(Document& document, const EditServices& services, std::size_t page_index,
                                const TextSpan& span, double dx, double dy) {
  if (span.shows.empty()) return 0;
  // The strings the span was made of, each as the page shows it: they are
  // drawn again one by one, as they were, at the new place.
  std::vector<TextSpan> pieces;
  if (auto read = collect_page_text_spans(document, page_index)) {
    // A form drawn in several places shows the same strings at each: only
    // the pieces of this placement (inside the span's box) are its own.
    constexpr double kSlack = 1;
    const auto inside = [&](const TextSpan& s) {
      const double cx = s.x + s.width / 2, cy = s.y + s.height / 2;
      return cx >= span.x - kSlack && cx <= span.x + span.width + kSlack && cy >= span.y - kSlack &&
             cy <= span.y + span.height + kSlack;
    };
    for (TextSpan& s : *read) {
      // A piece belongs to the span if its first string is among the span's. The box test then
      // tells apart placements that share those strings.
      if (!s.shows.empty() && std::find(span.shows.begin(), span.shows.end(), s.shows.front()) != span.shows.end() &&
          inside(s)) {
        pieces.push_back(std::move(s));
      }
    }
  }
  if (pieces.empty()) return 0;
  // The pieces were collected before this call because it empties the strings they are read from.
  PV_TRY(removed, replace_span_text(document, services, page_index, span, "", span.color));
  if (removed == 0) return 0;
  if (const auto areas = invisible_areas(pieces); !areas.empty()) {
    PV_CHECK(redaction::redact_areas(document, page_index, areas));
  }
  PV_CHECK(draw_moved_spans(document, services, page_index, pieces, dx, dy));
  return pieces.size();
}

// First tries to move the existing spans, which keeps their own fonts and colours. If that fails,
// the old text is removed and the overlay's text is drawn in the overlay's font and colour.
Result<void> relocate_text_overlay(Document& document, const EditServices& services, std::size_t page_index,
                                   const MoveRegion& old_region, const OverlayText& overlay) {
  // The shift is the difference of the two raw positions and is applied to the old region as well.
  const double dx = overlay.new_raw_x - overlay.raw_x;
  const double dy = overlay.new_raw_y - overlay.raw_y;
  {
    Document before = document;
    // The error of this attempt is dropped; what the caller sees comes from the fallback.
    if (move_text_at_position(document, services, page_index, old_region, dx, dy, overlay.text)) return {};
    // Whatever the failed move changed is undone before the fallback.
    document = std::move(before);
  }
  PV_TRY(removed, replace_text_with_fallbacks(document, services, page_index, overlay.text, overlay.font_name,
                                              overlay.font_size, overlay.raw_x, overlay.raw_y, overlay.color));
  if (removed == 0) {
    // Last resort: match by text alone, without a position. It is limited to a unique match so
    // that another occurrence of the same words is not removed instead.
    PV_TRY(page_level, catch_text_edit("edit text", document, page_index, overlay.text, "",
                                       PageMatches::kOnlyWhenUnique));
    if (page_level == 0) return std::unexpected(PdfError::other(std::string(kCouldNotRemove)));
  }
  PV_CHECK(add_replacement_text(document, services, page_index, old_region.x + dx, old_region.y + dy,
                                old_region.width, old_region.height, overlay.text, overlay.font_size,
                                overlay.font_name, overlay.color, overlay.new_raw_x, overlay.new_raw_y));
  return {};
}

}  // namespace parvela::engine::text_edit
