/*
 * Turns the character codes of PDF text into glyph indices and Unicode characters, for composite
 * and simple fonts. CMap text runs through a lexer and a lookahead stream into a CMap. Its
 * split_codes then cuts a string into codes, cid_for_code maps a code to a CID, and the CID leads
 * to a glyph or a character. Simple fonts have no CMap: build_simple_font_map tries each code from
 * 0 to 255 against the encoding and the font program and stores the results in tables.
 * glyph_for_code and unicode_for_code read both kinds of result. Predefined CMaps and
 * CID-to-Unicode maps are kept in caches inside the Context, each behind its own mutex.
 */
#include "engine/fonts/glyphmap.h"

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <string_view>

#include "engine/fonts/cff.h"
#include "engine/fonts/cmap_resources.h"
#include "engine/fonts/encodings.h"
#include "engine/syntax/context.h"
#include "engine/syntax/filters.h"
#include "engine/syntax/strings.h"

namespace parvela::engine {

namespace {

// ------------------------------------------------------------- lexing ---

// Names and keywords are text; bytes that are not valid UTF-8 become U+FFFD.
std::string to_text(ByteSpan bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b0 = bytes[i];
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    // len stays 0 for a byte that cannot start a sequence: a stray continuation byte (80..BF), C0
    // and C1, which could only begin overlong forms, and F5..FF, which lie past U+10FFFF.
    std::size_t len = 0;
    std::uint32_t value = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      value = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      value = b0 & 0x07;
    }
    // A sequence cut off by the end of the input fails here, before the loop below could read past
    // it.
    bool ok = len != 0 && i + len <= bytes.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const std::uint8_t b = bytes[i + k];
      if ((b & 0xC0) != 0x80) ok = false;
      value = (value << 6) | (b & 0x3F);
    }
    // Overlong forms and surrogates are invalid too.
    constexpr std::uint32_t kMinOf[5] = {0, 0, 0x80, 0x800, 0x10000};
    // E0 80 80 decodes to 0, below the 0x800 minimum for three bytes, and ED A0 80 decodes to the
    // surrogate D800; both are refused.
    if (ok && (value < kMinOf[len] || !is_unicode_scalar(value))) ok = false;
    if (!ok) {
      append_utf8(out, U'\uFFFD');
      // Only the lead byte is given up, so the bytes after it are looked at afresh: E2 41 becomes
      // U+FFFD followed by "A", not one U+FFFD that swallows the letter.
      ++i;
      continue;
    }
    out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
    i += len;
  }
  return out;
}

// Accepts an optional sign and then decimal digits up to the end of the string. An empty string, a
// lone sign, any other character or a value outside 64 bits gives none, and the lexer then treats
// the run as a keyword; "1.5" is therefore a keyword.
std::optional<std::int64_t> parse_integer(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return std::nullopt;
  // Accumulate negatively so that the most negative value fits.
  std::int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const int digit = s[i] - '0';
    // "42" goes 0, -4, -42 and is negated at the end. Both steps are checked, so a long run of
    // digits ends in none instead of signed overflow.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, digit, &value)) {
      return std::nullopt;
    }
  }
  if (!negative) {
    // The most negative value has no positive counterpart: "-9223372036854775808" parses, while
    // the same digits without the minus sign must be refused here, before the negation.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

// Splits CMap text into names, integers, hex strings and keywords in one forward pass. It keeps a
// view of the bytes, which must outlive the lexer, while the tokens hold their own text. Brackets,
// braces, parentheses and dictionary marks yield no token, so the parsers see a flat sequence.
class CMapLexer {
 public:
  explicit CMapLexer(ByteSpan text) : text_(text) {}

  std::optional<CMapToken> next() {
    while (pos_ < text_.size()) {
      const std::uint8_t b = text_[pos_];
      if (is_pdf_whitespace_except_nul(b) || b == '(' || b == ')' || b == '>' || b == '[' || b == ']' || b == '{' ||
          b == '}') {
        ++pos_;
      } else if (b == '<' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '<') {
        // Tested before the single '<' below; otherwise a dictionary opening would be read as a
        // hex string and swallow everything up to the next '>'.
        pos_ += 2;
      } else if (b == '%') {
        while (pos_ < text_.size() && text_[pos_] != '\r' && text_[pos_] != '\n') ++pos_;
      } else if (b == '/') {
        ++pos_;
        CMapToken token;
        token.kind = CMapToken::Kind::Name;
        // The run may be empty, as for a slash followed by a space, and the token is then a name
        // with empty text. A '#' escape is kept as written.
        token.text = to_text(take_run());
        return token;
      } else if (b == '<') {
        ++pos_;
        return read_hex();
      } else {
        // Whitespace and the PDF delimiters are dealt with in the branches above, so the run holds
        // at least one byte and the loop moves forward.
        const std::string text = to_text(take_run());
        CMapToken token;
        if (auto value = parse_integer(text)) {
          token.kind = CMapToken::Kind::Integer;
          token.integer = *value;
        } else {
          token.kind = CMapToken::Kind::Keyword;
          token.text = text;
        }
        return token;
      }
    }
    return std::nullopt;
  }

 private:
  ByteSpan take_run() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !is_pdf_whitespace_except_nul(text_[pos_]) && !is_pdf_delimiter(text_[pos_])) ++pos_;
    return text_.subspan(start, pos_ - start);
  }

  // Starts just after the '<'. Bytes that are not hex digits are skipped, line breaks included,
  // and a string with no closing '>' runs to the end of the text.
  CMapToken read_hex() {
    CMapToken token;
    token.kind = CMapToken::Kind::HexString;
    // The high digit waiting for its partner, or -1 when the next digit starts a new byte.
    int pending = -1;
    while (pos_ < text_.size() && text_[pos_] != '>') {
      const int digit = hex_digit_value(text_[pos_++]);
      if (digit < 0) continue;
      if (pending < 0) {
        pending = digit;
      } else {
        token.hex.push_back(static_cast<std::uint8_t>(pending * 16 + digit));
        pending = -1;
      }
    }
    // An odd last digit counts as if a 0 followed it: <123> gives the bytes 12 30.
    if (pending >= 0) token.hex.push_back(static_cast<std::uint8_t>(pending * 16));
    if (pos_ < text_.size()) ++pos_;  // the closing '>'
    return token;
  }

  ByteSpan text_;
  std::size_t pos_ = 0;
};

