/*
 * Turns the bytes of a Type 1 font program into decrypted charstrings, subroutines, an encoding
 * and a font matrix, and draws single glyphs from them as outlines. The loader joins PFB segments,
 * splits the program at eexec and decrypts the second half; lenIV has to be read before the
 * subroutines and charstrings, which both need it. Drawing gives one charstring to a fresh
 * interpreter, whose run decodes numbers and operators and recurses for subroutines, with the
 * stack, current point and done flag shared by all levels. Composite glyphs go back through
 * glyph_path at a greater depth, and only depth 0 applies the font matrix.
 */
#include "engine/fonts/type1.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/syntax/byte_reader.h"
#include "engine/fonts/encodings.h"
#include "engine/fonts/truetype.h"
#include "engine/syntax/strings.h"

namespace parvela::engine {

namespace {

// The starting states the Type 1 format fixes for its cipher: this one for the eexec part as a
// whole, the next for each charstring inside it.
constexpr std::uint16_t kEexecKey = 55665;
constexpr std::uint16_t kCharStringKey = 4330;
constexpr int kDefaultLenIv = 4;
constexpr int kMaxLenIv = 16;
// A lenIV of -1 marks charstrings stored without encryption.
constexpr int kUnencrypted = -1;
// How far past /Encoding the word StandardEncoding is looked for; further on it could belong to
// something else.
constexpr std::size_t kEncodingStandardWindow = 64;

// Returns an index into the whole of bytes, not one relative to from, so a result can serve as the
// next start.
std::optional<std::size_t> find(ByteSpan bytes, std::string_view key, std::size_t from = 0) {
  if (key.empty() || from > bytes.size()) return std::nullopt;
  const auto it = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), key.begin(), key.end(),
                              [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  if (it == bytes.end()) return std::nullopt;
  return static_cast<std::size_t>(it - bytes.begin());
}

std::size_t skip_space(ByteSpan bytes, std::size_t pos) {
  while (pos < bytes.size() && is_pdf_whitespace_except_nul(bytes[pos])) ++pos;
  return pos;
}

// The bodies of a PFB file's segments, joined; other input as it stands.
Bytes unwrap_pfb(ByteSpan bytes) {
  if (bytes.empty() || bytes[0] != 128) return Bytes(bytes.begin(), bytes.end());
  Bytes out;
  ByteReader in(bytes);
  // Each segment has a marker byte 128, a type byte and a four-byte length, low byte first: 128 1
  // 44 1 0 0 announces 44 + 1 * 256 = 300 bytes. Type 3 ends the file.
  while (in.remaining() >= 6) {
    const auto head = *in.take(6);
    if (head[0] != 128 || head[1] == 3) break;
    const std::size_t length = head[2] | (head[3] << 8) | (head[4] << 16) | (std::size_t{head[5]} << 24);
    // A length beyond the input is cut to what is left, so a truncated file still yields its last
    // segment.
    const std::size_t n = std::min(length, in.remaining());
    const auto body = *in.take(n);
    out.insert(out.end(), body.begin(), body.end());
  }
  if (out.empty()) return Bytes(bytes.begin(), bytes.end());
  return out;
}

// The encrypted part comes as raw bytes or as hex text. It counts as hex when its first four bytes
// are all hex digits, which the format rules out for the binary form.
Bytes decode_eexec_part(ByteSpan part) {
  const std::size_t probe = std::min<std::size_t>(4, part.size());
  const bool hex = std::all_of(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(probe),
                               [](std::uint8_t b) { return hex_digit_value(b) >= 0; });
  if (!hex) return Bytes(part.begin(), part.end());
  Bytes out;
  int high = -1;
  for (std::uint8_t b : part) {
    const int v = hex_digit_value(b);
    // Line breaks and other non-digits are passed over, even inside a pair. 4 and F make 4 * 16 +
    // 15 = 79; a last digit without a partner is dropped.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// The number of lead-in bytes to drop from each charstring. A lenIV of 0 still decrypts but drops
// nothing.
int read_len_iv(ByteSpan priv) {
  const auto v = find_integer_after(priv, "/lenIV");
  if (!v) return kDefaultLenIv;
  if (*v < 0) return kUnencrypted;
  return static_cast<int>(std::min<std::int64_t>(*v, kMaxLenIv));
}

std::optional<std::uint64_t> read_decimal(ByteSpan bytes, std::size_t& pos) {
  std::uint64_t value = 0;
  const std::size_t start = pos;
  while (pos < bytes.size() && is_ascii_digit(bytes[pos])) {
    // Tested before multiplying: at 429496729 a digit 5 still fits, as (4294967295 - 5) / 10 is
    // 429496729, but a digit 6 gives 429496728 and is refused.
    if (value > (std::numeric_limits<std::uint32_t>::max() - (bytes[pos] - '0')) / 10) return std::nullopt;
    value = value * 10 + (bytes[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return value;
}

// The result is indexed by subroutine number, as callsubr needs, so entries may come in any order
// and a repeated number keeps the last. Numbers that never appear stay empty, and run returns at
// once on those. A damaged entry ends the reading but keeps the earlier ones.
std::vector<Bytes> read_subrs(ByteSpan priv, int len_iv) {
  const auto at = find(priv, "/Subrs");
  if (!at) return {};
  const std::int64_t claimed = find_integer_after(priv, "/Subrs").value_or(0);
  if (claimed <= 0) return {};
  // The count is checked against the bytes that could hold its entries
  // before the list is sized from it.
  const std::size_t count =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(claimed), priv.size() / kMinType1SubrBytes);
  std::vector<Bytes> subrs(count);
  std::size_t pos = *at + 6;
  for (std::size_t i = 0; i < count; ++i) {
    const auto dup = find(priv, "dup ", pos);
    if (!dup) break;
    pos = skip_space(priv, *dup + 4);
    const auto index = read_decimal(priv, pos);
    if (!index) break;
    auto cs = read_type1_charstring(priv, pos, len_iv);
    if (!cs) break;
    if (*index < count) subrs[*index] = std::move(cs->first);
    // Resuming after the data matters, as its binary bytes could contain the search key by chance.
    pos = cs->second;
  }
  return subrs;
}

std::map<std::uint32_t, std::string> read_encoding(ByteSpan clear) {
  std::map<std::uint32_t, std::string> out;
  const auto at = find(clear, "/Encoding");
  if (!at) return out;
  const ByteSpan window = clear.subspan(*at, std::min(kEncodingStandardWindow, clear.size() - *at));
  if (find(window, "StandardEncoding")) {
    const EncodingTable& table = standard_encoding();
    for (std::uint32_t c = 0; c < 256; ++c) {
      if (!table.names[c].empty()) out[c] = std::string(table.names[c]);
    }
    return out;
  }
  std::string text = decode_utf8_lossy(clear.subspan(*at));
  // Cuts at the end of the definition, so that dup entries of later dictionary items are not taken
  // in.
  if (const auto def = text.find(" def"); def != std::string::npos) text.resize(def);
  std::vector<std::string_view> tokens;
  const std::string_view all(text);
  for (std::size_t i = 0; i < all.size();) {
    while (i < all.size() && is_pdf_whitespace_except_nul(static_cast<std::uint8_t>(all[i]))) ++i;
    const std::size_t start = i;
    while (i < all.size() && !is_pdf_whitespace_except_nul(static_cast<std::uint8_t>(all[i]))) ++i;
    if (i > start) tokens.push_back(all.substr(start, i - start));
  }
  for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
    if (tokens[i] != "dup") continue;
    std::string_view number = tokens[i + 1];
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    std::uint32_t code = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), code);
    // Codes that are not plain decimal, such as 8#101, are skipped: from_chars stops at the # and
    // end falls short of the token's end.
    if (number.empty() || ec != std::errc() || end != number.data() + number.size()) continue;
    if (tokens[i + 2].front() != '/') continue;
    out[code] = std::string(tokens[i + 2].substr(1));
    i += 2;
  }
  return out;
}

// The program's /FontMatrix; the usual 1/1000 scale when it is missing or
// not six numbers.
std::array<double, 6> read_font_matrix(ByteSpan clear) {
  constexpr std::array<double, 6> kDefault{0.001, 0, 0, 0.001, 0, 0};
  const auto at = find(clear, "/FontMatrix");
  if (!at) return kDefault;
  const auto open = find(clear, "[", *at);
  if (!open) return kDefault;
  const std::size_t close = find(clear, "]", *open).value_or(clear.size());
  std::array<double, 6> m{};
  std::size_t pos = *open + 1;
  for (double& v : m) {
    pos = skip_space(clear, pos);
    std::size_t end = pos;
    while (end < close && !is_pdf_whitespace_except_nul(clear[end])) ++end;
    const auto* first = reinterpret_cast<const char*>(clear.data()) + pos;
    const auto* last = reinterpret_cast<const char*>(clear.data()) + end;
    // Reached when the brackets hold fewer than six numbers.
    if (pos >= close) return kDefault;
    if (const auto [p, ec] = std::from_chars(first, last, v); ec != std::errc() || p != last || !std::isfinite(v)) {
      return kDefault;
    }
    pos = end;
  }
  // The caller divides 1 by this entry to get units_per_em, so a value near zero cannot be used.
  if (std::abs(m[0]) < 1e-12) return kDefault;
  return m;
}

// Glyph ids are given out in file order, as indices into char_strings. When a name occurs twice,
// name_to_index points to the later charstring, while the earlier one keeps its id.
void read_char_strings(ByteSpan priv, int len_iv, Type1Font& font) {
  const auto at = find(priv, "/CharStrings");
  if (!at) return;
  std::size_t pos = *at + 12;
  if (const auto begin = find(priv, "begin", pos)) pos = *begin + 5;
  while (font.char_strings.size() < kMaxType1Glyphs) {
    const auto slash = find(priv, "/", pos);
    if (!slash) break;
    std::size_t end = *slash + 1;
    while (end < priv.size() && !is_pdf_whitespace_except_nul(priv[end]) && priv[end] != '(') ++end;
    const std::string name = decode_utf8_lossy(priv.subspan(*slash + 1, end - *slash - 1));
    auto cs = read_type1_charstring(priv, end, len_iv);
    if (!cs) {
      // No charstring follows this name, so the search goes on from its end instead of giving up
      // the remaining glyphs.
      pos = end;
      continue;
    }
    // Jumps over the binary data, where a byte could look like a slash. It comes before the
    // empty-name test so that such an entry is skipped whole.
    pos = cs->second;
    if (name.empty()) continue;
    font.name_to_index[name] = static_cast<std::uint16_t>(font.char_strings.size());
    font.char_strings.push_back(std::move(cs->first));
  }
}

}  // namespace

// Each plain byte is the cipher byte xor the high byte of r; with the charstring key 4330 that is
// 4330 / 256 = 16 for the first one. Input no longer than drop gives an empty result.
Bytes type1_decrypt(ByteSpan bytes, std::uint16_t key, std::size_t drop) {
  Bytes out;
  if (bytes.size() <= drop) return out;
  out.reserve(bytes.size() - drop);
  std::uint16_t r = key;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t c = bytes[i];
    if (i >= drop) out.push_back(static_cast<std::uint8_t>(c ^ (r >> 8)));
    // The next state depends on the cipher byte, so the dropped bytes must pass through here too,
    // or the rest would decrypt wrongly.
    r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
  }
  return out;
}

// With pos at the 9 of "9 RD " and nine data bytes, the data starts 5 bytes on and the returned
// position is 14 bytes on. The length counts encrypted bytes, so the decrypted result is shorter
// by len_iv.
std::optional<std::pair<Bytes, std::size_t>> read_type1_charstring(ByteSpan priv, std::size_t pos, int len_iv) {
  pos = skip_space(priv, pos);
  if (pos >= priv.size()) return std::nullopt;
  const auto n = read_decimal(priv, pos);
  if (!n) return std::nullopt;
  pos = skip_space(priv, pos);
  while (pos < priv.size() && !is_pdf_whitespace_except_nul(priv[pos])) ++pos;  // RD, -| or whatever the font calls it
  // Exactly one is skipped, because the data may itself begin with a byte that looks like white
  // space.
  ++pos;                                                    // the single space before the data
  const auto data = sub_span(priv, pos, *n);
  if (!data) return std::nullopt;
  Bytes plain = len_iv < 0 ? Bytes(data->begin(), data->end())
                           : type1_decrypt(*data, kCharStringKey, static_cast<std::size_t>(len_iv));
  return std::make_pair(std::move(plain), pos + static_cast<std::size_t>(*n));
}

// Uses the first occurrence of key. Other text before the number, or a minus sign among its
// digits, gives nothing.
std::optional<std::int64_t> find_integer_after(ByteSpan bytes, std::string_view key) {
  const auto at = find(bytes, key);
  if (!at) return std::nullopt;
  std::size_t start = skip_space(bytes, *at + key.size());
  std::size_t end = start;
  while (end < bytes.size() && (is_ascii_digit(bytes[end]) || bytes[end] == '-')) ++end;
  std::int64_t value = 0;
  const auto* first = reinterpret_cast<const char*>(bytes.data()) + start;
  const auto* last = reinterpret_cast<const char*>(bytes.data()) + end;
  const auto [p, ec] = std::from_chars(first, last, value);
  if (start == end || ec != std::errc() || p != last) return std::nullopt;
  return value;
}

std::optional<Type1Font> load_type1_font(ByteSpan bytes) {
  const Bytes program = unwrap_pfb(bytes);
  const ByteSpan all(program);
  if (all.size() < 5) return std::nullopt;
  const auto eexec = find(all, "eexec");
  if (!eexec) return std::nullopt;
  const ByteSpan clear = all.first(*eexec + 5);
  std::size_t start = skip_space(all, *eexec + 5);
  if (start >= all.size()) start = *eexec + 5;
  const Bytes encrypted = decode_eexec_part(all.subspan(start));
  // Hex is undone before this, as the cipher works on the raw bytes; the format puts 4 random
  // bytes in front.
  const Bytes private_part = type1_decrypt(encrypted, kEexecKey, 4);
  ByteSpan priv(private_part);
  // The encrypted part ends with "currentfile closefile"; the zeros and
  // cleartomark after it decrypt to noise, which could otherwise pass for a
  // further CharStrings entry.
  if (const auto end = find(priv, "currentfile closefile")) priv = priv.first(*end);

  Type1Font font;
  const int len_iv = read_len_iv(priv);
  font.subrs = read_subrs(priv, len_iv);
  font.encoding = read_encoding(clear);
  font.font_matrix = read_font_matrix(clear);
  font.units_per_em = std::abs(1.0 / font.font_matrix[0]);
  read_char_strings(priv, len_iv, font);
  // Missing subroutines, encoding or matrix are tolerated, but a font without a single readable
  // charstring is refused.
  if (font.char_strings.empty()) return std::nullopt;
  return font;
}

// An id past the last charstring gives nothing, while a charstring that draws nothing gives an
// empty outline.
std::optional<std::vector<GlyphSegment>> Type1Font::glyph_path(std::uint16_t gid, std::uint32_t depth) const {
  if (gid >= char_strings.size()) return std::nullopt;
  Type1Interpreter run(*this);
  run.run(char_strings[gid], depth);
  if (run.path_open) run.outline.push_back(GlyphSegment{GlyphSegment::Close, {}, {}, {}});
  // A matrix other than a plain scale (slanted, stretched, turned) shapes
  // the glyph itself; the parts of seac glyphs take it once, with the whole.
  const std::array<double, 6>& m = font_matrix;
  // A plain scale needs no work, as m[0] * units_per_em is 1. For the slant 0.001 0 0.0002 0.001 0
  // 0 the point (100, 500) becomes (100 + 0.2 * 500, 500) = (200, 500). A negative m[0] is
  // included because units_per_em loses its sign.
  if (depth == 0 && (m[1] != 0 || m[2] != 0 || m[4] != 0 || m[5] != 0 || m[3] != m[0] || m[0] < 0)) {
    const double s = units_per_em;
    for (GlyphSegment& seg : run.outline) {
      for (std::array<float, 2>* p : {&seg.p1, &seg.p2, &seg.p3}) {
        const double x = (*p)[0], y = (*p)[1];
        *p = {static_cast<float>((m[0] * x + m[2] * y + m[4]) * s), static_cast<float>((m[1] * x + m[3] * y + m[5]) * s)};
      }
    }
  }
  return std::move(run.outline);
}

// Uses the current point, so callers update x and y first.
void Type1Interpreter::push_point(std::uint32_t tag) {
  GlyphSegment s;
  s.tag = tag;
  s.p1 = {static_cast<float>(x), static_cast<float>(y)};
  outline.push_back(s);
}

void Type1Interpreter::curve(double x1, double y1, double x2, double y2, double x3, double y3) {
  GlyphSegment s;
  s.tag = GlyphSegment::CurveTo;
  s.p1 = {static_cast<float>(x1), static_cast<float>(y1)};
  s.p2 = {static_cast<float>(x2), static_cast<float>(y2)};
  s.p3 = {static_cast<float>(x3), static_cast<float>(y3)};
  outline.push_back(s);
  x = x3;
  y = y3;
}

void Type1Interpreter::move_to(double dx, double dy) {
  x += dx;
  y += dy;
  // During flex a moveto only marks a point of the curve, so it must neither close the open
  // contour nor start another.
  if (flex_mode) {
    flex_points.push_back({x, y});
    return;
  }
  // A contour left open is closed before the next one starts; after a closepath the flag is false
  // and no second Close is added.
  if (path_open) outline.push_back(GlyphSegment{GlyphSegment::Close, {}, {}, {}});
  push_point(GlyphSegment::MoveTo);
  path_open = true;
}

// Returning ends only this level, and the caller goes on after its callsubr; setting done ends the
// whole glyph. Cut-off operands take the first way, an exceeded operation or stack limit the
// second. Either way the outline drawn so far is kept.
void Type1Interpreter::run(ByteSpan cs, std::uint32_t depth) {
  if (depth >= kMaxType1Depth || cs.empty()) return;
  std::size_t pos = 0;
  while (pos < cs.size() && !done) {
    if (++operations > kMaxType1Operations) {
      done = true;
      return;
    }
    const std::uint8_t b0 = cs[pos++];
    if (b0 >= 32) {
      double v = 0;
      // Bytes 32 to 246 stand for -107 to 107. Up to 254 a second byte extends the range: 247 0 is
      // 108, 250 255 is 3 * 256 + 255 + 108 = 1131, and 251 0 is -108. Byte 255 is followed by a
      // signed 32-bit integer.
      if (b0 <= 246) {
        v = b0 - 139;
      } else if (b0 <= 254) {
        if (pos >= cs.size()) return;
        const std::uint8_t b1 = cs[pos++];
        v = b0 <= 250 ? (b0 - 247) * 256 + b1 + 108 : -(b0 - 251) * 256 - b1 - 108;
      } else {
        const auto u = read_u32_at(cs, pos);
        if (!u) return;
        pos += 4;
        v = static_cast<std::int32_t>(*u);
      }
      if (stack.size() >= kMaxType1Stack) {
        done = true;
        return;
      }
      stack.push_back(v);
      continue;
    }
    if (b0 == 12) {
      if (pos >= cs.size()) return;
      if (!escape(cs[pos++], depth)) return;
      continue;
    }
    if (!command(b0, depth)) return;
  }
}

bool Type1Interpreter::command(std::uint8_t op, std::uint32_t depth) {
  // Operands are read from the bottom of the stack, and missing ones count as 0. Cases that break
  // clear the stack afterwards, so nothing carries over to the next operator.
  const double a = arg(0), b = arg(1), c = arg(2), d = arg(3), e = arg(4), f = arg(5);
  switch (op) {
    case 4:
      move_to(0, a);
      break;
    case 5:
      x += a, y += b, push_point(GlyphSegment::LineTo);
      break;
    case 6:
      x += a, push_point(GlyphSegment::LineTo);
      break;
    case 7:
      y += a, push_point(GlyphSegment::LineTo);
      break;
    case 8:
      // Each pair is relative to the point before it: from (0, 0), 10 0 10 10 0 10 gives (10, 0),
      // (20, 10) and (20, 20).
      curve(x + a, y + b, x + a + c, y + b + d, x + a + c + e, y + b + d + f);
      break;
    case 9:
      if (path_open) outline.push_back(GlyphSegment{GlyphSegment::Close, {}, {}, {}});
      path_open = false;
      break;
    case 10: {  // callsubr: the operands below the number stay for the subroutine
      if (stack.empty()) return true;
      const double n = stack.back();
      stack.pop_back();
      if (n >= 0 && n < static_cast<double>(font.subrs.size())) run(font.subrs[static_cast<std::size_t>(n)], depth + 1);
      // An endchar or seac inside the subroutine has to stop this level as well.
      return !done;
    }
    case 11:
      return false;  // return: back to the calling level
    // The glyph starts at its left side bearing; the width, the second operand, is not used here.
    case 13:
      x = a;
      break;  // hsbw
    case 14:
      if (path_open) outline.push_back(GlyphSegment{GlyphSegment::Close, {}, {}, {}});
      path_open = false;
      done = true;
      return false;
    case 21:
      move_to(a, b);
      break;
    case 22:
      move_to(a, 0);
      break;
    // Leaves vertically and arrives horizontally, and case 31 does the reverse, so four operands
    // are enough.
    case 30:
      curve(x, y + a, x + b, y + a + c, x + b + d, y + a + c);
      break;
    case 31:
      curve(x + a, y, x + a + b, y + c, x + a + b, y + c + d);
      break;
    default:
      break;  // hstem, vstem and reserved bytes
  }
  stack.clear();
  return true;
}

bool Type1Interpreter::escape(std::uint8_t op, std::uint32_t depth) {
  switch (op) {
    case 6:
      seac(depth);
      done = true;
      return false;
    case 7:  // sbw
      x = arg(0);
      y = arg(1);
      break;
    case 12: {  // div
      // The divisor is on top: 7 2 div leaves 3.5, with the operands below untouched. A zero
      // divisor gives 0.
      const double bv = stack.empty() ? 0 : stack.back();
      if (!stack.empty()) stack.pop_back();
      const double av = stack.empty() ? 0 : stack.back();
      if (!stack.empty()) stack.pop_back();
      stack.push_back(bv == 0 ? 0 : av / bv);
      return true;
    }
    case 16:
      call_other_subr();
      return true;
    case 17: {  // pop
      const double v = result_stack.empty() ? 0 : result_stack.back();
      if (!result_stack.empty()) result_stack.pop_back();
      if (stack.size() < kMaxType1Stack) stack.push_back(v);
      return true;
    }
    case 33:  // setcurrentpoint
      x = arg(0);
      y = arg(1);
      break;
    default:
      break;
  }
  stack.clear();
  return true;
}

// The stack holds the arguments, then their count, then the routine's number on top. Results go to
// result_stack, from which later pop operators fetch them.
void Type1Interpreter::call_other_subr() {
  double number = -1;
  if (!stack.empty()) {
    number = stack.back();
    stack.pop_back();
  }
  double count = 0;
  if (!stack.empty()) {
    count = stack.back();
    stack.pop_back();
  }
  // Bounded before the cast, since converting NaN or a huge double to an integer is undefined.
  const std::size_t n = std::isnan(count) || count <= 0 ? 0 : static_cast<std::size_t>(std::min(count, 1e9));
  const std::size_t take = std::min(n, stack.size());
  std::vector<double> args(stack.end() - static_cast<std::ptrdiff_t>(take), stack.end());
  stack.resize(stack.size() - take);
  if (number == 0) {
    flex_mode = false;
    const std::size_t k = flex_points.size();
    // The first of the seven points is only a reference and is not drawn; the other six make two
    // curves. With fewer points nothing is drawn, but the current point is still returned.
    if (k >= 7) {
      const auto& p = flex_points;
      outline.push_back(GlyphSegment{GlyphSegment::CurveTo,
                                     {static_cast<float>(p[k - 6][0]), static_cast<float>(p[k - 6][1])},
                                     {static_cast<float>(p[k - 5][0]), static_cast<float>(p[k - 5][1])},
                                     {static_cast<float>(p[k - 4][0]), static_cast<float>(p[k - 4][1])}});
      outline.push_back(GlyphSegment{GlyphSegment::CurveTo,
                                     {static_cast<float>(p[k - 3][0]), static_cast<float>(p[k - 3][1])},
                                     {static_cast<float>(p[k - 2][0]), static_cast<float>(p[k - 2][1])},
                                     {static_cast<float>(p[k - 1][0]), static_cast<float>(p[k - 1][1])}});
      x = p[k - 1][0];
      y = p[k - 1][1];
    }
    flex_points.clear();
    // y goes first, so that two pops put x and then y on the stack, the order setcurrentpoint
    // reads.
    result_stack.push_back(y);
    result_stack.push_back(x);
  } else if (number == 1) {
    flex_mode = true;
    flex_points.clear();
  } else if (number == 2) {
    // The flex points are collected by the movetos themselves.
  } else if (number == 3) {
    // In the usual hint replacement sequence a pop and a callsubr follow, so subroutine 3 runs
    // instead of the one passed as argument.
    result_stack.push_back(3);
  } else {
    result_stack.insert(result_stack.end(), args.begin(), args.end());
  }
  // Results that are never popped would pile up; the newest ones are kept.
  if (result_stack.size() > kMaxType1Stack)
    result_stack.erase(result_stack.begin(), result_stack.end() - kMaxType1Stack);
}

// Draws a base glyph and a shifted accent, both named by their standard encoding codes. Without
// the base nothing is added; without the accent the base stands alone.
void Type1Interpreter::seac(std::uint32_t depth) {
  // Each part runs in a new interpreter with its own operation count, so this limit is what stops
  // a glyph that names itself as a part.
  if (depth > kMaxType1SeacDepth) return;
  const double asb = arg(0), adx = arg(1), ady = arg(2);
  const auto to_code = [](double v) -> std::uint64_t {
    if (std::isnan(v) || v <= 0) return 0;
    return v >= 1e9 ? std::uint64_t{1'000'000'000} : static_cast<std::uint64_t>(v);
  };
  const std::uint64_t bchar = to_code(arg(3));
  const std::uint64_t achar = to_code(arg(4));
  const EncodingTable& standard = standard_encoding();
  if (bchar > 255 || font.name_to_index.empty()) return;
  const auto base = font.name_to_index.find(std::string(standard.names[bchar]));
  if (base == font.name_to_index.end()) return;
  if (auto path = font.glyph_path(base->second, depth + 1)) outline.insert(outline.end(), path->begin(), path->end());
  if (achar > 255) return;
  const auto accent = font.name_to_index.find(std::string(standard.names[achar]));
  if (accent == font.name_to_index.end()) return;
  // x still holds this glyph's side bearing if nothing has moved it. With x = 50, asb = 30 and adx
  // = 200 the shift is 220, which takes the accent's own side bearing point from 30 to 250, that
  // is adx + x.
  const auto shift_x = static_cast<float>(adx + x - asb);
  const auto shift_y = static_cast<float>(ady);
  if (auto path = font.glyph_path(accent->second, depth + 1)) {
    for (GlyphSegment s : *path) {
      const int used = s.tag == GlyphSegment::CurveTo ? 3 : s.tag == GlyphSegment::Close ? 0 : 1;
      std::array<float, 2>* points[] = {&s.p1, &s.p2, &s.p3};
      for (int i = 0; i < used; ++i) {
        (*points[i])[0] += shift_x;
        (*points[i])[1] += shift_y;
      }
      outline.push_back(s);
    }
  }
  // The parts were closed by their own glyph_path calls; a set flag would make the outer call add
  // another Close.
  path_open = false;
}

}  // namespace parvela::engine
