/*
 * Draws the normal appearance of form field widgets and stores it under /AP.
 * build_widget_appearance sorts by field type: check boxes and radio buttons go to build_button,
 * while text and choice fields go to text_widget_appearance when Helvetica has the characters and
 * to unicode_text_appearance, which embeds part of an installed font, when it does not. Whatever
 * is drawn takes its colours, border and font size from read_widget_look. New streams are added to
 * the document first, and the widget is looked up again afterwards to be pointed at them.
 */
#include "engine/annotations/field_appearance.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "engine/annotations/forms.h"
#include "engine/appearance/drawing.h"
#include "engine/content/cid_embed.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/fonts/text_string.h"
#include "engine/fonts/truetype.h"
#include "engine/syntax/strings.h"
#include "engine/text/text_codecs.h"
#include "engine/text/text_font_encoding.h"
#include "engine/text/text_measure.h"
#include "engine/text_edit/text_edit_fonts.h"

namespace parvela::engine::annotations {

namespace {

using appearance::append_line;
using appearance::spaced_writer;

// A single component, so colour() writes it as grey. Button marks fall back to it when the look
// has no usable text colour.
const std::vector<double> kBlack{0};

// Positions 13 and 14 of the field flags, counted from 1 as the PDF standard does. The multi-line
// one is heeded for "Tx" fields only.
constexpr std::uint32_t kFieldFlagMultiline = 0x1000;
constexpr std::uint32_t kFieldFlagPassword = 0x2000;
// The smallest text an automatically sized field is given.
constexpr double kMinAutoFontSize = 4;
// The largest, as other viewers do for one-line fields sized to their box.
constexpr double kMaxAutoFontSize = 12;

// Reads a colour array, following references to the array and to its items. One item that is no
// finite number empties the result, so a damaged colour counts as absent and is not mistaken for
// one with fewer components.
std::vector<double> numbers_of(const Document& doc, const Object* value) {
  std::vector<double> out;
  const Array* items = value != nullptr ? doc.resolve(*value).as_array() : nullptr;
  if (items == nullptr) return out;
  for (const Object& item : *items) {
    auto n = doc.resolve(item).as_number();
    if (!n || !std::isfinite(*n)) return {};
    out.push_back(std::clamp(*n, 0.0, 1.0));
  }
  return out;
}

// The number of components stands for the colour space: grey, RGB or CMYK. An empty array fails
// the test, and the drawing code then leaves out that background or border.
bool is_colour(const std::vector<double>& c) { return c.size() == 1 || c.size() == 3 || c.size() == 4; }

// Sets a grey, RGB or CMYK colour for filling or stroking.
ContentWriter& colour(ContentWriter& out, const std::vector<double>& c, bool stroke) {
  // Operands go before their operator. A length other than 1 or 4 is written as RGB, so callers
  // test is_colour first.
  out.numbers(c);
  if (c.size() == 1) return out.op(stroke ? "G" : "g");
  if (c.size() == 4) return out.op(stroke ? "K" : "k");
  return out.op(stroke ? "RG" : "rg");
}

// CMYK is converted by simple multiplication: {0, 1, 1, 0.5} gives red 1 * 0.5 = 0.5 and no green
// or blue. An unusable colour becomes black.
std::array<double, 3> as_rgb(const std::vector<double>& c) {
  if (c.size() == 1) return {c[0], c[0], c[0]};
  if (c.size() == 3) return {c[0], c[1], c[2]};
  if (c.size() == 4) return {(1 - c[0]) * (1 - c[3]), (1 - c[1]) * (1 - c[3]), (1 - c[2]) * (1 - c[3])};
  return {0, 0, 0};
}

std::optional<double> number_token(std::string_view token) {
  // std::from_chars refuses a leading plus sign, which PDF numbers may carry.
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  // The whole token must be a number: "0.5x" is refused, not read as 0.5.
  if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The colour the last "g", "rg" or "k" of a /DA string sets.
std::optional<std::vector<double>> da_colour(std::string_view da) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  while (pos < da.size()) {
    while (pos < da.size() && is_pdf_whitespace(da[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < da.size() && !is_pdf_whitespace(da[pos])) ++pos;
    if (pos > start) tokens.push_back(da.substr(start, pos - start));
  }
  std::optional<std::vector<double>> found;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::size_t n = tokens[i] == "g" ? 1 : tokens[i] == "rg" ? 3 : tokens[i] == "k" ? 4 : 0;
    // The operands stand just before the operator; with fewer than n tokens there, i - n below
    // would wrap.
    if (n == 0 || i < n) continue;
    std::vector<double> c;
    for (std::size_t k = i - n; k < i; ++k) {
      auto v = number_token(tokens[k]);
      if (!v) break;
      c.push_back(std::clamp(*v, 0.0, 1.0));
    }
    // A later operator replaces an earlier one: "0 0 1 rg /Helv 12 Tf 0 g" ends as {0}. When an
    // operand is no number the count falls short and the colour found before stands.
    if (c.size() == n) found = std::move(c);
  }
  return found;
}

const Dictionary* parent_dict(const Document& doc, const Dictionary& d) {
  const Object* p = d.get("Parent");
  return p != nullptr ? doc.resolve(*p).dict_of() : nullptr;
}

const Dictionary* form_dict(const Document& doc) {
  const Dictionary* catalog = doc.object(doc.root).dict_of();
  const Object* form = catalog != nullptr ? catalog->get("AcroForm") : nullptr;
  return form != nullptr ? doc.resolve(*form).dict_of() : nullptr;
}

// The /DA that applies: the widget's, its field's, or the form's.
std::optional<std::string> da_of(const Document& doc, const Dictionary& widget) {
  // The nearest /DA wins. One that does not resolve to a string is passed over and the search goes
  // on outwards.
  for (const Dictionary* d : {&widget, parent_dict(doc, widget), form_dict(doc)}) {
    if (d == nullptr || d->get("DA") == nullptr) continue;
    if (const std::string* s = doc.resolve(*d->get("DA")).as_string()) return *s;
  }
  return std::nullopt;
}

Stream form_stream(double w, double h, Dictionary resources, ContentWriter& data) {
  Stream s;
  s.dict.set("Type", Object::name("XObject"));
  s.dict.set("Subtype", Object::name("Form"));
  // The box starts at 0 0, so the drawing functions work in coordinates of the widget, not of the
  // page.
  s.dict.set("BBox", Object::array({Object::integer(0), Object::integer(0), Object::real(w), Object::real(h)}));
  if (!resources.empty()) s.dict.set("Resources", Object::dictionary(std::move(resources)));
  s.data = data.take_bytes();
  return s;
}

// The name has to match the one the content selects its font by: "Helv" for text and "ZaDb" for
// button marks.
Dictionary font_resources(std::string_view name, StandardFont font) {
  Dictionary fonts;
  fonts.set(std::string(name), Object::dictionary(content::standard_font_dict(font)));
  Dictionary resources;
  resources.set("Font", Object::dictionary(std::move(fonts)));
  return resources;
}

// Background and border of a rectangular widget.
ContentWriter& box_ops(ContentWriter& out, double w, double h, const WidgetLook& look) {
  if (is_colour(look.background)) {
    colour(out, look.background, false);
    append_line(out, spaced_writer().rect(0, 0, w, h).fill());
  }
  const double bw = look.border_width;
  if (is_colour(look.border) && bw > 0) {
    colour(out, look.border, true).line_width(bw);
    // A stroke lies half on each side of its path, so the path is moved in by half the width. A
    // border of 2 on a box 100 wide runs from 1 to 99 and its ink covers 0 to 100.
    append_line(out, spaced_writer().rect(bw / 2, bw / 2, std::max(0.0, w - bw), std::max(0.0, h - bw)).stroke());
  }
  // The colours and the line width are still set here; callers put save and restore around the
  // call so they do not reach the text or mark.
  return out;
}

// A circle of radius r around (cx, cy) as four Bezier quarters, closed.
ContentWriter& circle_path(ContentWriter& out, double cx, double cy, double r) {
  // 0.5523 is the usual control point distance, as a share of the radius, at which a Bezier curve
  // closely follows a quarter circle.
  return appearance::ellipse(out, cx, cy, r, r, 0.5523).close_path();
}

// The state names a button widget's normal appearance offers besides Off,
// each drawn by a stream; none when the appearance is missing or broken.
std::vector<std::string> drawn_on_states(const Document& doc, const Dictionary& widget) {
  std::vector<std::string> out;
  const Object* ap = widget.get("AP");
  const Dictionary* apd = ap != nullptr ? doc.resolve(*ap).dict_of() : nullptr;
  const Object* n = apd != nullptr ? apd->get("N") : nullptr;
  const Dictionary* states = n != nullptr ? doc.resolve(*n).as_dictionary() : nullptr;
  if (states == nullptr) return out;
  for (const auto& [key, value] : *states) {
    // One state without a stream, Off included, empties the list, so build_button draws both
    // states anew instead of keeping a half-broken pair.
    if (doc.resolve(value).as_stream() == nullptr) return {};
    if (key != "Off") out.push_back(key.str());
  }
  return out;
}

// Characters that are no text to draw: C0 and C1 controls other than the
// line breaks and the tab, and DEL.
bool is_control(char32_t c) {
  if (c == '\n' || c == '\r' || c == '\t') return false;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::string shown_text(const FormField& field) {
  std::string text;
  const std::string value = field.value.value_or("");
  for (std::size_t pos = 0; pos < value.size();) {
    const std::size_t start = pos;
    // The bytes of a kept character are copied as they stand; read_utf8_char has already moved pos
    // past them.
    if (!is_control(read_utf8_char(value, pos))) text.append(value, start, pos - start);
  }
  // Masked by characters, not bytes: "é1" takes three bytes in UTF-8 but shows two asterisks. The
  // mask is plain ASCII, so a password is drawn in Helvetica whatever it holds.
  if ((field.flags & kFieldFlagPassword) != 0) {
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < text.size();) {
      read_utf8_char(text, pos);
      ++chars;
    }
    text.assign(chars, '*');
  }
  return text;
}

// Keeps an appearance whose states are all drawn and at most fills in /AS; otherwise it draws an
// on and an Off stream and replaces /AP. The caller has checked that the object is a dictionary,
// which the dereference below relies on.
Result<void> build_button(Document& doc, const FormField& field, double w, double h) {
  const Dictionary& widget = *doc.object(field.object_id).dict_of();
  std::vector<std::string> states = drawn_on_states(doc, widget);
  const bool radio = (field.flags & kFieldFlagRadio) != 0;
  std::string on = !states.empty() ? states.front() : std::string();
  if (on.empty()) {
    // A broken appearance may still name the on state in its keys.
    if (const Object* ap = widget.get("AP")) {
      const Dictionary* apd = doc.resolve(*ap).dict_of();
      const Object* n = apd != nullptr ? apd->get("N") : nullptr;
      if (const Dictionary* names = n != nullptr ? doc.resolve(*n).as_dictionary() : nullptr) {
        for (const auto& [key, value] : *names) {
          if (key != "Off") on = key;
        }
      }
    }
  }
  // The on state keeps the name the widget already uses, since /AS selects a state by name.
  // Without one the field's value gives it: "A" names the state "A" and turns it on, while "Off"
  // or no value gives "Yes", turned off.
  if (on.empty()) on = field.value && !field.value->empty() && *field.value != "Off" ? *field.value : "Yes";
  const bool is_on = field.value && *field.value == on;
  Dictionary* target = doc.objects[field.object_id].dict_of_mut();
  if (states.empty()) {
    ButtonAppearances drawn = button_appearances(w, h, read_widget_look(doc, widget), radio);
    PV_TRY(on_id, content::add_object(doc, Object::stream(std::move(drawn.on.dict), drawn.on.data.copy())));
    PV_TRY(off_id, content::add_object(doc, Object::stream(std::move(drawn.off.dict), drawn.off.data.copy())));
    Dictionary names;
    names.set(on, Object::reference(on_id));
    names.set("Off", Object::reference(off_id));
    Dictionary ap;
    ap.set("N", Object::dictionary(std::move(names)));
    // Fetched again because adding the two streams changes the document's objects, and the earlier
    // pointer need not survive that.
    target = doc.objects[field.object_id].dict_of_mut();
    target->set("AP", Object::dictionary(std::move(ap)));
    target->set("AS", Object::name(is_on ? on : "Off"));
  } else if (target->get("AS") == nullptr || target->get("AS")->as_name() == nullptr) {
    // An /AS that is already a name is left as it is.
    target->set("AS", Object::name(is_on ? on : "Off"));
  }
  return {};
}

// ---- Values Helvetica cannot show --------------------------------------

// Whether Helvetica with WinAnsi codes has every character of the text
// (line breaks and tabs are laid out, not drawn).
bool helvetica_shows(std::string_view text) {
  // Decides between the two ways of drawing text. Empty text passes, so an empty field needs no
  // installed font.
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = read_utf8_char(text, pos);
    if (c != '\n' && c != '\r' && c != '\t' && !win_ansi_code(c)) return false;
  }
  return true;
}

// The /BaseFont of the form's /DR font that the widget's /DA selects, so
// that the installed font chosen for it is of the same style.
std::optional<std::string> da_base_font(const Document& doc, const Dictionary& widget) {
  const auto da = da_of(doc, widget);
  if (!da) return std::nullopt;
  const std::size_t tf = da->rfind("Tf");
  // The last Tf counts, and the name is read from the last slash before it: "/Helv 12 Tf 0 g"
  // gives "Helv".
  const std::size_t slash = tf == std::string::npos ? std::string::npos : da->rfind('/', tf);
  if (slash == std::string::npos) return std::nullopt;
  std::size_t end = slash + 1;
  while (end < tf && !is_pdf_whitespace((*da)[end])) ++end;
  const std::string name = da->substr(slash + 1, end - slash - 1);
  // Follows AcroForm, DR, Font and the name in turn. A break anywhere in that chain gives no base
  // name, and the installed font is then asked for without one.
  const Dictionary* form = form_dict(doc);
  const Object* dr = form != nullptr ? form->get("DR") : nullptr;
  const Object* fonts = dr != nullptr ? doc.resolve(*dr).dict_get("Font") : nullptr;
  const Object* font = fonts != nullptr ? doc.resolve(*fonts).dict_get(name) : nullptr;
  const auto base = font != nullptr ? doc.resolve(*font).dict_get_name("BaseFont") : std::nullopt;
  if (!base) return std::nullopt;
  return std::string(*base);
}

// The characters a refusal looks up one by one: each look-up reads font
// files, so a long value is searched in part.
constexpr std::size_t kMaxCharsSearched = 16;

// The characters of `text` that no installed font has, each once; when
// every one of them is in some font but no font has them all, every
// character Helvetica lacks.
std::string unshowable_chars(const text_edit::EditServices* fonts, std::optional<std::string_view> base,
                             std::string_view text) {
  std::u32string missing;
  std::u32string lacking;
  for (char32_t c : utf8_to_u32(text)) {
    // Skips what Helvetica can draw and what was already seen, so the limit below counts distinct
    // characters.
    if (c == '\n' || c == '\r' || c == '\t' || win_ansi_code(c) || lacking.find(c) != std::u32string::npos) continue;
    if (lacking.size() == kMaxCharsSearched) break;
    lacking.push_back(c);
    const std::u32string one(1, c);
    // Asks for a font with this one character alone. Without a font service each lacking character
    // counts as missing.
    if (fonts == nullptr || !fonts->unicode_font || !fonts->unicode_font(base, one)) missing.push_back(c);
  }
  return u32_to_utf8(missing.empty() ? lacking : missing);
}

// One line of the value: its characters and its width in em.
struct LaidLine {
  std::u32string chars;
  double em = 0;
};

// Font units become em: a width of 1024 at 2048 units per em is 0.5. A tab is measured as a space,
// which is also how show_cid_line looks it up, and a glyph without a width entry counts as 0.
double char_em(const TrueTypeFont& font, char32_t c) {
  if (c == '\t') c = ' ';
  const std::uint16_t gid = font.gid_for_char(static_cast<std::uint32_t>(c));
  const double w = gid < font.widths.size() ? font.widths[gid] : 0;
  return font.units_per_em > 0 ? w / font.units_per_em : 0;
}

double text_em(const TrueTypeFont& font, std::u32string_view text) {
  double em = 0;
  for (char32_t c : text) em += char_em(font, c);
  return em;
}

// The value in lines: one line, or for a multi-line field its lines broken
// at white space (inside a word, such as a run of CJK text, when there is
// none) to fit `max_em`.
std::vector<LaidLine> lay_out(const TrueTypeFont& font, std::u32string_view text, bool multiline, double max_em) {
  std::vector<LaidLine> out;
  std::u32string paragraph;
  const auto flush = [&] {
    LaidLine line;
    std::size_t last_space = std::u32string::npos;
    for (char32_t c : paragraph) {
      const double w = char_em(font, c);
      // A line must hold something before it can break, so a character wider than the limit is
      // still placed. White space does not cause a break and may hang over the edge.
      if (multiline && max_em > 0 && !line.chars.empty() && line.em + w > max_em && !is_unicode_white_space(c)) {
        LaidLine next;
        // With 0.5 em per character and a limit of 2 em, "ab cd" overflows at "d": the line is cut
        // to "ab", "c" is carried over and "d" joins it. The space at the break goes to neither
        // line.
        if (last_space != std::u32string::npos) {
          next.chars = line.chars.substr(last_space + 1);
          line.chars.resize(last_space);
        }
        line.em = text_em(font, line.chars);
        next.em = text_em(font, next.chars);
        out.push_back(std::move(line));
        line = std::move(next);
        // The index belonged to the line just stored and means nothing in the new one.
        last_space = std::u32string::npos;
      }
      if (is_unicode_white_space(c)) last_space = line.chars.size();
      line.chars.push_back(c);
      line.em += w;
    }
    out.push_back(std::move(line));
    paragraph.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c != '\n' && c != '\r') {
      paragraph.push_back(c);
      continue;
    }
    if (!multiline) {
      // A one-line field shows a break as a space, and CR LF as one space, not two.
      paragraph.push_back(' ');
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    // An empty paragraph is stored too, so blank lines in the value keep their height.
    flush();
  }
  // Runs even for empty text, so the result has at least one line; the automatic font size takes
  // front() without a test.
  flush();
  return out;
}

// Writes one line in the embedded font: two-byte codes, and a move of
// a quarter em for white space the font has no glyph for.
void show_cid_line(ContentWriter& out, const LaidLine& line, const EmbeddedCidFont& embedded) {
  std::vector<TextArrayPiece> pieces;
  std::string codes;
  std::string run;
  bool moved = false;
  for (char32_t c : line.chars) {
    const auto it = embedded.cid_for_char.find(static_cast<std::uint32_t>(c == '\t' ? U' ' : c));
    // CID 0 is the missing glyph, so a character absent from the map and one mapped to 0 are
    // treated alike.
    const std::uint16_t cid = it != embedded.cid_for_char.end() ? it->second : 0;
    if (cid == 0 && is_unicode_white_space(c)) {
      if (!run.empty()) pieces.emplace_back(std::exchange(run, {}));
      // Numbers in a text array are thousandths of an em taken away from the position, so -250
      // moves a quarter em to the right.
      pieces.emplace_back(-250.0);
      moved = true;
      continue;
    }
    // High byte first: CID 0x0123 is written as 01 23.
    for (char byte : {static_cast<char>(cid >> 8), static_cast<char>(cid & 0xFF)}) {
      run.push_back(byte);
      codes.push_back(byte);
    }
  }
  // A line without such moves goes out as one string; codes has gathered the same bytes as run for
  // this case.
  if (!moved) {
    out.show_hex(codes);
    return;
  }
  if (!run.empty()) pieces.emplace_back(std::move(run));
  out.show_array(pieces, true);
}

// Where text starts in a widget: after the border and a 2-point gap; a
// single line centred by its capitals (about 0.72 em high in Helvetica and
// the faces chosen for it), further lines from the top.
std::array<double, 2> text_origin(double h, double bw, double size, bool multiline) {
  // The first baseline lies 0.8 em below the top gap: height 100, border 1 and size 10 give 100 -
  // 1 - 2 - 8 = 89.
  if (multiline) return {bw + 2, h - bw - 2 - 0.8 * size};
  // Height 20 and size 10 give (20 - 7.2) / 2 = 6.4. Text taller than the box starts at 0, not
  // below it.
  return {bw + 2, std::max(0.0, (h - 0.72 * size) / 2)};
}

// The content of a widget showing `lines` in the embedded font.
Bytes cid_text_content(double w, double h, const WidgetLook& look, const std::vector<LaidLine>& lines, double size,
                       bool multiline, const EmbeddedCidFont& embedded) {
  const double bw = is_colour(look.border) ? look.border_width : 0;
  const std::array<double, 3> rgb = as_rgb(look.text_color);
  const auto [x, y] = text_origin(h, bw, size, multiline);
  ContentWriter data;
  // The box is drawn ahead of the marked "Tx" part, which holds just the text, and outside the
  // clip set for it.
  box_ops(data.save(), w, h, look).restore();
  data.begin_marked("Tx").save();
  append_line(data, spaced_writer()
                        .rect(bw + 1, bw + 1, std::max(0.0, w - 2 * bw - 2), std::max(0.0, h - 2 * bw - 2))
                        .clip()
                        .end_path());
  data.save().fill_rgb(rgb[0], rgb[1], rgb[2]).begin_text();
  // The leading has to be set before next_line, which moves down by it.
  data.font(embedded.resource_name, size).leading(1.2 * size).text_move(x, y);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) data.next_line();
    show_cid_line(data, lines[i], embedded);
  }
  data.end_text().restore();
  data.restore().end_marked();
  return data.take_bytes();
}

