/*
 * Rewrites text in a content stream by editing string operands and copying the other bytes as they
 * are. Two of the functions hand a matching rule to rewrite_strings(), which applies it to each
 * string by itself. For text spread over several operators, collect_show_records() lists the
 * shows, replace_across_shows() finds a run that spells the old text, and join_shows_into_one()
 * puts the new text in its place. When a precondition fails, these rewrites return a copy of the
 * input.
 */
#include "engine/text_edit/text_string_rewrite.h"

#include <algorithm>
#include <functional>

#include "engine/content/content_tokenizer.h"
#include "engine/fonts/encodings.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/strings.h"
#include "engine/text/text_codecs.h"
#include "engine/text_edit/text_show_scanner.h"

namespace parvela::engine::text_edit {

namespace {

using StringRule = std::function<std::optional<Bytes>(const Bytes&)>;

void append_range(Bytes& out, ByteSpan content, std::size_t from, std::size_t to) {
  out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(from),
             content.begin() + static_cast<std::ptrdiff_t>(to));
}

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Every string the content holds, in stream order: operands, the elements
// of arrays and the values inside property lists.
void collect_strings(const ContentToken& token, std::vector<const ContentToken*>& out) {
  if (token.is_string()) {
    out.push_back(&token);
  } else if (token.kind == ContentToken::Kind::Array || token.kind == ContentToken::Kind::Dictionary) {
    for (const ContentToken& e : token.elements) collect_strings(e, out);
  }
}

// Offers every string of the content to the rule; a string the rule changes
// is written anew in its own kind, every other byte copied.
Bytes rewrite_strings(ByteSpan content, const StringRule& rule) {
  Bytes out;
  out.reserve(content.size());
  std::size_t copied = 0;
  ContentLexer lexer(content);
  ContentToken token;
  std::vector<const ContentToken*> strings;
  while (lexer.next(token)) {
    // The pointers lead into token, which the next lexer.next() overwrites, so the list is emptied
    // and used up within one turn of the loop.
    strings.clear();
    collect_strings(token, strings);
    for (const ContentToken* s : strings) {
      const bool hex = s->kind == ContentToken::Kind::HexString;
      auto changed = rule(Bytes(s->bytes.begin(), s->bytes.end()));
      // An unchanged string needs no copy of its own: copied stays behind, and a later
      // append_range() carries the string along with its original escapes.
      if (!changed) continue;
      append_range(out, content, copied, s->start);
      append(out, write_string_operand(*changed, hex));
      copied = s->end;
    }
  }
  append_range(out, content, copied, content.size());
  return out;
}

std::string latin1_text(ByteSpan bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) append_utf8(out, b);
  return out;
}

std::string trimmed_text(std::string_view text) { return std::string(trim_unicode_white_space(text)); }

}  // namespace

std::optional<Bytes> latin1_bytes(std::string_view text) {
  Bytes out;
  for (char32_t c : utf8_to_u32(text)) {
    // U+00E9 becomes the byte E9, while U+20AC has no such byte and fails the whole text.
    if (c > 0xFF) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(c));
  }
  return out;
}

std::optional<Bytes> replace_first_bytes(ByteSpan bytes, ByteSpan pattern, ByteSpan replacement) {
  // An empty pattern would be found at the start of every string and insert the replacement there.
  if (pattern.empty() || pattern.size() > bytes.size()) return std::nullopt;
  const auto it = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
  if (it == bytes.end()) return std::nullopt;
  Bytes out(bytes.begin(), it);
  out.insert(out.end(), replacement.begin(), replacement.end());
  out.insert(out.end(), it + static_cast<std::ptrdiff_t>(pattern.size()), bytes.end());
  return out;
}