// The lexer with a few tokens of lookahead, so that runs of pairs and
// triples can stop at the first group of the wrong kinds without losing it.
class TokenStream {
 public:
  explicit TokenStream(ByteSpan text) : lexer_(text) {}

  // Reads from the lexer just as far as needed and keeps the tokens queued. Null means that fewer
  // than k + 1 tokens are left. The pointer survives further peeks, since appending to a deque
  // leaves references intact, but not the take of its token.
  const CMapToken* peek(std::size_t k = 0) {
    while (ahead_.size() <= k) {
      auto token = lexer_.next();
      if (!token) return nullptr;
      ahead_.push_back(std::move(*token));
    }
    return &ahead_[k];
  }

  std::optional<CMapToken> take() {
    if (!peek()) return std::nullopt;
    CMapToken token = std::move(ahead_.front());
    ahead_.pop_front();
    return token;
  }

  // Harmless near the end: take on an exhausted stream returns none.
  void drop(std::size_t k) {
    for (std::size_t i = 0; i < k; ++i) take();
  }

  // True when the next tokens have these kinds.
  bool next_are(std::initializer_list<CMapToken::Kind> kinds) {
    // Nothing is consumed, whatever the answer. When a run of groups ends, the token that broke
    // it, such as "endcidrange", is still there for the caller's loop.
    std::size_t k = 0;
    for (CMapToken::Kind kind : kinds) {
      const CMapToken* t = peek(k++);
      if (!t || t->kind != kind) return false;
    }
    return true;
  }

 private:
  // Runs ahead of the caller by the tokens in ahead_, so tokens must be fetched through peek and
  // take, not from the lexer directly.
  CMapLexer lexer_;
  std::deque<CMapToken> ahead_;
};

bool is_keyword(const CMapToken& t, std::string_view word) {
  return t.kind == CMapToken::Kind::Keyword && t.text == word;
}

// The big-endian value of a hex string's first (up to) four bytes.
std::uint32_t hex_value(const Bytes& hex) {
  // <8140> gives 0x8140 and an empty string gives 0. The byte length is lost, so <41> and <0041>
  // become the same code.
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < hex.size() && i < 4; ++i) value = (value << 8) | hex[i];
  return value;
}

