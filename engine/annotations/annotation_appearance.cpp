#include "engine/annotations/annotation_appearance.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/annotations/annots.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/fonts/text_string.h"
#include "engine/text/text_font_encoding.h"
#include "engine/text/text_measure.h"

namespace parvela::engine::annotations {

namespace {

std::string num(double v) { return content::format_number(v); }
std::string two(double v) { return fmt::format("{:.2f}", std::isfinite(v) ? v : 0.0); }

void line(std::string& out, std::string_view text) {
  out += text;
  out.push_back('\n');
}

Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The literal-string body of text already in WinAnsi codes: the three
// delimiters escaped, every other byte as it is.
std::string literal_body(std::string_view codes) { return escape_literal_string(codes); }

// Checked before anything is stored, so a bad index leaves no objects behind.
Result<void> check_page_index(const Document& doc, std::size_t page_index) {
  const std::size_t count = doc.page_count();
  if (page_index >= count) return std::unexpected(PdfError::page_index(page_index, count));
  return {};
}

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

struct FreeTextBox {
  double w, h, margin, wrap;
};

FreeTextBox free_text_box(const AnnotRect& rect, double s) {
  FreeTextBox b;
  b.w = std::max(std::fabs(rect[2] - rect[0]), 2 * s);
  b.h = std::max(std::fabs(rect[3] - rect[1]), 1.4 * s);
  b.margin = std::clamp(0.3 * s, 2.0, 6.0);
  b.wrap = std::max(b.w - 2 * b.margin, s);
  return b;
}

std::vector<std::string> free_text_lines(std::string_view text, double s, double wrap) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view segment = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (has_visible_text(segment)) {
      for (std::string& l : text_edit::wrap_text_to_width("Helvetica", s, segment, wrap)) lines.push_back(std::move(l));
    } else {
      lines.emplace_back();
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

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
  return text_edit::measure_text_width("Helvetica", 1, utf8, {}, std::nullopt);
}

std::string rgb(const Rgb& c) { return fmt::format("{} {} {}", num(c[0]), num(c[1]), num(c[2])); }

}  // namespace

Dictionary form_xobject_dict(double w, double h) {
  Dictionary form;
  form.set("Type", Object::name("XObject"));
  form.set("Subtype", Object::name("Form"));
  form.set("BBox", rect_to_array(0, 0, w, h));
  return form;
}

void set_normal_appearance(Document& doc, ObjectId annot, ObjectId ap) {
  auto it = doc.objects.find(annot);
  if (it == doc.objects.end() || !it->second.dict_of_mut()) return;
  Dictionary apd;
  apd.set("N", Object::reference(ap));
  it->second.dict_of_mut()->set("AP", Object::dictionary(std::move(apd)));
}

Bytes markup_appearance_content(AnnotationKind kind, double w, double h, const Rgb& c) {
  std::string out;
  line(out, "/GS0 gs");
  if (kind == AnnotationKind::Highlight) {
    line(out, rgb(c) + " rg");
    line(out, fmt::format("0 0 {} {} re f", num(w), num(h)));
  } else {
    line(out, rgb(c) + " RG");
    line(out, "1 w");
    if (kind == AnnotationKind::StrikeOut) {
      line(out, fmt::format("0 {} m {} {} l S", num(h / 2), num(w), num(h / 2)));
    } else {
      line(out, fmt::format("0 0 m {} 0 l S", num(w)));
    }
  }
  return to_bytes(out);
}

Bytes ink_appearance_content(const Annotation& ink) {
  std::string out;
  line(out, rgb(ink.color.value_or(Rgb{0, 0, 0})) + " RG");
  line(out, num(ink.border_width.value_or(2)) + " w");
  line(out, "1 J 1 j");
  if (ink.ink_list) {
    const double x0 = ink.rect[0];
    const double y0 = ink.rect[1];
    for (const auto& stroke : *ink.ink_list) {
      if (stroke.size() < 4) continue;
      line(out, fmt::format("{} {} m", num(stroke[0] - x0), num(stroke[1] - y0)));
      for (std::size_t i = 2; i + 1 < stroke.size(); i += 2) {
        line(out, fmt::format("{} {} l", num(stroke[i] - x0), num(stroke[i + 1] - y0)));
      }
      line(out, "S");
    }
  }
  return to_bytes(out);
}

Bytes note_appearance_content(double w, double h, const Rgb& c) {
  // A sheet with ruled lines, drawn on a 24-point grid and scaled to the box.
  std::string out;
  line(out, "q");
  line(out, fmt::format("{} 0 0 {} 0 0 cm", num(w / 24), num(h / 24)));
  line(out, rgb(c) + " rg");
  line(out, "0 0 0 RG");
  line(out, "1 w");
  line(out, "0.5 0.5 23 23 re B");
  line(out, "0.8 w");
  line(out, "5 18 m 19 18 l 5 14 m 19 14 l 5 10 m 19 10 l 5 6 m 14 6 l S");
  line(out, "Q");
  return to_bytes(out);
}

Bytes line_appearance_content(const Annotation& a) {
  std::string out;
  if (!a.line_endpoints) return to_bytes(out);
  const double x0 = std::min(a.rect[0], a.rect[2]);
  const double y0 = std::min(a.rect[1], a.rect[3]);
  const auto& l = *a.line_endpoints;
  line(out, rgb(a.color.value_or(Rgb{0, 0, 0})) + " RG");
  line(out, num(a.border_width.value_or(1)) + " w");
  line(out, "1 J");
  line(out, fmt::format("{} {} m {} {} l S", num(l[0] - x0), num(l[1] - y0), num(l[2] - x0), num(l[3] - y0)));
  return to_bytes(out);
}

Bytes shape_appearance_content(const Annotation& a) {
  const double w = std::fabs(a.rect[2] - a.rect[0]);
  const double h = std::fabs(a.rect[3] - a.rect[1]);
  const double bw = std::clamp(a.border_width.value_or(1), 0.0, std::min(w, h) / 2);
  std::string out;
  line(out, rgb(a.color.value_or(Rgb{0, 0, 0})) + " RG");
  if (a.interior_color) line(out, rgb(*a.interior_color) + " rg");
  line(out, num(bw) + " w");
  const std::string paint = bw > 0 ? (a.interior_color ? "B" : "S") : (a.interior_color ? "f" : "n");
  // The border is stroked inside the box, so none of it is clipped away.
  const double x0 = bw / 2, y0 = bw / 2, x1 = w - bw / 2, y1 = h - bw / 2;
  if (a.kind == AnnotationKind::Circle) {
    // Four Bezier quarters; 0.5523 puts their midpoints on the ellipse.
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = (x1 - x0) / 2, ry = (y1 - y0) / 2;
    const double kx = 0.5523 * rx, ky = 0.5523 * ry;
    line(out, fmt::format("{} {} m", num(cx + rx), num(cy)));
    line(out, fmt::format("{} {} {} {} {} {} c", num(cx + rx), num(cy + ky), num(cx + kx), num(cy + ry), num(cx),
                          num(cy + ry)));
    line(out, fmt::format("{} {} {} {} {} {} c", num(cx - kx), num(cy + ry), num(cx - rx), num(cy + ky), num(cx - rx),
                          num(cy)));
    line(out, fmt::format("{} {} {} {} {} {} c", num(cx - rx), num(cy - ky), num(cx - kx), num(cy - ry), num(cx),
                          num(cy - ry)));
    line(out, fmt::format("{} {} {} {} {} {} c", num(cx + kx), num(cy - ry), num(cx + rx), num(cy - ky), num(cx + rx),
                          num(cy)));
    line(out, "h " + paint);
  } else {
    line(out, fmt::format("{} {} {} {} re {}", num(x0), num(y0), num(x1 - x0), num(y1 - y0), paint));
  }
  return to_bytes(out);
}

std::string win_ansi_text(std::string_view utf8) {
  std::string out;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t c = read_utf8_char(utf8, pos);
    const auto code = text_edit::win_ansi_code(c);
    out.push_back(code ? static_cast<char>(*code) : '?');
  }
  return out;
}

