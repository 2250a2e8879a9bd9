/*
 * Turns the codes of a text item into shared glyph outlines measured in ems, and keeps fonts,
 * glyph lookups and outlines for later items. An item's font is found or loaded first: its
 * embedded program if that can be read, otherwise a drawing font chosen as a substitute. Codes
 * then become glyph ids, and ids become paths through the CFF or Type 1 interpreter or FreeType.
 * Codes an embedded program lacks go on to a fallback drawing font, and CJK characters finally to
 * an installed CJK face. The helpers take no lock themselves: the public lookups hold the cache's
 * mutex throughout, because FreeType faces change as they are used.
 */
#include "engine/render/glyph_cache.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "engine/fonts/cff.h"
#include "engine/fonts/encodings.h"
#include "engine/content/font_info.h"
#include "engine/render/system_fonts.h"
#include "engine/syntax/context.h"
#include "engine/content/text_show.h"
#include "engine/fonts/type1.h"

namespace parvela::engine {
namespace {

// ---- Outlines from FreeType ----

struct Decomposer {
  PathBuilder path;
  // The current point in scaled units. FreeType's callbacks don't pass the start of a segment, and
  // ft_conic needs it, so each callback must leave its end point here.
  Point last;
  double scale = 1;
};

// FreeType reports where a contour starts but not where it ends, so a new start closes the one
// before. The last contour has no successor and is closed by freetype_outline. The callbacks
// return 0 because any other value would abort the decomposition.
int ft_move(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  if (!d->path.empty()) d->path.close();
  d->last = {to->x * d->scale, to->y * d->scale};
  d->path.move_to(d->last.x, d->last.y);
  return 0;
}

int ft_line(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  d->last = {to->x * d->scale, to->y * d->scale};
  d->path.line_to(d->last.x, d->last.y);
  return 0;
}

// For example, from (0, 0) with control (0.3, 0.6) to (0.6, 0), the cubic's control points are
// (0.2, 0.4) and (0.4, 0.4).
int ft_conic(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  const Point c{control->x * d->scale, control->y * d->scale};
  const Point e{to->x * d->scale, to->y * d->scale};
  // The quadratic as the cubic with control points two thirds of the way
  // to its own control point.
  d->path.curve_to(d->last.x + 2.0 / 3.0 * (c.x - d->last.x), d->last.y + 2.0 / 3.0 * (c.y - d->last.y),
                   e.x + 2.0 / 3.0 * (c.x - e.x), e.y + 2.0 / 3.0 * (c.y - e.y), e.x, e.y);
  // Updated after the curve is added, since the first control point is computed from the old
  // position.
  d->last = e;
  return 0;
}

int ft_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  d->last = {to->x * d->scale, to->y * d->scale};
  d->path.curve_to(c1->x * d->scale, c1->y * d->scale, c2->x * d->scale, c2->y * d->scale, d->last.x, d->last.y);
  return 0;
}

// Returns null for an id out of range, a glyph that isn't an outline, a FreeType error, and also a
// blank glyph such as a space, so callers can't tell a blank from a failure by the result.
SharedGlyphPath freetype_outline(FT_Face face, std::uint32_t gid) {
  if (gid >= static_cast<std::uint32_t>(face->num_glyphs)) return nullptr;
  // Unhinted, unscaled outlines: the renderer places and scales them.
  if (FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return nullptr;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return nullptr;
  Decomposer d;
  // Unscaled loading gives coordinates in font units, so dividing by the units per em makes one em
  // equal 1: with 2048 units, 512 becomes 0.25. A face that states no size is taken as 1000 units.
  d.scale = face->units_per_EM > 0 ? 1.0 / face->units_per_EM : 1.0 / 1000;
  static const FT_Outline_Funcs funcs{ft_move, ft_line, ft_conic, ft_cubic, 0, 0};
  if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &d) != 0) return nullptr;
  if (d.path.empty()) return nullptr;
  d.path.close();
  return std::make_shared<const Path>(d.path.take());
}

// ---- Outlines from our CFF and Type 1 interpreters ----

SharedGlyphPath segments_outline(const std::vector<GlyphSegment>& segments, double units_per_em) {
  const double s = units_per_em > 0 ? 1.0 / units_per_em : 1.0 / 1000;
  PathBuilder path;
  for (const GlyphSegment& seg : segments) {
    switch (seg.tag) {
      case GlyphSegment::MoveTo:
        path.move_to(seg.p1[0] * s, seg.p1[1] * s);
        break;
      case GlyphSegment::LineTo:
        path.line_to(seg.p1[0] * s, seg.p1[1] * s);
        break;
      case GlyphSegment::CurveTo:
        path.curve_to(seg.p1[0] * s, seg.p1[1] * s, seg.p2[0] * s, seg.p2[1] * s, seg.p3[0] * s, seg.p3[1] * s);
        break;
      default:
        path.close();
        break;
    }
  }
  if (path.empty()) return nullptr;
  return std::make_shared<const Path>(path.take());
}