// Clamps instead of wrapping: a negative number becomes CID 0 and one too large for 32 bits
// becomes the largest 32-bit value.
std::uint32_t cid_of(std::int64_t value) {
  if (value < 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

using Kind = CMapToken::Kind;

// ------------------------------------------------------------ parsing ---

struct ParseState {
  CMap cmap;
  // Gathered here while still mutable, then sorted and moved into the CMap as shared constant data
  // at the end of parse_cmap_at.
  CMapMappings mappings;
  // A usecmap was dropped for depth; such a result must not be cached, or
  // a CMap first met deep in a chain would stay incomplete for the process.
  bool truncated = false;

  // Ranges and single codes share one limit, kMaxCMapMappings; a range counts once however many
  // codes it spans, and a parent's mappings are not counted.
  std::size_t mapping_count() const { return mappings.cid_ranges.size() + mappings.cid_chars.size(); }
};

// Declared early because the calls form a cycle: parse_cmap_at, use_cmap, predefined_cmap_at and
// parse_cmap_at again. `truncated` is only ever set along the way, not cleared, so it can gather
// results from several calls.
CMap predefined_cmap_at(Context& context, std::string_view name, int depth, bool& truncated);

void read_codespace_ranges(TokenStream& in, ParseState& st) {
  while (in.next_are({Kind::HexString, Kind::HexString})) {
    auto low = in.take();
    auto high = in.take();
    const std::size_t n = low->hex.size();
    // The pair is already taken, so a bad one is skipped and the pairs after it still count. Later
    // code relies on this check: both ends have the same length, and a byte count of 0 would stop
    // split_codes from advancing.
    if (n < 1 || n > 4 || high->hex.size() != n) continue;
    CodespaceRange range;
    range.byte_count = static_cast<std::uint8_t>(n);
    std::copy(low->hex.begin(), low->hex.end(), range.low.begin());
    std::copy(high->hex.begin(), high->hex.end(), range.high.begin());
    // Pairs beyond the limit are still read, just not stored, so the main loop does not meet them
    // as loose tokens.
    if (st.cmap.codespace_ranges.size() < kMaxCodespaceRanges) st.cmap.codespace_ranges.push_back(range);
  }
}

// Takes triples of low code, high code and first CID: <20> <7E> 1 maps 0x20 to CID 1 and 0x7E to
// CID 95. The offsets are added later, in cid_for_code.
void read_cid_ranges(TokenStream& in, ParseState& st) {
  while (in.next_are({Kind::HexString, Kind::HexString, Kind::Integer})) {
    if (st.mapping_count() < kMaxCMapMappings) {
      st.mappings.cid_ranges.push_back(
          {hex_value(in.peek(0)->hex), hex_value(in.peek(1)->hex), cid_of(in.peek(2)->integer)});
    }
    // Must run even when the limit kept the triple out, or next_are would match the same tokens
    // forever. It also comes after the peeks above, whose pointers it invalidates.
    in.drop(3);
  }
}

void read_cid_chars(TokenStream& in, ParseState& st) {
  while (in.next_are({Kind::HexString, Kind::Integer})) {
    const std::uint32_t code = hex_value(in.peek(0)->hex);
    // At the limit a code already present can still be changed, since that does not grow the map.
    // Of several entries for one code the last one wins.
    if (st.mapping_count() < kMaxCMapMappings || st.mappings.cid_chars.contains(code)) {
      st.mappings.cid_chars[code] = cid_of(in.peek(1)->integer);
    }
    in.drop(2);
  }
}

void use_cmap(Context& context, const std::string& name, int depth, ParseState& st) {
  // This limit is what ends a chain of CMaps that name each other: a CMap enters the cache after
  // its parse is done, so the cache cannot break such a loop.
  if (depth > kMaxUsecmapDepth) {
    st.truncated = true;
    return;
  }
  CMap base = predefined_cmap_at(context, name, depth + 1, st.truncated);
  // The ranges are copied because split_codes looks at a CMap's own list and does not follow
  // `parent`, unlike cid_for_code.
  for (const CodespaceRange& range : base.codespace_ranges) {
    if (st.cmap.codespace_ranges.size() >= kMaxCodespaceRanges) break;
    st.cmap.codespace_ranges.push_back(range);
  }
  // The flags can be switched on by the base but not off: a CMap already marked vertical stays so
  // on a horizontal base.
  st.cmap.vertical = st.cmap.vertical || base.vertical;
  st.cmap.unicode_based = st.cmap.unicode_based || base.unicode_based;
  // Comes last because it moves `base` away, and the lines above still read it.
  st.cmap.parent = std::make_shared<const CMap>(std::move(base));
}

// Walks the tokens once, acts on the few names and keywords below and passes over the rest. The
// result has at least one codespace range, and its mappings pointer is set, even if the text is
// empty.
CMap parse_cmap_at(Context& context, ByteSpan text, int depth, bool& truncated) {
  ParseState st;
  TokenStream in(text);
  std::optional<CMapToken> prev;
  while (auto token = in.take()) {
    if (token->kind == Kind::Name && token->text == "WMode") {
      // Peeked and not taken, so the value goes through the loop as an ordinary token and becomes
      // `prev` in its turn.
      const CMapToken* value = in.peek();
      if (value && value->kind == Kind::Integer && value->integer == 1) st.cmap.vertical = true;
    } else if (is_keyword(*token, "usecmap")) {
      // The operand stands before its operator, as in "/Name usecmap", which is why the loop
      // remembers the previous token.
      if (prev && prev->kind == Kind::Name) use_cmap(context, prev->text, depth, st);
    } else if (is_keyword(*token, "begincodespacerange")) {
      read_codespace_ranges(in, st);
    } else if (is_keyword(*token, "begincidrange")) {
      read_cid_ranges(in, st);
    } else if (is_keyword(*token, "begincidchar")) {
      read_cid_chars(in, st);
    }
    prev = std::move(token);
  }
  if (st.cmap.codespace_ranges.empty()) {
    // With no codespace declared, codes are two bytes, 0000 to FFFF.
    st.cmap.codespace_ranges.push_back({{0x00}, {0xFF, 0xFF}, 2});
  }
  // Nothing maps and there is no parent to ask, so codes pass through as CIDs. With a parent the
  // flag must stay off, because cid_for_code stops at the first identity CMap it meets.
  if (st.mappings.cid_chars.empty() && st.mappings.cid_ranges.empty() && !st.cmap.parent) {
    st.cmap.identity = true;
  } else {
    // cid_for_code searches by binary search and needs this order. The sort is stable so that, of
    // ranges with the same low code, the one defined last stays last, and that is the one the
    // search picks.
    std::stable_sort(st.mappings.cid_ranges.begin(), st.mappings.cid_ranges.end(),
                     [](const CidRange& a, const CidRange& b) { return a.low < b.low; });
  }
  // Freezes the mappings after the sort. Copies of the CMap, in the cache or as a parent, then
  // share one table instead of duplicating it.
  st.cmap.mappings = std::make_shared<const CMapMappings>(std::move(st.mappings));
  truncated = truncated || st.truncated;
  // The explicit move is needed because a member of a local object is not moved on return by
  // itself.
  return std::move(st.cmap);
}

// ------------------------------------------------------- predefined ---

bool ends_vertical(std::string_view name) { return name.ends_with("-V") || name == "V"; }

// For such names unicode_for_code takes the code itself as the character, without going through a
// CID.
bool names_unicode(std::string_view name) {
  return name.find("UCS2") != std::string_view::npos || name.find("UTF16") != std::string_view::npos;
}

CodespaceRange range1(std::uint8_t low, std::uint8_t high) { return {{low}, {high}, 1}; }
// Splits each bound into its two bytes, high byte first: 0x8140 becomes 81 40. The bounds then
// apply to each byte separately, as CodespaceRange::contains tests them.
CodespaceRange range2(std::uint16_t low, std::uint16_t high) {
  return {{static_cast<std::uint8_t>(low >> 8), static_cast<std::uint8_t>(low & 0xFF)},
          {static_cast<std::uint8_t>(high >> 8), static_cast<std::uint8_t>(high & 0xFF)},
          2};
}

// A name that no resource has: an identity CMap whose codespace follows the
// character set the name suggests, so that strings still split sensibly.
CMap fallback_cmap(std::string_view name) {
  CMap cmap;
  cmap.identity = true;
  cmap.vertical = ends_vertical(name);
  cmap.mappings = std::make_shared<const CMapMappings>();
  auto has = [&](std::string_view part) { return name.find(part) != std::string_view::npos; };
  if (names_unicode(name)) {
    cmap.codespace_ranges = {range2(0x0000, 0xFFFF)};
    cmap.unicode_based = true;
  } else if (has("RKSJ")) {
    // One-byte and two-byte codes are mixed here: 41 82 A0 splits into 41 and 82A0, because 82
    // lies in no one-byte range.
    cmap.codespace_ranges = {range1(0x00, 0x80), range2(0x8140, 0x9FFC), range1(0xA0, 0xDF), range2(0xE040, 0xFCFC),
                             range1(0xFD, 0xFF)};
  } else if (has("EUC")) {
    cmap.codespace_ranges = {range1(0x00, 0x80), range2(0x8EA0, 0x8EDF), range2(0xA1A1, 0xFEFE)};
  } else if (has("B5") || has("GBK")) {
    cmap.codespace_ranges = {range1(0x00, 0x80), range2(0x8140, 0xFEFE)};
  } else if (has("KSC")) {
    cmap.codespace_ranges = {range1(0x00, 0x80), range2(0x8141, 0xFEFE)};
  } else {
    cmap.codespace_ranges = {range2(0x0000, 0xFFFF)};
  }
  return cmap;
}

// The CMaps and CID-to-Unicode maps read so far, parts of the engine
// context. Locks are held for one lookup or one insertion only, never while
// inflating or parsing.
struct CMapCache final : ContextPart {
  // Mutable so that entries(), which is const, can take it.
  mutable std::mutex lock;
  std::unordered_map<std::string, CMap> by_name;

  void clear() override {
    // A CMap handed out earlier is a copy that holds its tables through shared pointers, so it
    // outlives the clearing.
    std::lock_guard guard(lock);
    by_name.clear();
  }
  std::size_t entries() const override {
    std::lock_guard guard(lock);
    return by_name.size();
  }
};

struct CidToUnicodeCache final : ContextPart {
  mutable std::mutex lock;
  std::unordered_map<std::string, std::shared_ptr<const CidToUnicode>> by_ordering;

  void clear() override {
    std::lock_guard guard(lock);
    by_ordering.clear();
  }
  std::size_t entries() const override {
    std::lock_guard guard(lock);
    return by_ordering.size();
  }
};

// Looks the name up in order: identity names, the cache, then the packed resources, with
// fallback_cmap for a name that yields no text. Just the parsed resources are cached.
CMap predefined_cmap_at(Context& context, std::string_view name, int depth, bool& truncated) {
  if (name == "Identity" || name.starts_with("Identity-")) return identity_cmap(name.ends_with("-V"));
  CMapCache& cache = context.part<CMapCache>();
  {
    std::lock_guard guard(cache.lock);
    if (auto it = cache.by_name.find(std::string(name)); it != cache.by_name.end()) return it->second;
  }
  auto text = predefined_cmap_text(name);
  if (!text) return fallback_cmap(name);
  // A flag of its own for this parse. `truncated` may already be set by another CMap of the
  // caller, which must not keep this complete one out of the cache.
  bool cut = false;
  CMap cmap = parse_cmap_at(context, *text, depth, cut);
  // The name can add a flag that the text leaves out, but it does not clear one that the text
  // sets.
  if (ends_vertical(name)) cmap.vertical = true;
  if (names_unicode(name)) cmap.unicode_based = true;
  if (cut) {
    truncated = true;
  } else {
    std::lock_guard guard(cache.lock);
    // Two threads that both miss will both parse the same text, and the later one simply replaces
    // the entry. That is the price of not holding the lock while parsing.
    cache.by_name.insert_or_assign(std::string(name), cmap);
  }
  return cmap;
}

// ------------------------------------------------------ CID to Unicode ---

// The first character of a UTF-16BE string; nothing for a lone surrogate or
// fewer than two bytes.
std::optional<char32_t> first_utf16_char(const Bytes& s) {
  if (s.size() < 2) return std::nullopt;
  const std::uint32_t u = (std::uint32_t{s[0]} << 8) | s[1];
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (s.size() < 4) return std::nullopt;
    const std::uint32_t lo = (std::uint32_t{s[2]} << 8) | s[3];
    if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
    // A surrogate pair: D840 DC0B gives 0x10000 + (0x40 << 10) + 0x0B = U+2000B.
    return static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
  }
  if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
  return static_cast<char32_t>(u);
}

// A destination of U+FFFD counts as no mapping at all, so lookups report none instead of a
// replacement character.
std::optional<char32_t> usable_destination(const Bytes& s) {
  auto c = first_utf16_char(s);
  if (!c || *c == U'\uFFFD') return std::nullopt;
  return c;
}

// Reads the bfchar and bfrange sections of a map whose source codes are CIDs. A destination string
// of several characters is cut to its first.
CidToUnicode parse_cid_to_unicode(ByteSpan text) {
  CidToUnicode map;
  auto count = [&] { return map.ranges.size() + map.chars.size(); };
  TokenStream in(text);
  while (auto token = in.take()) {
    if (is_keyword(*token, "beginbfchar")) {
      while (in.next_are({Kind::HexString, Kind::HexString})) {
        const std::uint32_t cid = hex_value(in.peek(0)->hex);
        // The same limit rule as in read_cid_chars: a full map still lets an existing CID change
        // its character.
        if (auto c = usable_destination(in.peek(1)->hex);
            c && (count() < kMaxCMapMappings || map.chars.contains(cid))) {
          map.chars[cid] = *c;
        }
        in.drop(2);
      }
    } else if (is_keyword(*token, "beginbfrange")) {
      while (in.next_are({Kind::HexString, Kind::HexString, Kind::HexString})) {
        if (auto c = usable_destination(in.peek(2)->hex); c && count() < kMaxCMapMappings) {
          // Stores just the first character; unicode_for_cid adds the distance from the low CID
          // and checks the sum.
          map.ranges.push_back(
              {hex_value(in.peek(0)->hex), hex_value(in.peek(1)->hex), static_cast<std::uint32_t>(*c)});
        }
        in.drop(3);
      }
    }
  }
  // unicode_for_cid needs the ranges ordered by low CID, and the stable sort leaves the last
  // defined of equal lows last.
  std::stable_sort(map.ranges.begin(), map.ranges.end(),
                   [](const CidToUnicode::Range& a, const CidToUnicode::Range& b) { return a.low < b.low; });
  return map;
}

}  // namespace

