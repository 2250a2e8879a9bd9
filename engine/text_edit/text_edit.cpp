#include "engine/text_edit/text_edit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "engine/syntax/content_writer.h"
#include "engine/syntax/strings.h"
#include "engine/text/text_codecs.h"
#include "engine/text_edit/text_edit_fonts.h"

namespace parvela::engine::text_edit {

namespace {

std::int64_t truncated(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max() / 4;
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min() / 4;
  return static_cast<std::int64_t>(v);
}

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void append_range(Bytes& out, ByteSpan content, std::uint64_t from, std::uint64_t to) {
  from = std::min<std::uint64_t>(from, content.size());
  to = std::min<std::uint64_t>(std::max(from, to), content.size());
  out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(from),
             content.begin() + static_cast<std::ptrdiff_t>(to));
}

// The content with [start, end) replaced by `middle`.
Bytes splice(ByteSpan content, std::uint64_t start, std::uint64_t end, std::string_view middle) {
  Bytes out;
  out.reserve(content.size() + middle.size());
  append_range(out, content, 0, start);
  append(out, middle);
  append_range(out, content, end, content.size());
  return out;
}

std::string display_text(std::string_view new_text) {
  return has_right_to_left(new_text) ? visual_order_text(new_text) : std::string(new_text);
}

// The codes as a string operand of the kind the show used.
void write_string(ContentWriter& out, ByteSpan codes, bool hex) {
  if (hex) {
    out.hex(as_text(codes));
  } else {
    out.literal(as_text(codes));
  }
}

// The strings and adjustments written to `elements`, one space apart, as
// the array operand of a TJ.
std::string array_operand(ContentWriter& elements) { return elements.take_array(); }

// The state the operators after a rewritten record rely on: its font at its
// own size, the fill colour in force and its line matrix. Without it the
// rest of the text object would draw in the replacement font and colour.
void restore_state(ContentWriter& out, const TextShow& show, double font_size) {
  out.font(show.font, show.font_size.value_or(font_size));
  if (show.fill_color.empty()) {
    out.fill_gray(0);
  } else {
    out.raw(show.fill_color).raw("\n");
  }
  out.text_matrix(show.a, show.b, show.c, show.d, show.e, show.f);
}

void select_new_text(ContentWriter& out, std::string_view font, double font_size, TextColor color,
                     const TextShow& show, double x, double y) {
  out.font(font, font_size).fill_rgb(color.red, color.green, color.blue);
  out.text_matrix(show.a, show.b, show.c, show.d, x, y);
}

// The position of piece `piece` among the show's strings.
std::size_t string_index(const TextShow& show, std::size_t piece) {
  std::size_t n = 0;
  for (std::size_t p = 0; p < piece && p < show.pieces.size(); ++p) n += show.pieces[p].is_string ? 1 : 0;
  return n;
}

// An adjustment that moves on by more than a column gutter.
bool is_gutter_gap(double adjustment) { return adjustment <= -kLineGutterEm * 1000; }

bool near(const TextShow& show, std::string_view font_name, double tolerance, double x, double y) {
  return show.font == font_name && std::fabs(show.e - x) <= tolerance && std::fabs(show.f - y) <= tolerance;
}

// The move a space stands for in a show whose font has none: the show's
// own word gap (its most common adjustment of at least a tenth of an em
// to the right), else the font style's usual space.
std::int64_t show_space_width(const TextShow& show, const FontInfo& font) {
  constexpr double kMinWordGap = 100;
  std::map<std::int64_t, std::size_t> counts;
  for (const ShowPiece& piece : show.pieces) {
    if (!piece.is_string && piece.value <= -kMinWordGap) ++counts[-truncated(piece.value)];
  }
  std::int64_t best = 0;
  std::size_t seen = 0;
  for (const auto& [width, count] : counts) {
    if (count > seen) {
      best = width;
      seen = count;
    }
  }
  return best > 0 ? best : missing_space_width(font);
}

// Pass 1: the whole operator shows the old text; written anew in its own
// font, the width change folded into a TJ adjustment so what follows keeps
// its place. Spaces the font cannot show become moves as wide as the
// show's word gaps.
std::optional<Bytes> replace_whole_show(ByteSpan content, const TextShow& show, std::string_view new_text,
                                        const PageFontTable& fonts, FollowingText following, TextRewrite& site) {
  const auto it = fonts.find(show.font);
  if (it == fonts.end()) return std::nullopt;
  const FontInfo& font = it->second;
  const UnicodeLookup lookup = unicode_lookup(font);
  const std::string shown = display_text(new_text);
  const auto codes = encode_spaced_text(shown, font, lookup, show_space_width(show, font));
  if (!codes) return std::nullopt;

  // The adjustments of a one-string array move text too: those before the
  // string stay in front, those after it join the width change.
  std::int64_t lead = 0;
  std::int64_t trail = 0;
  std::int64_t after_last = 0;  // the adjustments after the last string
  bool hex = false;
  bool seen_string = false;
  for (const ShowPiece& piece : show.pieces) {
    if (piece.is_string) {
      seen_string = true;
      hex = piece.hex;
      after_last = 0;
    } else {
      (seen_string ? trail : lead) += truncated(piece.value);
      if (seen_string) after_last += truncated(piece.value);
    }
  }
  // Text that follows on the line may be left to move with the new width,
  // unless the array ends by jumping over a gutter: what lies past it is
  // other text.
  const bool keep_place = following == FollowingText::kKeepPlace || is_gutter_gap(static_cast<double>(after_last));
  const std::int64_t d =
      keep_place ? spaced_text_width(*codes, font) - encoded_text_width(show.bytes, font) + trail : after_last;
  ContentWriter elements;
  std::string operand;
  if (lead == 0 && codes->gaps.empty()) {
    write_string(elements, codes->runs.front(), hex);
    if (d == 0) {
      operand = elements.take_string();
    } else {
      elements.integer(d);
      operand = array_operand(elements);
    }
  } else {
    if (lead != 0) elements.integer(lead);
    for (std::size_t i = 0; i < codes->runs.size(); ++i) {
      if (!codes->runs[i].empty()) write_string(elements, codes->runs[i], hex);
      if (i < codes->gaps.size()) elements.integer(codes->gaps[i]);
    }
    if (d != 0) elements.integer(d);
    operand = array_operand(elements);
  }
  const bool invisible = !new_text.empty() && show.render_mode == 3;
  ContentWriter out;
  if (invisible) out.render_mode(0);
  write_show_operators(out, new_text, operand);
  if (invisible) out.render_mode(3);
  const std::string written = out.take_spliced();
  site.old_begin = site.new_begin = show.start;
  site.old_end = show.end;
  site.new_end = show.start + written.size();
  return splice(content, show.start, show.end, written);
}

// The new text in the page font if it can show it, else a fallback font;
// none when only the last-resort font is left and it lacks characters.
std::optional<ShowOperand> fallback_show(std::string_view new_text, std::string_view font_name,
                                         const PageFontTable& fonts, std::string_view unicode_resource) {
  ShowOperand operand = encode_show_operand(display_text(new_text), font_name, fonts, unicode_resource);
  if (operand.unencodable > 0) return std::nullopt;
  return operand;
}

// Pass 2: the old text is removed from inside the operator (its width kept
// by an adjustment) and the new text drawn at the point in a font that has
// it.
std::optional<Bytes> replace_inside_show(ByteSpan content, const TextShow& show, const ShowTextRange& range,
                                         std::string_view new_text, const PageFontTable& fonts,
                                         std::string_view font_name, double font_size, double x, double y,
                                         TextColor color, std::string_view unicode_resource,
                                         FollowingText following, TextRewrite& site) {
  if (auto direct = rewrite_show_range(content, show, range, new_text, fonts, following, &site)) return direct;
  auto removed = rewrite_show_range(content, show, range, "", fonts);
  if (!removed) return std::nullopt;
  const auto fallback = fallback_show(new_text, font_name, fonts, unicode_resource);
  if (!fallback) return std::nullopt;
  const bool invisible = !new_text.empty() && show.render_mode == 3;
  ContentWriter inserted;
  inserted.raw("\n");
  if (invisible) inserted.render_mode(0);
  select_new_text(inserted, fallback->font, font_size, color, show, x, y);
  write_show_operators(inserted, new_text, fallback->operand);
  if (invisible) inserted.render_mode(3);
  restore_state(inserted, show, font_size);
  // The rewritten operator ends where the old one did, moved by the change
  // in its length.
  const std::int64_t grown = static_cast<std::int64_t>(removed->size()) - static_cast<std::int64_t>(content.size());
  const std::int64_t at = static_cast<std::int64_t>(show.end) + grown;
  if (at < 0 || static_cast<std::uint64_t>(at) > removed->size()) return std::nullopt;
  const std::string& bytes = inserted.str();
  removed->insert(removed->begin() + at, bytes.begin(), bytes.end());
  site.old_begin = site.new_begin = show.start;
  site.old_end = show.end;
  site.new_end = static_cast<std::uint64_t>(at) + bytes.size();
  site.old_string = string_index(show, range.last_piece);
  site.old_codes_after = range.codes_after;
  return removed;
}

// Pass 3: the run of operators is emptied and the new text drawn after it.
Bytes replace_run(ByteSpan content, const std::vector<TextShow>& shows, std::size_t first, std::size_t last,
                  std::string_view new_text, const ShowOperand& fallback, double font_size, double x, double y,
                  TextColor color, TextRewrite& site) {
  Bytes out;
  out.reserve(content.size() + 200);
  std::uint64_t copied = 0;
  ContentWriter emptied;
  emptied.show("");
  const std::string empty_show = emptied.take_spliced();
  for (std::size_t k = first; k <= last; ++k) {
    append_range(out, content, copied, shows[k].start);
    append(out, empty_show);
    copied = shows[k].end;
  }
  const TextShow& head = shows[first];
  const TextShow& tail = shows[last];
  const bool invisible = !new_text.empty() && head.render_mode == 3;
  ContentWriter added;
  added.raw("\n");
  if (invisible) added.render_mode(0).horizontal_scaling(100);
  select_new_text(added, fallback.font, font_size, color, head, x, y);
  write_show_operators(added, new_text, fallback.operand);
  if (invisible) added.render_mode(3).number(tail.horizontal_scaling, NumberFormat::snapped(4)).op("Tz");
  restore_state(added, tail, font_size);
  append(out, added.str());
  site.old_begin = site.new_begin = head.start;
  site.old_end = tail.end;
  site.new_end = out.size();
  append_range(out, content, copied, content.size());
  return out;
}

struct CodeMark {
  std::size_t piece;
  std::size_t code;
  std::size_t offset;
};

}  // namespace

