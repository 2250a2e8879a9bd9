/*
 * Decodes the bytes of a shown string into a run and wraps that run in a Text item for the
 * painter. decode_shown_text picks the one-byte or the composite decoder by the font, and both
 * pass every code through append_code, which keeps the run's lists in step. push_text_item then
 * moves the run into an item and adds paint, matrices and font. It also changes the context:
 * clipping modes raise the text-clip flag, and the first item pushed inside an actual-text span
 * takes the pending replacement text.
 */
#include "engine/content/text_show.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "engine/fonts/encodings.h"
#include "engine/content/interpreter.h"

namespace parvela::engine {

namespace {

// Presentation-form ligatures stand for their letters in extracted text.
std::u32string_view ligature_letters(char32_t c) {
  switch (c) {
    case 0xFB00: return U"ff";
    case 0xFB01: return U"fi";
    case 0xFB02: return U"fl";
    case 0xFB03: return U"ffi";
    case 0xFB04: return U"ffl";
    case 0xFB05: return U"ft";
    case 0xFB06: return U"st";
    default: return {};
  }
}

// A composite font whose codes are CIDs with no registry behind them and
// no ToUnicode map.
bool identity_keyed(const FontInfo& font) {
  // A ToUnicode map that leaves a code out says nothing of it.
  if (!font.is_composite || !font.unicode_chars.empty() || !font.unicode_texts.empty()) return false;
  // Without CMap data decode_composite uses the code itself as the CID, so the font counts as
  // identity-keyed.
  if (!font.code_map.cid_maps) return true;
  return font.code_map.cid_maps->cmap.identity && !font.code_map.cid_maps->cid_to_unicode;
}

// Spreads one code's advance over the characters it stands for.
void append_code(DecodedRun& run, std::u32string_view chars, double advance, std::uint32_t code,
                 std::optional<std::uint16_t> glyph) {
  // The shares add up to the whole advance: "ffi" over 9 units gives 3 to each letter. With no
  // characters the advance would be lost, so both decoders pass at least one.
  const double share = advance / static_cast<double>(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    append_utf8(run.text, chars[i]);
    run.advances.push_back(share);
    // Only the first character carries the code and glyph, so a ligature glyph is recorded once
    // and not once per letter.
    run.codes.push_back(i == 0 ? code : kNoCode);
    run.glyph_ids.push_back(i == 0 && glyph ? *glyph : kNoCode);
  }
}

void decode_simple(const FontInfo& font, const TextState& ts, ByteSpan bytes, DecodedRun& run) {
  // Horizontal scaling is a percentage, so 100 leaves advances unchanged.
  const double scale = ts.horizontal_scaling / 100.0;
  // Type 3 glyph widths are in glyph space, which the font matrix maps to
  // text space; other fonts use thousandths.
  const double unit = font.is_type3 ? font.font_matrix[0] : 0.001;
  for (const std::uint8_t byte : bytes) {
    const std::uint32_t code = byte;
    std::u32string chars;
    // The first source that knows the code wins. An entry with empty text also ends the search
    // here and becomes U+FFFD further down.
    if (auto it = font.unicode_texts.find(code); it != font.unicode_texts.end()) {
      chars = it->second;
    } else if (auto c = font.unicode_chars.find(code); c != font.unicode_chars.end()) {
      chars.assign(1, c->second);
    } else if (auto u = font.unicode_for_code(code)) {
      chars.assign(1, *u);
    } else if (code >= 0x21 && code < 0x7F && font.font_program) {
      // Nothing names the glyph the embedded program draws: printable
      // ASCII codes are by far the likeliest to mean themselves.
      chars.assign(1, static_cast<char32_t>(code));
    } else {
      chars.assign(1, U'\uFFFD');
    }
    // Only a lone character is split into letters; a mapping to several characters is kept as it
    // stands.
    if (chars.size() == 1) {
      if (auto letters = ligature_letters(chars[0]); !letters.empty()) chars = letters;
    }
    // A code without text still moves the pen, so it needs one character to hold its advance.
    if (chars.empty()) chars.assign(1, U'\uFFFD');
    // Character spacing is added before scaling. A width of 500 thousandths at size 12 with
    // spacing 0.5 gives 6.5, and 3.25 at 50 percent scaling.
    double advance = (font.glyph_width(code) * unit * ts.font_size + ts.char_spacing) * scale;
    // The test is on the code and not on the character it maps to.
    if (code == 32) advance += ts.word_spacing * scale;
    append_code(run, chars, advance, code, font.glyph_for_code(code));
  }
}

void decode_composite(const FontInfo& font, const TextState& ts, ByteSpan bytes, DecodedRun& run) {
  // Without CMap data the string is read as two-byte codes, each its own CID.
  const CidMaps* cid = font.code_map.cid_maps ? &*font.code_map.cid_maps : nullptr;
  const std::vector<SplitCode> codes = cid ? cid->cmap.split_codes(bytes) : split_fixed_width_codes(bytes, 2);
  const bool vertical = cid && cid->cmap.vertical;
  for (const SplitCode& split : codes) {
    const std::uint32_t code = split.code;
    // A code mapped to several characters (a ligature, or a whole shaped
    // word in Arabic and Indic text) keeps all of them, as in simple fonts.
    const std::u32string chars = code_characters(font, code);
    const std::uint32_t cid_value = cid ? cid->cmap.cid_for_code(code) : code;
    // Word spacing applies to the one-byte code 32 only; a two-byte 0x0020 gets none.
    const double word = split.length == 1 && code == 32 ? ts.word_spacing : 0.0;
    double advance = 0;
    if (vertical) {
      auto it = font.vertical_metrics.find(cid_value);
      // A CID's own record holds the vertical advance first, while the default pair holds it
      // second. An advance of -1000 at size 12 moves by -12 before spacing, and horizontal scaling
      // plays no part.
      const double w1y = it != font.vertical_metrics.end() ? it->second[0] : font.default_vertical_metrics[1];
      advance = w1y / 1000.0 * ts.font_size + ts.char_spacing + word;
    } else {
      advance = (font.glyph_width(cid_value) / 1000.0 * ts.font_size + ts.char_spacing + word) *
                ts.horizontal_scaling / 100.0;
    }
    // Widths and vertical metrics are looked up by CID, but the glyph by the code.
    append_code(run, chars, advance, code, font.glyph_for_code(code));
  }
}

Rgba with_alpha(Rgba color, double alpha) {
  color.a *= alpha;
  return color;
}

}  // namespace

std::vector<SplitCode> split_fixed_width_codes(ByteSpan bytes, std::uint8_t width) {
  std::vector<SplitCode> out;
  // A zero width would keep the loop below from ever advancing.
  if (width == 0) return out;
  out.reserve(bytes.size() / width + 1);
  // With width 2 the bytes 00 41 00 42 43 give 0x0041 and 0x0042 of length 2, then 0x43 of length
  // 1.
  for (std::size_t i = 0; i < bytes.size(); i += width) {
    const std::size_t n = std::min<std::size_t>(width, bytes.size() - i);
    std::uint32_t code = 0;
    for (std::size_t k = 0; k < n; ++k) code = (code << 8) | bytes[i + k];
    out.push_back({code, static_cast<std::uint8_t>(n)});
  }
  return out;
}

std::u32string code_characters(const FontInfo& font, std::uint32_t code) {
  // U+FFFD stays unless a source below answers, so the result is never empty. For an
  // identity-keyed font that names nothing, code 0x41 becomes "A", while the control code 0x85
  // stays U+FFFD.
  std::u32string chars(1, U'\uFFFD');
  if (auto t = font.unicode_texts.find(code); t != font.unicode_texts.end() && !t->second.empty()) {
    chars = t->second;
  } else if (auto c = font.unicode_chars.find(code); c != font.unicode_chars.end()) {
    chars.assign(1, c->second);
  } else if (auto u = font.unicode_for_code(code)) {
    chars.assign(1, *u);
  } else if (identity_keyed(font) && is_unicode_scalar(code) && code >= 0x20 && (code < 0x7F || code > 0x9F)) {
    // Nothing names the text of an Identity-keyed code: the code's own
    // value is the only guess left, and often right for fonts whose
    // producer numbered the glyphs by Unicode.
    chars.assign(1, static_cast<char32_t>(code));
  }
  if (chars.size() == 1) {
    if (auto letters = ligature_letters(chars[0]); !letters.empty()) chars = letters;
  }
  return chars;
}

DecodedRun decode_shown_text(const FontInfo& font, const TextState& text, ByteSpan bytes) {
  DecodedRun run;
  if (font.is_composite) {
    decode_composite(font, text, bytes, run);
  } else {
    decode_simple(font, text, bytes, run);
  }
  return run;
}

std::string type3_substitute_font(const FontInfo& font) {
  static constexpr std::string_view kNames[3][4] = {
      {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"},
      {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"},
      {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"},
  };
  const std::uint32_t style = classify_font_style(font);
  // Fixed pitch is tested first, so a font that is both fixed-pitch and serif becomes Courier.
  const std::size_t family = (style & kStyleFixedPitch) ? 0 : (style & kStyleSerif) ? 1 : 2;
  // Bold adds 1 and italic adds 2, matching the column order: a bold italic serif font lands on
  // [1][3], Times-BoldItalic.
  const std::size_t variant = ((style & kStyleBold) ? 1 : 0) + ((style & kStyleItalic) ? 2 : 0);
  return std::string(kNames[family][variant]);
}

void push_text_item(InterpreterContext& context, std::vector<ContentItem>& items, DecodedRun run,
                    const GraphicsState& graphics, const TextState& text, const FontInfo& font) {
  const std::int32_t mode = text.render_mode;
  const bool stroke_paint = mode == 1 || mode == 5;
  const Rgba paint = stroke_paint ? with_alpha(graphics.stroke_color, graphics.stroke_alpha)
                                  : with_alpha(graphics.fill_color, graphics.fill_alpha);
  // Mode 3 and the clipping modes are kept however transparent the paint is, because their text
  // still matters. This return comes before the pending actual text is taken, so a dropped run
  // leaves it for the next item.
  if (mode <= 2 && paint.a < 0.01) return;
  if (mode > 3) context.text_clip = true;

  ContentItem::Text item;
  item.text = std::move(run.text);
  item.font_name = text.font_name;
  if (font.is_type3) {
    item.base_font = type3_substitute_font(font);
  } else {
    item.base_font = font.base_font.empty() ? std::string("Helvetica") : font.base_font;
  }
  item.advances = std::move(run.advances);
  item.codes = std::move(run.codes);
  item.glyph_ids = std::move(run.glyph_ids);
  item.stroke = stroke_params_of(graphics);
  item.font_size = text.font_size;
  item.fill_color = paint;
  item.ctm = graphics.ctm;
  item.text_matrix = text.text_matrix;
  // Rise shifts the origin along the text matrix's second axis, in the item's copy only. With a
  // matrix that scales by 2, a rise of 5 moves the origin up by 10.
  if (std::abs(text.rise) > 1e-9) {
    item.text_matrix[4] += text.rise * text.text_matrix[2];
    item.text_matrix[5] += text.rise * text.text_matrix[3];
  }
  item.stroke_color = with_alpha(graphics.stroke_color, graphics.stroke_alpha);
  item.render_mode = mode;
  item.composite = font.is_composite;
  item.has_glyph_map =
      !font.is_type3 && (font.code_map.cid_maps.has_value() || !font.code_map.code_to_glyph.empty());
  item.type3 = font.is_type3;
  // The first item of the span takes the replacement text; later ones are only marked as inside
  // it, so the text is not repeated.
  if (context.actual_text_depth > 0) {
    item.in_actual_text = true;
    item.actual_text = std::move(context.pending_actual_text);
    context.pending_actual_text.reset();
  }
  item.vertical = font.vertical();
  item.horizontal_scaling = text.horizontal_scaling;
  item.char_spacing = text.char_spacing;
  // The record "Tf" selected is the one the context holds under the name.
  if (auto it = context.fonts.find(text.font_name); it != context.fonts.end() && it->second.get() == &font) {
    // The address must match: if the name now holds another font, the item gets no record instead
    // of a wrong one.
    item.font = it->second;
  }
  items.push_back({std::move(item)});
}

}  // namespace parvela::engine