// ------------------------------------------------------------- public ---

bool CodespaceRange::contains(ByteSpan code) const {
  if (code.size() != byte_count) return false;
  // Each byte is tested against its own bounds, not the code as one number: 8140 to 9FFC holds
  // 82A0 but not 8220, whose second byte is below 40.
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i] < low[i] || code[i] > high[i]) return false;
  }
  return true;
}

// Cuts the string into codes without dropping a byte: each step takes at least one byte, and the
// steps join up to the whole input. It returns the length with the value because 41 and 00 41 give
// the same number.
std::vector<SplitCode> CMap::split_codes(ByteSpan bytes) const {
  std::vector<SplitCode> codes;
  std::size_t p = 0;
  while (p < bytes.size()) {
    const std::size_t left = bytes.size() - p;
    std::size_t n = 0;
    // Shorter lengths are tried first, so a one-byte range wins over a longer one that starts with
    // the same byte.
    for (std::size_t len = 1; len <= std::min<std::size_t>(4, left) && n == 0; ++len) {
      const ByteSpan candidate = bytes.subspan(p, len);
      for (const CodespaceRange& r : codespace_ranges) {
        if (r.contains(candidate)) {
          n = len;
          break;
        }
      }
    }
    if (n == 0) {
      // No range holds the bytes: take the length of the range the first
      // byte points into, else the shortest code length.
      for (const CodespaceRange& r : codespace_ranges) {
        // With the range 8140 to 9FFC, the bytes 82 20 match nothing, but 82 lies within 81..9F.
        // Both bytes are taken as one code, and splitting goes on in step after them.
        if (bytes[p] >= r.low[0] && bytes[p] <= r.high[0]) {
          n = r.byte_count;
          break;
        }
      }
    }
    if (n == 0) {
      n = 1;
      if (!codespace_ranges.empty()) {
        n = std::min_element(
                codespace_ranges.begin(), codespace_ranges.end(),
                [](const CodespaceRange& a, const CodespaceRange& b) { return a.byte_count < b.byte_count; })
                ->byte_count;
      }
    }
    // A string may end in the middle of a code: a lone 82 at the end becomes code 0x82 with length
    // 1.
    const std::size_t m = std::min(n, left);
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < m; ++i) code = (code << 8) | bytes[p + i];
    codes.push_back({code, static_cast<std::uint8_t>(m)});
    p += m;
  }
  return codes;
}

