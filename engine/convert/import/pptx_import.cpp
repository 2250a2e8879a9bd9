#include "engine/convert/import/pptx_import.h"

#include <algorithm>
#include <limits>

#include "engine/convert/package/ooxml.h"
#include "engine/convert/import/import_strings.h"
#include "engine/fonts/encodings.h"
#include "engine/fonts/text_string.h"
#include "engine/syntax/strings.h"

namespace parvela::engine::convert {
namespace {

constexpr std::string_view kSlidePrefix = "ppt/slides/slide";
// The longest reference we look for a ";" to end; past it "&" is text.
constexpr std::size_t kMaxReferenceLength = 12;
constexpr char32_t kReplacement = 0xFFFD;

// The unsigned decimal number of `digits` (a leading "+" allowed), or
// nothing when it holds anything else or does not fit 64 bits.
std::optional<std::uint64_t> slide_number(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// The character a reference's body ("amp", "#233", "#x1F600") stands for;
// U+FFFD for a body XML does not define.
char32_t reference_char(std::string_view body) {
  if (body == "amp") return '&';
  if (body == "lt") return '<';
  if (body == "gt") return '>';
  if (body == "quot") return '"';
  if (body == "apos") return '\'';
  if (body.size() < 2 || body.front() != '#') return kReplacement;
  body.remove_prefix(1);
  int base = 10;
  if (body.front() == 'x') {
    base = 16;
    body.remove_prefix(1);
  }
  if (body.empty()) return kReplacement;
  std::uint32_t value = 0;
  for (char c : body) {
    int d = digit_value_in_base(c, base);
    if (d < 0) return kReplacement;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
    if (value > 0x10FFFF) return kReplacement;
  }
  // What XML 1.0 allows as a character.
  const bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                       (value >= 0xE000 && value <= 0xFFFD) || value >= 0x10000;
  return allowed ? static_cast<char32_t>(value) : kReplacement;
}

// Whether a tag's content closes a DrawingML paragraph: the name is "/a:p"
// exactly, not a longer name such as "/a:pPr".
bool closes_paragraph(std::string_view tag) {
  if (!tag.starts_with("/a:p")) return false;
  if (tag.size() == 4) return true;
  const char next = tag[4];
  return next == ' ' || next == '\t' || next == '\r' || next == '\n';
}

// A line break inside a DrawingML paragraph: "a:br", empty or with
// attributes.
bool breaks_line(std::string_view tag) {
  if (!tag.starts_with("a:br")) return false;
  if (tag.size() == 4) return true;
  const char next = tag[4];
  return next == '/' || next == ' ' || next == '\t' || next == '\r' || next == '\n';
}

// Whether a tag opens or closes (`closing`) a DrawingML text run, "a:t":
// the name exactly, not a longer one such as "a:tbl" or "a:tableStyleId".
bool is_text_tag(std::string_view tag, bool closing) {
  if (closing) {
    if (!tag.starts_with("/")) return false;
    tag.remove_prefix(1);
  }
  if (!tag.starts_with("a:t")) return false;
  if (tag.size() == 3) return true;
  const char next = tag[3];
  return next == ' ' || next == '\t' || next == '\r' || next == '\n' || (!closing && next == '/');
}

// Slides smaller than this (in points) are drawn on pages of this size.
constexpr double kMinSlideSide = 72;
constexpr double kEmuPerPoint = 12700;

}  // namespace

std::optional<std::pair<double, double>> slide_size(std::string_view presentation_xml) {
  const std::size_t at = presentation_xml.find("<p:sldSz");
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t end = presentation_xml.find('>', at);
  const std::string_view tag = presentation_xml.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  auto attribute = [&](std::string_view name) -> std::optional<double> {
    const std::string key = " " + std::string(name) + "=\"";
    const std::size_t k = tag.find(key);
    if (k == std::string_view::npos) return std::nullopt;
    const std::size_t from = k + key.size();
    const std::size_t close = tag.find('"', from);
    if (close == std::string_view::npos) return std::nullopt;
    auto v = parse_finite_double(tag.substr(from, close - from));
    if (!v || *v <= 0) return std::nullopt;
    return std::max(*v / kEmuPerPoint, kMinSlideSide);
  };
  auto cx = attribute("cx");
  auto cy = attribute("cy");
  if (!cx || !cy) return std::nullopt;
  return std::make_pair(*cx, *cy);
}

std::vector<SlideEntry> select_slides(const std::vector<std::string>& names) {
  std::vector<SlideEntry> slides;
  for (const std::string& name : names) {
    if (name.size() < 16 || !std::string_view(name).starts_with(kSlidePrefix)) continue;
    std::string_view rest = std::string_view(name).substr(kSlidePrefix.size());
    auto number = slide_number(rest.substr(0, rest.find('.')));
    if (number) slides.push_back({*number, name});
  }
  std::stable_sort(slides.begin(), slides.end(),
                   [](const SlideEntry& a, const SlideEntry& b) { return a.number < b.number; });
  return slides;
}

std::string slide_text(std::string_view xml) {
  const std::string text = utf8_lossy(xml);
  std::string raw;
  raw.reserve(text.size() / 4);
  // Only the character data of text runs is slide text: element text
  // elsewhere (table style ids, animation attribute names) is not.
  bool in_text = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '<') {
      const std::size_t close = text.find('>', i + 1);
      const std::string_view tag =
          std::string_view(text).substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
      if (closes_paragraph(tag) || breaks_line(tag)) raw += '\n';
      if (is_text_tag(tag, false)) {
        in_text = !tag.ends_with("/");
      } else if (is_text_tag(tag, true)) {
        in_text = false;
      }
      if (close == std::string::npos) break;
      i = close + 1;
    } else if (!in_text) {
      ++i;
    } else if (c == '>') {
      ++i;
    } else if (c == '&') {
      const std::size_t semi = text.find(';', i + 1);
      if (semi == std::string::npos || semi - i - 1 > kMaxReferenceLength ||
          text.find_first_of("<&", i + 1) < semi) {
        raw += c;  // a lone ampersand stays text
        ++i;
        continue;
      }
      append_utf8(raw, reference_char(std::string_view(text).substr(i + 1, semi - i - 1)));
      i = semi + 1;
    } else {
      raw += c;
      ++i;
    }
  }

