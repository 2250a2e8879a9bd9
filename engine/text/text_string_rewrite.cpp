#include "engine/text/text_string_rewrite.h"

#include <algorithm>
#include <functional>

#include "engine/fonts/encodings.h"
#include "engine/syntax/strings.h"
#include "engine/text/text_codecs.h"
#include "engine/text/text_lexing.h"

namespace parvela::engine::text_edit {

namespace {

using StringRule = std::function<std::optional<Bytes>(const Bytes&)>;

void append_range(Bytes& out, ByteSpan content, std::size_t from, std::size_t to) {
  out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(from),
             content.begin() + static_cast<std::ptrdiff_t>(to));
}

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Offers every string of the content to the rule; a string the rule changes
// is written anew in its own kind, every other byte copied.
Bytes rewrite_strings(ByteSpan content, const StringRule& rule) {
  Bytes out;
  out.reserve(content.size());
  std::size_t pos = 0;
  while (pos < content.size()) {
    const std::uint8_t b = content[pos];
    if (b == '<' && byte_at(content, pos + 1) == '<') {
      append_range(out, content, pos, pos + 2);
      pos += 2;
      continue;
    }
    if (b != '(' && b != '<') {
      out.push_back(b);
      ++pos;
      continue;
    }
    const bool hex = b == '<';
    const StringToken token = hex ? read_hex_string(content, pos) : read_literal_string(content, pos);
    const Bytes decoded = hex ? decode_hex_string(token.body) : unescape_literal_string(token.body);
    if (auto changed = rule(decoded)) {
      append(out, hex ? "<" + hex_upper(*changed) + ">" : "(" + escape_literal_bytes(*changed) + ")");
    } else {
      append_range(out, content, pos, token.end);
    }
    pos = token.end;
  }
  return out;
}

std::string latin1_text(ByteSpan bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) append_utf8(out, b);
  return out;
}

bool is_operator_gap(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' '; }

// The position of "Tj"/"TJ" after white space, when it follows.
std::optional<std::size_t> operator_after(ByteSpan content, std::size_t pos, char last) {
  while (pos < content.size() && is_operator_gap(content[pos])) ++pos;
  if (byte_at(content, pos) == 'T' && byte_at(content, pos + 1) == static_cast<std::uint8_t>(last)) return pos + 2;
  return std::nullopt;
}

std::string trimmed_text(std::string_view text) { return std::string(trim_unicode_white_space(text)); }

}  // namespace

std::optional<Bytes> latin1_bytes(std::string_view text) {
  Bytes out;
  for (char32_t c : utf8_to_u32(text)) {
    if (c > 0xFF) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(c));
  }
  return out;
}

std::optional<Bytes> replace_first_bytes(ByteSpan bytes, ByteSpan pattern, ByteSpan replacement) {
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
  std::size_t pos = 0;
  while (pos < content.size()) {
    const std::uint8_t b = content[pos];
    if (b == '<' && byte_at(content, pos + 1) == '<') {
      pos += 2;
    } else if (b == '(' || b == '<') {
      const StringToken token = b == '<' ? read_hex_string(content, pos) : read_literal_string(content, pos);
      if (const auto op_end = operator_after(content, token.end, 'j')) {
        const Bytes decoded = b == '<' ? decode_hex_string(token.body) : unescape_literal_string(token.body);
        records.push_back({latin1_text(decoded), pos, *op_end});
        pos = *op_end;
      } else {
        pos = token.end;
      }
    } else if (b == '[') {
      std::string text;
      std::size_t p = pos + 1;
      bool closed = false;
      while (p < content.size()) {
        const std::uint8_t e = content[p];
        if (e == ']') {
          closed = true;
          ++p;
          break;
        }
        if (e == '<' && byte_at(content, p + 1) == '<') {
          p += 2;
        } else if (e == '(' || e == '<') {
          const StringToken token = e == '<' ? read_hex_string(content, p) : read_literal_string(content, p);
          text += latin1_text(e == '<' ? decode_hex_string(token.body) : unescape_literal_string(token.body));
          p = token.end;
        } else {
          ++p;
        }
      }
      const auto op_end = closed ? operator_after(content, p, 'J') : std::nullopt;
      if (op_end && !text.empty()) {
        records.push_back({std::move(text), pos, *op_end});
        pos = *op_end;
      } else {
        pos = p;
      }
    } else {
      ++pos;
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
    if (r.start < copied || r.end > content.size() || r.end < r.start) return Bytes(content.begin(), content.end());
    append_range(out, content, copied, r.start);
    append(out, k == first ? "(" + escape_literal_bytes(*bytes) + ") Tj" : std::string("() Tj"));
    copied = r.end;
  }
  append_range(out, content, copied, content.size());
  return out;
}

Bytes replace_across_shows(ByteSpan content, std::string_view old_text, std::string_view new_text) {
  const std::vector<ShowRecord> records = collect_show_records(content);
  const std::string old_trimmed = trimmed_text(old_text);
  const std::string old_bare = without_spaces(old_trimmed);
  if (old_trimmed.empty()) return Bytes(content.begin(), content.end());
  std::size_t budget = kMaxRunSteps;
  for (std::size_t g = 0; g < records.size(); ++g) {
    std::string joined;
    for (std::size_t k = g; k < records.size() && k - g < kMaxRunRecords; ++k) {
      if (budget-- == 0) return Bytes(content.begin(), content.end());
      joined += records[k].text;
      const std::string trimmed = trimmed_text(joined);
      if (trimmed == old_trimmed || without_spaces(trimmed) == old_bare) {
        return join_shows_into_one(content, records, g, k, new_text);
      }
      if (trimmed.size() > old_trimmed.size() + 10) break;
    }
  }
  return Bytes(content.begin(), content.end());
}

}  // namespace parvela::engine::text_edit