// Asks this CMap first and then its parents, so a CMap's own entry overrides what it took over
// through usecmap. Within one CMap a single code beats a range. A code found nowhere gives CID 0.
std::uint32_t CMap::cid_for_code(std::uint32_t code) const {
  for (const CMap* c = this; c != nullptr; c = c->parent.get()) {
    // An identity CMap ends the walk, also as a parent: codes that its children leave unmapped
    // come out unchanged.
    if (c->identity) return code;
    if (!c->mappings) continue;
    if (auto it = c->mappings->cid_chars.find(code); it != c->mappings->cid_chars.end()) return it->second;
    const auto& ranges = c->mappings->cid_ranges;
    // Finds the first range that starts above the code; the one before it is the sole candidate.
    // For the range 0x20 to 0x7E with first CID 1, code 0x41 gives 1 + 0x21 = 34.
    auto after = std::upper_bound(ranges.begin(), ranges.end(), code,
                                  [](std::uint32_t v, const CidRange& r) { return v < r.low; });
    if (after != ranges.begin()) {
      const CidRange& r = *std::prev(after);
      if (code <= r.high) return r.first_cid + (code - r.low);
    }
  }
  return 0;
}

std::vector<CMapToken> tokenize_cmap(ByteSpan text) {
  std::vector<CMapToken> tokens;
  CMapLexer lexer(text);
  while (auto token = lexer.next()) tokens.push_back(std::move(*token));
  return tokens;
}

// A negative depth would lengthen the usecmap chain; it counts as the top.
CMap parse_cmap(Context& context, ByteSpan text, int depth) {
  // The flag matters just for caching, and nothing is cached under the caller's text, so it is
  // dropped here.
  bool truncated = false;
  return parse_cmap_at(context, text, std::max(depth, 0), truncated);
}

CMap predefined_cmap(Context& context, std::string_view name, int depth) {
  bool truncated = false;
  return predefined_cmap_at(context, name, std::max(depth, 0), truncated);
}

// Two-byte codes that are their own CIDs. Built afresh on each call, without the cache.
CMap identity_cmap(bool vertical) {
  CMap cmap;
  cmap.codespace_ranges = {range2(0x0000, 0xFFFF)};
  cmap.mappings = std::make_shared<const CMapMappings>();
  cmap.identity = true;
  cmap.vertical = vertical;
  return cmap;
}

