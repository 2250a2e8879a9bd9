/*
 * Changes text already shown on a PDF page by rewriting the strings of its content streams, and
 * moves or measures what stands around it. An edit finds the page stream or form that shows the
 * text near a point, settles which fonts can encode the new text, rewrites the bytes and stores
 * them through write_page_content, which also brings /ActualText entries into line. The order
 * matters: boxes of the old text are read before the write, and font resources are entered before
 * widths are measured. Edits that go by text alone work on the page's joined content instead. A
 * count of 0 means nothing was changed, while failures come back as errors.
 */
#include "engine/text_edit/text_edit_ops.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/content/interpreter.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/document/writer.h"
#include "engine/content/content_tokenizer.h"
#include "engine/fonts/fonts.h"
#include "engine/fonts/text_string.h"
#include "engine/redaction/redaction.h"
#include "engine/render/renderer.h"
#include "engine/syntax/parser.h"
#include "engine/syntax/strings.h"
#include "engine/text/text_codecs.h"
#include "engine/text/text_edit_utils.h"
#include "engine/text_edit/text_edit_forms.h"
#include "engine/text_edit/text_line_carry.h"
#include "engine/text_edit/text_string_rewrite.h"

namespace parvela::engine::text_edit {

namespace {

// Counts code points rather than bytes and leaves out white space, so that locate_text_runs can
// compare a wanted text with spans that are spaced differently: "a b" and "ab" both count 2.
std::size_t non_blank_count(std::string_view text) {
  std::size_t n = 0;
  for (char32_t c : utf8_to_u32(text)) {
    if (!is_unicode_white_space(c)) ++n;
  }
  return n;
}

// Decides where an edit's resources go: true only for a stream whose Subtype is Form, so a page's
// own content stream, or an id that names no object, gives false.
bool is_form(const Document& document, ObjectId id) {
  const Object* object = document.object_opt(id);
  return object != nullptr && object->as_stream() != nullptr &&
         object->dict_get_name("Subtype") == std::optional<std::string_view>("Form");
}

// The fonts of one stream: those its resources give, joined by the page's
// when the wanted one is not among them.
PageFontTable stream_fonts(const Document& document, std::size_t page_index, const ContentStreamEntry& entry,
                           ByteSpan data, std::string_view wanted) {
  // The interpretation is run for its effect on the context: the shown items are dropped, and the
  // fonts it has gathered are read from context.fonts afterwards.
  InterpreterContext context(&document, entry.resources ? &*entry.resources : nullptr);
  interpret_with_default_state(context, data);
  PageFontTable fonts;
  for (const auto& [name, font] : context.fonts) {
    if (font) fonts.emplace(name, *font);
  }
  // Page fonts come in only when the wanted name is missing, and only under names the stream does
  // not have, so a form's own /F1 is not replaced by a different /F1 of the page.
  if (!fonts.contains(wanted)) {
    for (const auto& [name, font] : page_font_cache(document, page_index)) {
      if (font && !fonts.contains(name)) fonts.emplace(name, *font);
    }
  }
  return fonts;
}

// The fonts to measure a rewritten stream with: the stream's, and the edit
// fonts it may now select as the resources of `holder` (the page, or the
// form edited) declare them. The records the rewrite encoded with know the
// codes of an edit font but not its widths.
PageFontTable measuring_fonts(const Document& document, ObjectId holder, bool is_page, const PageFontTable& fonts,
                              std::string_view unicode_resource) {
  // Starts from the known records, so every early return below still gives a usable table, only
  // without the widths the document declares for the edit fonts.
  PageFontTable out = fonts;
  const Object* object = document.object_opt(holder);
  if (object == nullptr) return out;
  const Object* resources = nullptr;
  // A page's resources are looked up through page_resources, while a form is asked for its own
  // dictionary only. Either may be a reference, hence the resolve.
  if (const Object* entry = is_page ? page_resources(document, *object) : object->dict_get("Resources")) {
    resources = &document.resolve(*entry);
  }
  const Object* entry = resources != nullptr ? resources->dict_get("Font") : nullptr;
  if (entry == nullptr) return out;
  const Object& table = document.resolve(*entry);
  // The font as the document declares it replaces a record already held under the same name,
  // because that record lacks the widths.
  for (const std::string_view name : {unicode_resource, kHelveticaFallbackFont}) {
    if (const Object* font = table.dict_get(name)) out.insert_or_assign(std::string(name), load_font_info(&document, *font));
  }
  return out;
}

// Counts matches that do not overlap, since each search resumes after the last match: "aa" is
// found 2 times in "aaaa", not 3. An empty needle has to be turned away first, because the search
// would otherwise find it at the same place for ever.
std::size_t count_occurrences(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return 0;
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// How often the page's strings hold the text, as Latin-1 text and as the
// given codes, and spread over consecutive shows.
struct Occurrences {
  std::size_t as_text = 0;
  std::size_t as_codes = 0;
  std::size_t across = 0;
};

// Gathers the three counts in one pass over the shows. The first two look inside one string at a
// time, the last in all strings joined with spaces removed. Shows of "Hel" and "lo" give "Hello"
// as_text 0 and across 1, while a single show of "Hello" gives 1 for both.
Occurrences page_occurrences(ByteSpan data, std::string_view old_text, const std::optional<Bytes>& old_codes) {
  Occurrences out;
  std::string joined;
  for (const ShowRecord& record : collect_show_records(data)) {
    out.as_text += count_occurrences(record.text, old_text);
    if (old_codes) {
      // The codes can be compared only when the string's text goes back to bytes as Latin-1; a
      // record that does not is left out of this count.
      if (auto bytes = latin1_bytes(record.text)) out.as_codes += count_occurrences(as_text(*bytes), as_text(*old_codes));
    }
    joined += record.text;
  }
  out.across = count_occurrences(without_spaces(joined), without_spaces(old_text));
  return out;
}

// Tries three means in turn, from the strictest match to the loosest: the text inside one string,
// its font codes inside one string, then the text spread over several shows. The first that
// changes the content writes it and ends the search. With kOnlyWhenUnique each means is allowed
// only if its own count is exactly 1, so a text shown twice is left alone rather than changed in
// the wrong place.
Result<std::uint64_t> page_content_once(Document& document, std::size_t page_index, std::string_view old_text,
                                        std::string_view new_text, PageMatches matches) {
  const std::vector<ObjectId> pages = document.page_ids();
  if (page_index >= pages.size()) return std::unexpected(PdfError::page_index(page_index, pages.size()));
  const ObjectId page_id = pages[page_index];
  const Object* page = document.object_opt(page_id);
  if (page == nullptr) return std::unexpected(PdfError::object_not_found(page_id));
  const Object* contents = page->dict_get("Contents");
  if (contents == nullptr) return 0;
  const Bytes data = content::page_content_bytes(document, *contents);
  const bool unique_only = matches == PageMatches::kOnlyWhenUnique;

  // The font of the first shown text that holds the old text, for the
  // code-level means.
  std::optional<Bytes> old_codes;
  std::optional<Bytes> new_codes;
  {
    InterpreterContext context(&document, page_resources(document, *page));
    const auto items = interpret_with_default_state(context, data);
    for (const ContentItem& item : items) {
      const auto* text = item.get_if<ContentItem::Text>();
      // Only the first item holding the text is looked at. The loop ends there even when it has no
      // font, and then there are no codes to work with.
      if (text == nullptr || text->text.find(old_text) == std::string::npos) continue;
      if (text->font) {
        const UnicodeLookup lookup = unicode_lookup(*text->font);
        old_codes = encode_text_for_font(old_text, *text->font, lookup);
        new_codes = encode_text_for_font(new_text, *text->font, lookup);
        // The codes are useful only as a pair. If the new text cannot be encoded, the old codes
        // are dropped too, which also keeps as_codes at 0 below.
        if (!new_codes) old_codes.reset();
      }
      break;
    }
  }
  const Occurrences seen = page_occurrences(data, old_text, old_codes);

  if (!unique_only || seen.as_text == 1) {
    const Bytes changed = replace_text_in_strings(data, old_text, new_text);
    // Comparing the bytes tells whether anything was replaced; if not, control falls through to
    // the next means. No target is named because the data is the whole page's content, not that of
    // one stream.
    if (changed != data) return write_page_content(document, page_id, std::nullopt, changed);
  }
  if (old_codes && new_codes && (!unique_only || seen.as_codes == 1)) {
    const Bytes changed = replace_codes_in_strings(data, *old_codes, *new_codes);
    if (changed != data) return write_page_content(document, page_id, std::nullopt, changed);
  }
  if (!unique_only || seen.across == 1) {
    const Bytes changed = replace_across_shows(data, old_text, new_text);
    if (changed != data) return write_page_content(document, page_id, std::nullopt, changed);
  }
  return 0;
}

}  // namespace

// Finds the boxes of invisible text on the line at y, starting near x, until they hold as many
// non-blank characters as the text. Only the count is compared, not the characters themselves. A
// blank text or a page whose spans cannot be read gives no boxes, so the caller erases nothing.
std::vector<AreaBox> locate_text_runs(const Document& document, std::size_t page_index, std::string_view text,
                                      double font_size, double x, double y) {
  const std::size_t wanted = non_blank_count(text);
  if (wanted == 0) return {};
  auto spans = collect_page_text_spans(document, page_index);
  if (!spans) return {};
  // Half the font size is the reach in both directions: at size 12 a span counts as on the line
  // when its raw_y is less than 6 from y. Sizes below 1 are taken as 1, so the reach stays at
  // least 0.5.
  const double t = std::max(font_size, 1.0) * 0.5;
  std::vector<const TextSpan*> kept;
  for (const TextSpan& s : *spans) {
    if (s.invisible && std::fabs(s.raw_y - y) < t) kept.push_back(&s);
  }
  // Spans are put in reading order from left to right, as the content may show them in another.
  // strong_order ranks NaN as well, which a plain less-than would not, and a sort needs a
  // consistent order. Spans at the same x keep the order of the content.
  std::stable_sort(kept.begin(), kept.end(), [](const TextSpan* a, const TextSpan* b) {
    return std::strong_order(a->raw_x, b->raw_x) < 0;
  });
  std::vector<AreaBox> out;
  std::size_t got = 0;
  bool started = false;
  for (const TextSpan* s : kept) {
    if (!started && !(s->raw_x >= x - t)) continue;
    started = true;
    const double h = std::max(s->height, 1.0);
    // The box is widened in proportion to the height, most of all at the top: a span 10 high grows
    // by 1 on the left and right, 0.8 below and 2.2 above.
    out.push_back({s->x - 0.1 * h, s->y - 0.08 * h, s->x + s->width + 0.1 * h, s->y + s->height + 0.22 * h});
    got += non_blank_count(s->text);
    // Whole spans are taken, so the last may run past the text: for 5 wanted characters, spans of
    // 3 and 4 are both kept.
    if (got >= wanted) break;
  }
  return out;
}

// Goes through the page's streams in order and returns the first with a show in the named font
// that matches at the point. Finding none is an empty optional, not an error; an error means a
// stream could not be read.
Result<std::optional<ObjectId>> find_text_stream_at(const Document& document, std::size_t page_index,
                                                    std::string_view font_name, double font_size, double x, double y,
                                                    std::string_view old_text) {
  const std::string_view trimmed = trim_unicode_white_space(old_text);
  const std::string target = collapse_white_space(trimmed);
  PV_TRY(entries, page_content_streams(document, page_index));
  const double t = position_tolerance(font_size);
  for (const ContentStreamEntry& entry : entries) {
    PV_TRY(data, normalized_stream_content(document, entry.stream));
    const PageFontTable fonts = stream_fonts(document, page_index, entry, data, font_name);
    const std::vector<TextShow> shows = scan_text_shows(data, fonts, entry.inherited_font);
    // One budget serves all shows of a stream and is handed on by pointer. It bounds the work of
    // matching runs of shows; once it is used up, only the comparisons with a single show remain.
    std::size_t budget = kMaxRunSteps;
    for (std::size_t i = 0; i < shows.size(); ++i) {
      const TextShow& run = shows[i];
      if (run.font != font_name) continue;
      bool matched = false;
      // First case: the show begins at the point. Its own text may equal the wanted one, with
      // white space collapsed or exactly, or the text may go on through the shows that follow.
      if (std::fabs(run.e - x) <= t && std::fabs(run.f - y) <= t) {
        const std::string_view own = trim_unicode_white_space(run.text);
        matched = collapse_white_space(own) == target || own == trimmed ||
                  (budget > 0 && match_show_sequence(shows, i, trimmed, target, &budget).first);
      }
      // Second case: the text lies inside a longer show that begins further left on the same line,
      // so only the baseline has to agree and the show must not begin to the right of the point.
      // An empty text is kept out, as it names no place inside a show.
      if (!matched && std::fabs(run.f - y) <= t && run.e <= x + t && !trimmed.empty()) {
        matched = locate_text_in_show(run, trimmed).has_value();
      }
      if (matched) return std::optional<ObjectId>(entry.stream);
    }
  }
  return std::optional<ObjectId>();
}

namespace {

// A marked-content sequence whose inline property list carries an
// /ActualText: the list's bytes, the bytes between its BDC and EMC, and
// the text-showing operators inside (by their place among the stream's).
struct ReplacedTextSequence {
  // All three ranges are half-open. The list and body ranges are byte offsets into the content,
  // and the show range counts operators from 0: a sequence around the third and fourth shows has
  // first_show 2 and end_show 4.
  std::size_t list_start = 0, list_end = 0;
  std::size_t body_start = 0, body_end = 0;
  std::uint32_t first_show = 0, end_show = 0;
};

// Walks the operators once, with a stack for nesting, and returns the sequences in the order in
// which they open. refresh_actual_texts relies on that order to copy the content forward in one
// pass.
std::vector<ReplacedTextSequence> replaced_text_sequences(ByteSpan content) {
  std::vector<ReplacedTextSequence> out;
  // Per open sequence, its place in `out` when it is one of those.
  std::vector<std::optional<std::size_t>> open;
  std::uint32_t shows = 0;
  ContentOperationReader reader(content);
  while (reader.next()) {
    // All four showing operators have to be counted, since sequence_texts compares these numbers
    // with the show_ordinal of interpreted items. Missing one would shift every later sequence.
    if (reader.is("Tj") || reader.is("TJ") || reader.is("'") || reader.is("\"")) {
      ++shows;
    } else if (reader.is("BMC")) {
      // A sequence without a property list still takes a place on the stack, so that its EMC does
      // not close the one around it.
      open.emplace_back();
    } else if (reader.is("BDC")) {
      const std::vector<ContentToken>& operands = reader.operands();
      std::optional<std::size_t> at;
      // Only a dictionary written in place counts. A list given by name leaves `at` empty, and the
      // sequence is pushed just for its EMC to match.
      if (!operands.empty() && operands.back().kind == ContentToken::Kind::Dictionary &&
          operands.back().to_object().dict_get("ActualText") != nullptr) {
        at = out.size();
        // The body end and the show end are provisional until EMC is met. A sequence that is never
        // closed keeps a body reaching to the end of the content and an empty range of shows.
        out.push_back({operands.back().start, operands.back().end, reader.op().end, content.size(), shows, shows});
      }
      open.push_back(at);
    } else if (reader.is("EMC") && !open.empty()) {
      if (open.back()) {
        out[*open.back()].body_end = reader.op().start;
        out[*open.back()].end_show = shows;
      }
      open.pop_back();
    }
  }
  for (ReplacedTextSequence& s : out) s.end_show = std::max(s.end_show, s.first_show);
  return out;
}

// Clamps both ends, because substr throws when it starts past the end. For 10 bytes, from 12 to 5
// becomes the empty part at 10.
std::string_view content_part(ByteSpan content, std::size_t from, std::size_t to) {
  const std::string_view text = as_text(content);
  from = std::min(from, text.size());
  return text.substr(from, std::min(std::max(to, from), text.size()) - from);
}

std::string_view list_text(ByteSpan content, const ReplacedTextSequence& s) {
  return content_part(content, s.list_start, s.list_end);
}

// Two sequences count as the same when both their property list and their body agree byte for
// byte; the zero byte marks where the one ends and the other begins.
std::string sequence_key(ByteSpan content, const ReplacedTextSequence& s) {
  std::string key(list_text(content, s));
  key += '\0';
  key += content_part(content, s.body_start, s.body_end);
  return key;
}

// The text each sequence's own strings show (those of forms it draws
// aside), read with `resources`.
std::vector<std::string> sequence_texts(const Document& document, const Object* resources, ByteSpan content,
                                        const std::vector<ReplacedTextSequence>& sequences) {
  // Text alone: the pictures are not decoded.
  InterpretLimits limits;
  limits.decode_images = false;
  InterpreterContext context(&document, resources, limits);
  const std::vector<ContentItem> items = interpret_with_default_state(context, content);
  std::vector<std::string> out(sequences.size());
  for (const ContentItem& item : items) {
    const auto* t = item.get_if<ContentItem::Text>();
    if (t == nullptr || t->source_stream) continue;
    // A show inside nested sequences adds its text to each of them, since their ranges overlap.
    for (std::size_t k = 0; k < sequences.size(); ++k) {
      if (t->show_ordinal >= sequences[k].first_show && t->show_ordinal < sequences[k].end_show) out[k] += t->text;
    }
  }
  return out;
}

// `edited` with the /ActualText of every marked-content sequence whose
// contents the edit changed brought up to date: one that said just what
// its strings showed (as an OCR line's does) says what they show now; one
// the edit changed along with the strings stays; any other is taken out,
// as it would go on saying the text that was there. Sequences the edit
// left as they were, and those it wrote, keep theirs.
Bytes refresh_actual_texts(const Document& document, const Object* resources, ByteSpan before, ByteSpan edited) {
  // Compares the sequences in three steps: those found unchanged are set aside, the rest are
  // paired with earlier ones by their property lists, and only the pairs are looked at for their
  // text. Whenever a step leaves nothing to do, the edited bytes are returned as they are.
  const std::vector<ReplacedTextSequence> after = replaced_text_sequences(edited);
  if (after.empty()) return Bytes(edited.begin(), edited.end());
  const std::vector<ReplacedTextSequence> earlier = replaced_text_sequences(before);
  // Sequences found again whole are left; of the others, one whose
  // property list was there before is that sequence, edited, and any
  // other one the edit wrote.
  std::multiset<std::string> whole;
  for (const ReplacedTextSequence& s : earlier) whole.insert(sequence_key(before, s));
  std::vector<std::size_t> unmatched;
  for (std::size_t k = 0; k < after.size(); ++k) {
    // Each match uses up one earlier copy, so duplicates are counted: with two identical sequences
    // before and three after, the third is left unmatched.
    if (const auto it = whole.find(sequence_key(edited, after[k])); it != whole.end()) {
      whole.erase(it);
    } else {
      unmatched.push_back(k);
    }
  }
  if (unmatched.empty()) return Bytes(edited.begin(), edited.end());
  // What is left of `whole` are the sequences of before the edit changed,
  // by their property lists.
  std::multimap<std::string, std::size_t> lists;
  // The earlier sequences are walked again because the multiset holds keys without their places;
  // here each leftover key is tied to its index, which is needed to find the old text.
  for (std::size_t j = 0; j < earlier.size(); ++j) {
    const auto it = whole.find(sequence_key(before, earlier[j]));
    if (it == whole.end()) continue;
    whole.erase(it);
    lists.emplace(std::string(list_text(before, earlier[j])), j);
  }
  std::vector<std::pair<std::size_t, std::size_t>> edits;  // (after, before)
  // A sequence whose list is not among the leftovers is passed over and keeps its /ActualText,
  // whether the edit wrote it anew or changed its list. Erasing the entry keeps one earlier
  // sequence from being paired twice.
  for (const std::size_t k : unmatched) {
    const auto it = lists.find(std::string(list_text(edited, after[k])));
    if (it == lists.end()) continue;
    edits.emplace_back(k, it->second);
    lists.erase(it);
  }
  if (edits.empty()) return Bytes(edited.begin(), edited.end());
  // Both contents are interpreted only now, when at least one pair needs its texts, as this is the
  // costly part.
  const std::vector<std::string> old_texts = sequence_texts(document, resources, before, earlier);
  const std::vector<std::string> new_texts = sequence_texts(document, resources, edited, after);
  Bytes out;
  out.reserve(edited.size());
  std::size_t copied = 0;
  for (const auto& [k, j] : edits) {
    const ReplacedTextSequence& s = after[k];
    // Guards the copying: a list that starts before what has been copied, runs past the end or is
    // empty is left alone. A list that does not parse as a dictionary is likewise skipped, and its
    // bytes go out unchanged with the next stretch copied.
    if (s.list_start < copied || s.list_end > edited.size() || s.list_start >= s.list_end) continue;
    ParseOptions options;
    options.lenient_dictionaries = true;
    Parser parser(edited.subspan(s.list_start, s.list_end - s.list_start), options);
    auto read = parser.parse_object();
    if (!read) continue;
    Object list = std::move(*read);
    Dictionary* dict = list.dict_of_mut();
    if (dict == nullptr) continue;
    // Stays empty when /ActualText is not a string. An empty optional equals no text, so such an
    // entry ends up removed below.
    std::optional<std::string> said;
    if (const Object* actual = dict->get("ActualText"); actual != nullptr && actual->as_string() != nullptr) {
      said = collapse_white_space(decode_text_string(*actual->as_string()));
    }
    const std::string now = collapse_white_space(new_texts[k]);
    if (said == now) continue;
    // With strings going from "Total 10" to "Total 12", an entry "Total 10" becomes "Total 12",
    // while an entry "ten in all" is removed because it did not repeat the strings. It is also
    // removed when the strings now show nothing.
    if (said == collapse_white_space(old_texts[j]) && !now.empty()) {
      dict->set("ActualText", Object::string(encode_text_string(now)));
    } else {
      dict->erase("ActualText");
    }
    // Copies the stretch since the last rewritten list, then the new list in place of the old. The
    // bytes after the last one are added behind the loop, so everything outside the rewritten
    // lists stays as it was.
    out.insert(out.end(), edited.begin() + static_cast<std::ptrdiff_t>(copied),
               edited.begin() + static_cast<std::ptrdiff_t>(s.list_start));
    serialize_object(list, out, false);
    copied = s.list_end;
  }
  out.insert(out.end(), edited.begin() + static_cast<std::ptrdiff_t>(copied), edited.end());
  return out;
}

}  // namespace

// Stores new content in one of three ways. A named target is overwritten; without one, a page with
// a single content stream has that stream overwritten; with none or several, a new stream is added
// and /Contents is pointed at it alone. In that last case `written` has to be the content of the
// whole page, since the former streams are no longer drawn.
Result<std::uint64_t> write_page_content(Document& document, ObjectId page, std::optional<ObjectId> target,
                                         ByteSpan written) {
  // The resources the content is read with: a form's own, else the
  // page's.
  const Object* page_object = document.object_opt(page);
  // A form without /Resources is read with those of the page, as is any stream that belongs to the
  // page itself.
  const auto resources_of = [&](std::optional<ObjectId> stream) -> const Object* {
    if (stream) {
      const Object* form = document.object_opt(*stream);
      if (form != nullptr && form->dict_get("Resources") != nullptr) return form->dict_get("Resources");
    }
    return page_object != nullptr ? page_resources(document, *page_object) : nullptr;
  };
  // What the stream held, to compare the edit with; one that cannot be
  // read is written as it is.
  const auto cleaned = [&](ObjectId stream) {
    auto before = document.stream_data(stream.id, stream.gen);
    if (!before) return Bytes(written.begin(), written.end());
    return refresh_actual_texts(document, resources_of(stream), *before, written);
  };
  if (target) {
    PV_CHECK(document.set_stream_data(target->id, target->gen, cleaned(*target)));
    return 1;
  }
  const std::vector<ObjectId> streams = document.page_content_ids(page.id, page.gen);
  if (streams.size() == 1) {
    PV_CHECK(document.set_stream_data(streams[0].id, streams[0].gen, cleaned(streams[0])));
    return 1;
  }
  Bytes data;
  if (page_object != nullptr) {
    if (const Object* contents = page_object->dict_get("Contents")) {
      data = refresh_actual_texts(document, resources_of(std::nullopt),
                                  content::page_content_bytes(document, *contents), written);
    }
  }
  // Nothing has been filled in when the page has no /Contents to compare with, so the new bytes
  // are taken as they are.
  if (data.empty()) data.assign(written.begin(), written.end());
  PV_TRY(id, content::add_object(document, Object::stream({}, std::move(data))));
  // The page is looked up afresh after the new object is added, so the earlier pointer is not
  // relied on. The change is made on a copy, which then replaces the whole object.
  const Object* object = document.object_opt(page);
  if (object == nullptr || object->dict_of() == nullptr) return std::unexpected(PdfError::object_not_found(page));
  Object changed = *object;
  changed.dict_of_mut()->set("Contents", Object::reference(id));
  document.replace_object(page, std::move(changed));
  return 1;
}

namespace {

// The fonts a rewrite of one stream can show the new text in: the stream's
// own, the font of the text extended with the characters it lacks, else an
// installed font embedded for them (in the form's own resources when the
// stream is a form), named by `unicode_resource`.
struct RewriteFonts {
  PageFontTable fonts;
  // The name the rewritten content selects the embedded font by. It starts as the usual fallback
  // name and changes when embedding reports another.
  std::string unicode_resource{kUnicodeFallbackFont};
};

RewriteFonts fonts_for_new_text(Document& document, const EditServices& services, std::size_t page_index,
                                const ContentStreamEntry& entry, ByteSpan data, std::string_view font_name,
                                std::string_view new_text, bool in_form) {
  RewriteFonts out;
  out.fonts = stream_fonts(document, page_index, entry, data, font_name);
  PageFontTable& fonts = out.fonts;
  // Returns before the document is touched when the text is empty or the font can already encode
  // it. Past this point fonts may be added to the document, so call this only once an edit is
  // meant to go ahead.
  if (new_text.empty() || page_font_can_encode(font_name, new_text, fonts)) return out;
  // Right-to-left text is handed to the embedding calls in visual order; other text goes as it is.
  const std::string shown = has_right_to_left(new_text) ? visual_order_text(new_text) : std::string(new_text);
  if (const auto it = fonts.find(font_name); it != fonts.end() && services.font_for_name) {
    auto extended =
        embed_cid_font(document, page_index, font_name, utf8_to_u32(shown), it->second, services.font_for_name);
    // The extended font is known only to the document at this point, so the page's table is read
    // again and its records replace those held under the same names.
    if (extended && *extended) {
      PageFontTable fresh = font_table(page_font_cache(document, page_index));
      for (auto& [name, font] : fresh) fonts[name] = std::move(font);
    }
  }
  // Asked a second time because the extension may have failed or may still lack some characters.
  // If embedding fails too, the fonts gathered so far are returned and the rewrite has to manage
  // with them.
  if (!page_font_can_encode(font_name, new_text, fonts)) {
    std::optional<std::string> base;
    if (const auto it = fonts.find(font_name); it != fonts.end()) base = it->second.base_font;
    auto embedded = embed_unicode_system_font(document, services, shown, page_index,
                                              base ? std::optional<std::string_view>(*base) : std::nullopt,
                                              in_form ? std::optional<ObjectId>(entry.stream) : std::nullopt);
    if (embedded) {
      // The record is always filed under the fixed fallback name, while unicode_resource carries
      // the name the resource has in the document. The two can differ, so the rewrite is given
      // both.
      fonts[std::string(kUnicodeFallbackFont)] = edit_cid_font_record(*embedded);
      out.unicode_resource = embedded->resource_name;
    }
  }
  return out;
}

// Stores a stream's rewritten content: in a copy of a form for the
// placement nearest `near`, with the fallback Helvetica entered where the
// rewrite selects it, what follows the text on its line moved by its change
// in width when `following` says so (measured in the fonts of where the
// content goes), and the pixels under `boxes` erased.
Result<std::uint64_t> store_rewritten_stream(Document& document, std::size_t page_index, ObjectId page,
                                             ObjectId stream, bool in_form, std::optional<Point> near,
                                             ByteSpan original, const TextRewrite& rewrite, const RewriteFonts& fonts,
                                             FollowingText following, std::string_view initial_font,
                                             const std::vector<AreaBox>& boxes) {
  ObjectId target = stream;
  // This comes first because the font resource, the measuring and the write below must all go to
  // the form chosen for this placement, not to the one the edit was read from.
  if (in_form) {
    PV_TRY(own, form_for_placement(document, page_index, stream, near));
    target = own;
  }
  constexpr std::string_view kHelvMark = "/_Tamsel_Helv";
  // The content is searched for the resource name itself, so the font is declared only where the
  // rewrite selects it. It has to be entered before measuring_fonts reads the font table, or its
  // widths would be missing.
  if (as_text(rewrite.content).find(kHelvMark) != std::string_view::npos) {
    PV_CHECK(add_helv_font_resource(document, in_form ? target : page, kHelveticaFallbackFont));
  }
  // Points at the rewrite's own bytes unless the line is carried along. `carried` is declared
  // outside the branch so that it outlives the pointer.
  const Bytes* written = &rewrite.content;
  Bytes carried;
  if (following == FollowingText::kFollow) {
    const PageFontTable measured =
        measuring_fonts(document, in_form ? target : page, !in_form, fonts.fonts, fonts.unicode_resource);
    carried = carry_line_after(original, rewrite, measured, initial_font);
    written = &carried;
  }
  // The target is always named, so on a page with several content streams only the edited one is
  // overwritten and the others stay.
  PV_CHECK(write_page_content(document, page, target, *written));
  if (!boxes.empty()) PV_CHECK(redaction::redact_areas(document, page_index, boxes));
  return 1;
}

}  // namespace

Result<std::uint64_t> replace_text_in_stream(Document& document, const EditServices& services,
                                             std::size_t page_index, std::string_view old_text,
                                             std::string_view new_text, std::string_view font_name,
                                             double font_size, double x, double y, Rgb color,
                                             std::optional<Point> near) {
  return replace_text_in_stream(document, services, page_index, old_text, new_text, font_name, font_size, x, y, color,
                                StreamEditOptions{near, FollowingText::kKeepPlace});
}

Result<std::uint64_t> replace_text_in_stream(Document& document, const EditServices& services,
                                             std::size_t page_index, std::string_view old_text,
                                             std::string_view new_text, std::string_view font_name,
                                             double font_size, double x, double y, Rgb color,
                                             const StreamEditOptions& options) {
  const std::optional<Point> near = options.near;
  // The boxes are looked up before anything is rewritten, while the old text can still be found. A
  // blank new text is a deletion and leaves the list empty, so no pixels are erased for it.
  std::vector<AreaBox> boxes;
  if (!trim_unicode_white_space(new_text).empty())
    boxes = locate_text_runs(document, page_index, old_text, font_size, x, y);
  const std::vector<ObjectId> pages = document.page_ids();
  if (page_index >= pages.size()) return std::unexpected(PdfError::page_index(page_index, pages.size()));
  const ObjectId page = pages[page_index];
  PV_TRY(found, find_text_stream_at(document, page_index, font_name, font_size, x, y, old_text));
  PV_TRY(entries, page_content_streams(document, page_index));
  if (entries.empty()) return 0;
  // When no stream matches the point, the page's first one is still tried. rewrite_text_at then
  // decides by its own search, and an empty result there gives 0.
  const ContentStreamEntry* entry = &entries.front();
  if (found) {
    for (const ContentStreamEntry& e : entries) {
      if (e.stream == *found) {
        entry = &e;
        break;
      }
    }
  }
  const ObjectId stream = entry->stream;
  PV_TRY(data, normalized_stream_content(document, stream));
  const bool in_form = is_form(document, stream);
  const RewriteFonts fonts =
      fonts_for_new_text(document, services, page_index, *entry, data, font_name, new_text, in_form);
  auto rewritten = rewrite_text_at(data, old_text, new_text, fonts.fonts, font_name, font_size, x, y,
                                   TextColor{color[0], color[1], color[2]}, entry->inherited_font,
                                   fonts.unicode_resource, options.following);
  if (!rewritten) return 0;
  return store_rewritten_stream(document, page_index, page, stream, in_form, near, data, *rewritten, fonts,
                                options.following, entry->inherited_font, boxes);
}

// Edits a span by the shows recorded with it instead of searching for its text near a point. It
// returns 0, with the document unchanged, when the span has no shows, when its stream is not among
// the page's, or when the shows are no longer found there.
Result<std::uint64_t> replace_span_text(Document& document, const EditServices& services, std::size_t page_index,
                                        const TextSpan& span, std::string_view new_text, Rgb color,
                                        FollowingText following) {
  if (span.shows.empty()) return 0;
  const std::vector<ObjectId> pages = document.page_ids();
  if (page_index >= pages.size()) return std::unexpected(PdfError::page_index(page_index, pages.size()));
  const ObjectId page = pages[page_index];
  PV_TRY(entries, page_content_streams(document, page_index));
  // The stream of the first show stands for the whole span: this is the only stream that is read
  // and rewritten.
  const ObjectId stream = span.shows.front().stream;
  const auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const ContentStreamEntry& e) { return e.stream == stream; });
  if (entry == entries.end()) return 0;
  PV_TRY(data, normalized_stream_content(document, stream));
  const bool in_form = is_form(document, stream);
  // The span's strings are found with the stream's own fonts; fonts for the
  // new text are added to the document only once they are.
  const std::vector<TextShow> shows =
      scan_text_shows(data, stream_fonts(document, page_index, *entry, data, span.font_name), entry->inherited_font);
  const auto located = find_located_shows(shows, span.shows);
  if (!located) return 0;
  const RewriteFonts fonts =
      fonts_for_new_text(document, services, page_index, *entry, data, span.font_name, new_text, in_form);
  std::vector<AreaBox> boxes;
  if (!trim_unicode_white_space(new_text).empty()) {
    boxes = locate_text_runs(document, page_index, span.text, span.raw_font_size, span.raw_x, span.raw_y);
  }
  auto rewritten = rewrite_located_text(data, shows, *located, span.text, new_text, fonts.fonts, span.font_name,
                                        span.raw_font_size, span.raw_x, span.raw_y,
                                        TextColor{color[0], color[1], color[2]}, fonts.unicode_resource, following);
  if (!rewritten) return 0;
  // The span's place on the page, not its raw coordinates, tells which placement of a form is
  // meant when the form is drawn more than once.
  return store_rewritten_stream(document, page_index, page, stream, in_form, Point{span.x, span.y}, data, *rewritten,
                                fonts, following, entry->inherited_font, boxes);
}

