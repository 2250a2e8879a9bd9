#include "engine/ocr/ocr.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "engine/content/image.h"
#include "engine/content/interpreter.h"
#include "engine/document/content.h"
#include "engine/document/document.h"
#include "engine/fonts/encodings.h"
#include "engine/fonts/fonts.h"
#include "engine/fonts/text_string.h"
#include "engine/ocr/enhance.h"
#include "engine/render/images.h"
#include "engine/render/png.h"
#include "engine/render/renderer.h"
#include "engine/syntax/content_writer.h"
#include "engine/syntax/strings.h"
#include "engine/text/plain_text.h"

namespace parvela::engine::ocr {

namespace {

// Two words whose heights differ by this factor or more belong to
// different lines, however much they overlap.
constexpr double kMaxLineHeightRatio = 1.8;
// The layer's glyphs are squeezed or stretched to the word's box, within
// these bounds (percent), so a bad box cannot make text vanish or sprawl.
constexpr double kMinHorizontalScale = 35;
constexpr double kMaxHorizontalScale = 300;
// A width for each code, should Helvetica's metrics be missing.
constexpr double kDefaultGlyphWidth = 556;

double median_height(const std::vector<OcrWord>& words) {
  std::vector<double> heights;
  heights.reserve(words.size());
  for (const OcrWord& w : words) heights.push_back(w.height);
  std::sort(heights.begin(), heights.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  return heights[heights.size() / 2];
}

bool fits_line(const OcrTextLine& line, const OcrWord& word) {
  const double m = median_height(line.words);
  const double ratio = std::max(m / word.height, word.height / m);
  // NaN (a zero height against a zero median) fails like a large ratio.
  if (!(ratio < kMaxLineHeightRatio)) return false;
  const double overlap =
      std::min(line.y + line.height, word.y + word.height) - std::max(line.y, word.y);
  return overlap > 0.5 * std::min(line.height, word.height);
}

void join_line(OcrTextLine& line, const OcrWord& word) {
  const double right = std::max(line.x + line.width, word.x + word.width);
  const double top = std::max(line.y + line.height, word.y + word.height);
  line.x = std::min(line.x, word.x);
  line.y = std::min(line.y, word.y);
  line.width = right - line.x;
  line.height = top - line.y;
  line.words.push_back(word);
}

// Width of the layer text (WinAnsi bytes) in 1/1000 of the font size.
double natural_width(std::string_view bytes) {
  const Standard14Metrics* helvetica = standard14_metrics("Helvetica");
  double sum = 0;
  for (unsigned char b : bytes) sum += helvetica != nullptr ? helvetica->width_in(win_ansi_encoding(), b) : kDefaultGlyphWidth;
  return sum;
}

// The layer font's ascent and descent, in text size: a shown word's box
// runs from its baseline plus the descent to its baseline plus the ascent.
constexpr double kLayerAscent = 0.718;
constexpr double kLayerDescent = -0.207;
// Lines tilted less than this are laid level; the fit is no better than
// that on a straight page. Tilts beyond the largest are not believed.
constexpr double kLevelTilt = 0.3 * std::numbers::pi / 180;
constexpr double kMaxTilt = 10 * std::numbers::pi / 180;

// A word's box in the page's frame undone by the line's tilt: the upright
// width and height of the word whose tilted box the engine gave.
struct UprightBox {
  double width = 0, height = 0;
};

UprightBox upright(const OcrWord& w, double tilt) {
  const double c = std::cos(std::abs(tilt)), s = std::sin(std::abs(tilt));
  const double d = c * c - s * s;
  UprightBox b{(w.width * c - w.height * s) / d, (w.height * c - w.width * s) / d};
  b.width = std::max(b.width, 0.3 * w.width);
  b.height = std::max(b.height, 0.3 * w.height);
  return b;
}

// The tilt of a line from its words' centres (least squares); 0 for a line
// too short to tell.
double line_tilt(const OcrTextLine& line) {
  if (line.words.size() < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
  for (const OcrWord& w : line.words) {
    const double cx = w.x + w.width / 2, cy = w.y + w.height / 2;
    sx += cx;
    sy += cy;
    sxx += cx * cx;
    sxy += cx * cy;
    n += 1;
  }
  const double var = sxx - sx * sx / n;
  if (!(var > 1e-6)) return 0;
  const double tilt = std::atan((sxy - sx * sy / n) / var);
  if (!std::isfinite(tilt) || std::abs(tilt) < kLevelTilt || std::abs(tilt) > kMaxTilt) return 0;
  return tilt;
}

void write_layer_matrix(const PageGeometry& geometry, ContentWriter& out) {
  const PageBox box = geometry.crop_box.value_or(geometry.media_box);
  // Boxes written with their corners swapped are shown normalised; the
  // layer must follow what is shown.
  const double x0 = std::min(box[0], box[2]);
  const double y0 = std::min(box[1], box[3]);
  const double w = std::abs(box[2] - box[0]);
  const double h = std::abs(box[3] - box[1]);
  // The layer's axes, whole numbers for each turn, and its origin.
  std::array<int, 4> axes{1, 0, 0, 1};
  double x = x0;
  double y = y0;
  switch (geometry.rotation()) {
    case 90:
      axes = {0, 1, -1, 0};
      x = x0 + w;
      break;
    case 180:
      axes = {-1, 0, 0, -1};
      x = x0 + w;
      y = y0 + h;
      break;
    case 270:
      axes = {0, -1, 1, 0};
      y = y0 + h;
      break;
    default: break;
  }
  for (const int v : axes) out.integer(v);
  constexpr NumberFormat kOrigin = NumberFormat::fixed(4);
  out.number(x, kOrigin).number(y, kOrigin).op("cm");
}

// The horizontal scaling that makes `text` at `size` as wide as `width`.
double layer_scale(std::string_view text, double size, double width) {
  const double natural = natural_width(text) / 1000 * size;
  if (!(natural > 0.1)) return 100;
  return std::clamp(width / natural * 100, kMinHorizontalScale, kMaxHorizontalScale);
}

// The baseline of a line whose words all carry one (the first word's), if
// it is believable: letters of some height, a tilt within kMaxTilt.
std::optional<OcrBaseline> line_baseline(const OcrTextLine& line) {
  for (const OcrWord& w : line.words) {
    if (!w.baseline) return std::nullopt;
  }
  const OcrBaseline& b = *line.words.front().baseline;
  const bool finite = std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.slope) &&
                      std::isfinite(b.ascent) && std::isfinite(b.descent);
  if (!finite || b.ascent < 0 || b.descent < 0 || !(b.ascent + b.descent > 0.1)) return std::nullopt;
  if (std::abs(std::atan(b.slope)) > kMaxTilt) return std::nullopt;
  return b;
}

// WinAnsi layer bytes as UTF-8: the layer writes only ASCII and the codes
// WinAnsi shares with Latin-1.
std::string layer_bytes_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// A line along the baseline the engine fitted: every word at the line's
// size, its glyphs' box running from the line's descenders to its tall
// letters, each word from where its box says along the line and as wide
// as the word is upright. A tilted line is written turned, inside a
// marked-content sequence whose /ActualText is the line's text: readers
// that assemble lines from glyph positions break a turned run into pieces,
// while the words' glyphs still lie where their pixels are.
void write_line_on_baseline(ContentWriter& out, const OcrTextLine& line, const OcrBaseline& b) {
  struct Shown {
    std::string text;
    double along = 0, width = 0;
  };
  const double measured = std::atan(b.slope);
  const double tilt = std::abs(measured) < kLevelTilt ? 0.0 : measured;
  const double c = std::cos(tilt), s = std::sin(tilt);
  std::vector<Shown> shown;
  std::string line_text;
  for (const OcrWord& word : line.words) {
    std::string text = encode_layer_text(word.text);
    if (text.empty()) continue;
    const UprightBox box = upright(word, tilt);
    // The box's centre is the upright word's centre; along the line from
    // the baseline's point.
    const double centre = (word.x + word.width / 2 - b.x) * c + (word.y + word.height / 2 - b.y) * s;
    if (!line_text.empty()) line_text += ' ';
    line_text += text;
    shown.push_back({std::move(text), centre - box.width / 2, box.width});
  }
  if (shown.empty()) return;
  const double size = std::max((b.ascent + b.descent) / (kLayerAscent - kLayerDescent), 1.0);
  // Across the line, from the baseline to the glyphs' own: their box's
  // foot on the feet of the descenders.
  const double lift = -b.descent - kLayerDescent * size;
  if (tilt != 0) {
    out.name("Span").operand("<<").name("ActualText");
    out.literal(encode_text_string(layer_bytes_utf8(line_text))).operand(">>").op("BDC");
  }
  out.font(kLayerFontName, size);
  constexpr NumberFormat kTurn = NumberFormat::fixed(5);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    Shown& w = shown[i];
    const double x = b.x + w.along * c - lift * s;
    const double y = b.y + w.along * s + lift * c;
    out.number(layer_scale(w.text, size, w.width), NumberFormat::fixed(1)).op("Tz");
    if (tilt == 0) {
      out.integer(1).integer(0).integer(0).integer(1);
    } else {
      out.number(c, kTurn).number(s, kTurn).number(-s, kTurn).number(c, kTurn);
    }
    out.number(x).number(y).op("Tm");
    if (i + 1 < shown.size()) w.text += ' ';
    out.show(w.text);
  }
  if (tilt != 0) out.end_marked();
}

// Each word level, its box centred where the engine saw the word and as
// large as the word is upright on a tilted line (its line's tilt undone),
// at its line's size, with a space after every word of a line but the last
// so that readers get the words apart. Lines with a baseline are laid
// along it.
std::string layer_content(const PageGeometry& geometry, const std::vector<OcrWord>& words) {
  ContentWriter out(NumberFormat::fixed(2));
  out.save();
  write_layer_matrix(geometry, out);
  out.begin_text().render_mode(3);
  for (const OcrTextLine& line : group_text_lines(words)) {
    if (const auto baseline = line_baseline(line)) {
      write_line_on_baseline(out, line, *baseline);
      continue;
    }
    const double tilt = line_tilt(line);
    std::vector<double> heights;
    for (const OcrWord& w : line.words) heights.push_back(upright(w, tilt).height);
    std::sort(heights.begin(), heights.end());
    const double height = heights[heights.size() / 2];
    const double size = std::max(height / (kLayerAscent - kLayerDescent), 1.0);
    out.font(kLayerFontName, size);
    for (std::size_t i = 0; i < line.words.size(); ++i) {
      const OcrWord& word = line.words[i];
      std::string text = encode_layer_text(word.text);
      if (text.empty()) continue;
      const UprightBox box = upright(word, tilt);
      const double scale = layer_scale(text, size, box.width);
      // From the box's centre back by half the word and down to the
      // baseline.
      const double centre_x = word.x + word.width / 2, centre_y = word.y + word.height / 2;
      const double lift = (kLayerAscent + kLayerDescent) / 2 * size;
      const double x = centre_x - box.width / 2;
      const double y = centre_y - lift;
      out.number(scale, NumberFormat::fixed(1)).op("Tz");
      out.integer(1).integer(0).integer(0).integer(1);
      out.number(x).number(y).op("Tm");
      if (i + 1 < line.words.size()) text += ' ';
      out.show(text);
    }
  }
  out.integer(100).op("Tz").end_text().restore();
  return out.take_string();
}

// The page's font dictionary, followed through references.
const Dictionary* page_fonts(const Document& doc, const Object& page) {
  const Object* resources = page.dict_get("Resources");
  if (resources == nullptr) return nullptr;
  const Dictionary* res = doc.resolve(*resources).as_dictionary();
  if (res == nullptr) return nullptr;
  const Object* fonts = res->get("Font");
  return fonts == nullptr ? nullptr : doc.resolve(*fonts).as_dictionary();
}

// A page without resources of its own gets a copy of those it inherits, so
// its images and fonts stay in reach once the layer font is added; the
// font dictionary is copied too, so the name stays on this page.
Dictionary own_resources(const Document& doc, const Object& page) {
  const Dictionary inherited = inherited_page_attributes(doc, page);
  const Object* resources = inherited.get("Resources");
  if (resources == nullptr) return {};
  const Dictionary* res = doc.resolve(*resources).as_dictionary();
  if (res == nullptr) return {};
  Dictionary copy = *res;
  if (const Object* fonts = copy.get("Font")) {
    if (const Dictionary* f = doc.resolve(*fonts).as_dictionary()) copy.set("Font", Object::dictionary(*f));
  }
  return copy;
}

// Sets /F_OCR in `fonts` (a direct dictionary or a reference to one);
// false when it is neither.
bool set_font_entry(Document& doc, Object& fonts, ObjectId font) {
  if (auto ref = fonts.as_reference()) {
    const Object* target = doc.object_opt(*ref);
    if (target == nullptr || target->as_dictionary() == nullptr) return false;
    Object copy = *target;
    copy.dict_of_mut()->set(std::string(kLayerFontName), Object::reference(font));
    doc.replace_object(*ref, std::move(copy));
    return true;
  }
  Dictionary* dict = fonts.dict_of_mut();
  if (dict == nullptr || fonts.as_dictionary() == nullptr) return false;
  dict->set(std::string(kLayerFontName), Object::reference(font));
  return true;
}

// Adds /Font (when missing) and /F_OCR to a resource dictionary.
bool register_in_resources(Document& doc, Dictionary& resources, ObjectId font) {
  if (resources.get("Font") == nullptr) resources.set("Font", Object::dictionary({}));
  return set_font_entry(doc, *resources.get_mut("Font"), font);
}

Result<void> register_layer_font(Document& doc, ObjectId page_id) {
  {
    const Object* page = doc.object_opt(page_id);
    if (page != nullptr) {
      const Dictionary* fonts = page_fonts(doc, *page);
      if (fonts != nullptr && fonts->contains(kLayerFontName)) return {};
    }
  }
  // The layer's bytes are WinAnsi codes: without the encoding the standard
  // font gets, accented letters would read back as other characters.
  PV_TRY(font, content::add_object(doc, Object::dictionary(content::standard_font_dict(StandardFont::Helvetica))));
  const Object* found = doc.object_opt(page_id);
  if (found == nullptr) return std::unexpected(PdfError::object_not_found(page_id));
  if (found->as_dictionary() == nullptr) return {};
  Object page = *found;
  Dictionary& page_dict = *page.dict_of_mut();
  if (page_dict.get("Resources") == nullptr) page_dict.set("Resources", Object::dictionary(own_resources(doc, page)));
  Object& resources = *page_dict.get_mut("Resources");
  if (auto ref = resources.as_reference()) {
    const Object* target = doc.object_opt(*ref);
    if (target == nullptr || target->as_dictionary() == nullptr) return {};
    Object copy = *target;
    if (register_in_resources(doc, *copy.dict_of_mut(), font)) doc.replace_object(*ref, std::move(copy));
    return {};
  }
  if (resources.as_dictionary() == nullptr) return {};
  if (register_in_resources(doc, *resources.dict_of_mut(), font)) doc.replace_object(page_id, std::move(page));
  return {};
}

}  // namespace

Result<Bytes> page_png(const RenderedPage& page) { return encode_png_rgba(page.width, page.height, page.pixels); }

Result<Bytes> page_png_gray(const RenderedPage& page) {
  const std::size_t row_bytes = std::size_t{page.width} * 4;
  return encode_png_gray_rows(page.width, page.height, [&](std::uint32_t y, std::uint8_t* out) {
    const std::size_t start = std::size_t{y} * row_bytes;
    if (start > page.pixels.size() || page.pixels.size() - start < row_bytes) {
      std::memset(out, 255, page.width);  // a row the buffer does not hold: white
      return;
    }
    const std::uint8_t* px = page.pixels.data() + start;
    for (std::uint32_t x = 0; x < page.width; ++x, px += 4) {
      // Rec. 601 luma in 16-bit fixed point, then laid over white by alpha.
      const std::uint32_t luma = (19595u * px[0] + 38470u * px[1] + 7471u * px[2] + 32768u) >> 16;
      out[x] = static_cast<std::uint8_t>((luma * px[3] + 255u * (255u - px[3]) + 127u) / 255u);
    }
  });
}

Result<RenderedPage> prepare_ocr_image(RenderedPage page, const OcrEnhanceOptions& options) {
  PV_CHECK(enhance_pixels(page, options));
  return page;
}

std::optional<RenderedPage> scan_pixels(const Document& document, std::size_t page_index, std::uint32_t dpi) {
  auto page_id = document.page_at(page_index);
  if (!page_id || dpi == 0) return std::nullopt;
  const Object& page = document.object(*page_id);
  if (const Object* annots = page.dict_get("Annots")) {
    const Object& list = document.resolve(*annots);
    if (list.as_array() == nullptr || !list.as_array()->empty()) return std::nullopt;
  }
  const PageGeometry geometry = page_geometry_of(page, document);
  if (geometry.rotation() != 0 || geometry.user_unit != 1.0) return std::nullopt;
  const PageBox& b = geometry.media_box;
  const PageBox box{std::fmin(b[0], b[2]), std::fmin(b[1], b[3]), std::fmax(b[0], b[2]), std::fmax(b[1], b[3])};
  if (geometry.crop_box) {
    const PageBox& c = *geometry.crop_box;
    const PageBox crop{std::fmin(c[0], c[2]), std::fmin(c[1], c[3]), std::fmax(c[0], c[2]), std::fmax(c[1], c[3])};
    for (std::size_t i = 0; i < 4; ++i) {
      if (std::abs(crop[i] - box[i]) > kScanPlacementSlack) return std::nullopt;
    }
  }
  // The page's pixels at `dpi` must be whole, one a sample.
  const double scale = dpi / 72.0;
  const double width = (box[2] - box[0]) * scale, height = (box[3] - box[1]) * scale;
  if (std::abs(width - std::round(width)) > kScanPixelSlack || std::abs(height - std::round(height)) > kScanPixelSlack)
    return std::nullopt;

  const Object* contents = page.dict_get("Contents");
  if (contents == nullptr) return std::nullopt;
  const Bytes content = content::page_content_bytes(document, *contents);
  // Placing one picture takes a few operators; a longer page is drawn, and
  // is not read twice.
  if (content.size() > kMaxScanContentBytes) return std::nullopt;
  InterpretLimits limits;
  limits.defer_images = true;
  InterpreterContext context(&document, page_resources(document, page), limits);
  const std::vector<ContentItem> items = interpret_with_default_state(context, content);
  const ContentItem::Image* image = nullptr;
  for (const ContentItem& item : items) {
    const ContentItem::Kind kind = item.kind();
    if (kind == ContentItem::Kind::Save || kind == ContentItem::Kind::Restore) continue;
    if (kind != ContentItem::Kind::Image || image != nullptr) return std::nullopt;
    image = item.get_if<ContentItem::Image>();
  }
  if (image == nullptr || image->is_mask || image->alpha || image->opacity < 1.0) return std::nullopt;
  // Upright, and covering the box exactly.
  const Matrix& m = image->ctm;
  const double side = kScanPlacementSlack;
  if (std::abs(m[1]) > 1e-9 || std::abs(m[2]) > 1e-9 || std::abs(m[0] - (box[2] - box[0])) > side ||
      std::abs(m[3] - (box[3] - box[1])) > side || std::abs(m[4] - box[0]) > side || std::abs(m[5] - box[1]) > side)
    return std::nullopt;
  const auto w = static_cast<std::uint32_t>(std::lround(width));
  const auto h = static_cast<std::uint32_t>(std::lround(height));
  if (image->width != w || image->height != h) return std::nullopt;

  std::optional<DecodedImage> decoded;
  if (image->source != nullptr) {
    decoded = decode_image(document, *image->source, image->source_resources, 0);
  } else {
    decoded = DecodedImage{image->samples, std::nullopt, image->width, image->height, false};
  }
  if (!decoded || decoded->is_mask || decoded->alpha || decoded->width != w || decoded->height != h) return std::nullopt;
  const std::size_t pixels = std::size_t{w} * h;
  if (decoded->samples.size() != pixels * 3) return std::nullopt;
  RenderedPage out;
  out.width = w;
  out.height = h;
  out.pixels.resize(pixels * 4);
  const std::uint8_t* in = decoded->samples.data();
  std::uint8_t* px = out.pixels.data();
  for (std::size_t i = 0; i < pixels; ++i, in += 3, px += 4) {
    px[0] = in[0];
    px[1] = in[1];
    px[2] = in[2];
    px[3] = 255;
  }
  return out;
}

Result<OcrPageResult> ocr_page(Document& document, std::size_t page_index, OcrEngine& engine, std::uint32_t dpi,
                               const OcrEnhanceOptions& options) {
  RenderOptions render;
  render.dpi = dpi;
  render.background = {1, 1, 1, 1};
  render.supersample = false;
  // A scan at the recognition's own resolution is handed over as it is:
  // drawing it again would give the same pixels, at a cost that rivals
  // the recognition's.
  std::optional<RenderedPage> scan = scan_pixels(document, page_index, dpi);
  Result<RenderedPage> drawn = scan ? Result<RenderedPage>(std::move(*scan)) : catch_render(document, page_index, render);
  PV_TRY(page, std::move(drawn));
  // The words must land where they are on the page: nothing may move or
  // crop the image.
  OcrEnhanceOptions in_place = options;
  in_place.deskew = false;
  in_place.crop_margins = false;
  PV_TRY(prepared, prepare_ocr_image(std::move(page), in_place));
  PV_TRY(words, engine.recognize(prepared, dpi));
  OcrPageResult result;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) result.text += ' ';
    result.text += words[i].text;
  }
  PV_CHECK(add_ocr_text_layer(document, page_index, words));
  result.words = std::move(words);
  result.page_index = page_index;
  return result;
}

