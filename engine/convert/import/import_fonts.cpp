/*
 * Collects text to draw and writes it to a document with embedded font subsets. draw() puts Arabic
 * letters in their joined forms, picks a face for each character, notes the character as used in
 * that face and queues the text; finish() then embeds a subset of each face it needs and writes
 * the queued text. width() shapes and picks faces in the same way, so text is measured as it will
 * be drawn. The loaded faces and the choices made are shared between these calls, and text has to
 * be drawn before finish() to appear.
 */
#include "engine/convert/import/import_fonts.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "engine/content/cid_embed.h"
#include "engine/fonts/builtin_fonts.h"
#include "engine/fonts/encodings.h"
#include "engine/fonts/fonts.h"
#include "engine/fonts/text_string.h"
#include "engine/fonts/font_subset.h"
#include "engine/fonts/truetype.h"
#include "engine/render/images.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/log.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::convert {

namespace {

constexpr std::string_view kLog = "parvela::convert::import_fonts";

enum class BidiClass : std::uint8_t { Left, Right, Number, Neutral };

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

// The gaps at 0x0660-0x0669 and 0x06F0-0x06F9 are the Arabic digits, left out so that bidi_class
// finds them to be numbers.
bool is_right_to_left(char32_t c) {
  return in(c, 0x0590, 0x05FF) || in(c, 0x0600, 0x065F) || in(c, 0x066A, 0x06EF) || in(c, 0x06FA, 0x08FF) ||
         in(c, 0xFB1D, 0xFDFF) || in(c, 0xFE70, 0xFEFF) || in(c, 0x10800, 0x10FFF) || in(c, 0x1E800, 0x1EFFF);
}

BidiClass bidi_class(char32_t c) {
  if (is_right_to_left(c)) return BidiClass::Right;
  if (in(c, '0', '9') || in(c, 0x0660, 0x0669) || in(c, 0x06F0, 0x06F9)) return BidiClass::Number;
  if (c < 0x80) return is_ascii_letter(static_cast<char>(c)) ? BidiClass::Left : BidiClass::Neutral;
  if (is_unicode_white_space(c) || in(c, 0x80, 0xBF) || c == 0xD7 || c == 0xF7 || in(c, 0x2000, 0x2BFF) ||
      in(c, 0x3000, 0x303F) || in(c, 0xFE10, 0xFE6F) || in(c, 0xFF00, 0xFF0F) || in(c, 0xFF1A, 0xFF20)) {
    return BidiClass::Neutral;
  }
  return BidiClass::Left;
}

// The file of the built-in face that has the widths of a standard font.
std::string_view builtin_face_name(StandardFont font) {
  switch (font) {
    case StandardFont::Helvetica: return "LiberationSans-Regular";
    case StandardFont::HelveticaBold: return "LiberationSans-Bold";
    case StandardFont::HelveticaOblique: return "LiberationSans-Italic";
    case StandardFont::HelveticaBoldOblique: return "LiberationSans-BoldItalic";
    case StandardFont::TimesRoman: return "LiberationSerif-Regular";
    case StandardFont::TimesBold: return "LiberationSerif-Bold";
    case StandardFont::TimesItalic: return "LiberationSerif-Italic";
    case StandardFont::TimesBoldItalic: return "LiberationSerif-BoldItalic";
    case StandardFont::Courier: return "LiberationMono-Regular";
    case StandardFont::CourierBold: return "LiberationMono-Bold";
    case StandardFont::CourierOblique: return "LiberationMono-Italic";
    case StandardFont::CourierBoldOblique: return "LiberationMono-BoldItalic";
    default: return "LiberationSans-Regular";
  }
}

// Control characters are drawn as spaces.
char32_t drawable(char32_t c) { return c < 0x20 || c == 0x7F ? char32_t{' '} : c; }

std::u32string decode(std::string_view text) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(drawable(read_utf8_char(text, pos)));
  return out;
}

// ---- Arabic joining ----
//
// Letters take their contextual form from the Arabic Presentation Forms-B
// block: isolated, final, initial, medial (right-joining letters have the
// first two only), lam with alef as one ligature.

enum class Joining : std::uint8_t { None, Right, Dual, Causing, Transparent };

// One letter and where its forms begin. Beh, 0x0628, has 0xFE8F isolated, 0xFE90 final, 0xFE91
// initial and 0xFE92 medial.
struct ArabicForms {
  char32_t letter;
  Joining joining;
  char32_t isolated;  // final = isolated + 1, initial + 2, medial + 3
};