Result<std::uint64_t> replace_text_in_page_content(Document& document, std::size_t page_index,
                                                   std::string_view old_text, std::string_view new_text,
                                                   PageMatches matches) {
  return page_content_once(document, page_index, old_text, new_text, matches);
}

// Turns an exception thrown during the page-wide edit into an ordinary error that names the
// operation. Errors that are returned rather than thrown pass through unchanged.
Result<std::uint64_t> catch_text_edit(std::string_view operation, Document& document, std::size_t page_index,
                                      std::string_view old_text, std::string_view new_text, PageMatches matches) {
  try {
    return replace_text_in_page_content(document, page_index, old_text, new_text, matches);
  } catch (...) {
    return std::unexpected(
        PdfError::invalid_structure(fmt::format("could not {} this file: {}", operation, panic_message())));
  }
}

// Removes the text: each step is given an empty new text or blanks the shows. The steps run until
// one reports a change, and an error from any of them ends the chain at once. The result is 0 only
// when none of them found the text.
Result<std::uint64_t> replace_text_with_fallbacks(Document& document, const EditServices& services,
                                                  std::size_t page_index, std::string_view old_text,
                                                  std::string_view font_name, double font_size, double x, double y,
                                                  Rgb color) {
  PV_TRY(first, replace_text_in_stream(document, services, page_index, old_text, "", font_name, font_size, x, y,
                                       color));
  if (first > 0) return first;
  // This step takes no account of the position, so it acts only on a text found once on the page;
  // otherwise it could remove the same words somewhere else.
  PV_TRY(page_level, catch_text_edit("edit text", document, page_index, old_text, "", PageMatches::kOnlyWhenUnique));
  if (page_level > 0) return page_level;
  PV_TRY(again, replace_text_in_stream(document, services, page_index, old_text, "", font_name, font_size, x, y,
                                       color));
  if (again > 0) return 1;
  PV_TRY(blanked, blank_text_shows(document, page_index, old_text, font_name, font_size, x, y));
  return blanked ? 1 : 0;
}