std::optional<ShowTextRange> locate_text_in_show(const TextShow& show, std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string joined;
  std::vector<CodeMark> marks;
  for (std::size_t p = 0; p < show.pieces.size(); ++p) {
    const ShowPiece& piece = show.pieces[p];
    if (!piece.is_string) continue;
    for (std::size_t k = 0; k < piece.codes.size(); ++k) {
      marks.push_back({p, k, joined.size()});
      joined += piece.codes[k].text;
    }
  }
  const std::size_t begin = joined.find(text);
  if (begin == std::string::npos) return std::nullopt;
  const std::size_t end = begin + text.size();
  std::size_t first = marks.size();
  std::size_t stop = marks.size();  // marks.size() stands for the end mark
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (first == marks.size() && marks[i].offset == begin) first = i;
    if (marks[i].offset == end) {
      stop = i;
      break;
    }
  }
  if (first == marks.size() || (stop == marks.size() && end != joined.size()) || stop <= first) return std::nullopt;

  ShowTextRange range;
  range.first_piece = marks[first].piece;
  range.first_code = marks[first].code;
  const auto piece_size = [&](std::size_t p) { return show.pieces[p].codes.size(); };
  if (stop == marks.size() || (marks[stop].code == 0 && marks[stop].piece != marks[first].piece)) {
    const CodeMark& before = marks[stop - 1];
    range.last_piece = before.piece;
    range.codes_after = piece_size(before.piece) - before.code - 1;
  } else {
    range.last_piece = marks[stop].piece;
    range.codes_after = piece_size(marks[stop].piece) - marks[stop].code;
  }
  return range;
}