// The appearance of a text or choice widget whose value needs an
// installed font: laid out as text_widget_appearance lays out Helvetica,
// with the font's own widths. The font goes into the stream's resources.
Result<ObjectId> unicode_text_appearance(Document& doc, const text_edit::EditServices* fonts, const FormField& field,
                                         double w, double h, const WidgetLook& look, std::string_view text,
                                         bool multiline) {
  const Dictionary& widget = *doc.object(field.object_id).dict_of();
  const std::optional<std::string> base = da_base_font(doc, widget);
  // Only a view into base, which therefore has to live as long as the view is used.
  const std::optional<std::string_view> base_view = base ? std::optional<std::string_view>(*base) : std::nullopt;
  const std::u32string chars = utf8_to_u32(text);
  std::optional<Bytes> program;
  if (fonts != nullptr && fonts->unicode_font) program = fonts->unicode_font(base_view, chars);
  std::optional<TrueTypeFont> parsed;
  if (program) {
    // A font program that cannot be parsed is treated like no font at all and ends in the refusal
    // below.
    if (auto font = parse_truetype(*program)) parsed = std::move(*font);
  }
  if (!parsed) {
    return std::unexpected(PdfError::unsupported(fmt::format("No installed font can show \"{}\" in field '{}'",
                                                             unshowable_chars(fonts, base_view, text), field.name)));
  }
  const double bw = is_colour(look.border) ? look.border_width : 0;
  const double inner_w = std::max(0.0, w - 2 * bw - 4);
  double size = look.font_size;
  // A size of 0 asks for automatic sizing, and a negative or non-finite one is treated the same.
  if (!(size > 0) || !std::isfinite(size)) {
    // Height 15 with a border of 1 gives 13 * 0.7 = 9.1; height 20 would give 12.6 and is held at
    // 12.
    size = std::clamp((h - 2 * bw) * 0.7, kMinAutoFontSize, kMaxAutoFontSize);
    // Sized to the box: a long value shrinks to fit its width as well.
    const double em = lay_out(*parsed, chars, false, 0).front().em;
    // With 100 points inside, a text 20 em long at size 12 needs 240 and shrinks to 5. At 50 em
    // the result would be 2, so the minimum of 4 is used and the clip cuts off the rest.
    if (!multiline && em > 0 && em * size > inner_w) size = std::max(kMinAutoFontSize, inner_w / em);
  }
  // The limit is in em, like the widths: 96 points at size 12 hold 8 em. When no width is left it
  // is 0, which lay_out takes as no limit.
  const std::vector<LaidLine> lines = lay_out(*parsed, chars, multiline, inner_w / size);

  // The stream is made first: the font is entered in its resources.
  ContentWriter empty;
  Stream ap = form_stream(w, h, {}, empty);
  PV_TRY(ap_id, content::add_object(doc, Object::stream(std::move(ap.dict), ap.data.copy())));
  PV_TRY(embedded, embed_subset_font(doc, *program, chars, field.page_index.value_or(0), ap_id));
  // The content needs the CIDs that embedding gives out, and embedding needs the stream's id, so
  // the real content replaces the empty one last.
  PV_CHECK(doc.set_stream_data(ap_id.id, ap_id.gen, cid_text_content(w, h, look, lines, size, multiline, embedded)));
  return ap_id;
}

}  // namespace