// Blanks the matching shows in the stream found at the point, or in the page's first stream when
// none is found. False means there was no stream or nothing to blank, and then nothing has been
// written.
Result<bool> blank_text_shows(Document& document, std::size_t page_index, std::string_view old_text,
                              std::string_view font_name, double font_size, double x, double y) {
  PV_TRY(found, find_text_stream_at(document, page_index, font_name, font_size, x, y, old_text));
  PV_TRY(entries, page_content_streams(document, page_index));
  const ContentStreamEntry* entry = nullptr;
  for (const ContentStreamEntry& e : entries) {
    if (!found || e.stream == *found) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) return false;
  const std::vector<ObjectId> pages = document.page_ids();
  if (page_index >= pages.size()) return std::unexpected(PdfError::page_index(page_index, pages.size()));
  PV_TRY(data, normalized_stream_content(document, entry->stream));
  const PageFontTable fonts = stream_fonts(document, page_index, *entry, data, font_name);
  const auto blanked = blank_text_at_point(data, fonts, font_name, font_size, x, y, old_text);
  if (!blanked) return false;
  PV_CHECK(write_page_content(document, pages[page_index], entry->stream, *blanked));
  return true;
}

// Moves what lies below `threshold`, given in page space, in every stream of the page. Each stream
// has its own matrix, so the threshold and the column are first carried back into that stream's
// space. Shifts smaller than 0.01 either way are ignored.
Result<void> shift_page_content_below(Document& document, std::size_t page_index, double threshold, double dy,
                                      HorizontalExtent column) {
  if (std::fabs(dy) < 0.01) return {};
  PV_TRY(entries, page_content_streams(document, page_index));
  for (const ContentStreamEntry& entry : entries) {
    PV_TRY(data, normalized_stream_content(document, entry.stream));
    const auto& m = entry.matrix;
    // Solves the matrix backwards for the y of the page point (0, threshold). With the matrix 2 0
    // 0 2 10 100 and a threshold of 300, det is 4 and local is (600 + 0 - 200) / 4 = 100, and 2 *
    // 100 + 100 gives 300 again. A matrix that cannot be inverted leaves the threshold as it is.
    const double det = m[0] * m[3] - m[2] * m[1];
    const double local =
        std::fabs(det) < 1e-12 ? threshold : (m[0] * threshold + m[1] * m[4] - m[0] * m[5]) / det;
    // A form drawn turned has no column of its own space to hold to: all
    // of its width moves, as before columns were told apart.
    HorizontalExtent within;
    if (m[1] == 0 && m[2] == 0 && std::fabs(m[0]) > 1e-12) {
      // A mirrored matrix swaps the two sides, so they are put in order again: with m[0] = -1 and
      // m[4] = 600, a column from 100 to 300 gives 500 and 300, kept as 300 to 500.
      const double a = (column.left - m[4]) / m[0], b = (column.right - m[4]) / m[0];
      within = {std::min(a, b), std::max(a, b)};
    }
    Bytes shifted = shift_content_below(data, local, dy, within);
    if (shifted != data) PV_CHECK(document.set_stream_data(entry.stream.id, entry.stream.gen, std::move(shifted)));
  }
  return {};
}