std::optional<Bytes> rewrite_show_range(ByteSpan content, const TextShow& show, const ShowTextRange& range,
                                        std::string_view new_text, const PageFontTable& fonts,
                                        FollowingText following, TextRewrite* site) {
  const auto it = fonts.find(show.font);
  if (it == fonts.end()) return std::nullopt;
  if (range.first_piece > range.last_piece || range.last_piece >= show.pieces.size()) return std::nullopt;
  const ShowPiece& first = show.pieces[range.first_piece];
  const ShowPiece& last = show.pieces[range.last_piece];
  if (!first.is_string || !last.is_string || range.first_code > first.codes.size() ||
      range.codes_after > last.codes.size()) {
    return std::nullopt;
  }
  const FontInfo& font = it->second;
  const UnicodeLookup lookup = unicode_lookup(font);
  if (!new_text.empty() && !font_can_encode(font, new_text, lookup)) return std::nullopt;
  const auto codes = encode_text_for_font(new_text, font, lookup);
  if (!codes) return std::nullopt;

  Bytes prefix;
  for (std::size_t k = 0; k < range.first_code; ++k) append(prefix, first.codes[k].code);
  Bytes tail = *codes;
  for (std::size_t k = last.codes.size() - range.codes_after; k < last.codes.size(); ++k) append(tail, last.codes[k].code);

  std::int64_t removed = 0;
  for (std::size_t p = range.first_piece; p <= range.last_piece; ++p) {
    const ShowPiece& piece = show.pieces[p];
    if (!piece.is_string) {
      removed -= truncated(piece.value);
      continue;
    }
    const std::size_t from = p == range.first_piece ? range.first_code : 0;
    const std::size_t to = p == range.last_piece ? piece.codes.size() - range.codes_after : piece.codes.size();
    for (std::size_t k = from; k < to; ++k) removed += encoded_text_width(as_bytes(piece.codes[k].code), font);
  }
  const std::int64_t d = std::int64_t{encoded_text_width(*codes, font)} - removed;
  // The rest of the array may move with the new width up to a gutter gap
  // in it, which then takes up the change: what lies past it is other text.
  const ShowPiece* gap = nullptr;
  if (following == FollowingText::kFollow) {
    for (std::size_t p = range.last_piece + 1; p < show.pieces.size() && gap == nullptr; ++p) {
      const ShowPiece& piece = show.pieces[p];
      if (!piece.is_string && is_gutter_gap(piece.value) && piece.end > piece.start) gap = &piece;
    }
  }
  const bool compensate_here = following == FollowingText::kKeepPlace;

  ContentWriter elements;
  if (!prefix.empty()) write_string(elements, prefix, first.hex);
  write_string(elements, tail, last.hex);
  if (compensate_here && d != 0) elements.integer(d);

  TextRewrite ignored;
  TextRewrite& at = site != nullptr ? *site : ignored;
  at.old_begin = show.start;
  at.old_end = show.end;
  at.old_string = string_index(show, range.last_piece);
  at.new_string = string_index(show, range.first_piece) + (prefix.empty() ? 0 : 1);
  at.old_codes_after = at.new_codes_after = range.codes_after;
  if (show.start < content.size() && content[show.start] == '[') {
    const std::string written = elements.take_string();
    at.new_begin = first.start;
    at.new_end = first.start + written.size();
    Bytes out = splice(content, first.start, last.end, written);
    if (gap == nullptr || d == 0) return out;
    const std::int64_t grown = static_cast<std::int64_t>(written.size()) -
                               static_cast<std::int64_t>(last.end - first.start);
    const std::string number = format_content_number(gap->value + static_cast<double>(d), NumberFormat::trimmed(3));
    return splice(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(gap->start) + grown),
                  static_cast<std::uint64_t>(static_cast<std::int64_t>(gap->end) + grown), number);
  }
  const bool invisible = !new_text.empty() && show.render_mode == 3;
  ContentWriter out;
  if (invisible) out.render_mode(0);
  out.operand(array_operand(elements)).op("TJ");
  if (invisible) out.render_mode(3);
  const std::string written = out.take_spliced();
  at.new_begin = show.start;
  at.new_end = show.start + written.size();
  return splice(content, show.start, show.end, written);
}