WidgetLook read_widget_look(const Document& doc, const Dictionary& widget) {
  WidgetLook look;
  if (const Object* mk = widget.get("MK")) {
    if (const Dictionary* m = doc.resolve(*mk).dict_of()) {
      look.border = numbers_of(doc, m->get("BC"));
      look.background = numbers_of(doc, m->get("BG"));
      if (const Object* ca = m->get("CA")) {
        // Kept as the raw bytes of the string, since button_appearances shows it as character
        // codes of the mark font.
        if (const std::string* s = doc.resolve(*ca).as_string()) look.caption = *s;
      }
    }
  }
  std::optional<double> width;
  if (const Object* bs = widget.get("BS")) {
    if (const Dictionary* b = doc.resolve(*bs).dict_of(); b != nullptr && b->get("W") != nullptr) {
      width = doc.resolve(*b->get("W")).as_number();
    }
  }
  // /Border is asked only when /BS gave no number. Its third item is the width, so [0 0 2] means
  // 2.
  if (!width && widget.get("Border") != nullptr) {
    const Array* border = doc.resolve(*widget.get("Border")).as_array();
    if (border != nullptr && border->size() >= 3) width = doc.resolve((*border)[2]).as_number();
  }
  // Without a finite width the default of WidgetLook stays. The cap of 12 keeps a huge value from
  // filling the widget.
  if (width && std::isfinite(*width)) look.border_width = std::clamp(*width, 0.0, 12.0);
  if (auto da = da_of(doc, widget)) {
    // No size in the /DA becomes 0, which the text and button code take as automatic.
    look.font_size = da_font_size(*da).value_or(0);
    if (auto c = da_colour(*da)) look.text_color = std::move(*c);
  }
  return look;
}

