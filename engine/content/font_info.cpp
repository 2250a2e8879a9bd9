/*
 * Turns a PDF font dictionary into a FontInfo: widths, a map from codes to glyphs, and the
 * characters that codes stand for. load_font_info picks a loader by Subtype, and the loader fills
 * one FontInfo step by step; later steps read fields that earlier ones set, so the order of calls
 * matters. Characters come in layers: glyph names from the encoding where the font kind has them,
 * ToUnicode entries over those, then the embedded program or the code itself for codes still
 * without one. Both kinds of ToUnicode section draw on one budget kept in the FontInfo.
 * classify_font_style works later, on the names and descriptor values gathered here.
 */
#include "engine/content/font_info.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "engine/fonts/cff.h"
#include "engine/document/document.h"
#include "engine/fonts/encodings.h"
#include "engine/fonts/fonts.h"
#include "engine/fonts/truetype.h"
#include "engine/fonts/type1.h"
#include "engine/syntax/context.h"
#include "engine/syntax/strings.h"

namespace parvela::engine {

namespace {

// Takes a pointer so that the result of dict_get can go straight in; a null pointer becomes the
// shared Null object, and callers get a reference in every case.
const Object& resolved(const Document* doc, const Object* object) {
  if (object == nullptr) return Object::null_ref();
  return resolve_object(doc, *object);
}

// A missing key reads as Null, which lets callers chain lookups and test just the final as_name(),
// as_array() or as_number().
const Object& entry(const Document* doc, const Object& dict, std::string_view key) {
  return resolved(doc, dict.dict_get(key));
}

// Returns a copy of the name, so the result does not depend on the object it was read from.
std::optional<std::string> name_entry(const Document* doc, const Object& dict, std::string_view key) {
  if (const std::string* name = entry(doc, dict, key).as_name()) return *name;
  return std::nullopt;
}

// Only Integer objects count where the font format asks for an integer.
std::optional<std::int64_t> integer_entry(const Document* doc, const Object& dict, std::string_view key) {
  const Object& value = entry(doc, dict, key);
  if (value.kind() != ObjectKind::Integer) return std::nullopt;
  return value.as_integer();
}

// A number truncated toward zero, saturating; NaN gives 0.
std::int64_t truncated(double v) {
  // NaN fails both range tests below, and converting it to an integer is undefined, so it has to
  // leave here.
  if (std::isnan(v)) return 0;
  // As a double this literal rounds up to 2^63, the first value the cast could not hold; hence >=
  // in the test. The negated limit is exactly the smallest 64-bit integer.
  constexpr double kLimit = 9223372036854775807.0;
  if (v >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (v <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Negative values become 0 and values above 4294967295 become 4294967295, instead of wrapping as a
// plain cast would: -5 gives 0, not 4294967291.
std::uint32_t clamp_u32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

// The clamp comes before the cast because casting a negative or oversized double to an unsigned
// integer is undefined. With `round` 499.6 gives 500, without it 499; infinities end at 0 or
// kMaxGlyphWidth.
std::uint32_t width_value(double v, bool round) {
  if (std::isnan(v)) return 0;
  const double w = round ? std::round(v) : std::trunc(v);
  return static_cast<std::uint32_t>(std::clamp(w, 0.0, static_cast<double>(kMaxGlyphWidth)));
}

// An Integer has no fraction to round; any other number is rounded to the nearest unit, and an
// object that is no number counts as 0.
std::uint32_t width_value(const Object& value) {
  if (value.kind() == ObjectKind::Integer) return width_value(static_cast<double>(*value.as_integer()), false);
  return width_value(value.as_number().value_or(0.0), true);
}

// Type 3 widths as written, only clamped.
double exact_width(const Object& value) {
  const double v = value.as_number().value_or(0.0);
  if (std::isnan(v)) return 0;
  return std::clamp(v, 0.0, static_cast<double>(kMaxGlyphWidth));
}

// The Widths array of a simple or Type 3 font: element k is code first + k,
// up to `last`.
void read_simple_widths(const Document* doc, const Object& dict, std::uint64_t first, std::uint64_t last,
                        FontInfo& font, bool exact = false) {
  const Array* widths = entry(doc, dict, "Widths").as_array();
  if (widths == nullptr) return;
  // The sum below is done in 64 bits, so a large first code plus k cannot wrap around to a low
  // code. Stopping at `last` also keeps the cast to 32 bits lossless.
  for (std::size_t k = 0; k < widths->size(); ++k) {
    const std::uint64_t code = first + k;
    if (code > last) break;
    const Object& value = resolve_object(doc, (*widths)[k]);
    // An element that is no number still uses up its code, so the widths after it stay aligned.
    // With first 32, [250 null 400] sets codes 32 and 34, and code 33 has no entry.
    if (!value.is_number()) continue;
    font.widths[static_cast<std::uint32_t>(code)] = exact ? exact_width(value) : width_value(value);
  }
}

// Differences: an integer sets the code (negative as 0), each name takes the
// current code, which then increases.
std::map<std::uint32_t, std::string> read_differences(const Document* doc, const Object& encoding) {
  // [65 /A /B 97 /a] gives 65 A, 66 B and 97 a. When a code is named twice the later name replaces
  // the earlier one.
  std::map<std::uint32_t, std::string> out;
  const Array* diffs = entry(doc, encoding, "Differences").as_array();
  if (diffs == nullptr) return out;
  std::uint64_t code = 0;
  for (const Object& item : *diffs) {
    const Object& value = resolve_object(doc, item);
    if (value.kind() == ObjectKind::Integer) {
      code = clamp_u32(*value.as_integer());
    } else if (const std::string* name = value.as_name()) {
      // The counter is 64 bits wide, so a name that follows code 4294967295 is dropped here
      // instead of wrapping around to code 0.
      if (code <= std::numeric_limits<std::uint32_t>::max()) out[static_cast<std::uint32_t>(code)] = *name;
      ++code;
    }
  }
  return out;
}

// Tests the fixed start of a CFF header: major version 1, a header size of at least 4 and an
// offset size from 1 to 4. An sfnt file starts with another byte, so the two tests do not overlap.
bool looks_like_cff(ByteSpan bytes) {
  return bytes.size() > 4 && bytes[0] == 1 && bytes[2] > 3 && bytes[3] >= 1 && bytes[3] <= 4;
}

bool looks_like_truetype(ByteSpan bytes) {
  if (bytes.size() < 4) return false;
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), 4);
  // The version tag contains NUL bytes, so its length is given explicitly; without it the view
  // would end before its first byte. "OTTO" marks OpenType files with CFF outlines, which
  // therefore take the TrueType path and not the bare CFF one.
  return head == "true" || head == "ttcf" || head == std::string_view("\0\1\0\0", 4) || head == "OTTO";
}

// A Type0 dictionary normally has no descriptor of its own; it sits in the descendant font.
// Looking in both places lets the same call serve each font kind. The result is Null, or whatever
// else the descendant holds, when there is no descriptor dictionary.
const Object& font_descriptor(const Document* doc, const Object& font_dict) {
  const Object& own = entry(doc, font_dict, "FontDescriptor");
  if (own.dict_of() != nullptr) return own;
  const Array* descendants = entry(doc, font_dict, "DescendantFonts").as_array();
  if (descendants != nullptr && !descendants->empty()) {
    return entry(doc, resolve_object(doc, descendants->front()), "FontDescriptor");
  }
  return Object::null_ref();
}

// Folds the two levels of failure in the result of resolved_stream_data into one empty optional.
// The bytes are moved out, not copied, since font programs can be large.
std::optional<Bytes> decoded_stream(const Document* doc, const Object& object) {
  auto data = resolved_stream_data(doc, object);
  if (!data || !*data) return std::nullopt;
  return std::move(**data);
}

void read_tounicode_entry(const Document* doc, const Object& dict, FontInfo& font) {
  if (const Object* tounicode = dict.dict_get("ToUnicode")) read_tounicode(doc, *tounicode, font);
}

// ---- Simple fonts ----

// The program sorted by kind, kept alive for build_simple_font_map.
struct ClassifiedProgram {
  // `glyphs` may hold a bare pointer to this object, so whoever uses `glyphs` must keep this
  // shared pointer as well. Copying or moving the struct leaves the pointer valid, because the
  // font itself stays where it is on the heap.
  std::shared_ptr<const CffFont> cff;
  FontProgramGlyphs glyphs;
};

// Goes by the bytes and not by the dictionary key the program came from. The order is CFF,
// TrueType, then Type 1, which has no signature test here and is simply tried. Bytes that look
// like CFF but do not load fall through to the other tests; when nothing fits, `glyphs` keeps its
// default.
ClassifiedProgram classify_program(const std::optional<Bytes>& program) {
  ClassifiedProgram out;
  if (!program) return out;
  const ByteSpan bytes(*program);
  if (looks_like_cff(bytes)) {
    if (auto cff = load_cff_font(bytes)) {
      out.cff = std::make_shared<const CffFont>(std::move(*cff));
      // The pointer is taken after the move into the shared object, since the address of the local
      // `cff` would be gone on return.
      out.glyphs.kind = FontProgramGlyphs::Cff{out.cff.get()};
      return out;
    }
  }
  if (looks_like_truetype(bytes)) {
    out.glyphs = truetype_code_map(bytes);
    return out;
  }
  if (auto t1 = load_type1_font(bytes)) {
    out.glyphs.kind = FontProgramGlyphs::Type1{t1->name_to_index, t1->encoding};
  }
  return out;
}

// A symbolic font without /Encoding (what pdfTeX writes for its Type 1
// fonts) names its codes' glyphs only in the program's own encoding; those
// names are the only source of text for codes nothing else maps.
void chars_from_program_encoding(const ClassifiedProgram& program, FontInfo& font) {
  // Fills gaps only: a code that already has a character, here or in the code map, keeps it.
  const auto fill = [&font](std::uint32_t code, std::string_view glyph_name) {
    if (font.unicode_chars.contains(code) || font.code_map.code_to_unicode.contains(code)) return;
    if (auto c = glyph_name_to_char(glyph_name)) font.unicode_chars[code] = *c;
  };
  if (const auto* t1 = std::get_if<FontProgramGlyphs::Type1>(&program.glyphs.kind)) {
    for (const auto& [code, name] : t1->encoding) {
      // Strings shown in a simple font are split into single bytes, so encoding entries from 256
      // up cannot be reached.
      if (code < 256) fill(code, name);
    }
    return;
  }
  if (program.cff) {
    // The program maps names to glyphs, while this needs names by glyph, so the table is turned
    // around first. If several names share a glyph, the first one met stays. The views point into
    // the CFF font, which `program` holds throughout.
    std::unordered_map<std::uint16_t, std::string_view> names;
    for (const auto& [name, gid] : program.cff->name_to_gid) names.emplace(gid, name);
    for (const auto& [code, gid] : program.cff->code_to_gid) {
      if (auto it = names.find(gid); it != names.end()) fill(code, it->second);
    }
  }
}

// A TrueType program names what its glyphs show in its Unicode cmap or
// its post table; codes that nothing in the PDF maps (symbolic fonts
// without /Encoding, encodings that name no glyph) take their text from
// the glyph they draw.
void chars_from_truetype_glyphs(const ClassifiedProgram& program, FontInfo& font) {
  const auto* tt = std::get_if<FontProgramGlyphs::TrueType>(&program.glyphs.kind);
  if (tt == nullptr) return;
  std::unordered_map<std::uint16_t, char32_t> by_glyph;
  // The glyph table is built at the first code that needs it, so a font whose codes are all mapped
  // already does not pay for walking the cmap.
  bool built = false;
  for (std::uint32_t code = 0; code < 256; ++code) {
    if (font.unicode_chars.contains(code) || font.code_map.code_to_unicode.contains(code)) continue;
    const auto glyph = font.glyph_for_code(code);
    // Glyph 0 is .notdef, the shape for missing characters; it says nothing about the text.
    if (!glyph || *glyph == 0) continue;
    if (!built) {
      built = true;
      for (const CmapSubtable& table : tt->cmap_subtables) {
        // Platform 0 is Unicode, and platform 3 is keyed by Unicode under encoding 1 (basic plane)
        // and 10 (full range). The keys of other subtables are codes in some other character set
        // and would give wrong text.
        if (table.platform_id != 0 && !(table.platform_id == 3 && (table.encoding_id == 1 || table.encoding_id == 10)))
          continue;
        for (const auto& [u, gid] : table.map) {
          // The first character found for a glyph stays. Control characters are left out so that
          // they cannot take the place of a real character for the same glyph.
          if (gid != 0 && is_unicode_scalar(u) && u >= 0x20) by_glyph.try_emplace(gid, static_cast<char32_t>(u));
        }
      }
      // Glyph names come second: they serve just the glyphs that no Unicode subtable reached.
      for (const auto& [name, gid] : tt->glyph_names) {
        if (by_glyph.contains(gid)) continue;
        if (auto c = glyph_name_to_char(name)) by_glyph.emplace(gid, *c);
      }
    }
    if (auto it = by_glyph.find(*glyph); it != by_glyph.end()) font.unicode_chars[code] = it->second;
  }
}

// A program without a usable cmap often comes with widths that do not fit
// its glyphs; its own advances win where the two disagree clearly.
void widths_from_simple_program(FontInfo& font, std::uint64_t first, std::uint64_t last) {
  if (!font.font_program || !truetype_cmap_tables(*font.font_program).empty()) return;
  // With LastChar below FirstChar the range shrinks to the first code instead of turning around.
  // The cap at 255 keeps the loop to one-byte codes, and a first code above it makes the loop
  // empty.
  const std::uint64_t end = std::min<std::uint64_t>(std::max(first, last), 255);
  for (std::uint64_t c = first; c <= end; ++c) {
    const auto code = static_cast<std::uint32_t>(c);
    const auto glyph = font.glyph_for_code(code);
    if (!glyph) continue;
    const auto advance = truetype_glyph_width_1000(*font.font_program, *glyph);
    if (!advance) continue;
    const std::uint32_t w = *advance;
    auto it = font.widths.find(code);
    // A code the Widths array left out takes the advance directly, with nothing to compare it
    // with.
    if (it == font.widths.end()) {
      font.widths[code] = w;
      continue;
    }
    const double e = it->second;
    // The tolerance is a tenth of the program's advance but at least 20 units. For an advance of
    // 500 it is 50, so a written width of 540 stays and 560 is replaced; for an advance of 100 it
    // is 20. A written width of 0 is replaced whatever the advance.
    if (e == 0 || std::abs(w - e) > std::max<std::uint32_t>(w / 10, 20)) it->second = w;
  }
}

// The width of a code outside a font's Widths array.
std::uint32_t missing_width(const Document* doc, const Object& dict) {
  const Object& missing = entry(doc, font_descriptor(doc, dict), "MissingWidth");
  return missing.is_number() ? width_value(missing) : 0;
}

// A standard font named without widths: each code advances by its glyph's
// width in the font's metrics, the glyph named by the font's encoding.
void standard_font_widths(const Standard14Metrics& metrics, const SimpleFontEncoding& names, FontInfo& font) {
  // The name decides before the code does: if Differences puts another glyph at code 65, the code
  // gets that glyph's width. A code without a name, or with a name the metrics do not list, falls
  // back to the metrics' width for the code. All 256 codes get an entry.
  for (std::uint32_t code = 0; code < 256; ++code) {
    const std::optional<std::string_view> glyph = names.glyph_name_for_code(code);
    const std::optional<std::uint16_t> width = glyph ? metrics.glyph_width(*glyph) : std::nullopt;
    font.widths[code] = width.value_or(metrics.width_of(code));
  }
}

// Gathers widths, descriptor and program first, then the character layers, and builds the code map
// last, because the map needs both the encoding names and the program's glyphs.
FontInfo load_simple(const Document* doc, const Object& dict) {
  const std::uint64_t first = static_cast<std::uint32_t>(integer_entry(doc, dict, "FirstChar").value_or(0));
  const std::uint64_t last = static_cast<std::uint32_t>(integer_entry(doc, dict, "LastChar").value_or(255));
  FontInfo font;
  // With a Widths array, the codes it does not cover take the descriptor's
  // MissingWidth (0 when absent), not the standard font's metrics.
  const bool has_widths = entry(doc, dict, "Widths").as_array() != nullptr;
  if (auto base = name_entry(doc, dict, "BaseFont")) {
    font.base_font = *base;
  }
  if (has_widths) font.default_width = missing_width(doc, dict);
  const Object& encoding = entry(doc, dict, "Encoding");
  // Encoding is either a name or a dictionary whose BaseEncoding holds the name; Differences are
  // read from the dictionary form further down.
  if (const std::string* name = encoding.as_name()) {
    font.encoding_name = *name;
  } else if (auto base = name_entry(doc, encoding, "BaseEncoding")) {
    font.encoding_name = *base;
  }
  read_simple_widths(doc, dict, first, last, font);
  read_font_descriptor(doc, dict, font);
  font.font_program = find_font_program(doc, dict);

  SimpleFontEncoding names;
  names.base_font = font.base_font;
  names.base_encoding = font.encoding_name;
  names.differences = read_differences(doc, encoding);
  // Uses font.flags, so read_font_descriptor has to run before this point.
  names.flags = static_cast<std::uint32_t>(font.flags);
  if (const Standard14Metrics* metrics = standard14_metrics(font.base_font); metrics && !has_widths) {
    standard_font_widths(*metrics, names, font);
  }
  // First character layer. The Differences loop and then the ToUnicode map write over it, so these
  // three steps must stay in this order for the more specific source to win.
  if (const EncodingTable* table = base_encoding_table(names)) {
    for (std::uint32_t code = 0; code < 256; ++code) {
      if (auto c = encoding_char(*table, code)) font.unicode_chars[code] = *c;
    }
  }
  for (const auto& [code, name] : names.differences) {
    if (auto c = glyph_name_to_char(name)) font.unicode_chars[code] = *c;
  }
  read_tounicode_entry(doc, dict, font);

  const ClassifiedProgram program = classify_program(font.font_program);
  // The three calls that follow look codes up through this map, by glyph_for_code or in
  // code_to_unicode. Run before this line they would see an empty map and fill in the wrong codes,
  // or none.
  font.code_map = build_simple_font_map(names, program.glyphs);
  chars_from_program_encoding(program, font);
  chars_from_truetype_glyphs(program, font);
  widths_from_simple_program(font, first, last);
  // Sharing ownership keeps the parsed CFF font alive after the local `program` goes away.
  font.cff_program = program.cff;
  return font;
}

// ---- Type 3 fonts ----

bool printable_char(std::uint32_t c) { return c >= 0x20 && !(c >= 0x7F && c < 0xA0) && c <= 0xFFFD; }

// The number a glyph name such as "a45", "g65" or "cid72" ends in: one to
// three letters, then two to five decimal digits.
std::optional<std::uint32_t> numbered_glyph(std::string_view name) {
  std::size_t letters = 0;
  while (letters < name.size() && std::isalpha(static_cast<unsigned char>(name[letters]))) ++letters;
  // "cid72" has three letters and two digits and gives 72. "a4" is too short in digits, and
  // "glyph12" has too many letters. Five digits at most keep the value far below the 32-bit limit.
  const std::size_t digits = name.size() - letters;
  if (letters < 1 || letters > 3 || digits < 2 || digits > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : name.substr(letters)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// The glyph name spells its own code after one to three letters, in
// decimal or in two hex digits ("g65", "C41", "cid65" for code 65).
bool names_its_code(std::string_view name, std::uint32_t code) {
  // Letters are counted up to three, and what follows must be all digits of the base being tried.
  // For "C41" and code 65, decimal reads 41 and does not match, then hex reads 0x41, which is 65.
  std::size_t letters = 0;
  while (letters < name.size() && letters < 3 && std::isalpha(static_cast<unsigned char>(name[letters]))) ++letters;
  if (letters == 0) return false;
  const std::string_view rest = name.substr(letters);
  if (rest.empty() || rest.size() > 5) return false;
  const auto digit = [](char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (int base : {10, 16}) {
    // Hex is tried for exactly two digits, the form that covers a one-byte code.
    if (base == 16 && rest.size() != 2) continue;
    std::uint32_t value = 0;
    bool ok = true;
    for (char c : rest) {
      const int d = digit(c, base);
      if (d < 0) {
        ok = false;
        break;
      }
      value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
    }
    if (ok && value == code) return true;
  }
  return false;
}

// Type 3 codes that neither ToUnicode nor the glyph list maps. A name that
// spells its own code, or no name at all, reads as the code itself; a name
// that is letters and some other number reads as the character of that
// number; any other name as the code again, as other readers take them.
// Control characters are never given.
void type3_chars_from_codes(FontInfo& font) {
  for (std::uint32_t code = 0; code < 256; ++code) {
    if (font.unicode_chars.contains(code) || font.unicode_texts.contains(code)) continue;
    std::uint32_t c = code;
    if (auto named = font.type3_glyph_names.find(code); named != font.type3_glyph_names.end()) {
      const auto n = numbered_glyph(named->second);
      // "a45" at code 3 gives character 45, a hyphen. "C41" at code 65 holds the number 41 too,
      // but in hex it spells its own code, so the code stands and gives "A" instead of the ")"
      // that 41 would mean.
      if (n && !names_its_code(named->second, code) && printable_char(*n)) c = *n;
    }
    if (printable_char(c)) font.unicode_chars[code] = static_cast<char32_t>(c);
  }
}

FontInfo load_type3(const Document* doc, const Object& dict) {
  const std::uint64_t first = clamp_u32(integer_entry(doc, dict, "FirstChar").value_or(0));
  // Raising `last` to at least `first` keeps the first width when LastChar is too small: with 65
  // and 0, code 65 is still read, where the plain values would stop the loop at once.
  const std::uint64_t last =
      std::max<std::uint64_t>(first, clamp_u32(integer_entry(doc, dict, "LastChar").value_or(255)));
  FontInfo font;
  font.is_type3 = true;
  if (auto base = name_entry(doc, dict, "BaseFont")) {
    font.base_font = *base;
  } else if (auto name = name_entry(doc, font_descriptor(doc, dict), "FontName")) {
    font.base_font = *name;
  }
  // Each element is taken on its own, so a value that is no finite number leaves that one at its
  // default. An array with fewer than six elements is ignored whole.
  if (const Array* m = entry(doc, dict, "FontMatrix").as_array(); m && m->size() >= 6) {
    for (std::size_t i = 0; i < 6; ++i) {
      if (auto n = resolve_object(doc, (*m)[i]).as_number(); n && std::isfinite(*n)) font.font_matrix[i] = *n;
    }
  }
  // Type 3 widths are in the glyph space that FontMatrix defines, and that may be tiny: under an
  // identity matrix a width of 0.55 is ordinary, and rounding would turn it into 1.
  read_simple_widths(doc, dict, first, last, font, true);
  font.default_width = missing_width(doc, dict);
  font.type3_glyph_names = read_differences(doc, entry(doc, dict, "Encoding"));
  // Without these, text shown in a Type 3 font that has no ToUnicode map
  // would extract as nothing but replacement characters, although most
  // producers name the glyphs by the standard names.
  for (const auto& [code, glyph] : font.type3_glyph_names) {
    if (auto c = glyph_name_to_char(glyph)) font.unicode_chars[code] = *c;
  }
  if (const Dictionary* procs = entry(doc, dict, "CharProcs").as_dictionary()) {
    for (const auto& [name, value] : *procs) {
      // A procedure whose stream cannot be decoded gets no entry; the others are kept.
      if (auto data = decoded_stream(doc, value)) font.type3_char_procs[name.str()] = std::move(*data);
    }
  }
  if (const Object& resources = entry(doc, dict, "Resources"); resources.dict_of() != nullptr) {
    font.type3_resources = resources;
  }
  // Comes after the glyph names, so that ToUnicode wins over them, and before
  // type3_chars_from_codes, which leaves alone the codes that have a character by then.
  read_tounicode_entry(doc, dict, font);
  read_font_descriptor(doc, dict, font);
  type3_chars_from_codes(font);
  return font;
}

// ---- Type0 fonts ----

// W: "c [w1 w2 ...]" or "c_first c_last w". Ranges stop at kMaxCid and all
// entries together at kMaxWidthWrites.
void read_cid_widths(const Document* doc, const Array& w, FontInfo& font) {
  // One count for the whole array, because many short entries can cost as much as one long range.
  std::size_t writes = 0;
  // Returns false when a limit is reached. That ends the current range or list, while the outer
  // loop goes on; once the total is used up, every later call is refused too.
  const auto put = [&](std::uint64_t cid, const Object& value) {
    if (cid > kMaxCid || writes >= kMaxWidthWrites) return false;
    ++writes;
    font.widths[static_cast<std::uint32_t>(cid)] = width_value(value);
    return true;
  };
  std::size_t i = 0;
  while (i < w.size()) {
    const Object& first = resolve_object(doc, w[i]);
    // Something other than a number where a CID should stand is stepped over singly, until the
    // next number gives a place to start again.
    if (!first.is_number()) {
      ++i;
      continue;
    }
    if (i + 1 >= w.size()) break;
    const std::uint64_t c = clamp_u32(truncated(*first.as_number()));
    const Object& second = resolve_object(doc, w[i + 1]);
    if (second.is_number()) {
      if (i + 2 >= w.size()) break;
      const Object& value = resolve_object(doc, w[i + 2]);
      // Cutting the end at kMaxCid first bounds the loop below. "10 12 500" sets CIDs 10, 11 and
      // 12 to 500, and an end below the start sets nothing.
      const std::uint64_t c_last = std::min<std::uint64_t>(clamp_u32(truncated(*second.as_number())), kMaxCid);
      if (value.is_number()) {
        for (std::uint64_t cid = c; cid <= c_last; ++cid) {
          if (!put(cid, value)) break;
        }
      }
      // The three elements are consumed even if the last was no number, so that the next entry
      // starts in the right place.
      i += 3;
      continue;
    }
    if (const Array* list = second.as_array()) {
      for (std::size_t k = 0; k < list->size(); ++k) {
        const Object& value = resolve_object(doc, (*list)[k]);
        // "20 [300 400]" sets CID 20 to 300 and 21 to 400. A list element that is no number is
        // passed over but keeps its place, so the later widths do not shift.
        if (value.is_number() && !put(c + k, value)) break;
      }
    }
    i += 2;
  }
}

void read_vertical_metrics(const Document* doc, const Object& desc, FontInfo& font) {
  if (const Array* dw2 = entry(doc, desc, "DW2").as_array(); dw2 && dw2->size() >= 2) {
    const auto n = collect_numbers(doc, std::span(*dw2).first(2));
    font.default_vertical_metrics = {n[0], n[1]};
  }
  const Array* w2 = entry(doc, desc, "W2").as_array();
  if (w2 == nullptr) return;
  std::size_t writes = 0;
  std::size_t i = 0;
  while (i < w2->size()) {
    const Object& first = resolve_object(doc, (*w2)[i]);
    if (!first.is_number()) {
      ++i;
      continue;
    }
    if (i + 1 >= w2->size()) break;
    const std::uint64_t c = clamp_u32(truncated(*first.as_number()));
    const Object& second = resolve_object(doc, (*w2)[i + 1]);
    if (second.is_number()) {
      // i + 1 is inside the array here, so i + 2 is at most its size and the subtraction cannot
      // wrap. A range entry cut short yields a shorter span, and the test for three numbers then
      // drops it.
      const auto rest = std::span(*w2).subspan(i + 2, std::min<std::size_t>(3, w2->size() - (i + 2)));
      const auto n = resolve_number_array(doc, rest);
      if (n.size() == 3) {
        // A range covers at most 65536 CIDs, whatever its end says: 0 to 4294967295 is cut to 0 to
        // 65535. The last term keeps the CID within 32 bits for the cast.
        const std::uint64_t c_last = std::min<std::uint64_t>(
            {static_cast<std::uint64_t>(clamp_u32(truncated(*second.as_number()))), c + 65535,
             std::numeric_limits<std::uint32_t>::max()});
        for (std::uint64_t cid = c; cid <= c_last && writes < kMaxWidthWrites; ++cid, ++writes) {
          font.vertical_metrics[static_cast<std::uint32_t>(cid)] = {n[0], n[1], n[2]};
        }
      }
      i += 5;
      continue;
    }
    if (const Array* list = second.as_array()) {
      const auto n = resolve_number_array(doc, *list);
      // The list holds three numbers for each CID, so k / 3 is the offset from the first: in "100
      // [-900 250 772 -800 250 700]" the second triple, at k = 3, belongs to CID 101. One or two
      // numbers left over at the end are ignored.
      for (std::size_t k = 0; k + 3 <= n.size() && writes < kMaxWidthWrites; k += 3, ++writes) {
        const std::uint64_t cid = c + k / 3;
        if (cid > std::numeric_limits<std::uint32_t>::max()) break;
        font.vertical_metrics[static_cast<std::uint32_t>(cid)] = {n[k], n[k + 1], n[k + 2]};
      }
    }
    i += 2;
  }
}

// A name selects a predefined CMap and is kept in cmap_name; a stream is parsed. A missing entry,
// or a stream that does not decode, falls through to the identity map, so that the codes still
// lead to CIDs.
CMap composite_cmap(Context& context, const Document* doc, const Object& dict, FontInfo& font) {
  const Object& encoding = entry(doc, dict, "Encoding");
  if (const std::string* name = encoding.as_name()) {
    font.cmap_name = *name;
    return predefined_cmap(context, *name);
  }
  if (encoding.as_stream() != nullptr) {
    if (auto data = decoded_stream(doc, encoding)) return parse_cmap(context, *data);
  }
  return identity_cmap(false);
}

// Advances of the embedded program for CIDs that W left out. Only without
// a CIDToGIDMap, where glyph index and CID agree.
void widths_from_composite_program(FontInfo& font, const std::shared_ptr<const CffFont>& cff) {
  if (font.cid_to_gid_map || !font.font_program) return;
  if (auto tt = parse_truetype(*font.font_program)) {
    // A damaged head table can give 0 units per em; 1 stands in to avoid dividing by zero.
    // Normally an advance of 1024 at 2048 units per em becomes 500.
    const double upem = tt->units_per_em == 0 ? 1.0 : tt->units_per_em;
    const std::size_t count = std::min<std::size_t>(tt->num_glyphs, tt->widths.size());
    for (std::size_t g = 0; g < count; ++g) {
      // Zero advances are not stored, so FontInfo::glyph_width can still go on to its later
      // sources for them. try_emplace leaves alone the widths that W has set.
      if (tt->widths[g] == 0) continue;
      font.widths.try_emplace(static_cast<std::uint32_t>(g), width_value(tt->widths[g] * 1000.0 / upem, true));
    }
    return;
  }
  if (!cff) return;
  const auto store = [&](std::uint32_t cid, std::uint16_t gid) {
    if (font.widths.contains(cid)) return;
    // Asked for each glyph, because a CID-keyed CFF font can give its parts different scales. A
    // value that is not positive falls back to the usual 1000.
    const double upem = cff->units_per_em_of(gid) > 0 ? cff->units_per_em_of(gid) : 1000.0;
    if (auto w = cff->glyph_width(gid)) {
      const std::uint32_t value = width_value(*w * 1000.0 / upem, true);
      if (value != 0) font.widths[cid] = value;
    }
  };
  // A CID-keyed program numbers its glyphs apart from its CIDs, so its own table pairs them.
  // Otherwise glyph index and CID are the same number.
  if (cff->is_cid) {
    cff->cid_to_gid.for_each(store);
  } else {
    for (std::size_t g = 0; g < cff->glyph_count() && g <= kMaxCid; ++g) {
      store(static_cast<std::uint32_t>(g), static_cast<std::uint16_t>(g));
    }
  }
}

// The text of an Identity-keyed font's glyphs that no ToUnicode map names,
// from the program itself: its Unicode cmap, else its glyph names.
void chars_from_composite_program(FontInfo& font, const std::shared_ptr<const CffFont>& cff) {
  if (!font.font_program || !font.code_map.cid_maps) return;
  const CidMaps& cid = *font.code_map.cid_maps;
  // The results are stored by code but found by CID, and the two agree just for an identity CMap.
  // A cid_to_unicode table already gives the text, so then there is nothing to do.
  if (!cid.cmap.identity || cid.cid_to_unicode) return;
  std::unordered_map<std::uint16_t, char32_t> by_glyph;
  const auto keep = [&](std::uint16_t gid, char32_t c) {
    if (!is_unicode_scalar(c) || c < 0x20) return;
    auto [it, added] = by_glyph.emplace(gid, c);
    // Several characters may share a glyph; the lowest outside the
    // private-use area is the likeliest text.
    const auto pua = [](char32_t u) { return u >= 0xE000 && u <= 0xF8FF; };
    // If a glyph has U+2126 and then U+03A9, the lower U+03A9 wins. A private-use character gives
    // way to whatever comes next, and does not itself displace an ordinary one.
    if (!added && (pua(it->second) || (!pua(c) && c < it->second))) it->second = c;
  };
  if (cff) {
    for (const auto& [name, gid] : cff->name_to_gid) {
      if (auto c = glyph_name_to_char(name)) keep(gid, *c);
    }
  } else {
    for (const CmapSubtable& table : truetype_cmap_tables(*font.font_program)) {
      const bool unicode = table.platform_id == 0 || (table.platform_id == 3 && (table.encoding_id == 1 ||
                                                                                 table.encoding_id == 10));
      if (!unicode) continue;
      for (const auto& [code, gid] : table.map) {
        if (gid != 0) keep(gid, static_cast<char32_t>(code));
      }
    }
    for (const auto& [name, gid] : truetype_glyph_names(*font.font_program)) {
      // Checked before keep(), which would otherwise let a lower character from a glyph name
      // replace the one the cmap gave.
      if (by_glyph.contains(gid)) continue;
      if (auto c = glyph_name_to_char(name)) keep(gid, *c);
    }
  }
  if (by_glyph.empty()) return;
  const auto fill = [&](std::uint32_t code, std::uint16_t gid) {
    // ToUnicode has been read by now, and its characters stay.
    if (font.unicode_chars.contains(code)) return;
    if (auto it = by_glyph.find(gid); it != by_glyph.end()) font.unicode_chars[code] = it->second;
  };
  if (font.cid_to_gid_map) {
    const Bytes& map = *font.cid_to_gid_map;
    // Each CID takes two bytes, high byte first, so c is a byte offset: the bytes 00 05 at offset
    // 6 map CID 3 to glyph 5. An odd byte at the end is ignored.
    for (std::size_t c = 0; c + 1 < map.size() && c / 2 <= kMaxCid; c += 2) {
      fill(static_cast<std::uint32_t>(c / 2), static_cast<std::uint16_t>(map[c] << 8 | map[c + 1]));
    }
  } else if (cff && !cff->cid_to_gid.empty()) {
    cff->cid_to_gid.for_each([&](std::uint32_t c, std::uint16_t gid) { fill(c, gid); });
  } else {
    // With no table of either kind the glyph index is the CID, and under the identity CMap also
    // the code.
    for (const auto& [gid, c] : by_glyph) fill(gid, gid);
  }
}

// CIDToGIDMap: a stream of at least two bytes; anything else is identity.
void read_cid_to_gid_map(const Document* doc, const Object& desc, FontInfo& font) {
  const Object* map = desc.dict_get("CIDToGIDMap");
  if (map == nullptr) return;
  const Object& value = resolve_object(doc, *map);
  if (const std::string* name = value.as_name(); name != nullptr && *name == "Identity") return;
  if (auto data = decoded_stream(doc, value); data && data->size() >= 2) font.cid_to_gid_map = std::move(*data);
}

// Sets the composite code map from the CMap and the program; true when the
// program is usable. `cff` receives the program when it is CFF.
bool build_composite_maps(Context& context, FontInfo& font, const CMap& cmap,
                          const std::optional<std::string>& desc_subtype, const std::optional<std::string>& ordering,
                          std::shared_ptr<const CffFont>& cff) {
  if (font.font_program) {
    CidToGlyph cid_to_glyph;
    std::uint16_t glyph_count = 0;
    FontProgramKind kind = FontProgramKind::TrueType;
    if (looks_like_cff(*font.font_program)) {
      // If loading fails, `cff` stays null and the bytes are handled below as a TrueType program.
      if (auto loaded = load_cff_font(*font.font_program)) cff = std::make_shared<const CffFont>(std::move(*loaded));
    }
    if (cff) {
      // A CFF program that is not CID-keyed numbers its glyphs by CID.
      if (cff->cid_to_gid.empty()) {
        cid_to_glyph.kind = CidToGlyph::Identity{};
      } else {
        cid_to_glyph.kind = CidToGlyph::Map{cff->cid_to_gid};
      }
      // The count is held in 16 bits; without the limit 65536 glyphs would turn into 0, which
      // glyph_width takes as an unknown count.
      glyph_count = static_cast<std::uint16_t>(std::min<std::size_t>(cff->glyph_count(), 65535));
      kind = FontProgramKind::Cff;
    } else {
      glyph_count = truetype_glyph_count(*font.font_program);
      if (font.cid_to_gid_map) {
        cid_to_glyph.kind = CidToGlyph::Table{*font.cid_to_gid_map};
      } else {
        cid_to_glyph.kind = CidToGlyph::Identity{};
      }
    }
    // Turns the program down in one case: it is not CFF, the descendant says CIDFontType0, and no
    // TrueType glyphs were counted either. A missing subtype compares unequal, so such a font is
    // accepted.
    if (cff || desc_subtype != "CIDFontType0" || glyph_count != 0) {
      font.code_map = build_composite_font_map(context, cmap, std::move(cid_to_glyph), glyph_count, kind, ordering);
      return true;
    }
  }
  // A known ordering can still give text for the CIDs when there is no usable program to draw
  // from.
  const bool has_table = ordering && cid_to_unicode_for_ordering(context, *ordering) != nullptr;
  // A vertical CMap keeps its composite part too: without it the text would
  // run horizontally.
  if (has_table || !cmap.identity || cmap.vertical) {
    font.code_map =
        build_composite_font_map(context, cmap, CidToGlyph{CidToGlyph::None{}}, 0, FontProgramKind::None, ordering);
  }
  // False even when a code map was set just above: it tells the caller not to read widths or
  // characters from the program.
  return false;
}

FontInfo load_composite(const Document* doc, const Object& dict) {
  // CMaps and character maps come from the document's context; a record
  // read without a document reads them into a context of its own.
  std::optional<Context> own;
  Context& context = doc != nullptr ? doc->context() : own.emplace();
  FontInfo font;
  font.is_composite = true;
  // 1000 is the width PDF prescribes for a composite font without DW; a numeric DW replaces it
  // below.
  font.default_width = 1000;
  if (auto base = name_entry(doc, dict, "BaseFont")) font.base_font = *base;
  const CMap cmap = composite_cmap(context, doc, dict, font);

  const Object* desc_ref = nullptr;
  const Array* descendants = entry(doc, dict, "DescendantFonts").as_array();
  if (descendants != nullptr && !descendants->empty()) desc_ref = &descendants->front();
  // Without a descendant this is Null, and the lookups that follow find nothing and leave the
  // defaults in place.
  const Object& desc = resolved(doc, desc_ref);
  const std::optional<std::string> desc_subtype = name_entry(doc, desc, "Subtype");
  std::optional<std::string> ordering;
  if (const std::string* text = entry(doc, entry(doc, desc, "CIDSystemInfo"), "Ordering").as_string()) {
    ordering = decode_utf8_lossy(as_bytes(*text));
  }
  if (auto dw = entry(doc, desc, "DW").as_number()) {
    font.default_width = static_cast<std::uint32_t>(std::clamp<std::int64_t>(truncated(*dw), 0, kMaxGlyphWidth));
  }
  if (const Array* w = entry(doc, desc, "W").as_array()) read_cid_widths(doc, *w, font);
  read_vertical_metrics(doc, desc, font);
  // Has to come before build_composite_maps, which builds the map from CID to glyph out of this
  // table, and before the width and character steps, which check for it.
  read_cid_to_gid_map(doc, desc, font);
  read_font_descriptor(doc, dict, font);
  font.font_program = find_font_program(doc, dict);

  std::shared_ptr<const CffFont> cff;
  const bool usable_program = build_composite_maps(context, font, cmap, desc_subtype, ordering, cff);
  // After the code map, so that ranges are clipped to its code space.
  read_tounicode_entry(doc, dict, font);
  // Runs after W and ToUnicode have been read, since both steps add just what those left out.
  if (usable_program) {
    widths_from_composite_program(font, cff);
    chars_from_composite_program(font, cff);
  }
  font.cff_program = std::move(cff);
  return font;
}

// ---- ToUnicode ----

std::optional<std::uint32_t> parse_code(std::string_view token) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  // Reads hex digits without the angle brackets: "0041" gives 65. An empty token or a single
  // character that is no hex digit fails the whole token.
  std::uint64_t value = 0;
  for (const char c : token) {
    const int d = hex_digit_value(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(d);
    // Tested after every digit, so the 64-bit value stays small and cannot overflow, however long
    // the token is.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::u32string> decode_utf16_hex(std::string_view token) {
  // Each UTF-16 unit takes four hex digits. Another length cannot be UTF-16, and destination_text
  // then reads the token as a plain number.
  if (token.empty() || token.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint16_t> units;
  for (std::size_t i = 0; i < token.size(); i += 4) {
    const auto unit = parse_code(token.substr(i, 4));
    if (!unit) return std::nullopt;
    units.push_back(static_cast<std::uint16_t>(*unit));
  }
  std::u32string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is U+1F600.
      // A surrogate without its partner rejects the whole text, so no half characters get out.
      out.push_back(static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

// The destination text, or the token read as one character.
std::optional<std::u32string> destination_text(std::string_view token) {
  // UTF-16 is tried first, as the ToUnicode format asks for it. The fallback accepts short forms:
  // "41" is no UTF-16 unit, but as a number it gives U+0041.
  if (auto text = decode_utf16_hex(token)) return text;
  if (auto code = parse_code(token); code && is_unicode_scalar(*code)) return std::u32string(1, *code);
  return std::nullopt;
}

// Sections between `begin` and `end` markers.
std::vector<std::string_view> sections(std::string_view text, std::string_view begin, std::string_view end) {
  // Cuts the text at each `begin` and keeps a piece up to its first `end`. A piece without `end`
  // is dropped, which normally disposes of the text before the first `begin` and also of a section
  // that was cut off.
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t next = text.find(begin, pos);
    const std::size_t length = next == std::string_view::npos ? std::string_view::npos : next - pos;
    const std::string_view piece = text.substr(pos, length);
    if (const std::size_t stop = piece.find(end); stop != std::string_view::npos) out.push_back(piece.substr(0, stop));
    if (next == std::string_view::npos) break;
    pos = next + begin.size();
  }
  return out;
}

// The next token at or after `pos`, and the position after its ">".
std::optional<std::pair<std::string_view, std::size_t>> read_hex_token(std::string_view s, std::size_t pos) {
  const std::size_t open = s.find('<', pos);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = s.find('>', open + 1);
  // A token without its ">" takes the rest of the text, and the position returned is the end, so
  // scanning stops after it.
  if (close == std::string_view::npos)
    return std::pair{trim_if(s.substr(open + 1), is_pdf_whitespace_except_nul), s.size()};
  return std::pair{trim_if(s.substr(open + 1, close - open - 1), is_pdf_whitespace_except_nul), close + 1};
}

std::size_t skip_space(std::string_view s, std::size_t pos) {
  while (pos < s.size() && is_pdf_whitespace_except_nul(s[pos])) ++pos;
  return pos;
}

void read_bfchars(std::string_view section, FontInfo& font) {
  std::vector<std::string_view> tokens;
  std::size_t pos = section.find('<');
  while (pos != std::string_view::npos) {
    // Tokens are split at "<" first, so a token that lost its ">" ends where the next one begins
    // and the pairing of the later tokens holds.
    const std::size_t next = section.find('<', pos + 1);
    const std::size_t length = next == std::string_view::npos ? std::string_view::npos : next - pos - 1;
    std::string_view piece = section.substr(pos + 1, length);
    if (const std::size_t close = piece.find('>'); close != std::string_view::npos) piece = piece.substr(0, close);
    tokens.push_back(trim_if(piece, is_pdf_whitespace_except_nul));
    pos = next;
  }
  // The tokens go in pairs of code and text. A code that cannot be read costs just its own pair,
  // and a lone token at the end is ignored.
  for (std::size_t i = 0; i + 1 < tokens.size(); i += 2) {
    const auto code = parse_code(tokens[i]);
    if (!code) continue;
    if (auto text = destination_text(tokens[i + 1])) font.add_tounicode(*code, *text);
  }
}

// One "<low> <high> dst" entry; false when the rest of the section must go.
bool read_bfrange_entry(std::string_view s, std::size_t& pos, FontInfo& font) {
  auto low_token = read_hex_token(s, pos);
  // `pos` moves past each token as it is read. False means that a bound is missing or unreadable,
  // and without it there is no telling where the next entry starts.
  if (!low_token) return false;
  const auto low = parse_code(low_token->first);
  if (!low) return false;
  pos = skip_space(s, low_token->second);
  auto high_token = read_hex_token(s, pos);
  if (!high_token) return false;
  const auto high_read = parse_code(high_token->first);
  if (!high_read) return false;
  pos = skip_space(s, high_token->second);
  // Codes past what the font's strings can hold are never looked up.
  const std::uint32_t high = std::min(*high_read, font.max_code());
  if (pos >= s.size()) return true;
  if (s[pos] == '<') {
    auto dst = read_hex_token(s, pos);
    if (!dst) return false;
    pos = dst->second;
    const auto text = destination_text(dst->first);
    if (!text || text->empty()) return true;
    const std::uint64_t start = (*text)[0];
    // Both bounds can reach 0xFFFFFFFF, where a 32-bit counter would wrap and the loop would not
    // end. For <20> <7E> <0020>, code 0x41 gets 0x20 + 0x21, which is "A".
    for (std::uint64_t c = *low; c <= high && font.tounicode_budget > 0; ++c) {
      // Charged before the character is checked, so codes that yield nothing cost as much as the
      // others and the budget bounds the work itself.
      --font.tounicode_budget;
      const std::uint64_t u = start + (c - *low);
      if (u > 0x10FFFF) break;
      if (is_unicode_scalar(static_cast<std::uint32_t>(u))) {
        font.unicode_chars[static_cast<std::uint32_t>(c)] = static_cast<char32_t>(u);
      }
    }
    return true;
  }
  // The bracketed form gives each code its own text: <01> <03> [<0041> <0042> <0043>] maps 1, 2
  // and 3 to A, B and C. Unlike the form above, an element may hold several characters, all of
  // which are kept.
  if (s[pos] == '[') {
    ++pos;
    std::uint64_t c = *low;
    while (pos < s.size() && c <= high) {
      if (is_pdf_whitespace_except_nul(s[pos])) {
        ++pos;
        continue;
      }
      if (s[pos] == ']') {
        ++pos;
        break;
      }
      if (s[pos] == '<') {
        auto dst = read_hex_token(s, pos);
        pos = dst ? dst->second : s.size();
        if (dst) {
          if (auto text = destination_text(dst->first)) font.add_tounicode(static_cast<std::uint32_t>(c), *text);
        }
      } else {
        ++pos;
      }
      ++c;
    }
    return true;
  }
  return true;
}

void read_bfranges(std::string_view section, FontInfo& font) {
  std::size_t pos = 0;
  while (pos < section.size()) {
    pos = section.find_first_of("<[", pos);
    if (pos == std::string_view::npos) return;
    // An entry that returns true has moved `pos` past at least its two bounds, so every round
    // makes progress and the loop ends.
    if (!read_bfrange_entry(section, pos, font)) return;
  }
}

// A plain substring search that respects case, so `text` must already be in lower case: "sans" is
// found in "opensans-bold" but not in "OpenSans".
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

}  // namespace

// ---- FontInfo ----

std::optional<std::uint16_t> FontInfo::glyph_for_code(std::uint32_t code) const {
  // The qualifier is needed because inside the class the plain name finds this member and hides
  // the free function.
  return engine::glyph_for_code(code_map, code);
}

std::optional<char32_t> FontInfo::unicode_for_code(std::uint32_t code) const {
  return engine::unicode_for_code(code_map, code);
}

// The key is a CID for composite fonts and a code for the others. Widths from the dictionary come
// first, then the advance in the embedded program, then the default.
double FontInfo::glyph_width(std::uint32_t code_or_cid) const {
  if (auto it = widths.find(code_or_cid); it != widths.end()) return it->second;
  if (is_composite && font_program && code_map.cid_maps) {
    auto glyph = code_map.cid_maps->cid_to_glyph.glyph_for_cid(code_or_cid);
    const std::uint16_t count = code_map.glyph_count;
    // A count of 0 means that the number of glyphs is unknown, and the glyph is then accepted.
    // With a count of 10, glyphs 0 to 9 pass.
    if (glyph && (count == 0 || *glyph <= static_cast<std::uint16_t>(count - 1))) {
      if (auto w = truetype_glyph_width_1000(*font_program, *glyph)) return *w;
    }
  }
  return default_width;
}

void FontInfo::add_tounicode(std::uint32_t code, std::u32string_view text) {
  // all_of is true for empty text, so this line also turns that away, and front() below has a
  // character to return. Text made of NULs alone carries no meaning and leaves the code as it was.
  if (std::all_of(text.begin(), text.end(), [](char32_t c) { return c == 0; })) return;
  if (tounicode_budget == 0) return;
  --tounicode_budget;
  // unicode_chars takes the first character alone, and unicode_texts the whole text, such as the
  // three letters of an "ffi" ligature.
  unicode_chars[code] = text.front();
  unicode_texts[code] = std::u32string(text);
}

bool FontInfo::vertical() const { return code_map.cid_maps && code_map.cid_maps->cmap.vertical; }

std::uint32_t FontInfo::max_code() const {
  if (!is_composite) return 0xFF;
  if (!code_map.cid_maps) return 0xFFFF;
  std::uint8_t bytes = 0;
  // The widest codespace range decides how long a code can be: two bytes give 65535. Without
  // ranges two bytes are assumed.
  for (const CodespaceRange& range : code_map.cid_maps->cmap.codespace_ranges) {
    bytes = std::max(bytes, range.byte_count);
  }
  if (bytes == 0) return 0xFFFF;
  // Handled apart because shifting a 32-bit value by 32 bits is undefined.
  if (bytes >= 4) return 0xFFFFFFFF;
  return (std::uint32_t{1} << (8 * bytes)) - 1;
}

// ---- Loading ----

FontInfo load_font_info(const Document* document, const Object& font_object) {
  const Object& font = resolve_object(document, font_object);
  // An object that is no dictionary, or one whose Subtype is missing or not handled below, gives a
  // default FontInfo and no error.
  if (font.dict_of() == nullptr) return FontInfo{};
  const auto subtype = name_entry(document, font, "Subtype");
  if (!subtype) return FontInfo{};
  if (*subtype == "Type0") return load_composite(document, font);
  if (*subtype == "Type3") return load_type3(document, font);
  if (*subtype == "Type1" || *subtype == "MMType1" || *subtype == "TrueType") {
    return load_simple(document, font);
  }
  return FontInfo{};
}

void read_font_descriptor(const Document* document, const Object& font_dict, FontInfo& font) {
  // Entries that are absent or of another type leave the fields of `font` as they were, so the
  // loaders can call this without knowing whether a descriptor exists.
  const Object& desc = font_descriptor(document, font_dict);
  if (desc.dict_of() == nullptr) return;
  if (auto flags = entry(document, desc, "Flags").as_number()) font.flags = truncated(*flags);
  if (auto v = entry(document, desc, "ItalicAngle").as_number()) font.italic_angle = *v;
  if (auto v = entry(document, desc, "FontWeight").as_number()) font.font_weight = *v;
  if (auto v = entry(document, desc, "StemV").as_number()) font.stem_v = *v;
  const Object& family = entry(document, desc, "FontFamily");
  if (const std::string* s = family.as_string()) {
    font.font_family = *s;
  } else if (const std::string* n = family.as_name()) {
    font.font_family = *n;
  }
}

std::optional<Bytes> find_font_program(const Document* document, const Object& font_dict) {
  const Object& desc = font_descriptor(document, font_dict);
  if (desc.dict_of() == nullptr) return std::nullopt;
  // The key tells where a program is stored, not what it is; its format is found from the bytes
  // later. A stream that is empty or cannot be decoded makes the search go on with the next key.
  for (const std::string_view key : {"FontFile2", "FontFile3", "FontFile"}) {
    const Object* file = desc.dict_get(key);
    if (file == nullptr) continue;
    if (auto data = decoded_stream(document, *file); data && !data->empty()) return data;
  }
  return std::nullopt;
}

void read_tounicode(const Document* document, const Object& tounicode, FontInfo& font) {
  auto data = decoded_stream(document, tounicode);
  if (!data) return;
  read_tounicode_text(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), font);
}

void read_tounicode_text(std::string_view text, FontInfo& font) {
  // All bfchar sections are read before the first bfrange section, whatever their order in the
  // text. As both use the same budget, single mappings are served before ranges can use it up.
  for (std::string_view section : sections(text, "beginbfchar", "endbfchar")) read_bfchars(section, font);
  for (std::string_view section : sections(text, "beginbfrange", "endbfrange")) read_bfranges(section, font);
}

std::uint32_t classify_font_style(const FontInfo& font) {
  // The space between the names keeps a word from matching across the end of one and the start of
  // the other.
  const std::string text = ascii_lowercase(font.base_font + ' ' + font.font_family);
  std::uint32_t style = 0;
  // Bit 1 is the descriptor's FixedPitch flag. A match here skips the serif test, so a fixed-pitch
  // font is not marked as serif even if its name or flags say so.
  const bool fixed = (font.flags & 1) != 0 ||
                     contains_any(text, {"courier", "mono", "consol", "menlo", "monaco", "inconsolata", "hack",
                                         "firacode", "fira code", "sourcecodepro", "jetbrains"});
  if (fixed) {
    style |= kStyleFixedPitch;
  } else {
    bool serif = false;
    // The sans-serif words are tried first because "sans serif" also contains "serif" and would
    // otherwise be taken for a serif font.
    if (contains_any(text, {"helvetica", "arial", "calibri", "verdana", "tahoma", "segoe", "roboto", "opensans",
                            "open sans", "lato", "futura", "gill", "franklin", "myriad", "frutiger", "univers",
                            "trebuchet", "candara", "corbel", "gotham", "avenir", "nunito", "inter", "poppins",
                            "montserrat", "sans"})) {
      serif = false;
    } else if (contains_any(text, {"times", "serif", "roman", "georgia", "garamond", "caslon", "baskerville",
                                   "minion", "sabon", "palatino", "book", "cambria", "constantia", "utopia",
                                   "century", "bodoni", "didot", "jenson", "granjon", "plantin", "scala", "charter",
                                   "charis", "spectral", "merriweather", "cardo", "junicode"})) {
      serif = true;
    } else {
      // When the name tells nothing the descriptor decides: the Serif flag (2) must be set and the
      // Script flag (8) clear.
      serif = (font.flags & 2) != 0 && (font.flags & 8) == 0;
    }
    if (serif) style |= kStyleSerif;
  }
  // One sign is enough: the Italic flag, a slant of more than 4 degrees to either side, or a word
  // in the name. ItalicAngle is usually negative, such as -12, hence the absolute value.
  if ((font.flags & 0x40) != 0 || std::abs(font.italic_angle) > 4 || contains_any(text, {"italic", "oblique"})) {
    style |= kStyleItalic;
  }
  // Any one sign counts here as well: the ForceBold flag, a weight from 600 up, stems of 120 units
  // or more, or a word in the name. A font with StemV 140 is bold even if its name does not say
  // so.
  if ((font.flags & 0x40000) != 0 || font.font_weight >= 600 || font.stem_v >= 120 ||
      contains_any(text, {"bold", "black", "heavy", "semibold", "demibold"})) {
    style |= kStyleBold;
  }
  return style;
}

}  // namespace parvela::engine
