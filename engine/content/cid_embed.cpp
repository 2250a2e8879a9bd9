/*
 * Writes TrueType subsets into a document as composite fonts or enlarges a composite font that a
 * page already has. For a new font the glyphs are renumbered and the objects are added from the
 * leaves up (font file, descriptor, CID font, ToUnicode map, Type0 font), because each dictionary
 * needs the ids of those below it. For an existing font the glyph ids stay, since the codes in the
 * page content are those ids, and the installed font must first prove equal to the embedded one on
 * the glyphs in use. Both ways share the writers of the W array and the ToUnicode map, and both
 * finish the licence check and the subsetting before they touch the document.
 */
#include "engine/content/cid_embed.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/content/font_info.h"
#include "engine/fonts/font_subset.h"
#include "engine/fonts/truetype.h"

namespace parvela::engine {

namespace {

// Entries per bfchar block: CMap readers accept at most 100.
constexpr std::size_t kMaxBfcharBlock = 100;
// Font programs this short hold no usable glyphs (the sfnt header and one
// table record alone are 28 bytes).
constexpr std::size_t kMinProgramBytes = 32;
// Share of the ascent that stands in for the cap height, which is not read from the font: an
// ascent of 800 gives 560.
constexpr double kCapHeightFactor = 0.7;
// One stem width for every embedded font; it is not measured from the outlines.
constexpr std::int64_t kStemV = 80;
// The Symbolic bit of a descriptor's Flags: codes pick glyphs directly, not through a standard
// Latin character set.
constexpr std::int64_t kSymbolicFlags = 4;

// Truncation toward zero, clamped to the 64-bit range; NaN gives 0.
std::int64_t truncate_clamped(double v) {
  // Both range tests below are false for NaN, so without this line it would reach the cast, where
  // the behavior is undefined.
  if (std::isnan(v)) return 0;
  // The bound is 2^63. A double cannot hold 2^63 - 1, so the test is >= against the next
  // representable value; everything below it fits the cast.
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Six upper-case letters that tell this subset apart from every other
// subset embedded: viewers take fonts of equal BaseFont for the same
// program, so sharing one tag would let them mix up glyphs of different
// subsets. Derived from the subset's bytes and its object number, so the
// output stays reproducible.
std::string subset_tag(ByteSpan subset, std::uint64_t object_number) {
  // 64-bit FNV-1a: xor in a byte, then multiply, with the wraparound that unsigned arithmetic
  // defines.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&h](std::uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ULL;
  };
  for (std::uint8_t b : subset) mix(b);
  // Two subsets with equal bytes still differ here. Shifting takes the number from its low byte
  // up, so the tag does not depend on the machine's byte order.
  for (int i = 0; i < 8; ++i) mix(static_cast<std::uint8_t>(object_number >> (8 * i)));
  std::string tag;
  // Base-26 digits, lowest first: a hash of 27 would give B, B and then four times A.
  for (int i = 0; i < 6; ++i) {
    tag.push_back(static_cast<char>('A' + h % 26));
    h /= 26;
  }
  return tag;
}

// The Identity collection gives CIDs no characters of their own, so text extraction has to rely on
// the ToUnicode map.
Object cid_system_info() {
  Dictionary info;
  info.set("Registry", Object::string("Adobe"));
  info.set("Ordering", Object::string("Identity"));
  info.set("Supplement", Object::integer(0));
  return Object::dictionary(std::move(info));
}

// The dictionary `holder` names by /key: a direct dictionary (or stream
// dictionary) inside `holder`, created when absent, or the object a
// reference names. Nothing when the level is of another kind; an error when
// a referenced object is missing.
Result<Dictionary*> dict_level(Document& doc, Dictionary& holder, std::string_view key) {
  Object* value = holder.get_mut(key);
  if (value == nullptr) {
    // The entry is looked up again after the insertion because the caller writes through the
    // pointer, which must lead to the stored dictionary and not to the temporary.
    holder.set(std::string(key), Object::dictionary({}));
    value = holder.get_mut(key);
  }
  // Following the reference means that the change lands in the shared object: every page that
  // names the same resources sees the new font too.
  if (const auto ref = value->as_reference()) {
    const auto it = doc.objects.find(*ref);
    if (it == doc.objects.end()) return std::unexpected(PdfError::object_not_found(*ref));
    return it->second.dict_of_mut();
  }
  return value->dict_of_mut();
}

// Adds `name` -> `font` to the target's font resources.
Result<void> register_font(Document& doc, ObjectId target, const std::string& name, ObjectId font) {
  const auto it = doc.objects.find(target);
  if (it == doc.objects.end()) return std::unexpected(PdfError::object_not_found(target));
  Dictionary* holder = it->second.dict_of_mut();
  // Success does not prove that the font was registered: a target, /Resources or /Font of another
  // kind ends the work without an error.
  if (holder == nullptr) return {};
  PV_TRY(resources, dict_level(doc, *holder, "Resources"));
  if (resources == nullptr) return {};
  PV_TRY(fonts, dict_level(doc, *resources, "Font"));
  if (fonts == nullptr) return {};
  fonts->set(name, Object::reference(font));
  return {};
}

void append_line(Bytes& out, std::string_view line) {
  out.insert(out.end(), line.begin(), line.end());
  out.push_back('\n');
}

// <UUUU> or a surrogate pair <HHHHLLLL> per character.
std::string utf16_hex(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    const auto u = static_cast<std::uint32_t>(c);
    if (u <= 0xFFFF) {
      out += fmt::format("{:04X}", u);
    } else {
      // Surrogate arithmetic: U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and whose
      // lower ten bits 0x200 give DE00, so the text is D83DDE00.
      const std::uint32_t v = u - 0x10000;
      out += fmt::format("{:04X}{:04X}", 0xD800 + ((v >> 10) & 0x3FF), 0xDC00 + (v & 0x3FF));
    }
  }
  return out;
}

// Every code of the font record with its Unicode text: the program's and
// character collection's single characters, then the ToUnicode map, which
// wins and may give several characters (ligatures).
std::map<std::uint32_t, std::u32string> code_texts(const FontInfo& font) {
  std::map<std::uint32_t, std::u32string> out;
  // The three loops run from the weakest source to the strongest, each overwriting the codes it
  // shares with the one before.
  for (const auto& [code, c] : font.code_map.code_to_unicode) out[code] = std::u32string(1, c);
  for (const auto& [code, c] : font.unicode_chars) out[code] = std::u32string(1, c);
  for (const auto& [code, text] : font.unicode_texts) {
    // An empty ToUnicode text must not erase a character found by the weaker sources.
    if (!text.empty()) out[code] = text;
  }
  return out;
}

// The Type0 font under the page's font resource `name`.
std::optional<ObjectId> page_font_id(const Document& doc, ObjectId page, std::string_view name) {
  // Looks only at the page's own dictionary. With no /Resources there the result is empty, and
  // embed_cid_font then reports that the font cannot be extended.
  const Object* page_obj = doc.object_opt(page);
  if (page_obj == nullptr) return std::nullopt;
  const Object* resources = page_obj->dict_get("Resources");
  if (resources == nullptr) return std::nullopt;
  const Object* fonts = doc.resolve(*resources).dict_get("Font");
  if (fonts == nullptr) return std::nullopt;
  const Object* entry = doc.resolve(*fonts).dict_get(name);
  if (entry == nullptr) return std::nullopt;
  // A font written directly into the resources gives nothing, as the callers work on it by object
  // id.
  return entry->as_reference();
}

// The glyphs the font's existing text may use: glyph 0, the glyphs of the
// embedded program's Unicode map, the font record's codes (CIDs, which are
// glyph ids under identity mapping) and every glyph the embedded program
// holds an outline for. The last catches glyphs reached through neither map,
// ligatures above all, which would otherwise vanish from the page.
std::vector<std::uint16_t> used_glyphs(const TrueTypeFont& embedded, const FontInfo& font) {
  // The ordered set removes duplicates between the sources and hands the glyphs on in ascending
  // order.
  std::set<std::uint16_t> set{0};
  for (std::uint16_t g : embedded.cmap_glyph_set()) set.insert(g);
  for (const auto& [code, text] : code_texts(font)) {
    // Codes are two bytes wide under identity encoding, so a larger one cannot be a glyph id.
    if (code <= 0xFFFF) set.insert(static_cast<std::uint16_t>(code));
  }
  for (std::uint32_t g = 1; g < embedded.num_glyphs; ++g) {
    const auto glyph = embedded.glyph_range(static_cast<std::uint16_t>(g));
    // A glyph with an empty outline, such as a space, has nothing to lose here; it comes in
    // through the two sources above if they name it.
    if (glyph && !glyph->empty()) set.insert(static_cast<std::uint16_t>(g));
  }
  return {set.begin(), set.end()};
}

}  // namespace

