/*
 * Changes text in the active document (replacing, moving and inserting it) and finds installed
 * fonts for the new characters. The commands run their bodies through edit_active_document with
 * the modify gate, and edit_with_value carries a result out of such a body. Where a command comes
 * with a handle, the record is looked up in the page's model at the current edit generation and
 * replaces the caller's own description. Edits of single spans first try the strings that drew the
 * span and go on to looser searches only when a step reports no change. The engine calls back for
 * fonts through text_edit_services.
 */
#include "app/commands/text_edit.h"

#include <array>
#include <filesystem>
#include <utility>

#include "app/commands/text.h"
#include "app/commands/text_handles.h"
#include "engine/fonts/text_string.h"
#include "engine/fonts/truetype.h"
#include "engine/redaction/redaction.h"
#include "engine/syntax/strings.h"
#include "engine/text/page_spans.h"
#include "engine/text/text_codecs.h"
#include "engine/text_edit/text_edit_ops.h"
#include "platform/installed_fonts.h"

namespace parvela::app {

namespace te = engine::text_edit;

namespace {

using List = std::vector<std::string_view>;

// The files tried for each style, in order; [regular, italic, bold, bold
// italic]. Our own names: a document's font name never becomes a path.
const std::array<List, 4> kSans{
    List{"arial.ttf", "segoeui.ttf", "calibri.ttf", "tahoma.ttf", "DejaVuSans.ttf", "LiberationSans-Regular.ttf",
         "NotoSans-Regular.ttf", "FreeSans.ttf"},
    List{"ariali.ttf", "seguili.ttf", "calibrii.ttf", "tahoma.ttf", "DejaVuSans-Oblique.ttf",
         "LiberationSans-Italic.ttf", "NotoSans-Italic.ttf"},
    List{"arialbd.ttf", "seguisb.ttf", "calibrib.ttf", "tahomabd.ttf", "DejaVuSans-Bold.ttf", "LiberationSans-Bold.ttf",
         "NotoSans-Bold.ttf"},
    List{"arialbi.ttf", "seguibli.ttf", "calibriz.ttf", "tahomabd.ttf", "DejaVuSans-BoldOblique.ttf",
         "LiberationSans-BoldItalic.ttf", "NotoSans-BoldItalic.ttf"}};
// The rows must keep the order regular, italic, bold, bold italic, as in the other two families:
// installed_unicode_font picks the family and the row apart from each other.
const std::array<List, 4> kSerif{
    List{"times.ttf", "cambria.ttc", "georgia.ttf", "DejaVuSerif.ttf", "LiberationSerif-Regular.ttf",
         "NotoSerif-Regular.ttf"},
    List{"timesi.ttf", "cambriai.ttf", "georgiai.ttf", "DejaVuSerif-Italic.ttf", "LiberationSerif-Italic.ttf",
         "NotoSerif-Italic.ttf"},
    List{"timesbd.ttf", "cambriab.ttf", "georgiab.ttf", "DejaVuSerif-Bold.ttf", "LiberationSerif-Bold.ttf",
         "NotoSerif-Bold.ttf"},
    List{"timesbi.ttf", "cambriaz.ttf", "georgiaz.ttf", "DejaVuSerif-BoldItalic.ttf", "LiberationSerif-BoldItalic.ttf",
         "NotoSerif-BoldItalic.ttf"}};
// The styled rows also name cour.ttf, the regular row's first file, so a regular face with the
// needed characters is taken before the later families' styled ones.
const std::array<List, 4> kMono{
    List{"cour.ttf", "consola.ttf", "DejaVuSansMono.ttf", "LiberationMono-Regular.ttf"},
    List{"couri.ttf", "consolai.ttf", "cour.ttf", "DejaVuSansMono-Oblique.ttf", "LiberationMono-Italic.ttf"},
    List{"courbd.ttf", "consolab.ttf", "cour.ttf", "DejaVuSansMono-Bold.ttf", "LiberationMono-Bold.ttf"},
    List{"courbi.ttf", "consolaz.ttf", "cour.ttf", "DejaVuSansMono-BoldOblique.ttf", "LiberationMono-BoldItalic.ttf"}};

// Faces for scripts the lists above leave out (CJK, Arabic, Hebrew,
// Devanagari, Thai, symbols), tried when no face of the style has every
// character.
const List kOtherScripts{"DejaVuSans.ttf",          "NotoSansArabic-Regular.ttf", "NotoSansHebrew-Regular.ttf",
                         "NotoSansDevanagari-Regular.ttf", "Lohit-Devanagari.ttf", "mangal.ttf",
                         "NotoSansThai-Regular.ttf", "Garuda.ttf",                 "leelawui.ttf",
                         "DroidSansFallbackFull.ttf", "DroidSansFallback.ttf",     "msyh.ttc",
                         "simsun.ttc",               "msgothic.ttc",               "malgun.ttf",               "NanumGothic.ttf",
                         "arialuni.ttf",             "seguisym.ttf"};

// One list serves all platforms. It is built at the first call and lives as long as the program,
// so the reference stays valid.
const std::vector<std::filesystem::path>& font_folders() {
  static const std::vector<std::filesystem::path> folders{
      "C:\\Windows\\Fonts",          "/usr/share/fonts/truetype/noto",     "/usr/share/fonts/truetype/dejavu",
      "/usr/share/fonts/truetype/liberation", "/usr/share/fonts/truetype/freefont",
      "/usr/share/fonts/truetype/lohit-devanagari", "/usr/share/fonts/truetype/tlwg", "/usr/share/fonts/TTF",
      "/usr/share/fonts",            "/System/Library/Fonts",              "/System/Library/Fonts/Supplemental",
      "/Library/Fonts"};
  return folders;
}

// Says whether one font can show the whole text. A program that does not parse covers nothing.
// White space is left out, as a missing glyph for it would not be seen, so a blank text is covered
// by any font that parses.
bool covers(const engine::Bytes& program, std::u32string_view text) {
  auto font = engine::parse_truetype(program);
  if (!font) return false;
  for (char32_t c : text) {
    if (engine::is_unicode_white_space(c)) continue;
    // Glyph 0 is the missing-glyph shape in TrueType, so mapping to it means the font lacks the
    // character.
    if (font->gid_for_char(static_cast<std::uint32_t>(c)) == 0) return false;
  }
  return true;
}

// The order of `files` is the order of preference. One file must have every character: a face that
// has only some of them is passed over, and the text is never split between fonts.
std::optional<engine::Bytes> first_covering(const List& files, std::u32string_view text) {
  for (std::string_view file : files) {
    auto bytes = platform::read_font_file(file, font_folders());
    if (bytes && covers(*bytes, text)) return engine::Bytes(bytes->begin(), bytes->end());
  }
  return std::nullopt;
}

// Looks by name only and does not check the characters; installed_unicode_font does that for
// itself with `covers`.
std::optional<engine::Bytes> system_font_for_name(std::string_view name) {
  auto bytes = platform::find_system_font(name);
  if (!bytes) return std::nullopt;
  return engine::Bytes(bytes->begin(), bytes->end());
}

// Without a colour the text is drawn in black.
te::Rgb rgb(const std::optional<Rgb>& color) { return color ? te::Rgb{(*color)[0], (*color)[1], (*color)[2]} : te::Rgb{0, 0, 0}; }

// The options shared by every edit in these commands, so that each one is refused when the
// document does not allow changes.
EditOptions modify() {
  EditOptions options;
  options.gate = Gate::kModify;
  return options;
}

// Runs `op` as an edit of the active document and gives its value.
template <class T, class Op>
CommandResult<T> edit_with_value(AppState& state, Op op) {
  // The edit's body can return only success or an error, so the value leaves through this
  // variable. It starts as a default T, which T must therefore have, and is handed out only when
  // the whole edit succeeded.
  T value{};
  auto done = edit_active_document(state, modify(), [&](engine::Document& doc) -> CommandResult<void> {
    // An error of `op` is returned from the body, so that edit_active_document learns that the
    // edit failed.
    auto r = op(doc);
    if (!r) return std::unexpected(std::move(r).error());
    value = std::move(*r);
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  return value;
}

bool is_blank(std::string_view text) { return engine::trim_unicode_white_space(text).empty(); }

// The same counter goes into the handles when the text lists are made, so a lookup must pass its
// present value.
std::uint64_t generation(const AppState& state) { return state.edit_generation->load(); }

// ---- What an edit names ----
//
// Each command says which text it changes either by a handle from the
// page's text lists, and then the record comes from the page's own model,
// or by the position, font and text the caller read earlier. Both come to
// one of the forms below, so the bodies never weigh the caller's values
// against the page themselves.

// One span: its text, font, place in text space (where its operators put
// it) and box on the page, and the span itself when a handle found it.
struct SpanTarget {
  // Set only when a handle was given; edit_text and move_text_overlay then try the exact span
  // before anything else.
  std::optional<engine::TextSpan> span;
  std::string text;
  std::string font;
  // The text-space values are optional because a caller may leave them out; a handle fills them
  // all.
  std::optional<double> raw_x, raw_y, raw_size;
  std::optional<double> x, y, width, height;
  std::optional<Rgb> color;
};

// A span as a caller describes it: a text-space value it leaves out is
// taken to be the page's.
SpanTarget described_span(std::string text, std::optional<std::string> font, std::optional<double> x,
                          std::optional<double> y, std::optional<double> width, std::optional<double> height,
                          std::optional<double> size, std::optional<double> raw_x, std::optional<double> raw_y,
                          std::optional<double> raw_size, std::optional<Rgb> color) {
  SpanTarget t;
  t.text = std::move(text);
  // The font's resource name when the caller gives none.
  t.font = font.value_or("F1");
  t.x = x;
  t.y = y;
  t.width = width;
  t.height = height;
  // With x = 72 and no raw_x, raw_x becomes 72. When both are missing it stays empty, and the
  // steps that need it are left out.
  t.raw_x = raw_x ? raw_x : x;
  t.raw_y = raw_y ? raw_y : y;
  t.raw_size = raw_size ? raw_size : size;
  t.color = color;
  return t;
}

// The span a handle names, else the described one. The caller's colour
// stays: it is what the new text is drawn in.
CommandResult<SpanTarget> span_target(const AppState& state, const engine::Document& doc, std::uint64_t page,
                                      const std::optional<std::string>& id, SpanTarget described) {
  // Without a handle the caller's description goes through unchanged. With one, a lookup that
  // fails is an error and never falls back to the description.
  if (!id) return described;
  auto span = find_text_span(doc, page, generation(state), *id);
  if (!span) return std::unexpected(std::move(span).error());
  SpanTarget t;
  t.text = span->text;
  t.font = span->font_name;
  t.raw_x = span->raw_x;
  t.raw_y = span->raw_y;
  t.raw_size = span->raw_font_size;
  t.x = span->x;
  t.y = span->y;
  t.width = span->width;
  t.height = span->height;
  t.color = described.color ? described.color : std::optional<Rgb>(span->color);
  // Moved last, since the lines above still read the span's fields.
  t.span = std::move(*span);
  return t;
}

// A line edit as the engine takes it; the line's own text, font and place
// come from `line` when a handle found it.
te::LineEdit line_edit(const LineEditPayload& p, const std::optional<std::string>& mode, const TextLine* line) {
  // The payload fills every field first, and a found line then overrides what describes the old
  // text. The new text, the colour and the mode stay the caller's in both cases.
  te::LineEdit e;
  e.old_text = p.old_text;
  e.new_text = p.new_text;
  e.font_name = p.font_name;
  e.font_size = p.font_size;
  e.raw_x = p.raw_x;
  e.raw_y = p.raw_y;
  e.color = {p.color[0], p.color[1], p.color[2]};
  e.display_x = p.display_x;
  e.display_y = p.display_y;
  e.display_w = p.display_w;
  e.display_h = p.display_h;
  e.mode = p.effective_mode(mode);
  if (line != nullptr) {
    e.old_text = line->text;
    e.font_name = line->font_name;
    e.font_size = line->raw_font_size;
    e.raw_x = line->raw_x;
    e.raw_y = line->raw_y;
    e.display_x = line->x;
    e.display_y = line->y;
    e.display_w = line->width;
    e.display_h = line->height;
  }
  return e;
}

// The engine's edits of a batch, each with its line from the page's model
// when it names one. All handles are found before anything changes: one
// that is stale refuses the whole batch.
CommandResult<std::vector<te::LineEdit>> line_edits(const AppState& state, const engine::Document& doc,
                                                    std::uint64_t page, const std::vector<LineEditPayload>& edits,
                                                    const std::optional<std::string>& mode) {
  // Collects the handles in the order of the edits and looks them up in one call. The loop below
  // relies on the lines coming back in that same order.
  std::vector<std::string> ids;
  for (const LineEditPayload& p : edits) {
    if (p.line_id) ids.push_back(*p.line_id);
  }
  std::vector<TextLine> lines;
  if (!ids.empty()) {
    auto found = find_text_lines(doc, page, generation(state), ids);
    if (!found) return std::unexpected(std::move(found).error());
    lines = std::move(*found);
  }
  std::vector<te::LineEdit> out;
  std::size_t next = 0;
  for (const LineEditPayload& p : edits) {
    out.push_back(line_edit(p, mode, p.line_id ? &lines[next++] : nullptr));
  }
  return out;
}

}  // namespace

// Goes from the closest face to the most general: the named font itself, the files of its style,
// the regular sans faces, then the faces for other scripts. Each candidate must cover the whole
// text, so a font of the right name is still passed over when it lacks a character. Gives nothing
// when no installed face has them all.
std::optional<engine::Bytes> installed_unicode_font(std::optional<std::string_view> base_font,
                                                    std::u32string_view text) {
  if (base_font) {
    if (auto named = system_font_for_name(*base_font); named && covers(*named, text)) return named;
    const platform::FontStyle style = platform::font_style_from_name(*base_font);
    // Bold counts 2 and italic 1, so bold italic is row 3 and italic alone row 1, as the lists are
    // laid out.
    const std::size_t row = (style.bold ? 2 : 0) + (style.italic ? 1 : 0);
    // A font that counts as both monospace and serif is taken as monospace.
    const auto& lists = style.monospace ? kMono : style.serif ? kSerif : kSans;
    if (auto found = first_covering(lists[row], text)) return found;
  }
  // From here on the style is given up: having the characters matters more than weight or slant.
  if (auto found = first_covering(kSans[0], text)) return found;
  return first_covering(kOtherScripts, text);
}

// Built once and shared by all edits. The functions in it capture nothing, so they depend on no
// single edit or document.
const te::EditServices& text_edit_services() {
  static const te::EditServices services{
      .font_for_name = [](std::string_view name) { return system_font_for_name(name); },
      .unicode_font = [](std::optional<std::string_view> base,
                         std::u32string_view text) { return installed_unicode_font(base, text); },
  };
  return services;
}

// Tries up to four ways to make the change, from the most exact to the loosest: the span's own
// strings, a search of the page's content by text-space place, removal and redrawing by the page
// box, and a last search by text alone. A count above zero ends the command. Zero means the way
// did not apply and the next is tried, while an engine error ends it at once. A way whose values
// are missing is left out.
CommandResult<std::uint64_t> edit_text(AppState& state, const EditTextArgs& a) {
  return edit_with_value<std::uint64_t>(state, [&](engine::Document& doc) -> CommandResult<std::uint64_t> {
    auto found = span_target(state, doc, a.page_index, a.span_id,
                             described_span(a.old_text, a.span_font_name, a.span_x, a.span_y, a.span_width,
                                            a.span_height, a.span_font_size, a.span_raw_x, a.span_raw_y,
                                            a.span_raw_font_size, a.span_color));
    if (!found) return std::unexpected(std::move(found).error());
    const SpanTarget& t = *found;
    const auto& services = text_edit_services();
    const te::Rgb color = rgb(t.color);
    // A span changing width carries the rest of its line (marks, the runs
    // after it) along, however the span is found.
    if (t.span) {
      // The strings that drew the span; only when they cannot be rewritten
      // does the edit look for the text by its place, as below.
      auto r = te::replace_span_text(doc, services, a.page_index, *t.span, a.new_text, color,
                                     te::FollowingText::kFollow);
      if (!r) return std::unexpected(engine_error(r.error()));
      if (*r > 0) return *r;
    }
    if (t.raw_x && t.raw_y && t.raw_size) {
      // The span's place on the page tells apart the placements of a form
      // drawn more than once.
      std::optional<engine::Point> near;
      // Given only when both coordinates are known; half a place would tell nothing apart.
      if (t.x && t.y) near = engine::Point{*t.x, *t.y};
      auto r = te::replace_text_in_stream(doc, services, a.page_index, t.text, a.new_text, t.font, *t.raw_size,
                                          *t.raw_x, *t.raw_y, color, {near, te::FollowingText::kFollow});
      if (!r) return std::unexpected(engine_error(r.error()));
      if (*r > 0) return *r;
    }
    if (t.x && t.y && t.width && t.height) {
      // Text-space values that are missing are filled in here, the size by 12 and the place by the
      // corner of the page box, as this way can work from the box alone.
      const double size = t.raw_size.value_or(12.0);
      const double x = t.raw_x.value_or(*t.x);
      const double y = t.raw_y.value_or(*t.y);
      std::vector<te::AreaBox> boxes;
      // The old text has to be located before it is removed, as it could not be found by its text
      // afterwards. A blank replacement gets no boxes, so the erasing step below does not run for
      // it.
      if (!is_blank(a.new_text)) boxes = te::locate_text_runs(doc, a.page_index, t.text, size, x, y);
      auto removed = te::replace_text_with_fallbacks(doc, services, a.page_index, t.text, t.font, size, x, y, color);
      if (!removed) return std::unexpected(engine_error(removed.error()));
      // Clears the located boxes only when something was removed. It must come before the new text
      // is added, which would otherwise be erased with them.
      if (*removed > 0 && !boxes.empty()) {
        if (auto erased = engine::redaction::redact_areas(doc, a.page_index, boxes); !erased) {
          return std::unexpected(engine_error(erased.error()));
        }
      }
      // When the old text could not be removed, drawing the new one would leave both on the page,
      // so the edit is refused.
      if (*removed == 0 && !a.new_text.empty()) return std::unexpected(std::string(te::kCouldNotRemove));
      // An empty replacement is a deletion: there is nothing to draw, and it is done once
      // something was removed. Otherwise the search by text alone gets a last try.
      if (a.new_text.empty()) {
        if (*removed > 0) return *removed;
        return from_engine(te::catch_text_edit("edit text", doc, a.page_index, t.text, a.new_text,
                                                 te::PageMatches::kOnlyWhenUnique));
      }
      auto added = te::add_replacement_text(doc, services, a.page_index, *t.x, *t.y, *t.width, *t.height,
                                            a.new_text, size, t.font, color, x, y);
      if (!added) return std::unexpected(engine_error(added.error()));
      // The redrawn text counts as one change, however many pieces were removed for it.
      if (*added) return 1;
    }
    // No place is used any more at this point, so the engine is asked to act only when the text's
    // match is the only one on the page.
    return from_engine(
        te::catch_text_edit("edit text", doc, a.page_index, t.text, a.new_text, te::PageMatches::kOnlyWhenUnique));
  });
}

namespace {

// The page's spans lower-cased character by character, each byte knowing
// its span and where its character starts in the span's own text.
struct Haystack {
  std::string text;
  std::vector<std::size_t> span;
  std::vector<std::size_t> offset;
};

// Joins the spans with nothing between them, so a match may run from one into the next: "Hel" and
// "lo" contain "hello". Spans "Ab" and "C" give the text "abc", span numbers 0, 0, 1 and offsets
// 0, 1, 0. Blanks are kept, unlike in fold_text, so a blank in the search text needs one in the
// page's spans.
Haystack haystack_of(const std::vector<engine::TextSpan>& spans) {
  Haystack h;
  for (std::size_t s = 0; s < spans.size(); ++s) {
    const std::string& t = spans[s].text;
    for (std::size_t pos = 0; pos < t.size();) {
      const std::size_t start = pos;
      engine::read_utf8_char(t, pos);
      // Keeps the loop moving when the decoder takes no byte.
      if (pos == start) ++pos;
      const std::string lower = lowercase_text(std::string_view(t).substr(start, pos - start));
      h.text += lower;
      // Filled by the length of the lower-case form, which may differ from the original's; all its
      // bytes point to the start of the original character.
      h.span.insert(h.span.end(), lower.size(), s);
      h.offset.insert(h.offset.end(), lower.size(), start);
    }
  }
  return h;
}

}  // namespace

CommandResult<ReplaceResult> replace_all_text(AppState& state, const std::string& search, const std::string& replace) {
  // A blank search is refused before the edit begins; this also makes sure that the needle has at
  // least one byte.
  if (is_blank(search)) return empty_search_query();
  return edit_with_value<ReplaceResult>(state, [&](engine::Document& doc) -> CommandResult<ReplaceResult> {
    const auto& services = text_edit_services();
    const std::string needle = lowercase_text(search);
    // Measured in lower case, because `from` counts bytes of the lower-cased page.
    const std::size_t written_length = lowercase_text(replace).size();
    ReplaceResult result;
    const std::size_t pages = doc.page_ids().size();
    for (std::size_t page = 0; page < pages; ++page) {
      std::uint64_t page_count = 0;
      // Where the next pass starts looking: after the text the last one
      // wrote, so a replacement holding the search text is not replaced
      // again.
      std::size_t from = 0;
      // Each pass handles the first match at or after `from` and then reads the page again,
      // because the spans read before an edit no longer describe the page after it. The limit ends
      // the work on a page even if matches keep coming.
      for (std::size_t pass = 0; pass < te::kMaxReplacePasses; ++pass) {
        auto spans = engine::page_text_spans(doc, page);
        if (!spans) {
          // Such a page is reported and left, and the other pages are still worked on. What
          // earlier passes replaced on it still counts.
          if (result.failed_pages.empty() || result.failed_pages.back() != page) result.failed_pages.push_back(page);
          break;
        }
        const Haystack h = haystack_of(*spans);
        const std::size_t at = from <= h.text.size() ? h.text.find(needle, from) : std::string::npos;
        if (at == std::string::npos) break;
        const std::size_t last_byte = at + needle.size() - 1;
        const std::size_t first = h.span[at];
        const std::size_t last = h.span[last_byte];
        std::string old_text;
        for (std::size_t s = first; s <= last; ++s) {
          const std::string& t = (*spans)[s].text;
          // Here, unlike in the haystack, spans are parted by a blank unless one side already has
          // it: "foo" and "bar" give "foo bar", and so do "foo " and "bar".
          if (s > first && !old_text.empty() && old_text.back() != ' ' && (t.empty() || t.front() != ' ')) {
            old_text += ' ';
          }
          old_text += t;
        }
        // Only the matched characters change; the rest of the spans stays.
        const std::string& first_text = (*spans)[first].text;
        const std::string& last_text = (*spans)[last].text;
        // The offsets lead back to the unfolded text, so what surrounds the match keeps its case.
        // In the single span "Say Hello now", a search for "hello" matches bytes 4 to 8; the
        // prefix ends at 4, the suffix starts at 9, and replacing with "Bye" gives "Say Bye now".
        const std::size_t prefix_end = h.offset[at];
        std::size_t suffix_start = last_text.size();
        // The byte after the match gives the suffix only if it belongs to the same span; otherwise
        // its offset would count in another span's text. A match that ends its span leaves the
        // suffix empty.
        if (last_byte + 1 < h.text.size() && h.span[last_byte + 1] == last) suffix_start = h.offset[last_byte + 1];
        const std::string new_text = first_text.substr(0, prefix_end) + replace + last_text.substr(suffix_start);
        // The first span gives the font, size, place and colour for the whole replacement, also
        // when the match runs over several spans.
        const engine::TextSpan& head = (*spans)[first];
        std::uint64_t count = 0;
        if (auto r = te::replace_text_in_stream(doc, services, page, old_text, new_text, head.font_name,
                                                head.raw_font_size, head.raw_x, head.raw_y, head.color)) {
          count = *r;
        }
        // An error above counts as no change, and the page is then searched for the bare search
        // text, taking every match. An error here counts as no change too.
        if (count == 0) {
          if (auto r = te::catch_text_edit("edit text", doc, page, search, replace, te::PageMatches::kEvery)) count = *r;
        }
        // Without a change the next pass would find the same match again, so the page is done.
        if (count == 0) break;
        page_count += count;
        // Replacing "cat" by "cats" at byte 0 puts `from` at 4, behind the new word, so the "cat"
        // inside it is not found again.
        from = at + written_length;
      }
      result.count += page_count;
    }
    return result;
  });
}

// Moves by a shift, not to a place. The caller's box and hint are used as given unless a handle
// names a span; a handle that cannot be found ends the command.
CommandResult<std::uint64_t> move_text_region(AppState& state, const MoveRegionArgs& a) {
  return edit_with_value<std::uint64_t>(state, [&](engine::Document& doc) -> CommandResult<std::uint64_t> {
    te::MoveRegion region{a.old_x, a.old_y, a.old_width, a.old_height};
    std::optional<std::string> hint = a.hint;
    if (a.span_id) {
      auto span = find_text_span(doc, a.page_index, generation(state), *a.span_id);
      if (!span) return std::unexpected(std::move(span).error());
      // The strings that drew the span; only when they cannot be emptied
      // does the move look for text by the span's box and text.
      auto moved = te::move_span(doc, text_edit_services(), a.page_index, *span, a.dx, a.dy);
      if (!moved) return std::unexpected(engine_error(moved.error()));
      if (*moved > 0) return *moved;
      // The search that follows uses the box and text from the page's model in place of the
      // caller's, so the two cannot disagree.
      region = {span->x, span->y, span->width, span->height};
      hint = span->text;
    }
    std::optional<std::string_view> hint_view;
    // A view into `hint`, taken only after its last change; `hint` must outlive the call below.
    if (hint) hint_view = *hint;
    return from_engine(
        te::move_text_at_position(doc, text_edit_services(), a.page_index, region, a.dx, a.dy, hint_view));
  });
}

// Takes the new place in page coordinates, unlike move_text_region, and turns it into a shift. The
// exact span is tried first, and the overlay way runs only when there is no handle or that step
// moved nothing.
CommandResult<void> move_text_overlay(AppState& state, const MoveOverlayArgs& a) {
  return edit_active_document(state, modify(), [&](engine::Document& doc) -> CommandResult<void> {
    auto found = span_target(state, doc, a.page_index, a.span_id,
                             described_span(a.text, a.font_name, a.old_x, a.old_y, a.old_width, a.old_height,
                                            a.font_size, a.raw_x, a.raw_y, a.raw_font_size, a.color));
    if (!found) return std::unexpected(std::move(found).error());
    const SpanTarget& t = *found;
    const te::MoveRegion region{*t.x, *t.y, *t.width, *t.height};
    if (t.span) {
      // The shift is the new place less the box's corner: from x 100 to x 120 it is 20.
      auto moved = te::move_span(doc, text_edit_services(), a.page_index, *t.span, a.new_page_x - region.x,
                                 a.new_page_y - region.y);
      if (!moved) return std::unexpected(engine_error(moved.error()));
      if (*moved > 0) return {};
    }
    te::OverlayText overlay;
    overlay.text = t.text;
    overlay.font_name = t.font;
    overlay.color = rgb(t.color);
    overlay.raw_x = *t.raw_x;
    overlay.raw_y = *t.raw_y;
    overlay.font_size = *t.raw_size;
    // The same shift is added to the text-space place. With the box at 100, the new place at 120
    // and raw_x at 90, the new raw_x is 110.
    overlay.new_raw_x = a.new_page_x - region.x + overlay.raw_x;
    overlay.new_raw_y = a.new_page_y - region.y + overlay.raw_y;
    return from_engine(te::relocate_text_overlay(doc, text_edit_services(), a.page_index, region, overlay));
  });
}

CommandResult<std::uint64_t> edit_text_block(AppState& state, const EditBlockArgs& a) {
  return edit_with_value<std::uint64_t>(state, [&](engine::Document& doc) -> CommandResult<std::uint64_t> {
    te::BlockEdit e;
    e.old_lines = a.old_line_texts;
    e.new_text = a.new_text;
    e.font_name = a.font_name;
    e.base_font = a.base_font;
    e.font_size = a.font_size;
    e.color = {a.color[0], a.color[1], a.color[2]};
    e.raw_x = a.raw_x;
    e.raw_y = a.raw_y;
    e.leading = a.leading;
    e.block_width = a.block_width;
    // Without a mode from the caller the block is edited as "reflow".
    e.mode = a.mode.value_or("reflow");
    // A handle replaces what describes the old block: its lines, fonts, size and place. The new
    // text, colour, leading, width and mode stay as the caller gave them.
    if (a.block_id) {
      auto block = find_text_block(doc, a.page_index, generation(state), *a.block_id);
      if (!block) return std::unexpected(std::move(block).error());
      e.old_lines = block->line_texts;
      e.font_name = block->font_name;
      e.base_font = block->base_font;
      e.font_size = block->raw_font_size;
      e.raw_x = block->raw_x;
      e.raw_y = block->raw_y;
    }
    return from_engine(te::replace_text_block(doc, text_edit_services(), a.page_index, e));
  });
}

// A batch of one, so a single edit follows the same handle lookup and the same steps as many.
CommandResult<std::uint64_t> edit_text_line(AppState& state, std::uint64_t page_index, const LineEditPayload& edit,
                                            const std::optional<std::string>& mode) {
  return commit_line_edits(state, page_index, {edit}, mode);
}

CommandResult<std::uint64_t> commit_line_edits(AppState& state, std::uint64_t page_index,
                                               const std::vector<LineEditPayload>& edits,
                                               const std::optional<std::string>& mode) {
  return edit_with_value<std::uint64_t>(state, [&](engine::Document& doc) -> CommandResult<std::uint64_t> {
    // Resolves every edit before the first change. A handle is valid only for the page as it was
    // read, so looking one up between two edits would meet a changed page.
    auto lines = line_edits(state, doc, page_index, edits, mode);
    if (!lines) return std::unexpected(std::move(lines).error());
    std::uint64_t sum = 0;
    // The engine decides the order and gives it as indexes into the batch, so the edits may not
    // run in the order the caller listed them.
    for (std::size_t i : te::line_edit_order(*lines)) {
      auto r = te::replace_text_lines(doc, text_edit_services(), page_index, (*lines)[i]);
      // The first error ends the batch and is returned in place of the sum.
      if (!r) return std::unexpected(engine_error(r.error()));
      sum += *r;
    }
    return sum;
  });
}

// Compares whole names, with letter case: "Times-Bold" is found, while "times-bold" falls through
// to Helvetica. Plain "Helvetica" needs no entry, as it is the result for every name not in the
// table.
engine::StandardFont standard14_font_from_name(std::string_view name) {
  using F = engine::StandardFont;
  static constexpr std::pair<std::string_view, F> kNames[] = {
      {"Helvetica-Bold", F::HelveticaBold},       {"Helvetica-Oblique", F::HelveticaOblique},
      {"Helvetica-BoldOblique", F::HelveticaBoldOblique}, {"Times-Roman", F::TimesRoman},
      {"Times-Bold", F::TimesBold},               {"Times-Italic", F::TimesItalic},
      {"Times-BoldItalic", F::TimesBoldItalic},   {"Courier", F::Courier},
      {"Courier-Bold", F::CourierBold},           {"Courier-Oblique", F::CourierOblique},
      {"Courier-BoldOblique", F::CourierBoldOblique}};
  for (const auto& [n, f] : kNames) {
    if (n == name) return f;
  }
  return F::Helvetica;
}

// Draws new text with one of the standard 14 fonts and looks for no installed face, so the font
// services play no part here. Colour and font are optional and default to black and Helvetica.
CommandResult<void> insert_text_at(AppState& state, const InsertTextArgs& a) {
  return edit_active_document(state, modify(), [&](engine::Document& doc) -> CommandResult<void> {
    engine::TextBlockSpec spec;
    spec.text = a.text;
    spec.x = a.x;
    spec.y = a.y;
    spec.font_size = a.font_size;
    spec.color = a.color.value_or(Rgb{0, 0, 0});
    spec.line_height = 1.2;
    spec.font = a.font_name ? standard14_font_from_name(*a.font_name) : engine::StandardFont::Helvetica;
    // Zero, negative and NaN widths all become 0, because none of them compares greater than 0.
    spec.max_width = a.max_width > 0 ? a.max_width : 0;
    return from_engine(doc.add_text_block(a.page_index, spec));
  });
}

}  // namespace parvela::app