// ---- Fonts ----

struct FtLibrary {
  FT_Library library = nullptr;
  FtLibrary() {
    // A failed start leaves the library null. open_face then refuses every font, while CFF and
    // Type 1 programs still draw through their own interpreters.
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
  }
  ~FtLibrary() {
    if (library) FT_Done_FreeType(library);
  }
};

// One loaded font with its lookups. At most one of cff, type1 and face is the source of outlines,
// and outline_of tries them in that order. It can't be copied, because the destructor frees the
// face and a copy would free it twice.
struct CachedFont {
  std::shared_ptr<const FontInfo> info;  // keeps the program bytes alive
  std::shared_ptr<const FontFile> owner;  // a drawing font's file
  FT_Face face = nullptr;
  std::shared_ptr<const CffFont> cff;
  std::optional<Type1Font> type1;
  std::string source = "embedded";
  // Decides how codes are mapped: when set, through the face's charmaps by substitute_glyph;
  // otherwise through the item's own glyph ids.
  bool substituted = false;
  bool builtin_encoding = false;
  std::unordered_map<std::uint32_t, SharedGlyphPath> outlines;  // by glyph id
  std::unordered_map<std::uint32_t, std::uint32_t> substitute_glyphs;  // by code

  CachedFont() = default;
  CachedFont(const CachedFont&) = delete;
  CachedFont& operator=(const CachedFont&) = delete;
  // FreeType reads a memory face from the caller's bytes without copying them. This body runs
  // before the members are destroyed, so the face is closed while info and owner still hold those
  // bytes.
  ~CachedFont() {
    if (face) FT_Done_Face(face);
  }
};

// Kept apart from glyph 0, which is a real glyph in a font: an embedded font may be asked to draw
// 0, while this value sends the code on to the fallbacks.
constexpr std::uint32_t kNoGlyph = 0xFFFFFFFF;

}  // namespace

// The glyph cache, a part of the engine context. One lock covers a whole
// text item's lookups.
class GlyphCache final : public ContextPart {
 public:
  explicit GlyphCache(Context& owner) : context(owner) {}

  // The context the cache belongs to: drawing fonts come from its
  // installed fonts.
  Context& context;
  mutable std::mutex mutex;
  // Must stay declared before the font maps and cjk. Members are destroyed in reverse order, so
  // the faces are closed before the library they belong to.
  FtLibrary freetype;
  // Keyed by the record's address. The entry's info holds the record, so the address can't be
  // reused by another record while the entry exists.
  std::map<const void*, std::unique_ptr<CachedFont>> by_record;
  std::map<std::string, std::unique_ptr<CachedFont>> by_name;
  // Drawing fonts for the glyphs an embedded program lacks, by record.
  std::map<const void*, std::unique_ptr<CachedFont>> fallbacks;
  // The installed CJK face for CJK characters no other font has; tried once.
  std::unique_ptr<CachedFont> cjk;
  // Set even when the search fails, so a system without such a face is searched once and not again
  // for each character. clear() resets it.
  bool cjk_tried = false;
  std::unordered_map<char32_t, std::uint32_t> cjk_glyphs;

  void clear() override {
    std::lock_guard lock(mutex);
    by_record.clear();
    by_name.clear();
    fallbacks.clear();
    cjk.reset();
    cjk_tried = false;
    cjk_glyphs.clear();
  }

  std::size_t entries() const override {
    std::lock_guard lock(mutex);
    return by_record.size() + by_name.size() + fallbacks.size() + (cjk_tried ? 1 : 0) + cjk_glyphs.size();
  }
};

namespace {

// The bytes must outlive the returned face, so callers store whatever owns them in the same
// CachedFont. The index picks a face within a font collection.
FT_Face open_face(GlyphCache& c, ByteSpan data, int index) {
  if (c.freetype.library == nullptr || data.empty()) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(c.freetype.library, data.data(), static_cast<FT_Long>(data.size()), index, &face) != 0) {
    return nullptr;
  }
  return face;
}

