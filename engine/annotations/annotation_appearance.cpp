/*
 * Draws annotation appearances as PDF content and stores free-text boxes and stamps built on them.
 * The content functions touch no document: they write operators in a space whose origin is a
 * corner of the annotation's box, matching a /BBox that starts at 0 0. The two adding functions
 * store the font, then the form that refers to it, then the annotation that refers to the form,
 * and last list it on the page. Text is turned into WinAnsi codes before it is shown, in step with
 * the font's /Encoding.
 */
#include "engine/annotations/annotation_appearance.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>


#include "engine/annotations/annots.h"
#include "engine/appearance/drawing.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/fonts/text_string.h"
#include "engine/text/text_font_encoding.h"
#include "engine/text/text_measure.h"

namespace parvela::engine::annotations {

namespace {

using appearance::append_line;
using appearance::one_line;
using appearance::spaced_writer;

// Hundredths, as the free-text box has always spelt them (zero included).
std::string two(double v) {
  // A value that is not finite is spelt as zero too, because "nan" or "inf" is not a number in a
  // content stream.
  return std::isfinite(v) && v != 0 ? format_content_number(v, NumberFormat::fixed(2)) : std::string("0.00");
}

// Text already in WinAnsi codes is shown with only the string delimiters
// escaped, every other byte as it is.
constexpr LiteralEscape kCodes = LiteralEscape::Delimiters;

// Checked before anything is stored, so a bad index leaves no objects behind.
Result<void> check_page_index(const Document& doc, std::size_t page_index) {
  const std::size_t count = doc.page_count();
  if (page_index >= count) return std::unexpected(PdfError::page_index(page_index, count));
  return {};
}

// Helvetica is one of the standard PDF fonts, so no widths or font file are given. Text from
// win_ansi_text needs `win_ansi` set; without the /Encoding, codes above ASCII would be read
// through the font's built-in encoding.
Dictionary helvetica_font(bool win_ansi) {
  Dictionary f;
  f.set("Type", Object::name("Font"));
  f.set("Subtype", Object::name("Type1"));
  f.set("BaseFont", Object::name("Helvetica"));
  if (win_ansi) f.set("Encoding", Object::name("WinAnsiEncoding"));
  return f;
}

Dictionary appearance_with_font(double w, double h, ObjectId font) {
  Dictionary fonts;
  // This resource name must match the one the content passes to font(); a stream that asks for any
  // other name finds no font.
  fonts.set("Helv", Object::reference(font));
  Dictionary resources;
  resources.set("Font", Object::dictionary(std::move(fonts)));
  Dictionary form = form_xobject_dict(w, h);
  form.set("Resources", Object::dictionary(std::move(resources)));
  return form;
}

// The annotation dictionary keys both free text and stamps share.
Dictionary drawn_annotation(std::string_view subtype, const AnnotRect& rect, ObjectId ap) {
  Dictionary d;
  d.set("Type", Object::name("Annot"));
  d.set("Subtype", Object::name(std::string(subtype)));
  d.set("Rect", rect_to_array(rect[0], rect[1], rect[2], rect[3]));
  Dictionary apd;
  apd.set("N", Object::reference(ap));
  d.set("AP", Object::dictionary(std::move(apd)));
  d.set("F", Object::integer(4));
  return d;
}

// The free-text layout in points: box width and height, inner margin, and the width lines are
// wrapped to.
struct FreeTextBox {
  double w, h, margin, wrap;
};

// The minimum sizes leave room for a line even in a tiny or empty rectangle. With a 100 by 10
// rectangle and size 10, the box is 100 by 14, the margin 3 and the wrap width 94. The /Rect stays
// as given, and a viewer fits the form's /BBox to it. add_free_text and the drawing both call
// this, so /BBox and frame agree.
FreeTextBox free_text_box(const AnnotRect& rect, double s) {
  FreeTextBox b;
  b.w = std::max(std::fabs(rect[2] - rect[0]), 2 * s);
  b.h = std::max(std::fabs(rect[3] - rect[1]), 1.4 * s);
  b.margin = std::clamp(0.3 * s, 2.0, 6.0);
  b.wrap = std::max(b.w - 2 * b.margin, s);
  return b;
}

// Splits at newlines first, then wraps each segment. A blank segment becomes one empty line so
// that vertical gaps survive: short segments in "a\n\nb" give "a", "" and "b". Empty text gives a
// single empty line.
std::vector<std::string> free_text_lines(std::string_view text, double s, double wrap) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view segment = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (has_visible_text(segment)) {
      for (std::string& l : wrap_text_to_width("Helvetica", s, segment, wrap)) lines.push_back(std::move(l));
    } else {
      lines.emplace_back();
    }
    // The end is tested after the segment is handled, so the text behind the last newline is kept.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// `fill` paints the stamp's background; `dark` serves both its border and its text.
struct Theme {
  Rgb fill;
  Rgb dark;
};

Theme stamp_theme(std::string_view theme) {
  if (theme == "red") return {{0.98, 0.9, 0.9}, {0.8, 0.2, 0.2}};
  if (theme == "blue") return {{0.9, 0.9, 0.98}, {0.2, 0.2, 0.6}};
  if (theme == "green") return {{0.9, 0.98, 0.9}, {0.2, 0.6, 0.2}};
  return {{0.95, 0.95, 0.95}, {0.5, 0.5, 0.5}};
}

// The width of UTF-8 text in Helvetica at size 1.
double helvetica_em_width(std::string_view utf8) {
  // Measured at size 1, so the caller can multiply by a font size, or divide a wanted width by it
  // to get the size that fits.
  return measure_text_width("Helvetica", 1, utf8, {}, std::nullopt);
}

ContentWriter& fill_rgb(ContentWriter& out, const Rgb& c) { return out.fill_rgb(c[0], c[1], c[2]); }
ContentWriter& stroke_rgb(ContentWriter& out, const Rgb& c) { return out.stroke_rgb(c[0], c[1], c[2]); }

}  // namespace

Dictionary form_xobject_dict(double w, double h) {
  Dictionary form;
  form.set("Type", Object::name("XObject"));
  form.set("Subtype", Object::name("Form"));
  form.set("BBox", rect_to_array(0, 0, w, h));
  return form;
}

void set_normal_appearance(Document& doc, ObjectId annot, ObjectId ap) {
  // Does nothing, and reports nothing, when the object is absent or is not a dictionary. An /AP
  // already there is replaced whole, including any rollover or down appearance.
  auto it = doc.objects.find(annot);
  if (it == doc.objects.end() || !it->second.dict_of_mut()) return;
  Dictionary apd;
  apd.set("N", Object::reference(ap));
  it->second.dict_of_mut()->set("AP", Object::dictionary(std::move(apd)));
}

Bytes markup_appearance_content(AnnotationKind kind, double w, double h, const Rgb& c) {
  ContentWriter out;
  // The operator only names GS0; the form that holds this content must define it under /Resources
  // /ExtGState, as add_markup_appearance does.
  out.graphics_state("GS0");
  if (kind == AnnotationKind::Highlight) {
    fill_rgb(out, c);
    append_line(out, spaced_writer().rect(0, 0, w, h).fill());
  } else {
    stroke_rgb(out, c).line_width(1);
    // A strike-out runs at half height, y = 6 in a box 12 high; the other line marks run along the
    // bottom edge.
    const double y = kind == AnnotationKind::StrikeOut ? h / 2 : 0;
    append_line(out, spaced_writer().move_to(0, y).line_to(w, y).stroke());
  }
  return out.take_bytes();
}

Bytes ink_appearance_content(const Annotation& ink) {
  ContentWriter out;
  stroke_rgb(out, ink.color.value_or(Rgb{0, 0, 0})).line_width(ink.border_width.value_or(2));
  // Cap and join style 1 are round, so strokes have smooth ends and corners.
  append_line(out, spaced_writer().line_cap(1).line_join(1));
  if (ink.ink_list) {
    const double x0 = ink.rect[0];
    const double y0 = ink.rect[1];
    for (const auto& stroke : *ink.ink_list) {
      // Four numbers make two points, the least that draws a segment; shorter strokes are passed
      // over.
      if (stroke.size() < 4) continue;
      out.move_to(stroke[0] - x0, stroke[1] - y0);
      // Testing i + 1 keeps the pair in range and drops an odd last number: a stroke of five
      // numbers draws one segment.
      for (std::size_t i = 2; i + 1 < stroke.size(); i += 2) out.line_to(stroke[i] - x0, stroke[i + 1] - y0);
      out.stroke();
    }
  }
  return out.take_bytes();
}

Bytes note_appearance_content(double w, double h, const Rgb& c) {
  // A sheet with ruled lines, drawn on a 24-point grid and scaled to the box.
  ContentWriter out;
  // The matrix maps the 24 by 24 grid onto the box, so a 48 by 24 box doubles only the horizontal
  // sizes. Line widths scale with it, and the save and restore pair confines the change.
  out.save().concat(w / 24, 0, 0, h / 24, 0, 0);
  fill_rgb(out, c).stroke_rgb(0, 0, 0).line_width(1);
  // Starting at 0.5 and spanning 23 leaves half the 1-unit line on each side, so the outline just
  // fills 0..24.
  append_line(out, spaced_writer().rect(0.5, 0.5, 23, 23).fill_stroke());
  out.line_width(0.8);
  ContentWriter rules = spaced_writer();
  for (const double y : {18, 14, 10}) rules.move_to(5, y).line_to(19, y);
  // The last rule is shorter and joins the same path, so a single stroke paints all four.
  append_line(out, rules.move_to(5, 6).line_to(14, 6).stroke());
  out.restore();
  return out.take_bytes();
}

Bytes line_appearance_content(const Annotation& a) {
  ContentWriter out;
  if (!a.line_endpoints) return out.take_bytes();
  // Taking the smaller coordinates makes the shift right whichever corners the rectangle names. A
  // line from (10, 20) to (110, 20) in the rectangle 6 16 114 24 is drawn from (4, 4) to (104, 4).
  const double x0 = std::min(a.rect[0], a.rect[2]);
  const double y0 = std::min(a.rect[1], a.rect[3]);
  const auto& l = *a.line_endpoints;
  stroke_rgb(out, a.color.value_or(Rgb{0, 0, 0})).line_width(a.border_width.value_or(1)).line_cap(1);
  append_line(out, spaced_writer().move_to(l[0] - x0, l[1] - y0).line_to(l[2] - x0, l[3] - y0).stroke());
  return out.take_bytes();
}

Bytes shape_appearance_content(const Annotation& a) {
  const double w = std::fabs(a.rect[2] - a.rect[0]);
  const double h = std::fabs(a.rect[3] - a.rect[1]);
  // Half the shorter side is the limit, so the inset outline cannot get a negative size: a 10 by 4
  // box allows a border of at most 2. A negative width becomes 0.
  const double bw = std::clamp(a.border_width.value_or(1), 0.0, std::min(w, h) / 2);
  ContentWriter out;
  stroke_rgb(out, a.color.value_or(Rgb{0, 0, 0}));
  if (a.interior_color) fill_rgb(out, *a.interior_color);
  out.line_width(bw);
  // B fills and strokes, S strokes, f fills and n paints nothing. Width 0 has to avoid the
  // stroking operators because PDF draws a zero-width line as the thinnest the device can show,
  // not as no line.
  const std::string_view paint = bw > 0 ? (a.interior_color ? "B" : "S") : (a.interior_color ? "f" : "n");
  // The border is stroked inside the box, so none of it is clipped away.
  const double x0 = bw / 2, y0 = bw / 2, x1 = w - bw / 2, y1 = h - bw / 2;
  if (a.kind == AnnotationKind::Circle) {
    // Four Bezier quarters; 0.5523 puts their midpoints on the ellipse.
    appearance::ellipse(out, (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2, 0.5523);
    append_line(out, spaced_writer().close_path().op(paint));
  } else {
    append_line(out, spaced_writer().rect(x0, y0, x1 - x0, y1 - y0).op(paint));
  }
  return out.take_bytes();
}

// Gives one byte for each character read. The result is no longer UTF-8, so widths are measured on
// the original text, not on this.
std::string win_ansi_text(std::string_view utf8) {
  std::string out;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t c = read_utf8_char(utf8, pos);
    const auto code = win_ansi_code(c);
    out.push_back(code ? static_cast<char>(*code) : '?');
  }
  return out;
}

Bytes free_text_appearance_content(const AnnotRect& rect, std::string_view text, double s) {
  const FreeTextBox b = free_text_box(rect, s);
  ContentWriter out;
  out.save().fill_rgb(1, 1, 0.88);
  // Written operand by operand because two() returns finished text, not a number to be formatted.
  out.integer(0).integer(0).operand(two(b.w)).operand(two(b.h)).op("re").fill();
  out.stroke_rgb(0.85, 0.7, 0.2).line_width(0.8);
  // An inset of 0.4 is half the line width, which puts the frame's outer edge on the edge of the
  // box.
  out.number(0.4).number(0.4).operand(two(b.w - 0.8)).operand(two(b.h - 0.8)).op("re").stroke();
  out.begin_text().font("Helv", s).fill_rgb(0, 0, 0);
  // The first baseline lies 0.85 of the size below the top margin. At size 10 in a box 50 high
  // with margin 3, baselines fall at 38.5, 26.5 and 14.5; the next, 2.5, is under the margin and
  // ends the drawing.
  double y = b.h - b.margin - 0.85 * s;
  for (const std::string& l : free_text_lines(text, s, b.wrap)) {
    // The 0.01 keeps a line whose baseline meets the margin exactly but lands a hair below it
    // through rounding.
    if (y < b.margin - 0.01) break;
    if (!l.empty()) {
      ContentWriter placed = spaced_writer();
      // Tm sets an absolute position, so each line is placed on its own and an empty line needs
      // nothing but the step in y.
      placed.integer(1).integer(0).integer(0).integer(1).operand(two(b.margin)).operand(two(y)).op("Tm");
      append_line(out, placed.show(win_ansi_text(l), kCodes));
    }
    y -= 1.2 * s;
  }
  out.end_text().restore();
  return out.take_bytes();
}

Result<ObjectId> add_free_text(Document& doc, std::size_t page_index, const AnnotRect& rect, std::string_view text,
                               double font_size) {
  PV_CHECK(check_page_index(doc, page_index));
  const FreeTextBox b = free_text_box(rect, font_size);
  PV_TRY(font, content::add_object(doc, Object::dictionary(helvetica_font(true))));
  PV_TRY(ap, content::add_object(doc, Object::stream(appearance_with_font(b.w, b.h, font),
                                                     free_text_appearance_content(rect, text, font_size))));
  Dictionary d = drawn_annotation("FreeText", rect, ap);
  d.set("Contents", Object::string(encode_text_string(text)));
  // Repeats the font, size and black of the drawing, for viewers that set the text again when it
  // is edited.
  d.set("DA", Object::string(one_line(spaced_writer().font("Helv", font_size).fill_rgb(0, 0, 0))));
  PV_TRY(id, content::add_object(doc, Object::dictionary(std::move(d))));
  PV_CHECK(append_page_annot(doc, page_index, id));
  return id;
}

Result<ObjectId> add_stamp(Document& doc, std::size_t page_index, const AnnotRect& rect, std::string_view name,
                           std::string content) {
  PV_CHECK(check_page_index(doc, page_index));
  // The stamp text is written in WinAnsi codes, so the font says so.
  PV_TRY(font, content::add_object(doc, Object::dictionary(helvetica_font(true))));
  // No minimum applies here, unlike the free-text box. The caller's content must be drawn for
  // exactly this width and height and can rely on no resource but /Helv.
  const double w = std::fabs(rect[2] - rect[0]);
  const double h = std::fabs(rect[3] - rect[1]);
  PV_TRY(ap, content::add_object(
                 doc, Object::stream(appearance_with_font(w, h, font), Bytes(content.begin(), content.end()))));
  Dictionary d = drawn_annotation("Stamp", rect, ap);
  d.set("Name", Object::name(std::string(name)));
  PV_TRY(id, content::add_object(doc, Object::dictionary(std::move(d))));
  PV_CHECK(append_page_annot(doc, page_index, id));
  return id;
}

std::string stamp_appearance_content(double w, double h, std::string_view stamp_type, std::string_view theme,
                                     const std::optional<std::string>& dynamic_text) {
  const Theme t = stamp_theme(theme);
  const std::string codes = win_ansi_text(stamp_type);
  // Sized by the real Helvetica widths: capitals run near 0.7 em, so an
  // average-letter guess lets a word like APPROVED spill past the border.
  const double em = helvetica_em_width(stamp_type);
  const double by_height = 0.55 * h;
  // Twenty points are held back, ten at each side. For a 200 by 50 stamp whose text is 6 em wide,
  // height allows 27.5 and width 30, so the size is 27.5 and the text starts at x = 17.5.
  const double by_width = (w - 20) / em;
  // A text of zero width divides by zero: the result is infinite for w over 20, so the height
  // decides, and NaN for w = 20 exactly. NaN is tested by hand because std::min does not filter it
  // out reliably.
  double s = std::isnan(by_width) ? by_height : std::isnan(by_height) ? by_width : std::min(by_height, by_width);
  if (std::isnan(s) || s < 6) s = 6;
  // Hundredths of a point keep the operators short and still fit.
  if (std::isfinite(s)) s = std::floor(s * 100) / 100;
  const double tx = (w - em * s) * 0.5;
  // Alone, the text is centred on its height; with a second line its baseline moves up to make
  // room. At h = 50 and s = 27.5 the baseline is 16.75 alone and 31.125 with a second line, whose
  // own baseline is then 10.625.
  const double ty = dynamic_text ? (h + 0.3 * s) * 0.5 + 2 : 0.2 * s + (h - s) * 0.5;

  ContentWriter out;
  ContentWriter box = spaced_writer();
  // The order is the stacking order: the fill goes first, as it would cover a border or text
  // painted before it.
  append_line(out, fill_rgb(box, t.fill).rect(0, 0, w, h).fill());
  ContentWriter border = spaced_writer();
  append_line(out, stroke_rgb(border, t.dark).line_width(2).rect(0, 0, w, h).stroke());
  fill_rgb(out, t.dark).begin_text().font("Helv", s).text_matrix(1, 0, 0, 1, tx, ty).show(codes, kCodes).end_text();
  if (dynamic_text) {
    const std::string second = win_ansi_text(*dynamic_text);
    const double second_em = helvetica_em_width(*dynamic_text);
    double s2 = std::max(0.45 * s, 6.0);
    // Shrinks a long second line to leave four points at each side, but not below size 4. The test
    // for a positive width also guards the division.
    if (second_em > 0 && second_em * s2 > w - 8) s2 = std::max(4.0, (w - 8) / second_em);
    const double dx = (w - second_em * s2) * 0.5;
    const double dy = ty - 0.6 * s - 4;
    out.begin_text().font("Helv", s2).text_matrix(1, 0, 0, 1, dx, dy).show(second, kCodes).end_text();
  }
  return out.take_string();
}

}  // namespace parvela::engine::annotations