std::pair<bool, std::size_t> match_show_sequence(const std::vector<TextShow>& shows, std::size_t start,
                                                 std::string_view trimmed_old, std::string_view collapsed_old,
                                                 std::size_t* budget) {
  const std::string old_bare = without_spaces(trimmed_old);
  std::string plain;
  std::string spaced;
  for (std::size_t k = start; k < shows.size() && k - start < kMaxRunRecords; ++k) {
    if (budget != nullptr && (*budget)-- == 0) {
      *budget = 0;
      break;
    }
    const std::string& t = shows[k].text;
    if (k > start && !spaced.empty() && spaced.back() != ' ' && (t.empty() || t.front() != ' ')) spaced += ' ';
    plain += t;
    spaced += t;
    const std::string_view plain_trimmed = trim_unicode_white_space(plain);
    const std::string plain_c = collapse_white_space(plain_trimmed);
    if (plain_c == collapsed_old || collapse_white_space(trim_unicode_white_space(spaced)) == collapsed_old ||
        without_spaces(plain_trimmed) == old_bare) {
      return {true, k};
    }
    if (plain_c.size() > collapsed_old.size() + 24) break;
  }
  return {false, 0};
}

std::optional<Bytes> rewrite_text_in_content(ByteSpan content, std::string_view old_text, std::string_view new_text,
                                             const PageFontTable& fonts, std::string_view font_name, double font_size,
                                             double x, double y, TextColor color, std::string_view initial_font,
                                             std::string_view unicode_resource) {
  auto out = rewrite_text_at(content, old_text, new_text, fonts, font_name, font_size, x, y, color, initial_font,
                             unicode_resource, FollowingText::kKeepPlace);
  if (!out) return std::nullopt;
  return std::move(out->content);
}