// Tries the formats in turn and fills in the first that loads. The glyph ids of the item are then
// used directly, with no charmap involved.
bool load_embedded(GlyphCache& c, CachedFont& font, const FontInfo& info) {
  if (!info.font_program || info.font_program->empty()) return false;
  const ByteSpan bytes(*info.font_program);
  // Recognises a bare CFF program by its header: major version 1, a header of at least 4 bytes and
  // an offset size of 1 to 4. This is a guess from four bytes, so a program that then fails to
  // parse still goes on to the other formats.
  if (bytes.size() > 4 && bytes[0] == 1 && bytes[2] > 3 && bytes[3] >= 1 && bytes[3] <= 4) {
    if (info.cff_program) {
      font.cff = info.cff_program;
      return true;
    }
    if (auto cff = load_cff_font(bytes)) {
      font.cff = std::make_shared<const CffFont>(std::move(*cff));
      return true;
    }
  }
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(4, bytes.size()));
  // The version tag begins with a zero byte, so its length is given explicitly; otherwise the
  // string would end before its first character.
  const bool sfnt = head == "true" || head == "ttcf" || head == std::string_view("\0\1\0\0", 4) || head == "OTTO";
  if (!sfnt) {
    font.type1 = load_type1_font(bytes);
    if (font.type1) return true;
  }
  // Reached by sfnt fonts and by whatever the two interpreters turned down, leaving FreeType to
  // identify the format.
  font.face = open_face(c, bytes, 0);
  return font.face != nullptr;
}

// Leaves the font's fields untouched when it fails, so the caller sets the source name to "none".
// A null info means the item has no font record and is matched by name alone.
bool load_substitute(GlyphCache& c, CachedFont& font, const FontInfo* info, const std::string& base_font) {
  DrawingFontRequest request;
  request.base_font = base_font;
  if (info) {
    request.style = classify_font_style(*info);
    request.cjk = info->is_composite && info->code_map.cid_maps && info->code_map.cid_maps->cid_to_unicode;
  }
  auto drawing = find_drawing_font(c.context, request);
  if (!drawing) return false;
  font.face = open_face(c, drawing->data, drawing->face_index);
  if (!font.face) return false;
  font.owner = drawing->owner;
  font.source = drawing->name;
  font.substituted = true;
  font.builtin_encoding = drawing->builtin_encoding;
  return true;
}

CachedFont* font_for(GlyphCache& c, const ContentItem::Text& item) {
  // The one place fonts are dropped for space, and everything goes at once. It runs before this
  // item's font is looked up, so pointers obtained afterwards stay valid for the rest of the item.
  // Outlines already handed out survive through their shared pointers.
  if (c.by_record.size() + c.by_name.size() + c.fallbacks.size() >= kMaxCachedFonts) {
    c.by_record.clear();
    c.by_name.clear();
    c.fallbacks.clear();
  }
  if (item.font) {
    auto it = c.by_record.find(item.font.get());
    if (it != c.by_record.end()) return it->second.get();
    auto font = std::make_unique<CachedFont>();
    font->info = item.font;
    const bool embedded = item.has_glyph_map && load_embedded(c, *font, *item.font);
    if (!embedded) {
      // outline_of prefers cff and type1 to a face, so anything left by the embedded attempt must
      // go before a substitute's face is set.
      font->cff.reset();
      font->type1.reset();
      if (font->face) FT_Done_Face(font->face);
      font->face = nullptr;
      if (!load_substitute(c, *font, item.font.get(), item.base_font)) font->source = "none";
    }
    return c.by_record.emplace(item.font.get(), std::move(font)).first->second.get();
  }
  auto it = c.by_name.find(item.base_font);
  if (it != c.by_name.end()) return it->second.get();
  auto font = std::make_unique<CachedFont>();
  if (!load_substitute(c, *font, nullptr, item.base_font)) font->source = "none";
  return c.by_name.emplace(item.base_font, std::move(font)).first->second.get();
}

// The character a code stands for in a font drawn by a substitute: the
// encoding's character first (ToUnicode maps of simple fonts often name
// ligatures or private-use points), then any the record knows.
std::optional<char32_t> substitute_char(const FontInfo* info, std::uint32_t code, char32_t text_char) {
  if (info) {
    if (!info->is_composite) {
      if (auto it = info->code_map.code_to_unicode.find(code); it != info->code_map.code_to_unicode.end()) {
        return it->second;
      }
    }
    // Composite fonts start here, without the direct table lookup above.
    if (auto u = info->unicode_for_code(code)) return *u;
    if (auto it = info->unicode_chars.find(code); it != info->unicode_chars.end()) return it->second;
  }
  // Zero means the item's text had no character for this code, and U+FFFD marks one that couldn't
  // be decoded; neither would find a useful glyph.
  if (text_char != 0 && text_char != U'\uFFFD') return text_char;
  return std::nullopt;
}