constexpr ArabicForms kArabicForms[] = {
    {0x0621, Joining::None, 0xFE80},  {0x0622, Joining::Right, 0xFE81}, {0x0623, Joining::Right, 0xFE83},
    {0x0624, Joining::Right, 0xFE85}, {0x0625, Joining::Right, 0xFE87}, {0x0626, Joining::Dual, 0xFE89},
    {0x0627, Joining::Right, 0xFE8D}, {0x0628, Joining::Dual, 0xFE8F},  {0x0629, Joining::Right, 0xFE93},
    {0x062A, Joining::Dual, 0xFE95},  {0x062B, Joining::Dual, 0xFE99},  {0x062C, Joining::Dual, 0xFE9D},
    {0x062D, Joining::Dual, 0xFEA1},  {0x062E, Joining::Dual, 0xFEA5},  {0x062F, Joining::Right, 0xFEA9},
    {0x0630, Joining::Right, 0xFEAB}, {0x0631, Joining::Right, 0xFEAD}, {0x0632, Joining::Right, 0xFEAF},
    {0x0633, Joining::Dual, 0xFEB1},  {0x0634, Joining::Dual, 0xFEB5},  {0x0635, Joining::Dual, 0xFEB9},
    {0x0636, Joining::Dual, 0xFEBD},  {0x0637, Joining::Dual, 0xFEC1},  {0x0638, Joining::Dual, 0xFEC5},
    {0x0639, Joining::Dual, 0xFEC9},  {0x063A, Joining::Dual, 0xFECD},  {0x0641, Joining::Dual, 0xFED1},
    {0x0642, Joining::Dual, 0xFED5},  {0x0643, Joining::Dual, 0xFED9},  {0x0644, Joining::Dual, 0xFEDD},
    {0x0645, Joining::Dual, 0xFEE1},  {0x0646, Joining::Dual, 0xFEE5},  {0x0647, Joining::Dual, 0xFEE9},
    {0x0648, Joining::Right, 0xFEED}, {0x0649, Joining::Right, 0xFEEF}, {0x064A, Joining::Dual, 0xFEF1},
};

const ArabicForms* arabic_forms(char32_t c) {
  for (const ArabicForms& f : kArabicForms) {
    if (f.letter == c) return &f;
  }
  return nullptr;
}

Joining joining_of(char32_t c) {
  if (const ArabicForms* f = arabic_forms(c)) return f->joining;
  if (c == 0x0640) return Joining::Causing;  // tatweel
  if (in(c, 0x064B, 0x065F) || c == 0x0670) return Joining::Transparent;
  return Joining::None;
}

// Lam-alef ligatures by alef: isolated form (final = + 1).
char32_t lam_alef(char32_t alef) {
  switch (alef) {
    case 0x0622: return 0xFEF5;
    case 0x0623: return 0xFEF7;
    case 0x0625: return 0xFEF9;
    case 0x0627: return 0xFEFB;
    default: return 0;
  }
}

struct ShapedChar {
  char32_t shown;
  std::u32string source;
};