std::optional<TextRewrite> rewrite_text_at(ByteSpan content, std::string_view old_text, std::string_view new_text,
                                           const PageFontTable& fonts, std::string_view font_name, double font_size,
                                           double x, double y, TextColor color, std::string_view initial_font,
                                           std::string_view unicode_resource, FollowingText following) {
  TextRewrite site;
  const auto done = [&](Bytes bytes) {
    site.content = std::move(bytes);
    return std::optional<TextRewrite>(std::move(site));
  };
  const std::vector<TextShow> shows = scan_text_shows(content, fonts, initial_font);
  if (shows.empty()) return std::nullopt;
  const double tolerance = position_tolerance(font_size);
  const std::string trimmed(trim_unicode_white_space(old_text));

  for (const TextShow& show : shows) {
    // The operator shows the whole old text (its strings kerned apart or
    // not). A font without a space glyph spaces its words by adjustments:
    // the show's text then has no spaces where the span's has them.
    const std::string_view own = trim_unicode_white_space(show.text);
    if (!near(show, font_name, tolerance, x, y) ||
        (own != trimmed && (own.find(' ') != std::string_view::npos || without_spaces(own) != without_spaces(trimmed))))
      continue;
    site = {};
    if (auto out = replace_whole_show(content, show, new_text, fonts, following, site)) return done(std::move(*out));
  }
  for (const TextShow& show : shows) {
    if (show.font != font_name || std::fabs(show.f - y) > tolerance || !(show.e <= x + tolerance)) continue;
    const auto range = locate_text_in_show(show, trimmed);
    if (!range) continue;
    site = {};
    if (auto out = replace_inside_show(content, show, *range, new_text, fonts, font_name, font_size, x, y, color,
                                        unicode_resource, following, site)) {
      return done(std::move(*out));
    }
  }
  const std::string collapsed = collapse_white_space(trimmed);
  std::size_t budget = kMaxRunSteps;
  for (std::size_t i = 0; i < shows.size() && budget > 0; ++i) {
    if (!near(shows[i], font_name, tolerance, x, y)) continue;
    const auto [found, last] = match_show_sequence(shows, i, trimmed, collapsed, &budget);
    if (!found) continue;
    const auto fallback = fallback_show(new_text, font_name, fonts, unicode_resource);
    if (!fallback) return std::nullopt;
    site = {};
    return done(replace_run(content, shows, i, last, new_text, *fallback, font_size, x, y, color, site));
  }
  return std::nullopt;
}