Bytes replace_text_in_strings(ByteSpan content, std::string_view old_text, std::string_view new_text) {
  const auto old_bytes = latin1_bytes(old_text);
  const auto new_bytes = latin1_bytes(new_text);
  // An empty old text must not reach the loop below: it would match where the search stands, and
  // from would never move on.
  if (!old_bytes || !new_bytes || old_bytes->empty()) return Bytes(content.begin(), content.end());
  return rewrite_strings(content, [&](const Bytes& decoded) -> std::optional<Bytes> {
    Bytes out;
    bool changed = false;
    auto from = decoded.begin();
    while (true) {
      const auto hit = std::search(from, decoded.end(), old_bytes->begin(), old_bytes->end());
      out.insert(out.end(), from, hit);
      if (hit == decoded.end()) break;
      out.insert(out.end(), new_bytes->begin(), new_bytes->end());
      // The search resumes behind the match in the old bytes, so a new text that contains the old
      // one is not replaced again. With "ab" to "x", "abcab" becomes "xcx".
      from = hit + static_cast<std::ptrdiff_t>(old_bytes->size());
      changed = true;
    }
    if (!changed) return std::nullopt;
    return out;
  });
}

Bytes replace_codes_in_strings(ByteSpan content, ByteSpan old_codes, ByteSpan new_codes) {
  return rewrite_strings(content,
                         [&](const Bytes& decoded) { return replace_first_bytes(decoded, old_codes, new_codes); });
}

std::vector<ShowRecord> collect_show_records(ByteSpan content) {
  std::vector<ShowRecord> records;
  ContentOperationReader reader(content);
  while (reader.next()) {
    const auto& operands = reader.operands();
    if (operands.empty()) continue;
    const ContentToken& last = operands.back();
    if (reader.is("Tj") && last.is_string()) {
      records.push_back({latin1_text(as_bytes(last.bytes)), last.start, reader.op().end});
    } else if (reader.is("TJ") && last.kind == ContentToken::Kind::Array) {
      std::string text;
      for (const ContentToken& e : last.elements) {
        // Position adjustments are left out, so [(Hello) -300 (world)] reads "Helloworld" with no
        // gap.
        if (e.is_string()) text += latin1_text(as_bytes(e.bytes));
      }
      if (!text.empty()) records.push_back({std::move(text), last.start, reader.op().end});
    }
  }
  return records;
}

Bytes join_shows_into_one(ByteSpan content, const std::vector<ShowRecord>& records, std::size_t first,
                          std::size_t last, std::string_view new_text) {
  const auto bytes = latin1_bytes(new_text);
  if (!bytes || first > last || last >= records.size()) return Bytes(content.begin(), content.end());
  Bytes out;
  out.reserve(content.size() + bytes->size() + 8);
  std::size_t copied = 0;
  for (std::size_t k = first; k <= last; ++k) {
    const ShowRecord& r = records[k];
    // Records must ascend, not overlap and lie inside the content, or the offsets would not fit
    // append_range(). Otherwise the input is returned whole and what was built so far is dropped.
    if (r.start < copied || r.end > content.size() || r.end < r.start) return Bytes(content.begin(), content.end());
    append_range(out, content, copied, r.start);
    ContentWriter show;
    show.show(k == first ? as_text(*bytes) : std::string_view());
    append(out, show.take_spliced());
    copied = r.end;
  }
  append_range(out, content, copied, content.size());
  return out;
}

Bytes replace_across_shows(ByteSpan content, std::string_view old_text, std::string_view new_text) {
  const std::vector<ShowRecord> records = collect_show_records(content);
  const std::string old_trimmed = trimmed_text(old_text);
  const std::string old_bare = without_spaces(old_trimmed);
  // Without this, an old text of white space would match the first show with no text and put the
  // new text there.
  if (old_trimmed.empty()) return Bytes(content.begin(), content.end());
  std::size_t budget = kMaxRunSteps;
  for (std::size_t g = 0; g < records.size(); ++g) {
    std::string joined;
    for (std::size_t k = g; k < records.size() && k - g < kMaxRunRecords; ++k) {
      if (budget-- == 0) return Bytes(content.begin(), content.end());
      joined += records[k].text;
      const std::string trimmed = trimmed_text(joined);
      // The comparison without spaces catches gaps made by positioning: shows "Hello" and "world"
      // join to "Helloworld", which equals "Hello world" once its space is gone. The first run
      // found is replaced and the search ends.
      if (trimmed == old_trimmed || without_spaces(trimmed) == old_bare) {
        return join_shows_into_one(content, records, g, k, new_text);
      }
      // The 10 bytes of slack leave room for spaces the old text lacks; past that, this start is
      // given up.
      if (trimmed.size() > old_trimmed.size() + 10) break;
    }
  }
  return Bytes(content.begin(), content.end());
}

}  // namespace parvela::engine::text_edit