// The text with its Arabic letters in their contextual forms, each shown
// character with the characters it stands for.
std::vector<ShapedChar> shape_arabic(std::u32string_view text) {
  const std::size_t n = text.size();
  // Finds the nearest character on one side that isn't a transparent mark, so a vowel sign between
  // two letters doesn't part them. The index is signed because the search to the left ends at -1.
  auto neighbour = [&](std::size_t i, int step) -> Joining {
    for (std::ptrdiff_t k = static_cast<std::ptrdiff_t>(i) + step; k >= 0 && k < static_cast<std::ptrdiff_t>(n);
         k += step) {
      const Joining j = joining_of(text[static_cast<std::size_t>(k)]);
      if (j != Joining::Transparent) return j;
    }
    return Joining::None;
  };
  std::vector<ShapedChar> out;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = text[i];
    const ArabicForms* forms = arabic_forms(c);
    if (forms == nullptr) {
      out.push_back({c, std::u32string(1, c)});
      continue;
    }
    const Joining before = neighbour(i, -1);
    // Only dual-joining letters and the tatweel connect onward. After alef, 0x0627, which joins
    // just to the letter before it, the next letter begins anew.
    const bool joins_prev = forms->joining != Joining::None && (before == Joining::Dual || before == Joining::Causing);
    // Lam followed by alef: one ligature.
    std::size_t next = i + 1;
    while (next < n && joining_of(text[next]) == Joining::Transparent) ++next;
    // Lam and alef must be adjacent: the ligature replaces both and would swallow a mark between
    // them. Lam with 0x0627 gives 0xFEFB, or 0xFEFC when a letter before joins on. The extra ++i
    // skips the alef.
    if (c == 0x0644 && next < n && next == i + 1 && lam_alef(text[next]) != 0) {
      out.push_back({lam_alef(text[next]) + (joins_prev ? 1 : 0), std::u32string{c, text[next]}});
      ++i;
      continue;
    }
    const Joining after = neighbour(i, 1);
    // Only dual-joining letters may take +2 or +3. Right-joining ones have two forms, and alef's
    // 0xFE8D + 2 would already be beh's 0xFE8F.
    const bool joins_next = forms->joining == Joining::Dual &&
                            (after == Joining::Dual || after == Joining::Right || after == Joining::Causing);
    char32_t shown = forms->isolated;
    if (joins_prev && joins_next) shown += 3;
    else if (joins_next) shown += 2;
    else if (joins_prev) shown += 1;
    out.push_back({shown, std::u32string(1, c)});
  }
  return out;
}

// A colour component kept within 0..1; one that is not a number is 0.
double colour_part(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

}  // namespace

bool has_right_to_left(std::u32string_view text) {
  return std::any_of(text.begin(), text.end(), [](char32_t c) { return is_right_to_left(c); });
}

// Reorders one line from reading order to left-to-right drawing order, a simplified form of the
// Unicode bidirectional algorithm. Each character gets a level, even for left to right and odd for
// right to left, then stretches are reversed from the highest level down. The first strong
// character sets the base direction; with none it is left to right.
std::u32string visual_order(std::u32string_view text) {
  const std::size_t n = text.size();
  std::vector<BidiClass> classes(n);
  for (std::size_t i = 0; i < n; ++i) classes[i] = bidi_class(text[i]);
  int base = 0;
  for (BidiClass c : classes) {
    if (c == BidiClass::Left || c == BidiClass::Right) {
      base = c == BidiClass::Right ? 1 : 0;
      break;
    }
  }
  // Left-to-right text within a right-to-left line is at level 2, so it is reversed twice and
  // keeps its order.
  const int left_level = base == 0 ? 0 : 2;
  std::vector<int> levels(n, base);
  // Numbers take the direction of the strong character before them for the
  // neutrals around them, and a level that keeps their digits in order.
  std::vector<bool> right_side(n, false);
  bool last_right = base == 1;
  for (std::size_t i = 0; i < n; ++i) {
    switch (classes[i]) {
      case BidiClass::Right:
        levels[i] = 1;
        last_right = true;
        break;
      case BidiClass::Left:
        levels[i] = left_level;
        last_right = false;
        break;
      case BidiClass::Number:
        levels[i] = last_right || base == 1 ? 2 : 0;
        break;
      case BidiClass::Neutral: break;
    }
    right_side[i] = last_right;
  }
  // Neutrals between two characters of one direction take it; others the
  // base direction.
  for (std::size_t i = 0; i < n;) {
    if (classes[i] != BidiClass::Neutral) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && classes[j] == BidiClass::Neutral) ++j;
    // The whole stretch of neutrals is settled at once; at either end of the text the base
    // direction stands in for the absent neighbour.
    const bool before = i == 0 ? base == 1 : (classes[i - 1] == BidiClass::Right ||
                                              (classes[i - 1] == BidiClass::Number && right_side[i - 1]));
    bool after = base == 1;
    if (j < n) after = classes[j] == BidiClass::Right || (classes[j] == BidiClass::Number && right_side[j]);
    const int level = before == after ? (before ? 1 : left_level) : base;
    for (std::size_t k = i; k < j; ++k) levels[k] = level;
    i = j;
  }
  std::u32string out(text);
  // max_element on an empty range gives its end, which must not be read.
  const int top = n == 0 ? 0 : *std::max_element(levels.begin(), levels.end());
  std::vector<int> order_levels = levels;
  // With X and Y right-to-left letters, "XY 12" has levels 1 1 1 2 2. Pass 2 makes it "XY 21" and
  // pass 1 reverses all of it to "12 YX".
  for (int k = top; k >= 1; --k) {
    for (std::size_t i = 0; i < n;) {
      if (order_levels[i] < k) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < n && order_levels[j] >= k) ++j;
      std::reverse(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(j));
      // The levels are reversed along with the text, so the next pass sees the level of the
      // character now in each place.
      std::reverse(order_levels.begin() + static_cast<std::ptrdiff_t>(i),
                   order_levels.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }
  return out;
}