std::optional<LocatedShows> find_located_shows(const std::vector<TextShow>& shows,
                                               const std::vector<ShowLocation>& strings) {
  if (strings.empty()) return std::nullopt;
  // Records come in stream order, so their ordinals rise.
  const auto record_of = [&](std::uint32_t ordinal) -> std::optional<std::size_t> {
    const auto it = std::lower_bound(shows.begin(), shows.end(), ordinal,
                                     [](const TextShow& show, std::uint32_t o) { return show.ordinal < o; });
    if (it == shows.end() || it->ordinal != ordinal) return std::nullopt;
    return static_cast<std::size_t>(it - shows.begin());
  };
  std::vector<std::size_t> records;
  for (const ShowLocation& s : strings) {
    if (s.stream != strings.front().stream) return std::nullopt;
    const auto record = record_of(s.ordinal);
    if (!record) return std::nullopt;
    records.push_back(*record);
  }
  LocatedShows out;
  out.first = *std::min_element(records.begin(), records.end());
  out.last = *std::max_element(records.begin(), records.end());
  out.first_string = std::numeric_limits<std::uint32_t>::max();
  for (std::size_t k = 0; k < strings.size(); ++k) {
    if (records[k] == out.first) out.first_string = std::min(out.first_string, strings[k].string);
  }
  for (std::size_t r = out.first; r <= out.last; ++r) {
    const bool named = std::find(records.begin(), records.end(), r) != records.end();
    if (!named) {
      if (!trim_unicode_white_space(shows[r].text).empty()) return std::nullopt;
      continue;
    }
    std::uint32_t string = 0;
    for (const ShowPiece& piece : shows[r].pieces) {
      if (!piece.is_string) continue;
      const bool listed = std::any_of(strings.begin(), strings.end(), [&](const ShowLocation& s) {
        return s.ordinal == shows[r].ordinal && s.string == string;
      });
      if (!listed) {
        std::string text;
        for (const ShowCode& code : piece.codes) text += code.text;
        if (!trim_unicode_white_space(text).empty()) out.whole = false;
      }
      ++string;
    }
  }
  return out;
}

std::optional<TextRewrite> rewrite_located_text(ByteSpan content, const std::vector<TextShow>& shows,
                                                const LocatedShows& located, std::string_view old_text,
                                                std::string_view new_text, const PageFontTable& fonts,
                                                std::string_view font_name, double font_size, double x, double y,
                                                TextColor color, std::string_view unicode_resource,
                                                FollowingText following) {
  if (located.first > located.last || located.last >= shows.size()) return std::nullopt;
  TextRewrite site;
  const auto done = [&](Bytes bytes) {
    site.content = std::move(bytes);
    return std::optional<TextRewrite>(std::move(site));
  };
  if (located.first == located.last) {
    const TextShow& show = shows[located.first];
    if (located.whole) {
      if (auto out = replace_whole_show(content, show, new_text, fonts, following, site)) return done(std::move(*out));
      site = {};
    }
    // Part of one record: the text is looked for from the span's own first
    // string on, so an earlier string of the array that holds the same
    // text keeps it.
    TextShow from = show;
    std::uint32_t string = 0;
    for (ShowPiece& piece : from.pieces) {
      if (!piece.is_string) continue;
      if (string++ < located.first_string) piece.codes.clear();
    }
    const auto range = locate_text_in_show(from, std::string(trim_unicode_white_space(old_text)));
    if (!range) return std::nullopt;
    auto out = replace_inside_show(content, show, *range, new_text, fonts, font_name, font_size, x, y, color,
                                   unicode_resource, following, site);
    if (!out) return std::nullopt;
    return done(std::move(*out));
  }
  // A run of records is emptied whole: only when the span is all they show,
  // else the other text they show would go with it.
  if (!located.whole) return std::nullopt;
  const auto fallback = fallback_show(new_text, font_name, fonts, unicode_resource);
  if (!fallback) return std::nullopt;
  return done(replace_run(content, shows, located.first, located.last, new_text, *fallback, font_size, x, y, color, site));
}

}  // namespace parvela::engine::text_edit
