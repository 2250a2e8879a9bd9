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
  // One code per character: the centring estimate counts glyphs.
  const double n = static_cast<double>(codes.size());
  double by_height = 0.55 * h;
  double by_width = (w - 20) / (0.52 * n);
  double s = std::isnan(by_width) ? by_height : std::isnan(by_height) ? by_width : std::min(by_height, by_width);
  if (std::isnan(s) || s < 6) s = 6;
  const double tx = (w - 0.52 * n * s) * 0.5;
  const double ty = dynamic_text ? (h + 0.3 * s) * 0.5 + 2 : 0.2 * s + (h - s) * 0.5;

  std::string out;
  out += fmt::format("{} rg 0 0 {} {} re f\n", rgb(t.fill), num(w), num(h));
  out += fmt::format("{} RG 2 w 0 0 {} {} re S\n", rgb(t.dark), num(w), num(h));
  out += fmt::format("{} rg\nBT\n/Helv {} Tf\n1 0 0 1 {} {} Tm\n({}) Tj\nET\n", rgb(t.dark), num(s), num(tx), num(ty),
                     literal_body(codes));
  if (dynamic_text) {
    const std::string body = literal_body(win_ansi_text(*dynamic_text));
    const double m = static_cast<double>(body.size());
    const double s2 = std::max(0.45 * s, 6.0);
    const double dx = (w - 0.52 * m * s2) * 0.5;
    const double dy = ty - 0.6 * s - 4;
    out += fmt::format("BT\n/Helv {} Tf\n1 0 0 1 {} {} Tm\n({}) Tj\nET\n", num(s2), num(dx), num(dy), body);
  }
  return out;
}

}  // namespace parvela::engine::annotations