// Tries the face's own encoding, then Unicode, then the symbol charmap, then the standard
// encoding, until a nonzero glyph turns up. Each step selects its own charmap, as the selection
// stays on the face from one call to the next.
std::uint32_t substitute_glyph(CachedFont& font, std::uint32_t code, char32_t text_char) {
  if (auto it = font.substitute_glyphs.find(code); it != font.substitute_glyphs.end()) return it->second;
  FT_Face face = font.face;
  if (face == nullptr) return kNoGlyph;
  std::uint32_t gid = 0;
  const bool simple = !font.info || !font.info->is_composite;
  if (font.builtin_encoding && simple) {
    for (int i = 0; i < face->num_charmaps && gid == 0; ++i) {
      const FT_Encoding e = face->charmaps[i]->encoding;
      if (e == FT_ENCODING_ADOBE_CUSTOM || e == FT_ENCODING_ADOBE_STANDARD || e == FT_ENCODING_MS_SYMBOL) {
        FT_Set_Charmap(face, face->charmaps[i]);
        // Symbol charmaps place their codes in the private-use range from 0xF000, so code 0x41 is
        // looked up as 0xF041.
        gid = FT_Get_Char_Index(face, e == FT_ENCODING_MS_SYMBOL ? 0xF000 + code : code);
      }
    }
  }
  if (gid == 0) {
    if (auto c = substitute_char(font.info.get(), code, text_char)) {
      if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) gid = FT_Get_Char_Index(face, *c);
    }
  }
  if (gid == 0 && simple && FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) == 0) {
    gid = FT_Get_Char_Index(face, 0xF000 + code);
  }
  // A symbolic font that names no encoding and no character for the code
  // (a non-embedded TrueType font, say): the code read as the standard
  // encoding, as other readers draw it.
  if (gid == 0 && simple && font.info && (font.info->flags & 4) != 0) {
    if (auto c = encoding_char(standard_encoding(), code); c && FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
      gid = FT_Get_Char_Index(face, *c);
    }
  }
  // FreeType answers 0 for a missing character. Misses are remembered too, so the whole chain
  // isn't repeated for them.
  const std::uint32_t result = gid == 0 ? kNoGlyph : gid;
  if (font.substitute_glyphs.size() < kMaxCachedGlyphs) font.substitute_glyphs.emplace(code, result);
  return result;
}

SharedGlyphPath outline_of(CachedFont& font, std::uint32_t gid) {
  if (auto it = font.outlines.find(gid); it != font.outlines.end()) return it->second;
  SharedGlyphPath path;
  if (font.cff) {
    // The interpreters take 16-bit glyph ids; a larger id would wrap round to another glyph in the
    // cast, so it gives no outline instead.
    if (gid <= 0xFFFF) {
      std::vector<GlyphSegment> segments;
      if (font.cff->draw_glyph(static_cast<std::uint16_t>(gid), 0, 0, segments, 0)) {
        path = segments_outline(segments, font.cff->units_per_em_of(static_cast<std::uint16_t>(gid)));
      }
    }
  } else if (font.type1) {
    if (gid <= 0xFFFF) {
      if (auto segments = font.type1->glyph_path(static_cast<std::uint16_t>(gid))) {
        path = segments_outline(*segments, font.type1->units_per_em);
      }
    }
  } else if (font.face) {
    path = freetype_outline(font.face, gid);
  }
  // A full table is emptied and started afresh, unlike the glyph id tables, which just stop
  // growing. A null path is stored as well, so blank or failing glyphs aren't interpreted again.
  if (font.outlines.size() >= kMaxCachedGlyphs) font.outlines.clear();
  font.outlines.emplace(gid, path);
  return path;
}