Bytes free_text_appearance_content(const AnnotRect& rect, std::string_view text, double s) {
  const FreeTextBox b = free_text_box(rect, s);
  std::string out;
  line(out, "q");
  line(out, "1 1 0.88 rg");
  line(out, fmt::format("0 0 {} {} re", two(b.w), two(b.h)));
  line(out, "f");
  line(out, "0.85 0.7 0.2 RG");
  line(out, "0.8 w");
  line(out, fmt::format("0.4 0.4 {} {} re", two(b.w - 0.8), two(b.h - 0.8)));
  line(out, "S");
  line(out, "BT");
  line(out, fmt::format("/Helv {} Tf", num(s)));
  line(out, "0 0 0 rg");
  double y = b.h - b.margin - 0.85 * s;
  for (const std::string& l : free_text_lines(text, s, b.wrap)) {
    if (y < b.margin - 0.01) break;
    if (!l.empty()) {
      line(out, fmt::format("1 0 0 1 {} {} Tm ({}) Tj", two(b.margin), two(y), literal_body(win_ansi_text(l))));
    }
    y -= 1.2 * s;
  }
  line(out, "ET");
  line(out, "Q");
  return to_bytes(out);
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
  d.set("DA", Object::string(fmt::format("/Helv {} Tf 0 0 0 rg", num(font_size))));
  PV_TRY(id, content::add_object(doc, Object::dictionary(std::move(d))));
  PV_CHECK(append_page_annot(doc, page_index, id));
  return id;
}