// The map's keys index the widths of `font`, while its values are the CIDs written out, so a
// renumbered subset must be passed with the original font. CIDs 1, 2, 3 and 7 with widths 500,
// 600, 500 and 250 give [1 [500 600 500] 7 [250]].
Object build_w_array(const TrueTypeFont& font, const std::map<std::uint16_t, std::uint16_t>& gid_to_cid, double scale) {
  std::vector<std::pair<std::uint16_t, std::int64_t>> entries;
  for (const auto& [gid, cid] : gid_to_cid) {
    // A glyph past the end of the width table gets width 0 instead of a read out of bounds.
    const double w = gid < font.widths.size() ? font.widths[gid] : 0;
    entries.emplace_back(cid, truncate_clamped(w * scale));
  }
  // The map is ordered by glyph id, and renumbered CIDs need not follow that order; the run
  // detection below needs them ascending.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Array out;
  Array run;
  std::uint32_t run_start = 0;
  std::uint32_t prev = 0;
  for (const auto& [cid, width] : entries) {
    // A gap in the CIDs closes the run, because a run states only its first CID and the others
    // follow by counting.
    if (!run.empty() && cid != prev + 1) {
      out.push_back(Object::integer(run_start));
      out.push_back(Object::array(std::move(run)));
      // The array was just moved from, and the next test asks whether it is empty, so it is set to
      // a known empty state.
      run = Array{};
    }
    if (run.empty()) run_start = cid;
    run.push_back(Object::integer(width));
    prev = cid;
  }
  // The loop closes a run only when another begins, so the last one is written here. An empty map
  // gives an empty W array.
  if (!run.empty()) {
    out.push_back(Object::integer(run_start));
    out.push_back(Object::array(std::move(run)));
  }
  return Object::array(std::move(out));
}

