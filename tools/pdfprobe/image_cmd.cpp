// pdfprobe image FILE PAGE N OUT.png: decodes the Nth image drawn by a page
// (both count from 0) and writes it as an RGBA PNG. Images are counted in
// painting order through form XObjects, soft-mask groups and annotation
// appearances (not Type 3 glyph procedures), and an image's soft mask or
// explicit mask counts as the entry right after it; such an entry writes the
// mask itself (a soft mask as gray, a stencil as white where it paints).
// Exit 1 when there is no such image or it cannot be decoded, 2 on bad
// arguments.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/document/content.h"
#include "engine/content/content_tokenizer.h"
#include "engine/document/document.h"
#include "engine/syntax/file_io.h"
#include "engine/content/image.h"
#include "engine/render/png.h"
#include "engine/render/renderer.h"
#include "platform/system/files.h"
#include "tools/pdfprobe/commands.h"

namespace {

namespace engine = parvela::engine;
using engine::Object;

// Forms and glyph procedures drawn inside each other; deeper ones are not
// searched.
constexpr int kMaxNesting = 16;

int image_usage() {
  std::fputs("usage: pdfprobe image FILE PAGE N OUT.png   (PAGE and N count from 0)\n", stderr);
  return 2;
}

int image_fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

template <class T>
bool parse_whole(std::string_view text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size();
}

// The image found, with the resources in force where it is drawn.
struct Found {
  Object image;
  const Object* resources = nullptr;
};

// Walks content in painting order, counting image entries until the
// wanted one.
class ImageWalker {
 public:
  ImageWalker(const engine::Document& document, std::uint64_t wanted) : doc_(document), wanted_(wanted) {}

  std::optional<Found> result;

  void walk(engine::ByteSpan content, std::vector<const Object*>& resources, int depth) {
    if (depth > kMaxNesting || result) return;
    std::vector<engine::ContentToken> operands;
    engine::ContentLexer lexer(content);
    engine::ContentToken token;
    while (!result && lexer.next(token)) {
      if (token.kind == engine::ContentToken::Kind::InlineImage) {
        const engine::Dictionary dict = engine::inline_image_dictionary(token);
        count(Object::stream(dict, engine::Bytes(token.data.begin(), token.data.end())), resources);
        operands.clear();
        continue;
      }
      if (token.kind != engine::ContentToken::Kind::Operator) {
        operands.push_back(token);
        continue;
      }
      const std::string_view op = token.word;
      if (op == "Do" && !operands.empty() && operands.back().is_name()) {
        draw_xobject(operands.back().bytes, resources, depth);
      } else if (op == "gs" && !operands.empty() && operands.back().is_name()) {
        soft_mask_group(operands.back().bytes, resources, depth);
      }
      operands.clear();
    }
  }

 private:
  // The entry `name` of `category`, searched from the innermost resources
  // outwards as forms without resources use their caller's.
  const Object* lookup(const std::vector<const Object*>& resources, std::string_view category,
                       std::string_view name) const {
    for (auto it = resources.rbegin(); it != resources.rend(); ++it) {
      if (*it == nullptr) continue;
      const engine::Dictionary* dict = doc_.resolve(**it).dict_of();
      const Object* group = dict ? dict->get(category) : nullptr;
      const engine::Dictionary* entries = group ? doc_.resolve(*group).dict_of() : nullptr;
      const Object* entry = entries ? entries->get(name) : nullptr;
      if (entry != nullptr) return entry;
    }
    return nullptr;
  }

  void count(const Object& image, const std::vector<const Object*>& resources) {
    if (result) return;
    if (seen_ == wanted_) result = Found{image, resources.empty() ? nullptr : resources.back()};
    ++seen_;
  }

  // Runs a nested content stream unless it is already open further out.
  void walk_stream(const Object* reference, const engine::Stream& stream, const Object* own_resources,
                   std::vector<const Object*>& resources, int depth) {
    std::optional<engine::ObjectId> id = reference ? reference->as_reference() : std::nullopt;
    if (id && !open_.insert(*id).second) return;
    const engine::Bytes data = engine::content::decode_stream_data(doc_, stream);
    resources.push_back(own_resources);
    walk(data, resources, depth + 1);
    resources.pop_back();
    if (id) open_.erase(*id);
  }

  void draw_xobject(const std::string& name, std::vector<const Object*>& resources, int depth) {
    const Object* entry = lookup(resources, "XObject", name);
    if (entry == nullptr) return;
    const Object& xobject = doc_.resolve(*entry);
    const engine::Stream* stream = xobject.as_stream();
    if (stream == nullptr) return;
    const auto subtype = xobject.dict_get_name("Subtype");
    if (subtype == "Form") {
      walk_stream(entry, *stream, xobject.dict_get("Resources"), resources, depth);
      return;
    }
    if (subtype != "Image") return;
    count(xobject, resources);
    for (const char* key : {"SMask", "Mask"}) {
      const Object* mask = xobject.dict_get(key);
      if (mask == nullptr) continue;
      const Object& value = doc_.resolve(*mask);
      if (value.as_stream() != nullptr) count(value, resources);
      break;
    }
  }