Stream text_widget_appearance(double w, double h, const WidgetLook& look, std::string_view text, bool multiline) {
  // A negative or non-finite size becomes 0 here, so no such number reaches the /BBox or the
  // operators.
  if (!std::isfinite(w) || w < 0) w = 0;
  if (!std::isfinite(h) || h < 0) h = 0;
  const double bw = is_colour(look.border) ? look.border_width : 0;
  const double inner_w = std::max(0.0, w - 2 * bw - 4);
  std::string line(text);
  if (!multiline) {
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
  }
  double size = look.font_size;
  if (!(size > 0) || !std::isfinite(size)) {
    size = std::clamp((h - 2 * bw) * 0.7, kMinAutoFontSize, kMaxAutoFontSize);
    // Sized to the box: a long value shrinks to fit its width as well.
    const double em = measure_text_width("Helvetica", 1, line, {}, std::nullopt);
    if (!multiline && em > 0 && em * size > inner_w) size = std::max(kMinAutoFontSize, inner_w / em);
  }
  TextBlockSpec spec;
  spec.text = line;
  spec.font_size = size;
  spec.color = as_rgb(look.text_color);
  const auto [x, y] = text_origin(h, bw, size, multiline);
  spec.x = x;
  spec.y = y;
  // Only a multi-line text gets a width to wrap at; a single line runs on and is cut by the clip.
  if (multiline) spec.max_width = inner_w;
  ContentWriter data;
  box_ops(data.save(), w, h, look).restore();
  // An empty value leaves just the background and border.
  if (!line.empty()) {
    data.begin_marked("Tx").save();
    append_line(data, spaced_writer()
                          .rect(bw + 1, bw + 1, std::max(0.0, w - 2 * bw - 2), std::max(0.0, h - 2 * bw - 2))
                          .clip()
                          .end_path());
    data.raw(content::text_block_operators(spec, "Helv"));
    data.restore().end_marked();
  }
  return form_stream(w, h, font_resources("Helv", StandardFont::Helvetica), data);
}