Bytes write_tounicode_cmap(const std::map<std::uint32_t, std::uint16_t>& cid_for_char) {
  std::map<std::uint16_t, std::u32string> inverse;
  for (const auto& [code_point, cid] : cid_for_char) {
    // try_emplace keeps the first entry, and the source is ordered by code point, so the lowest
    // one wins: if U+0020 and U+00A0 share CID 3, it reads as U+0020.
    inverse.try_emplace(cid, std::u32string(1, static_cast<char32_t>(code_point)));
  }
  return write_tounicode_cmap_texts(inverse);
}

Bytes write_tounicode_cmap_texts(const std::map<std::uint16_t, std::u32string>& text_for_cid) {
  Bytes out;
  // The codespace range makes each code two bytes long, matching Identity-H and the four hex
  // digits on the left of each bfchar line.
  for (std::string_view line :
       {"/CIDInit /ProcSet findresource begin", "12 dict begin", "begincmap", "/CIDSystemInfo",
        "<< /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def", "/CMapName /Adobe-Identity-UCS def",
        "/CMapType 2 def", "1 begincodespacerange", "<0000> <FFFF>", "endcodespacerange"}) {
    append_line(out, line);
  }
  // Empty texts are dropped before the blocks are cut, because each block announces its entry
  // count in advance. The pointers lead into `text_for_cid`, which outlives them.
  std::vector<std::pair<std::uint16_t, const std::u32string*>> entries;
  for (const auto& [cid, text] : text_for_cid) {
    if (!text.empty()) entries.emplace_back(cid, &text);
  }
  // 250 entries give blocks of 100, 100 and 50; with no entries no block is written.
  for (std::size_t start = 0; start < entries.size(); start += kMaxBfcharBlock) {
    const std::size_t count = std::min(kMaxBfcharBlock, entries.size() - start);
    append_line(out, fmt::format("{} beginbfchar", count));
    for (std::size_t i = start; i < start + count; ++i) {
      append_line(out, fmt::format("<{:04X}> <{}>", entries[i].first, utf16_hex(*entries[i].second)));
    }
    append_line(out, "endbfchar");
  }
  for (std::string_view line : {"endcmap", "CMapName currentdict /CMap defineresource pop", "end", "end"}) {
    append_line(out, line);
  }
  return out;
}