// A loaded font file. `program` is kept to recognise the same file again and to cut the subset
// from, `base` is the standard font it was first loaded for, and `used` gathers the characters for
// the subset.
struct ImportText::Face {
  TrueTypeFont font;
  Bytes program;
  std::string base;
  std::set<char32_t> used;
};

struct ImportText::Draw {
  std::size_t page = 0;
  double x = 0;
  double y = 0;
  double size = 0;
  std::array<double, 3> color{};
  StandardFont font = StandardFont::Helvetica;
  std::u32string text;
};

ImportText::ImportText(ImportFontSource source) : source_(std::move(source)) {}
ImportText::~ImportText() = default;

// Gives the index of a face, loading it if no loaded face has the same bytes; a match keeps its
// first base name. A program that can't be parsed or embedded gives nullopt. Faces are appended
// and not moved about, which is why callers may cache indices.
std::optional<std::size_t> ImportText::load_face(Bytes program, std::string base) {
  for (std::size_t i = 0; i < faces_.size(); ++i) {
    if (faces_[i]->program == program) return i;
  }
  auto parsed = parse_truetype(program);
  if (!parsed) return std::nullopt;
  if (auto usable = check_embeddable(*parsed); !usable) {
    log::warn(kLog, "font left out: " + usable.error().display());
    return std::nullopt;
  }
  auto face = std::make_unique<Face>();
  face->font = std::move(*parsed);
  face->program = std::move(program);
  face->base = std::move(base);
  faces_.push_back(std::move(face));
  return faces_.size() - 1;
}

constexpr std::size_t kNoFace = static_cast<std::size_t>(-1);

// Finds the main face for a font: the built-in file first, then the caller's source, asked with
// "A" as the sample text. The result is cached even when it is kNoFace, so a failed search is not
// repeated.
std::size_t ImportText::primary(StandardFont font) {
  if (const auto it = primaries_.find(font); it != primaries_.end()) return it->second;
  std::size_t chosen = kNoFace;
  const std::string_view wanted = builtin_face_name(font);
  for (const BuiltinFontFile& file : builtin_font_files()) {
    if (file.name != wanted) continue;
    if (auto face = load_face(Bytes(file.data.begin(), file.data.end()), std::string(base_font_name(font))))
      chosen = *face;
  }
  if (chosen == kNoFace && source_) {
    if (auto program = source_(base_font_name(font), U"A")) {
      if (auto face = load_face(std::move(*program), std::string(base_font_name(font)))) chosen = *face;
    }
  }
  primaries_[font] = chosen;
  return chosen;
}

// Picks the face for one character: the font's main face, then a loaded one of the same base, then
// one from the source, then a loaded face of another style. If none has the glyph, the main face
// is used and shows its glyph 0. Without a main face the answer is kNoFace at once.
std::size_t ImportText::face_for(char32_t c, StandardFont font) {
  const std::size_t main = primary(font);
  if (main == kNoFace) return kNoFace;
  // White space stays in the main face even without a glyph, so it neither splits the text nor
  // sends for another font.
  if (is_unicode_white_space(c) || faces_[main]->font.gid_for_char(static_cast<std::uint32_t>(c)) != 0) return main;
  const auto key = std::make_pair(font, c);
  if (const auto it = chosen_.find(key); it != chosen_.end()) return it->second;
  std::size_t chosen = main;
  bool found = false;
  // Looked through before the source is asked, so a fallback fetched for one character serves the
  // others it covers.
  for (std::size_t i = 0; i < faces_.size() && !found; ++i) {
    if (i != main && faces_[i]->base == base_font_name(font) &&
        faces_[i]->font.gid_for_char(static_cast<std::uint32_t>(c)) != 0) {
      chosen = i;
      found = true;
    }
  }
  if (!found && source_) {
    const std::u32string one(1, c);
    if (auto program = source_(base_font_name(font), one)) {
      if (auto face = load_face(std::move(*program), std::string(base_font_name(font)));
          face && faces_[*face]->font.gid_for_char(static_cast<std::uint32_t>(c)) != 0) {
        chosen = *face;
        found = true;
      }
    }
  }
  // Another style's face is better than a missing glyph.
  for (std::size_t i = 0; i < faces_.size() && !found; ++i) {
    if (faces_[i]->font.gid_for_char(static_cast<std::uint32_t>(c)) != 0) {
      chosen = i;
      found = true;
    }
  }
  // finish() relies on this: draw() notes the character as used in the face chosen here, and a
  // face loaded later must not change the answer, or the subset would lack the glyph.
  chosen_[key] = chosen;
  return chosen;
}