ButtonAppearances button_appearances(double w, double h, const WidgetLook& look, bool radio) {
  if (!std::isfinite(w) || w < 0) w = 0;
  if (!std::isfinite(h) || h < 0) h = 0;
  const double bw = is_colour(look.border) ? look.border_width : 0;
  const std::vector<double>& mark_colour = is_colour(look.text_color) ? look.text_color : kBlack;
  ButtonAppearances out;
  if (radio) {
    // Half the border comes off the radius so the stroked ring stays inside: 20 by 20 with a
    // border of 2 gives 10 - 1 = 9, and the dot below gets (9 - 2) * 0.5 = 3.5.
    const double cx = w / 2, cy = h / 2, r = std::max(0.0, std::min(w, h) / 2 - bw / 2);
    const auto frame = [&](ContentWriter& d) -> ContentWriter& {
      if (is_colour(look.background)) circle_path(colour(d, look.background, false), cx, cy, r).fill();
      // bw is above 0 only when the border has a usable colour, so this test covers both.
      if (bw > 0) circle_path(colour(d, look.border, true).line_width(bw), cx, cy, r).stroke();
      return d;
    };
    ContentWriter on;
    frame(on.save());
    circle_path(colour(on, mark_colour, false), cx, cy, std::max(0.0, (r - bw) * 0.5)).fill().restore();
    ContentWriter off;
    frame(off.save()).restore();
    out.on = form_stream(w, h, {}, on);
    out.off = form_stream(w, h, {}, off);
    return out;
  }
  // In ZapfDingbats the code "4" is a check mark.
  const std::string mark = look.caption.empty() ? std::string("4") : look.caption;
  // Sized by the shorter side: 20 by 20 with a border of 1 gives 18 * 0.8 = 14.4. The next step
  // keeps at least 1 for tiny boxes, where the result could be zero or negative.
  double size = look.font_size > 0 ? look.font_size : (std::min(w, h) - 2 * bw) * 0.8;
  size = std::max(1.0, size);
  ContentWriter on;
  box_ops(on.save(), w, h, look).restore().save();
  colour(on, mark_colour, false).begin_text().font("ZaDb", size);
  // ZapfDingbats marks are about 0.75 em wide and 0.7 em high.
  on.text_move((w - 0.75 * size) / 2, (h - 0.7 * size) / 2).show(mark, LiteralEscape::Delimiters);
  on.end_text().restore();
  out.on = form_stream(w, h, font_resources("ZaDb", StandardFont::ZapfDingbats), on);
  ContentWriter off;
  box_ops(off.save(), w, h, look).restore();
  // The off state shows no mark, so it carries no font resources.
  out.off = form_stream(w, h, {}, off);
  return out;
}