Result<EmbeddedCidFont> embed_subset_font(Document& document, ByteSpan font_bytes, std::u32string_view text,
                                          std::size_t page_index, std::optional<ObjectId> target) {
  // A font that cannot be parsed, embedded or subset must end the call in these three steps, ahead
  // of the first add_object.
  PV_TRY(font, parse_truetype(font_bytes));
  PV_CHECK(check_embeddable(font));
  PV_TRY(subset, subset_truetype_renumbered(font, text));

  EmbeddedCidFont result;
  for (char32_t c : text) {
    // Two lookups: from the character to the glyph id in the full font, then to the renumbered id
    // in the subset, which serves as the code. A glyph missing from the subset falls back to 0.
    const std::uint16_t g = font.gid_for_char(static_cast<std::uint32_t>(c));
    const auto it = subset.gid_map.find(g);
    result.cid_for_char[static_cast<std::uint32_t>(c)] = it != subset.gid_map.end() ? it->second : 0;
  }

  // PDF font metrics count 1000 units per em. With 2048 units, an ascent of 1900 becomes 927 and a
  // descent of -434 becomes -211, both cut toward zero.
  const double scale = 1000.0 / font.units_per_em;
  const std::int64_t ascent = truncate_clamped(font.ascent * scale);
  const std::int64_t descent = truncate_clamped(font.descent * scale);
  const std::int64_t default_width = font.widths.empty() ? 0 : truncate_clamped(font.widths[0] * scale);
  const std::uint64_t n = document.next_object_number;
  // Both the tag and the size below need the subset's bytes, which are moved into the font file
  // stream further down.
  const std::string base_name = subset_tag(subset.bytes, n) + "+" + font.name;
  const auto subset_size = static_cast<std::int64_t>(subset.bytes.size());

  Dictionary file_dict;
  file_dict.set("Length1", Object::integer(subset_size));
  PV_TRY(file_id, content::add_object(document, Object::stream(std::move(file_dict), std::move(subset.bytes))));

  Dictionary descriptor;
  descriptor.set("Type", Object::name("FontDescriptor"));
  descriptor.set("FontName", Object::name(base_name));
  descriptor.set("Flags", Object::integer(kSymbolicFlags));
  // An approximate box: one em wide and as high as the font's ascent and descent, not the union of
  // the glyph outlines.
  descriptor.set("FontBBox", Object::array({Object::integer(0), Object::integer(descent), Object::integer(1000),
                                            Object::integer(ascent)}));
  descriptor.set("ItalicAngle", Object::integer(0));
  descriptor.set("Ascent", Object::integer(ascent));
  descriptor.set("Descent", Object::integer(descent));
  descriptor.set("CapHeight", Object::integer(truncate_clamped(static_cast<double>(ascent) * kCapHeightFactor)));
  descriptor.set("StemV", Object::integer(kStemV));
  descriptor.set("FontFile2", Object::reference(file_id));
  PV_TRY(descriptor_id, content::add_object(document, Object::dictionary(std::move(descriptor))));

  Dictionary cid_font;
  cid_font.set("Type", Object::name("Font"));
  cid_font.set("Subtype", Object::name("CIDFontType2"));
  cid_font.set("BaseFont", Object::name(base_name));
  cid_font.set("CIDSystemInfo", cid_system_info());
  cid_font.set("FontDescriptor", Object::reference(descriptor_id));
  // CIDs without a W entry take the width of glyph 0.
  cid_font.set("DW", Object::integer(default_width));
  // The widths come from the full font, since the keys of gid_map are its glyph ids and not those
  // of the subset.
  cid_font.set("W", build_w_array(font, subset.gid_map, scale));
  // Holds because the CIDs are the subset's own glyph ids.
  cid_font.set("CIDToGIDMap", Object::name("Identity"));
  PV_TRY(cid_font_id, content::add_object(document, Object::dictionary(std::move(cid_font))));

  PV_TRY(tounicode_id, content::add_object(document, Object::stream({}, write_tounicode_cmap(result.cid_for_char))));

  Dictionary type0;
  type0.set("Type", Object::name("Font"));
  type0.set("Subtype", Object::name("Type0"));
  type0.set("BaseFont", Object::name(base_name));
  type0.set("Encoding", Object::name("Identity-H"));
  type0.set("DescendantFonts", Object::array({Object::reference(cid_font_id)}));
  type0.set("ToUnicode", Object::reference(tounicode_id));
  PV_TRY(type0_id, content::add_object(document, Object::dictionary(std::move(type0))));

  // The font file's object number makes the key distinct for each embedding: object 12 gives
  // CID12.
  result.resource_name = fmt::format("CID{}", file_id.id);
  // The page is looked up even when a target is given, so page_index has to be valid in both
  // cases.
  PV_TRY(page_id, document.page_at(page_index));
  PV_CHECK(register_font(document, target.value_or(page_id), result.resource_name, type0_id));
  return result;
}