Result<void> add_ocr_text_layer(Document& document, std::size_t page_index, const std::vector<OcrWord>& words) {
  const std::vector<ObjectId> pages = document.page_ids();
  if (page_index >= pages.size()) return std::unexpected(PdfError::page_index(page_index, pages.size()));
  const ObjectId page_id = pages[page_index];
  PV_CHECK(register_layer_font(document, page_id));
  const PageGeometry geometry = page_geometry_of(document.object(page_id), document);
  const std::string bytes = layer_content(geometry, words);
  return document.append_page_content(page_id.id, page_id.gen,
                                      ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<OcrTextLine> group_text_lines(const std::vector<OcrWord>& words) {
  std::vector<OcrWord> kept;
  for (const OcrWord& w : words) {
    if (!trim_unicode_white_space(w.text).empty()) kept.push_back(w);
  }
  // The engine's own lines when every word names one; else lines of like
  // height that overlap, found top line first.
  const bool engine_lines =
      !kept.empty() && std::all_of(kept.begin(), kept.end(), [](const OcrWord& w) { return w.line != 0; });
  if (!engine_lines) {
    std::stable_sort(kept.begin(), kept.end(), [](const OcrWord& a, const OcrWord& b) {
      if (auto c = std::strong_order(b.y, a.y); c != 0) return c < 0;
      return std::strong_order(a.x, b.x) < 0;
    });
  }
  const auto belongs = [&](const OcrTextLine& line, const OcrWord& word) {
    return engine_lines ? line.words[0].line == word.line : fits_line(line, word);
  };
  std::vector<OcrTextLine> lines;
  for (const OcrWord& word : kept) {
    auto it = std::find_if(lines.begin(), lines.end(), [&](const OcrTextLine& l) { return belongs(l, word); });
    if (it != lines.end()) {
      join_line(*it, word);
    } else {
      lines.push_back(OcrTextLine{{word}, word.x, word.y, word.width, word.height});
    }
  }
  for (OcrTextLine& line : lines) {
    std::stable_sort(line.words.begin(), line.words.end(),
                     [](const OcrWord& a, const OcrWord& b) { return std::strong_order(a.x, b.x) < 0; });
  }
  return lines;
}

std::string encode_layer_text(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = read_utf8_char(text, pos);
    switch (c) {
      case 0x2013: case 0x2014: case 0x2212: out += '-'; continue;
      case 0x2018: case 0x2019: case 0x02BC: out += '\''; continue;
      case 0x201C: case 0x201D: out += '"'; continue;
      case 0x2022: case 0x25CF: case 0x00B7: out += '*'; continue;
      case 0x2026: out += "..."; continue;
      case 0x00A0: out += ' '; continue;
      default: break;
    }
    if (c <= 0x7F) {
      out += static_cast<char>(c);
    } else if (c >= 0xA1 && c <= 0xFF) {
      // WinAnsi agrees with Latin-1 here, so the code is the character.
      out += static_cast<char>(static_cast<unsigned char>(c));
    } else {
      // The C1 controls have no glyph, and WinAnsi puts other characters
      // at those codes.
      out += '?';
    }
  }
  return std::string(trim_ascii_space(out));
}

std::vector<std::size_t> scanned_pages(const Document& document) {
  std::vector<std::size_t> out;
  const std::size_t count = document.page_ids().size();
  for (std::size_t i = 0; i < count; ++i) {
    auto scanned = is_scanned_page(document, i);
    if (scanned && *scanned) out.push_back(i);
  }
  return out;
}

}  // namespace parvela::engine::ocr
