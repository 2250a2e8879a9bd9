// Line edits: one line of page text retyped in place. New text that fits
// replaces the old where it stands; text too wide is compressed (line-lock)
// or wrapped (reflow), and text with line feeds is stacked.
#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "engine/document/document.h"
#include "engine/fonts/fonts.h"
#include "engine/redaction/redaction.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/strings.h"
#include "engine/text/text_codecs.h"
#include "engine/text/text_measure.h"
#include "engine/text_edit/text_edit_ops.h"

namespace parvela::engine::text_edit {

namespace {

// Points kept free between the end of a line and the page's right edge; used when no neighbouring
// column sets the limit.
constexpr double kRightMargin = 36;
// Lowest horizontal scaling, in percent. The divisions by 0.6 below are the same limit as a
// fraction, so both must change together.
constexpr double kSmallestScale = 60;
// Baseline distance as a multiple of the font size: 10 pt text is stacked 12 pt apart. Making room
// and writing both use it, so the gap opened matches the lines drawn.
constexpr double kLeadingFactor = 1.2;

bool blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

// The column of the paragraph the edited line belongs to, when the page's
// text shows it.
std::optional<TextColumn> column_of_line(const Document& document, std::size_t page_index, const LineEdit& e) {
  auto spans = page_text_spans(document, page_index);
  if (!spans) return std::nullopt;
  const std::vector<TextBlock> blocks = group_lines_into_blocks(group_spans_into_lines(std::move(*spans)));
  // The probe point lies 1 pt inside the left edge, or at the middle of a line narrower than 2 pt,
  // and at half its height, so a block that merely touches the line's edge is not hit.
  const double x = e.display_x + std::min(1.0, e.display_w / 2), y = e.display_y + e.display_h / 2;
  for (const TextBlock& b : blocks) {
    if (x >= b.x && x <= b.x + b.width && y >= b.y && y <= b.y + b.height) return find_text_column(blocks, b);
  }
  return std::nullopt;
}

// Up to the page's right margin, or beside another column up to where the
// line's own column ends.
double available_width(const Document& document, std::size_t page_index, double display_x,
                       const std::optional<TextColumn>& column) {
  // The floor of 1 pt, here and below, keeps the width positive when the line starts at or past
  // the limit, because callers divide by the text width and scale by this value.
  if (column && column->beside_right()) return std::max(column->right - display_x, 1.0);
  // US Letter width in points, the fallback when the page geometry cannot be read. A line at x =
  // 72 then has 612 - 72 - 36 = 504 pt.
  double right = 612;
  if (auto geometry = document.page_geometry(page_index)) {
    const PageBox box = geometry->crop_box.value_or(geometry->media_box);
    // A PDF rectangle may name its corners in either order, so the right edge is the larger of the
    // two x values.
    right = std::max(box[0], box[2]);
  }
  return std::max(right - display_x - kRightMargin, 1.0);
}

// The old line's own resource when it is a standard Type 1 font of the page,
// else the Helvetica edit font.
std::string edit_font_for(const Document& document, std::size_t page_index, std::string_view resource) {
  // Each missing link on the way from page to font entry ends in the Helvetica edit font, so the
  // caller gets a usable name and no error. The lookup starts at the page's own Resources entry
  // and does not consult inherited ones.
  const std::vector<ObjectId> pages = document.page_ids();
  if (page_index >= pages.size()) return std::string(kHelveticaFallbackFont);
  const Object* page = document.object_opt(pages[page_index]);
  if (page == nullptr) return std::string(kHelveticaFallbackFont);
  const Object* resources = page->dict_get("Resources");
  if (resources == nullptr) return std::string(kHelveticaFallbackFont);
  const Object* fonts = document.resolve(*resources).dict_get("Font");
  if (fonts == nullptr) return std::string(kHelveticaFallbackFont);
  const Object* entry = document.resolve(*fonts).dict_get(resource);
  if (entry == nullptr) return std::string(kHelveticaFallbackFont);
  const Object& font = document.resolve(*entry);
  const auto subtype = font.dict_get_name("Subtype");
  const auto base = font.dict_get_name("BaseFont");
  // The subtype is tested as well as the name: a TrueType font called Helvetica does not pass, nor
  // does a Type 1 font without built-in standard metrics.
  if ((subtype == std::optional<std::string_view>("Type1") || subtype == std::optional<std::string_view>("MMType1")) &&
      base && standard14_metrics(*base) != nullptr) {
    return std::string(resource);
  }
  return std::string(kHelveticaFallbackFont);
}

// Tells whether the stream that draws the old line is a form. The fallbacks write to the page's
// own content, so apply_line_edit refuses them for such a line. A line that is not found counts as
// not in a form.
Result<bool> old_line_in_form(const Document& document, std::size_t page_index, const LineEdit& e) {
  PV_TRY(found, find_text_stream_at(document, page_index, e.font_name, e.font_size, e.raw_x, e.raw_y, e.old_text));
  if (!found) return false;
  const Object* object = document.object_opt(*found);
  return object != nullptr && object->dict_get_name("Subtype") == std::optional<std::string_view>("Form");
}

// One line ready to be written; scale is the horizontal scaling in percent, with 100 as normal
// width.
struct OutLine {
  std::string text;
  double scale = 100;
};

// Writes the lines one below the other from the origin, in the edit font
// or a font that can show them.
Result<void> write_lines(Document& document, const EditServices& services, std::size_t page_index,
                         const std::vector<OutLine>& lines, std::string_view edit_font, double size, double x0,
                         double y0, const Rgb& color) {
  const std::vector<ObjectId> pages = document.page_ids();
  if (page_index >= pages.size()) return std::unexpected(PdfError::page_index(page_index, pages.size()));
  const ObjectId page = pages[page_index];
  PageFontTable fonts = font_table(page_font_cache(document, page_index));
  ContentWriter content;
  // The save here and the restore after the loop keep the fill colour and any horizontal scaling
  // from reaching content drawn later.
  content.save().fill_rgb(color[0], color[1], color[2]);
  bool helvetica = false;
  bool scaled_before = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const OutLine& line = lines[i];
    // Right-to-left text is put in display order for choosing the font, while write_show_operators
    // below gets the text in its original order together with the chosen operand.
    const std::string shown = has_right_to_left(line.text) ? visual_order_text(line.text) : line.text;
    PV_TRY(chosen, choose_show_font(document, services, page_index, shown, edit_font, fonts));
    helvetica = helvetica || chosen.helvetica;
    content.begin_text().render_mode(0).font(chosen.resource, size);
    // Scaling outlives the end of a text object, so the first normal line after a compressed one
    // must reset it. Scales 80, 100, 100 write 80, then 100, then nothing.
    if (std::fabs(line.scale - 100) > 0.1) {
      content.number(line.scale, NumberFormat::snapped(4)).op("Tz");
      scaled_before = true;
    } else if (scaled_before) {
      content.horizontal_scaling(100);
      scaled_before = false;
    }
    // Each line gets an absolute position counted from the first: at 10 pt and y0 = 700 the
    // baselines are 700, 688 and 676. An empty line still takes its slot.
    content.text_matrix(1, 0, 0, 1, x0, y0 - static_cast<double>(i) * kLeadingFactor * size);
    write_show_operators(content, line.text, chosen.operand);
    content.end_text();
  }
  content.restore();
  if (helvetica) PV_CHECK(add_helv_font_resource(document, page, kHelveticaFallbackFont));
  PV_CHECK(document.append_page_content(page.id, page.gen, content.take_bytes()));
  return {};
}

// Tries the mildest change first: in-place replacement, then removal plus newly drawn text. It
// changes the document step by step and does not undo a failed step, so it must run under
// replace_text_lines, which restores the document.
Result<std::uint64_t> apply_line_edit(Document& document, const EditServices& services, std::size_t page_index,
                                      const LineEdit& e) {
  // The runs of the old text are located before any edit, since the search needs that text still
  // on the page. They are redacted at the very end; blank new text skips this.
  std::vector<AreaBox> old_runs;
  if (!blank(e.new_text)) old_runs = locate_text_runs(document, page_index, e.old_text, e.font_size, e.raw_x, e.raw_y);
  const std::optional<TextColumn> column = column_of_line(document, page_index, e);
  const double available = available_width(document, page_index, e.display_x, column);
  const HorizontalExtent moving = column ? moving_extent(*column) : HorizontalExtent{};
  // Lines stacked below the edited one push what lies below it in its
  // column down (not over an invisible text layer, whose scan stays put),
  // before they are written, so that they do not move themselves; refused
  // when that, or the last new line, would leave the page.
  const auto make_room = [&](Document& doc, std::size_t count, std::size_t invisible, double y0) -> Result<void> {
    // The first line reuses the old line's place, so only the extra lines need room: 3 lines at 10
    // pt need 2 * 12 = 24 pt.
    const double height = static_cast<double>(count - 1) * kLeadingFactor * e.font_size;
    const double dy = invisible == 0 ? height : 0;
    // The last value is the lowest point the new text reaches, with a quarter of the font size for
    // descenders: y0 = 700, 24 pt of extra lines and 10 pt text give 673.5. It is checked even
    // when nothing is to be shifted.
    PV_CHECK(check_room_below(doc, page_index, {e.display_y, dy, moving, y0 - height - 0.25 * e.font_size}));
    if (dy > 0.01) PV_CHECK(shift_page_content_below(doc, page_index, e.display_y, dy, moving));
    return {};
  };
  const std::string base = page_font_base_font(document, page_index, e.font_name);
  PageFontTable fonts = font_table(page_font_cache(document, page_index));
  const std::string edit_font = edit_font_for(document, page_index, e.font_name);
  // This finds the line by its old text, so it has to be settled before remove_old runs.
  PV_TRY(in_form, old_line_in_form(document, page_index, e));
  const bool reflow = e.mode == "reflow";

  std::vector<std::string> pieces;
  // Splitting yields at least one piece, and a trailing line feed yields an empty last one: "a"
  // plus a line feed becomes "a" and "", which takes the multiline path.
  for (std::size_t start = 0;;) {
    const std::size_t nl = e.new_text.find('\n', start);
    pieces.push_back(e.new_text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }

  // Takes out the old text before new text is drawn. Zero removals are an error here, as drawing
  // anyway would leave both texts on top of each other.
  const auto remove_old = [&](std::string_view what) -> Result<void> {
    PV_TRY(removed, replace_text_with_fallbacks(document, services, page_index, e.old_text, e.font_name,
                                                e.font_size, e.raw_x, e.raw_y, e.color));
    if (removed == 0) {
      return std::unexpected(PdfError::other(fmt::format("original text could not be removed; {} was not applied", what)));
    }
    return {};
  };
  // Must be called before remove_old, because it searches for the old text. A count above zero
  // makes make_room leave the content below in place.
  const auto invisible_count = [&] {
    return locate_text_runs(document, page_index, e.old_text, e.font_size, e.raw_x, e.raw_y).size();
  };

  std::uint64_t count = 1;
  if (pieces.size() == 1) {
    const double width = measure_text_width(base, e.font_size, e.new_text, fonts, e.font_name);
    if (width <= available) {
      // Zero replacements is not an error at this point: it means the text could not be matched in
      // its stream, and the overlay below takes over.
      PV_TRY(replaced, replace_text_in_stream(document, services, page_index, e.old_text, e.new_text, e.font_name,
                                              e.font_size, e.raw_x, e.raw_y, e.color));
      if (replaced > 0) {
        count = replaced;
      } else {
        if (in_form) return std::unexpected(PdfError::unsupported("overlay fallback inside a Form XObject is not supported safely"));
        PV_CHECK(remove_old("replacement"));
        PV_CHECK(add_replacement_text(document, services, page_index, e.display_x, e.display_y, e.display_w,
                                      e.display_h, e.new_text, e.font_size, edit_font, e.color, e.raw_x, e.raw_y));
      }
    } else if (in_form) {
      return std::unexpected(
          PdfError::unsupported("line-lock and reflow fallbacks inside a Form XObject are not supported safely"));
    } else if (reflow) {
      // The origin is read from the old text's position, so it is taken before the removal.
      const auto [x0, y0] = aligned_span_origin_x(document, page_index, e.old_text, e.font_size, e.raw_x, e.raw_y);
      const std::size_t invisible = invisible_count();
      PV_CHECK(remove_old("reflow replacement"));
      // Wrapping measures with the edit font, since that is the font requested for drawing these
      // lines. The number of lines, and so the room needed, is known only after this.
      const std::vector<std::string> wrapped =
          wrap_text_for_font(fonts, edit_font, page_font_base_font(document, page_index, edit_font), e.font_size,
                             e.new_text, available);
      std::vector<OutLine> lines;
      for (const std::string& w : wrapped) lines.push_back({w, 100});
      PV_CHECK(make_room(document, lines.size(), invisible, y0));
      PV_CHECK(write_lines(document, services, page_index, lines, edit_font, e.font_size, x0, y0, e.color));
    } else {
      // With 200 pt available, text 250 pt wide is drawn at 80 percent. At 500 pt the scale would
      // be 40, so the text is cut to 200 / 0.6 = 333 pt and drawn at 60 percent, which again fills
      // 200 pt.
      double scale = available / width * 100;
      std::string text = e.new_text;
      if (scale < kSmallestScale) {
        text = fit_text_with_ellipsis(page_font_base_font(document, page_index, edit_font), e.font_size, e.new_text,
                                      available / 0.6);
        scale = kSmallestScale;
      }
      const auto [x0, y0] = aligned_span_origin_x(document, page_index, e.old_text, e.font_size, e.raw_x, e.raw_y);
      PV_CHECK(remove_old("line-lock replacement"));
      PV_CHECK(write_lines(document, services, page_index, {{text, scale}}, edit_font, e.font_size, x0, y0, e.color));
    }
  } else {
    if (in_form) return std::unexpected(PdfError::unsupported("multiline fallback inside a Form XObject is not supported safely"));
    const auto [x0, y0] = aligned_span_origin_x(document, page_index, e.old_text, e.font_size, e.raw_x, e.raw_y);
    const std::size_t invisible = invisible_count();
    PV_CHECK(remove_old("multiline replacement"));
    std::vector<OutLine> lines;
    for (const std::string& piece : pieces) {
      const double width = measure_text_width(base, e.font_size, piece, fonts, edit_font);
      // An empty piece is kept as a line of its own, so blank lines in the new text stay visible
      // as gaps.
      if (piece.empty() || width <= available) {
        lines.push_back({piece, 100});
      } else if (reflow) {
        for (const std::string& w : wrap_text_for_font(fonts, edit_font, base, e.font_size, piece, available)) {
          lines.push_back({w, 100});
        }
      } else if (available / width * 100 >= kSmallestScale) {
        lines.push_back({piece, available / width * 100});
      } else {
        lines.push_back({fit_text_with_ellipsis(base, e.font_size, piece, available / 0.6), kSmallestScale});
      }
    }
    PV_CHECK(make_room(document, lines.size(), invisible, y0));
    PV_CHECK(write_lines(document, services, page_index, lines, edit_font, e.font_size, x0, y0, e.color));
  }
  // Redaction comes last and uses the areas found at the start, when the old text could still be
  // located.
  if (count > 0 && !old_runs.empty()) {
    PV_CHECK(redaction::redact_areas(document, page_index, old_runs));
  }
  return count;
}

}  // namespace

Result<std::uint64_t> replace_text_lines(Document& document, const EditServices& services, std::size_t page_index,
                                         const LineEdit& edit) {
  // The whole document is copied so that a failure at any step, even after the old text was
  // removed or content was shifted, leaves the caller's document as it was.
  Document backup = document;
  auto result = apply_line_edit(document, services, page_index, edit);
  if (!result) document = std::move(backup);
  return result;
}

// Returns indices into edits, lowest line on the page first. An edit that stacks lines pushes down
// what lies below it, so working upwards keeps the positions of the edits still to come valid.
// Heights 700, 650, 700 give 1, 0, 2.
std::vector<std::size_t> line_edit_order(const std::vector<LineEdit>& edits) {
  std::vector<std::size_t> order(edits.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // strong_order ranks every double, NaN included, so the comparison stays a valid ordering for
    // the sort.
    return std::strong_order(edits[a].display_y, edits[b].display_y) < 0;
  });
  return order;
}

}  // namespace parvela::engine::text_edit