// A width of 1139 in a font of 2048 units gives 556.15, cut to 556. A glyph past the end of the
// width table counts as 0.
double ImportText::advance(std::size_t face, char32_t c) const {
  const TrueTypeFont& f = faces_[face]->font;
  const std::uint16_t gid = f.gid_for_char(static_cast<std::uint32_t>(c));
  const double w = gid < f.widths.size() ? f.widths[gid] : 0;
  // As the font's W array states it: thousandths of an em, truncated.
  return std::trunc(w * 1000.0 / (f.units_per_em == 0 ? 1000 : f.units_per_em));
}

double ImportText::width(std::string_view text, StandardFont font, double size) {
  double units = 0;
  for (char32_t c : shaped(text, font)) {
    const std::size_t face = face_for(c, font);
    if (face == kNoFace) {
      // Without any font program: the standard font's own widths.
      const Standard14Metrics* m = standard14_metrics(base_font_name(font));
      // Characters outside ASCII are taken to be as wide as a question mark; a font without
      // metrics counts 500 for each character.
      units += m != nullptr ? m->width_of(c < 0x80 ? static_cast<unsigned char>(c) : '?') : 500;
      continue;
    }
    units += advance(face, c);
  }
  return units / 1000.0 * size;
}

bool ImportText::has_glyph(char32_t c, StandardFont font) {
  const std::size_t face = face_for(c, font);
  return face != kNoFace && faces_[face]->font.gid_for_char(static_cast<std::uint32_t>(c)) != 0;
}

// Puts Arabic letters in joined forms where a face has the glyph, and else leaves the letters
// themselves; for a ligature that is both letters. Text without such letters comes back as
// decoded. Each form used is entered in stands_for_, which map_shaped_forms reads later.
std::u32string ImportText::shaped(std::string_view text, StandardFont font) {
  std::u32string chars = decode(text);
  if (!std::any_of(chars.begin(), chars.end(), [](char32_t c) { return arabic_forms(c) != nullptr; })) return chars;
  std::u32string out;
  for (const ShapedChar& s : shape_arabic(chars)) {
    // A face without the contextual form shows the letter itself.
    if (s.source.size() == 1 && s.shown == s.source.front()) {
      out.push_back(s.shown);
    } else if (has_glyph(s.shown, font)) {
      out.push_back(s.shown);
      stands_for_[s.shown] = s.source;
    } else {
      out += s.source;
    }
  }
  return out;
}

void ImportText::draw(std::size_t page_index, double x, double y, double size, const std::array<double, 3>& color,
                      StandardFont font, std::string_view text) {
  Draw d{page_index, x, y, size, color, font, shaped(text, font)};
  for (char32_t c : d.text) {
    const std::size_t face = face_for(c, font);
    if (face != kNoFace) faces_[face]->used.insert(c);
  }
  draws_.push_back(std::move(d));
}

// Rewrites a font's ToUnicode map so that 0xFE91 extracts as beh, 0x0628, and a lam-alef ligature
// as its two letters. A font without shaped forms keeps the map it has.
Result<void> ImportText::map_shaped_forms(Document& doc, ObjectId type0, const EmbeddedCidFont& font) const {
  std::map<std::uint16_t, std::u32string> texts;
  bool shaped_any = false;
  for (const auto& [c, cid] : font.cid_for_char) {
    if (cid == 0) continue;
    const auto it = stands_for_.find(static_cast<char32_t>(c));
    shaped_any = shaped_any || it != stands_for_.end();
    // The new map replaces the whole stream, so plain characters go in as well. The first
    // character listed for a glyph wins.
    texts.try_emplace(cid, it != stands_for_.end() ? it->second : std::u32string(1, static_cast<char32_t>(c)));
  }
  if (!shaped_any) return {};
  // Contextual forms extract as the letters they stand for.
  const Object* tounicode = doc.object(type0).dict_get("ToUnicode");
  if (tounicode == nullptr || !tounicode->as_reference()) return {};
  return replace_stream_data(doc, *tounicode->as_reference(), write_tounicode_cmap_texts(texts));
}