bool has_usable_appearance(const Document& doc, const Dictionary& widget) {
  const Object* ap = widget.get("AP");
  const Dictionary* apd = ap != nullptr ? doc.resolve(*ap).dict_of() : nullptr;
  const Object* n = apd != nullptr ? apd->get("N") : nullptr;
  if (n == nullptr) return false;
  // A single stream under /N is enough. A dictionary of states counts only if drawn_on_states
  // finds one besides Off and none of them broken.
  if (doc.resolve(*n).as_stream() != nullptr) return true;
  return !drawn_on_states(doc, widget).empty();
}

Result<void> build_widget_appearance(Document& doc, const FormField& field, const text_edit::EditServices* fonts) {
  const Object* object = doc.object_opt(field.object_id);
  // A field with no dictionary or no rectangle has nothing to draw on; that is a success without
  // any change, not an error.
  if (object == nullptr || object->dict_of() == nullptr || !field.rect) return {};
  const auto& r = *field.rect;
  // The corners may come in either order, so the size is taken without its sign.
  const double w = std::fabs(r[2] - r[0]);
  const double h = std::fabs(r[3] - r[1]);
  if (field.field_type == "Btn") {
    // Push buttons keep whatever appearance they have.
    if ((field.flags & kFieldFlagPushButton) != 0) return {};
    return build_button(doc, field, w, h);
  }
  if (field.field_type != "Tx" && field.field_type != "Ch") return {};
  // The look and the text are copied out before any object is added, so nothing below depends on
  // the object pointer.
  const WidgetLook look = read_widget_look(doc, *object->dict_of());
  const bool multiline = field.field_type == "Tx" && (field.flags & kFieldFlagMultiline) != 0;
  const std::string text = shown_text(field);
  ObjectId ap_id;
  if (helvetica_shows(text)) {
    Stream ap = text_widget_appearance(w, h, look, text, multiline);
    PV_TRY(id, content::add_object(doc, Object::stream(std::move(ap.dict), ap.data.copy())));
    ap_id = id;
  } else {
    PV_TRY(id, unicode_text_appearance(doc, fonts, field, w, h, look, text, multiline));
    ap_id = id;
  }
  Dictionary apd;
  apd.set("N", Object::reference(ap_id));
  // The new dictionary replaces /AP whole: rollover and pressed appearances that showed the old
  // value go with it.
  doc.objects[field.object_id].dict_of_mut()->set("AP", Object::dictionary(std::move(apd)));
  return {};
}

}  // namespace parvela::engine::annotations