std::optional<Bytes> predefined_cmap_text(std::string_view name) {
  const auto resources = cmap_resources();
  // The binary search depends on the resource table being sorted by name in byte order.
  auto it = std::lower_bound(resources.begin(), resources.end(), name,
                             [](const CMapResource& r, std::string_view n) { return r.name < n; });
  if (it == resources.end() || it->name != name) return std::nullopt;
  const ByteSpan packed(reinterpret_cast<const std::uint8_t*>(it->data.data()), it->data.size());
  // A resource that fails to decompress looks the same to callers as an unknown name: both give
  // none.
  auto text = flate_decode(packed);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Single entries come before ranges, as in cid_for_code, and a CID that neither holds gives none.
std::optional<char32_t> CidToUnicode::unicode_for_cid(std::uint32_t cid) const {
  if (auto it = chars.find(cid); it != chars.end()) return it->second;
  auto after =
      std::upper_bound(ranges.begin(), ranges.end(), cid, [](std::uint32_t v, const Range& r) { return v < r.low; });
  if (after == ranges.begin()) return std::nullopt;
  const Range& r = *std::prev(after);
  if (cid > r.high) return std::nullopt;
  // Added in 64 bits so that a wide range cannot wrap round to a small, valid-looking character. A
  // range that runs into the surrogates or past U+10FFFF gives none for those CIDs.
  const std::uint64_t value = std::uint64_t{r.first} + (cid - r.low);
  if (value > 0x10FFFF || !is_unicode_scalar(static_cast<std::uint32_t>(value))) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::shared_ptr<const CidToUnicode> cid_to_unicode_for_ordering(Context& context, std::string_view ordering) {
  // Other orderings stop here, before any cache or resource is touched; null tells the caller
  // there is no CID-to-Unicode map.
  if (ordering != "GB1" && ordering != "CNS1" && ordering != "Japan1" && ordering != "Korea1" && ordering != "KR") {
    return nullptr;
  }
  CidToUnicodeCache& cache = context.part<CidToUnicodeCache>();
  const std::string key(ordering);
  {
    std::lock_guard guard(cache.lock);
    if (auto it = cache.by_ordering.find(key); it != cache.by_ordering.end()) return it->second;
  }
  // For "Japan1" this asks for "Adobe-Japan1-UCS2". If there is no text the null result is not
  // cached, so the next call looks again.
  auto text = predefined_cmap_text("Adobe-" + key + "-UCS2");
  if (!text) return nullptr;
  auto map = std::make_shared<const CidToUnicode>(parse_cid_to_unicode(*text));
  // Taken after the parse, so other threads can use the cache meanwhile. The shared pointer lets
  // many fonts use one map, which stays alive even if the cache is cleared.
  std::lock_guard guard(cache.lock);
  cache.by_ordering.insert_or_assign(key, map);
  return map;
}

std::optional<std::uint16_t> CidToGlyph::glyph_for_cid(std::uint32_t cid) const {
  if (std::holds_alternative<Identity>(kind)) {
    // Glyph indices have 16 bits; a larger CID gets no glyph instead of being cut down to a wrong
    // one.
    if (cid <= 0xFFFF) return static_cast<std::uint16_t>(cid);
    return std::nullopt;
  }
  if (const auto* table = std::get_if<Table>(&kind)) {
    // Two bytes per CID, high byte first: CID 3 reads bytes 6 and 7. The offset is computed in 64
    // bits so that a huge CID cannot wrap back into the table, and the next line requires both
    // bytes to exist.
    const std::uint64_t at = std::uint64_t{cid} * 2;
    if (at + 1 >= table->bytes.size()) return std::nullopt;
    return static_cast<std::uint16_t>((table->bytes[at] << 8) | table->bytes[at + 1]);
  }
  if (const auto* map = std::get_if<Map>(&kind)) {
    return map->glyphs.find(cid);
  }
  return std::nullopt;
}

// Stores the pieces without working out any code; glyph_for_code and unicode_for_code do that on
// demand, since composite codes are too many to tabulate. Without an ordering, or with one that
// has no map, cid_to_unicode stays null.
FontCodeMaps build_composite_font_map(Context& context, CMap cmap, CidToGlyph cid_to_glyph, std::uint16_t glyph_count,
                                      FontProgramKind program_kind, std::optional<std::string_view> ordering) {
  FontCodeMaps maps;
  CidMaps cid;
  cid.cid_to_glyph = std::move(cid_to_glyph);
  cid.cmap = std::move(cmap);
  if (ordering) cid.cid_to_unicode = cid_to_unicode_for_ordering(context, *ordering);
  maps.cid_maps = std::move(cid);
  maps.glyph_count = glyph_count;
  maps.program_kind = program_kind;
  return maps;
}

std::optional<std::uint16_t> glyph_for_code(const FontCodeMaps& maps, std::uint32_t code) {
  // Whether cid_maps is set decides the path: simple fonts answer from the table that
  // build_simple_font_map filled.
  if (!maps.cid_maps) {
    if (auto it = maps.code_to_glyph.find(code); it != maps.code_to_glyph.end()) return it->second;
    return std::nullopt;
  }
  // Goes from code to CID to glyph. A glyph_count of 0 switches off the range check that follows.
  auto glyph = maps.cid_maps->cid_to_glyph.glyph_for_cid(maps.cid_maps->cmap.cid_for_code(code));
  // A CIDToGIDMap may point past the end of the embedded program.
  if (glyph && maps.glyph_count != 0 && *glyph >= maps.glyph_count) return std::nullopt;
  return glyph;
}

std::optional<char32_t> unicode_for_code(const FontCodeMaps& maps, std::uint32_t code) {
  // An explicit entry for the code wins for both kinds of font; what follows applies to composite
  // fonts alone.
  if (auto it = maps.code_to_unicode.find(code); it != maps.code_to_unicode.end()) return it->second;
  if (!maps.cid_maps) return std::nullopt;
  const CidMaps& cid = *maps.cid_maps;
  if (cid.cmap.unicode_based) {
    // Control characters carry no text.
    if (is_unicode_scalar(code) && code >= 32 && (code < 127 || code > 159)) return static_cast<char32_t>(code);
    return std::nullopt;
  }
  if (cid.cid_to_unicode) return cid.cid_to_unicode->unicode_for_cid(cid.cmap.cid_for_code(code));
  return std::nullopt;
}

// ---- Simple fonts ----

std::optional<std::string_view> SimpleFontEncoding::glyph_name_for_code(std::uint32_t code) const {
  // The differences override the base table code by code. The result is a view and does not own
  // its characters.
  if (const auto it = differences.find(code); it != differences.end()) return std::string_view(it->second);
  if (const EncodingTable* table = base_encoding_table(*this)) {
    return table->glyph_name(static_cast<std::uint8_t>(code & 0xFF));
  }
  return std::nullopt;
}

// Tries the named base encoding, then a built-in one for the font's name, then the flags. A base
// encoding that has no table does not end the search.
const EncodingTable* base_encoding_table(const SimpleFontEncoding& encoding) {
  if (encoding.base_encoding) {
    if (const EncodingTable* table = encoding_table(*encoding.base_encoding)) return table;
  }
  if (const EncodingTable* table = builtin_encoding_for_font(encoding.base_font)) return table;
  // A font marked symbolic alone, with no differences, gets null, so glyph_name_for_code has no
  // name to offer and the glyph lookup turns to the font's own tables. With both flags set or any
  // differences, the standard encoding fills in.
  if (encoding.flags & SimpleFontEncoding::kSymbolic) {
    if ((encoding.flags & SimpleFontEncoding::kNonsymbolic) || !encoding.differences.empty())
      return &standard_encoding();
    return nullptr;
  }
  return &standard_encoding();
}

FontProgramGlyphs truetype_code_map(ByteSpan bytes) {
  FontProgramGlyphs::TrueType tt;
  tt.glyph_count = truetype_glyph_count(bytes);
  tt.glyph_names = truetype_glyph_names(bytes);
  // An OpenType program with CFF outlines names its glyphs in the CFF
  // charset; its post table (version 3) names none.
  if (tt.glyph_names.empty() && as_text(bytes.first(std::min<std::size_t>(4, bytes.size()))) == "OTTO") {
    const auto font = parse_truetype(bytes);
    // The tag has a trailing space because table tags are four bytes long.
    const auto table = font ? font->table("CFF ") : std::nullopt;
    if (auto cff = table ? load_cff_font(*table) : std::nullopt) {
      // The glyph names and cmap subtables are gathered once here, so the lookups for the 256
      // codes need not parse the program again.
      for (auto& [name, gid] : cff->name_to_gid) tt.glyph_names.emplace(name, gid);
    }
  }
  tt.cmap_subtables = truetype_cmap_tables(bytes);
  return FontProgramGlyphs{std::move(tt)};
}

namespace {

// Accepts a null subtable, so callers can pass the result of find_subtable without a check.
std::optional<std::uint16_t> lookup_sub(const CmapSubtable* sub, std::uint32_t code) {
  if (!sub) return std::nullopt;
  const auto it = sub->map.find(code);
  if (it == sub->map.end()) return std::nullopt;
  return it->second;
}

const CmapSubtable* find_subtable(const std::vector<CmapSubtable>& subs, std::uint16_t platform,
                                  std::uint16_t encoding) {
  for (const auto& s : subs) {
    if (s.platform_id == platform && s.encoding_id == encoding) return &s;
  }
  return nullptr;
}

// Tries the sources in order and returns the first acceptable glyph: for symbolic fonts the cmap
// by code, then the glyph name by several routes, and finally the cmap by code for any font that
// has one.
std::optional<std::uint16_t> truetype_glyph(const SimpleFontEncoding& enc, const FontProgramGlyphs::TrueType& tt,
                                            std::uint32_t code) {
  // Glyph 0 is the missing glyph, so it counts as a miss and the search goes on. An index beyond
  // the program is refused too, unless the count is 0.
  const auto accept = [&tt](std::optional<std::uint16_t> g) {
    return g && *g != 0 && (tt.glyph_count == 0 || *g < tt.glyph_count);
  };
  // Platform 3 with encoding 0 is the Windows symbol table, platform 1 with encoding 0 the
  // Macintosh Roman one.
  const CmapSubtable* sym = find_subtable(tt.cmap_subtables, 3, 0);
  const CmapSubtable* mac = find_subtable(tt.cmap_subtables, 1, 0);
  const bool symbolic = !tt.cmap_subtables.empty() && (enc.flags & SimpleFontEncoding::kSymbolic) &&
                        !(enc.flags & SimpleFontEncoding::kNonsymbolic);
  if (symbolic) {
    // Symbol tables often place codes in a private area at 0xF000, so code 0x41 is also looked up
    // as 0xF041.
    for (auto g : {lookup_sub(sym, code), lookup_sub(sym, 0xF000 + code), lookup_sub(mac, code)}) {
      if (accept(g)) return g;
    }
  }
  if (const auto name = enc.glyph_name_for_code(code)) {
    // A variant's name ("a.sc", "one.oldstyle") stands for its base
    // character only once the suffix is dropped: a glyph of that very name
    // comes before the base character's.
    if (name->find('.', 1) != std::string_view::npos) {
      // The search for a dot starts at index 1, so ".notdef" does not count as a variant.
      if (const auto it = tt.glyph_names.find(std::string(*name)); it != tt.glyph_names.end() && accept(it->second)) {
        return it->second;
      }
    }
    if (const auto u = glyph_name_to_char(*name)) {
      for (const auto& s : tt.cmap_subtables) {
        // Just platform 0 and platform 3 with encoding 1 or 10 are keyed by Unicode; a character
        // looked up in another table could hit an unrelated glyph.
        if (s.platform_id != 0 && !(s.platform_id == 3 && (s.encoding_id == 1 || s.encoding_id == 10))) continue;
        if (const auto g = lookup_sub(&s, static_cast<std::uint32_t>(*u)); accept(g)) return g;
      }
    }
    if (const auto it = tt.glyph_names.find(std::string(*name)); it != tt.glyph_names.end() && accept(it->second)) {
      return it->second;
    }
    if (const auto g = glyph_index_from_name(*name); accept(g)) return g;
  }
  if (!tt.cmap_subtables.empty()) {
    // A last resort by raw code. It adds something just for fonts that skipped the symbolic pass
    // above, and it tries 0xF000 + code before the bare code.
    for (auto g : {lookup_sub(sym, 0xF000 + code), lookup_sub(sym, code), lookup_sub(mac, code)}) {
      if (accept(g)) return g;
    }
  }
  return std::nullopt;
}

// The encoding's name comes first: by exact match, then as a glyph index, then by its character.
// The program's own code table answers when all of these fail.
std::optional<std::uint16_t> cff_glyph(const SimpleFontEncoding& enc, const CffFont& font, std::uint32_t code) {
  if (const auto name = enc.glyph_name_for_code(code)) {
    if (const auto it = font.name_to_gid.find(std::string(*name)); it != font.name_to_gid.end()) return it->second;
    if (const auto g = glyph_index_from_name(*name); g && *g < font.glyph_count()) return g;
    if (const auto u = glyph_name_to_char(*name)) {
      if (const auto it = font.unicode_to_gid.find(*u); it != font.unicode_to_gid.end()) return it->second;
    }
  }
  // Without this test the cast would fold a larger code onto a byte, 0x141 onto 0x41.
  if (code < 256) {
    if (const auto it = font.code_to_gid.find(static_cast<std::uint8_t>(code)); it != font.code_to_gid.end())
      return it->second;
  }
  return std::nullopt;
}

// Unlike cff_glyph, the program's own encoding comes before the base encoding; just the
// differences outrank it. A difference whose name the program lacks falls through to the next
// source.
std::optional<std::uint16_t> type1_glyph(const SimpleFontEncoding& enc, const FontProgramGlyphs::Type1& t1,
                                         std::uint32_t code, const std::map<char32_t, std::uint16_t>& by_char) {
  const auto named = [&t1](std::string_view name) -> std::optional<std::uint16_t> {
    const auto it = t1.glyph_names.find(std::string(name));
    if (it == t1.glyph_names.end()) return std::nullopt;
    return it->second;
  };
  if (const auto it = enc.differences.find(code); it != enc.differences.end()) {
    if (const auto g = named(it->second)) return g;
  }
  if (const auto it = t1.encoding.find(code); it != t1.encoding.end()) {
    if (const auto g = named(it->second)) return g;
  }
  // This consults the differences again, so a name that missed by exact match gets a second chance
  // through its character.
  const auto name = enc.glyph_name_for_code(code);
  if (!name) return std::nullopt;
  if (const auto g = named(*name)) return g;
  if (const auto u = glyph_name_to_char(*name)) {
    if (const auto it = by_char.find(*u); it != by_char.end()) return it->second;
  }
  return std::nullopt;
}

// The glyphs of a Type 1 program by the first character of their names; of
// several names with the same first character, the first in name order.
std::map<char32_t, std::uint16_t> type1_glyphs_by_char(const FontProgramGlyphs::Type1& t1) {
  std::map<char32_t, std::uint16_t> out;
  for (const auto& [name, gid] : t1.glyph_names) {
    // try_emplace leaves an existing entry alone, which is what lets the first name win.
    if (const auto u = glyph_name_to_char(name)) out.try_emplace(*u, gid);
  }
  return out;
}

}  // namespace

// Fills both tables for codes 0 to 255. Characters come from glyph names and glyphs from the
// program, each on its own, so a code may have one without the other. cid_maps stays unset, which
// marks the result as a simple font.
FontCodeMaps build_simple_font_map(const SimpleFontEncoding& encoding, const FontProgramGlyphs& program) {
  FontCodeMaps maps;
  for (std::uint32_t code = 0; code < 256; ++code) {
    if (const auto name = encoding.glyph_name_for_code(code)) {
      if (const auto u = glyph_name_to_char(*name)) maps.code_to_unicode[code] = *u;
    }
  }
  const auto store = [&maps](std::uint32_t code, std::optional<std::uint16_t> g) {
    // A code without a glyph gets no entry, and glyph_for_code reports that as none, not as glyph
    // 0.
    if (g) maps.code_to_glyph[code] = *g;
  };
  if (const auto* tt = std::get_if<FontProgramGlyphs::TrueType>(&program.kind)) {
    maps.program_kind = FontProgramKind::TrueType;
    for (std::uint32_t code = 0; code < 256; ++code) store(code, truetype_glyph(encoding, *tt, code));
  } else if (const auto* cff = std::get_if<FontProgramGlyphs::Cff>(&program.kind); cff && cff->font) {
    maps.program_kind = FontProgramKind::Cff;
    for (std::uint32_t code = 0; code < 256; ++code) store(code, cff_glyph(encoding, *cff->font, code));
  } else if (const auto* t1 = std::get_if<FontProgramGlyphs::Type1>(&program.kind)) {
    maps.program_kind = FontProgramKind::Type1;
    // Built once for the font and passed in, instead of once for each of the 256 codes.
    const auto by_char = type1_glyphs_by_char(*t1);
    for (std::uint32_t code = 0; code < 256; ++code) store(code, type1_glyph(encoding, *t1, code, by_char));
  } else {
    // Also reached for a Cff program that holds no font. code_to_glyph is then empty, while
    // code_to_unicode still serves text extraction.
    maps.program_kind = FontProgramKind::None;
  }
  return maps;
}

}  // namespace parvela::engine