namespace {

// The lower edge of the crop box, or of the media box when there is no crop box. The smaller of
// the two y values is taken, as the corners may come in either order. A page without readable
// geometry counts as starting at 0.
double page_bottom(const Document& document, std::size_t page_index) {
  auto geometry = document.page_geometry(page_index);
  if (!geometry) return 0;
  const PageBox box = geometry->crop_box.value_or(geometry->media_box);
  return std::min(box[1], box[3]);
}

}  // namespace

// Where a neighbour stands beside the column, the limit is set halfway across the gap: a neighbour
// ending at 280 and a column starting at 300 give 290. A side without a neighbour keeps the
// default of HorizontalExtent.
HorizontalExtent moving_extent(const TextColumn& column) {
  HorizontalExtent out;
  if (column.beside_left()) out.left = (column.left_limit + column.left) / 2;
  if (column.beside_right()) out.right = (column.right + column.right_limit) / 2;
  return out;
}

// Meant to be asked before a reflow is stored. It refuses when the new text itself, or any text
// that would be pushed down with it, would end up below the page. Half a unit of overhang is
// allowed, and spans that cannot be read do not stand in the way.
Result<void> check_room_below(const Document& document, std::size_t page_index, const RoomBelow& room) {
  const double bottom = page_bottom(document, page_index);
  constexpr double kSlack = 0.5;
  if (room.written_bottom < bottom - kSlack) return std::unexpected(PdfError::other(std::string(kReflowLeavesPage)));
  // A positive dy is a move downwards; with none, or an upward one, nothing further can leave the
  // page.
  if (room.dy <= 0.01) return {};
  auto spans = page_text_spans(document, page_index);
  if (!spans) return {};
  for (const TextSpan& s : *spans) {
    // Only text that would move matters: not blank, below the threshold and, in the next test,
    // starting inside the column.
    if (trim_unicode_white_space(s.text).empty() || !(s.raw_y < room.threshold)) continue;
    if (s.raw_x < room.column.left || s.raw_x > room.column.right) continue;
    // Text already off the page is no reason to refuse.
    if (s.y < bottom - kSlack) continue;
    // With the page bottom at 0 and a span at y 10, a move of 12 leaves it at -2 and is refused,
    // while a move of 10.4 leaves it at -0.4, within the slack.
    if (s.y - room.dy < bottom - kSlack) return std::unexpected(PdfError::other(std::string(kReflowLeavesPage)));
  }
  return {};
}