// Tells whether a two-byte code in the content is itself the glyph id, the condition under which
// embed_cid_font may write installed glyph ids as codes.
bool is_identity_cid_font(const Document& document, ObjectId font) {
  const Object* object = document.object_opt(font);
  if (object == nullptr || object->dict_of() == nullptr) return false;
  const Object* encoding = object->dict_get("Encoding");
  const std::string* name = encoding != nullptr ? encoding->as_name() : nullptr;
  if (name == nullptr || (*name != "Identity-H" && *name != "Identity-V")) return false;
  const Object* descendants = object->dict_get("DescendantFonts");
  if (descendants == nullptr) return false;
  const Array* list = document.resolve(*descendants).as_array();
  if (list == nullptr || list->empty()) return false;
  const Object& descendant = document.resolve(list->front());
  if (descendant.dict_of() == nullptr) return true;
  const Object* map = descendant.dict_get("CIDToGIDMap");
  // Without the entry the PDF default applies, which is Identity.
  if (map == nullptr) return true;
  // A map given as a stream has no name and may renumber glyphs, so it gives false.
  const std::string* map_name = document.resolve(*map).as_name();
  return map_name != nullptr && *map_name == "Identity";
}

Result<void> replace_stream_data(Document& document, ObjectId id, ByteSpan bytes) {
  const Object* object = document.object_opt(id);
  if (object == nullptr) return std::unexpected(PdfError::object_not_found(id));
  if (object->as_stream() == nullptr) return {};
  // Kept as a flag, with the object looked up anew afterwards, so that nothing relies on the old
  // pointer once the stream has changed.
  const bool has_length1 = object->as_stream()->dict.get("Length1") != nullptr;
  // set_stream_data also drops filter entries: a stream kept undecoded would
  // otherwise have its new plain data run through the old filters.
  PV_CHECK(document.set_stream_data(id.id, id.gen, Bytes(bytes.begin(), bytes.end())));
  // Length1 states the size of the plain font program and has to follow the new data. Streams
  // without it, such as ToUnicode maps, do not gain one.
  if (has_length1) {
    document.objects[id].as_stream_mut()->dict.set("Length1", Object::integer(static_cast<std::int64_t>(bytes.size())));
  }
  return {};
}