Result<ObjectId> add_stamp(Document& doc, std::size_t page_index, const AnnotRect& rect, std::string_view name,
                           std::string content) {
  PV_CHECK(check_page_index(doc, page_index));
  // The stamp text is written in WinAnsi codes, so the font says so.
  PV_TRY(font, content::add_object(doc, Object::dictionary(helvetica_font(true))));
  const double w = std::fabs(rect[2] - rect[0]);
  const double h = std::fabs(rect[3] - rect[1]);
  PV_TRY(ap, content::add_object(doc, Object::stream(appearance_with_font(w, h, font), to_bytes(content))));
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
  const double by_width = (w - 20) / em;
  double s = std::isnan(by_width) ? by_height : std::isnan(by_height) ? by_width : std::min(by_height, by_width);
  if (std::isnan(s) || s < 6) s = 6;
  // Hundredths of a point keep the operators short and still fit.
  if (std::isfinite(s)) s = std::floor(s * 100) / 100;
  const double tx = (w - em * s) * 0.5;
  const double ty = dynamic_text ? (h + 0.3 * s) * 0.5 + 2 : 0.2 * s + (h - s) * 0.5;

  std::string out;
  out += fmt::format("{} rg 0 0 {} {} re f\n", rgb(t.fill), num(w), num(h));
  out += fmt::format("{} RG 2 w 0 0 {} {} re S\n", rgb(t.dark), num(w), num(h));
  out += fmt::format("{} rg\nBT\n/Helv {} Tf\n1 0 0 1 {} {} Tm\n({}) Tj\nET\n", rgb(t.dark), num(s), num(tx), num(ty),
                     literal_body(codes));
  if (dynamic_text) {
    const std::string body = literal_body(win_ansi_text(*dynamic_text));
    const double second_em = helvetica_em_width(*dynamic_text);
    double s2 = std::max(0.45 * s, 6.0);
    if (second_em > 0 && second_em * s2 > w - 8) s2 = std::max(4.0, (w - 8) / second_em);
    const double dx = (w - second_em * s2) * 0.5;
    const double dy = ty - 0.6 * s - 4;
    out += fmt::format("BT\n/Helv {} Tf\n1 0 0 1 {} {} Tm\n({}) Tj\nET\n", num(s2), num(dx), num(dy), body);
  }
  return out;
}

}  // namespace parvela::engine::annotations