// The first character of each entry of a UTF-8 text, one per entry.
std::u32string entry_chars(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is shortened, so the loop below doesn't read past
    // it.
    if (i + n > text.size()) n = text.size() - i;
    // The mask strips the length bits of the lead byte. For E2 82 AC, n is 3 and the mask 0x0F,
    // leaving 2; the next bytes make it 0x82 and then 0x20AC, the euro sign.
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

// Kept apart from by_record because the same record already has its embedded font there. A failed
// load is stored with no face, which the caller checks for.
CachedFont* fallback_for(GlyphCache& c, const ContentItem::Text& item) {
  auto it = c.fallbacks.find(item.font.get());
  if (it != c.fallbacks.end()) return it->second.get();
  auto font = std::make_unique<CachedFont>();
  font->info = item.font;
  if (!load_substitute(c, *font, item.font.get(), item.base_font)) font->source = "none";
  return c.fallbacks.emplace(item.font.get(), std::move(font)).first->second.get();
}

// Covers Hangul, kana, ideographs and their extensions, and also the full-width and half-width
// forms, so a full-width Latin letter counts. Zero, used for a missing character, is in none of
// the ranges.
bool cjk_char(char32_t ch) {
  return (ch >= 0x1100 && ch <= 0x11FF) || (ch >= 0x2E80 && ch <= 0x9FFF) || (ch >= 0xA960 && ch <= 0xA97F) ||
         (ch >= 0xAC00 && ch <= 0xD7FF) || (ch >= 0xF900 && ch <= 0xFAFF) || (ch >= 0xFE30 && ch <= 0xFE4F) ||
         (ch >= 0xFF00 && ch <= 0xFFEF) || (ch >= 0x20000 && ch <= 0x3134F);
}

SharedGlyphPath cjk_outline(GlyphCache& c, char32_t ch) {
  if (!c.cjk_tried) {
    c.cjk_tried = true;
    auto font = std::make_unique<CachedFont>();
    DrawingFontRequest request;
    request.cjk = true;
    auto drawing = find_drawing_font(c.context, request);
    // Only a real CJK face helps; the built-in faces have no such glyphs.
    if (drawing && drawing->owner) {
      font->face = open_face(c, drawing->data, drawing->face_index);
      font->owner = drawing->owner;
      font->source = drawing->name;
      font->substituted = true;
      // A face that won't open leaves cjk null, and later calls then return at once.
      if (font->face) c.cjk = std::move(font);
    }
  }
  if (!c.cjk) return nullptr;
  std::uint32_t gid = 0;
  if (auto it = c.cjk_glyphs.find(ch); it != c.cjk_glyphs.end()) {
    gid = it->second;
  } else {
    if (FT_Select_Charmap(c.cjk->face, FT_ENCODING_UNICODE) == 0) gid = FT_Get_Char_Index(c.cjk->face, ch);
    // Zero is stored for characters the face lacks, which saves asking it again.
    if (c.cjk_glyphs.size() < kMaxCachedGlyphs) c.cjk_glyphs.emplace(ch, gid);
  }
  return gid == 0 ? nullptr : outline_of(*c.cjk, gid);
}

}  // namespace

GlyphCache& glyph_cache(Context& context) { return context.part<GlyphCache>(); }

std::vector<SharedGlyphPath> glyph_outlines(GlyphCache& c, const ContentItem::Text& item) {
  // One slot for each code, in order; a slot left null has nothing to draw, and callers can still
  // pair outlines with codes by index.
  std::vector<SharedGlyphPath> out(item.codes.size());
  std::lock_guard lock(c.mutex);
  CachedFont* font = font_for(c, item);
  if (font == nullptr) return out;
  const std::u32string chars = entry_chars(item.text);
  for (std::size_t i = 0; i < item.codes.size(); ++i) {
    const std::uint32_t code = item.codes[i];
    if (code == kNoCode) continue;
    // Characters are matched to codes by position. When the text has fewer, the rest get 0, and
    // their lookup relies on the font record alone.
    const char32_t ch = i < chars.size() ? chars[i] : 0;
    std::uint32_t gid = kNoGlyph;
    if (font->substituted) {
      gid = substitute_glyph(*font, code, ch);
    } else if (i < item.glyph_ids.size()) {
      gid = item.glyph_ids[i];
    }
    if (gid != kNoGlyph) {
      // A glyph the font has draws as it is, blank or not.
      out[i] = outline_of(*font, gid);
      continue;
    }
    // A code the embedded program has no glyph for draws from the drawing
    // font, and a CJK character no font has from the installed CJK face.
    if (!font->substituted && item.font) {
      CachedFont* fallback = fallback_for(c, item);
      if (fallback->face) {
        const std::uint32_t fallback_gid = substitute_glyph(*fallback, code, ch);
        if (fallback_gid != kNoGlyph) {
          out[i] = outline_of(*fallback, fallback_gid);
          continue;
        }
      }
    }
    if (cjk_char(ch)) out[i] = cjk_outline(c, ch);
  }
  return out;
}

// Loads the font if no earlier call has, through the same lookup as glyph_outlines. It names the
// item's main font, even where single glyphs came from a fallback or the CJK face.
std::string glyph_source_name(GlyphCache& c, const ContentItem::Text& item) {
  std::lock_guard lock(c.mutex);
  CachedFont* font = font_for(c, item);
  return font ? font->source : std::string("none");
}

}  // namespace parvela::engine