 public:
  // The normal appearances of the page's visible annotations, drawn after
  // the page content in array order.
  void walk_annotations(const Object& page, std::vector<const Object*>& resources) {
    const Object* annots = page.dict_get("Annots");
    const engine::Array* list = annots ? doc_.resolve(*annots).as_array() : nullptr;
    if (list == nullptr) return;
    for (const Object& item : *list) {
      if (result) return;
      const Object& annot = doc_.resolve(item);
      const Object* flags = annot.dict_get("F");
      const std::int64_t f = flags ? doc_.resolve(*flags).as_integer().value_or(0) : 0;
      constexpr std::int64_t kHidden = 2, kNoView = 32;
      if ((f & (kHidden | kNoView)) != 0 || annot.dict_get_name("Subtype") == "Popup") continue;
      const Object* ap = annot.dict_get("AP");
      const Object* normal = ap ? doc_.resolve(*ap).dict_get("N") : nullptr;
      if (normal == nullptr) continue;
      const Object* chosen = normal;
      if (doc_.resolve(*normal).as_stream() == nullptr) {
        const auto state = annot.dict_get_name("AS");
        chosen = state ? doc_.resolve(*normal).dict_get(*state) : nullptr;
      }
      const engine::Stream* stream = chosen ? doc_.resolve(*chosen).as_stream() : nullptr;
      if (stream != nullptr) walk_stream(chosen, *stream, doc_.resolve(*chosen).dict_get("Resources"), resources, 0);
    }
  }

 private:
  // A luminosity or alpha soft mask set by an extended graphics state is
  // drawn when it is set, images and all.
  void soft_mask_group(const std::string& name, std::vector<const Object*>& resources, int depth) {
    const Object* entry = lookup(resources, "ExtGState", name);
    const Object* smask = entry ? doc_.resolve(*entry).dict_get("SMask") : nullptr;
    const Object* group = smask ? doc_.resolve(*smask).dict_get("G") : nullptr;
    const engine::Stream* stream = group ? doc_.resolve(*group).as_stream() : nullptr;
    if (stream == nullptr) return;
    walk_stream(group, *stream, doc_.resolve(*group).dict_get("Resources"), resources, depth);
  }

  const engine::Document& doc_;
  std::uint64_t wanted_;
  std::uint64_t seen_ = 0;
  std::set<engine::ObjectId> open_;
};

// RGBA of a decoded image: stencil masks white where they paint and black
// elsewhere (as a soft mask is white where it is opaque), other images
// opaque unless they carry an opacity plane.
engine::Bytes rgba_of(const engine::DecodedImage& image) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  engine::Bytes out(pixels * 4, 255);
  for (std::size_t i = 0; i < pixels; ++i) {
    if (image.is_mask) {
      const std::uint8_t v = i < image.samples.size() && image.samples[i] != 0 ? 255 : 0;
      out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = v;
      continue;
    }
    for (std::size_t c = 0; c < 3; ++c) {
      out[4 * i + c] = 3 * i + c < image.samples.size() ? image.samples[3 * i + c] : 0;
    }
    if (image.alpha && i < image.alpha->size()) out[4 * i + 3] = (*image.alpha)[i];
  }
  return out;
}

}  // namespace

// argv: the arguments after "image".
int probe_image(int argc, char** argv) {
  if (argc != 4) return image_usage();
  std::uint64_t page_index = 0;
  std::uint64_t wanted = 0;
  if (!parse_whole(argv[1], page_index) || !parse_whole(argv[2], wanted)) return image_usage();
  auto document = probe_open(argv[0]);
  if (!document) return image_fail(document.error().display());
  const auto pages = document->page_ids();
  if (page_index >= pages.size()) {
    return image_fail(engine::PdfError::page_index(page_index, pages.size()).display());
  }
  const Object& page = document->object(pages[page_index]);
  const Object* contents = page.dict_get("Contents");
  const engine::Bytes content = contents ? engine::content::page_content_bytes(*document, *contents) : engine::Bytes{};
  std::vector<const Object*> resources{engine::page_resources(*document, page)};
  ImageWalker walker(*document, wanted);
  walker.walk(content, resources, 0);
  walker.walk_annotations(page, resources);
  if (!walker.result) return image_fail("page " + std::to_string(page_index) + " has no image " + std::to_string(wanted));
  auto decoded = engine::decode_image(*document, walker.result->image, walker.result->resources, 0);
  if (!decoded) return image_fail("image " + std::to_string(wanted) + " cannot be decoded");
  auto png = engine::encode_png_rgba(decoded->width, decoded->height, rgba_of(*decoded));
  if (!png) return image_fail(png.error().display());
  auto written = engine::write_file_atomic(parvela::platform::path_from_utf8(argv[3]), *png);
  if (!written) return image_fail(written.error().display());
  return 0;
}
