/*
 * Turns PNG and JPEG files into images a PDF can hold, stores them as image XObjects, draws them
 * on pages, and finds, resizes or removes images already drawn. A reader yields a SourceImage,
 * insertion stores it with its alpha as a separate soft mask, and placement adds a resource name
 * and then the drawing operators. Finding images replays the page's content to track the matrix,
 * recording the byte range of each drawing. Edits look those ranges up afresh and splice one
 * stream, since any earlier edit shifts the offsets and indexes.
 */
#include "engine/render/images.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "engine/syntax/byte_reader.h"
#include "engine/syntax/content_writer.h"
#include "engine/document/content.h"
#include "engine/content/content_ops.h"
#include "engine/content/content_processor.h"
#include "engine/syntax/filters.h"
#include "engine/content/graphics.h"

namespace parvela::engine {

namespace {

// ---------------------------------------------------------------------------
// PNG

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Inflated output grows by at most this much per call, so memory follows what the stream really
// yields and not the size its header claims.
constexpr std::size_t kInflateStep = 32 * 1024;

PdfError png_error(std::string message) { return PdfError::parse(0, std::move(message)); }

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t depth = 0;
  std::uint8_t color_type = 0;
  std::uint8_t interlace = 0;
};

// The header fields stay zero when no usable IHDR was met, which read_png then rejects as invalid
// dimensions. The data of successive IDAT chunks is joined, because together they form one zlib
// stream.
struct PngChunks {
  PngHeader header;
  Bytes compressed;
};

// Walks the chunks; CRCs are not checked, and a chunk running past the end
// of the file ends the walk.
PngChunks read_png_chunks(ByteSpan file) {
  PngChunks out;
  std::size_t pos = kPngSignature.size();
  // The first test keeps the unsigned subtraction from wrapping: a last chunk whose data fits but
  // whose CRC is cut off moves `pos` up to four bytes past the end of the file.
  while (pos <= file.size() && file.size() - pos >= 8) {
    const std::uint32_t length = *read_u32_at(file, pos);
    const auto type = as_text(file.subspan(pos + 4, 4));
    if (length > file.size() - pos - 8) break;
    const ByteSpan data = file.subspan(pos + 8, length);
    if (type == "IEND") break;
    // The interlace method is byte 12, so a shorter IHDR is ignored as a whole rather than read in
    // part.
    if (type == "IHDR" && length > 12) {
      out.header.width = *read_u32_at(data, 0);
      out.header.height = *read_u32_at(data, 4);
      out.header.depth = data[8];
      out.header.color_type = data[9];
      out.header.interlace = data[12];
    } else if (type == "IDAT") {
      out.compressed.insert(out.compressed.end(), data.begin(), data.end());
    }
    // Twelve bytes surround the data: four of length, four of type and four of CRC. A chunk with
    // 13 bytes of data therefore advances by 25.
    pos += std::size_t{length} + 12;
  }
  return out;
}

// Channels of a colour type, or 0 for the ones refused (palette included:
// its samples would need the palette applied first).
unsigned png_channels(std::uint8_t color_type) {
  switch (color_type) {
    case 0: return 1;
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

// Depths below eight bits pass for plain grey only. The other accepted colour types thus have
// samples of whole bytes, which split_alpha relies on when it divides the depth by eight.
bool png_depth_allowed(std::uint8_t color_type, std::uint8_t depth) {
  if (depth == 8 || depth == 16) return true;
  return color_type == 0 && (depth == 1 || depth == 2 || depth == 4);
}

// One interlace pass (or the whole image): its size in pixels.
struct PngPass {
  std::uint64_t x0, y0, dx, dy;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// Each Adam7 pass takes every dx-th column from x0 and every dy-th row from y0, so its size is the
// remaining extent divided by the step, rounded up. For an image 5 pixels wide the second pass has
// (5 - 4 + 7) / 8 = 1 column; at a width of 4 it has none, and the comparison keeps the
// subtraction from wrapping.
std::vector<PngPass> png_passes(const PngHeader& h) {
  if (h.interlace == 0) return {PngPass{0, 0, 1, 1, h.width, h.height}};
  std::vector<PngPass> passes = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  for (PngPass& p : passes) {
    p.width = h.width > p.x0 ? (h.width - p.x0 + p.dx - 1) / p.dx : 0;
    p.height = h.height > p.y0 ? (h.height - p.y0 + p.dy - 1) / p.dy : 0;
  }
  return passes;
}

// Rows are padded to whole bytes, hence the rounding up: 10 grey pixels of one bit take (10 + 7) /
// 8 = 2 bytes, 10 RGB pixels of eight bits take 30. The filter byte in front of each row is not
// counted here.
std::uint64_t png_row_bytes(std::uint64_t width, unsigned channels, unsigned depth) {
  // width < 2^32 and channels x depth <= 64: no overflow.
  return (width * channels * depth + 7) / 8;
}

// Inflates at most `limit` bytes; data beyond the image is not wanted. A
// stream that ends early gives what it held.
Result<Bytes> png_inflate(ByteSpan compressed, std::size_t limit) {
  z_stream s{};
  if (inflateInit(&s) != Z_OK) return std::unexpected(PdfError::decompression("zlib initialisation failed"));
  // Releases zlib's state on every way out, the error returns included. It is declared after
  // inflateInit has succeeded, so only an initialised stream is ended.
  struct End {
    z_stream& s;
    ~End() { inflateEnd(&s); }
  } end{s};
  Bytes out;
  std::size_t fed = 0;
  while (out.size() < limit) {
    if (s.avail_in == 0 && fed < compressed.size()) {
      // zlib counts input in a uInt, so a large buffer is handed over in slices of at most 1 GiB.
      // The next slice is given only once the previous one is used up.
      const std::size_t slice = std::min<std::size_t>(compressed.size() - fed, 1u << 30);
      s.next_in = const_cast<Bytef*>(compressed.data() + fed);
      s.avail_in = static_cast<uInt>(slice);
      fed += slice;
    }
    const std::size_t before = out.size();
    const std::size_t step = std::min(kInflateStep, limit - before);
    out.resize(before + step);
    s.next_out = out.data() + before;
    s.avail_out = static_cast<uInt>(step);
    const int rc = inflate(&s, Z_NO_FLUSH);
    // The buffer was grown by a full step before the call; this cuts it back to the bytes really
    // written, so `before` is right on the next round and no padding reaches the caller.
    out.resize(before + step - s.avail_out);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && s.avail_in == 0 && fed >= compressed.size()) break;  // truncated
    // A buffer error with input still to come is not fatal, as the next round supplies more input
    // and fresh output room. Other codes mean damaged data and fail the whole read, unlike a
    // stream that merely stops early.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return std::unexpected(PdfError::decompression(s.msg != nullptr ? s.msg : zError(rc)));
    }
  }
  return out;
}

// Picks whichever neighbour (left, above, above left) is nearest to a + b - c, worked out in int
// so that it may leave the byte range. With a = 10, b = 20, c = 15 the estimate is 15 and c wins.
// Ties go to a, then b, then c; the PNG format fixes that order, and changing it would corrupt the
// pixels that follow.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int{a} + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Reconstructs the rows of one pass from `raw` at `pos` into `out` (rows
// of `row_len` bytes, zero-filled). Rows the data does not reach stay zero.
// Gives the position after the pass.
std::size_t unfilter_rows(ByteSpan raw, std::size_t pos, std::size_t rows, std::size_t row_len, std::size_t unit,
                          std::span<std::uint8_t> out) {
  for (std::size_t r = 0; r < rows && pos < raw.size(); ++r) {
    const std::uint8_t filter = raw[pos++];
    // A row cut short by the end of the data is rebuilt as far as it goes, and the rest of it
    // keeps its zeros.
    const std::size_t avail = std::min(row_len, raw.size() - pos);
    const std::span<std::uint8_t> row = out.subspan(r * row_len, row_len);
    const std::span<const std::uint8_t> prev =
        r > 0 ? std::span<const std::uint8_t>(out.subspan((r - 1) * row_len, row_len))
              : std::span<const std::uint8_t>();
    for (std::size_t i = 0; i < avail; ++i) {
      const std::uint8_t x = raw[pos + i];
      // The neighbours come from `out`, already reconstructed, and not from the filtered input, so
      // bytes must be handled left to right and rows top to bottom. Neighbours outside the pass
      // count as zero. `unit` is the distance to the same byte of the pixel before.
      const std::uint8_t a = i >= unit ? row[i - unit] : 0;
      const std::uint8_t b = r > 0 ? prev[i] : 0;
      const std::uint8_t c = r > 0 && i >= unit ? prev[i - unit] : 0;
      std::uint8_t v = x;
      switch (filter) {
        case 1: v = static_cast<std::uint8_t>(x + a); break;
        case 2: v = static_cast<std::uint8_t>(x + b); break;
        // The sum is taken in int before halving: 200 and 100 average to 150, where byte
        // arithmetic would have wrapped first. Only the final addition wraps to a byte, as the
        // filter requires.
        case 3: v = static_cast<std::uint8_t>(x + (a + b) / 2); break;
        case 4: v = static_cast<std::uint8_t>(x + paeth(a, b, c)); break;
        // Filter 0 and any value above 4 leave the bytes as they were read.
        default: break;
      }
      row[i] = v;
    }
    pos += avail;
  }
  return pos;
}

// Copies pixel `from` of a pass row to pixel `to` of an image row; pixels
// narrower than a byte (grey of 1, 2 or 4 bits) move bit-wise.
void copy_pixel(std::span<const std::uint8_t> src, std::uint64_t from, std::span<std::uint8_t> dst, std::uint64_t to,
                unsigned pixel_bits) {
  if (pixel_bits >= 8) {
    const std::size_t n = pixel_bits / 8;
    std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(from * n), n,
                dst.begin() + static_cast<std::ptrdiff_t>(to * n));
    return;
  }
  const unsigned mask = (1u << pixel_bits) - 1;
  const std::uint64_t sbit = from * pixel_bits;
  const std::uint64_t dbit = to * pixel_bits;
  // Pixels are packed from the high bit down. For a 2-bit pixel at index 5, sbit is 10, so it lies
  // in byte 1 and is shifted right by 8 - 2 - 2 = 4.
  const unsigned value = (src[sbit / 8] >> (8 - pixel_bits - sbit % 8)) & mask;
  const unsigned shift = 8 - pixel_bits - static_cast<unsigned>(dbit % 8);
  std::uint8_t& byte = dst[dbit / 8];
  // Clears only the target pixel's bits before setting them, since neighbours in the same byte may
  // already have been written by an earlier pass.
  byte = static_cast<std::uint8_t>((byte & ~(mask << shift)) | (value << shift));
}

// Splits grey-alpha or RGBA samples into colour and alpha.
void split_alpha(SourceImage& image, unsigned channels, unsigned depth) {
  // Needs samples of 8 or 16 bits with the alpha last in each pixel. For 16-bit RGBA a sample is 2
  // bytes and a pixel 8, so each pixel gives 6 bytes of colour and 2 of alpha. Both results keep
  // the original depth.
  const std::size_t sample = depth / 8;
  const std::size_t pixel = sample * channels;
  const std::size_t pixels = image.data.size() / pixel;
  Bytes color(pixels * (pixel - sample));
  Bytes alpha(pixels * sample);
  for (std::size_t i = 0; i < pixels; ++i) {
    const auto px = image.data.begin() + static_cast<std::ptrdiff_t>(i * pixel);
    std::copy_n(px, pixel - sample, color.begin() + static_cast<std::ptrdiff_t>(i * (pixel - sample)));
    std::copy_n(px + static_cast<std::ptrdiff_t>(pixel - sample), sample,
                alpha.begin() + static_cast<std::ptrdiff_t>(i * sample));
  }
  image.data = std::move(color);
  image.alpha = std::move(alpha);
}

// ---------------------------------------------------------------------------
// JPEG

bool is_start_of_frame(std::uint8_t marker) {
  // The gaps in the range are deliberate: 0xC4 (Huffman tables), 0xC8 (reserved) and 0xCC
  // (arithmetic coding conditioning) are not frame headers, and reading a size from them would
  // give nonsense.
  switch (marker) {
    case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7:
    case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Insertion

std::string_view image_color_space(const SourceImage& image) {
  if (image.kind == SourceImageKind::Gray) return "DeviceGray";
  if (image.kind == SourceImageKind::Jpeg) {
    if (image.components == 1) return "DeviceGray";
    if (image.components == 4) return "DeviceCMYK";
  }
  return "DeviceRGB";
}

// Serves both the picture and its soft mask, which therefore share width, height and bit depth;
// only the colour space and filter are chosen by the caller.
Dictionary image_dictionary(const SourceImage& image, std::string_view color_space, std::string_view filter) {
  Dictionary dict;
  dict.set("Type", Object::name("XObject"));
  dict.set("Subtype", Object::name("Image"));
  dict.set("Width", Object::integer(image.width));
  dict.set("Height", Object::integer(image.height));
  dict.set("ColorSpace", Object::name(std::string(color_space)));
  // The soft mask's samples have the depth of the image's.
  dict.set("BitsPerComponent", Object::integer(image.bits));
  dict.set("Filter", Object::name(std::string(filter)));
  return dict;
}

bool all_finite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Draws the unit square of the XObject scaled to the wanted box, with (x, y) as the lower left
// corner. A width or height that is not positive falls back to the pixel count, one pixel per
// unit. Angles other than multiples of 90 leave the image unturned.
Result<void> place_drawing(Document& doc, std::size_t page_index, ObjectId xobject, double x, double y, double width,
                           double height, std::uint32_t pixel_width, std::uint32_t pixel_height,
                           std::optional<std::int64_t> rotation) {
  PV_TRY(page, doc.page_at(page_index));
  if (!all_finite({x, y, width, height})) {
    return std::unexpected(PdfError::invalid_structure("Image position and size must be finite"));
  }
  // Appending the drawing takes two new objects; checking first keeps a
  // failure from leaving the resource entry behind.
  if (doc.next_object_number > std::numeric_limits<std::uint64_t>::max() - 3) {
    return std::unexpected(PdfError::invalid_structure("No object number left for a new object"));
  }
  // The name comes from the object number, so drawing the same object again on a page uses the
  // same resource name.
  const std::string name = fmt::format("Im{}", xobject.id);
  const double w = width > 0 ? width : pixel_width;
  const double h = height > 0 ? height : pixel_height;
  Matrix m{w, 0, 0, h, x, y};
  if (rotation) {
    // A page turned by -90 shows like one turned by 270.
    const std::int64_t r = ((*rotation % 360) + 360) % 360;
    // The offset brings the turned image back to (x, y). With w = 50, h = 100 and a corner at (10,
    // 20) the matrix is {0, 50, -100, 0, 110, 20}: the image covers x from 10 to 110 and y from 20
    // to 70. The half turn and the 270 degree case shift for the same reason.
    if (r == 90) m = {0, w, -h, 0, x + h, y};
    if (r == 180) m = {-w, 0, 0, -h, x + w, y + h};
    if (r == 270) m = {0, -w, h, 0, x, y + w};
  }
  ContentWriter text;
  text.save().concat(m[0], m[1], m[2], m[3], m[4], m[5]).draw_object(name).restore();
  // The name is registered before the operators are appended, so a failure here leaves no drawing
  // that refers to an unknown name.
  PV_CHECK(add_xobject_resource(doc, page, name, xobject));
  return doc.append_page_content(page.id, page.gen, text.take_bytes());
}

// ---------------------------------------------------------------------------
// Placed images

struct WalkContext {
  const Document& doc;
  std::vector<ImagePlacement>& out;
  // Forms being walked now, from the page down to the current one. A form found in here draws
  // itself, directly or through others, and is not entered again.
  std::set<ObjectId> walking;
  // Operations still allowed, shared by the page's streams and the forms nested in them, so that
  // forms drawing forms many times over cannot make the walk explode.
  std::size_t budget = kMaxImageWalkOperations;
};

void walk_image_placements(WalkContext& ctx, std::optional<ObjectId> stream, ByteSpan data,
                           const Dictionary* resources, ContentState& state, int depth);

// Gives 0 for a size that is absent, not an integer, below 1 or too large for 32 bits; the
// placement is still listed, with its size in pixels unknown.
std::uint32_t pixel_size(const Object& image, std::string_view key) {
  const Object* value = image.dict_get(key);
  const auto n = value != nullptr ? value->as_integer() : std::nullopt;
  if (!n || *n < 1 || *n > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(*n);
}

// Walks a form's own stream with a fresh state, so saves left open inside it do not leak into the
// caller. The form matrix applies first and then the matrix at the point of drawing. A form
// without usable resources of its own uses the caller's. One whose data cannot be read is passed
// over and the rest of the page goes on.
void walk_form(WalkContext& ctx, ObjectId id, const Object& form, const Dictionary* resources, const Matrix& current,
               int depth) {
  if (depth >= kMaxImageWalkFormDepth || ctx.walking.contains(id)) return;
  Matrix form_matrix{1, 0, 0, 1, 0, 0};
  if (const Object* m = form.dict_get("Matrix"); m != nullptr && m->as_array() != nullptr) {
    form_matrix = matrix_from_operands(*m->as_array());
  }
  const Dictionary* form_resources = resources;
  if (const Object* r = form.dict_get("Resources")) {
    if (const Dictionary* d = ctx.doc.resolve(*r).dict_of()) form_resources = d;
  }
  auto data = ctx.doc.stream_data(id.id, id.gen);
  if (!data) return;
  ctx.walking.insert(id);
  ContentState inner{InterpretLimits{}};
  inner.graphics.ctm = matrix_concat(form_matrix, current);
  walk_image_placements(ctx, id, *data, form_resources, inner, depth + 1);
  // Taken out again so that a later drawing of the same form is walked too: a form drawn twice
  // gives its images two placements each.
  ctx.walking.erase(id);
}

// One stream's placed images, as a consumer of the content processor,
// which keeps the matrix and the saves. An image is recorded once the
// operation after it is known: "q cm Do Q" around it is its placement.
class PlacementWalker final : public ContentConsumer {
 public:
  PlacementWalker(WalkContext& ctx, std::optional<ObjectId> stream, const Dictionary* resources, int depth)
      : ctx_(ctx), stream_(stream), resources_(resources), depth_(depth) {}

  void run(ByteSpan data, ContentState& state) {
    ContentProcessor processor(state, *this);
    processor_ = &processor;
    processor.run(data);
    // An image drawn by the last operation has nothing after it to trigger the recording, so it is
    // recorded here with the range of its own operator alone.
    flush(nullptr);
  }

  const FontInfo* font(std::string_view) override { return nullptr; }

  // Reads line positions and matrices only.
  bool reads_shown_text() const override { return false; }

  bool begin(const ContentOperation& op) override {
    // Once the budget is gone the walk stops without an error, and the placements found so far are
    // kept.
    if (ctx_.budget == 0) {
      processor_->stop();
      return false;
    }
    --ctx_.budget;
    // The waiting image must be recorded before walk_do runs. walk_do may replace `pending_`, and
    // it may enter a form whose images have to be numbered after the one waiting here.
    flush(&op);
    const Matrix& current = processor_->graphics().ctm;
    if (op.op == ContentOperator::XObject) walk_do(op, current);
    before_previous_ = previous_;
    previous_ = {op.op, op.start, current};
    ++index_;
    return true;
  }

 private:
  struct Seen {
    ContentOperator op = ContentOperator::Unknown;
    std::size_t start = 0;
    // The matrix before the operation.
    Matrix matrix{1, 0, 0, 1, 0, 0};
  };
  // An image waiting for the operation after it. `image` points into the document or the page's
  // resources, so neither may change while the walk runs.
  struct Pending {
    std::string name;
    const Object* image = nullptr;
    std::optional<ObjectId> xobject;
    Matrix current{};
    std::size_t start = 0;
    std::size_t end = 0;
    // "q" and "cm" just before it: where the "q" began and the matrix
    // before it.
    std::optional<Seen> saved;
  };

  void walk_do(const ContentOperation& op, const Matrix& current) {
    // The name is the last operand, so stray operands before it do no harm. A missing or unknown
    // name is skipped, and the walk goes on.
    if (op.all_operands.empty() || !op.all_operands.back().is_name()) return;
    if (resources_ == nullptr) return;
    const Object* xobjects = resources_->get("XObject");
    const Dictionary* dict = xobjects != nullptr ? ctx_.doc.resolve(*xobjects).dict_of() : nullptr;
    if (dict == nullptr) return;
    const std::string& name = op.all_operands.back().bytes;
    const Object* entry = dict->get(name);
    if (entry == nullptr) return;
    const Object& xobject = ctx_.doc.resolve(*entry);
    const auto subtype = xobject.dict_get_name("Subtype");
    if (!subtype) return;
    if (*subtype == "Form") {
      if (auto ref = entry->as_reference()) walk_form(ctx_, *ref, xobject, resources_, current, depth_);
    } else if (*subtype == "Image") {
      pending_ = Pending{name, &xobject, entry->as_reference(), current, op.start, op.end, std::nullopt};
      // Only a save and a matrix change directly before the image count, both in this stream. In
      // "q cm gs Do Q" the operation just before is "gs", so the record covers "Do" alone and the
      // state change stays untouched by edits.
      if (index_ >= 2 && before_previous_.op == ContentOperator::Save && previous_.op == ContentOperator::Concat) {
        pending_->saved = before_previous_;
      }
    }
  }

  // The pending image, with the operation after it (none at the end).
  void flush(const ContentOperation* next) {
    if (!pending_) return;
    Pending p = std::move(*pending_);
    pending_.reset();
    record(p, next != nullptr && next->op == ContentOperator::Restore ? next : nullptr);
  }

  // Measures the upright box around the image by mapping the four corners of the unit square,
  // which also covers turned and skewed images. Boxes that are not finite or are thinner than 1e-4
  // are dropped and take no index.
  void record(const Pending& p, const ContentOperation* restore) {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = min_x;
    double max_x = -min_x;
    double max_y = -min_x;
    for (Point corner : {Point{0, 0}, Point{1, 0}, Point{0, 1}, Point{1, 1}}) {
      const Point pt = apply_matrix(p.current, corner);
      min_x = std::min(min_x, pt.x);
      max_x = std::max(max_x, pt.x);
      min_y = std::min(min_y, pt.y);
      max_y = std::max(max_y, pt.y);
    }
    const double width = max_x - min_x;
    const double height = max_y - min_y;
    if (!all_finite({min_x, min_y, width, height}) || !(width > 1e-4) || !(height > 1e-4)) return;

    ImagePlacement placed;
    // The index is the position in the result, in drawing order and with images inside forms
    // counted in. It holds only until the content next changes.
    placed.image = PlacedImage{ctx_.out.size(), p.name, pixel_size(*p.image, "Width"), pixel_size(*p.image, "Height"),
                               min_x, min_y, width, height, p.xobject};
    placed.stream = stream_;
    placed.image_matrix = p.current;
    // The whole "q cm Do Q" group becomes the range only when both ends were seen; taking the "q"
    // without its "Q" would unbalance the saves. The base matrix is the one in force where the
    // range starts, which rewrite_ops needs to work out a new "cm".
    if (p.saved && restore != nullptr) {
      placed.start = p.saved->start;
      placed.end = restore->end;
      placed.base_matrix = p.saved->matrix;
    } else {
      placed.start = p.start;
      placed.end = p.end;
      placed.base_matrix = p.current;
    }
    ctx_.out.push_back(std::move(placed));
  }

  WalkContext& ctx_;
  std::optional<ObjectId> stream_;
  const Dictionary* resources_;
  int depth_;
  ContentProcessor* processor_ = nullptr;
  std::size_t index_ = 0;
  // The two operations before the current one.
  Seen previous_;
  Seen before_previous_;
  std::optional<Pending> pending_;
};

void walk_image_placements(WalkContext& ctx, std::optional<ObjectId> stream, ByteSpan data,
                           const Dictionary* resources, ContentState& state, int depth) {
  PlacementWalker(ctx, stream, resources, depth).run(data, state);
}

Result<ObjectId> page_at(const Document& doc, std::size_t page_index) { return doc.page_at(page_index); }

// Tells a missing object from one of the wrong kind, so a damaged page is reported with its cause
// instead of being treated as empty.
Result<const Stream*> content_stream(const Document& doc, ObjectId id) {
  const Object* object = doc.object_opt(id);
  if (object == nullptr) return std::unexpected(PdfError::object_not_found(id));
  if (object->as_stream() == nullptr) {
    return std::unexpected(PdfError::invalid_structure(fmt::format("Object {} is not a stream", id.id)));
  }
  return object->as_stream();
}

// What moving a direct /Contents stream changed, to put back when the edit
// that needed it does not happen.
struct MovedContents {
  ObjectId page;
  Object old_page;
  ObjectId new_id;
};

// Makes a stream held directly in the page into an object of its own, as the edits address streams
// by object id. Gives nothing when /Contents is absent or not a direct stream. The old page is
// copied before anything changes, and the page is looked up anew after the object is added.
Result<std::optional<MovedContents>> move_direct_contents(Document& doc, std::size_t page_index) {
  PV_TRY(page, page_at(doc, page_index));
  const Object* page_object = doc.object_opt(page);
  const Object* contents = page_object != nullptr ? page_object->dict_get("Contents") : nullptr;
  if (contents == nullptr || contents->as_stream() == nullptr) return std::optional<MovedContents>();
  MovedContents moved{page, *page_object, {}};
  PV_TRY(id, content::add_object(doc, *contents));
  moved.new_id = id;
  doc.objects[page].dict_of_mut()->set("Contents", Object::reference(id));
  return std::optional<MovedContents>(std::move(moved));
}

// Removes the added stream, restores the page and gives the object number back. Resetting the
// number is right only while no other object has been added since the move.
void undo_move(Document& doc, const std::optional<MovedContents>& moved) {
  if (!moved) return;
  doc.objects.erase(moved->new_id);
  doc.replace_object(moved->page, moved->old_page);
  doc.next_object_number = moved->new_id.id;
}

// The editable record with that index, or none.
Result<std::optional<ImagePlacement>> editable_placement(const Document& doc, std::size_t page_index,
                                                         std::uint64_t image_index) {
  PV_TRY(found, find_placed_images(doc, page_index));
  for (ImagePlacement& p : found) {
    // Placements without a stream id come from content held directly in the page and cannot be
    // edited. One inside a form carries the form's id, so an edit goes to the form's stream and
    // shows wherever that form is drawn.
    if (p.image.index == image_index && p.stream) return std::optional<ImagePlacement>(std::move(p));
  }
  return std::optional<ImagePlacement>();
}

// `replacement` in place of the record's operator range.
Result<bool> splice_stream(Document& doc, const ImagePlacement& placed, std::string_view replacement) {
  const ObjectId id = *placed.stream;
  PV_CHECK(content_stream(doc, id));
  PV_TRY(data, doc.stream_data(id.id, id.gen));
  // The offsets count decoded bytes of this one stream. A range that does not fit the data gives
  // false, which the caller treats as nothing edited, before any iterator is formed from it.
  if (placed.start > placed.end || placed.end > data.size()) return false;
  Bytes spliced(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(placed.start));
  spliced.insert(spliced.end(), replacement.begin(), replacement.end());
  spliced.insert(spliced.end(), data.begin() + static_cast<std::ptrdiff_t>(placed.end), data.end());
  PV_CHECK(doc.set_stream_data(id.id, id.gen, std::move(spliced)));
  return true;
}

Result<bool> remove_ops(Document& doc, std::size_t page_index, std::uint64_t image_index) {
  PV_TRY(placed, editable_placement(doc, page_index, image_index));
  if (!placed) return false;
  return splice_stream(doc, *placed, "");
}

Result<bool> rewrite_ops(Document& doc, std::size_t page_index, std::uint64_t image_index, double x, double y,
                         double width, double height) {
  PV_TRY(placed, editable_placement(doc, page_index, image_index));
  if (!placed) return false;
  const PlacedImage& old = placed->image;
  // The divisors are never zero, because record drops boxes of 1e-4 or less.
  const double s = width / old.width;
  const double t = height / old.height;
  // Maps the old box onto the new one in page space, so a turn or skew of the image is kept. From
  // a box at (10, 20) of 100 by 50 to one at (0, 0) of 200 by 100, s and t are 2 and the offsets
  // -20 and -40; the old corner (110, 70) lands on (200, 100).
  const Matrix to_new_box{s, 0, 0, t, x - old.x * s, y - old.y * t};
  const Matrix image_matrix = matrix_concat(placed->image_matrix, to_new_box);
  const auto inverse = matrix_invert(placed->base_matrix);
  if (!inverse) return false;
  // The new "cm" runs on top of the base matrix, so that matrix is divided out: `c` followed by
  // the base gives the wanted image matrix. A base without an inverse cannot be compensated for,
  // and the edit reports false.
  const Matrix c = matrix_concat(image_matrix, *inverse);
  if (!all_finite({c[0], c[1], c[2], c[3], c[4], c[5]})) return false;
  // Four decimals at most: a matrix brought back through an inverse
  // carries rounding noise in the last digits.
  ContentWriter out(NumberFormat::trimmed(4));
  out.save().concat(c[0], c[1], c[2], c[3], c[4], c[5]).draw_object(old.name).restore();
  // Whatever ended the old "Q" still follows in the stream.
  std::string text = out.take_string();
  text.pop_back();
  return splice_stream(doc, *placed, text);
}

// Runs an edit after making the page's content editable; when the edit
// fails or reports false the document is left as it was.
template <class Edit>
Result<bool> edit_page_content(Document& doc, std::size_t page_index, const Edit& edit) {
  // The move comes first because the edit searches the page itself and accepts only placements
  // with a stream id. A false result is undone like an error, so asking for an index that does not
  // exist leaves no moved stream behind.
  PV_TRY(moved, move_direct_contents(doc, page_index));
  Result<bool> result = edit();
  if (!result || !*result) undo_move(doc, moved);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------

Result<SourceImage> read_png(Bytes file) {
  // The length is tested first, as the comparison reads eight bytes of the file.
  if (file.size() <= 7 || !std::equal(kPngSignature.begin(), kPngSignature.end(), file.begin())) {
    return std::unexpected(png_error("Not a valid PNG file"));
  }
  const PngChunks chunks = read_png_chunks(file);
  const PngHeader& h = chunks.header;
  if (h.width == 0 || h.height == 0) return std::unexpected(png_error("Invalid PNG dimensions"));
  const unsigned channels = png_channels(h.color_type);
  if (channels == 0) return std::unexpected(png_error(fmt::format("Unsupported PNG color type: {}", h.color_type)));
  if (!png_depth_allowed(h.color_type, h.depth)) {
    return std::unexpected(png_error(fmt::format("Unsupported PNG bit depth: {}", h.depth)));
  }
  if (h.interlace > 1) {
    return std::unexpected(png_error(fmt::format("Unsupported PNG interlace method: {}", h.interlace)));
  }
  const std::uint64_t row_len = png_row_bytes(h.width, channels, h.depth);
  std::uint64_t image_bytes = 0;
  // The size limit is applied before any pixel memory is allocated, and the checked multiplication
  // keeps huge dimensions from wrapping round to a small size.
  if (__builtin_mul_overflow(row_len, std::uint64_t{h.height}, &image_bytes) || image_bytes > kMaxPngDecodedBytes) {
    return std::unexpected(png_error("PNG image too large"));
  }
  const std::vector<PngPass> passes = png_passes(h);
  std::uint64_t raw_bytes = 0;
  for (const PngPass& p : passes) {
    // Each row carries a filter byte in front: a 10 by 10 RGB image of eight bits needs 10 x (30 +
    // 1) = 310 bytes. A pass with no columns has no rows in the data, so its filter bytes must not
    // be counted either.
    if (p.width > 0) raw_bytes += p.height * (png_row_bytes(p.width, channels, h.depth) + 1);
  }
  PV_TRY(raw, png_inflate(chunks.compressed, raw_bytes));

  // The filters work on bytes, so pixels narrower than a byte use a distance of 1: one-bit grey
  // gives 1 / 8 = 0, raised to 1, while 16-bit RGBA gives 8.
  const std::size_t unit = std::max(1u, channels * h.depth / 8);
  SourceImage image;
  image.width = h.width;
  image.height = h.height;
  // Alpha does not count towards the kind: grey with alpha has two channels and stays grey, RGBA
  // is RGB. split_alpha later removes the extra channel from the data.
  image.kind = channels >= 3 ? SourceImageKind::Rgb : SourceImageKind::Gray;
  image.bits = h.depth;
  image.data.assign(image_bytes, 0);
  if (h.interlace == 0) {
    unfilter_rows(raw, 0, h.height, row_len, unit, image.data);
  } else {
    // Adam7: seven reduced images, each filtered on its own, whose pixels
    // interleave into the full grid.
    std::size_t pos = 0;
    const unsigned pixel_bits = channels * h.depth;
    for (const PngPass& p : passes) {
      // An empty pass holds no bytes at all, so `pos` must stay where it is for the next pass to
      // start in the right place.
      if (p.width == 0 || p.height == 0) continue;
      const std::size_t pass_row = png_row_bytes(p.width, channels, h.depth);
      Bytes pass(pass_row * p.height, 0);
      pos = unfilter_rows(raw, pos, p.height, pass_row, unit, pass);
      for (std::uint64_t r = 0; r < p.height; ++r) {
        const std::span<const std::uint8_t> src(pass.data() + r * pass_row, pass_row);
        const std::span<std::uint8_t> dst(image.data.data() + (p.y0 + r * p.dy) * row_len, row_len);
        // Spreads the pass over the full grid: in the second pass, which starts at column 4 with a
        // step of 8, pixel 1 goes to column 12.
        for (std::uint64_t c = 0; c < p.width; ++c) copy_pixel(src, c, dst, p.x0 + c * p.dx, pixel_bits);
      }
    }
  }
  // Comes last because the filters and the interlacing work on whole pixels, alpha included.
  if (h.color_type == 4 || h.color_type == 6) split_alpha(image, channels, h.depth);
  return image;
}

// Reads only as far as the frame header for size and component count; the file itself is kept
// whole and is not decoded. Walks from segment to segment, stepping byte by byte over anything
// that does not start with 0xFF.
Result<SourceImage> read_jpeg_header(Bytes file) {
  if (file.size() < 2 || file[0] != 0xFF || file[1] != 0xD8) {
    return std::unexpected(PdfError::parse(0, "Not a valid JPEG file"));
  }
  bool adobe = false;
  std::size_t pos = 2;
  while (pos <= file.size() && file.size() - pos >= 5) {
    if (file[pos] != 0xFF) {
      ++pos;
      continue;
    }
    const std::uint8_t marker = file[pos + 1];
    if (is_start_of_frame(marker)) {
      if (file.size() - pos < 9) break;
      SourceImage image;
      // Behind the two marker bytes come the length (2 bytes) and the precision (1), so the height
      // lies at offset 5, the width at 7 and the component count at 9. If the file ends just
      // before the count, three components are assumed.
      image.height = *read_u16_at(file, pos + 5);
      image.width = *read_u16_at(file, pos + 7);
      image.components = pos + 9 < file.size() ? file[pos + 9] : 3;
      // Only four-component data is stored inverted by Adobe's encoders.
      image.adobe_inverted = adobe && image.components == 4;
      if (image.components != 1 && image.components != 3 && image.components != 4) {
        return std::unexpected(
            PdfError::parse(0, fmt::format("Unsupported JPEG component count: {}", image.components)));
      }
      if (image.width == 0 || image.height == 0) return std::unexpected(PdfError::parse(0, "Invalid JPEG dimensions"));
      image.kind = SourceImageKind::Jpeg;
      image.bits = 8;
      // The file is moved only after the last read from it.
      image.data = std::move(file);
      return image;
    }
    const std::uint16_t length = *read_u16_at(file, pos + 2);
    // The length counts its own two bytes, so 7 is the least that leaves room for the five
    // letters. The marker is noticed only when it comes before the frame header, where the walk
    // ends.
    if (marker == 0xEE && length >= 7 && pos + 9 <= file.size() &&
        as_text(ByteSpan(file).subspan(pos + 4, 5)) == "Adobe") {
      adobe = true;
    }
    // The length leaves out the two marker bytes: a segment of length 16 advances by 18. Even a
    // length of 0 moves on by 2, so the walk always ends.
    pos += 2 + std::size_t{length};
  }
  return std::unexpected(PdfError::parse(0, "Could not find JPEG dimensions"));
}

Result<Bytes> compress_image_data(const SourceImage& image) {
  // JPEG data goes into the document as it is, since the DCTDecode filter reads the file format
  // directly. Other samples are deflated.
  if (image.kind == SourceImageKind::Jpeg) return image.data;
  auto packed = flate_encode(image.data);
  if (!packed) return std::unexpected(PdfError::other(packed.error().message));
  return std::move(*packed);
}

Result<ObjectId> insert_image_xobject(Document& doc, const SourceImage& image) {
  // Everything that can fail comes before the first object is stored.
  PV_TRY(data, compress_image_data(image));
  std::optional<Bytes> mask;
  if (image.alpha) {
    auto packed = flate_encode(*image.alpha);
    if (!packed) return std::unexpected(PdfError::other(packed.error().message));
    mask = std::move(*packed);
  }
  if (doc.next_object_number > std::numeric_limits<std::uint64_t>::max() - 3) {
    return std::unexpected(PdfError::invalid_structure("No object number left for a new object"));
  }
  const bool jpeg = image.kind == SourceImageKind::Jpeg;
  Dictionary dict = image_dictionary(image, image_color_space(image), jpeg ? "DCTDecode" : "FlateDecode");
  if (jpeg && image.adobe_inverted) {
    Array decode;
    // Four pairs of "1 0" map each component from full to none, which turns the inverted CMYK
    // samples back when the image is drawn.
    for (int i = 0; i < 4; ++i) {
      decode.push_back(Object::integer(1));
      decode.push_back(Object::integer(0));
    }
    dict.set("Decode", Object::array(std::move(decode)));
  }
  if (mask) {
    Dictionary mask_dict = image_dictionary(image, "DeviceGray", "FlateDecode");
    // The mask is stored before the picture, whose dictionary needs the mask's object id.
    PV_TRY(mask_id, content::add_object(doc, Object::stream(std::move(mask_dict), std::move(*mask))));
    dict.set("SMask", Object::reference(mask_id));
  }
  return content::add_object(doc, Object::stream(std::move(dict), std::move(data)));
}

Result<void> place_image_on_page(Document& doc, std::size_t page_index, ObjectId xobject, double x, double y,
                                 double width, double height, std::uint32_t pixel_width, std::uint32_t pixel_height,
                                 std::int64_t rotation) {
  return place_drawing(doc, page_index, xobject, x, y, width, height, pixel_width, pixel_height, rotation);
}

Result<void> place_converted_image(Document& doc, std::size_t page_index, ObjectId xobject, double x, double y,
                                   double width, double height, std::uint32_t pixel_width,
                                   std::uint32_t pixel_height) {
  return place_drawing(doc, page_index, xobject, x, y, width, height, pixel_width, pixel_height, std::nullopt);
}

namespace {

// A copy of one resource category, for example the XObject names. `object` is set when the
// category is an object of its own, and tells add_page_resource where to write the copy back.
struct CategoryTarget {
  Dictionary entries;
  std::optional<ObjectId> object;
};

Result<CategoryTarget> category_target(const Document& doc, const Dictionary& resources, std::string_view category) {
  CategoryTarget target;
  const Object* entry = resources.get(category);
  // A category that does not exist yet is no error and gives an empty dictionary. One that exists
  // but is not a dictionary is refused, so it is not overwritten.
  if (entry == nullptr) return target;
  if (auto ref = entry->as_reference()) {
    const Object* held = doc.object_opt(*ref);
    if (held == nullptr) return std::unexpected(PdfError::object_not_found(*ref));
    if (held->dict_of() == nullptr) {
      return std::unexpected(PdfError::invalid_structure(fmt::format("{} sub-dictionary is not a dictionary", category)));
    }
    target.entries = *held->dict_of();
    target.object = *ref;
    return target;
  }
  if (entry->dict_of() == nullptr) {
    return std::unexpected(PdfError::invalid_structure(fmt::format("{} sub-dictionary is not a dictionary", category)));
  }
  target.entries = *entry->dict_of();
  return target;
}

}  // namespace

Result<void> add_page_resource(Document& doc, ObjectId page_id, std::string_view category, const std::string& name,
                               ObjectId target) {
  const Object* page = doc.object_opt(page_id);
  if (page == nullptr) return std::unexpected(PdfError::object_not_found(page_id));
  if (page->dict_of() == nullptr) return std::unexpected(PdfError::invalid_structure("Page is not a dictionary"));

  // Work on copies and store them only when every check has passed.
  std::optional<ObjectId> holder;
  Dictionary resources;
  const Object* value = page->dict_get("Resources");
  if (value != nullptr && value->as_reference()) {
    // Remembers the object that holds the resources, so the change is written there and the page
    // keeps its reference. Other pages that refer to the same object see the new name as well.
    holder = *value->as_reference();
    const Object* held = doc.object_opt(*holder);
    if (held == nullptr) return std::unexpected(PdfError::object_not_found(*holder));
    if (held->dict_of() == nullptr) {
      return std::unexpected(PdfError::invalid_structure("Resources indirect object is not a dictionary"));
    }
    resources = *held->dict_of();
  } else if (value != nullptr) {
    if (value->dict_of() == nullptr) return std::unexpected(PdfError::invalid_structure("Resources is not a dictionary"));
    resources = *value->dict_of();
  } else {
    // A page's own /Resources replaces inherited ones entirely, so the copy must start with what
    // the page inherited; otherwise its existing fonts and images would no longer be found.
    resources = inherited_resources(doc, page_id).value_or(Dictionary{});
  }
  PV_TRY(entries, category_target(doc, resources, category));
  // A copy of inherited resources gets a category dictionary of its own, so
  // the new name does not appear on the pages that share the ancestor's.
  if (value == nullptr) entries.object.reset();
  entries.entries.set(name, Object::reference(target));

  // When the category is an object of its own, changing that object is enough, and neither the
  // resources nor the page is written.
  if (entries.object) {
    *doc.objects[*entries.object].dict_of_mut() = std::move(entries.entries);
    return {};
  }
  resources.set(std::string(category), Object::dictionary(std::move(entries.entries)));
  if (holder) {
    *doc.objects[*holder].dict_of_mut() = std::move(resources);
  } else {
    doc.objects[page_id].dict_of_mut()->set("Resources", Object::dictionary(std::move(resources)));
  }
  return {};
}

Result<void> add_xobject_resource(Document& doc, ObjectId page_id, const std::string& name, ObjectId xobject) {
  return add_page_resource(doc, page_id, "XObject", name, xobject);
}

// Climbs from the page's parent upwards and gives a copy of the nearest usable resources; the
// page's own entry is not looked at. A /Resources that is not a dictionary is passed over and the
// climb goes on. The level limit ends the walk when /Parent links form a loop.
std::optional<Dictionary> inherited_resources(const Document& doc, ObjectId page) {
  const Object* node = doc.object_opt(page);
  for (int level = 0; level < kMaxInheritanceNodes; ++level) {
    if (node == nullptr || node->dict_of() == nullptr) return std::nullopt;
    const Object* parent = node->dict_get("Parent");
    if (parent == nullptr || !parent->as_reference()) return std::nullopt;
    node = doc.object_opt(*parent->as_reference());
    if (node == nullptr || node->dict_of() == nullptr) return std::nullopt;
    if (const Object* value = node->dict_get("Resources")) {
      if (const Dictionary* dict = doc.resolve(*value).dict_of()) return *dict;
    }
  }
  return std::nullopt;
}

Result<std::vector<PlacedImage>> list_placed_images(const Document& doc, std::size_t page_index) {
  PV_TRY(found, find_placed_images(doc, page_index));
  std::vector<PlacedImage> out;
  out.reserve(found.size());
  for (ImagePlacement& p : found) out.push_back(std::move(p.image));
  return out;
}

Result<std::vector<ImagePlacement>> find_placed_images(const Document& doc, std::size_t page_index) {
  PV_TRY(page_id, page_at(doc, page_index));
  const Object* page = doc.object_opt(page_id);
  if (page == nullptr) return std::unexpected(PdfError::object_not_found(page_id));

  // Holds the inherited copy for the whole walk, because `resources` may point into it.
  std::optional<Dictionary> inherited;
  const Dictionary* resources = nullptr;
  if (const Object* own = page->dict_get("Resources")) resources = doc.resolve(*own).dict_of();
  if (resources == nullptr) {
    inherited = inherited_resources(doc, page_id);
    if (inherited) resources = &*inherited;
  }

  std::vector<ImagePlacement> out;
  WalkContext ctx{doc, out, {}, kMaxImageWalkOperations};
  // The page's streams are one content: a "cm" or "q" in one stream holds
  // in the next, so the matrix and the saves carry over between them.
  ContentState state{InterpretLimits{}};
  const std::vector<ObjectId> ids = doc.page_content_ids(page_id.id, page_id.gen);
  std::vector<const Stream*> streams;
  for (ObjectId id : ids) {
    // Every stream is checked before the first is walked, so a missing or wrong object fails the
    // call rather than giving a partial list.
    PV_TRY(stream, content_stream(doc, id));
    streams.push_back(stream);
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Bytes data = content::decode_stream_data(doc, *streams[i]);
    // Each stream gets a walker of its own, so offsets start at zero in each and a recorded range
    // never spans two streams. Only the content state and the budget carry on.
    walk_image_placements(ctx, ids[i], data, resources, state, 0);
  }
  // Content that has no stream ids is still walked, so its images are listed, but with no stream
  // to edit until it has been moved into an object.
  if (ids.empty()) {
    if (const Object* contents = page->dict_get("Contents")) {
      const Bytes data = content::page_content_bytes(doc, *contents);
      walk_image_placements(ctx, std::nullopt, data, resources, state, 0);
    }
  }
  return out;
}

Result<bool> remove_placed_image_ops(Document& doc, std::size_t page_index, std::uint64_t image_index) {
  return edit_page_content(doc, page_index, [&] { return remove_ops(doc, page_index, image_index); });
}

Result<bool> rewrite_placed_image_matrix(Document& doc, std::size_t page_index, std::uint64_t image_index, double x,
                                         double y, double width, double height) {
  // Written as a negation so that NaN is refused here too; infinite values pass this test and are
  // caught by the next one.
  if (!(width > 0) || !(height > 0)) {
    return std::unexpected(PdfError::invalid_structure("Image width and height must be positive"));
  }
  if (!all_finite({x, y, width, height})) {
    return std::unexpected(PdfError::invalid_structure("Image position and size must be finite"));
  }
  return edit_page_content(doc, page_index,
                           [&] { return rewrite_ops(doc, page_index, image_index, x, y, width, height); });
}

Result<void> ensure_indirect_contents(Document& doc, std::size_t page_index) {
  // The record for undoing the move is dropped, so here the page keeps its new reference. Calling
  // this again changes nothing.
  PV_CHECK(move_direct_contents(doc, page_index));
  return {};
}

// Writes at most four decimals and drops trailing zeros: 1.5 goes through "1.5000" to "1.5", and 2
// through "2.0000" and "2." to "2". Values that are not finite become "0", as PDF has no way to
// write them.
std::string format_content_number(double value) {
  if (std::abs(value) < 1e-9 || !std::isfinite(value)) return "0";
  std::string text = fmt::format("{:.4f}", value);
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  // Small negative values round to a signed zero: -0.00001 gives "-0.0000", is trimmed to "-0" and
  // comes out as "0".
  if (text == "-0" || text.empty()) return "0";
  return text;
}

}  // namespace parvela::engine