// Text drawn with embedded faces is gathered in one ContentWriter a page, in the order it was
// drawn, and appended to the page once at the end. The queue is then empty, but the faces stay. An
// error partway can leave the document changed in part.
Result<void> ImportText::finish(Document& doc) {
  const std::vector<ObjectId> pages = doc.page_ids();
  std::vector<std::optional<EmbeddedCidFont>> embedded(faces_.size());
  std::vector<std::optional<ObjectId>> font_ids(faces_.size());
  std::map<std::size_t, ContentWriter> content;
  std::map<std::size_t, std::set<std::size_t>> faces_on_page;

  for (const Draw& d : draws_) {
    if (d.page >= pages.size()) return std::unexpected(PdfError::page_index(d.page, pages.size()));
    if (primary(d.font) == kNoFace) {
      // No font program at all: the standard font, unembedded.
      TextBlockSpec spec;
      std::string utf8;
      for (char32_t c : d.text) append_utf8(utf8, c);
      spec.text = std::move(utf8);
      spec.font_size = d.size;
      spec.color = d.color;
      spec.font = d.font;
      spec.x = d.x;
      spec.y = d.y;
      PV_CHECK(doc.add_text_block(d.page, spec));
      continue;
    }
    // Right-to-left text is drawn in visual order; extractors read it back
    // by position into logical order.
    const std::u32string shown = has_right_to_left(d.text) ? visual_order(d.text) : d.text;
    ContentWriter& s = content[d.page];
    s.begin_text().fill_rgb(colour_part(d.color[0]), colour_part(d.color[1]), colour_part(d.color[2]));
    s.text_matrix(1, 0, 0, 1, d.x, d.y);
    std::size_t i = 0;
    // Splits the text where the face changes. Each shown piece moves the pen on by its widths, so
    // the next needs no position of its own.
    while (i < shown.size()) {
      const std::size_t face = face_for(shown[i], d.font);
      std::size_t j = i;
      while (j < shown.size() && face_for(shown[j], d.font) == face) ++j;
      // A face is embedded on its first use, with the characters gathered from all pages, so one
      // subset serves the whole document.
      if (!embedded[face]) {
        const std::u32string chars(faces_[face]->used.begin(), faces_[face]->used.end());
        PV_TRY(font, embed_subset_font(doc, faces_[face]->program, chars, d.page));
        const Object* resources = doc.object(pages[d.page]).dict_get("Resources");
        const Object* fonts = resources != nullptr ? doc.resolve(*resources).dict_get("Font") : nullptr;
        const Object* entry = fonts != nullptr ? doc.resolve(*fonts).dict_get(font.resource_name) : nullptr;
        if (entry == nullptr || !entry->as_reference())
          return std::unexpected(PdfError::invalid_structure("embedded font not registered"));
        font_ids[face] = *entry->as_reference();
        PV_CHECK(map_shaped_forms(doc, *font_ids[face], font));
        embedded[face] = std::move(font);
        faces_on_page[d.page].insert(face);
      }
      // insert() reports true only the first time a page meets this face, so the resource is added
      // once a page.
      if (faces_on_page[d.page].insert(face).second) {
        PV_CHECK(add_page_resource(doc, pages[d.page], "Font", embedded[face]->resource_name, *font_ids[face]));
      }
      // Two bytes a glyph, high byte first.
      std::string codes;
      for (std::size_t k = i; k < j; ++k) {
        const auto it = embedded[face]->cid_for_char.find(static_cast<std::uint32_t>(shown[k]));
        const std::uint16_t cid = it != embedded[face]->cid_for_char.end() ? it->second : 0;
        codes.push_back(static_cast<char>(cid >> 8));
        codes.push_back(static_cast<char>(cid & 0xFF));
      }
      s.font(embedded[face]->resource_name, d.size).show_hex(codes);
      i = j;
    }
    s.end_text();
  }
  draws_.clear();
  for (auto& [page, text] : content) {
    PV_CHECK(doc.append_page_content(pages[page].id, pages[page].gen, text.take_bytes()));
  }
  return {};
}

}  // namespace parvela::engine::convert