// Turns a raw position into the place where the text stands on the page, correcting y as well as
// x. The first span that agrees in place, size and text decides; without one, the point is
// returned unchanged.
std::pair<double, double> aligned_span_origin_x(const Document& document, std::size_t page_index,
                                                std::string_view text, double font_size, double x, double y) {
  auto spans = collect_page_text_spans(document, page_index);
  if (!spans) return {x, y};
  const double h = std::max(font_size, 1.0) * 0.5;
  const std::string_view wanted = trim_unicode_white_space(text);
  for (const TextSpan& s : *spans) {
    if (!(std::fabs(s.raw_y - y) < h && std::fabs(s.raw_x - x) < h)) continue;
    if (std::fabs(s.raw_font_size - font_size) > std::max(font_size, 0.1) * 0.01) continue;
    // The correction is a plain offset, so spans whose size on the page differs from their raw
    // size by more than 1% are passed over.
    if (std::fabs(s.font_size - s.raw_font_size) > std::max(s.raw_font_size, 0.1) * 0.01) continue;
    const std::string_view own = trim_unicode_white_space(s.text);
    // Either text may be the beginning of the other, since the span may hold more or less than the
    // caller asks for; an empty text accepts any span that passed the tests above.
    if (!(wanted.empty() || own.starts_with(wanted) || wanted.starts_with(own))) continue;
    double descent = -207;
    if (const Standard14Metrics* m = standard14_metrics(s.base_font)) descent = m->descent;
    const double dx = s.x - s.raw_x;
    // The span's y is the bottom of its box, so the descent is added to get the baseline, which is
    // what raw_y holds. At size 10 with a descent of -207 that adds 2.07: a y of 97.93 gives a
    // baseline of 100, and a raw_y of 90 then gives a dy of 10.
    const double dy = (descent / -1000 * s.font_size + s.y) - s.raw_y;
    // Differences of up to 0.25 are taken as rounding, and the caller's point is kept exactly as
    // it came.
    if (std::fabs(dx) > 0.25 || std::fabs(dy) > 0.25) return {x + dx, y + dy};
    return {x, y};
  }
  return {x, y};
}

}  // namespace parvela::engine::text_edit