  // White space other than line feeds collapses to one space; then the
  // whole text is trimmed, line feeds included.
  std::string out;
  out.reserve(raw.size());
  bool in_space = false;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const std::size_t at = pos;
    const char32_t ch = read_utf8_char(raw, pos);
    if (ch != '\n' && is_unicode_white_space(ch) && !(ch == kReplacement && pos - at == 1)) {
      if (!in_space) out += ' ';
      in_space = true;
      continue;
    }
    in_space = false;
    out.append(raw, at, pos - at);
  }
  const auto white = [](char c) { return c == ' ' || c == '\n'; };
  const auto first = std::find_if_not(out.begin(), out.end(), white);
  const auto last = std::find_if_not(out.rbegin(), out.rend(), white).base();
  return first < last ? std::string(first, last) : std::string();
}

Result<Document> pptx_to_pdf(ByteSpan bytes, const TextPageOptions& options, const ImportFontSource& fonts) {
  PV_TRY(archive, ZipArchive::open(bytes));
  std::vector<std::string> names;
  names.reserve(archive.entries().size());
  for (const ZipEntry& e : archive.entries()) names.push_back(e.name);
  const std::vector<SlideEntry> slides = select_slides(names);
  if (slides.empty()) return std::unexpected(PdfError::invalid_argument("PPTX file contains no slides"));

  // Pages of the slides' size and orientation; the margin shrinks on small
  // slides so that text still has room.
  TextPageOptions page = options;
  if (auto presentation = archive.read_file("ppt/presentation.xml")) {
    if (auto size = slide_size(std::string_view(reinterpret_cast<const char*>(presentation->data()),
                                                presentation->size()))) {
      page.page_width = size->first;
      page.page_height = size->second;
      page.margin = std::min(options.margin, std::min(size->first, size->second) / 8);
    }
  }
  Document doc = Document::new_document();
  ImportText painter(fonts);
  for (const SlideEntry& slide : slides) {
    PV_TRY(xml, archive.read_file(slide.name));
    const std::string text =
        slide_text(std::string_view(reinterpret_cast<const char*>(xml.data()), xml.size()));
    // One slide, one page: text that would run on is made smaller, as a
    // slide's text box shrinks it, and cut where even that is too much.
    PV_CHECK(append_text_page_fitted(doc, painter, text, page));
  }
  PV_CHECK(painter.finish(doc));
  return doc;
}

}  // namespace parvela::engine::convert