// The glyph ids in `gids` become the CIDs, so the font must use identity mapping, and `gids` must
// include every glyph that existing text needs: what is left out disappears from the font file.
Result<bool> update_cid_font(Document& document, ObjectId type0, const TrueTypeFont& installed,
                             std::span<const std::uint16_t> gids, const FontInfo& font, std::u32string_view text) {
  const Object& type0_obj = document.object(type0);
  const Object* descendants = type0_obj.dict_get("DescendantFonts");
  const Array* list = descendants != nullptr ? document.resolve(*descendants).as_array() : nullptr;
  // The CID font, its descriptor and the font file must be indirect objects because they are
  // reached by id. Each return of false in this function comes before the first change.
  if (list == nullptr || list->empty() || !list->front().as_reference()) return false;
  const ObjectId cid_font_id = *list->front().as_reference();
  const Object* descriptor = document.object(cid_font_id).dict_get("FontDescriptor");
  if (descriptor == nullptr || !descriptor->as_reference()) return false;
  const Object* file = document.object(*descriptor->as_reference()).dict_get("FontFile2");
  if (file == nullptr || !file->as_reference()) return false;
  const ObjectId file_id = *file->as_reference();
  std::optional<ObjectId> tounicode_id;
  if (const Object* tu = type0_obj.dict_get("ToUnicode")) tounicode_id = tu->as_reference();

  PV_CHECK(check_embeddable(installed));
  // Unlike the renumbering subset for new fonts, this one keeps the glyph ids, so codes already in
  // page content go on naming the same glyphs.
  PV_TRY(subset, subset_truetype(installed, gids));
  PV_CHECK(replace_stream_data(document, file_id, subset));

  // `gids` may repeat a glyph that both old and new text use; the set removes repeats and makes
  // sure that glyph 0 has a width.
  std::set<std::uint16_t> kept(gids.begin(), gids.end());
  kept.insert(0);
  std::map<std::uint16_t, std::uint16_t> identity;
  for (std::uint16_t g : kept) identity.emplace(g, g);
  // W is replaced as a whole, so it has to cover the old glyphs along with the new ones.
  if (Dictionary* cid_font = document.objects[cid_font_id].dict_of_mut()) {
    cid_font->set("W", build_w_array(installed, identity, 1000.0 / installed.units_per_em));
  }

  // Code point -> CID: the installed font's map over the kept glyphs, then
  // the font record's codes, then the new characters.
  std::map<std::uint32_t, std::uint16_t> by_char;
  for (const auto& [c, g] : installed.cmap) {
    // The installed font maps far more characters than the subset holds; only those whose glyph is
    // kept belong in the map.
    if (kept.contains(g)) by_char[c] = g;
  }
  const auto texts = code_texts(font);
  for (const auto& [code, t] : texts) {
    // The document's own codes override the installed font's map. Longer texts have no single code
    // point as key and are added further down.
    if (code <= 0xFFFF && t.size() == 1)
      by_char[static_cast<std::uint32_t>(t.front())] = static_cast<std::uint16_t>(code);
  }
  for (char32_t c : text) {
    const std::uint16_t g = installed.gid_for_char(static_cast<std::uint32_t>(c));
    // A character without a glyph is left out, so that it does not become the text of CID 0.
    if (g != 0) by_char[static_cast<std::uint32_t>(c)] = g;
  }
  // Without a referenced ToUnicode stream there is nothing to rewrite, and none is added.
  if (tounicode_id) {
    std::map<std::uint16_t, std::u32string> by_cid;
    for (const auto& [c, cid] : by_char) by_cid.try_emplace(cid, std::u32string(1, static_cast<char32_t>(c)));
    // A code that stood for several characters (a ligature) keeps them all.
    for (const auto& [code, t] : texts) {
      // Assignment, not try_emplace: if the installed font maps U+FB01 to a ligature's glyph and
      // the record says "fi", the two letters win.
      if (code <= 0xFFFF && t.size() > 1) by_cid[static_cast<std::uint16_t>(code)] = t;
    }
    PV_CHECK(replace_stream_data(document, *tounicode_id, write_tounicode_cmap_texts(by_cid)));
  }
  return true;
}

Result<bool> embed_cid_font(Document& document, std::size_t page_index, std::string_view resource_name,
                            std::u32string_view text, const FontInfo& font, const SystemFontFinder& find_font) {
  if (!font.font_program || font.font_program->size() <= kMinProgramBytes) return false;
  const std::string_view base = font.base_font;
  // Subset names carry a tag: ABCDEF+Name is searched as Name. The full name is tried next, in
  // case the plus sign belongs to the name itself.
  const std::size_t plus = base.find('+');
  std::optional<Bytes> installed_bytes = find_font(plus == std::string_view::npos ? base : base.substr(plus + 1));
  if (!installed_bytes) installed_bytes = find_font(base);
  if (!installed_bytes) return false;
  PV_TRY(installed, parse_truetype(*installed_bytes));
  // parse_truetype reads a leading 'true' as the TrueType version itself.
  auto embedded = parse_truetype(*font.font_program);
  // An unreadable embedded program only rules out the extension, so it gives false, while an
  // unreadable installed font is passed on as an error.
  if (!embedded) return false;

  PV_TRY(page_id, document.page_at(page_index));
  const auto font_id = page_font_id(document, page_id, resource_name);
  if (!font_id) return false;
  if (document.object(*font_id).dict_get_name("Subtype") != std::optional<std::string_view>("Type0") ||
      !font.is_composite) {
    return false;
  }
  // Under any other mapping the glyph ids written as codes would show different glyphs.
  if (!is_identity_cid_font(document, *font_id)) return false;

  std::vector<std::uint16_t> gids = used_glyphs(*embedded, font);
  // An installed font of the same name may number or draw its glyphs differently, and swapping it
  // in would then change the existing text. The new characters join the list only after this test,
  // because the embedded subset may well lack their glyphs and would fail the comparison.
  if (!installed.same_glyphs(*embedded, gids)) return false;
  for (char32_t c : text) {
    const std::uint16_t g = installed.gid_for_char(static_cast<std::uint32_t>(c));
    if (g != 0) gids.push_back(g);
  }
  return update_cid_font(document, *font_id, installed, gids, font, text);
}

}  // namespace parvela::engine
